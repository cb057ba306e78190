// Sections "[name]", entries "key=value", comment lines starting with ';';
// blanks around names and values do not count.
#include "platform/posix/profile_parser.h"

#include <climits>
#include <string>

#include "platform/posix/text_file.h"

namespace platform::profile_file {
namespace {

// The value of `key` in `section`, blanks and one pair of enclosing quotes
// removed; nullopt when there is no such entry.
std::optional<std::string_view> find_entry(std::string_view text, std::string_view section,
                                           std::string_view key) {
  bool in_section = false;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = posix::trim(text.substr(0, end));
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (line.empty() || line.front() == ';') continue;
    if (line.front() == '[') {
      const std::size_t close = line.find(']');
      in_section = posix::equal_ignoring_case(posix::trim(line.substr(1, close - 1)), section);
      continue;
    }
    const std::size_t equals = line.find('=');
    if (!in_section || equals == std::string_view::npos) continue;
    if (!posix::equal_ignoring_case(posix::trim(line.substr(0, equals)), key)) continue;
    std::string_view value = posix::trim(line.substr(equals + 1));
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front()) {
      value = value.substr(1, value.size() - 2);
    }
    return value;
  }
  return std::nullopt;
}

// Leading blanks, an optional sign, decimal digits; the rest is ignored. No digits
// read as 0; a number beyond 32 bits is held at the nearest limit.
std::int32_t parse_int(std::string_view value) {
  value = posix::trim(value);
  bool negative = false;
  if (!value.empty() && (value.front() == '+' || value.front() == '-')) {
    negative = value.front() == '-';
    value.remove_prefix(1);
  }
  long long magnitude = 0;
  for (char c : value) {
    if (c < '0' || c > '9') break;
    magnitude = magnitude * 10 + (c - '0');
    if (magnitude > static_cast<long long>(INT_MAX) + 1)
      magnitude = static_cast<long long>(INT_MAX) + 1;
  }
  const long long number = negative ? -magnitude : magnitude;
  if (number > INT_MAX) return INT_MAX;
  return static_cast<std::int32_t>(number);
}

}  // namespace

std::optional<std::int32_t> find_int(std::string_view file_bytes, std::string_view section,
                                     std::string_view key) {
  std::string text;
  const char* reason = nullptr;
  if (!posix::decode_text(file_bytes, text, &reason)) return std::nullopt;
  const auto value = find_entry(text, section, key);
  // An entry with nothing after '=' reads like a missing one, as on Windows.
  if (!value || value->empty()) return std::nullopt;
  return parse_int(*value);
}

}  // namespace platform::profile_file
