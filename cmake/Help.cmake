# The help: the HTML pages of docs/help compiled into "zuvividovuzevu.qch" beside the program, and
# the help window engine, a plug-in module that the program loads at run time (a missing module
# only costs the help, never the program). Installed, the module goes to the program's library
# folder and the help file to its data folder (see src/util/InstallLayout.h).

find_package(Qt6 REQUIRED COMPONENTS Help Sql)

find_program(QUILLON_QHELPGENERATOR qhelpgenerator
    HINTS "${QT6_INSTALL_PREFIX}/${QT6_INSTALL_LIBEXECS}" /usr/lib/qt6/libexec
          "${QT6_INSTALL_PREFIX}/${QT6_INSTALL_BINS}"
    REQUIRED)

set(QUILLON_HELP_PROJECT ${PROJECT_SOURCE_DIR}/docs/help/zuvividovuzevu.qhp)
file(GLOB QUILLON_HELP_PAGES CONFIGURE_DEPENDS
    ${PROJECT_SOURCE_DIR}/docs/help/*.html ${PROJECT_SOURCE_DIR}/docs/help/*.css)
set(QUILLON_HELP_FILE $<TARGET_FILE_DIR:quillon>/zuvividovuzevu.qch)
set(QUILLON_HELP_STAMP ${CMAKE_CURRENT_BINARY_DIR}/zuvividovuzevu.qch.stamp)
add_custom_command(
    OUTPUT ${QUILLON_HELP_STAMP}
    COMMAND ${QUILLON_QHELPGENERATOR} -s ${QUILLON_HELP_PROJECT} -o ${QUILLON_HELP_FILE}
    COMMAND ${CMAKE_COMMAND} -E touch ${QUILLON_HELP_STAMP}
    DEPENDS ${QUILLON_HELP_PROJECT} ${QUILLON_HELP_PAGES}
    COMMENT "Compiling the help file zuvividovuzevu.qch"
    VERBATIM)
add_custom_target(quillon_help_file ALL DEPENDS ${QUILLON_HELP_STAMP})
add_dependencies(quillon quillon_help_file)

file(GLOB QUILLON_HELP_ENGINE_SOURCES CONFIGURE_DEPENDS
    src/help/engine/*.cpp src/help/engine/*.h)
add_library(quillon_help_engine MODULE ${QUILLON_HELP_ENGINE_SOURCES})
target_include_directories(quillon_help_engine PRIVATE src)
target_link_libraries(quillon_help_engine PRIVATE Qt6::Widgets Qt6::Help Qt6::Sql ${CMAKE_DL_LIBS})
# The program looks for the module by this file name in its own folder, then in its library folder.
set_target_properties(quillon_help_engine PROPERTIES
    PREFIX ""
    OUTPUT_NAME quillon-helpengine
    LIBRARY_OUTPUT_DIRECTORY $<TARGET_FILE_DIR:quillon>
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
add_dependencies(quillon quillon_help_engine)

install(TARGETS quillon_help_engine LIBRARY DESTINATION ${QUILLON_INSTALL_LIBDIR})
install(FILES ${QUILLON_HELP_FILE} DESTINATION ${QUILLON_INSTALL_DATADIR})
