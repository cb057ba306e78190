// The message link on Linux: a SOCK_SEQPACKET socket pair, which keeps packets
// whole however many threads send at once.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <new>

#include "sim/os/os.h"
#include "sim/os/posix_seqpacket_pair.h"

namespace qvsim::os {

struct Link {
  int fd;
};

namespace {

using Clock = std::chrono::steady_clock;

int ms_until(bool forever, Clock::time_point deadline) {
  if (forever) return -1;
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

// Waits for `events`; false once the time is up.
bool ready(int fd, short events, bool forever, Clock::time_point deadline) {
  for (;;) {
    pollfd pfd{fd, events, 0};
    int rc = ::poll(&pfd, 1, ms_until(forever, deadline));
    if (rc > 0) return true;
    if (rc == 0) return false;
    if (errno != EINTR) return true;  // the call that follows reports the error
  }
}

}  // namespace

bool link_pair(Link** host_end, Handle* dsp_end) { return seqpacket_pair(host_end, dsp_end); }

Link* link_open(Handle end) {
  int fd = ::fcntl(end, F_DUPFD_CLOEXEC, 3);
  if (fd < 0) return nullptr;
  Link* link = new (std::nothrow) Link{fd};
  if (link == nullptr) ::close(fd);
  return link;
}

LinkResult link_send(Link* link, const wire::Packet& packet, std::int32_t timeout_ms) {
  const bool forever = timeout_ms < 0;
  const auto deadline = Clock::now() + std::chrono::milliseconds(forever ? 0 : timeout_ms);
  for (;;) {
    ssize_t n = ::send(link->fd, &packet, sizeof packet, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n == static_cast<ssize_t>(sizeof packet)) return LinkResult::ok;
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {
      // The other end reads its link only while it waits; give it a moment.
      if (ready(link->fd, POLLOUT, forever, deadline)) continue;
      return LinkResult::timed_out;
    }
    if (n < 0 && (errno == EPIPE || errno == ECONNRESET || errno == ENOTCONN)) return LinkResult::closed;
    return LinkResult::failed;
  }
}

LinkResult link_receive(Link* link, wire::Packet* packet, std::int32_t timeout_ms) {
  const bool forever = timeout_ms < 0;
  const auto deadline = Clock::now() + std::chrono::milliseconds(forever ? 0 : timeout_ms);
  for (;;) {
    if (!ready(link->fd, POLLIN, forever, deadline)) return LinkResult::timed_out;
    ssize_t n = ::recv(link->fd, packet, sizeof *packet, MSG_DONTWAIT);
    if (n == static_cast<ssize_t>(sizeof *packet)) return LinkResult::ok;
    if (n == 0) return LinkResult::closed;
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n > 0) return LinkResult::malformed;  // a packet of the wrong size
    return LinkResult::closed;
  }
}

bool link_other_end_open(Link* link) {
  pollfd pfd{link->fd, 0, 0};
  return ::poll(&pfd, 1, 0) == 0 || (pfd.revents & (POLLHUP | POLLERR | POLLNVAL)) == 0;
}

void link_cut(Link* link) { ::shutdown(link->fd, SHUT_RDWR); }

void link_close(Link* link) {
  if (link == nullptr) return;
  ::close(link->fd);
  delete link;
}

}  // namespace qvsim::os
