# One INTERFACE target carries the project's warnings; every target of ours links it.
add_library(vantorel_warnings INTERFACE)
target_compile_options(vantorel_warnings INTERFACE
    -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wold-style-cast -Wcast-align
    -Woverloaded-virtual -Wimplicit-fallthrough)
if(VANTOREL_WERROR)
    target_compile_options(vantorel_warnings INTERFACE -Werror)
endif()
