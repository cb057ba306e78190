/*
 * Builds a printable copy of a text in the object's own buffer. Both constructors end in escape,
 * which turns each byte into one to four characters and stops at the first piece that does not
 * fit; null text gives an empty result.
 */
#include "platform/printable_text.h"

#include <cstring>

namespace platform {
namespace {

// The short escapes; every other byte outside 0x20..0x7E is \xNN.
char short_escape(unsigned char c) {
  switch (c) {
    case '\n': return 'n';
    case '\r': return 'r';
    case '\t': return 't';
    default: return '\0';
  }
}

}  // namespace

PrintableText::PrintableText(const char* text)
    : PrintableText(text, text != nullptr ? std::strlen(text) : 0) {}

PrintableText::PrintableText(const char* text, std::size_t length) {
  buffer_[0] = '\0';
  if (text != nullptr) escape(text, length);
}

void PrintableText::escape(const char* text, std::size_t length) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::size_t out = 0;
  for (std::size_t i = 0; i < length; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    char piece[4];
    std::size_t size = 0;
    if (const char e = short_escape(c); e != '\0') {
      piece[size++] = '\\';
      piece[size++] = e;
    } else if (c < 0x20 || c >= 0x7F) {
      piece[size++] = '\\';
      piece[size++] = 'x';
      // The high half comes first: 0x1B becomes \x1B.
      piece[size++] = kHex[c >> 4];
      piece[size++] = kHex[c & 0xF];
    } else {
      piece[size++] = static_cast<char>(c);
    }
    // A piece goes in whole or not at all, so shortened text never ends inside an escape. The
    // terminating zero needs one byte beyond kCapacity.
    if (out + size > kCapacity) break;
    std::memcpy(buffer_ + out, piece, size);
    out += size;
  }
  buffer_[out] = '\0';
}

}  // namespace platform
