# Run by CPack on the packages' staged files (CPACK_PRE_BUILD_SCRIPTS): strips
# every program as Debian's dh_strip does, the symbols and debugging data and
# also the compilers' .comment and .note sections that nothing at run time reads.
file(GLOB_RECURSE kdx_staged LIST_DIRECTORIES false "${CPACK_TEMPORARY_DIRECTORY}/*")
foreach(f ${kdx_staged})
    if(IS_SYMLINK "${f}")
        continue()
    endif()
    file(READ "${f}" magic LIMIT 4 HEX)
    if(magic STREQUAL "7f454c46")
        execute_process(COMMAND "${CPACK_KDX_STRIP}" --remove-section=.comment
                                --remove-section=.note "${f}"
                        RESULT_VARIABLE status)
        if(NOT status EQUAL 0)
            message(FATAL_ERROR "strip failed on ${f}")
        endif()
    endif()
endforeach()
