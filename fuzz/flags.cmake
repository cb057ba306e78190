# Compiler flags of the fuzz build, included from the top level before any
# library so that everything a fuzz target links carries libFuzzer's coverage
# and the address and undefined-behaviour checks.
if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  message(FATAL_ERROR "CRT_BUILD_FUZZ needs clang (libFuzzer); use the fuzz preset")
endif()
if(CRT_SANITIZE)
  message(FATAL_ERROR "CRT_BUILD_FUZZ brings its own sanitizers; leave CRT_SANITIZE empty")
endif()
add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined
                    -fno-omit-frame-pointer)
add_link_options(-fsanitize=address,undefined)
