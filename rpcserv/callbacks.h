// The eleven host I/O callbacks through which the request service reaches host
// files, consoles and the exit report. The session layer supplies them once,
// before any request is served. Results follow the C library: -1 (or 0 at end of
// input) with the thread's error variables set.
#ifndef RPCSERV_CALLBACKS_H
#define RPCSERV_CALLBACKS_H

#include <cstdint>

#include "platform/host_stat.h"

extern "C" {
using OpenFuncPtr = std::int32_t (*)(const char* path, std::int32_t flags, std::int32_t mode);
using OpenDLLFuncPtr = std::int32_t (*)(const char* file_name);
using CloseFuncPtr = std::int32_t (*)(std::uint32_t handle);
using ReadFuncPtr = std::int32_t (*)(std::uint32_t handle, void* buffer, std::uint32_t count);
using WriteFuncPtr = std::int32_t (*)(std::uint32_t handle, const void* buffer, std::uint32_t count);
using LseekFuncPtr = std::int32_t (*)(std::uint32_t handle, std::int32_t offset, std::int32_t origin);
using IsattyFuncPtr = std::int32_t (*)(std::uint32_t handle);
using FstatFuncPtr = std::int32_t (*)(std::uint32_t handle, platform::HostStat* stat);
using FcntlFuncPtr = std::int32_t (*)(std::uint32_t handle, std::int32_t command, std::int32_t flags);
using StatFuncPtr = std::int32_t (*)(const char* path, platform::HostStat* stat);
using ExitCodeFuncPtr = std::int32_t (*)(std::int32_t node_id, std::int32_t exit_code);
}

// In table order.
struct CrtCallbacks {
  OpenFuncPtr OpenFunc = nullptr;
  OpenDLLFuncPtr OpenDLLFunc = nullptr;
  CloseFuncPtr CloseFunc = nullptr;
  ReadFuncPtr ReadFunc = nullptr;
  WriteFuncPtr WriteFunc = nullptr;
  LseekFuncPtr LseekFunc = nullptr;
  IsattyFuncPtr IsattyFunc = nullptr;
  FstatFuncPtr FstatFunc = nullptr;
  FcntlFuncPtr FcntlFunc = nullptr;
  StatFuncPtr StatFunc = nullptr;
  ExitCodeFuncPtr ExitCodeFunc = nullptr;
};

#endif
