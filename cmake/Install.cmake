# Installation (GNUInstallDirs): the programs, the desktop entry with its icons and metainfo, the
# man pages and the licence; the help is installed by Help.cmake. `cpack` makes a .deb of it all.

set(QUILLON_CONTACT "The Quillon developers <maintainers@quillon.example>")
set(QUILLON_DATA ${PROJECT_SOURCE_DIR}/data)

install(TARGETS quillon-convert RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
configure_file(${QUILLON_DATA}/copyright.in ${PROJECT_BINARY_DIR}/copyright @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/copyright DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/quillon)
# The changelog, in Debian's form (the package is its own upstream), compressed as Debian wants.
configure_file(${QUILLON_DATA}/changelog.in ${PROJECT_BINARY_DIR}/doc/changelog @ONLY)
add_custom_command(
    OUTPUT ${PROJECT_BINARY_DIR}/doc/changelog.gz
    COMMAND gzip -9 -n -f -k ${PROJECT_BINARY_DIR}/doc/changelog
    DEPENDS ${PROJECT_BINARY_DIR}/doc/changelog
    VERBATIM)
add_custom_target(quillon_changelog ALL DEPENDS ${PROJECT_BINARY_DIR}/doc/changelog.gz)
install(FILES ${PROJECT_BINARY_DIR}/doc/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/quillon)

# Man pages, gzip-compressed as Debian ships them. Their OPTIONS are the programs' own --help
# (cmake/ManPage.cmake), so a page lists what its program accepts.
set(QUILLON_MAN_PAGES quillon-convert)
if(QUILLON_GUI)
    list(APPEND QUILLON_MAN_PAGES quillon)
endif()
set(QUILLON_MAN_OUTPUTS)
set(OPTIONS "@OPTIONS@")  # left for ManPage.cmake by configure_file
foreach(program ${QUILLON_MAN_PAGES})
    set(page ${PROJECT_BINARY_DIR}/man/${program}.1)
    configure_file(${QUILLON_DATA}/man/${program}.1.in ${page}.in @ONLY)
    add_custom_command(
        OUTPUT ${page}.gz
        COMMAND ${CMAKE_COMMAND} -DPROGRAM=$<TARGET_FILE:${program}> -DTEMPLATE=${page}.in
                -DOUTPUT=${page} -P ${PROJECT_SOURCE_DIR}/cmake/ManPage.cmake
        COMMAND gzip -9 -n -f ${page}
        DEPENDS ${program} ${page}.in ${PROJECT_SOURCE_DIR}/cmake/ManPage.cmake
        VERBATIM)
    list(APPEND QUILLON_MAN_OUTPUTS ${page}.gz)
endforeach()
add_custom_target(quillon_man_pages ALL DEPENDS ${QUILLON_MAN_OUTPUTS})
install(FILES ${QUILLON_MAN_OUTPUTS} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

if(QUILLON_GUI)
    install(TARGETS quillon RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
    install(FILES ${QUILLON_DATA}/${QUILLON_APP_ID}.desktop
            DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
    install(FILES ${QUILLON_DATA}/${QUILLON_APP_ID}.metainfo.xml
            DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

    # The release the metainfo names must be this version.
    file(READ ${QUILLON_DATA}/${QUILLON_APP_ID}.metainfo.xml metainfo)
    if(NOT metainfo MATCHES "<release version=\"${PROJECT_VERSION}\"")
        message(FATAL_ERROR "data/${QUILLON_APP_ID}.metainfo.xml names no release ${PROJECT_VERSION}")
    endif()

    # The icon: drawn as SVG, rendered to the usual sizes of the hicolor theme at build time; the
    # renderings are the window icon too (compiled into the program, src/app/ProgramIcon.h).
    find_program(QUILLON_RSVG_CONVERT rsvg-convert REQUIRED)
    set(icon_svg ${QUILLON_DATA}/icons/${QUILLON_APP_ID}.svg)
    set(icon_pngs)
    foreach(size 16 22 24 32 48 64 128 256)
        set(png ${PROJECT_BINARY_DIR}/icons/${size}.png)
        add_custom_command(
            OUTPUT ${png}
            COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/icons
            COMMAND ${QUILLON_RSVG_CONVERT} -w ${size} -h ${size} -o ${png} ${icon_svg}
            DEPENDS ${icon_svg}
            VERBATIM)
        list(APPEND icon_pngs ${png})
        install(FILES ${png} RENAME ${QUILLON_APP_ID}.png
                DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
    endforeach()
    install(FILES ${icon_svg} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
    qt_add_resources(quillon_forms quillon_icons PREFIX /icons BASE ${PROJECT_BINARY_DIR}/icons
                     FILES ${icon_pngs})
endif()

# The .deb: `cpack -G DEB` in the build folder (scripts/package.sh). Library dependencies are read
# from the programs by dpkg-shlibdeps; the rest are what the programs start or load by name.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quillon)
set(CPACK_PACKAGE_VENDOR "The Quillon developers")
set(CPACK_PACKAGE_CONTACT ${QUILLON_CONTACT})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "audio converter that changes tempo and key on the way")
# Lines of the long description are kept below 80 columns, as Debian's tools show them.
set(CPACK_PACKAGE_DESCRIPTION
    "Quillon Audio Converter converts batches of audio files, or whole folders of
them (MP3, WAV, Ogg, WMA, AAC, M4A, FLAC, Opus, AIFF and whatever else FFmpeg
decodes), into WAV, MP3, WMA, Ogg Vorbis, FLAC, Opus or M4A, optionally
changing their tempo (pitch kept) and key (speed kept), with a preview player
for practising. quillon-convert does the same from the command line.")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# lame and oggenc write MP3 and Ogg; Qt Help reads the help file through Qt's SQLite driver.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "lame, vorbis-tools")
if(QUILLON_GUI)
    string(APPEND CPACK_DEBIAN_PACKAGE_DEPENDS ", libqt6sql6-sqlite")
endif()
# No maintainer scripts: see the script.
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/DebWithoutLdconfig.cmake)
include(CPack)
