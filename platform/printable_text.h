// Text from a DSP program written into a line of the debugger output or the
// trace. A control character or a byte of 0x7F and above in it could end the line
// early and forge the next one, or steer a terminal showing the output, so such
// bytes are written as escapes: \n, \r, \t and \xNN for every other one. A
// backslash stays as it is, so that Windows paths read as they are written.
#ifndef PLATFORM_PRINTABLE_TEXT_H
#define PLATFORM_PRINTABLE_TEXT_H

#include <cstddef>

namespace platform {

class PrintableText {
 public:
  // Longest escaped form kept; longer text is cut between escapes (a trace line
  // is cut at about this length anyway).
  static constexpr std::size_t kCapacity = 1024;

  // Null prints as the empty text.
  explicit PrintableText(const char* text);
  PrintableText(const char* text, std::size_t length);

  const char* c_str() const { return buffer_; }

 private:
  void escape(const char* text, std::size_t length);
  char buffer_[kCapacity + 1];
};

}  // namespace platform

#endif
