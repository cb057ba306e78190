# cmake -DBUILD_TREE=... -DPREFIX=... -P check_install.cmake
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_TREE} --prefix ${PREFIX} RESULT_VARIABLE status
                OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cmake --install failed:\n${output}")
endif()
set(missing "")
foreach(file bin/cruntime.dll bin/K27qvman32.dll bin/qvrun.exe lib/libcruntime.dll.a lib/libK27qvman32.dll.a
             include/cruntime.h include/qvcrt/sim/qvsim.h include/qvcrt/sim/qvsim_status.h
             share/doc/cruntime/LICENSE)
  if(NOT EXISTS ${PREFIX}/${file})
    list(APPEND missing ${file})
  endif()
endforeach()
file(REMOVE_RECURSE ${PREFIX})
if(missing)
  message(FATAL_ERROR "not installed: ${missing}")
endif()
