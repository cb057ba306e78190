// The debugger output as the tests see it: each write as one line, collected
// through the platform's sink (platform/debug_output.h); with a filter, only the
// lines it keeps.
#ifndef TESTS_HOSTCOMM_E2E_LINE_LOG_H
#define TESTS_HOSTCOMM_E2E_LINE_LOG_H

#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

namespace hce2e {

class LineLog {
 public:
  using Keep = bool (*)(const std::string& line);
  explicit LineLog(Keep keep = nullptr) : keep_(keep) {}

  // A platform::DebugSink; `context` is the LineLog.
  static void sink(const char* text, std::size_t length, void* context) {
    auto* log = static_cast<LineLog*>(context);
    std::string line(text, length);
    if (log->keep_ != nullptr && !log->keep_(line)) return;
    std::lock_guard<std::mutex> lock(log->mutex_);
    log->lines_.push_back(std::move(line));
  }
  std::vector<std::string> lines() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }
  void clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.clear();
  }

 private:
  const Keep keep_;
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;  // guarded by mutex_
};

}  // namespace hce2e

#endif
