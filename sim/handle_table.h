// Handles handed out through the C interfaces: opaque numbers that are never
// reused, so that a stale or foreign handle is refused instead of followed.
#ifndef SIM_HANDLE_TABLE_H
#define SIM_HANDLE_TABLE_H

#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <utility>

namespace qvsim {

template <class T>
class HandleTable {
 public:
  std::uintptr_t add(std::shared_ptr<T> item) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::uintptr_t id = next_;
    next_ += 0x10;
    items_.emplace(id, std::move(item));
    return id;
  }
  std::shared_ptr<T> find(std::uintptr_t id) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = items_.find(id);
    return it == items_.end() ? nullptr : it->second;
  }
  std::shared_ptr<T> remove(std::uintptr_t id) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = items_.find(id);
    if (it == items_.end()) return nullptr;
    std::shared_ptr<T> item = std::move(it->second);
    items_.erase(it);
    return item;
  }
  std::size_t size() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return items_.size();
  }
  // Hands the items back so that the caller releases them outside the lock.
  std::unordered_map<std::uintptr_t, std::shared_ptr<T>> take_all() {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::exchange(items_, {});
  }

 private:
  mutable std::mutex mutex_;
  // Guarded by mutex_.
  std::unordered_map<std::uintptr_t, std::shared_ptr<T>> items_;
  std::uintptr_t next_ = 0x1000;
};

}  // namespace qvsim

#endif
