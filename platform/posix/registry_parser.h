// The registry-export text format ("Windows Registry Editor Version 5.00" or
// "REGEDIT4"), read into the keys under HKEY_LOCAL_MACHINE. Pure: text in, keys
// and errors out, so that it can be tested and fuzzed without files.
#ifndef PLATFORM_POSIX_REGISTRY_PARSER_H
#define PLATFORM_POSIX_REGISTRY_PARSER_H

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace platform::registry_file {

struct Value {
  std::uint32_t type = 0;
  // The data as a narrow-character read hands it out: strings in UTF-8 with
  // their terminating zero.
  std::vector<unsigned char> data;
};

struct Key {
  std::map<std::string, Value> values;  // by case-folded name; "" is the default value
};

// The keys that key lines name, by case-folded path below HKEY_LOCAL_MACHINE,
// components joined by '\' ("software\\dravensys"); the root itself is "".
// Ancestors are not stored (a deep path would cost its length squared): a key
// exists when it is named or something below it is, as find_key answers.
using KeyMap = std::map<std::string, Key>;

struct ParseError {
  std::size_t line = 0;  // 1-based, the line where the entry starts
  std::string message;
};

inline constexpr std::size_t kMaxRecordedErrors = 16;

struct ParseResult {
  KeyMap keys;                     // what the well-formed entries gave
  std::vector<ParseError> errors;  // the first kMaxRecordedErrors, in file order
  std::size_t error_count = 0;     // all of them
};

// Parses the bytes of a registry file (UTF-8, with or without its mark, or
// UTF-16LE with its mark). Keys of other roots are checked but not kept.
ParseResult parse_registry(std::string_view file_bytes);

// The key at `folded_path`: the named one, an empty key when only keys below it
// are named, or null when there is none.
const Key* find_key(const KeyMap& keys, const std::string& folded_path);

// The folded form of a key path as `keys` uses it; false when a component is
// empty (a doubled, leading or trailing separator). An empty path is the root.
bool fold_key_path(std::string_view path, std::string& folded);

}  // namespace platform::registry_file

#endif
