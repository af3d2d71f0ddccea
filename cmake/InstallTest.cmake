# Makes the installed trees the install tests run from (cmake -P, started by CTest):
#   MODE=prefix  `cmake --install` of BUILD_DIR into OUT
#   MODE=package the .deb of BUILD_DIR made by CPack in OUT, as OUT/quillon.deb, and its contents
#                unpacked with dpkg-deb into OUT/root
foreach(var BUILD_DIR MODE OUT CPACK)
    if(NOT DEFINED ${var})
        message(FATAL_ERROR "${var} is not given")
    endif()
endforeach()

function(run)
    execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE output
                    ERROR_VARIABLE output)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "${ARGN} failed (${result}):\n${output}")
    endif()
endfunction()

file(REMOVE_RECURSE ${OUT})
if(MODE STREQUAL "prefix")
    run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${OUT})
elseif(MODE STREQUAL "package")
    run(${CPACK} -G DEB --config ${BUILD_DIR}/CPackConfig.cmake -B ${OUT}/cpack)
    file(GLOB debs ${OUT}/cpack/*.deb)
    list(LENGTH debs count)
    if(NOT count EQUAL 1)
        message(FATAL_ERROR "expected one .deb in ${OUT}/cpack, found: ${debs}")
    endif()
    file(RENAME ${debs} ${OUT}/quillon.deb)
    file(REMOVE_RECURSE ${OUT}/cpack)
    run(dpkg-deb -x ${OUT}/quillon.deb ${OUT}/root)
else()
    message(FATAL_ERROR "unknown MODE ${MODE}")
endif()
