// The DSP side's port onto a simulated board: its own mapping of board memory and
// the DSP end of the board's message link.
//
// Replies are demultiplexed without a thread of their own: whichever waiter finds
// nobody reading the link becomes the reader for a while, files what it reads in
// the inbox and wakes the others, who take what is theirs.
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <new>

#include "sim/os/os.h"
#include "sim/port_env.h"
#include "sim/qvsim_port.h"
#include "sim/wire.h"

using qvsim::wire::Kind;
using qvsim::wire::Packet;

struct QvsimPort {
  qvsim::os::Link* link = nullptr;
  qvsim::os::Memory memory;
  uint32_t dsp_address = 0;
  int32_t byte_order = QVSIM_LITTLE_ENDIAN;
  int32_t board = 0;

  std::mutex mutex;
  std::condition_variable changed;  // inbox, go, closed or reading changed
  // Guarded by mutex:
  bool reading = false;
  bool closed = false;
  bool go = false;
  std::deque<Packet> inbox;  // messages and refusals from the host, not yet taken
};

namespace {

using Clock = std::chrono::steady_clock;

enum class ReadOutcome { packet, nothing, timed_out, closed };

std::int32_t ms_until(bool forever, Clock::time_point deadline) {
  if (forever) return -1;
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<std::int32_t>(left) : 0;
}

ReadOutcome read_packet(qvsim::os::Link* link, bool forever, Clock::time_point deadline, Packet* packet) {
  switch (qvsim::os::link_receive(link, packet, ms_until(forever, deadline))) {
    case qvsim::os::LinkResult::ok:
      return qvsim::wire::well_formed(*packet) ? ReadOutcome::packet : ReadOutcome::nothing;
    case qvsim::os::LinkResult::malformed:
      return ReadOutcome::nothing;
    case qvsim::os::LinkResult::timed_out:
      return ReadOutcome::timed_out;
    default:
      return ReadOutcome::closed;
  }
}

// Files one packet; called with the mutex held.
void file_packet(QvsimPort* port, const Packet& packet) {
  if (packet.kind == static_cast<uint32_t>(Kind::go)) {
    port->go = true;
  } else {
    port->inbox.push_back(packet);
  }
}

// Waits until `take` (called with the mutex held) reports something other than
// "not yet" (-1), reading the link when nobody else does.
template <class Take>
int32_t await(QvsimPort* port, int32_t timeout_ms, Take take) {
  const bool forever = timeout_ms < 0;
  const auto deadline = Clock::now() + std::chrono::milliseconds(forever ? 0 : timeout_ms);
  std::unique_lock<std::mutex> lock(port->mutex);
  for (;;) {
    int32_t taken = take();
    if (taken >= 0) return taken;
    if (port->closed) return QVSIM_E_NO_PROGRAM;
    if (!forever && Clock::now() >= deadline) return QVSIM_E_TIMEOUT;
    if (!port->reading) {
      port->reading = true;
      lock.unlock();
      Packet packet{};
      ReadOutcome outcome = read_packet(port->link, forever, deadline, &packet);
      lock.lock();
      port->reading = false;
      if (outcome == ReadOutcome::packet) file_packet(port, packet);
      if (outcome == ReadOutcome::closed) port->closed = true;
      port->changed.notify_all();
      continue;
    }
    if (forever) {
      port->changed.wait(lock);
    } else {
      port->changed.wait_until(lock, deadline);
    }
  }
}

bool name_matches(const Packet& packet, const char* channel) {
  return std::strncmp(packet.channel, channel, sizeof packet.channel) == 0;
}

}  // namespace

extern "C" {

int32_t qvsim_port_config_from_environment(QvsimPortConfig* config) {
  if (config == nullptr) return QVSIM_E_INVALID;
  const char* text = std::getenv(QVSIM_PORT_ENV);
  if (text == nullptr) return QVSIM_E_NO_PROGRAM;
  return qvsim::parse_port_environment(text, config) ? QVSIM_OK : QVSIM_E_CONFIG;
}

int32_t qvsim_port_open(const QvsimPortConfig* config, QvsimPort** out) {
  if (config == nullptr || out == nullptr) return QVSIM_E_INVALID;
  *out = nullptr;
  if (config->link_fd < 0 || config->memory_fd < 0 || config->memory_size == 0 ||
      (config->byte_order != QVSIM_LITTLE_ENDIAN && config->byte_order != QVSIM_BIG_ENDIAN)) {
    return QVSIM_E_INVALID;
  }
  auto* port = new (std::nothrow) QvsimPort;
  if (port == nullptr) return QVSIM_E_NO_MEMORY;
  // A memory object smaller than the window would fault on its last pages.
  if (!qvsim::os::memory_map(config->memory_fd, config->memory_size, &port->memory)) {
    delete port;
    return QVSIM_E_INVALID;
  }
  port->link = qvsim::os::link_open(config->link_fd);
  if (port->link == nullptr) {
    qvsim_port_close(port);
    return QVSIM_E_SYSTEM;
  }
  port->dsp_address = config->dsp_address;
  port->byte_order = config->byte_order;
  port->board = config->board;
  *out = port;
  return QVSIM_OK;
}

void qvsim_port_close(QvsimPort* port) {
  if (port == nullptr) return;
  qvsim::os::memory_release(port->memory);
  qvsim::os::link_close(port->link);
  delete port;
}

void* qvsim_port_memory(const QvsimPort* port) { return port->memory.view; }
uint32_t qvsim_port_dsp_address(const QvsimPort* port) { return port->dsp_address; }
uint32_t qvsim_port_memory_size(const QvsimPort* port) { return port->memory.size; }
int32_t qvsim_port_byte_order(const QvsimPort* port) { return port->byte_order; }
int32_t qvsim_port_board(const QvsimPort* port) { return port->board; }

int32_t qvsim_port_wait_go(QvsimPort* port, int32_t timeout_ms) {
  if (port == nullptr) return QVSIM_E_INVALID;
  return await(port, timeout_ms, [port]() -> int32_t { return port->go ? QVSIM_OK : -1; });
}

int32_t qvsim_port_send(QvsimPort* port, const char* channel, const uint32_t word[6]) {
  if (port == nullptr || word == nullptr || !qvsim::wire::valid_channel_name(channel)) return QVSIM_E_INVALID;
  Packet packet = qvsim::wire::make_packet(Kind::message, channel, word);
  switch (qvsim::os::link_send(port->link, packet, -1)) {
    case qvsim::os::LinkResult::ok:
      return QVSIM_OK;
    case qvsim::os::LinkResult::closed: {
      std::lock_guard<std::mutex> lock(port->mutex);
      port->closed = true;
      port->changed.notify_all();
      return QVSIM_E_NO_PROGRAM;
    }
    default:
      return QVSIM_E_SYSTEM;
  }
}

int32_t qvsim_port_wait_reply(QvsimPort* port, const char* channel, uint32_t word0, uint32_t word[6],
                              int32_t timeout_ms) {
  if (port == nullptr || word == nullptr || !qvsim::wire::valid_channel_name(channel)) return QVSIM_E_INVALID;
  return await(port, timeout_ms, [&]() -> int32_t {
    for (auto it = port->inbox.begin(); it != port->inbox.end(); ++it) {
      if (it->word[0] != word0 || !name_matches(*it, channel)) continue;
      bool refused = it->kind == static_cast<uint32_t>(Kind::rejected);
      if (!refused) std::memcpy(word, it->word, sizeof it->word);
      port->inbox.erase(it);
      return refused ? QVSIM_E_REJECTED : QVSIM_OK;
    }
    return -1;
  });
}

int32_t qvsim_port_receive(QvsimPort* port, const char* channel, uint32_t word[6], int32_t timeout_ms) {
  if (port == nullptr || word == nullptr || !qvsim::wire::valid_channel_name(channel)) return QVSIM_E_INVALID;
  return await(port, timeout_ms, [&]() -> int32_t {
    for (auto it = port->inbox.begin(); it != port->inbox.end(); ++it) {
      if (it->kind != static_cast<uint32_t>(Kind::message) || !name_matches(*it, channel)) continue;
      std::memcpy(word, it->word, sizeof it->word);
      port->inbox.erase(it);
      return QVSIM_OK;
    }
    return -1;
  });
}

int32_t qvsim_port_connected(QvsimPort* port) {
  if (port == nullptr) return 0;
  std::lock_guard<std::mutex> lock(port->mutex);
  return port->closed ? 0 : 1;
}

}  // extern "C"
