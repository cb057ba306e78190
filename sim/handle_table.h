// Handles handed out through the C interfaces: opaque numbers that are never
// reused, so that a stale or foreign handle is refused instead of followed.
//
// Every message send and receive looks its channel up, from several server
// threads at once, so a look-up takes no lock and copies no shared pointer: a
// handle names one of kSlots slots and the serial number of its opening, and a
// reader counts itself into the slot's reader count for as long as it uses the
// item. A removal clears the slot's serial and waits for the readers still
// counted before it hands the item back. Handles beyond the slots live in the
// map alone and are looked up under the lock.
//
// The reader counts come in kLanes lanes, and a thread always counts itself in
// the same lane: every server thread's pass looks up every channel, and with one
// count per slot each look-up took that count's cache line from the thread
// that looked last. A lane is one array of counts for all slots, so a thread
// writes only lines that, as a rule, no other thread writes.
#ifndef SIM_HANDLE_TABLE_H
#define SIM_HANDLE_TABLE_H

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <utility>

namespace qvsim {

template <class T>
class HandleTable {
 public:
  std::uintptr_t add(std::shared_ptr<T> item) {
    std::lock_guard<std::mutex> lock(mutex_);
    const std::uint64_t serial = ++serial_;
    std::uint32_t slot = kUnslotted;
    for (std::uint32_t i = 0; i < kSlots; ++i) {
      std::uint32_t s = (next_slot_ + i) % kSlots;
      // Free means no serial and no reader (one that came with a stale handle
      // counts itself in and out again, and finds the new serial not its own).
      if (slots_[s].serial.load() != 0 || readers(s) != 0) continue;
      slots_[s].item.store(item.get(), std::memory_order_relaxed);
      slots_[s].serial.store(serial);
      slot = s;
      next_slot_ = s + 1;
      break;
    }
    const std::uintptr_t id = handle_of(serial, slot);
    items_.emplace(id, Entry{std::move(item), slot});
    return id;
  }

  // Runs `use` with the item behind `id` and returns true; false when no item
  // has that handle. The item stays in the table until `use` has returned.
  template <class Use>
  bool with(std::uintptr_t id, Use use) {
    std::uint64_t serial = 0;
    std::uint32_t slot = 0;
    if (!decode(id, &serial, &slot)) return false;
    if (slot == kUnslotted) {
      std::shared_ptr<T> item = find(id);
      if (item == nullptr) return false;
      use(*item);
      return true;
    }
    // Counted in before the serial is read, cleared before the counts are read
    // (both in the one order of sequentially consistent operations): a removal
    // either sees this reader or this reader sees the serial gone.
    std::atomic<std::uint32_t>& count = lanes_[lane()].readers[slot];
    count.fetch_add(1);
    struct Leave {
      std::atomic<std::uint32_t>& count;
      ~Leave() { count.fetch_sub(1); }
    } leave{count};
    const Slot& s = slots_[slot];
    if (s.serial.load() != serial) return false;
    use(*s.item.load(std::memory_order_relaxed));
    return true;
  }

  std::shared_ptr<T> find(std::uintptr_t id) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = items_.find(id);
    return it == items_.end() ? nullptr : it->second.item;
  }
  std::shared_ptr<T> remove(std::uintptr_t id) {
    Entry entry;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      auto it = items_.find(id);
      if (it == items_.end()) return nullptr;
      entry = std::move(it->second);
      items_.erase(it);
      if (entry.slot != kUnslotted) slots_[entry.slot].serial.store(0);
    }
    drain(entry.slot);
    return std::move(entry.item);
  }
  std::size_t size() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return items_.size();
  }
  // Hands the items back so that the caller releases them outside the lock.
  std::unordered_map<std::uintptr_t, std::shared_ptr<T>> take_all() {
    std::unordered_map<std::uintptr_t, std::shared_ptr<T>> taken;
    std::unordered_map<std::uintptr_t, Entry> entries;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      entries = std::exchange(items_, {});
      for (auto& [id, entry] : entries) {
        if (entry.slot != kUnslotted) slots_[entry.slot].serial.store(0);
      }
    }
    for (auto& [id, entry] : entries) {
      drain(entry.slot);
      taken.emplace(id, std::move(entry.item));
    }
    return taken;
  }

 private:
  static constexpr std::uint32_t kSlots = 256;
  static constexpr std::uint32_t kUnslotted = kSlots;  // the map alone holds it
  // Enough for the server threads and the host program's threads to count in
  // lanes of their own as a rule; threads that share a lane are still counted.
  static constexpr std::uint32_t kLanes = 16;
  static constexpr std::uintptr_t kFirstHandle = 0x1000;

  struct Entry {
    std::shared_ptr<T> item;
    std::uint32_t slot = kUnslotted;
  };
  // Written only by additions and removals; readers only read it.
  struct Slot {
    std::atomic<std::uint64_t> serial{0};  // of the opening; 0 when free
    std::atomic<T*> item{nullptr};
  };
  struct alignas(64) Lane {
    std::atomic<std::uint32_t> readers[kSlots] = {};
  };

  // Aligned like the numbers the table always gave (a multiple of 16 from
  // 0x1000), with the slot in the low part.
  static std::uintptr_t handle_of(std::uint64_t serial, std::uint32_t slot) {
    return kFirstHandle + ((static_cast<std::uintptr_t>(serial) * (kSlots + 1) + slot) << 4);
  }
  static bool decode(std::uintptr_t id, std::uint64_t* serial, std::uint32_t* slot) {
    if (id < kFirstHandle || (id & 0xF) != 0) return false;
    const std::uintptr_t code = (id - kFirstHandle) >> 4;
    *serial = code / (kSlots + 1);
    *slot = static_cast<std::uint32_t>(code % (kSlots + 1));
    return *serial != 0;
  }
  // Waits for the readers that counted themselves in before the serial went.
  void drain(std::uint32_t slot) {
    if (slot == kUnslotted) return;
    while (readers(slot) != 0) std::this_thread::yield();
  }
  std::uint32_t readers(std::uint32_t slot) const {
    std::uint32_t sum = 0;
    for (const Lane& lane : lanes_) sum += lane.readers[slot].load();
    return sum;
  }
  // The calling thread's lane, handed out in turn at its first look-up.
  static std::uint32_t lane() {
    static std::atomic<std::uint32_t> next{0};
    thread_local const std::uint32_t mine = next.fetch_add(1, std::memory_order_relaxed) % kLanes;
    return mine;
  }

  mutable std::mutex mutex_;
  // Guarded by mutex_.
  std::unordered_map<std::uintptr_t, Entry> items_;
  std::uint64_t serial_ = 0;
  std::uint32_t next_slot_ = 0;
  Slot slots_[kSlots];
  Lane lanes_[kLanes];
};

}  // namespace qvsim

#endif
