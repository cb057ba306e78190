// The library's settings for one qvrun: the boards' byte order and the
// library's "DefaultEndianness" come from one decision, so they cannot differ.
#ifndef TOOLS_QVRUN_LIBRARY_SETTINGS_H
#define TOOLS_QVRUN_LIBRARY_SETTINGS_H

#include <bit>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tools/qvrun/options.h"

namespace qvrun {

inline constexpr ByteOrder kHostOrder =
    std::endian::native == std::endian::big ? ByteOrder::big : ByteOrder::little;

// The boards' order for a "DefaultEndianness" value (1: the host's own order).
inline ByteOrder order_of_endianness(std::uint32_t endianness) {
  if (endianness == 1) return kHostOrder;
  return kHostOrder == ByteOrder::little ? ByteOrder::big : ByteOrder::little;
}
inline std::uint32_t endianness_of_order(ByteOrder order) { return order == kHostOrder ? 1 : 0; }

#if !defined(_WIN32)
// On Linux the settings are a registry file (os/posix_settings.cpp).

// What a settings file tells about the byte order.
struct SettingsFileOrder {
  bool readable = true;                       // false: the library would read none of it
  std::string problem;                        // why not, when !readable
  std::string text;                           // the file as UTF-8 text; empty when missing or unreadable
  std::optional<std::uint32_t> endianness;    // "DefaultEndianness" as the library reads it, if set
};

// Reads `bytes` (the whole file, or nullopt when there is none) as the library
// would.
SettingsFileOrder read_settings_order(const std::optional<std::string>& bytes);

// The registry text the library is to read: `file_text` (may be empty) with
// "DefaultEndianness" set for `order` and, with `trace`, "QVCRTDebug" set to 1.
// Nullopt when the result would not read back as intended.
std::optional<std::string> settings_overlay(std::string_view file_text, ByteOrder order, bool trace);
#endif

struct PreparedSettings {
  ByteOrder board_order = ByteOrder::little;
  std::string note;  // a line for the user when the options override the file, else empty
};

// Picks the boards' order (the option, else the settings' own) and sees that the
// library reads the same: on Linux a settings file in `work_directory` that
// says so; on Windows, where the library reads the registry itself, an option
// that disagrees with it is refused. With --trace also a hostcomm.ini in
// `work_directory` that turns the message server's lines on. False with
// `error` when it cannot.
bool prepare_library_settings(const Options& options, const std::string& work_directory, PreparedSettings* out,
                              std::string* error);

}  // namespace qvrun

#endif
