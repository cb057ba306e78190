/*
 * Plays the host side of a node: the I/O callbacks note their arguments in one shared log and
 * return the answer that the test put there beforehand. A test therefore resets the log, sets the
 * answer, errno, read data or status record, runs the code under test and then reads the log.
 * DebugCapture collects debugger output while it lives, and register_node() registers a fake DSP
 * memory as a node.
 */
#include "fake_node.h"

#include <algorithm>
#include <cerrno>

namespace fake {
namespace {

HostLog gLog;

std::int32_t answer(const char* name) {
  gLog.calls.push_back(name);
  // Set after push_back(), whose allocation could itself change errno. With errno_after empty,
  // nothing is set here.
  if (gLog.errno_after) errno = *gLog.errno_after;
  return gLog.answer;
}

std::int32_t open_func(const char* path, std::int32_t flags, std::int32_t mode) {
  gLog.path = path;
  gLog.flags = flags;
  gLog.mode = mode;
  return answer("OpenFunc");
}
std::int32_t open_dll_func(const char* name) {
  gLog.path = name;
  return answer("OpenDLLFunc");
}
std::int32_t close_func(std::uint32_t handle) {
  gLog.handle = handle;
  return answer("CloseFunc");
}
std::int32_t read_func(std::uint32_t handle, void* buffer, std::uint32_t count) {
  gLog.handle = handle;
  gLog.buffer = buffer;
  gLog.count = count;
  // Copies the smaller of count and the prepared data, so neither side is overrun. The returned
  // number is gLog.answer and does not follow from the bytes copied.
  std::memcpy(buffer, gLog.read_data.data(), std::min<std::size_t>(count, gLog.read_data.size()));
  return answer("ReadFunc");
}
std::int32_t write_func(std::uint32_t handle, const void* buffer, std::uint32_t count) {
  gLog.handle = handle;
  gLog.buffer = buffer;
  gLog.count = count;
  return answer("WriteFunc");
}
std::int32_t lseek_func(std::uint32_t handle, std::int32_t offset, std::int32_t origin) {
  gLog.handle = handle;
  gLog.offset = offset;
  gLog.origin = origin;
  return answer("LseekFunc");
}
std::int32_t isatty_func(std::uint32_t handle) {
  gLog.handle = handle;
  return answer("IsattyFunc");
}
std::int32_t fstat_func(std::uint32_t handle, platform::HostStat* stat) {
  gLog.handle = handle;
  if (gLog.fill_stat) *stat = gLog.stat;
  return answer("FstatFunc");
}
std::int32_t fcntl_func(std::uint32_t handle, std::int32_t command, std::int32_t flags) {
  gLog.handle = handle;
  gLog.command = command;
  gLog.fcntl_flags = flags;
  return answer("FcntlFunc");
}
std::int32_t stat_func(const char* path, platform::HostStat* stat) {
  gLog.path = path;
  if (gLog.fill_stat) *stat = gLog.stat;
  return answer("StatFunc");
}
std::int32_t exit_code_func(std::int32_t node, std::int32_t code) {
  gLog.exit_node = node;
  gLog.exit_code = code;
  // Logged here rather than through answer(), so a prepared answer or errno has no effect on exit
  // reports.
  gLog.calls.push_back("ExitCodeFunc");
  return 0;
}

}  // namespace

HostLog& log() { return gLog; }
void reset_log() { gLog = HostLog(); }

CrtCallbacks recording_callbacks() {
  CrtCallbacks callbacks;
  callbacks.OpenFunc = open_func;
  callbacks.OpenDLLFunc = open_dll_func;
  callbacks.CloseFunc = close_func;
  callbacks.ReadFunc = read_func;
  callbacks.WriteFunc = write_func;
  callbacks.LseekFunc = lseek_func;
  callbacks.IsattyFunc = isatty_func;
  callbacks.FstatFunc = fstat_func;
  callbacks.FcntlFunc = fcntl_func;
  callbacks.StatFunc = stat_func;
  callbacks.ExitCodeFunc = exit_code_func;
  return callbacks;
}

DebugCapture::DebugCapture() { platform::debug_output_set_sink(&DebugCapture::sink, this); }
// Clears the sink and does not restore an earlier one, so captures must not overlap.
DebugCapture::~DebugCapture() { platform::debug_output_set_sink(nullptr, nullptr); }

std::string DebugCapture::text() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return text_;
}

void DebugCapture::sink(const char* text, std::size_t length, void* self) {
  auto* capture = static_cast<DebugCapture*>(self);
  std::lock_guard<std::mutex> lock(capture->mutex_);
  capture->text_.append(text, length);
}

bool register_node(int node, DspMemory& memory, std::vector<const char*> args) {
  // The byte order is process-wide, so after registering nodes of different orders the last one's
  // is in force.
  RPCServ_set_same_byte_order(memory.order() == Order::same);
  // As an example of the handles, console_handle(1, 2) is 0x08000000 | 0x02000000 | 0x5A5A5A =
  // 0x0A5A5A5A.
  return RPCServ_add_node_info(node, static_cast<std::int32_t>(args.size()), args.data(),
                               console_handle(node, 0), console_handle(node, 1),
                               console_handle(node, 2), memory.base(), DspMemory::kStart,
                               DspMemory::kEnd, nullptr, nullptr) == 1;
}

}  // namespace fake
