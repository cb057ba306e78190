#include "sim/board.h"

#include <cstring>
#include <string>
#include <thread>

#include "platform/event.h"
#include "sim/os/os.h"
#include "sim/program_run.h"

namespace qvsim {
namespace {

// Messages a channel holds for the host before the program's are refused, and
// channel names a board keeps: a program cannot make the host hoard for it.
constexpr std::size_t kMaxQueued = 4096;
constexpr std::size_t kMaxChannels = 64;

}  // namespace

Board::Board(std::int32_t number, const QvsimBoardConfig& config) : number_(number), config_(config) {
  std::string name = "qvsim-board" + std::to_string(number);
  // The ring area lies in the same object, behind the window the DSP sees.
  const std::uint64_t area_at = transport::area_offset(config.memory_size);
  if (!os::memory_create(name.c_str(), static_cast<std::uint32_t>(area_at + transport::kAreaBytes),
                         &memory_)) {
    return;
  }
  area_ = reinterpret_cast<transport::Area*>(static_cast<char*>(memory_.view) + area_at);
  from_program_.attach(&area_->to_host);
}

Board::~Board() {
  end_program();
  os::memory_release(memory_);
}

Board::Channel* Board::channel_for(const char* name) {
  auto it = channels_.find(name);
  if (it != channels_.end()) return &it->second;
  if (channels_.size() >= kMaxChannels) return nullptr;
  const auto entry = static_cast<std::uint32_t>(channels_.size());
  Channel& fresh = channels_.try_emplace(name).first->second;
  fresh.event_entry = entry;
  return &fresh;
}

void Board::publish_event_locked(Channel& channel, const std::string& name, std::intptr_t event) {
  if (run_ == nullptr || area_ == nullptr) return;
  const std::uint32_t token = event >= 0 ? run_->hand_over_event(event) : 0;
  transport::publish_event(area_->events, channel.event_entry, name.c_str(), token);
}

std::int32_t Board::open_channel(const std::string& name, std::intptr_t event, std::uint64_t id,
                                Channel** opened) {
  Aftermath after;
  {
    std::lock_guard<BriefLock> lock(mutex_);
    Channel* found = channel_for(name.c_str());
    if (found == nullptr) return QVSIM_E_NO_MEMORY;
    Channel& channel = *found;
    if (channel.open_id.load() != 0) return QVSIM_E_BUSY;
    channel.event = event;
    channel.open_id.store(id);
    *opened = &channel;
    // The program signals its messages from now on; those that came before (in
    // the ring or queued) wake the host like new ones. Published first, then
    // the ring: a message either meets the event or is found here.
    publish_event_locked(channel, name, event);
    take_from_ring_locked(after);
    for (std::size_t i = 0; i < channel.to_host.size(); ++i) platform::event_signal(event);
  }
  settle(after);
  return QVSIM_OK;
}

void Board::close_channel(const std::string& name, std::uint64_t id) {
  std::lock_guard<BriefLock> lock(mutex_);
  auto it = channels_.find(name);
  if (it == channels_.end() || it->second.open_id.load() != id) return;
  // Messages still queued stay for the next opening.
  it->second.open_id.store(0);
  it->second.event = -1;
  publish_event_locked(it->second, name, -1);
}

std::int32_t Board::receive(Channel& channel, std::uint64_t id, QvmanMessage* message) {
  if (channel.open_id.load() != id) return QVSIM_E_INVALID;
  // Most receives find nothing (every server thread's pass asks every node), and
  // they do so without the lock. Taking from the ring counts a message into its
  // queue before it moves the host's index on, and this looks at the index
  // first: a message is always in one of the two places looked at.
  if ((!from_program_.attached() || !from_program_.has_packet()) && channel.queued.load() == 0) {
    return QVSIM_E_EMPTY;
  }
  Aftermath after;
  std::int32_t status = QVSIM_OK;
  {
    std::lock_guard<BriefLock> lock(mutex_);
    if (channel.open_id.load() != id) return QVSIM_E_INVALID;
    take_from_ring_locked(after);
    if (channel.to_host.empty()) {
      status = QVSIM_E_EMPTY;
    } else {
      *message = channel.to_host.front();
      channel.to_host.pop_front();
      channel.queued.store(static_cast<std::uint32_t>(channel.to_host.size()));
      // The program may have sent this message in answer to a reply that
      // another thread sent just before, into memory that reply's service
      // wrote. That order runs through the program, which may be another
      // process where no race detector follows it; on the host's side the
      // sends' count, which every send changes, carries it from that send.
      static_cast<void>(sending_.load(std::memory_order_acquire));
    }
  }
  settle(after);
  return status;
}

// Without the lock: the run is looked at through live_run_, counted in
// sending_ for as long as it is used.
std::int32_t Board::send(Channel& channel, const std::string& name, std::uint64_t id,
                         const QvmanMessage& message) {
  if (channel.open_id.load() != id) return QVSIM_E_INVALID;
  sending_.fetch_add(1);
  Run* run = live_run_.load();
  const std::int32_t status = run != nullptr ? run->send_message(name.c_str(), message) : QVSIM_E_NO_PROGRAM;
  sending_.fetch_sub(1);
  return status;
}

// One message of the program's to its channel's queue; refused when the queue
// or the board's channels are full. `signal`: the host signals the event (for
// messages that came over the link; the program signals those of the ring).
void Board::queue_locked(const wire::Packet& packet, bool signal, Aftermath& after) {
  // A killed program is gone: a thread program, which runs on, may still have
  // put requests in the ring before it saw its link cut.
  if (run_ != nullptr && run_->dead()) return;
  if (!wire::well_formed(packet) || packet.kind != static_cast<std::uint32_t>(wire::Kind::message)) {
    return;  // nothing from the program is trusted; a wake-up carries nothing
  }
  if (messages_sent_ != UINT32_MAX) ++messages_sent_;
  Channel* channel = channel_for(packet.channel);
  if (channel == nullptr || channel->to_host.size() >= kMaxQueued) {
    after.run = run_;
    after.refused.push_back(packet);
    return;
  }
  QvmanMessage message;
  std::memcpy(message.word, packet.word, sizeof message.word);
  channel->to_host.push_back(message);
  channel->queued.store(static_cast<std::uint32_t>(channel->to_host.size()));
  // Signalled under the lock: once the channel is closed its event, which its
  // owner may then close, is never touched again.
  if (signal && channel->open_id.load() != 0) platform::event_signal(channel->event);
  if (run_ != nullptr && run_->kill_due_on_request()) {
    after.run = run_;
    after.kill = true;
  }
}

void Board::take_from_ring_locked(Aftermath& after) {
  // At most a ring's worth: take() refuses what no producer could have put.
  // The message is queued before the ring's index moves past it.
  while (from_program_.attached() &&
         from_program_.take([&](const wire::Packet& packet) { queue_locked(packet, false, after); })) {
  }
}

// Refusals go back without waiting: the caller may be a server thread of the
// library, which a program that does not read its replies must not hold.
void Board::settle(Aftermath& after) {
  if (after.run == nullptr) return;
  for (wire::Packet& packet : after.refused) {
    packet.kind = static_cast<std::uint32_t>(wire::Kind::rejected);
    after.run->refuse(packet);
  }
  if (after.kill) after.run->kill();
}

bool Board::deliver(const wire::Packet& packet) {
  Aftermath after;
  {
    std::lock_guard<BriefLock> lock(mutex_);
    // What the ring holds came first.
    take_from_ring_locked(after);
    queue_locked(packet, true, after);
  }
  settle(after);
  return true;
}

void Board::take_from_ring(const char* unsignalled) {
  Aftermath after;
  {
    std::lock_guard<BriefLock> lock(mutex_);
    take_from_ring_locked(after);
    if (unsignalled != nullptr) {
      auto it = channels_.find(unsignalled);
      if (it != channels_.end() && it->second.open_id.load() != 0) platform::event_signal(it->second.event);
    }
  }
  settle(after);
}

std::int32_t Board::start(const std::function<std::int32_t(std::shared_ptr<Run>*)>& launch) {
  if (!ready()) {
    os::report_failure("the board's memory (made at configuration)", 0);
    return QVSIM_E_SYSTEM;
  }
  std::lock_guard<std::mutex> control(control_);
  std::shared_ptr<Run> previous;
  {
    std::lock_guard<BriefLock> lock(mutex_);
    if (run_ != nullptr && !run_->ended()) return QVSIM_E_BUSY;
    previous = std::move(run_);
    live_run_.store(nullptr);
  }
  // Sends that found the previous run end before it can go.
  while (sending_.load() != 0) std::this_thread::yield();
  if (previous != nullptr) previous->shut_down();
  wipe();
  transport::store(area_->magic, transport::kMagic);
  std::shared_ptr<Run> run;
  std::int32_t status = launch(&run);
  if (status != QVSIM_OK) return status;
  Aftermath after;
  {
    std::lock_guard<BriefLock> lock(mutex_);
    run_ = run;
    live_run_.store(run.get());
    // The open channels' events for the new program, and a signal for what it
    // may have sent before it could signal them.
    for (auto& [name, channel] : channels_) {
      if (channel.open_id.load() != 0) publish_event_locked(channel, name, channel.event);
    }
    take_from_ring_locked(after);
    for (auto& entry : channels_) {
      if (entry.second.open_id.load() == 0) continue;
      for (std::size_t i = 0; i < entry.second.to_host.size(); ++i) platform::event_signal(entry.second.event);
    }
  }
  settle(after);
  run->release_unless_held();
  return QVSIM_OK;
}

std::uint32_t Board::messages_sent() {
  take_from_ring();
  std::lock_guard<BriefLock> lock(mutex_);
  return messages_sent_;
}

std::shared_ptr<Run> Board::run() const {
  std::lock_guard<BriefLock> lock(mutex_);
  return run_;
}

bool Board::busy() const {
  std::lock_guard<BriefLock> lock(mutex_);
  return run_ != nullptr && !run_->ended();
}

void Board::end_program() {
  std::lock_guard<std::mutex> control(control_);
  std::shared_ptr<Run> run = this->run();
  if (run != nullptr) run->shut_down();
}

void Board::wipe() {
  std::lock_guard<BriefLock> lock(mutex_);
  // Zeroes the ring area too: a new run starts with empty rings.
  os::memory_zero(memory_);
  from_program_.restart();
  for (auto& entry : channels_) {
    entry.second.to_host.clear();
    entry.second.queued.store(0);
  }
  messages_sent_ = 0;
}

}  // namespace qvsim
