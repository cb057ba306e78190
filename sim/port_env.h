// The QVSIM_PORT value through which a child process learns its board: the
// descriptors it inherited and the board's window. One definition for the
// simulator, which writes it, and the port, which reads it.
#ifndef SIM_PORT_ENV_H
#define SIM_PORT_ENV_H

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "sim/qvsim_port.h"

namespace qvsim {

inline std::string format_port_environment(const QvsimPortConfig& c) {
  char text[192];
  int n = std::snprintf(text, sizeof text, "link=%d,memory=%d,board=%d,order=%s,address=0x%08x,size=%u",
                        static_cast<int>(c.link_fd), static_cast<int>(c.memory_fd), static_cast<int>(c.board),
                        c.byte_order == QVSIM_BIG_ENDIAN ? "big" : "little", static_cast<unsigned>(c.dsp_address),
                        static_cast<unsigned>(c.memory_size));
  if (c.events_fd >= 0 && n > 0 && static_cast<std::size_t>(n) < sizeof text) {
    std::snprintf(text + n, sizeof text - static_cast<std::size_t>(n), ",events=%d", static_cast<int>(c.events_fd));
  }
  return text;
}

// Parses the value written above; false unless every field is present and sound
// (events may be left out).
inline bool parse_port_environment(const char* text, QvsimPortConfig* out) {
  if (text == nullptr) return false;
  QvsimPortConfig c{-1, -1, -1, -1, 0, 0, -1};
  unsigned seen = 0;
  std::string rest(text);
  while (!rest.empty()) {
    std::size_t comma = rest.find(',');
    std::string item = rest.substr(0, comma);
    rest = comma == std::string::npos ? std::string() : rest.substr(comma + 1);
    std::size_t eq = item.find('=');
    if (eq == std::string::npos) return false;
    std::string key = item.substr(0, eq);
    std::string value = item.substr(eq + 1);
    if (key == "order") {
      if (value == "little") c.byte_order = QVSIM_LITTLE_ENDIAN;
      else if (value == "big") c.byte_order = QVSIM_BIG_ENDIAN;
      else return false;
      seen |= 1u << 3;
      continue;
    }
    if (value.empty()) return false;
    errno = 0;
    char* end = nullptr;
    unsigned long long n = std::strtoull(value.c_str(), &end, 0);
    if (errno != 0 || *end != '\0' || value[0] == '-') return false;
    if (key == "link" && n <= 0x7fffffff) { c.link_fd = static_cast<int32_t>(n); seen |= 1u << 0; }
    else if (key == "memory" && n <= 0x7fffffff) { c.memory_fd = static_cast<int32_t>(n); seen |= 1u << 1; }
    else if (key == "board" && n <= 0x7fffffff) { c.board = static_cast<int32_t>(n); seen |= 1u << 2; }
    else if (key == "address" && n <= 0xffffffffu) { c.dsp_address = static_cast<uint32_t>(n); seen |= 1u << 4; }
    else if (key == "size" && n <= 0xffffffffu) { c.memory_size = static_cast<uint32_t>(n); seen |= 1u << 5; }
    else if (key == "events" && n <= 0x7fffffff) { c.events_fd = static_cast<int32_t>(n); }
    else return false;
  }
  if (seen != 0x3f) return false;
  *out = c;
  return true;
}

}  // namespace qvsim

#endif
