// The fast path of a board's message link: two rings of packets in memory that
// the simulator and the DSP program's port both map (a region of the board's
// memory object behind the window the DSP sees), one ring each way.
//
// Requests: the program puts a message in the to_host ring and signals the
// host's event of its channel itself (the event table below says which); the
// host's receive takes it from the ring. Nobody on the host side polls or
// sleeps on this ring; a program that finds it full asks the host's link
// thread, with a wake packet, to move what it holds to the board's queues.
//
// Replies: the host puts them in the to_dsp ring. The program polls it for a
// short, bounded time after its request and then sleeps on the socket link;
// before it sleeps it raises `sleeping`, and the host, finding it raised,
// lowers it and sends a wake packet on the link. Both sides order "publish,
// then look at the other's flag" with sequentially consistent accesses, so one
// of them always sees the other: no wake-up is lost, and no system call is made
// while the program is awake.
//
// The DSP side is not trusted: the host keeps its own copy of every index it
// owns, checks the peer's index against it, copies a packet out of its slot
// before it looks at it, and never reads what only the program needs (the
// event table).
#ifndef SIM_TRANSPORT_H
#define SIM_TRANSPORT_H

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <thread>


#include "sim/wire.h"

namespace qvsim::transport {

inline constexpr std::uint32_t kSlots = 256;
inline constexpr std::uint32_t kMagic = 0x51565452;  // "QVTR": a run of this simulator set it up

struct Ring {
  alignas(64) std::uint32_t head;      // packets put so far (producer)
  alignas(64) std::uint32_t tail;      // packets taken so far (consumer)
  alignas(64) std::uint32_t sleeping;  // 1 while the consumer sleeps on the link, or is about to
  alignas(64) wire::Packet slot[kSlots];
};

// The host's events of the board's open channels, for the program: it puts a
// message in the to_host ring and then signals the channel's event itself. The
// host writes the table (one writer at a time, under its board's lock) and only
// the program reads it, so whatever a program does to it harms itself alone.
inline constexpr std::uint32_t kEventEntries = 64;  // as many channels as a board keeps
inline constexpr std::uint32_t kEventNameWords = 8;  // 31 characters and the zero

struct EventEntry {
  std::uint32_t name[kEventNameWords];  // the channel's name, zero-terminated
  std::uint32_t token;                  // names the program's copy of the event; 0: none
};

struct EventTable {
  alignas(64) std::uint32_t version;  // odd while the host writes an entry
  EventEntry entry[kEventEntries];
};

struct Area {
  std::uint32_t magic;         // kMagic once the host has set up the run
  std::uint32_t dsp_attached;  // 1 while a port reads the to_dsp ring
  std::uint32_t host_closed;   // 1 once the run has ended or been killed: nothing more comes
  Ring to_host;
  Ring to_dsp;
  EventTable events;
};

// The region's size in the memory object, a whole number of pages.
inline constexpr std::size_t kAreaBytes = (sizeof(Area) + 4095) / 4096 * 4096;

// Where the region starts in a board's memory object: behind the window, on a
// boundary that every host can map a view from (64 KiB on Windows).
inline constexpr std::uint64_t area_offset(std::uint32_t memory_size) {
  constexpr std::uint64_t kViewGranularity = 64 * 1024;
  return (std::uint64_t{memory_size} + kViewGranularity - 1) / kViewGranularity * kViewGranularity;
}

inline std::uint32_t load(std::uint32_t& word, std::memory_order order = std::memory_order_seq_cst) {
  return std::atomic_ref<std::uint32_t>(word).load(order);
}
inline void store(std::uint32_t& word, std::uint32_t value, std::memory_order order = std::memory_order_seq_cst) {
  std::atomic_ref<std::uint32_t>(word).store(value, order);
}
inline std::uint32_t exchange(std::uint32_t& word, std::uint32_t value) {
  return std::atomic_ref<std::uint32_t>(word).exchange(value);
}

// The host's side of the event table: entry `index` now names `token` for the
// channel `name`. The version's last store is what a program that has just put
// a message compares with (both sequentially consistent): either it sees this
// entry, or the host's look at the ring that follows sees its message.
inline void publish_event(EventTable& table, std::uint32_t index, const char* name, std::uint32_t token) {
  if (index >= kEventEntries) return;
  const std::uint32_t version = load(table.version, std::memory_order_relaxed);
  store(table.version, version + 1);
  EventEntry& entry = table.entry[index];
  char text[kEventNameWords * 4] = {};
  std::strncpy(text, name, sizeof text - 1);
  for (std::uint32_t w = 0; w < kEventNameWords; ++w) {
    std::uint32_t word;
    std::memcpy(&word, text + 4 * w, sizeof word);
    store(entry.name[w], word, std::memory_order_release);
  }
  store(entry.token, token, std::memory_order_release);
  store(table.version, version + 2);
}

// The program's side: a consistent copy of the table and the version it is
// of; false when the host kept writing for the whole of a bounded number of tries.
inline bool copy_events(EventTable& table, EventEntry (&copy)[kEventEntries], std::uint32_t* version) {
  for (int attempt = 0; attempt < 1000; ++attempt) {
    const std::uint32_t before = load(table.version);
    if (before % 2 != 0) continue;
    for (std::uint32_t i = 0; i < kEventEntries; ++i) {
      for (std::uint32_t w = 0; w < kEventNameWords; ++w) {
        copy[i].name[w] = load(table.entry[i].name[w], std::memory_order_acquire);
      }
      copy[i].token = load(table.entry[i].token, std::memory_order_acquire);
    }
    // Release stores after the odd version and acquire loads before the second
    // look: a copy that saw any word of a new write sees the version it made.
    if (load(table.version) == before) {
      *version = before;
      return true;
    }
  }
  return false;
}

inline void cpu_relax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

// A bounded busy wait: going() is true until `limit` has passed since the last
// restart, and stays false from then on. For the first kPauseOnly it only
// pauses; after that each round gives the processor to any thread that waits
// for it (the server thread this side waits for may have been woken onto this
// processor). Not sooner: on a loaded machine a yield costs the rest of a
// scheduler slice whenever another thread is runnable here, and a reply that
// comes within microseconds would wait for one.
class Spin {
 public:
  explicit Spin(std::chrono::nanoseconds limit) : limit_(limit) { restart(); }
  void restart() {
    const auto now = std::chrono::steady_clock::now();
    until_ = now + limit_;
    yield_from_ = now + std::min<std::chrono::nanoseconds>(limit_, kPauseOnly);
    rounds_ = 0;
    yielding_ = false;
    over_ = false;
  }
  bool going() {
    if (over_) return false;
    if (!yielding_) {
      cpu_relax();
      if (++rounds_ % 16 != 0) return true;
    } else {
      std::this_thread::yield();
    }
    const auto now = std::chrono::steady_clock::now();
    yielding_ = now >= yield_from_;
    over_ = now >= until_;
    return !over_;
  }

 private:
  static constexpr std::chrono::microseconds kPauseOnly{50};

  std::chrono::nanoseconds limit_;
  std::chrono::steady_clock::time_point until_;
  std::chrono::steady_clock::time_point yield_from_;
  std::uint32_t rounds_ = 0;
  bool yielding_ = false;
  bool over_ = false;
};

// A slot is memory the other side may write at any time (a program is not
// trusted, and may scribble on the ring while the host reads it): it is copied
// word by word with atomic accesses, and the copy is checked afterwards.
inline void copy_slot(wire::Packet* to, wire::Packet& from) {
  static_assert(sizeof(wire::Packet) % 4 == 0 && alignof(wire::Packet) >= 4);
  std::uint32_t words[sizeof(wire::Packet) / 4];
  auto* shared = reinterpret_cast<std::uint32_t*>(&from);
  for (std::size_t i = 0; i < std::size(words); ++i) words[i] = load(shared[i], std::memory_order_relaxed);
  std::memcpy(to, words, sizeof words);
}
inline void fill_slot(wire::Packet& to, const wire::Packet& from) {
  std::uint32_t words[sizeof(wire::Packet) / 4];
  std::memcpy(words, &from, sizeof words);
  auto* shared = reinterpret_cast<std::uint32_t*>(&to);
  for (std::size_t i = 0; i < std::size(words); ++i) store(shared[i], words[i], std::memory_order_relaxed);
}

// The producing side of a ring; callers put one packet at a time.
class Producer {
 public:
  explicit Producer(Ring* ring = nullptr) : ring_(ring), head_(ring != nullptr ? load(ring->head) : 0) {}
  Producer& operator=(const Producer&) = default;
  bool attached() const { return ring_ != nullptr; }

  // False when the ring is full (or its consumer's index makes no sense).
  bool put(const wire::Packet& packet) {
    std::uint32_t tail = load(ring_->tail, std::memory_order_acquire);
    if (head_ - tail >= kSlots) return false;
    fill_slot(ring_->slot[head_ % kSlots], packet);
    store(ring_->head, ++head_);
    return true;
  }
  // True once per sleep of the consumer: the caller then sends the wake packet.
  bool take_sleeper() {
    if (load(ring_->sleeping) == 0) return false;
    return exchange(ring_->sleeping, 0) != 0;
  }

 private:
  Ring* ring_;
  std::uint32_t head_;
};

// The consuming side of a ring; one caller of get() or take() at a time, while
// any thread may ask has_packet().
class Consumer {
 public:
  Consumer() = default;
  explicit Consumer(Ring* ring) { attach(ring); }
  void attach(Ring* ring) {
    ring_ = ring;
    restart();
  }
  // The ring was set up again (by the one caller of get()).
  void restart() { tail_.store(ring_ != nullptr ? load(ring_->tail) : 0); }
  bool attached() const { return ring_ != nullptr; }

  // Sequentially consistent, so that a caller that then looks where take()'s
  // `use` put a packet finds it in one of the two places.
  bool has_packet() const { return load(ring_->head) != tail_.load(); }
  bool get(wire::Packet* packet) {
    return take([packet](const wire::Packet& taken) { *packet = taken; });
  }
  // Hands the next packet to `use` and only then moves this side's index past it.
  template <class Use>
  bool take(Use use) {
    std::uint32_t tail = tail_.load(std::memory_order_relaxed);
    std::uint32_t head = load(ring_->head, std::memory_order_acquire);
    if (head == tail) return false;
    if (head - tail > kSlots) {  // not a count the producer could have reached: drop it all
      tail_.store(head);
      store(ring_->tail, head, std::memory_order_release);
      return false;
    }
    wire::Packet packet;
    copy_slot(&packet, ring_->slot[tail % kSlots]);
    use(static_cast<const wire::Packet&>(packet));
    tail_.store(tail + 1);
    store(ring_->tail, tail + 1, std::memory_order_release);
    return true;
  }
  // Before sleeping on the link: raise the flag, then look once more.
  bool may_sleep() {
    store(ring_->sleeping, 1);
    if (!has_packet()) return true;
    store(ring_->sleeping, 0);
    return false;
  }
  void woken() { store(ring_->sleeping, 0); }

 private:
  Ring* ring_ = nullptr;
  std::atomic<std::uint32_t> tail_{0};  // this side's own count, whatever the ring says
};

}  // namespace qvsim::transport

#endif
