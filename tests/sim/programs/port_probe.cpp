// What the probe does, by its first word:
//   echo <threads> <messages>  every thread sends its messages one at a time and
//                              checks each reply (word 5 = ~word 0); exit 0 if all
//   burst <n> <channel>        sends n messages without waiting (word 0 = 1..n),
//                              then kBurstEnd, and waits for the reply to that
//   fire <n>                   sends n messages (word 0 = 1..n) and returns at once
//   pairs <n> <a> <b>          n times: a message to channel a, one to channel b
//                              (word 0 = 1..n), then waits for b's reply
//   memory                     writes kToHost at kMemoryOffset, sends its DSP
//                              address, its length and its own mapping's address;
//                              after the reply expects kToDsp right behind it
//   crash                      sends one message, then aborts (Windows: executes
//                              an illegal instruction)
//   hang                       sends one message and waits for ever
//   exit <code>                returns code
//   fds                        exit 0 when descriptors 3, 4 and 5 are open and no
//                              other above 2 is (a child inherits nothing else)
//   fds <handle>               Windows: exit 0 when the port's handles are open
//                              and <handle>, inheritable in the host, is not
//   swallow                    Linux, as a child: takes the host's events from
//                              its post itself and reads their counters for
//                              ever, taking signals meant for other boards
#include "port_probe.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <cstdlib>
#include <cstring>
#include <thread>

namespace probe {
namespace {

int echo(QvsimPort* port, int threads, int messages) {
  std::vector<int> failures(threads, 0);
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([port, t, messages, &failures] {
      for (int i = 0; i < messages; ++i) {
        std::uint32_t word[6] = {static_cast<std::uint32_t>((t + 1) << 20 | (i + 1)), static_cast<std::uint32_t>(t),
                                 static_cast<std::uint32_t>(i), 0xA5A5A5A5u, 0x5A5A5A5Au, 0};
        std::uint32_t reply[6];
        if (qvsim_port_send(port, kChannel, word) != QVSIM_OK ||
            qvsim_port_wait_reply(port, kChannel, word[0], reply, 20000) != QVSIM_OK ||
            reply[1] != word[1] || reply[2] != word[2] || reply[5] != echo_mark(word[0])) {
          ++failures[t];
        }
      }
    });
  }
  for (auto& w : workers) w.join();
  for (int f : failures)
    if (f != 0) return 1;
  return 0;
}

int burst(QvsimPort* port, int count, const std::string& channel) {
  for (int i = 1; i <= count; ++i) {
    std::uint32_t word[6] = {static_cast<std::uint32_t>(i), 0, 0, 0, 0, 0};
    if (qvsim_port_send(port, channel.c_str(), word) != QVSIM_OK) return 2;
  }
  std::uint32_t end[6] = {kBurstEnd, 0, 0, 0, 0, 0};
  std::uint32_t reply[6];
  if (qvsim_port_send(port, channel.c_str(), end) != QVSIM_OK) return 2;
  return qvsim_port_wait_reply(port, channel.c_str(), kBurstEnd, reply, 20000) == QVSIM_OK ? 0 : 3;
}

int pairs(QvsimPort* port, int count, const std::string& a, const std::string& b) {
  for (int i = 1; i <= count; ++i) {
    std::uint32_t word[6] = {static_cast<std::uint32_t>(i), 0, 0, 0, 0, 0};
    std::uint32_t reply[6];
    if (qvsim_port_send(port, a.c_str(), word) != QVSIM_OK || qvsim_port_send(port, b.c_str(), word) != QVSIM_OK) {
      return 2;
    }
    if (qvsim_port_wait_reply(port, b.c_str(), word[0], reply, 20000) != QVSIM_OK) return 3;
  }
  return 0;
}

int memory(QvsimPort* port) {
  auto* base = static_cast<char*>(qvsim_port_memory(port));
  std::memcpy(base + kMemoryOffset, kToHost, std::strlen(kToHost) + 1);
  auto local = reinterpret_cast<std::uintptr_t>(base);
  std::uint32_t word[6] = {qvsim_port_dsp_address(port) + kMemoryOffset, static_cast<std::uint32_t>(std::strlen(kToHost) + 1),
                           static_cast<std::uint32_t>(local), static_cast<std::uint32_t>(static_cast<std::uint64_t>(local) >> 32),
                           static_cast<std::uint32_t>(qvsim_port_byte_order(port)), 0};
  std::uint32_t reply[6];
  if (qvsim_port_send(port, kChannel, word) != QVSIM_OK) return 2;
  if (qvsim_port_wait_reply(port, kChannel, word[0], reply, 20000) != QVSIM_OK) return 3;
  return std::strcmp(base + kMemoryOffset + word[1], kToDsp) == 0 ? 0 : 1;
}

void send_one(QvsimPort* port) {
  std::uint32_t word[6] = {1, 2, 3, 4, 5, 6};
  qvsim_port_send(port, kChannel, word);
}

#if !defined(_WIN32)
// Descriptor 5 is the post of the host's events (sim/os/posix_events.cpp).
[[noreturn]] void swallow() {
  std::vector<int> events;
  for (;;) {
    std::uint32_t token = 0;
    iovec io{&token, sizeof token};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
    msghdr message{};
    message.msg_iov = &io;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    if (::recvmsg(5, &message, MSG_DONTWAIT) > 0) {
      for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
        int fd = -1;
        std::memcpy(&fd, CMSG_DATA(c), sizeof fd);
        events.push_back(fd);
      }
    }
    for (int fd : events) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 1) > 0) {
        std::uint64_t value;
        [[maybe_unused]] ssize_t n = ::read(fd, &value, sizeof value);
      }
    }
  }
}
#endif

int number(const std::vector<std::string>& words, std::size_t i, int fallback) {
  return words.size() > i ? std::atoi(words[i].c_str()) : fallback;
}

}  // namespace

int run(QvsimPort* port, const std::vector<std::string>& words) {
  if (qvsim_port_wait_go(port, -1) != QVSIM_OK) return 125;
  const std::string what = words.empty() ? "" : words[0];
  if (what == "echo") return echo(port, number(words, 1, 1), number(words, 2, 1));
  if (what == "burst") return burst(port, number(words, 1, 1), words.size() > 2 ? words[2] : kChannel);
  if (what == "memory") return memory(port);
  if (what == "pairs" && words.size() > 3) return pairs(port, number(words, 1, 1), words[2], words[3]);
  if (what == "fire") {
    for (int i = 1; i <= number(words, 1, 1); ++i) {
      std::uint32_t word[6] = {static_cast<std::uint32_t>(i), 0, 0, 0, 0, 0};
      if (qvsim_port_send(port, kChannel, word) != QVSIM_OK) return 2;
    }
    return 0;
  }
  if (what == "crash") {
    send_one(port);
#if defined(_WIN32)
    __builtin_trap();
#else
    std::abort();
#endif
  }
  if (what == "hang") {
    send_one(port);
    std::uint32_t reply[6];
    while (qvsim_port_receive(port, "never", reply, -1) != QVSIM_E_NO_PROGRAM) {
    }
    return 4;
  }
  if (what == "exit") return number(words, 1, 0);
#if !defined(_WIN32)
  if (what == "swallow") swallow();
#endif
  if (what == "fds") {
#if defined(_WIN32)
    QvsimPortConfig config;
    DWORD flags = 0;
    if (qvsim_port_config_from_environment(&config) != QVSIM_OK ||
        !::GetHandleInformation(reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(config.link_fd)), &flags) ||
        !::GetHandleInformation(reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(config.memory_fd)), &flags)) {
      return 1;
    }
    HANDLE leaky = reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(number(words, 1, 0)));
    return ::GetHandleInformation(leaky, &flags) ? 2 : 0;
#else
    if (::fcntl(3, F_GETFD) < 0 || ::fcntl(4, F_GETFD) < 0 || ::fcntl(5, F_GETFD) < 0) return 1;
    // The port's own copies are close-on-exec; anything else open is a leak.
    for (int fd = 6; fd < 1024; ++fd) {
      int flags = ::fcntl(fd, F_GETFD);
      if (flags >= 0 && !(flags & FD_CLOEXEC)) return 2;
    }
    return 0;
#endif
  }
  return 99;
}

std::int32_t entry(const QvsimPortConfig* config, void* argument) {
  QvsimPort* port = nullptr;
  if (qvsim_port_open(config, &port) != QVSIM_OK) return 126;
  int code = run(port, *static_cast<const std::vector<std::string>*>(argument));
  qvsim_port_close(port);
  return code;
}

}  // namespace probe
