// The host's events handed to a program on Linux: the host sends a descriptor
// of the eventfd with its token over a SOCK_SEQPACKET pair (SCM_RIGHTS); the
// program's end reads what has come when it looks for a token, and signals by
// adding 1 to the counter, as the host does.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

#include "sim/os/os.h"
#include "sim/os/posix_seqpacket_pair.h"

namespace qvsim::os {

struct EventPost {
  int fd;
  std::uint32_t next_token = 1;
};

struct EventInbox {
  int fd;
  std::vector<std::pair<std::uint32_t, int>> came;  // token and copy, not yet taken
};

namespace {

// Copies a program has received but not taken: the host hands over one per
// opening of a channel, so more than this means nobody takes them.
constexpr std::size_t kMaxWaitingCopies = 128;

// One packet of the post: its token, and the copy as ancillary data. Returns
// false once nothing more has come.
bool receive_copy(int fd, std::uint32_t* token, int* copy) {
  for (;;) {
    std::uint32_t value = 0;
    iovec io{&value, sizeof value};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
    msghdr message{};
    message.msg_iov = &io;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    ssize_t n = ::recvmsg(fd, &message, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    int received = -1;
    for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
      if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS && c->cmsg_len == CMSG_LEN(sizeof(int))) {
        std::memcpy(&received, CMSG_DATA(c), sizeof received);
      }
    }
    if (received < 0) continue;
    if (n != static_cast<ssize_t>(sizeof value) || (message.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) != 0) {
      ::close(received);
      continue;
    }
    *token = value;
    *copy = received;
    return true;
  }
}

}  // namespace

bool event_post_pair(EventPost** host_end, Handle* dsp_end) { return seqpacket_pair(host_end, dsp_end); }

void event_post_aim(EventPost*, const Child*) {}

std::uint32_t event_post_send(EventPost* post, std::intptr_t event) {
  if (post == nullptr || event < 0) return 0;
  std::uint32_t token = post->next_token++;
  if (post->next_token == 0) post->next_token = 1;
  const int descriptor = static_cast<int>(event);
  iovec io{&token, sizeof token};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  msghdr message{};
  message.msg_iov = &io;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  cmsghdr* c = CMSG_FIRSTHDR(&message);
  c->cmsg_level = SOL_SOCKET;
  c->cmsg_type = SCM_RIGHTS;
  c->cmsg_len = CMSG_LEN(sizeof(int));
  std::memcpy(CMSG_DATA(c), &descriptor, sizeof descriptor);
  for (;;) {
    // Never waits: a program that does not read its post only goes without.
    ssize_t n = ::sendmsg(post->fd, &message, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n == static_cast<ssize_t>(sizeof token)) return token;
    if (n < 0 && errno == EINTR) continue;
    return 0;
  }
}

void event_post_close(EventPost* post) {
  if (post == nullptr) return;
  ::close(post->fd);
  delete post;
}

EventInbox* event_inbox_open(Handle end) {
  if (end < 0) return nullptr;
  int fd = ::fcntl(end, F_DUPFD_CLOEXEC, 3);
  if (fd < 0) return nullptr;
  auto* inbox = new (std::nothrow) EventInbox{fd, {}};
  if (inbox == nullptr) ::close(fd);
  return inbox;
}

Handle event_inbox_take(EventInbox* inbox, std::uint32_t token) {
  if (inbox == nullptr || token == 0) return kNoHandle;
  for (;;) {
    for (auto it = inbox->came.begin(); it != inbox->came.end(); ++it) {
      if (it->first != token) continue;
      const int copy = it->second;
      inbox->came.erase(it);
      return copy;
    }
    std::uint32_t came_token = 0;
    int copy = -1;
    if (!receive_copy(inbox->fd, &came_token, &copy)) return kNoHandle;
    if (inbox->came.size() >= kMaxWaitingCopies) {
      ::close(inbox->came.front().second);
      inbox->came.erase(inbox->came.begin());
    }
    inbox->came.emplace_back(came_token, copy);
  }
}

void event_inbox_forget_before(EventInbox* inbox, std::uint32_t token) {
  if (inbox == nullptr) return;
  std::erase_if(inbox->came, [token](const std::pair<std::uint32_t, int>& c) {
    if (c.first >= token) return false;
    ::close(c.second);
    return true;
  });
}

void event_inbox_close(EventInbox* inbox) {
  if (inbox == nullptr) return;
  for (const auto& c : inbox->came) ::close(c.second);
  ::close(inbox->fd);
  delete inbox;
}

void event_copy_signal(Handle copy) {
  if (copy < 0) return;
  const std::uint64_t one = 1;
  // A full counter (EAGAIN) is as signalled as the event can be.
  while (::write(copy, &one, sizeof one) < 0 && errno == EINTR) {
  }
}

}  // namespace qvsim::os
