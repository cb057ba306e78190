#include "sim/program_run.h"

#include <new>
#include <string>
#include <system_error>

#include "sim/board.h"
#include "sim/faults.h"
#include "sim/start_attempts.h"
#include "sim/wire.h"

namespace qvsim {
namespace {

// How long a reply may wait for room on a link whose program does not read.
constexpr int kSendRoomMs = 1000;
// How often the start-event waiter looks whether it is still wanted.
constexpr std::int32_t kStartEventPollMs = 50;

std::string start_event_name(std::int32_t board) { return "QVCRTStartEvent" + std::to_string(board); }

QvsimPortConfig port_config(const Board& board, os::Handle link, os::Handle memory, os::Handle events) {
  return QvsimPortConfig{link,
                         memory,
                         board.number(),
                         board.config().byte_order,
                         board.config().dsp_address,
                         board.config().memory_size,
                         events};
}

}  // namespace

Run::Run(const Params& params)
    : params_(params),
      area_(params.board->transport_area()),
      to_program_(&area_->to_dsp) {}

Run::~Run() {
  shut_down();
  os::link_close(link_);
  os::event_post_close(events_);
  if (child_ != nullptr) os::child_release(child_);
}

std::int32_t Run::open_link(os::Handle* dsp_end, os::Handle* events_end) {
  if (!os::link_pair(&link_, dsp_end)) return QVSIM_E_SYSTEM;
  if (!os::event_post_pair(&events_, events_end)) {
    os::report_failure("making the post of the host's events", 0);
    os::handle_close(*dsp_end);
    return QVSIM_E_SYSTEM;
  }
  if (params_.hold == QVSIM_HOLD_UNTIL_START_EVENT) {
    start_event_ = platform::named_event_create(start_event_name(params_.board->number()).c_str());
    if (start_event_ == nullptr) {
      os::report_failure("creating the start event", platform::event_last_error());
      os::handle_close(*dsp_end);
      os::handle_close(*events_end);
      return QVSIM_E_SYSTEM;
    }
    // A name left signalled by an earlier run must not release this one.
    while (platform::named_event_wait(start_event_, 0) == platform::WaitResult::signalled) {
    }
  }
  return QVSIM_OK;
}

std::int32_t Run::start_threads() {
  try {
    link_reader_ = std::thread(&Run::read_link, this);
    if (start_event_ != nullptr) start_waiter_ = std::thread(&Run::wait_for_start_event, this);
  } catch (const std::system_error& e) {
    os::report_failure("starting the run's threads", static_cast<unsigned long>(e.code().value()));
    return QVSIM_E_SYSTEM;
  }
  return QVSIM_OK;
}

std::int32_t Run::start_thread(const Params& params, QvsimEntry entry, void* argument, std::shared_ptr<Run>* out) {
  if (entry == nullptr) return QVSIM_E_INVALID;
  std::shared_ptr<Run> run(new (std::nothrow) Run(params));
  if (run == nullptr) return QVSIM_E_NO_MEMORY;
  run->thread_mode_ = true;
  os::Handle dsp_end = os::kNoHandle;
  os::Handle events_end = os::kNoHandle;
  std::int32_t status = run->open_link(&dsp_end, &events_end);
  if (status != QVSIM_OK) return status;
  QvsimPortConfig port = port_config(*params.board, dsp_end, params.board->memory_handle(), events_end);
  Run* self = run.get();
  try {
    run->program_ = std::thread([self, entry, argument, port] {
      std::int32_t code = entry(&port, argument);
      // The port has its own copies; closing ours lets the link reader see the end.
      os::handle_close(port.link_fd);
      os::handle_close(port.events_fd);
      self->thread_returned(code);
    });
  } catch (const std::system_error&) {
    os::handle_close(dsp_end);
    os::handle_close(events_end);
    return QVSIM_E_SYSTEM;
  }
  status = run->start_threads();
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
  os::Handle dsp_end = os::kNoHandle;
  os::Handle events_end = os::kNoHandle;
  std::int32_t status = run->open_link(&dsp_end, &events_end);
  if (status != QVSIM_OK) {
    run->reaped_ = true;  // no child was ever started
    return status;
  }
  const char* const path_only[] = {path, nullptr};
  const char* const* words = argv == nullptr || argv[0] == nullptr ? path_only : argv;
  const QvsimPortConfig port = port_config(*params.board, dsp_end, params.board->memory_handle(), events_end);
  status = start_with_attempts(params.board->number(), [&] {
    const bool fail_for_now = params.faults->take(params.board->number(), QVSIM_FAULT_PROCESS_START);
    return os::child_start(path, words, port, fail_for_now, &run->child_);
  });
  // The child has its own copies of the DSP ends; the link reader sees the end once it goes.
  os::handle_close(dsp_end);
  os::handle_close(events_end);
  if (status != QVSIM_OK) {
    run->reaped_ = true;
    return status;
  }
  os::event_post_aim(run->events_, run->child_);
  run->end_.pid = os::child_pid(run->child_);
  status = run->start_threads();
  if (status != QVSIM_OK) {
    run->kill();
    // Without a link reader nobody reaps the child.
    os::child_wait(run->child_);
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
    if (link_ != nullptr) os::link_cut(link_);
  } else if (!reaped_ && child_ != nullptr) {
    // A child learns nothing before it dies: told that the host has gone, it
    // could still make requests of its own first.
    os::child_kill(child_);
  }
  return QVSIM_OK;
}

std::int32_t Run::send_message(const char* channel, const QvmanMessage& message) {
  return send_packet(wire::make_packet(wire::Kind::message, channel, message.word));
}

void Run::refuse(const wire::Packet& packet) {
  if (dead_.load()) return;
  {
    std::lock_guard<BriefLock> lock(send_mutex_);
    if (transport::load(area_->dsp_attached) != 0 && to_program_.put(packet)) {
      if (to_program_.take_sleeper()) os::link_send(link_, wire::make_packet(wire::Kind::wake, "", nullptr), 0);
      return;
    }
  }
  os::link_send(link_, packet, 0);
}

std::uint32_t Run::hand_over_event(std::intptr_t event) {
  if (dead_.load() || events_ == nullptr) return 0;
  // None for a program that has ended or never reads its post: it only goes
  // without signalling, and the host's receive still finds what it sends.
  return os::event_post_send(events_, event);
}

bool Run::kill_due_on_request() {
  if (!params_.faults->kill_on_this_request(params_.board->number())) return false;
  dead_.store(true);
  return true;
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
    std::lock_guard<BriefLock> lock(send_mutex_);
    if (to_program_.put(packet)) {
      if (to_program_.take_sleeper()) {
        // Not waited for: a full link already holds something that wakes the port.
        os::link_send(link_, wire::make_packet(wire::Kind::wake, "", nullptr), 0);
      }
      return QVSIM_OK;
    }
  }
  return send_on_link(packet);
}

std::int32_t Run::send_on_link(const wire::Packet& packet) {
  switch (os::link_send(link_, packet, kSendRoomMs)) {
    case os::LinkResult::ok:
      return QVSIM_OK;
    case os::LinkResult::timed_out:
      return QVSIM_E_BUSY;
    default:
      return QVSIM_E_NO_PROGRAM;
  }
}

// What comes on the link: a message from a port without rings (the host
// signals its event), or a wake-up: the request ring is full, or the program
// had no event to signal for a message on the channel it names.
void Run::take_from_link(const wire::Packet& packet) {
  if (!wire::well_formed(packet)) return;
  if (packet.kind == static_cast<std::uint32_t>(wire::Kind::message)) {
    params_.board->deliver(packet);
  } else if (packet.kind == static_cast<std::uint32_t>(wire::Kind::wake)) {
    // A wake-up that names a channel stands for a message the program could not signal.
    params_.board->take_from_ring(packet.channel[0] != '\0' ? packet.channel : nullptr);
  }
}

// Sleeps on the link until it ends; the program puts its messages in the ring
// and signals the host's event itself.
void Run::read_link() {
  for (;;) {
    wire::Packet packet{};
    const os::LinkResult result = os::link_receive(link_, &packet, -1);
    if (result == os::LinkResult::ok) {
      take_from_link(packet);
    } else if (result != os::LinkResult::malformed) {
      break;
    }
  }
  // Whatever the program put in the ring before its end is counted and kept.
  params_.board->take_from_ring();
  link_ended();
  if (thread_mode_) {
    link_closed();
    return;
  }
  record_end(os::child_wait(child_));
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

// A thread program has ended once it has returned and the link reader has taken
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
  // The name has served: removed now, so that nothing is left behind in the
  // system's name space however this process ends later.
  platform::named_event_close(start_event_, true);
  start_event_ = nullptr;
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
  if (link_reader_.joinable()) link_reader_.join();
}

}  // namespace qvsim
