// The callbacks that open, close, seek, query and switch descriptors. Console
// pseudo-handles answer for themselves; everything else goes to the descriptor
// operations, which refuse descriptors that were not issued to DSP programs.
#include <cinttypes>

#include "platform/file.h"
#include "platform/path_gate.h"
#include "platform/printable_text.h"
#include "searchpath/dllpath.h"
#include "session/console_handles.h"
#include "session/host_io_callbacks.h"
#include "session/library_state.h"
#include "session/trace.h"

using session::as_descriptor;
using session::HandleClass;

namespace {

// Each place the search tries passes the path gate: a name joined to a library
// directory may still lead into the host process.
std::int32_t open_gated(const char* path, std::int32_t flags, std::int32_t mode) {
  if (platform::path_gate_refuses(path)) return -1;
  return OpenFunc(path, flags, mode);
}

}  // namespace

extern "C" {

std::int32_t OpenFunc(const char* PathName, std::int32_t Flags, std::int32_t Mode) {
  if (session::tracing()) {
    session::CrtTrace("[OpenFunc|PathName:%s|Flags:%x|Mode:%x]", platform::PrintableText(PathName).c_str(),
                      static_cast<unsigned>(Flags), static_cast<unsigned>(Mode));
  }
  return platform::file_open(PathName, Flags, Mode);
}

std::int32_t OpenDLLFunc(const char* FileName) {
  if (session::tracing()) session::CrtTrace("[OpenDLLFunc|FileName:%s]", platform::PrintableText(FileName).c_str());
  return DLLPath_open(FileName, open_gated, session::gDefaultEndianness.load(std::memory_order_relaxed));
}

std::int32_t CloseFunc(std::uint32_t Handle) {
  if (session::tracing()) session::CrtTrace("[CloseFunc|Handle:%x]", Handle);
  // A session's own pseudo-handles never get here; any other is not issued.
  return platform::file_close(as_descriptor(Handle));
}

std::int32_t LseekFunc(std::uint32_t Handle, std::int32_t Offset, std::int32_t Origin) {
  if (session::tracing()) {
    session::CrtTrace("[LseekFunc|Handle:%x|Offset:%x|Origin:%x]", Handle, static_cast<unsigned>(Offset),
                      static_cast<unsigned>(Origin));
  }
  const HandleClass handle_class = session::handle_class_of(Handle);
  // Consoles cannot seek; the error variables stay as they are.
  if (handle_class == HandleClass::no_session || handle_class == HandleClass::console_stream) return -1;
  return platform::file_lseek(as_descriptor(Handle), Offset, Origin);
}

std::int32_t IsattyFunc(std::uint32_t Handle) {
  if (session::tracing()) session::CrtTrace("[IsattyFunc|Handle:%x]", Handle);
  const HandleClass handle_class = session::handle_class_of(Handle);
  if (handle_class == HandleClass::no_session) return 0;
  if (handle_class == HandleClass::console_stream) return 1;
  return platform::file_isatty(as_descriptor(Handle));
}

std::int32_t FstatFunc(std::uint32_t Handle, platform::HostStat* pStat) {
  if (session::tracing()) {
    session::CrtTrace("[FstatFunc|Handle:%x|pStat:%" PRIxPTR "]", Handle, reinterpret_cast<std::uintptr_t>(pStat));
  }
  const HandleClass handle_class = session::handle_class_of(Handle);
  if (handle_class == HandleClass::no_session) return 0;
  if (handle_class == HandleClass::console_stream) {
    if (pStat != nullptr) {
      pStat->st_mode = session::kConsoleStatMode;
      pStat->st_size = session::kConsoleStatSize;
    }
    return 0;
  }
  return platform::file_fstat(as_descriptor(Handle), pStat);
}

std::int32_t FcntlFunc(std::uint32_t Handle, std::int32_t Command, std::int32_t Flags) {
  if (session::tracing()) {
    session::CrtTrace("[FcntlFunc|Handle:%x|Command:%x|Flags:%x]", Handle, static_cast<unsigned>(Command),
                      static_cast<unsigned>(Flags));
  }
  if (Command != session::kFcntlSetUntranslated) return -1;
  return platform::file_set_untranslated(as_descriptor(Handle));
}

std::int32_t StatFunc(const char* FileName, platform::HostStat* pStat) {
  if (session::tracing()) {
    session::CrtTrace("[StatFunc|FileName:%s|pStat:%" PRIxPTR "]", platform::PrintableText(FileName).c_str(),
                      reinterpret_cast<std::uintptr_t>(pStat));
  }
  return platform::file_stat(FileName, pStat);
}

}  // extern "C"

namespace session {

CrtCallbacks host_io_callbacks() {
  CrtCallbacks table;
  table.OpenFunc = OpenFunc;
  table.OpenDLLFunc = OpenDLLFunc;
  table.CloseFunc = CloseFunc;
  table.ReadFunc = ReadFunc;
  table.WriteFunc = WriteFunc;
  table.LseekFunc = LseekFunc;
  table.IsattyFunc = IsattyFunc;
  table.FstatFunc = FstatFunc;
  table.FcntlFunc = FcntlFunc;
  table.StatFunc = StatFunc;
  table.ExitCodeFunc = ExitCodeFunc;
  return table;
}

}  // namespace session
