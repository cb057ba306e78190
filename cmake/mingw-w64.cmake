# Cross-build for 64-bit Windows with mingw-w64. The posix-thread variant of the
# compiler is named explicitly: the win32-thread one has no std::thread or
# std::mutex, and the unsuffixed names may point at either.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CRT_MINGW_PREFIX x86_64-w64-mingw32)

set(CMAKE_C_COMPILER ${CRT_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${CRT_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${CRT_MINGW_PREFIX}-windres)
set(CMAKE_DLLTOOL ${CRT_MINGW_PREFIX}-dlltool)

set(CMAKE_FIND_ROOT_PATH /usr/${CRT_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Everything static, so that programs run without the toolchain's DLLs
# (libstdc++, libgcc and, with posix threads, libwinpthread) beside them.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")
