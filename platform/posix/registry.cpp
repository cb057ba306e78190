// The registry under HKEY_LOCAL_MACHINE, read from the registry file. The file is
// read again whenever a key is opened from the root; a key and the subkeys opened
// from it share what that read gave, so one caller sees one consistent file.
#include "platform/registry.h"

#include <cstring>
#include <memory>
#include <string>
#include <system_error>

#include "platform/config.h"
#include "platform/debug_output.h"
#include "platform/posix/registry_parser.h"
#include "platform/posix/text_file.h"

namespace platform {

struct RegKey {
  std::shared_ptr<const registry_file::KeyMap> keys;  // never changed once read
  std::string path;                                   // folded, as in *keys
  const registry_file::Key* key;                      // points into *keys
};

namespace {

// Far above any settings export; a larger file is refused rather than read.
constexpr std::size_t kMaxRegistryFileSize = 16u << 20;

void report(const std::string& path, const std::string& problem) {
  const std::string line =
      "registry file " + path + ": " + problem + "; no settings read from it\n";
  debug_output_write(line.data(), line.size());
}

std::string describe_errors(const registry_file::ParseResult& parsed) {
  const registry_file::ParseError& first = parsed.errors.front();
  std::string text = "line " + std::to_string(first.line) + ": " + first.message;
  if (parsed.error_count > 1) text += " (and " + std::to_string(parsed.error_count - 1) + " more)";
  return text;
}

// A missing file is an empty registry without a message; a file that cannot be
// read or parsed is reported and counts as empty too, never half-read.
std::shared_ptr<const registry_file::KeyMap> load_registry() {
  const std::string path = registry_file_path();
  posix::FileBytes file = posix::read_whole_file(path, kMaxRegistryFileSize);
  switch (file.status) {
    case posix::FileStatus::missing:
      return nullptr;
    case posix::FileStatus::failed:
      report(path, std::generic_category().message(file.error));
      return nullptr;
    case posix::FileStatus::too_large:
      report(path, "larger than " + std::to_string(kMaxRegistryFileSize >> 20) + " MiB");
      return nullptr;
    case posix::FileStatus::ok:
      break;
  }
  registry_file::ParseResult parsed = registry_file::parse_registry(file.bytes);
  if (parsed.error_count > 0) {
    report(path, describe_errors(parsed));
    return nullptr;
  }
  return std::make_shared<const registry_file::KeyMap>(std::move(parsed.keys));
}

RegKey* open_in(std::shared_ptr<const registry_file::KeyMap> keys, std::string folded_path) {
  if (keys == nullptr) return nullptr;
  const registry_file::Key* key = registry_file::find_key(*keys, folded_path);
  if (key == nullptr) return nullptr;
  return new RegKey{std::move(keys), std::move(folded_path), key};
}

}  // namespace

RegKey* reg_open_local_machine(const char* path) {
  if (path == nullptr) return nullptr;
  try {
    std::string folded;
    if (!registry_file::fold_key_path(path, folded)) return nullptr;
    return open_in(load_registry(), folded);
  } catch (const std::exception&) {
    return nullptr;
  }
}

RegKey* reg_open_subkey(RegKey* key, const char* name) {
  if (key == nullptr || name == nullptr) return nullptr;
  try {
    std::string folded;
    if (!registry_file::fold_key_path(name, folded)) return nullptr;
    // An empty name opens the key itself again, as on Windows.
    if (folded.empty()) {
      folded = key->path;
    } else if (!key->path.empty()) {
      folded = key->path + "\\" + folded;
    }
    return open_in(key->keys, std::move(folded));
  } catch (const std::exception&) {
    return nullptr;
  }
}

bool reg_query_value(RegKey* key, const char* name, void* data, std::uint32_t* size,
                     std::uint32_t* type) {
  if (key == nullptr || (data != nullptr && size == nullptr)) return false;
  try {
    const auto found = key->key->values.find(posix::fold_case(name == nullptr ? "" : name));
    if (found == key->key->values.end()) return false;
    const registry_file::Value& value = found->second;
    const auto value_size = static_cast<std::uint32_t>(value.data.size());
    if (type != nullptr) *type = value.type;
    if (data == nullptr) {
      if (size != nullptr) *size = value_size;
      return true;
    }
    // As the Windows call does: too small a buffer gets nothing, and learns the size.
    const bool fits = *size >= value_size;
    if (fits && value_size > 0) std::memcpy(data, value.data.data(), value_size);
    *size = value_size;
    return fits;
  } catch (const std::exception&) {
    return false;
  }
}

void reg_close(RegKey* key) { delete key; }

}  // namespace platform
