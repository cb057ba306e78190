// The DSP side's port onto a simulated board: its own mapping of board memory,
// the DSP end of the board's message link and of its rings (sim/transport.h).
//
// Requests go into the request ring, and the port signals the host's event of
// the channel itself, through the copy of it that the host handed over (the
// board's event table names it); nothing on the host side runs between the
// program and the host's server threads.
//
// Replies are demultiplexed without a thread of their own: a waiter first polls
// the reply ring for a short while (a reply to a quick request comes within
// microseconds), taking what arrived into the inbox under the mutex; then
// whichever waiter finds nobody reading the link becomes the reader and sleeps
// on it until a wake-up, files what it finds and wakes the others, who take
// what is theirs.
#include <algorithm>
#include <chrono>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <new>
#include <thread>

#include "sim/os/os.h"
#include "sim/port/reply_poll.h"
#include "sim/port_env.h"
#include "sim/qvsim_port.h"
#include "sim/transport.h"
#include "sim/wire.h"

using qvsim::wire::Kind;
using qvsim::wire::Packet;

namespace transport = qvsim::transport;

struct QvsimPort {
  qvsim::os::Link* link = nullptr;
  qvsim::os::Memory memory;
  uint32_t dsp_address = 0;
  int32_t byte_order = QVSIM_LITTLE_ENDIAN;
  int32_t board = 0;
  transport::Area* area = nullptr;  // null on a memory object without rings
  bool resignals = true;            // see nudge; QVSIM_PORT_RESIGNAL=off leaves it out

  std::mutex send_mutex;
  // Guarded by send_mutex:
  transport::Producer to_host;
  qvsim::os::EventInbox* events = nullptr;
  std::uint32_t events_version = 1;  // odd: never a version the table shows, so the first send looks
  struct ChannelEvent {
    char name[transport::kEventNameWords * 4] = {};
    std::uint32_t token = 0;
    qvsim::os::Handle copy = qvsim::os::kNoHandle;
  };
  ChannelEvent channel_events[transport::kEventEntries];
  std::atomic<std::uint32_t> put{0};  // requests put in the ring so far, for any thread to compare
  // How long a wait for a reply polls, in microseconds (reply_poll.h); a hint
  // that the program's threads share.
  std::atomic<std::uint32_t> reply_poll_us{static_cast<std::uint32_t>(qvsim::port::kLongestReplyPoll.count())};
  // Whether the last reply came within kLongestServedPoll (reply_poll.h); likewise shared.
  std::atomic<bool> last_reply_in_time{true};

  std::mutex mutex;
  std::condition_variable changed;  // inbox, go, closed or reading changed
  // Bumped whenever the inbox gains packets, for waiters that poll without the mutex.
  std::atomic<uint32_t> filed{0};
  // Changed under mutex; read without it by senders.
  std::atomic<bool> closed{false};
  // Guarded by mutex:
  transport::Consumer from_host;
  bool reading = false;
  bool go = false;
  std::deque<Packet> inbox;  // messages and refusals from the host, not yet taken
};

namespace {

using Clock = std::chrono::steady_clock;

// How long a waiter polls before it sleeps, when it waits for something other
// than a reply (the go, a message from the host); replies: reply_poll.h.
constexpr std::chrono::microseconds kOtherSpin = qvsim::port::kLongestReplyPoll;
// A full request ring empties once the host's link thread has moved it to the
// board's queues; the sender looks again after this.
constexpr std::chrono::microseconds kRoomPause{20};
// The first pause before a request that is still in the ring is signalled
// again (see nudge), growing fourfold up to the longest.
constexpr std::chrono::milliseconds kFirstNudge{10};
constexpr std::chrono::milliseconds kLongestNudge{200};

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
  } else if (packet.kind != static_cast<uint32_t>(Kind::wake)) {
    port->inbox.push_back(packet);
  }
}

bool host_closed(const QvsimPort* port) {
  return port->area != nullptr && transport::load(port->area->host_closed) != 0;
}

// Moves what the reply ring holds into the inbox; called with the mutex held.
void take_from_ring(QvsimPort* port) {
  if (!port->from_host.attached()) return;
  bool any = false;
  for (Packet packet{}; port->from_host.get(&packet);) {
    if (!qvsim::wire::well_formed(packet)) continue;
    file_packet(port, packet);
    any = true;
  }
  if (any) {
    port->filed.fetch_add(1);
    port->changed.notify_all();
  }
}

// Polls, without the mutex, until the ring or the inbox has something new or
// the spin is over.
// False when the poll lost its processor for a while: others want it, and a
// poll that keeps taking turns with them sees its reply late (see reply_poll.h).
bool spin_for_reply(QvsimPort* port, transport::Spin& spin, uint32_t filed) {
  Clock::time_point last = Clock::now();
  for (std::uint32_t round = 1; spin.going(); ++round) {
    if (port->from_host.attached() && port->from_host.has_packet()) return true;
    if (port->filed.load() != filed || host_closed(port)) return true;
    if (round % 16 != 0) continue;
    const Clock::time_point now = Clock::now();
    if (now - last > qvsim::port::kLostTurn) return false;
    last = now;
  }
  return true;
}

// Requests of this port that the host has not taken from the ring yet.
bool requests_untaken(QvsimPort* port) {
  return port->area != nullptr && transport::load(port->area->to_host.tail) != port->put.load();
}

// Signals every channel's event again. A program process holds a copy of the
// host's event, and on Linux could also read it and so take the signal meant
// for another board's message: a request still in the ring some time after its
// signal is signalled again, less often each time, until the host takes it.
void nudge(QvsimPort* port) {
  std::lock_guard<std::mutex> lock(port->send_mutex);
  if (!requests_untaken(port)) return;
  for (const QvsimPort::ChannelEvent& e : port->channel_events) {
    if (e.copy != qvsim::os::kNoHandle) qvsim::os::event_copy_signal(e.copy);
  }
}

enum class Awaited { reply, other };

// Waits until `take` (called with the mutex held) reports something other than
// "not yet" (-1), reading the link when nobody else does. A wait for a reply
// polls as long as the port's replies have lately come, and on while the host
// serves its request (reply_poll.h).
template <class Take>
int32_t await(QvsimPort* port, int32_t timeout_ms, Awaited awaited, Take take) {
  const bool forever = timeout_ms < 0;
  const Clock::time_point began = Clock::now();
  const auto deadline = began + std::chrono::milliseconds(forever ? 0 : timeout_ms);
  const std::chrono::microseconds poll =
      awaited == Awaited::reply ? std::chrono::microseconds(port->reply_poll_us.load(std::memory_order_relaxed))
                                : kOtherSpin;
  transport::Spin spin(poll);
  bool spinning = port->area != nullptr;
  bool extended = awaited != Awaited::reply;  // a reply's poll goes on once while its request is served
  std::chrono::milliseconds nudge_pause = kFirstNudge;
  std::unique_lock<std::mutex> lock(port->mutex);
  for (;;) {
    take_from_ring(port);
    int32_t taken = take();
    if (taken >= 0) {
      if (awaited == Awaited::reply && port->area != nullptr) {
        const auto waited = Clock::now() - began;
        const auto next = qvsim::port::next_reply_poll(poll, waited);
        if (next != poll) port->reply_poll_us.store(static_cast<std::uint32_t>(next.count()), std::memory_order_relaxed);
        port->last_reply_in_time.store(waited <= qvsim::port::kLongestServedPoll, std::memory_order_relaxed);
      }
      return taken;
    }
    if (host_closed(port)) port->closed = true;
    if (port->closed) return QVSIM_E_NO_PROGRAM;
    if (!forever && Clock::now() >= deadline) return QVSIM_E_TIMEOUT;
    if (spinning) {
      uint32_t filed = port->filed.load();
      lock.unlock();
      const bool kept_turn = spin_for_reply(port, spin, filed);
      lock.lock();
      spinning = kept_turn && spin.going();
      if (!spinning && !extended) {
        extended = true;
        const auto left = qvsim::port::served_poll_left({Clock::now() - began, kept_turn, !requests_untaken(port),
                                                         port->last_reply_in_time.load(std::memory_order_relaxed)});
        if (left.count() > 0) {
          spin = transport::Spin(left);
          spinning = true;
        }
      }
      continue;
    }
    if (!port->reading && (!port->from_host.attached() || port->from_host.may_sleep())) {
      port->reading = true;
      lock.unlock();
      Packet packet{};
      // While a request waits in the ring, the sleep ends in time to signal again.
      const bool nudging =
          port->resignals && requests_untaken(port) && (forever || Clock::now() + nudge_pause < deadline);
      ReadOutcome outcome =
          read_packet(port->link, forever && !nudging, nudging ? Clock::now() + nudge_pause : deadline, &packet);
      if (outcome == ReadOutcome::timed_out && nudging) {
        nudge(port);
        nudge_pause = std::min(nudge_pause * 4, kLongestNudge);
      }
      lock.lock();
      if (port->from_host.attached()) port->from_host.woken();
      port->reading = false;
      if (outcome == ReadOutcome::packet) file_packet(port, packet);
      if (outcome == ReadOutcome::closed) port->closed = true;
      port->changed.notify_all();
      continue;
    }
    if (port->reading) {
      if (forever) {
        port->changed.wait(lock);
      } else {
        port->changed.wait_until(lock, deadline);
      }
    }
  }
}

// Waits until the request ring has room; false once the host has gone.
bool wait_for_room(QvsimPort* port) {
  if (host_closed(port)) return false;
  std::this_thread::sleep_for(kRoomPause);
  return qvsim::os::link_other_end_open(port->link);
}

void mark_closed(QvsimPort* port) {
  std::lock_guard<std::mutex> lock(port->mutex);
  port->closed = true;
  port->changed.notify_all();
}

// Takes over the copies of the host's events that the table now names, and
// closes those it no longer does; called with the send mutex held.
void refresh_channel_events(QvsimPort* port) {
  transport::EventEntry table[transport::kEventEntries];
  std::uint32_t version = 0;
  if (!transport::copy_events(port->area->events, table, &version)) return;
  std::uint32_t newest = 0;
  for (std::uint32_t i = 0; i < transport::kEventEntries; ++i) {
    QvsimPort::ChannelEvent& mine = port->channel_events[i];
    const std::uint32_t token = table[i].token;
    if (token > newest) newest = token;
    if (token == mine.token) continue;
    qvsim::os::handle_close(mine.copy);
    mine.copy = qvsim::os::event_inbox_take(port->events, token);
    mine.token = token;
    std::memcpy(mine.name, table[i].name, sizeof mine.name);
    mine.name[sizeof mine.name - 1] = '\0';
  }
  qvsim::os::event_inbox_forget_before(port->events, newest);
  port->events_version = version;
}

// After a message is in the ring: the host learns of it from its channel's
// event, signalled here. A channel the host has not opened has none yet: the
// host signals for what waits when it opens it, and meanwhile its link thread
// is asked to queue the message (so that a queue past its limit is refused
// even while nobody receives), and to signal for it should the channel be open
// by then. False when the link has gone.
bool signal_channel(QvsimPort* port, const char* channel) {
  // Sequentially consistent, after the ring's head: either this sees an event
  // the host has just published, or the host's look at the ring sees the message.
  if (transport::load(port->area->events.version) != port->events_version) refresh_channel_events(port);
  for (const QvsimPort::ChannelEvent& e : port->channel_events) {
    if (e.copy == qvsim::os::kNoHandle || std::strncmp(e.name, channel, sizeof e.name) != 0) continue;
    qvsim::os::event_copy_signal(e.copy);
    return true;
  }
  // The wake-up names the channel: the host signals for it if it is open by then.
  Packet wake = qvsim::wire::make_packet(Kind::wake, channel, nullptr);
  return qvsim::os::link_send(port->link, wake, -1) == qvsim::os::LinkResult::ok;
}

// Through the request ring. Nobody on the host side watches a full ring: the
// link's wake packet asks the host to move what it holds to the board's queues.
int32_t send_through_ring(QvsimPort* port, const Packet& packet) {
  std::lock_guard<std::mutex> lock(port->send_mutex);
  // A cut or ended link refuses a send at once; the ring must too, or the
  // program would wait for an answer (or an exit's completion) that cannot come.
  if (host_closed(port) || port->closed.load()) return QVSIM_E_NO_PROGRAM;
  for (int tries = 0; !port->to_host.put(packet); ++tries) {
    // Once at first and then now and again, should the host's thread have
    // moved the ring's contents before the last ones came.
    if (tries % 64 == 0) {
      Packet wake = qvsim::wire::make_packet(Kind::wake, "", nullptr);
      if (qvsim::os::link_send(port->link, wake, -1) != qvsim::os::LinkResult::ok) return QVSIM_E_NO_PROGRAM;
    }
    if (!wait_for_room(port)) return QVSIM_E_NO_PROGRAM;
  }
  port->put.fetch_add(1);
  return signal_channel(port, packet.channel) ? QVSIM_OK : QVSIM_E_NO_PROGRAM;
}

// The rings behind the window, when the host has set them up for this run;
// without them everything goes over the link.
void attach_rings(QvsimPort* port, qvsim::os::Handle memory, uint32_t memory_size) {
  void* area = qvsim::os::memory_map_part(memory, transport::area_offset(memory_size), transport::kAreaBytes);
  if (area == nullptr) return;
  auto* rings = static_cast<transport::Area*>(area);
  if (transport::load(rings->magic) != transport::kMagic) {
    qvsim::os::memory_unmap_part(area, transport::kAreaBytes);
    return;
  }
  port->area = rings;
  port->to_host = transport::Producer(&rings->to_host);
  port->from_host.attach(&rings->to_dsp);
  transport::store(rings->dsp_attached, 1);
}

// QVSIM_PORT_RESIGNAL=off: each request is signalled once, as a board whose
// programs cannot touch the host's event would; a test of the host's own
// recovery from a lost wake-up needs that, since a second signal would hide it.
bool resignal_wanted() {
  const char* text = std::getenv("QVSIM_PORT_RESIGNAL");
  return text == nullptr || std::strcmp(text, "off") != 0;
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
  port->resignals = resignal_wanted();
  attach_rings(port, config->memory_fd, config->memory_size);
  port->events = qvsim::os::event_inbox_open(config->events_fd);
  *out = port;
  return QVSIM_OK;
}

void qvsim_port_close(QvsimPort* port) {
  if (port == nullptr) return;
  for (const QvsimPort::ChannelEvent& e : port->channel_events) qvsim::os::handle_close(e.copy);
  qvsim::os::event_inbox_close(port->events);
  if (port->area != nullptr) {
    transport::store(port->area->dsp_attached, 0);
    qvsim::os::memory_unmap_part(port->area, transport::kAreaBytes);
  }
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
  return await(port, timeout_ms, Awaited::other, [port]() -> int32_t { return port->go ? QVSIM_OK : -1; });
}

int32_t qvsim_port_send(QvsimPort* port, const char* channel, const uint32_t word[6]) {
  if (port == nullptr || word == nullptr || !qvsim::wire::valid_channel_name(channel)) return QVSIM_E_INVALID;
  Packet packet = qvsim::wire::make_packet(Kind::message, channel, word);
  if (port->area != nullptr) {
    int32_t status = send_through_ring(port, packet);
    if (status == QVSIM_E_NO_PROGRAM) mark_closed(port);
    return status;
  }
  switch (qvsim::os::link_send(port->link, packet, -1)) {
    case qvsim::os::LinkResult::ok:
      return QVSIM_OK;
    case qvsim::os::LinkResult::closed: {
      mark_closed(port);
      return QVSIM_E_NO_PROGRAM;
    }
    default:
      return QVSIM_E_SYSTEM;
  }
}

int32_t qvsim_port_wait_reply(QvsimPort* port, const char* channel, uint32_t word0, uint32_t word[6],
                              int32_t timeout_ms) {
  if (port == nullptr || word == nullptr || !qvsim::wire::valid_channel_name(channel)) return QVSIM_E_INVALID;
  return await(port, timeout_ms, Awaited::reply, [&]() -> int32_t {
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
  return await(port, timeout_ms, Awaited::other, [&]() -> int32_t {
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
  return port->closed || host_closed(port) ? 0 : 1;
}

}  // extern "C"
