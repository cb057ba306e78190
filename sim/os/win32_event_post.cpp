// The host's end of its events on Windows: each channel's event is duplicated
// into the program's process (this one for a thread program) with
// EVENT_MODIFY_STATE alone, so the program can set it but not wait on it; the
// copy's handle value is its token.
#include <new>

#include "sim/os/os.h"
#include "sim/os/win32_handle.h"

namespace qvsim::os {

struct EventPost {
  HANDLE target;  // the process the copies are made in
  bool owned;     // target is a handle of ours to close
};

bool event_post_pair(EventPost** host_end, Handle* dsp_end) {
  *host_end = new (std::nothrow) EventPost{::GetCurrentProcess(), false};
  *dsp_end = kNoHandle;
  return *host_end != nullptr;
}

void event_post_aim(EventPost* post, const Child* child) {
  if (post == nullptr || child == nullptr) return;
  // The child's process object stays while we hold its handle, so its id
  // names no other process.
  HANDLE process = ::OpenProcess(PROCESS_DUP_HANDLE, FALSE, static_cast<DWORD>(child_pid(child)));
  if (process == nullptr) {
    report_failure("OpenProcess for handing over events", ::GetLastError());
    post->target = nullptr;
    return;
  }
  post->target = process;
  post->owned = true;
}

std::uint32_t event_post_send(EventPost* post, std::intptr_t event) {
  if (post == nullptr || post->target == nullptr || event == -1) return 0;
  HANDLE copy = nullptr;
  if (!::DuplicateHandle(::GetCurrentProcess(), reinterpret_cast<HANDLE>(event), post->target, &copy,
                         EVENT_MODIFY_STATE, FALSE, 0)) {
    return 0;
  }
  return static_cast<std::uint32_t>(handle_value(copy));
}

void event_post_close(EventPost* post) {
  if (post == nullptr) return;
  if (post->owned) ::CloseHandle(post->target);
  delete post;
}

}  // namespace qvsim::os
