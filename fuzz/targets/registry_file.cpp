// The registry file: any bytes as the file's contents. Beyond not crashing, the
// result must be consistent: errors counted and in file order, keys and value
// names folded, every named key and its ancestors found, and a file written
// back from the keys read again to the same keys.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "fuzz/support/check.h"
#include "platform/posix/registry_parser.h"
#include "platform/posix/text_file.h"

namespace {

namespace reg = platform::registry_file;

// Looks at the ASCII letters A to Z only; other bytes, including those of non-ASCII characters,
// pass as they are.
bool is_folded(std::string_view text) {
  for (char c : text)
    if (c >= 'A' && c <= 'Z') return false;
  return true;
}

// The list of errors is capped while the count goes on, so the two may differ only when the list
// is full.
void check_errors(std::string_view bytes, const reg::ParseResult& parsed) {
  CRT_FUZZ_CHECK(parsed.errors.size() <= reg::kMaxRecordedErrors);
  CRT_FUZZ_CHECK(parsed.errors.size() <= parsed.error_count);
  CRT_FUZZ_CHECK(parsed.errors.size() == reg::kMaxRecordedErrors ||
                 parsed.errors.size() == parsed.error_count);
  std::string text;
  const char* reason = nullptr;
  const std::size_t lines =
      platform::posix::decode_text(bytes, text, &reason)
          ? static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1
          : 1;
  std::size_t previous = 1;
  for (const auto& error : parsed.errors) {
    CRT_FUZZ_CHECK(error.line >= previous && error.line <= lines);
    CRT_FUZZ_CHECK(!error.message.empty());
    previous = error.line;
  }
}

void check_keys(const reg::KeyMap& keys) {
  for (const auto& [path, key] : keys) {
    CRT_FUZZ_CHECK(is_folded(path));
    std::string folded;
    // Folding a path that is already folded must give the same path back.
    CRT_FUZZ_CHECK(reg::fold_key_path(path, folded) && folded == path);
    // Compares addresses: the lookup must return this very entry, not another that looks alike.
    CRT_FUZZ_CHECK(reg::find_key(keys, path) == &key);
    // Cuts the path at each backslash: for "a\b\c" it looks up "a", then "a\b".
    for (std::size_t cut = path.find('\\'); cut != std::string::npos;
         cut = path.find('\\', cut + 1))
      CRT_FUZZ_CHECK(reg::find_key(keys, path.substr(0, cut)) != nullptr);
    CRT_FUZZ_CHECK(reg::find_key(keys, "") != nullptr);
    for (const auto& [name, value] : key.values) CRT_FUZZ_CHECK(is_folded(name));
  }
}

void append_quoted(std::string& out, std::string_view text) {
  out += '"';
  for (char c : text) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  out += '"';
}

// The keys as a REGEDIT4 file (whose hex data is taken as written), every value
// as hex(type) continued over lines.
std::string write_registry(const reg::KeyMap& keys) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out = "REGEDIT4\r\n";
  for (const auto& [path, key] : keys) {
    // The empty path is the root key itself, written without a trailing backslash.
    out += path.empty() ? "\r\n[HKEY_LOCAL_MACHINE]\r\n"
                        : "\r\n[HKEY_LOCAL_MACHINE\\" + path + "]\r\n";
    for (const auto& [name, value] : key.values) {
      if (name.empty()) {
        out += '@';
      } else {
        append_quoted(out, name);
      }
      char type[16];
      std::snprintf(type, sizeof type, "%x", static_cast<unsigned>(value.type));
      out += std::string("=hex(") + type + "):";
      for (std::size_t i = 0; i < value.data.size(); ++i) {
        // Breaks the line before bytes 16, 32 and so on: 17 bytes give sixteen on the first line,
        // then a comma, a backslash and the last byte on the next.
        if (i > 0) out += i % 16 == 0 ? ",\\\r\n  " : ",";
        out += kDigits[value.data[i] >> 4];
        out += kDigits[value.data[i] & 15];
      }
      out += "\r\n";
    }
  }
  return out;
}

// Walks both maps side by side. The sizes are compared first at both levels, because the loops
// test only the first map's end and would run past a shorter second one.
bool same_keys(const reg::KeyMap& a, const reg::KeyMap& b) {
  if (a.size() != b.size()) return false;
  for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j) {
    if (i->first != j->first || i->second.values.size() != j->second.values.size()) return false;
    for (auto v = i->second.values.begin(), w = j->second.values.begin();
         v != i->second.values.end(); ++v, ++w) {
      if (v->first != w->first || v->second.type != w->second.type ||
          v->second.data != w->second.data)
        return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const reg::ParseResult parsed = reg::parse_registry(bytes);
  check_errors(bytes, parsed);
  check_keys(parsed.keys);
  // Only input read without errors is written back; the second reading must then be free of errors
  // too and give equal keys, types and data.
  if (parsed.error_count == 0) {
    const reg::ParseResult again = reg::parse_registry(write_registry(parsed.keys));
    CRT_FUZZ_CHECK(again.error_count == 0);
    CRT_FUZZ_CHECK(same_keys(parsed.keys, again.keys));
  }
  return 0;
}
