# Run by CPack once it has made the .deb (CPACK_POST_BUILD_SCRIPTS). CPack gives a package with a
# shared object below /usr/lib postinst and postrm scripts that only run ldconfig. Ours is the
# help engine, a private module the program loads by its path, which ldconfig never needs to
# know: the package is made again without those scripts (lintian warns of them, and a package
# without maintainer scripts installs and purges without running anything).
foreach(deb IN LISTS CPACK_PACKAGE_FILES)
    if(NOT deb MATCHES "\\.deb$")
        continue()
    endif()
    set(tree ${deb}.tree)
    file(REMOVE_RECURSE ${tree})
    execute_process(COMMAND dpkg-deb --raw-extract ${deb} ${tree} RESULT_VARIABLE result)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "dpkg-deb --raw-extract ${deb} failed")
    endif()
    foreach(script postinst postrm)
        set(path ${tree}/DEBIAN/${script})
        if(EXISTS ${path})
            file(STRINGS ${path} lines REGEX "^[^#]")
            list(FILTER lines EXCLUDE REGEX
                 "^[ \t]*(set -e|if \\[ \"\\$1\" = \"(configure|remove)\" \\]; then|ldconfig|fi)[ \t]*$")
            if(lines)
                message(FATAL_ERROR "${script} does more than run ldconfig: ${lines}")
            endif()
            file(REMOVE ${path})
        endif()
    endforeach()
    execute_process(COMMAND dpkg-deb --root-owner-group --build ${tree} ${deb}
                    RESULT_VARIABLE result OUTPUT_QUIET)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "dpkg-deb --build ${tree} failed")
    endif()
    file(REMOVE_RECURSE ${tree})
endforeach()
