#include "rpcserv/text_escape.h"

namespace rpcserv {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// The short escape of a byte, or 0 when it has none.
char short_escape(unsigned char byte) {
  switch (byte) {
    case '\n': return 'n';
    case '\r': return 'r';
    case '\t': return 't';
    case '"': return '"';
    case '\\': return '\\';
    default: return 0;
  }
}

}  // namespace

void append_escaped(std::string& out, const char* text, std::size_t length, EscapeForm form) {
  for (std::size_t i = 0; i < length; ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (const char letter = short_escape(byte)) {
      out += '\\';
      out += letter;
    } else if (byte < 0x20 || byte > 0x7e) {
      // JSON strings carry code points, not bytes: a byte above 0x7f is shown
      // as the code point of the same number, which keeps every line valid.
      out += form == EscapeForm::json ? "\\u00" : "\\x";
      out += kHex[byte >> 4];
      out += kHex[byte & 0xf];
    } else {
      out += static_cast<char>(byte);
    }
  }
}

}  // namespace rpcserv
