// The program's end of the host's events on Windows: the host duplicates each
// event into the program's process with the right to set it and nothing more,
// so a token is the copy's handle value and the inbox holds nothing.
#include <new>

#include "sim/os/os.h"
#include "sim/os/win32_handle.h"

namespace qvsim::os {

struct EventInbox {};

EventInbox* event_inbox_open(Handle) { return new (std::nothrow) EventInbox; }

Handle event_inbox_take(EventInbox* inbox, std::uint32_t token) {
  if (inbox == nullptr || token == 0) return kNoHandle;
  return static_cast<Handle>(token);
}

void event_inbox_forget_before(EventInbox*, std::uint32_t) {}

void event_inbox_close(EventInbox* inbox) { delete inbox; }

void event_copy_signal(Handle copy) {
  if (copy != kNoHandle) ::SetEvent(handle_of(copy));
}

}  // namespace qvsim::os
