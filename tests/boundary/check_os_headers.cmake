# Fails when an OS header is included where only the platform interfaces may be
# used: include/, rpcserv/, hostcomm/, session/, searchpath/, the interface
# headers platform/*.h and the parts both hosts share, platform/common/. OS
# headers belong in platform/posix/ and platform/win32/ (and sim/, tests/,
# tools/).
#
#   cmake -DROOT=<source dir> -P check_os_headers.cmake
if(NOT ROOT)
  message(FATAL_ERROR "ROOT is not set")
endif()

set(os_header_pattern
  "#[ \t]*include[ \t]*<(unistd\\.h|pthread\\.h|sys/|fcntl\\.h|dirent\\.h|poll\\.h|windows\\.h|semaphore\\.h|termios\\.h|netinet/|arpa/|netdb\\.h|winsock2\\.h|ws2tcpip\\.h)")

set(files)
foreach(dir include rpcserv hostcomm session searchpath platform/common)
  file(GLOB_RECURSE found "${ROOT}/${dir}/*.h" "${ROOT}/${dir}/*.hpp" "${ROOT}/${dir}/*.c"
       "${ROOT}/${dir}/*.cpp")
  list(APPEND files ${found})
endforeach()
file(GLOB interface_headers "${ROOT}/platform/*.h")
list(APPEND files ${interface_headers})

set(offences)
foreach(path ${files})
  file(STRINGS "${path}" lines REGEX "${os_header_pattern}")
  foreach(line ${lines})
    file(RELATIVE_PATH shown "${ROOT}" "${path}")
    list(APPEND offences "${shown}: ${line}")
  endforeach()
endforeach()

if(offences)
  list(JOIN offences "\n  " report)
  message(FATAL_ERROR "OS headers outside platform/posix:\n  ${report}")
endif()
list(LENGTH files checked)
message(STATUS "no OS headers in ${checked} files")
