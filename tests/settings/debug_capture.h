// Collects what is written to the debugger output stream while it lives.
#ifndef TESTS_SETTINGS_DEBUG_CAPTURE_H
#define TESTS_SETTINGS_DEBUG_CAPTURE_H

#include <mutex>
#include <string>

#include "platform/debug_output.h"

class DebugCapture {
 public:
  // The sink keeps a pointer to this object, so it must not move while registered; copying is
  // therefore disabled. Captures must not overlap, because the end of one removes the sink for
  // both.
  DebugCapture() { platform::debug_output_set_sink(&DebugCapture::append, this); }
  ~DebugCapture() { platform::debug_output_set_sink(nullptr, nullptr); }
  DebugCapture(const DebugCapture&) = delete;
  DebugCapture& operator=(const DebugCapture&) = delete;

  std::string text() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return text_;
  }

 private:
  // Static to fit a plain function pointer; the object comes back through context.
  static void append(const char* text, std::size_t length, void* context) {
    auto* self = static_cast<DebugCapture*>(context);
    std::lock_guard<std::mutex> lock(self->mutex_);
    self->text_.append(text, length);
  }

  mutable std::mutex mutex_;
  std::string text_;
};

#endif
