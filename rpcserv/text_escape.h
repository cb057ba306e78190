// Text that a DSP program chose, made safe to print: control bytes, quotes,
// backslashes and bytes above 0x7e become escapes, so a name can never start a
// line of its own or break the quoting of the line it is printed in.
#ifndef RPCSERV_TEXT_ESCAPE_H
#define RPCSERV_TEXT_ESCAPE_H

#include <cstddef>
#include <string>

namespace rpcserv {

enum class EscapeForm {
  c_text,  // \n \r \t \" \\ and \xNN, for lines people read
  json,    // \n \r \t \" \\ and \u00NN, for the inside of a JSON string
};

// Appends the escaped form of `length` bytes at `text` to `out`.
void append_escaped(std::string& out, const char* text, std::size_t length, EscapeForm form);

}  // namespace rpcserv

#endif
