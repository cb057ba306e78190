#include "sim/board.h"

#include <cstring>
#include <string>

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
}

Board::~Board() {
  end_program();
  os::memory_release(memory_);
}

std::int32_t Board::open_channel(const std::string& name, std::intptr_t event, std::uint64_t id) {
  std::lock_guard<std::mutex> lock(mutex_);
  Channel& channel = channels_[name];
  if (channel.open_id != 0) return QVSIM_E_BUSY;
  channel.open_id = id;
  channel.event = event;
  // Messages that came before the host opened the channel wake it like new ones.
  for (std::size_t i = 0; i < channel.to_host.size(); ++i) platform::event_signal(event);
  return QVSIM_OK;
}

void Board::close_channel(const std::string& name, std::uint64_t id) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = channels_.find(name);
  if (it == channels_.end() || it->second.open_id != id) return;
  // Messages still queued stay for the next opening.
  it->second.open_id = 0;
  it->second.event = -1;
}

std::int32_t Board::receive(const std::string& name, std::uint64_t id, QvmanMessage* message) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = channels_.find(name);
  if (it == channels_.end() || it->second.open_id != id) return QVSIM_E_INVALID;
  if (it->second.to_host.empty()) return QVSIM_E_EMPTY;
  *message = it->second.to_host.front();
  it->second.to_host.pop_front();
  return QVSIM_OK;
}

std::int32_t Board::send(const std::string& name, std::uint64_t id, const QvmanMessage& message) {
  std::shared_ptr<Run> run;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = channels_.find(name);
    if (it == channels_.end() || it->second.open_id != id) return QVSIM_E_INVALID;
    run = run_;
  }
  if (run == nullptr) return QVSIM_E_NO_PROGRAM;
  return run->send_message(name.c_str(), message);
}

bool Board::deliver(const wire::Packet& packet) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (messages_sent_ != UINT32_MAX) ++messages_sent_;
  auto it = channels_.find(packet.channel);
  if (it == channels_.end()) {
    if (channels_.size() >= kMaxChannels) return false;
    it = channels_.emplace(packet.channel, Channel{}).first;
  }
  Channel& channel = it->second;
  if (channel.to_host.size() >= kMaxQueued) return false;
  QvmanMessage message;
  std::memcpy(message.word, packet.word, sizeof message.word);
  channel.to_host.push_back(message);
  // Signalled under the lock: once the channel is closed its event, which its
  // owner may then close, is never touched again.

  if (channel.open_id != 0) platform::event_signal(channel.event);

  return true;
}

std::int32_t Board::start(const std::function<std::int32_t(std::shared_ptr<Run>*)>& launch) {
  if (!ready()) {
    os::report_failure("the board's memory (made at configuration)", 0);
    return QVSIM_E_SYSTEM;
  }
  std::lock_guard<std::mutex> control(control_);
  std::shared_ptr<Run> previous;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (run_ != nullptr && !run_->ended()) return QVSIM_E_BUSY;
    previous = std::move(run_);
  }
  if (previous != nullptr) previous->shut_down();
  wipe();
  transport::store(area_->magic, transport::kMagic);
  std::shared_ptr<Run> run;
  std::int32_t status = launch(&run);
  if (status != QVSIM_OK) return status;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    run_ = run;
  }
  run->release_unless_held();
  return QVSIM_OK;
}

std::uint32_t Board::messages_sent() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return messages_sent_;
}

std::shared_ptr<Run> Board::run() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return run_;
}

bool Board::busy() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return run_ != nullptr && !run_->ended();
}

void Board::end_program() {
  std::lock_guard<std::mutex> control(control_);
  std::shared_ptr<Run> run = this->run();
  if (run != nullptr) run->shut_down();
}

void Board::wipe() {
  // Zeroes the ring area too: a new run starts with empty rings.
  os::memory_zero(memory_);
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto& entry : channels_) entry.second.to_host.clear();
  messages_sent_ = 0;
}

}  // namespace qvsim
