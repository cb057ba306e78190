// The message link on Windows: a named pipe in message mode, opened for
// overlapped I/O at both ends, so that every write is one packet however many
// threads send at once, and every wait can end in time.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <new>

#include "sim/os/os.h"
#include "sim/os/win32_handle.h"

namespace qvsim::os {

struct Link {
  HANDLE pipe;
  bool host;  // the server end, which link_cut disconnects
  std::atomic<bool> cut{false};
};

namespace {

using Clock = std::chrono::steady_clock;

constexpr DWORD kBufferBytes = 64 * 1024;
// How often a wait looks whether the other end has gone: a cut or a killed
// peer need not complete an operation that is under way.
constexpr DWORD kCheckMs = 100;

std::atomic<std::uint32_t> g_pipes{0};

// One operation's OVERLAPPED with an event of its own.
struct Operation {
  OVERLAPPED overlapped{};
  Operation() { overlapped.hEvent = ::CreateEventA(nullptr, TRUE, FALSE, nullptr); }
  ~Operation() {
    if (overlapped.hEvent != nullptr) ::CloseHandle(overlapped.hEvent);
  }
  Operation(const Operation&) = delete;
  Operation& operator=(const Operation&) = delete;
  bool ready() const { return overlapped.hEvent != nullptr; }
};

enum class Io { done, more_data, timed_out, closed, failed };

Io classify(DWORD error) {
  switch (error) {
    case ERROR_BROKEN_PIPE:
    case ERROR_PIPE_NOT_CONNECTED:
    case ERROR_NO_DATA:
    case ERROR_INVALID_HANDLE:
      return Io::closed;
    case ERROR_MORE_DATA:
      return Io::more_data;
    default:
      return Io::failed;
  }
}

bool peer_gone(HANDLE pipe) {
  DWORD available = 0;
  if (::PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr)) return false;
  return classify(::GetLastError()) == Io::closed;
}

// Waits for an operation that ReadFile or WriteFile started (`started` is what
// it returned), at most `timeout_ms` (< 0: for ever); cancels it when it does
// not end in time, when the link is cut or when the other end has gone.
Io finish(Link* link, Operation& op, BOOL started, std::int32_t timeout_ms, DWORD* bytes) {
  Io stopped = Io::failed;
  if (!started) {
    DWORD error = ::GetLastError();
    if (error != ERROR_IO_PENDING) return classify(error);
    const bool forever = timeout_ms < 0;
    const auto deadline = Clock::now() + std::chrono::milliseconds(forever ? 0 : timeout_ms);
    for (;;) {
      DWORD slice = kCheckMs;
      if (!forever) {
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        slice = left <= 0 ? 0 : left < kCheckMs ? static_cast<DWORD>(left) : kCheckMs;
      }
      DWORD waited = ::WaitForSingleObject(op.overlapped.hEvent, slice);
      if (waited == WAIT_OBJECT_0) break;
      if (waited != WAIT_TIMEOUT) {
        stopped = Io::failed;
      } else if (link->cut || peer_gone(link->pipe)) {
        stopped = Io::closed;
      } else if (!forever && Clock::now() >= deadline) {
        stopped = Io::timed_out;
      } else {
        continue;
      }
      ::CancelIoEx(link->pipe, &op.overlapped);
      break;
    }
  }
  // Also after a cancel: the operation may have ended first, and then counts.
  if (::GetOverlappedResult(link->pipe, &op.overlapped, bytes, TRUE)) return Io::done;
  DWORD error = ::GetLastError();
  if (error == ERROR_OPERATION_ABORTED) return link->cut ? Io::closed : stopped;
  return classify(error);
}

// The rest of a message longer than a packet, so that none of it passes for one.
void drain(Link* link) {
  for (;;) {
    Operation op;
    if (!op.ready()) return;
    char scratch[sizeof(wire::Packet)];
    DWORD bytes = 0;
    BOOL started = ::ReadFile(link->pipe, scratch, sizeof scratch, nullptr, &op.overlapped);
    if (finish(link, op, started, 1000, &bytes) != Io::more_data) return;
  }
}

// What an operation that did not complete comes to.
LinkResult result_of(Io io) {
  if (io == Io::timed_out) return LinkResult::timed_out;
  if (io == Io::closed) return LinkResult::closed;
  return LinkResult::failed;
}

HANDLE open_client(const char* name) {
  HANDLE client = ::CreateFileA(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                FILE_FLAG_OVERLAPPED, nullptr);
  if (client == INVALID_HANDLE_VALUE) return nullptr;
  DWORD mode = PIPE_READMODE_MESSAGE;
  if (!::SetNamedPipeHandleState(client, &mode, nullptr, nullptr)) {
    ::CloseHandle(client);
    return nullptr;
  }
  return client;
}

// The server end accepts the client that has just opened it.
bool accept_client(HANDLE server) {
  Operation op;
  if (!op.ready()) return false;
  if (::ConnectNamedPipe(server, &op.overlapped)) return true;
  DWORD error = ::GetLastError();
  if (error == ERROR_PIPE_CONNECTED) return true;
  DWORD bytes = 0;
  return error == ERROR_IO_PENDING && ::GetOverlappedResult(server, &op.overlapped, &bytes, TRUE);
}

}  // namespace

bool link_pair(Link** host_end, Handle* dsp_end) {
  char name[96];
  std::snprintf(name, sizeof name, "\\\\.\\pipe\\qvsim-%lu-%u", static_cast<unsigned long>(::GetCurrentProcessId()),
                static_cast<unsigned>(++g_pipes));
  // One instance only, and it must be new: nobody else can hold the other end.
  HANDLE server = ::CreateNamedPipeA(name, PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
                                     PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT, 1, kBufferBytes,
                                     kBufferBytes, 0, nullptr);
  if (server == INVALID_HANDLE_VALUE) {
    report_failure("the link's CreateNamedPipeA", ::GetLastError());
    return false;
  }
  HANDLE client = open_client(name);
  if (client == nullptr) report_failure("the link's CreateFileA", ::GetLastError());
  if (client == nullptr || !accept_client(server)) {
    if (client != nullptr) {
      report_failure("the link's ConnectNamedPipe", ::GetLastError());
      ::CloseHandle(client);
    }
    ::CloseHandle(server);
    return false;
  }
  *host_end = new (std::nothrow) Link{server, true};
  if (*host_end == nullptr) {
    ::CloseHandle(client);
    ::CloseHandle(server);
    return false;
  }
  *dsp_end = handle_value(client);
  return true;
}

Link* link_open(Handle end) {
  HANDLE pipe = duplicate(handle_of(end), false);
  if (pipe == nullptr) return nullptr;
  Link* link = new (std::nothrow) Link{pipe, false};
  if (link == nullptr) ::CloseHandle(pipe);
  return link;
}

LinkResult link_send(Link* link, const wire::Packet& packet, std::int32_t timeout_ms) {
  if (link->cut) return LinkResult::closed;
  Operation op;
  if (!op.ready()) return LinkResult::failed;
  DWORD bytes = 0;
  BOOL started = ::WriteFile(link->pipe, &packet, sizeof packet, nullptr, &op.overlapped);
  const Io io = finish(link, op, started, timeout_ms, &bytes);
  if (io == Io::done) return bytes == sizeof packet ? LinkResult::ok : LinkResult::failed;
  return result_of(io);
}

LinkResult link_receive(Link* link, wire::Packet* packet, std::int32_t timeout_ms) {
  if (link->cut) return LinkResult::closed;
  Operation op;
  if (!op.ready()) return LinkResult::failed;
  DWORD bytes = 0;
  BOOL started = ::ReadFile(link->pipe, packet, sizeof *packet, nullptr, &op.overlapped);
  const Io io = finish(link, op, started, timeout_ms, &bytes);
  if (io == Io::done) return bytes == sizeof *packet ? LinkResult::ok : LinkResult::malformed;
  if (io == Io::more_data) {
    drain(link);
    return LinkResult::malformed;
  }
  return result_of(io);
}

bool link_other_end_open(Link* link) { return !link->cut && !peer_gone(link->pipe); }

void link_cut(Link* link) {
  link->cut = true;
  // The client's next operation, and any under way, fail; ours are cancelled.
  if (link->host) ::DisconnectNamedPipe(link->pipe);
  ::CancelIoEx(link->pipe, nullptr);
}

void link_close(Link* link) {
  if (link == nullptr) return;
  ::CloseHandle(link->pipe);
  delete link;
}

}  // namespace qvsim::os
