// The descriptor services: open, status, terminal query, read, seek, write,
// close, descriptor control, library open. Each hands its work to one host I/O
// callback. Addresses are checked before any call: a path, buffer or record
// that is 0 or leaves the window makes no call and reports the bad-address
// error. A callback the session layer did not supply reports ENOSYS.
#include <array>
#include <cstdint>
#include <cstring>

#include "platform/errors.h"
#include "platform/file.h"
#include "platform/host_stat.h"
#include "platform/key_table.h"
#include "rpcserv/byte_order.h"
#include "rpcserv/dsp_stat.h"
#include "rpcserv/node_descriptors.h"
#include "rpcserv/path_policy.h"
#include "rpcserv/request.h"
#include "searchpath/dllpath.h"
#include "rpcserv/services.h"

namespace rpcserv {
namespace {

using platform::host_errno::kEACCES;
using platform::host_errno::kEFAULT;
using platform::host_errno::kEMFILE;
using platform::host_errno::kENOSYS;
// A file too large for the DSP's 32-bit size field.
constexpr std::int32_t kEFBIG = 27;

using Map = platform::KeyValue<std::uint32_t, std::int32_t>;

// DSP open flags -> the host open flags that OpenFunc takes. The access mode
// is the two low bits; of the others only these pass.
constexpr std::uint32_t kAccessModeMask = 3;
constexpr auto kOpenAccessModes = std::array{Map{0, 0}, Map{1, 1}, Map{2, 2}, Map{3, 0}};
constexpr auto kOpenFlagBits = std::array{
    Map{0x8, 0x8},         // append
    Map{0x200, 0x100},     // create
    Map{0x400, 0x200},     // truncate
    Map{0x800, 0x400},     // exclusive
    Map{0x10000, 0x8000},  // untranslated (binary)
};
static_assert(platform::keys_strictly_ascending(kOpenAccessModes));

constexpr auto kSeekOrigins = std::array{Map{0, 0}, Map{1, 1}, Map{2, 2}};
constexpr std::int32_t kBadSeekOrigin = -1;

// HC_FCNTL's command: 14 becomes a command FcntlFunc refuses, all else the
// switch to untranslated mode.
constexpr auto kFcntlCommands = std::array{Map{14, 0}};
constexpr std::int32_t kFcntlUntranslated = 0x8000;

std::int32_t host_open_flags(std::uint32_t dsp_flags) {
  std::int32_t flags = *platform::find_value(kOpenAccessModes, dsp_flags & kAccessModeMask);
  for (const Map& bit : kOpenFlagBits) {
    if ((dsp_flags & bit.key) != 0) flags |= bit.value;
  }
  return flags;
}

std::int32_t host_seek_origin(std::uint32_t dsp_origin) {
  const std::int32_t* origin = platform::find_value(kSeekOrigins, dsp_origin);
  return origin != nullptr ? *origin : kBadSeekOrigin;
}

std::int32_t host_fcntl_command(std::uint32_t dsp_command) {
  const std::int32_t* command = platform::find_value(kFcntlCommands, dsp_command);
  return command != nullptr ? *command : kFcntlUntranslated;
}

// The node's own handle for "/dev/stdin", "/dev/stdout" and "/dev/stderr",
// compared exactly; false for any other path.
bool standard_stream(const NodeInfo& node, const char* path, std::uint32_t* handle) {
  const struct {
    const char* name;
    std::uint32_t handle;
  } streams[] = {
      {"/dev/stdin", node.stdin_handle},
      {"/dev/stdout", node.stdout_handle},
      {"/dev/stderr", node.stderr_handle},
  };
  for (const auto& stream : streams) {
    if (std::strcmp(path, stream.name) == 0) {
      *handle = stream.handle;
      return true;
    }
  }
  return false;
}

bool is_standard_handle(const NodeInfo& node, std::uint32_t handle) {
  return handle == node.stdin_handle || handle == node.stdout_handle ||
         handle == node.stderr_handle;
}

// Status services: the callback fills a record of zeros that belongs to this
// call, and the DspStat is written from it whatever the callback returned.
void finish_status(Request& request, std::int32_t result, const DspSpan& record,
                   const platform::HostStat& stat) {
  std::int32_t error = request.source_error();
  if (!write_dsp_stat(record, stat) && result == 0) {
    result = -1;
    error = kEFBIG;
  }
  request.finish(result, error);
}

// Host open flags that change or create a file: refused by a read-only policy.
bool opens_for_writing(std::int32_t host_flags) {
  using namespace platform::host_open;
  return (host_flags & kAccessMask) != kReadOnly || (host_flags & (kCreate | kTruncate | kAppend)) != 0;
}

// The library-file search beneath a root: each candidate the search path
// builds is a DSP path resolved beneath the root of the node being served.
thread_local const platform::Root* t_search_root = nullptr;

std::int32_t open_beneath_search_root(const char* path, std::int32_t flags, std::int32_t mode) {
  return platform::beneath_file_open(*t_search_root, path, flags, mode);
}

std::int32_t search_beneath(const platform::Root& root, const char* name) {
  t_search_root = &root;
  const std::int32_t fd = DLLPath_open(name, open_beneath_search_root, same_byte_order() ? 1 : 0);
  t_search_root = nullptr;
  return fd;
}

void transfer_in(Request& request) {
  const std::uint32_t count = request.arg(3);
  std::uint8_t* buffer = request.buffer(BlockWord::arg2, count);
  if (buffer == nullptr) return request.finish_transfer(-1, kEFAULT);
  const ReadFuncPtr read = request.callbacks().ReadFunc;
  if (read == nullptr) return request.finish_transfer(-1, kENOSYS);
  request.finish_transfer(read(request.arg(1), buffer, count));
}

void transfer_out(Request& request) {
  const std::uint32_t count = request.arg(3);
  const std::uint8_t* buffer = request.buffer(BlockWord::arg2, count);
  if (buffer == nullptr) return request.finish_transfer(-1, kEFAULT);
  const WriteFuncPtr write = request.callbacks().WriteFunc;
  if (write == nullptr) return request.finish_transfer(-1, kENOSYS);
  request.finish_transfer(write(request.arg(1), buffer, count));
}

}  // namespace

void serve_open(Request& request) {
  const DspString path = request.string(BlockWord::arg1);
  if (!path) return request.refuse(path);
  std::uint32_t handle = 0;
  if (standard_stream(request.node(), path.c_str(), &handle)) {
    return request.finish(static_cast<std::int32_t>(handle));
  }
  const std::int32_t flags = host_open_flags(request.arg(2));
  if (!files_allow(request, "open", opens_for_writing(flags) ? PathUse::write : PathUse::read)) return;
  if (!host_path_allowed(request, path.c_str())) return;
  // Beneath a root the library opens the file itself: the callback takes a
  // path, which a link swapped in afterwards could lead anywhere.
  const platform::Root* root = node_root(request);
  const OpenFuncPtr open = request.callbacks().OpenFunc;
  if (root == nullptr && open == nullptr) return request.finish(-1, kENOSYS);
  if (!descriptor_room(request)) return request.finish(-1, kEMFILE);
  const std::int32_t fd = root != nullptr ? platform::beneath_file_open(*root, path.c_str(), flags, request.signed_arg(3))
                                          : open(path.c_str(), flags, request.signed_arg(3));
  const std::int32_t error = request.source_error();
  if (fd < 0 && root != nullptr) report_if_escape(request, "open");
  if (!claim_descriptor(request, fd, platform::DescriptorKind::file)) return request.finish(-1, kEMFILE);
  request.finish(fd, error);
}

void serve_fstat(Request& request) {
  auto record = request.record(BlockWord::arg2, kDspStatSize);
  if (!record) return request.fault();
  const FstatFuncPtr fstat = request.callbacks().FstatFunc;
  if (fstat == nullptr) return request.finish(-1, kENOSYS);
  platform::HostStat stat{};
  const std::int32_t result = fstat(request.arg(1), &stat);
  finish_status(request, result, *record, stat);
}

void serve_stat(Request& request) {
  const DspString path = request.string(BlockWord::arg1);
  if (!path) return request.refuse(path);
  auto record = request.record(BlockWord::arg2, kDspStatSize);
  if (!record) return request.fault();
  if (!files_allow(request, "stat", PathUse::read)) return;
  if (!host_path_allowed(request, path.c_str())) return;
  platform::HostStat stat{};
  if (const platform::Root* root = node_root(request)) {
    const std::int32_t result = platform::beneath_file_stat(*root, path.c_str(), &stat);
    finish_status(request, result, *record, stat);
    if (result != 0) report_if_escape(request, "stat");
    return;
  }
  const StatFuncPtr stat_file = request.callbacks().StatFunc;
  if (stat_file == nullptr) return request.finish(-1, kENOSYS);
  const std::int32_t result = stat_file(path.c_str(), &stat);
  finish_status(request, result, *record, stat);
}

void serve_isatty(Request& request) {
  const IsattyFuncPtr isatty = request.callbacks().IsattyFunc;
  if (isatty == nullptr) return request.finish(-1, kENOSYS);
  request.finish(isatty(request.arg(1)));
}

void serve_lseek(Request& request) {
  const LseekFuncPtr lseek = request.callbacks().LseekFunc;
  if (lseek == nullptr) return request.finish(-1, kENOSYS);
  request.finish(lseek(request.arg(1), request.signed_arg(2), host_seek_origin(request.arg(3))));
}

void serve_close(Request& request) {
  const std::uint32_t handle = request.arg(1);
  // The node's standard streams stay usable.
  if (is_standard_handle(request.node(), handle)) return request.finish(0);
  const CloseFuncPtr close = request.callbacks().CloseFunc;
  if (close == nullptr) return request.finish(-1, kENOSYS);
  request.finish(close(handle));
}

void serve_fcntl(Request& request) {
  const FcntlFuncPtr fcntl = request.callbacks().FcntlFunc;
  if (fcntl == nullptr) return request.finish(-1, kENOSYS);
  request.finish(fcntl(request.arg(1), host_fcntl_command(request.arg(2)), request.signed_arg(3)));
}

void serve_opendll(Request& request) {
  const DspString name = request.string(BlockWord::arg1);
  if (!name) return request.refuse(name);
  if (!files_allow(request, "opendll", PathUse::read)) return;
  if (!host_path_allowed(request, name.c_str())) return;
  const platform::Root* root = node_root(request);
  const OpenDLLFuncPtr open_dll = request.callbacks().OpenDLLFunc;
  if (root == nullptr && open_dll == nullptr) return request.finish(-1, kENOSYS);
  if (!descriptor_room(request)) return request.finish(-1, kEMFILE);
  const std::int32_t fd = root != nullptr ? search_beneath(*root, name.c_str()) : open_dll(name.c_str());
  const std::int32_t error = request.source_error();
  if (!claim_descriptor(request, fd, platform::DescriptorKind::file)) return request.finish(-1, kEMFILE);
  request.finish(fd, error);
}

// The raw variants differ only in their row: its error source is none.
void serve_read(Request& request) { transfer_in(request); }
void serve_read_raw(Request& request) { transfer_in(request); }
void serve_write(Request& request) { transfer_out(request); }
void serve_write_raw(Request& request) { transfer_out(request); }

}  // namespace rpcserv
