// The issued-descriptor table. An entry is known by its kind and number
// together, since on some hosts files and sockets are numbered apart.
//
// Numbers below kFixedNumbers (nearly all of them) have an entry of their own
// in a fixed array, which a use reaches without the table's lock; larger ones
// live in a map that only the lock reaches. Changes other than the start and
// end of a use take the lock either way.
#include "platform/descriptor_table.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include "platform/acting_node.h"
#include "platform/common/descriptor_os.h"
#include "platform/common/thread_errors.h"

namespace platform {
namespace {

// An entry's state in one word: whether it is issued, whether it is closing
// (closed by its owner; the last user closes it), its users (DescriptorUse
// objects holding it) and its issue's generation. A use starts and ends with
// one atomic step on it, and a close that finds users and the end of the last
// use cannot both leave the close to the other. The generation tells a use that
// read the owner of one issue from a use of the next issue of the number.
using State = std::uint64_t;
constexpr State kIssued = 1;
constexpr State kClosing = 2;
constexpr State kOneUser = 4;
constexpr State kUsers = 0xFFFFFFFCu;
constexpr State kOneGeneration = State{1} << 32;
constexpr State kGenerations = ~(kOneGeneration - 1);

struct alignas(64) Entry {  // a line of its own: numbers of different nodes lie side by side
  std::atomic<State> state{0};
  std::atomic<std::int32_t> owner{kNoOwner};  // read by uses without the lock
  // The owner's registration (acting_node.h); read with `owner`.
  std::atomic<std::uint32_t> registration{kAnyRegistration};
  std::atomic<std::int8_t> may_wait{-1};      // descriptor_may_wait's answer; -1 before the first ask
  std::int32_t mode = kUntranslatedMode;      // table locked

  bool usable() const { return (state.load() & (kIssued | kClosing)) == kIssued; }
  bool closing() const { return (state.load() & kClosing) != 0; }

  // Issued, with no users and not closing: forgotten (a fixed entry then
  // shows no issue, a map entry is erased by the caller). Table locked.
  bool forget_if_idle() {
    State s = state.load();
    while ((s & (kIssued | kClosing | kUsers)) == kIssued) {
      if (state.compare_exchange_weak(s, s & kGenerations)) return true;
    }
    return false;
  }

  // For a usable entry: marks it closing when uses hold it, so that the last
  // of them closes it (true); otherwise forgets it (false; the caller closes
  // the number). Table locked.
  bool leave_to_users() {
    State s = state.load();
    for (;;) {
      const State next = (s & kUsers) != 0 ? s | kClosing : s & kGenerations;
      if (state.compare_exchange_weak(s, next)) return (s & kUsers) != 0;
    }
  }

  // A use's start: false when the entry is not issued, is closing, or is owned
  // by another node than `node`.
  bool start_use(std::int32_t node) {
    State s = state.load();
    for (;;) {
      if ((s & (kIssued | kClosing)) != kIssued) return false;
      // The owner as it is now; the step below fails if the number was issued
      // again meanwhile.
      if (node != kNoActingNode && !owned_by(node)) return false;
      if (state.compare_exchange_weak(s, s + kOneUser)) return true;
    }
  }

  // Whether `node`'s acting registration owns the entry.
  bool owned_by(std::int32_t node) const {
    return owner.load() == node && same_registration(registration.load());
  }

  // A use's end: true when it was the last use of a closing entry, which the
  // caller then forgets and closes.
  bool end_use() { return (state.fetch_sub(kOneUser) & (kUsers | kClosing)) == (kOneUser | kClosing); }

  // Takes a new issue (the entry forgotten or never issued). Table locked.
  void issue(std::int32_t new_mode, std::int32_t new_owner) {
    mode = new_mode;
    owner.store(new_owner);
    registration.store(new_owner == kNoActingNode ? kAnyRegistration : acting_registration());
    may_wait.store(-1);
    state.store(((state.load() & kGenerations) + kOneGeneration) | kIssued);
  }
};

constexpr std::int32_t kFixedNumbers = 1024;

using Key = std::pair<DescriptorKind, std::int32_t>;

bool fixed(std::int32_t fd) { return fd >= 0 && fd < kFixedNumbers; }

class Table {
 public:
  std::mutex lock;  // guards `entries`; never held across a call that can block

  // The entry of `kind` and `fd` if it is issued (closing or not), else null.
  // Table locked, except for a fixed number.
  Entry* issued(std::int32_t fd, DescriptorKind kind) {
    if (fixed(fd)) {
      Entry& entry = fixed_entry(fd, kind);
      return (entry.state.load() & kIssued) != 0 ? &entry : nullptr;
    }
    auto it = entries.find(Key{kind, fd});
    return it != entries.end() ? it->second.get() : nullptr;
  }

  // An entry that operations may start on; null otherwise. Table locked.
  Entry* usable(std::int32_t fd, DescriptorKind kind) {
    Entry* entry = issued(fd, kind);
    return entry != nullptr && entry->usable() ? entry : nullptr;
  }

  // The same, for the node whose request is served (if any): another node's
  // descriptor is as good as none. errno as for an invalid descriptor when
  // there is none. Table locked.
  Entry* usable_or_refuse(std::int32_t fd, DescriptorKind kind) {
    Entry* entry = usable(fd, kind);
    const std::int32_t node = acting_node();
    if (entry != nullptr && node != kNoActingNode && !entry->owned_by(node)) entry = nullptr;
    if (entry == nullptr) errno = EBADF;
    return entry;
  }

  // An entry to issue: the fixed one, or a map entry made if needed. Table locked.
  Entry& place(std::int32_t fd, DescriptorKind kind) {
    if (fixed(fd)) return fixed_entry(fd, kind);
    std::unique_ptr<Entry>& entry = entries[Key{kind, fd}];
    if (!entry) entry = std::make_unique<Entry>();
    return *entry;
  }

  // After a forget: a map entry goes too. Table locked.
  void erase(std::int32_t fd, DescriptorKind kind) {
    if (!fixed(fd)) entries.erase(Key{kind, fd});
  }

  // Calls `visit(fd, kind, entry)` for every issued entry until it returns
  // true. Table locked.
  template <class Visit>
  void each_issued(Visit visit) {
    for (DescriptorKind kind : {DescriptorKind::file, DescriptorKind::socket}) {
      for (std::int32_t fd = 0; fd < kFixedNumbers; ++fd) {
        Entry& entry = fixed_entry(fd, kind);
        if ((entry.state.load() & kIssued) != 0 && visit(fd, kind, entry)) return;
      }
    }
    for (auto& [key, entry] : entries) {
      if (visit(key.second, key.first, *entry)) return;
    }
  }

  Entry& fixed_entry(std::int32_t fd, DescriptorKind kind) {
    return fixed_[kind == DescriptorKind::file ? 0 : 1][static_cast<std::size_t>(fd)];
  }
  const Entry& fixed_entry(std::int32_t fd, DescriptorKind kind) const {
    return fixed_[kind == DescriptorKind::file ? 0 : 1][static_cast<std::size_t>(fd)];
  }

 private:
  std::map<Key, std::unique_ptr<Entry>> entries;
  std::array<std::array<Entry, kFixedNumbers>, 2> fixed_;
};

// Outlives static destruction: server threads may still run while the process exits.
Table& table() {
  static Table* instance = new Table;
  return *instance;
}

using descriptor_os::close_once;

DescriptorKind other_kind(DescriptorKind kind) {
  return kind == DescriptorKind::file ? DescriptorKind::socket : DescriptorKind::file;
}

// Forgets an idle issued entry (and erases a map entry); false when it is in
// use or closing. Table locked.
bool forget_if_idle(Table& t, std::int32_t fd, DescriptorKind kind, Entry& entry) {
  if (!entry.forget_if_idle()) return false;
  t.erase(fd, kind);
  return true;
}

}  // namespace

bool descriptor_issue(std::int32_t fd, DescriptorKind kind, std::int32_t mode) {
  if (fd < 0) return false;
  Table& t = table();
  std::lock_guard<std::mutex> guard(t.lock);
  if (descriptor_os::kinds_share_numbers()) {
    // The number under the other kind is an entry closed behind the table's
    // back: replaced when idle, kept (and the issue refused) while in use.
    if (Entry* other = t.issued(fd, other_kind(kind))) {
      if (!forget_if_idle(t, fd, other_kind(kind), *other)) return false;
    }
  }
  // An idle entry left by a number closed behind the table's back is replaced.
  if (Entry* old = t.issued(fd, kind)) {
    if (!old->forget_if_idle()) return false;
  }
  // Owned at once by the node whose request opened it, so that no other node
  // can slip in before the request claims it.
  t.place(fd, kind).issue(mode, acting_node());
  return true;
}

bool descriptor_is_issued(std::int32_t fd, DescriptorKind kind) {
  const int saved_errno = errno;
  Table& t = table();
  std::lock_guard<std::mutex> guard(t.lock);
  const bool issued = t.usable_or_refuse(fd, kind) != nullptr;
  errno = saved_errno;
  return issued;
}

// Without a kind: the file entry first, then the socket entry of that number.
bool descriptor_release(std::int32_t fd) {
  Table& t = table();
  std::lock_guard<std::mutex> guard(t.lock);
  for (DescriptorKind kind : {DescriptorKind::file, DescriptorKind::socket}) {
    Entry* entry = t.issued(fd, kind);
    if (entry != nullptr && forget_if_idle(t, fd, kind, *entry)) return true;
  }
  return false;
}

std::int32_t descriptor_close(std::int32_t fd, DescriptorKind kind) {
  return descriptor_close_waking(fd, kind, nullptr);
}

std::int32_t descriptor_close_waking(std::int32_t fd, DescriptorKind kind, DescriptorWake wake) {
  Table& t = table();
  {
    std::lock_guard<std::mutex> guard(t.lock);
    Entry* entry = t.usable_or_refuse(fd, kind);
    if (entry == nullptr) return -1;
    if (entry->leave_to_users()) {
      // Under the lock: the last user cannot close the number meanwhile.
      if (wake != nullptr) wake(fd);
      return 0;
    }
    // Forgotten before the number goes back to the host.
    t.erase(fd, kind);
  }
  return close_once(fd, kind);
}

bool descriptor_owned_elsewhere(std::int32_t fd, DescriptorKind kind) {
  Table& t = table();
  std::lock_guard<std::mutex> guard(t.lock);
  const Entry* entry = t.issued(fd, kind);
  return entry != nullptr && entry->owner.load() != kNoOwner && !entry->owned_by(acting_node());
}

bool descriptor_set_owner(std::int32_t fd, DescriptorKind kind, std::int32_t owner) {
  Table& t = table();
  std::lock_guard<std::mutex> guard(t.lock);
  Entry* entry = t.usable(fd, kind);
  if (entry == nullptr) return false;
  entry->owner.store(owner);
  entry->registration.store(owner == acting_node() ? acting_registration() : kAnyRegistration);
  return true;
}

std::int32_t descriptor_count_owned(std::int32_t owner) {
  Table& t = table();
  std::lock_guard<std::mutex> guard(t.lock);
  std::int32_t count = 0;
  t.each_issued([&](std::int32_t, DescriptorKind, Entry& entry) {
    if (entry.owner.load() == owner) ++count;
    return false;
  });
  return count;
}

std::int32_t descriptor_close_owned(std::int32_t owner, DescriptorKind kind, DescriptorWake wake) {
  const ThreadErrors saved = save_thread_errors();
  Table& t = table();
  std::int32_t closed = 0;
  // One descriptor per pass, closed without the lock; entries left to their last
  // user are marked closing and so skipped by the next pass.
  for (;;) {
    std::int32_t idle = -1;
    {
      std::lock_guard<std::mutex> guard(t.lock);
      t.each_issued([&](std::int32_t fd, DescriptorKind entry_kind, Entry& entry) {
        if (entry_kind != kind || entry.owner.load() != owner || entry.closing()) return false;
        ++closed;
        if (entry.leave_to_users()) {
          if (wake != nullptr) wake(fd);
          return false;
        }
        idle = fd;
        return true;
      });
      if (idle >= 0) t.erase(idle, kind);
    }
    if (idle < 0) break;
    close_once(idle, kind);
  }
  restore_thread_errors(saved);
  return closed;
}

std::int32_t descriptor_exchange_mode(std::int32_t fd, DescriptorKind kind, std::int32_t mode) {
  Table& t = table();
  std::lock_guard<std::mutex> guard(t.lock);
  Entry* entry = t.usable_or_refuse(fd, kind);
  if (entry == nullptr) return -1;
  std::int32_t previous = entry->mode;
  entry->mode = mode;
  return previous;
}

namespace {

// The kept answer for a fixed number, read without taking a use (which would
// write the entry's line): valid when the state shows the same usable issue of
// this node before and after the read. -1 when there is no such answer.
std::int8_t known_may_wait(std::int32_t fd, DescriptorKind kind) {
  if (!fixed(fd)) return -1;
  const Entry& entry = table().fixed_entry(fd, kind);
  constexpr State kIssue = kGenerations | kIssued | kClosing;
  const State before = entry.state.load();
  if ((before & (kIssued | kClosing)) != kIssued) return -1;
  const std::int32_t node = acting_node();
  if (node != kNoActingNode && !entry.owned_by(node)) return -1;
  const std::int8_t known = entry.may_wait.load();
  return (entry.state.load() & kIssue) == (before & kIssue) ? known : -1;
}

}  // namespace

bool descriptor_may_wait(std::int32_t fd, DescriptorKind kind, DescriptorProbe probe) {
  if (const std::int8_t known = known_may_wait(fd, kind); known >= 0) return known != 0;
  DescriptorUse use(fd, kind);
  if (!use) return false;
  auto& entry = *static_cast<Entry*>(use.entry_);
  // Kept in the entry the use holds: the number cannot be issued again meanwhile.
  std::int8_t known = entry.may_wait.load();
  if (known < 0) {
    known = probe(fd) ? 1 : 0;
    entry.may_wait.store(known);
  }
  return known != 0;
}

// A use keeps a pointer to its entry: an entry with users is never forgotten
// (nor a map entry erased), so the use ends without a second look-up. A fixed
// number's use takes no lock.
DescriptorUse::DescriptorUse(std::int32_t fd, DescriptorKind kind)
    : fd_(fd), kind_(kind), entry_(nullptr) {
  Table& t = table();
  if (fixed(fd)) {
    Entry& entry = t.fixed_entry(fd, kind);
    if (entry.start_use(acting_node())) {
      entry_ = &entry;
    } else {
      errno = EBADF;
    }
    return;
  }
  std::lock_guard<std::mutex> guard(t.lock);
  if (Entry* entry = t.usable_or_refuse(fd, kind)) {
    entry->state.fetch_add(kOneUser);
    entry_ = entry;
  }
}

// Without the lock: closing is set once and never taken back while users hold
// the entry.
bool DescriptorUse::closing() const {
  return entry_ != nullptr && static_cast<const Entry*>(entry_)->closing();
}

// Without the lock unless it is the last use of a closed descriptor: the end of
// every other use is one atomic step.
DescriptorUse::~DescriptorUse() {
  if (entry_ == nullptr) return;
  Entry& entry = *static_cast<Entry*>(entry_);
  if (!entry.end_use()) return;
  // The last user of a closed descriptor; nothing else changes the entry now.
  // The caller reports the operation's error after this, so neither the close
  // nor the lock may change it: a wait for a contended lock resets the thread's
  // last error, the socket layer's error with it.
  const ThreadErrors saved = save_thread_errors();
  Table& t = table();
  {
    std::lock_guard<std::mutex> guard(t.lock);
    // Forgotten before the number goes back to the host.
    entry.state.fetch_and(kGenerations);
    t.erase(fd_, kind_);
  }
  close_once(fd_, kind_);
  restore_thread_errors(saved);
}

}  // namespace platform
