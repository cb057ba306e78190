// The issued-descriptor table. An entry is known by its kind and number
// together, since on some hosts files and sockets are numbered apart.
#include "platform/descriptor_table.h"

#include <atomic>
#include <cerrno>
#include <map>
#include <mutex>
#include <utility>

#include "platform/acting_node.h"
#include "platform/common/descriptor_os.h"
#include "platform/common/thread_errors.h"

namespace platform {
namespace {

// The users (DescriptorUse objects holding the entry) and whether the entry is
// closing (closed by its owner; the last user closes it), in one word: the end
// of a use changes it without the table's lock, and a close that finds users
// and the end of the last use then cannot both leave the close to the other.
constexpr std::uint32_t kClosing = 1;
constexpr std::uint32_t kOneUser = 2;

struct Entry {
  Entry(std::int32_t mode_, std::int32_t owner_) : mode(mode_), owner(owner_) {}
  std::int32_t mode;
  std::int32_t owner;
  std::int8_t may_wait = -1;  // descriptor_may_wait's answer; -1 before the first ask
  // Users are added only with the table locked, and closing is set only so.
  std::atomic<std::uint32_t> use_state{0};

  bool closing() const { return (use_state.load() & kClosing) != 0; }
  // Neither in use nor closing: the entry may be replaced or forgotten.
  bool idle() const { return use_state.load() == 0; }
};

// Marks a usable entry closing when operations hold it, so that the last of
// them closes it; false (nothing changed) when none does. Table locked.
bool leave_to_users(Entry& entry) {
  std::uint32_t state = entry.use_state.load();
  while (state != 0) {
    if (entry.use_state.compare_exchange_weak(state, state | kClosing)) return true;
  }
  return false;
}

using Key = std::pair<DescriptorKind, std::int32_t>;

class Table {
 public:
  std::mutex lock;  // guards `entries`; never held across a call that can block
  std::map<Key, Entry> entries;

  // An entry that operations may start on; null otherwise. Caller holds `lock`.
  Entry* usable(std::int32_t fd, DescriptorKind kind) {
    auto it = entries.find(Key{kind, fd});
    if (it == entries.end() || it->second.closing()) return nullptr;
    return &it->second;
  }

  // The same, for the node whose request is served (if any): another node's
  // descriptor is as good as none. errno as for an invalid descriptor when
  // there is none.
  Entry* usable_or_refuse(std::int32_t fd, DescriptorKind kind) {
    Entry* entry = usable(fd, kind);
    const std::int32_t node = acting_node();
    if (entry != nullptr && node != kNoActingNode && entry->owner != node) entry = nullptr;
    if (entry == nullptr) errno = EBADF;
    return entry;
  }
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

}  // namespace

bool descriptor_issue(std::int32_t fd, DescriptorKind kind, std::int32_t mode) {
  if (fd < 0) return false;
  Table& t = table();
  std::lock_guard<std::mutex> guard(t.lock);
  if (descriptor_os::kinds_share_numbers()) {
    // The number under the other kind is an entry closed behind the table's
    // back: replaced when idle, kept (and the issue refused) while in use.
    auto other = t.entries.find(Key{other_kind(kind), fd});
    if (other != t.entries.end()) {
      if (!other->second.idle()) return false;
      t.entries.erase(other);
    }
  }
  // Owned at once by the node whose request opened it, so that no other node
  // can slip in before the request claims it.
  const std::int32_t owner = acting_node();
  auto [it, inserted] = t.entries.try_emplace(Key{kind, fd}, mode, owner);
  if (inserted) return true;
  if (!it->second.idle()) return false;
  it->second.mode = mode;
  it->second.owner = owner;
  it->second.may_wait = -1;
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
    auto it = t.entries.find(Key{kind, fd});
    if (it == t.entries.end() || !it->second.idle()) continue;
    t.entries.erase(it);
    return true;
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
    if (leave_to_users(*entry)) {
      // Under the lock: the last user cannot close the number meanwhile.
      if (wake != nullptr) wake(fd);
      return 0;
    }
    // Forgotten before the number goes back to the host.
    t.entries.erase(Key{kind, fd});
  }
  return close_once(fd, kind);
}

bool descriptor_set_owner(std::int32_t fd, DescriptorKind kind, std::int32_t owner) {
  Table& t = table();
  std::lock_guard<std::mutex> guard(t.lock);
  Entry* entry = t.usable(fd, kind);
  if (entry == nullptr) return false;
  entry->owner = owner;
  return true;
}

std::int32_t descriptor_count_owned(std::int32_t owner) {
  Table& t = table();
  std::lock_guard<std::mutex> guard(t.lock);
  std::int32_t count = 0;
  for (const auto& [key, entry] : t.entries) {
    if (entry.owner == owner) ++count;
  }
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
      for (auto it = t.entries.begin(); it != t.entries.end(); ++it) {
        Entry& entry = it->second;
        if (it->first.first != kind || entry.owner != owner || entry.closing()) continue;
        ++closed;
        if (leave_to_users(entry)) {
          if (wake != nullptr) wake(it->first.second);
          continue;
        }
        idle = it->first.second;
        t.entries.erase(it);
        break;
      }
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

bool descriptor_may_wait(std::int32_t fd, DescriptorKind kind, DescriptorProbe probe) {
  Table& t = table();
  {
    std::lock_guard<std::mutex> guard(t.lock);
    const Entry* entry = t.usable_or_refuse(fd, kind);
    if (entry == nullptr) return false;
    if (entry->may_wait >= 0) return entry->may_wait != 0;
  }
  DescriptorUse use(fd, kind);
  if (!use) return false;
  const bool may_wait = probe(fd);
  // Into the entry the use holds: the number cannot have been issued again.
  std::lock_guard<std::mutex> guard(t.lock);
  static_cast<Entry*>(use.entry_)->may_wait = may_wait ? 1 : 0;
  return may_wait;
}

// A use keeps a pointer to its entry: a map's elements keep their place until
// erased, and an entry with users is never erased, so the use ends without a
// second look-up.
DescriptorUse::DescriptorUse(std::int32_t fd, DescriptorKind kind)
    : fd_(fd), kind_(kind), entry_(nullptr) {
  Table& t = table();
  std::lock_guard<std::mutex> guard(t.lock);
  if (Entry* entry = t.usable_or_refuse(fd, kind)) {
    entry->use_state.fetch_add(kOneUser);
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
  if (entry.use_state.fetch_sub(kOneUser) != kOneUser + kClosing) return;
  // The last user of a closed descriptor; nothing else reaches the entry now.
  // The caller reports the operation's error after this, so neither the close
  // nor the lock may change it: a wait for a contended lock resets the thread's
  // last error, the socket layer's error with it.
  const ThreadErrors saved = save_thread_errors();
  Table& t = table();
  {
    std::lock_guard<std::mutex> guard(t.lock);
    t.entries.erase(Key{kind_, fd_});
  }
  close_once(fd_, kind_);
  restore_thread_errors(saved);
}

}  // namespace platform
