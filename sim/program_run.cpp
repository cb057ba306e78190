#include "sim/program_run.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <string>
#include <system_error>
#include <vector>

#include "sim/board.h"
#include "sim/faults.h"
#include "sim/port_env.h"
#include "sim/wire.h"

extern char** environ;

namespace qvsim {
namespace {

// How long a reply may wait for room on a link whose program does not read.
constexpr int kSendRoomMs = 1000;
// How long the pump polls the ring after the last packet before it sleeps on the
// link: long enough for a program's next request to follow its reply.
constexpr std::chrono::microseconds kPumpSpin{50};
// How often the start-event waiter looks whether it is still wanted.
constexpr std::int32_t kStartEventPollMs = 50;
// Where a child finds its link and its board memory.
constexpr int kChildLinkFd = 3;
constexpr int kChildMemoryFd = 4;

std::string start_event_name(std::int32_t board) { return "QVCRTStartEvent" + std::to_string(board); }

QvsimPortConfig port_config(const Board& board, int link, int memory) {
  return QvsimPortConfig{link,
                         memory,
                         board.number(),
                         board.config().byte_order,
                         board.config().dsp_address,
                         board.config().memory_size};
}

// The child's environment: ours, with QVSIM_PORT replaced.
std::vector<std::string> child_environment(const std::string& port) {
  std::vector<std::string> env;
  const std::string prefix = std::string(QVSIM_PORT_ENV) + "=";
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    if (std::strncmp(*e, prefix.c_str(), prefix.size()) != 0) env.emplace_back(*e);
  }
  env.push_back(prefix + port);
  return env;
}

std::vector<char*> pointers_to(std::vector<std::string>& strings) {
  std::vector<char*> result;
  for (auto& s : strings) result.push_back(s.data());
  result.push_back(nullptr);
  return result;
}

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace

Run::Run(const Params& params)
    : params_(params),
      area_(params.board->transport_area()),
      from_program_(&area_->to_host),
      to_program_(&area_->to_dsp) {}

Run::~Run() {
  shut_down();
  close_fd(link_);
}

std::int32_t Run::open_link(int* dsp_end) {
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) return QVSIM_E_SYSTEM;
  link_ = pair[0];
  *dsp_end = pair[1];
  if (params_.hold == QVSIM_HOLD_UNTIL_START_EVENT) {
    start_event_ = platform::named_event_create(start_event_name(params_.board->number()).c_str());
    if (start_event_ == nullptr) {
      close_fd(*dsp_end);
      return QVSIM_E_SYSTEM;
    }
    // A name left signalled by an earlier run must not release this one.
    while (platform::named_event_wait(start_event_, 0) == platform::WaitResult::signalled) {
    }
  }
  return QVSIM_OK;
}

std::int32_t Run::start_threads(bool with_pump) {
  try {
    if (with_pump) pump_ = std::thread(&Run::pump, this);
    if (start_event_ != nullptr) start_waiter_ = std::thread(&Run::wait_for_start_event, this);
  } catch (const std::system_error&) {
    return QVSIM_E_SYSTEM;
  }
  return QVSIM_OK;
}

std::int32_t Run::start_thread(const Params& params, QvsimEntry entry, void* argument, std::shared_ptr<Run>* out) {
  if (entry == nullptr) return QVSIM_E_INVALID;
  std::shared_ptr<Run> run(new (std::nothrow) Run(params));
  if (run == nullptr) return QVSIM_E_NO_MEMORY;
  run->thread_mode_ = true;
  int dsp_end = -1;
  std::int32_t status = run->open_link(&dsp_end);
  if (status != QVSIM_OK) return status;
  QvsimPortConfig port = port_config(*params.board, dsp_end, params.board->memory_fd());
  Run* self = run.get();
  try {
    run->program_ = std::thread([self, entry, argument, port] {
      std::int32_t code = entry(&port, argument);
      // The port has its own copies; closing ours lets the pump see the end.
      ::close(port.link_fd);
      self->thread_returned(code);
    });
  } catch (const std::system_error&) {
    ::close(dsp_end);
    return QVSIM_E_SYSTEM;
  }
  status = run->start_threads(true);
  if (status != QVSIM_OK) {
    run->kill();
    return status;
  }
  *out = std::move(run);
  return QVSIM_OK;
}

std::int32_t Run::start_process(const Params& params, const char* path, const char* const* argv,
                                std::shared_ptr<Run>* out) {
  if (path == nullptr || *path == '\0') return QVSIM_E_INVALID;
  std::shared_ptr<Run> run(new (std::nothrow) Run(params));
  if (run == nullptr) return QVSIM_E_NO_MEMORY;
  int dsp_end = -1;
  std::int32_t status = run->open_link(&dsp_end);
  if (status != QVSIM_OK) return status;
  // Sources above the child's fixed numbers, so that no dup2 overwrites another.
  int link_copy = ::fcntl(dsp_end, F_DUPFD_CLOEXEC, 10);
  int memory_copy = ::fcntl(params.board->memory_fd(), F_DUPFD_CLOEXEC, 10);
  close_fd(dsp_end);

  std::vector<std::string> env =
      child_environment(format_port_environment(port_config(*params.board, kChildLinkFd, kChildMemoryFd)));
  std::vector<char*> envp = pointers_to(env);
  std::vector<std::string> args;
  if (argv == nullptr || argv[0] == nullptr) {
    args.emplace_back(path);
  } else {
    for (const char* const* a = argv; *a != nullptr; ++a) args.emplace_back(*a);
  }
  std::vector<char*> argp = pointers_to(args);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attributes);
  posix_spawn_file_actions_adddup2(&actions, link_copy, kChildLinkFd);
  posix_spawn_file_actions_adddup2(&actions, memory_copy, kChildMemoryFd);
  // Nothing else of ours reaches the program, close-on-exec or not.
  posix_spawn_file_actions_addclosefrom_np(&actions, kChildMemoryFd + 1);
  sigset_t no_signals, all_signals;
  sigemptyset(&no_signals);
  sigfillset(&all_signals);
  posix_spawnattr_setsigmask(&attributes, &no_signals);
  posix_spawnattr_setsigdefault(&attributes, &all_signals);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  int rc = -1;
  if (link_copy >= 0 && memory_copy >= 0) {
    rc = ::posix_spawn(&run->pid_, path, &actions, &attributes, argp.data(), envp.data());
  }
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  close_fd(link_copy);
  close_fd(memory_copy);
  if (rc != 0) {
    run->pid_ = 0;
    run->reaped_ = true;
    return rc == ENOENT || rc == EACCES || rc == ENOEXEC ? QVSIM_E_INVALID : QVSIM_E_SYSTEM;
  }
  run->end_.pid = static_cast<std::int32_t>(run->pid_);
  status = run->start_threads(true);
  if (status != QVSIM_OK) {
    run->kill();
    // Without a pump nobody reaps the child.
    int child_status = 0;
    while (::waitpid(run->pid_, &child_status, 0) < 0 && errno == EINTR) {
    }
    run->reaped_ = true;
    return status;
  }
  *out = std::move(run);
  return QVSIM_OK;
}

void Run::release_unless_held() {
  if (params_.hold == QVSIM_HOLD_NONE) go();
}

std::int32_t Run::go() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (ended_) return QVSIM_E_NO_PROGRAM;
    if (go_sent_) return QVSIM_OK;
    go_sent_ = true;
  }
  stop_waiting_ = true;
  // On the link: the program may not have opened its port yet.
  return send_on_link(wire::make_packet(wire::Kind::go, "", nullptr));
}

std::int32_t Run::wait(std::int32_t timeout_ms, QvsimEnd* end) {
  std::unique_lock<std::mutex> lock(mutex_);
  auto is_ended = [this] { return ended_; };
  if (timeout_ms < 0) {
    ended_changed_.wait(lock, is_ended);
  } else {
    ended_changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms), is_ended);
  }
  if (end != nullptr) *end = end_;
  return ended_ ? QVSIM_OK : QVSIM_E_TIMEOUT;
}

bool Run::ended() {
  std::lock_guard<std::mutex> lock(mutex_);
  return ended_;
}

std::int32_t Run::kill() {
  stop_waiting_ = true;
  std::lock_guard<std::mutex> lock(mutex_);
  if (ended_) return QVSIM_OK;
  kill_requested_ = true;
  dead_.store(true);
  if (thread_mode_) {
    // A thread cannot be killed; cutting its link (and telling its port, which
    // may be polling the ring) makes its hostcalls fail.
    transport::store(area_->host_closed, 1);
    ::shutdown(link_, SHUT_RDWR);
  } else if (!reaped_) {
    // A child learns nothing before it dies: told that the host has gone, it
    // could still make requests of its own first.
    ::kill(pid_, SIGKILL);
  }
  return QVSIM_OK;
}

std::int32_t Run::send_message(const char* channel, const QvmanMessage& message) {
  return send_packet(wire::make_packet(wire::Kind::message, channel, message.word));
}

void Run::link_ended() {
  dead_.store(true);
  transport::store(area_->host_closed, 1);
}

// Through the ring while the program's port reads it; a sleeping port is woken
// on the link. A full ring leaves the packet to the link.
std::int32_t Run::send_packet(const wire::Packet& packet) {
  if (dead_.load()) return QVSIM_E_NO_PROGRAM;
  if (transport::load(area_->dsp_attached) != 0) {
    std::lock_guard<std::mutex> lock(send_mutex_);
    if (to_program_.put(packet)) {
      if (to_program_.take_sleeper()) {
        wire::Packet wake = wire::make_packet(wire::Kind::wake, "", nullptr);
        // A full link already holds something that wakes the port.
        ::send(link_, &wake, sizeof wake, MSG_NOSIGNAL | MSG_DONTWAIT);
      }
      return QVSIM_OK;
    }
  }
  return send_on_link(packet);
}

std::int32_t Run::send_on_link(const wire::Packet& packet) {
  for (;;) {
    ssize_t n = ::send(link_, &packet, sizeof packet, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n == static_cast<ssize_t>(sizeof(wire::Packet))) return QVSIM_OK;
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {
      // The program reads its link only while it waits; give it a moment.
      pollfd pfd{link_, POLLOUT, 0};
      if (::poll(&pfd, 1, kSendRoomMs) > 0 && (pfd.revents & POLLOUT)) continue;
      return QVSIM_E_BUSY;
    }
    return QVSIM_E_NO_PROGRAM;
  }
}

void Run::take_from_program(wire::Packet& packet) {
  // A killed program is gone: a thread program, which runs on, may still have
  // put requests in the ring before it saw its link cut.
  if (dead_.load()) return;
  if (!wire::well_formed(packet) || packet.kind != static_cast<std::uint32_t>(wire::Kind::message)) {
    return;  // nothing from the program is trusted; a wake-up carries nothing
  }
  if (!params_.board->deliver(packet)) {
    packet.kind = static_cast<std::uint32_t>(wire::Kind::rejected);
    send_packet(packet);
    return;
  }
  if (params_.faults->kill_on_this_request(params_.board->number())) kill();
}

// Moves the program's messages to the board: from the ring while they keep
// coming, then asleep on the link until a wake-up, a message that came that way,
// or the link's end.
void Run::pump() {
  transport::Spin spin(kPumpSpin);
  for (;;) {
    wire::Packet packet{};
    if (from_program_.get(&packet)) {
      take_from_program(packet);
      spin.restart();
      continue;
    }
    if (spin.going() || !from_program_.may_sleep()) continue;
    ssize_t n = ::recv(link_, &packet, sizeof packet, 0);
    from_program_.woken();
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    if (n == static_cast<ssize_t>(sizeof packet)) take_from_program(packet);
    spin.restart();
  }
  // Whatever the program put in the ring before its end is passed on too.
  for (wire::Packet packet{}; from_program_.get(&packet);) take_from_program(packet);
  link_ended();
  if (thread_mode_) {
    link_closed();
    return;
  }
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  QvsimEnd end{QVSIM_END_EXIT, 0, 0, static_cast<std::int32_t>(pid_)};
  if (WIFEXITED(status)) {
    end.exit_code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    end.how = QVSIM_END_CRASH;
    end.signal = WTERMSIG(status);
  }
  record_end(end);
}

void Run::record_end(const QvsimEnd& end) {
  std::lock_guard<std::mutex> lock(mutex_);
  record_end_locked(end);
}

void Run::record_end_locked(const QvsimEnd& end) {
  stop_waiting_ = true;
  end_ = end;
  if (kill_requested_) end_.how = QVSIM_END_KILLED;
  ended_ = true;
  reaped_ = true;
  ended_changed_.notify_all();
}

// A thread program has ended once it has returned and the pump has passed on
// everything it sent, in whichever order the two happen.
void Run::thread_returned(std::int32_t code) {
  std::lock_guard<std::mutex> lock(mutex_);
  thread_code_ = code;
  if (link_closed_) record_end_locked(QvsimEnd{QVSIM_END_EXIT, code, 0, 0});
}

void Run::link_closed() {
  std::lock_guard<std::mutex> lock(mutex_);
  link_closed_ = true;
  if (thread_code_) record_end_locked(QvsimEnd{QVSIM_END_EXIT, *thread_code_, 0, 0});
}

void Run::wait_for_start_event() {
  while (!stop_waiting_) {
    platform::WaitResult result = platform::named_event_wait(start_event_, kStartEventPollMs);
    if (result == platform::WaitResult::signalled) {
      go();
      break;
    }
    if (result == platform::WaitResult::failed) break;
  }
}

void Run::shut_down() {
  std::lock_guard<std::mutex> lock(shut_down_mutex_);
  kill();
  if (start_waiter_.joinable()) start_waiter_.join();
  if (start_event_ != nullptr) {
    platform::named_event_close(start_event_, true);
    start_event_ = nullptr;
  }
  if (program_.joinable()) program_.join();
  if (pump_.joinable()) pump_.join();
}

}  // namespace qvsim
