# qvdsp_add_program(<target> SOURCES <files...>): a DSP program as an executable
# that the simulator starts as a child process (qvsim_start_process, or qvrun).
# Used in this tree and installed with the CMake package.
function(qvdsp_add_program target)
  cmake_parse_arguments(P "" "" "SOURCES" ${ARGN})
  add_executable(${target} ${P_SOURCES})
  target_link_libraries(${target} PRIVATE cruntime::qvdsp_main cruntime::qvdsp)
endfunction()
