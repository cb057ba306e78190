// The registry-export text format: what each form of value gives, and which lines
// are refused with which line number.
#include "platform/posix/registry_parser.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

namespace {

using platform::registry_file::parse_registry;
using platform::registry_file::ParseResult;
using Bytes = std::vector<unsigned char>;
using namespace std::string_literals;

// Both lines end in CRLF, yet many cases below append lines ending in a bare LF, so the parser has
// to take both endings, even mixed in one file.
constexpr const char* kHeader = "Windows Registry Editor Version 5.00\r\n\r\n";
// Carries its own line break, so value lines can be appended to it directly.
constexpr const char* kQVMan = "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Dravensys\\Quarvis\\QVMan]\r\n";
// The key as the parser stores it: root name dropped and letters in lower case. The tests look it
// up with a plain find, so it must match exactly.
constexpr const char* kQVManPath = "software\\dravensys\\quarvis\\qvman";

// Takes a view so that callers can pass a length and keep embedded zeros; a bare literal would end
// at its first zero. "/opt/dsp/lib" is 12 characters, so the caller gives 13 to include the
// terminator.
Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }

// Prints the recorded errors, which stop at the recording limit; error_count in the same result
// may be higher.
std::string errors_of(const ParseResult& result) {
  std::string text;
  for (const auto& error : result.errors)
    text += std::to_string(error.line) + ": " + error.message + "\n";
  return text;
}

// One registry file and the single value looked up in it. The expected data is the raw bytes: a
// dword appears low byte first, so fedcba98 becomes 98 BA DC FE, and a string includes its
// terminating zero.
struct ValueCase {
  const char* label;
  std::string file;
  const char* key;   // folded path
  const char* name;  // folded value name
  std::uint32_t type;
  Bytes data;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// ValueCase. Without it a failure would dump the bytes of the struct instead of the label.
void PrintTo(const ValueCase& c, std::ostream* out) { *out << c.label; }

class RegistryValueForms : public ::testing::TestWithParam<ValueCase> {};

// Any parse error fails the case before the lookups, so a value that was refused shows its message
// rather than just a missing key.
TEST_P(RegistryValueForms, GiveTheirData) {
  const ValueCase& c = GetParam();
  const ParseResult result = parse_registry(c.file);
  ASSERT_EQ(result.error_count, 0u) << errors_of(result);
  const auto key = result.keys.find(c.key);
  // Has to be an ASSERT: the next line dereferences the iterator, which must not be end(). The
  // same holds for the value below.
  ASSERT_NE(key, result.keys.end());
  const auto value = key->second.values.find(c.name);
  ASSERT_NE(value, key->second.values.end());
  EXPECT_EQ(value->second.type, c.type);
  EXPECT_EQ(value->second.data, c.data);
}

std::string in_qvman(const std::string& lines) { return std::string(kHeader) + kQVMan + lines; }

// Starts with the FF FE byte order mark, then writes each 16-bit unit low byte first: U+00E9
// becomes E9 00. Working by unit, it would write a surrogate pair as its two halves in order.
std::string utf16le(std::u16string_view text) {
  std::string bytes = "\xFF\xFE";
  for (char16_t unit : text) {
    bytes += static_cast<char>(unit & 0xFF);
    bytes += static_cast<char>(unit >> 8);
  }
  return bytes;
}

// In multi_string_unicode the ten bytes are five UTF-16 units: 'a', 0, U+00E9, 0, 0. As UTF-8 the
// accented letter takes two bytes, C3 A9, which gives the six bytes expected. In
// later_definition_wins the second key line and value name differ in case from the first, so both
// dwords land on one value and 2 replaces 1.
const ValueCase kValueCases[] = {
    {"dword",
     in_qvman("\"QVCRTDebug\"=dword:00000001\r\n"),
     kQVManPath,
     "qvcrtdebug",
     4,
     {1, 0, 0, 0}},
    {"dword_few_digits", in_qvman("\"d\"=dword:1F\n"), kQVManPath, "d", 4, {0x1F, 0, 0, 0}},
    {"dword_all_bits",
     in_qvman("\"d\"=dword:fedcba98\n"),
     kQVManPath,
     "d",
     4,
     {0x98, 0xBA, 0xDC, 0xFE}},
    {"string_keeps_terminating_zero", in_qvman("\"0\"=\"/opt/dsp/lib\"\n"), kQVManPath, "0", 1,
     bytes_of(std::string_view("/opt/dsp/lib\0", 13))},
    {"string_escapes",
     in_qvman(R"("p"="C:\\dsp\\\"x\"")"
              "\n"),
     kQVManPath, "p", 1, bytes_of(std::string_view("C:\\dsp\\\"x\"\0", 11))},
    {"empty_string", in_qvman("\"e\"=\"\"\n"), kQVManPath, "e", 1, {0}},
    {"blanks_around_equals",
     in_qvman("\"a\" = dword:00000002\n"),
     kQVManPath,
     "a",
     4,
     {2, 0, 0, 0}},
    {"binary", in_qvman("\"b\"=hex:01,ff,0a\n"), kQVManPath, "b", 3, {1, 0xFF, 0x0A}},
    {"binary_empty", in_qvman("\"b\"=hex:\n"), kQVManPath, "b", 3, {}},
    {"binary_continued",
     in_qvman("\"b\"=hex:01,02,\\\r\n  03,04\r\n"),
     kQVManPath,
     "b",
     3,
     {1, 2, 3, 4}},
    {"qword",
     in_qvman("\"q\"=hex(b):01,00,00,00,00,00,00,00\n"),
     kQVManPath,
     "q",
     11,
     {1, 0, 0, 0, 0, 0, 0, 0}},
    // A Version 5.00 file holds string types in hex as UTF-16LE; they read as UTF-8.
    {"expand_string_unicode", in_qvman("\"x\"=hex(2):25,00,41,00,25,00,00,00\n"), kQVManPath, "x",
     2, bytes_of(std::string_view("%A%\0", 4))},
    {"multi_string_unicode", in_qvman("\"m\"=hex(7):61,00,00,00,e9,00,00,00,00,00\n"), kQVManPath,
     "m", 7, bytes_of(std::string_view("a\0\xC3\xA9\0\0", 6))},
    {"expand_string_ansi", std::string("REGEDIT4\n\n") + kQVMan + "\"x\"=hex(2):25,41,25,00\n",
     kQVManPath, "x", 2, bytes_of(std::string_view("%A%\0", 4))},
    {"default_value", in_qvman("@=\"d\"\n"), kQVManPath, "", 1, {'d', 0}},
    {"key_and_name_fold_case",
     std::string(kHeader) + "[HKEY_LOCAL_MACHINE\\SoftWare\\Tavik]\n\"Console\"=dword:1\n",
     "software\\tavik",
     "console",
     4,
     {1, 0, 0, 0}},
    {"later_definition_wins",
     in_qvman("\"a\"=dword:1\n") +
         "[hkey_local_machine\\software\\DRAVENSYS\\quarvis\\qvman]\n\"A\"=dword:2\n",
     kQVManPath,
     "a",
     4,
     {2, 0, 0, 0}},
    {"comments_and_blank_lines",
     in_qvman("; a comment\n\n   \n\"a\"=dword:3\n; \"a\"=dword:4\n"),
     kQVManPath,
     "a",
     4,
     {3, 0, 0, 0}},
    {"utf8_byte_order_mark",
     "\xEF\xBB\xBF" + in_qvman("\"a\"=dword:5\n"),
     kQVManPath,
     "a",
     4,
     {5, 0, 0, 0}},
    {"utf16le_file",
     utf16le(u"Windows Registry Editor Version 5.00\r\n\r\n"
             u"[HKEY_LOCAL_MACHINE\\SOFTWARE\\Dravensys\\Quarvis\\QVMan\\DLLpath]\r\n"
             u"\"0\"=\"/opt/d\u00e9v\"\r\n"),
     "software\\dravensys\\quarvis\\qvman\\dllpath", "0", 1,
     bytes_of(std::string_view("/opt/d\xC3\xA9v\0", 10))},
};

// The label becomes part of the test name, so each must be unique in the table and made of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Forms, RegistryValueForms, ::testing::ValuesIn(kValueCases),
                         [](const auto& info) { return std::string(info.param.label); });

// The map stores just the key that was written; find_key works out the ancestors from the paths
// that lie below them.
TEST(RegistryParser, KeysBelowImplyTheirAncestors) {
  const ParseResult result = parse_registry(in_qvman("\"a\"=dword:1\n"));
  // One entry, although five paths are found below: the four ancestors are not stored as keys of
  // their own.
  EXPECT_EQ(result.keys.size(), 1u);
  for (const char* path :
       {"", "software", "software\\dravensys", "software\\dravensys\\quarvis", kQVManPath}) {
    EXPECT_NE(platform::registry_file::find_key(result.keys, path), nullptr) << path;
  }
  // The first two are textual prefixes of the stored path that stop inside a component, so a plain
  // prefix comparison would wrongly find them. The third goes one level deeper than the stored
  // key.
  for (const char* path :
       {"softwar", "software\\dravensys\\q", "software\\dravensys\\quarvis\\qvman\\x"}) {
    EXPECT_EQ(platform::registry_file::find_key(result.keys, path), nullptr) << path;
  }
  // The root follows the same rule as other ancestors: with no key below it, it does not exist
  // either.
  EXPECT_EQ(platform::registry_file::find_key(parse_registry("").keys, ""), nullptr);
}

// Value lines under another root must still parse, and must not fall to an earlier key or be
// refused as having no key.
TEST(RegistryParser, OtherRootsAreCheckedButNotKept) {
  const ParseResult result = parse_registry(std::string(kHeader) +
                                            "[HKEY_CURRENT_USER\\Software\\X]\n\"a\"=dword:1\n"
                                            "[HKEY_USERS\\.DEFAULT]\n\"b\"=\"x\"\n");
  EXPECT_EQ(result.error_count, 0u) << errors_of(result);
  EXPECT_TRUE(result.keys.empty());
}

// Deleting S\A takes S\A\B with it but leaves S\AB, which shares the letters and not the
// component. The deleting line is in lower case, so it matches by folded path. Deleting the value
// "c" leaves its key in place, empty. The value line after the deleted key neither brings the key
// back nor counts as an error.
TEST(RegistryParser, DeletionsRemoveKeysAndValues) {
  const ParseResult result =
      parse_registry(std::string(kHeader) +
                     "[HKEY_LOCAL_MACHINE\\S\\A]\n\"a\"=dword:1\n\"b\"=dword:2\n"
                     "[HKEY_LOCAL_MACHINE\\S\\A\\B]\n"
                     "[HKEY_LOCAL_MACHINE\\S\\AB]\n"
                     "[HKEY_LOCAL_MACHINE\\S\\C]\n\"c\"=dword:3\n\"c\"=-\n"
                     "[-HKEY_LOCAL_MACHINE\\s\\a]\n\"ignored\"=dword:4\n");
  EXPECT_EQ(result.error_count, 0u) << errors_of(result);
  EXPECT_EQ(result.keys.count("s\\a"), 0u);
  EXPECT_EQ(result.keys.count("s\\a\\b"), 0u);
  EXPECT_EQ(result.keys.count("s\\ab"), 1u);
  // An ASSERT, because at() on the next line throws when the key is missing.
  ASSERT_EQ(result.keys.count("s\\c"), 1u);
  EXPECT_TRUE(result.keys.at("s\\c").values.empty());
}

// A header is demanded once there is something other than blanks; blank text passes without one,
// while the no_header case below is refused. The last text also shows that a header needs no line
// break after it.
TEST(RegistryParser, EmptyTextHasNoKeysAndNoErrors) {
  for (const char* text :
       {"", "\r\n  \n", "Windows Registry Editor Version 5.00\r\n", "REGEDIT4"}) {
    const ParseResult result = parse_registry(text);
    EXPECT_EQ(result.error_count, 0u) << text;
    EXPECT_TRUE(result.keys.empty()) << text;
  }
}

struct ErrorCase {
  const char* label;
  // A std::string because two cases contain NUL bytes; their literals carry the s suffix, which
  // keeps the bytes after the first NUL.
  std::string file;
  std::size_t line;
  // Just a fragment of the message, so the rest of the wording can change without touching the
  // table.
  const char* message_part;
};

void PrintTo(const ErrorCase& c, std::ostream* out) { *out << c.label; }

class RegistryMalformed : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(RegistryMalformed, ReportsTheLine) {
  const ErrorCase& c = GetParam();
  const ParseResult result = parse_registry(c.file);
  // Also guards errors[0] below, which needs a recorded error.
  ASSERT_EQ(result.error_count, 1u) << errors_of(result);
  EXPECT_EQ(result.errors[0].line, c.line) << result.errors[0].message;
  EXPECT_NE(result.errors[0].message.find(c.message_part), std::string::npos)
      << result.errors[0].message;
}

// kHeader is two lines, kQVMan the third; the first value line is line 4.
const ErrorCase kErrorCases[] = {
    {"no_header", "[HKEY_LOCAL_MACHINE\\A]\n", 1, "not a registry file"},
    {"utf16_big_endian", "\xFE\xFF\0W"s, 1, "big-endian"},
    {"utf16_without_mark", "W\0i\0n\0"s, 1, "NUL byte"},
    {"value_before_key", std::string(kHeader) + "\"a\"=dword:1\n", 3, "before any key line"},
    {"unknown_data", in_qvman("\"a\"=foo\n"), 4, "unknown kind of data"},
    {"dword_too_long", in_qvman("\"a\"=dword:123456789\n"), 4, "dword"},
    {"dword_not_hex", in_qvman("\"a\"=dword:12g4\n"), 4, "dword"},
    {"dword_empty", in_qvman("\"a\"=dword:\n"), 4, "dword"},
    {"hex_bad_byte", in_qvman("\"a\"=hex:01,2g\n"), 4, "hex data"},
    {"hex_three_digits", in_qvman("\"a\"=hex:123\n"), 4, "hex data"},
    {"hex_empty_byte", in_qvman("\"a\"=hex:01,,02\n"), 4, "hex data"},
    {"hex_bad_type", in_qvman("\"a\"=hex(zz):01\n"), 4, "hex(type)"},
    {"hex_no_colon", in_qvman("\"a\"=hex 01\n"), 4, "':'"},
    {"hex_continues_past_end", in_qvman("\"a\"=hex:01,\\\n"), 4, "end of the file"},
    {"missing_equals", in_qvman("\"a\" dword:1\n"), 4, "'='"},
    {"unterminated_name", in_qvman("\"a=dword:1\n"), 4, "not closed"},
    {"unterminated_string", in_qvman("\"a\"=\"abc\n"), 4, "not closed"},
    {"single_backslash_in_string", in_qvman("\"a\"=\"C:\\dsp\"\n"), 4, "backslash"},
    {"text_after_string", in_qvman("\"a\"=\"x\" y\n"), 4, "after the closing quote"},
    {"key_without_bracket", std::string(kHeader) + "[HKEY_LOCAL_MACHINE\\A\n", 3, "']'"},
    {"key_text_after_bracket", std::string(kHeader) + "[HKEY_LOCAL_MACHINE\\A] x\n", 3, "']'"},
    {"key_doubled_separator", std::string(kHeader) + "[HKEY_LOCAL_MACHINE\\A\\\\B]\n", 3,
     "empty component"},
    {"key_trailing_separator", std::string(kHeader) + "[HKEY_LOCAL_MACHINE\\A\\]\n", 3,
     "empty component"},
    {"unknown_root", std::string(kHeader) + "[HKLM\\A]\n", 3, "unknown root"},
    {"stray_line", in_qvman("garbage\n"), 4, "expected a key line"},
    // The error is counted from the line where the continued value starts.
    {"line_after_continuation", in_qvman("\"b\"=hex:01,\\\n  02\n\"c\"=nope\n"), 6, "unknown kind"},
};

INSTANTIATE_TEST_SUITE_P(Lines, RegistryMalformed, ::testing::ValuesIn(kErrorCases),
                         [](const auto& info) { return std::string(info.param.label); });

TEST(RegistryParser, RecordsOnlyTheFirstErrors) {
  std::string file = in_qvman("");
  for (int i = 0; i < 40; ++i) file += "bad\n";
  const ParseResult result = parse_registry(file);
  EXPECT_EQ(result.error_count, 40u);
  ASSERT_EQ(result.errors.size(), platform::registry_file::kMaxRecordedErrors);
  EXPECT_EQ(result.errors.front().line, 4u);
}

// Whatever the text, the errors are counted, kept up to the limit and point at
// lines of the file.
void expect_errors_consistent(const ParseResult& result, std::string_view file) {
  EXPECT_EQ(result.errors.size(),
            std::min(result.error_count, platform::registry_file::kMaxRecordedErrors));
  const std::size_t lines =
      static_cast<std::size_t>(std::count(file.begin(), file.end(), '\n')) + 1;
  for (const auto& error : result.errors) {
    EXPECT_GE(error.line, 1u);
    EXPECT_LE(error.line, lines) << error.message;
  }
}

// Every cut of a well-formed file, and every byte of it replaced by a character
// that matters to the format, parses without fault (the sanitizer builds check)
// with errors that make sense.
TEST(RegistryParser, DamagedFilesNeverFault) {
  // Holds a dword, a string, a default value, a continued hex value and a key deletion, so that
  // the damage reaches each of these paths in the parser.
  const std::string file = in_qvman(
      "\"QVCRTDebug\"=dword:00000001\r\n\"0\"=\"/opt/dsp/lib\"\r\n@=\"x\\\\y\"\r\n"
      "\"b\"=hex(7):61,00,00,\\\r\n  00,00,00\r\n[-HKEY_LOCAL_MACHINE\\SOFTWARE\\X]\r\n");
  const char replacements[] = {'\0', '\\', '"', '[', ']', '\n', ',', '(', ':', '\xFF'};
  // Runs up to and including the full size, so both the empty text and the undamaged file are
  // among the cuts.
  for (std::size_t cut = 0; cut <= file.size(); ++cut) {
    const std::string_view cut_file = std::string_view(file).substr(0, cut);
    expect_errors_consistent(parse_registry(cut_file), cut_file);
  }
  for (std::size_t at = 0; at < file.size(); ++at) {
    for (char c : replacements) {
      // A fresh copy each time, so that one byte at most differs from the well-formed file. A
      // replaced byte can add or remove a line break, which is why the lines are counted in the
      // damaged text.
      std::string damaged = file;
      damaged[at] = c;
      expect_errors_consistent(parse_registry(damaged), damaged);
    }
  }
}

}  // namespace
