// A connected SOCK_SEQPACKET pair whose first end the host wraps in an `End`
// (a struct whose first member is the descriptor) and whose second end goes to
// a program; both are closed when the wrapping cannot be made.
#pragma once

#include <sys/socket.h>
#include <unistd.h>

#include <new>

#include "sim/os/os.h"

namespace qvsim::os {

template <typename End>
bool seqpacket_pair(End** host_end, Handle* dsp_end) {
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) return false;
  *host_end = new (std::nothrow) End{pair[0]};
  if (*host_end == nullptr) {
    ::close(pair[0]);
    ::close(pair[1]);
    return false;
  }
  *dsp_end = pair[1];
  return true;
}

}  // namespace qvsim::os
