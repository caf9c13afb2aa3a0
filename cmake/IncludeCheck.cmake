# vantorel_check_includes(TARGET PATH...): before TARGET builds, refuse any #include in the files
# under PATH (folders or single files) that climbs out with "..". Runs again when one of them changes.
function(vantorel_check_includes target)
    set(_files "")
    foreach(_path IN LISTS ARGN)
        if(IS_DIRECTORY "${_path}")
            file(GLOB_RECURSE _found CONFIGURE_DEPENDS "${_path}/*.cpp" "${_path}/*.hpp" "${_path}/*.h"
                "${_path}/*.in")
            list(APPEND _files ${_found})
        else()
            list(APPEND _files "${_path}")
        endif()
    endforeach()
    set(_script ${PROJECT_SOURCE_DIR}/cmake/check-includes.cmake)
    set(_stamp ${CMAKE_CURRENT_BINARY_DIR}/include-checks/${target}.stamp)
    list(JOIN ARGN "|" _paths)
    add_custom_command(OUTPUT ${_stamp}
        COMMAND ${CMAKE_COMMAND} "-DPATHS=${_paths}" -DSTAMP=${_stamp} -P ${_script}
        DEPENDS ${_files} ${_script}
        COMMENT "Checking the includes of ${target}"
        VERBATIM)
    add_custom_target(${target}_include_check DEPENDS ${_stamp})
    add_dependencies(${target} ${target}_include_check)
endfunction()
