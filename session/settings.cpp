/*
 * Turns registry values into the library's start-up state, the console decision and the list of
 * library directories. Each entry point opens its key afresh and lets OpenKey close it on return,
 * so no key stays open between calls. Numbers go through read_setting_word, which leaves the
 * caller's variable alone on failure; the quota defaults depend on that.
 */
#include "session/settings.h"

#include <cstdio>
#include <memory>
#include <new>

#include "rpcserv/node_quotas.h"
#include "searchpath/dllpath.h"
#include "session/library_state.h"

namespace session {
namespace {

constexpr std::uint32_t kSwitchOn = 1;
constexpr std::uint32_t kSwitchOnAsString = '1';  // "1" and its terminating zero

// Closes the key on every way out.
struct KeyCloser {
  void operator()(platform::RegKey* key) const { platform::reg_close(key); }
};
using OpenKey = std::unique_ptr<platform::RegKey, KeyCloser>;

// One DLLpath value as a directory string, or false to end the list.
bool add_library_directory(platform::RegKey* key, std::uint32_t index) {
  char name[16];
  std::snprintf(name, sizeof name, "%u", index);
  std::uint32_t size = 0;
  // Asks for the length alone, to size the buffer.
  if (!platform::reg_query_value(key, name, nullptr, &size, nullptr)) return false;
  // One byte more than the data: a string stored without its zero still ends here.
  std::unique_ptr<char[]> data(new (std::nothrow) char[static_cast<std::size_t>(size) + 1]);
  if (!data) return false;
  if (!platform::reg_query_value(key, name, data.get(), &size, nullptr)) return false;
  // For three bytes of data the buffer has four, and the zero goes into data[3].
  data[size] = '\0';
  DLLPath_add(data.get());
  return true;
}

void read_node_quotas(platform::RegKey* key) {
  rpcserv::NodeQuotas quotas = rpcserv::kDefaultNodeQuotas;
  if (key != nullptr) {
    read_setting_word(key, kDescriptorQuotaValueName, &quotas.descriptors);
    read_setting_word(key, kListingQuotaValueName, &quotas.listings);
    read_setting_word(key, kEnvironmentQuotaValueName, &quotas.environment_bytes);
  }
  rpcserv::set_node_quotas(quotas);
}

}  // namespace

bool read_setting_word(platform::RegKey* key, const char* name, std::uint32_t* number) {
  unsigned char bytes[4] = {};
  // Passed in as the room available, so longer data fails the query. The array starts zeroed
  // because shorter data leaves its upper bytes untouched: the two bytes 2C 01 (hex) give 300.
  std::uint32_t size = sizeof bytes;
  if (!platform::reg_query_value(key, name, bytes, &size, nullptr)) return false;
  // Registry numbers are little-endian; shorter data fills the low-order bytes.
  *number = static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
            static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
  return true;
}

void read_start_settings() {
  OpenKey key(platform::reg_open_local_machine(kQvmanKeyPath));
  // Comes before the key test because quotas are set even without a key, which puts them back to
  // their defaults; the two settings below keep their earlier values then.
  read_node_quotas(key.get());
  if (!key) return;
  std::uint32_t debug = 0;
  if (!read_setting_word(key.get(), kDebugValueName, &debug)) debug = 0;
  gCrtDebug.store(debug);
  std::uint32_t endianness = 1;
  if (!read_setting_word(key.get(), kEndiannessValueName, &endianness)) endianness = 1;
  gDefaultEndianness.store(static_cast<std::int32_t>(endianness));
}

bool console_switch_on() {
  OpenKey key(platform::reg_open_local_machine(kConsoleKeyPath));
  // Stays 0 when the key cannot be opened, which leaves the switch off.
  std::uint32_t value = 0;
  if (key && !read_setting_word(key.get(), kConsoleValueName, &value)) value = 0;
  return value == kSwitchOn || value == kSwitchOnAsString;
}

void add_library_directories() {
  OpenKey key(platform::reg_open_local_machine(kQvmanKeyPath));
  if (!key) return;
  OpenKey directories(platform::reg_open_subkey(key.get(), kLibraryDirectoriesKeyName));
  if (!directories) return;
  for (std::uint32_t i = 0; i < kLibraryDirectoryValues; ++i) {
    // A gap ends the list: with values "0", "1" and "3" present, two directories are added and "3"
    // is not looked at.
    if (!add_library_directory(directories.get(), i)) break;
  }
}

}  // namespace session
