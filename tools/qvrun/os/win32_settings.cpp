// The library's settings on Windows: the registry, which the library reads
// itself and qvrun does not change. The boards take the order it gives; an
// option that asks for the other order is refused rather than run on boards the
// library would misread.
#include <windows.h>

#include <cstdlib>
#include <fstream>

#include "platform/registry.h"
#include "tools/qvrun/library_settings.h"

namespace qvrun {
namespace {

constexpr const char kQvmanKey[] = "SOFTWARE\\Dravensys\\Quarvis\\QVMan";
constexpr const char kEndiannessValue[] = "DefaultEndianness";

// As the library reads its start-up settings: up to four bytes give the
// low-order bytes of a 32-bit number; a missing key or value, or longer data,
// leaves the default.
std::optional<std::uint32_t> registry_endianness() {
  platform::RegKey* key = platform::reg_open_local_machine(kQvmanKey);
  if (key == nullptr) return std::nullopt;
  unsigned char data[4] = {};
  std::uint32_t size = sizeof data;
  const bool found = platform::reg_query_value(key, kEndiannessValue, data, &size, nullptr);
  platform::reg_close(key);
  if (!found) return std::nullopt;
  std::uint32_t word = 0;
  for (std::uint32_t i = 0; i < size; ++i) word |= static_cast<std::uint32_t>(data[i]) << (8 * i);
  return word;
}

std::string order_name(ByteOrder order) { return order == ByteOrder::big ? "big-endian" : "little-endian"; }

}  // namespace

bool prepare_library_settings(const Options& options, const std::string& work_directory, PreparedSettings* out,
                              std::string* error) {
  if (options.settings_file) {
    *error = "--settings: on Windows the library reads the registry, not a settings file";
    return false;
  }
  if (options.policy.any()) {
    *error = "--root, --read-only, --network, --private-env and --sandbox: on Windows the library reads its "
             "policy from the registry (HKEY_LOCAL_MACHINE\\" + std::string(kQvmanKey) + "\\Policy), which qvrun "
             "does not change";
    return false;
  }
  if (options.trace_file) {
    *error = "--trace-file: on Windows diagnostic lines go to the debugger output (OutputDebugStringA)";
    return false;
  }
  const std::optional<std::uint32_t> endianness = registry_endianness();
  const ByteOrder registry_order = order_of_endianness(endianness.value_or(1));
  out->board_order = options.byte_order.value_or(registry_order);
  out->note.clear();
  if (out->board_order != registry_order) {
    *error = std::string("the registry's \"") + kEndiannessValue + "\" (HKEY_LOCAL_MACHINE\\" + kQvmanKey + ") is " +
             (endianness ? std::to_string(*endianness) : std::string("not set")) + ", so the library expects " +
             order_name(registry_order) + " boards; " + order_name(out->board_order) +
             " ones need the value set to " + std::to_string(endianness_of_order(out->board_order));
    return false;
  }
  if (options.trace) {
    // The message server's lines; the callback trace follows the registry's "QVCRTDebug".
    const std::string ini = work_directory + "\\hostcomm.ini";
    std::ofstream file(ini, std::ios::binary | std::ios::trunc);
    file << "[Debug]\r\nOutput=1\r\n" << (options.trace_server ? "" : "PassLines=0\r\n");
    file.close();
    if (!file) {
      *error = "cannot write " + ini;
      return false;
    }
    ::_putenv_s("QVCRT_CONFIG_DIR", work_directory.c_str());
  }
  return true;
}

}  // namespace qvrun
