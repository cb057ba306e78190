// The library's settings on Linux, a registry file: it is read with the
// library's own reader, so qvrun sees what the library would see; the library
// then reads a copy with the byte order (and the trace switch) added, which
// qvrun checks reads back as meant.
#include "tools/qvrun/library_settings.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "platform/config.h"
#include "platform/posix/registry_parser.h"
#include "platform/posix/text_file.h"

namespace qvrun {
namespace {

namespace reg = platform::registry_file;

constexpr std::size_t kMaxSettingsFileSize = 16u << 20;  // what the library reads at most
constexpr const char kQvmanKey[] = "SOFTWARE\\Dravensys\\Quarvis\\QVMan";
constexpr const char kEndiannessValue[] = "DefaultEndianness";
constexpr const char kDebugValue[] = "QVCRTDebug";
constexpr const char kFreshHeader[] = "Windows Registry Editor Version 5.00\n";

// A value as the library reads its start-up settings: up to four bytes give the
// low-order bytes of a 32-bit number; a missing key or value, or longer data,
// leaves the default.
std::optional<std::uint32_t> read_word(const reg::KeyMap& keys, const char* key_path, const char* name) {
  std::string folded;
  if (!reg::fold_key_path(key_path, folded)) return std::nullopt;
  const reg::Key* key = reg::find_key(keys, folded);
  if (key == nullptr) return std::nullopt;
  auto found = key->values.find(platform::posix::fold_case(name));
  if (found == key->values.end() || found->second.data.size() > 4) return std::nullopt;
  std::uint32_t word = 0;
  for (std::size_t i = 0; i < found->second.data.size(); ++i)
    word |= static_cast<std::uint32_t>(found->second.data[i]) << (8 * i);
  return word;
}

std::string describe(const reg::ParseResult& parsed) {
  const reg::ParseError& first = parsed.errors.front();
  std::string text = "line " + std::to_string(first.line) + ": " + first.message;
  if (parsed.error_count > 1) text += " (and " + std::to_string(parsed.error_count - 1) + " more)";
  return text;
}

std::string order_name(ByteOrder order) { return order == ByteOrder::big ? "big-endian" : "little-endian"; }

bool write_file(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  return static_cast<bool>(out);
}

// The file's bytes, nullopt when there is none; false with `problem` when it
// exists but cannot be read (the library would use none of it).
bool load(const std::string& path, std::optional<std::string>* bytes, std::string* problem) {
  platform::posix::FileBytes file = platform::posix::read_whole_file(path, kMaxSettingsFileSize);
  switch (file.status) {
    case platform::posix::FileStatus::ok:
      *bytes = std::move(file.bytes);
      return true;
    case platform::posix::FileStatus::missing:
      bytes->reset();
      return true;
    case platform::posix::FileStatus::failed:
      *problem = std::generic_category().message(file.error);
      return false;
    case platform::posix::FileStatus::too_large:
      *problem = "larger than 16 MiB";
      return false;
  }
  return false;
}

// A string as a registry file writes it: backslashes and quotes escaped.
std::string reg_string(const std::string& text) {
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '\\' || c == '"') quoted += '\\';
    quoted += c;
  }
  return quoted + "\"";
}

// The "Policy" key's lines for the confinement options; false with `error`
// when the root cannot be used. --sandbox makes its directory (and the tmp
// directory the temporary names are made in) if need be.
bool policy_lines(const PolicyOptions& policy, std::string* lines, std::string* error) {
  std::string text = std::string("\n; qvrun: confinement\n[HKEY_LOCAL_MACHINE\\") + kQvmanKey + "\\Policy]\n";
  if (policy.root) {
    std::error_code failed;
    if (policy.sandbox) std::filesystem::create_directories(std::filesystem::path(*policy.root) / "tmp", failed);
    const std::filesystem::path root = std::filesystem::canonical(*policy.root, failed);
    if (failed || !std::filesystem::is_directory(root)) {
      *error = "--root " + *policy.root + ": not a directory";
      return false;
    }
    text += "\"Root\"=" + reg_string(root.string()) + "\n";
  }
  if (policy.read_only) text += "\"Files\"=\"read-only\"\n";
  if (policy.network) text += "\"Network\"=" + reg_string(*policy.network) + "\n";
  if (policy.private_environment) text += "\"Environment\"=\"private\"\n";
  *lines = std::move(text);
  return true;
}

}  // namespace

SettingsFileOrder read_settings_order(const std::optional<std::string>& bytes) {
  SettingsFileOrder result;
  if (!bytes) return result;
  reg::ParseResult parsed = reg::parse_registry(*bytes);
  if (parsed.error_count > 0) {
    result.readable = false;
    result.problem = describe(parsed);
    return result;
  }
  const char* reason = nullptr;
  if (!platform::posix::decode_text(*bytes, result.text, &reason)) {
    result.readable = false;
    result.problem = reason;
    result.text.clear();
    return result;
  }
  result.endianness = read_word(parsed.keys, kQvmanKey, kEndiannessValue);
  return result;
}

std::optional<std::string> settings_overlay(std::string_view file_text, ByteOrder order, bool trace) {
  const std::uint32_t endianness = endianness_of_order(order);
  std::string text = file_text.empty() ? std::string(kFreshHeader) : std::string(file_text);
  char lines[256];
  std::snprintf(lines, sizeof lines,
                "\n\n; qvrun: the boards' byte order%s\n[HKEY_LOCAL_MACHINE\\%s]\n\"%s\"=dword:%08x\n%s",
                trace ? " and tracing" : "", kQvmanKey, kEndiannessValue, static_cast<unsigned>(endianness),
                trace ? "\"QVCRTDebug\"=dword:00000001\n" : "");
  text += lines;
  // A file that ends inside an entry could swallow the lines added; what the
  // library will read is checked instead of trusted.
  reg::ParseResult parsed = reg::parse_registry(text);
  if (parsed.error_count > 0) return std::nullopt;
  if (read_word(parsed.keys, kQvmanKey, kEndiannessValue) != endianness) return std::nullopt;
  if (trace && read_word(parsed.keys, kQvmanKey, kDebugValue) != 1u) return std::nullopt;
  return text;
}

bool prepare_library_settings(const Options& options, const std::string& work_directory, PreparedSettings* out,
                              std::string* error) {
  const std::string path = options.settings_file.value_or(platform::registry_file_path());
  std::optional<std::string> bytes;
  std::string problem;
  const bool loaded = load(path, &bytes, &problem);
  if (options.settings_file && (!loaded || !bytes)) {
    *error = "settings file " + path + ": " + (loaded ? "no such file" : problem);
    return false;
  }
  SettingsFileOrder file = loaded ? read_settings_order(bytes) : SettingsFileOrder{false, problem, {}, {}};
  // A file named for this run must be read, or the run would be one the user did not ask for.
  if (options.settings_file && !file.readable) {
    *error = "settings file " + path + ": " + file.problem;
    return false;
  }
  if (!file.readable)
    std::fprintf(stderr, "qvrun: settings file %s: %s; no settings read from it\n", path.c_str(),
                 file.problem.c_str());

  const ByteOrder file_order = order_of_endianness(file.endianness.value_or(1));
  out->board_order = options.byte_order.value_or(file_order);
  out->note.clear();
  if (options.byte_order && file.endianness && *options.byte_order != file_order) {
    out->note = "settings file " + path + " sets \"DefaultEndianness\" to " + std::to_string(*file.endianness) +
                " (" + order_name(file_order) + " boards); this run uses " +
                std::to_string(endianness_of_order(out->board_order)) + " for the " +
                order_name(out->board_order) + " boards asked for";
  }

  std::optional<std::string> overlay = settings_overlay(file.text, out->board_order, options.trace);
  if (!overlay) {
    *error = "settings file " + path + ": the byte order cannot be added to it (does it end inside an entry?)";
    return false;
  }
  if (options.policy.any()) {
    std::string lines;
    if (!policy_lines(options.policy, &lines, error)) return false;
    *overlay += lines;
    if (reg::parse_registry(*overlay).error_count > 0) {
      *error = "settings file " + path + ": the confinement options cannot be added to it";
      return false;
    }
  }
  const std::string registry = work_directory + "/registry.reg";
  if (!write_file(registry, *overlay)) {
    *error = "cannot write " + registry;
    return false;
  }
  ::setenv("QVCRT_REGISTRY", registry.c_str(), 1);
  // The library reads hostcomm.ini beside the registry file, now the copy here:
  // the one beside the settings file goes with it, unless tracing sets its own.
  std::optional<std::string> profile;
  if (options.trace) {
    profile = std::string("[Debug]\nOutput=1\n") + (options.trace_server ? "" : "PassLines=0\n");
  } else {
    const std::size_t slash = path.rfind('/');
    const std::string beside = slash == std::string::npos ? "hostcomm.ini" : path.substr(0, slash + 1) + "hostcomm.ini";
    std::string ignored;
    load(beside, &profile, &ignored);
  }
  if (profile && !write_file(work_directory + "/hostcomm.ini", *profile)) {
    *error = "cannot write " + work_directory + "/hostcomm.ini";
    return false;
  }
  if (options.trace) ::setenv("QVCRT_CONFIG_DIR", work_directory.c_str(), 1);
  if (options.trace_file) {
    // The library would fall back to standard error without a word.
    std::FILE* trace = std::fopen(options.trace_file->c_str(), "a");
    if (trace == nullptr) {
      *error = "trace file " + *options.trace_file + ": " + std::generic_category().message(errno);
      return false;
    }
    std::fclose(trace);
    ::setenv("QVCRT_DEBUG_FILE", options.trace_file->c_str(), 1);
  }
  return true;
}

}  // namespace qvrun
