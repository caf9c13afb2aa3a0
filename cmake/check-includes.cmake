# cmake -DPATHS=<file-or-folder>[|...] [-DSTAMP=<file>] -P check-includes.cmake
#
# Fails, naming each place, when an #include climbs out of its folder with "..": a library reaches
# another's files only through the include folders it links, which such a path would walk around.
# Touches STAMP when every include passes.
string(REPLACE "|" ";" _paths "${PATHS}")
set(_files "")
foreach(_path IN LISTS _paths)
    if(IS_DIRECTORY "${_path}")
        file(GLOB_RECURSE _found "${_path}/*.cpp" "${_path}/*.hpp" "${_path}/*.h" "${_path}/*.in")
        list(APPEND _files ${_found})
    else()
        list(APPEND _files "${_path}")
    endif()
endforeach()

set(_faults "")
foreach(_file IN LISTS _files)
    file(STRINGS "${_file}" _lines REGEX "^[ \t]*#[ \t]*include")
    foreach(_line IN LISTS _lines)
        if(_line MATCHES "^[ \t]*#[ \t]*include[ \t]*[<\"]([^>\"]*)[>\"]")
            set(_target "${CMAKE_MATCH_1}")
            if(_target MATCHES "(^|/)\\.\\.(/|$)")
                string(APPEND _faults "\n  ${_file}: #include \"${_target}\"")
            endif()
        endif()
    endforeach()
endforeach()

if(_faults)
    message(FATAL_ERROR "An include climbs out of its folder with \"..\"; include the header through "
        "the include folder of a library this one links instead:${_faults}")
endif()
if(STAMP)
    file(TOUCH "${STAMP}")
endif()
