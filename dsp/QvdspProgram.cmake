# qvdsp_add_program(<target> SOURCES <files...>): a DSP program as an executable
# that the simulator starts as a child process (qvsim_start_process, or qvrun).
# Used in this tree and installed with the CMake package. The DSP runtime is
# C++, so the program links with the C++ runtime: CXX must be enabled (the
# package enables it when it can).
function(qvdsp_add_program target)
  cmake_parse_arguments(P "" "" "SOURCES" ${ARGN})
  get_property(languages GLOBAL PROPERTY ENABLED_LANGUAGES)
  if(NOT "CXX" IN_LIST languages)
    message(FATAL_ERROR "qvdsp_add_program(${target}): the DSP runtime is C++ and a DSP program links with the "
                        "C++ runtime, but CXX is not enabled in this project: name it in project(... C CXX) or "
                        "call enable_language(CXX) before qvdsp_add_program")
  endif()
  add_executable(${target} ${P_SOURCES})
  target_link_libraries(${target} PRIVATE cruntime::qvdsp_main cruntime::qvdsp)
  set_target_properties(${target} PROPERTIES LINKER_LANGUAGE CXX)
endfunction()
