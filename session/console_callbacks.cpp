// ReadFunc and WriteFunc: console pseudo-handles are served from their session's
// host handles, everything else by the descriptor operations.
#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>

#include "platform/file.h"
#include "platform/handle_io.h"
#include "session/console_handles.h"
#include "session/host_io_callbacks.h"
#include "session/library_state.h"
#include "session/trace.h"

namespace session {
namespace {

// Numbers of the traced reads and writes, never reset; they advance only while
// tracing is on, so that both lines of one call show the same number.
std::atomic<std::uint32_t> gReadSeq{0};
std::atomic<std::uint32_t> gWriteSeq{0};

// Where each console kind's output goes; null for a kind that is not written to.
constexpr std::array<std::int32_t CrtSession::*, 8> kOutputHandles{
    nullptr, &CrtSession::host_stdout, &CrtSession::host_stderr, nullptr, nullptr, nullptr, nullptr, nullptr};

// The first four bytes of the buffer as a host-order word, without reading past
// `count`; missing bytes show as 0.
std::uint32_t first_word(const void* buffer, std::uint32_t count) {
  std::uint32_t word = 0;
  if (buffer != nullptr) std::memcpy(&word, buffer, std::min<std::uint32_t>(count, sizeof word));
  return word;
}

// A failed console read or write looks like end of input or nothing written, and
// leaves the error variables as they were.
std::int32_t console_input(SessionRecord& s, void* buffer, std::uint32_t count) {
  if (s.shut_down.load()) return 0;
  if (s.crt.options & CRT_OPT_NO_CONSOLE_IO) return 0;
  int saved = errno;
  std::int32_t n = platform::console_read(s.crt.host_stdin, buffer, count, s.shutdown_event);
  errno = saved;
  if (n <= 0) return 0;
  return static_cast<std::int32_t>(CrtStripCR(static_cast<char*>(buffer), static_cast<std::uint32_t>(n)));
}

std::int32_t console_output(SessionRecord& s, std::int32_t handle, const void* buffer, std::uint32_t count) {
  if (s.crt.options & CRT_OPT_NO_CONSOLE_IO) return 0;
  int saved = errno;
  std::int32_t n = platform::handle_write(handle, buffer, count);
  errno = saved;
  return n < 0 ? 0 : n;
}

std::int32_t read_handle(std::uint32_t handle, void* buffer, std::uint32_t count) {
  ClassifiedHandle h = classify_handle(handle);
  switch (h.handle_class) {
    case HandleClass::no_session:
      return 0;
    case HandleClass::console_stream:
      if (h.kind == kConsoleInput) return console_input(*h.session, buffer, count);
      break;
    case HandleClass::descriptor:
    case HandleClass::unissued_kind:
      break;
  }
  return platform::file_read(as_descriptor(handle), buffer, count);
}

std::int32_t write_handle(std::uint32_t handle, const void* buffer, std::uint32_t count) {
  ClassifiedHandle h = classify_handle(handle);
  switch (h.handle_class) {
    case HandleClass::no_session:
      return 0;
    case HandleClass::console_stream:
      if (auto target = kOutputHandles[h.kind]) return console_output(*h.session, h.session->crt.*target, buffer, count);
      break;
    case HandleClass::descriptor:
    case HandleClass::unissued_kind:
      break;
  }
  return platform::file_write(as_descriptor(handle), buffer, count);
}

}  // namespace
}  // namespace session

extern "C" {

std::int32_t ReadFunc(std::uint32_t Handle, void* Buffer, std::uint32_t Count) {
  if (!session::tracing()) return session::read_handle(Handle, Buffer, Count);
  std::uint32_t n = session::gReadSeq.fetch_add(1);
  session::CrtTrace("[ReadFunc#%x|Handle:%08x|Count:%x]", n, Handle, Count);
  std::int32_t result = session::read_handle(Handle, Buffer, Count);
  int saved = errno;  // the caller reads the read's error after the trace
  session::CrtTrace("[ReadFunc#%x|Handle:%08x|Buffer:%08x|Returned:%x]", n, Handle,
                    session::first_word(Buffer, Count), static_cast<unsigned>(result));
  errno = saved;
  return result;
}

std::int32_t WriteFunc(std::uint32_t Handle, const void* Buffer, std::uint32_t Count) {
  if (!session::tracing()) return session::write_handle(Handle, Buffer, Count);
  std::uint32_t n = session::gWriteSeq.fetch_add(1);
  session::CrtTrace("[WriteFunc#%x|Handle:%08x|Count:%x]", n, Handle, Count);
  std::int32_t result = session::write_handle(Handle, Buffer, Count);
  int saved = errno;
  session::CrtTrace("[WriteFunc#%x|Handle:%08x|Buffer:%08x|Returned:%x]", n, Handle,
                    session::first_word(Buffer, Count), static_cast<unsigned>(result));
  errno = saved;
  return result;
}

}  // extern "C"
