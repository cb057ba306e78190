// Reads registry-export text line by line: a header, then key lines
// "[ROOT\path]" (or "[-ROOT\path]" to delete) each followed by value lines
// "name"=data, with "@" for the default value.
#include "platform/posix/registry_parser.h"

#include <algorithm>
#include <optional>

#include "platform/posix/text_file.h"
#include "platform/registry.h"

namespace platform::registry_file {
namespace {

using posix::equal_ignoring_case;
using posix::fold_case;
using posix::trim;

constexpr std::string_view kHeaderUnicode = "Windows Registry Editor Version 5.00";
constexpr std::string_view kHeaderAnsi = "REGEDIT4";
constexpr std::string_view kLocalMachine = "HKEY_LOCAL_MACHINE";

// Value types whose hex data a Version 5.00 file holds as UTF-16LE text:
// REG_SZ, REG_EXPAND_SZ, REG_MULTI_SZ.
constexpr std::uint32_t kStringTypes[] = {1, 2, 7};

std::string_view trim_left(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  return text;
}

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && equal_ignoring_case(text.substr(0, prefix.size()), prefix);
}

std::optional<unsigned> hex_digit(char c) {
  if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<unsigned>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<unsigned>(c - 'A' + 10);
  return std::nullopt;
}

// 1 to `max_digits` hex digits and nothing else.
std::optional<std::uint32_t> parse_hex_number(std::string_view digits, std::size_t max_digits) {
  if (digits.empty() || digits.size() > max_digits) return std::nullopt;
  std::uint32_t number = 0;
  for (char c : digits) {
    const auto digit = hex_digit(c);
    if (!digit) return std::nullopt;
    number = number << 4 | *digit;
  }
  return number;
}

// "00,1f,ff" with optional blanks and one trailing comma.
bool parse_hex_bytes(std::string_view text, std::vector<unsigned char>& bytes) {
  text = trim(text);
  while (!text.empty()) {
    const std::size_t comma = text.find(',');
    const auto byte = parse_hex_number(trim(text.substr(0, comma)), 2);
    if (!byte) return false;
    bytes.push_back(static_cast<unsigned char>(*byte));
    if (comma == std::string_view::npos) break;
    text = trim(text.substr(comma + 1));
  }
  return true;
}

// A quoted string at the front of `rest`, with the escapes \\ and \"; `rest` is
// left after the closing quote.
bool read_quoted(std::string_view& rest, std::string& out, const char** why) {
  if (rest.empty() || rest.front() != '"') {
    *why = "expected a quoted string";
    return false;
  }
  for (std::size_t i = 1; i < rest.size(); ++i) {
    const char c = rest[i];
    if (c == '"') {
      rest.remove_prefix(i + 1);
      return true;
    }
    if (c == '\\') {
      if (i + 1 == rest.size() || (rest[i + 1] != '\\' && rest[i + 1] != '"')) {
        *why = "a backslash in a quoted string must be written \\\\ (or \\\" for a quote)";
        return false;
      }
      ++i;
    }
    out += rest[i];
  }
  *why = "a quoted string is not closed on its line";
  return false;
}

// Where the keys below `path` begin in the map's order; they run on while their
// paths start with `below`.
KeyMap::const_iterator first_below(const KeyMap& keys, const std::string& path,
                                   std::string& below) {
  below = path.empty() ? std::string() : path + "\\";
  auto it = keys.lower_bound(below);
  // The root's own entry "" is not below the root.
  if (path.empty() && it != keys.end() && it->first.empty()) ++it;
  return it;
}

bool starts_with(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

void delete_key_tree(KeyMap& keys, const std::string& path) {
  keys.erase(path);
  std::string below;
  for (auto it = first_below(keys, path, below);
       it != keys.end() && starts_with(it->first, below);) {
    it = keys.erase(it);
  }
}

class Parser {
 public:
  Parser(std::string_view text, ParseResult& result) : text_(text), result_(result) {}

  void run() {
    if (!read_header()) return;
    std::string_view line;
    while (next_line(line)) {
      line = trim(line);
      if (line.empty() || line.front() == ';') continue;
      if (line.front() == '[') {
        key_line(line);
      } else if (line.front() == '"' || line.front() == '@') {
        value_line(line);
      } else {
        error(line_number_,
              "expected a key line \"[...]\", a value line \"name\"=... or a comment");
      }
    }
  }

 private:
  enum class Section { none, local_machine, other_root };

  bool next_line(std::string_view& line) {
    if (position_ >= text_.size()) return false;
    const std::size_t end = text_.find('\n', position_);
    const std::size_t stop = end == std::string_view::npos ? text_.size() : end;
    line = text_.substr(position_, stop - position_);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    position_ = stop + 1;
    ++line_number_;
    return true;
  }

  void error(std::size_t line, std::string message) {
    ++result_.error_count;
    if (result_.errors.size() < kMaxRecordedErrors)
      result_.errors.push_back({line, std::move(message)});
  }

  bool read_header() {
    std::string_view line;
    while (next_line(line)) {
      line = trim(line);
      if (line.empty() || line.front() == ';') continue;
      if (line == kHeaderUnicode || line == kHeaderAnsi) {
        unicode_ = line == kHeaderUnicode;
        return true;
      }
      error(line_number_, "not a registry file: the first line must be \"" +
                              std::string(kHeaderUnicode) + "\" or \"" + std::string(kHeaderAnsi) +
                              "\"");
      return false;
    }
    return false;  // nothing but blank lines: no keys
  }

  void key_line(std::string_view line) {
    section_ = Section::none;
    seen_key_line_ = true;
    const std::size_t close = line.rfind(']');
    if (close == std::string_view::npos || close + 1 != line.size()) {
      error(line_number_, "a key line must end with ']'");
      return;
    }
    std::string_view name = line.substr(1, close - 1);
    const bool deletion = !name.empty() && name.front() == '-';
    if (deletion) name.remove_prefix(1);
    const std::size_t separator = name.find('\\');
    const std::string_view root = name.substr(0, separator);
    const std::string_view path =
        separator == std::string_view::npos ? std::string_view() : name.substr(separator + 1);
    std::string folded;
    if (!fold_key_path(path, folded) || (separator != std::string_view::npos && path.empty())) {
      error(line_number_, "a key path has an empty component");
      return;
    }
    if (!equal_ignoring_case(root, kLocalMachine)) {
      if (!starts_with_ignoring_case(root, "HKEY_")) {
        error(line_number_, "unknown root key \"" + std::string(root) + "\"");
        return;
      }
      section_ = deletion ? Section::none : Section::other_root;
      return;
    }
    if (deletion) {
      delete_key_tree(result_.keys, folded);
      return;
    }
    result_.keys[folded];
    section_ = Section::local_machine;
    key_path_ = std::move(folded);
  }

  void value_line(std::string_view line) {
    const std::size_t start = line_number_;
    std::string name;
    const char* why = nullptr;
    std::string_view rest = line;
    if (rest.front() == '@') {
      rest.remove_prefix(1);
    } else if (!read_quoted(rest, name, &why)) {
      error(start, std::string("value name: ") + why);
      return;
    }
    rest = trim_left(rest);
    if (rest.empty() || rest.front() != '=') {
      error(start, "expected '=' after the value name");
      return;
    }
    rest = trim_left(rest.substr(1));

    Value value;
    bool remove = false;
    if (!rest.empty() && rest.front() == '"') {
      std::string text;
      if (!read_quoted(rest, text, &why)) {
        error(start, std::string("string data: ") + why);
        return;
      }
      if (!trim(rest).empty()) {
        error(start, "unexpected text after the closing quote");
        return;
      }
      value.type = kRegSz;
      value.data.assign(text.begin(), text.end());
      value.data.push_back(0);
    } else if (rest == "-") {
      remove = true;
    } else if (starts_with_ignoring_case(rest, "dword:")) {
      const auto number = parse_hex_number(trim(rest.substr(6)), 8);
      if (!number) {
        error(start, "dword data must be 1 to 8 hex digits");
        return;
      }
      value.type = kRegDword;
      for (int shift = 0; shift < 32; shift += 8)
        value.data.push_back(static_cast<unsigned char>(*number >> shift));
    } else if (starts_with_ignoring_case(rest, "hex")) {
      if (!hex_value(rest, start, value)) return;
    } else {
      error(start, "unknown kind of data (expected \"string\", dword:, hex:, hex(type): or -)");
      return;
    }

    if (section_ == Section::none) {
      // Under a deleted or a malformed key line the value has nowhere to go.
      if (!seen_key_line_) error(start, "a value line before any key line");
      return;
    }
    if (section_ == Section::other_root) return;
    auto& values = result_.keys[key_path_].values;
    if (remove) {
      values.erase(fold_case(name));
    } else {
      values[fold_case(name)] = std::move(value);
    }
  }

  // "hex:..." or "hex(type):...", continued over lines that end with '\'.
  bool hex_value(std::string_view rest, std::size_t start, Value& value) {
    rest.remove_prefix(3);
    value.type = kRegBinary;
    if (!rest.empty() && rest.front() == '(') {
      const std::size_t close = rest.find(')');
      const auto type = close == std::string_view::npos
                            ? std::nullopt
                            : parse_hex_number(rest.substr(1, close - 1), 8);
      if (!type) {
        error(start, "hex(type): the type must be 1 to 8 hex digits");
        return false;
      }
      value.type = *type;
      rest.remove_prefix(close + 1);
    }
    if (rest.empty() || rest.front() != ':') {
      error(start, "expected ':' after hex");
      return false;
    }
    rest.remove_prefix(1);
    std::string joined;
    std::string_view piece = trim(rest);
    while (!piece.empty() && piece.back() == '\\') {
      joined.append(piece.substr(0, piece.size() - 1));
      std::string_view next;
      if (!next_line(next)) {
        error(start, "hex data continues past the end of the file");
        return false;
      }
      piece = trim(next);
    }
    joined.append(piece);
    if (!parse_hex_bytes(joined, value.data)) {
      error(start, "hex data must be bytes of 1 or 2 hex digits separated by commas");
      return false;
    }
    if (unicode_) {
      for (std::uint32_t type : kStringTypes) {
        if (value.type != type) continue;
        const std::string text = posix::utf16le_to_utf8(value.data.data(), value.data.size());
        value.data.assign(text.begin(), text.end());
      }
    }
    return true;
  }

  std::string_view text_;
  ParseResult& result_;
  std::size_t position_ = 0;
  std::size_t line_number_ = 0;
  bool unicode_ = false;  // Version 5.00: string types in hex are UTF-16LE
  Section section_ = Section::none;
  bool seen_key_line_ = false;
  std::string key_path_;
};

}  // namespace

const Key* find_key(const KeyMap& keys, const std::string& folded_path) {
  static const Key kImplied;
  const auto named = keys.find(folded_path);
  if (named != keys.end()) return &named->second;
  std::string below;
  const auto it = first_below(keys, folded_path, below);
  return it != keys.end() && starts_with(it->first, below) ? &kImplied : nullptr;
}

bool fold_key_path(std::string_view path, std::string& folded) {
  folded.clear();
  if (path.empty()) return true;
  for (std::size_t begin = 0;;) {
    const std::size_t end = path.find('\\', begin);
    const std::string_view component = path.substr(begin, end - begin);
    if (component.empty()) return false;
    if (begin > 0) folded += '\\';
    folded += fold_case(component);
    if (end == std::string_view::npos) return true;
    begin = end + 1;
  }
}

ParseResult parse_registry(std::string_view file_bytes) {
  ParseResult result;
  std::string text;
  const char* reason = nullptr;
  if (!posix::decode_text(file_bytes, text, &reason)) {
    result.errors.push_back({1, reason});
    result.error_count = 1;
    return result;
  }
  const std::size_t nul = text.find('\0');
  if (nul != std::string::npos) {
    const auto line = static_cast<std::size_t>(std::count(
                          text.begin(), text.begin() + static_cast<std::ptrdiff_t>(nul), '\n')) +
                      1;
    result.errors.push_back(
        {line, "the file holds a NUL byte (UTF-16 text without its byte-order mark?)"});
    result.error_count = 1;
    return result;
  }
  Parser(text, result).run();
  return result;
}

}  // namespace platform::registry_file
