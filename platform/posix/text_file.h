// Small helpers for the settings readers: reading a whole settings file with a
// size limit, turning its bytes into UTF-8 text, and matching names without
// regard to case.
#ifndef PLATFORM_POSIX_TEXT_FILE_H
#define PLATFORM_POSIX_TEXT_FILE_H

#include <cstddef>
#include <string>
#include <string_view>

namespace platform::posix {

enum class FileStatus { ok, missing, failed, too_large };

struct FileBytes {
  FileStatus status = FileStatus::missing;
  std::string bytes;  // the whole file when ok
  int error = 0;      // errno when failed
};

// Reads a regular file of at most `max_size` bytes. Never blocks on a FIFO or a
// device: anything but a regular file fails (EINVAL).
FileBytes read_whole_file(const std::string& path, std::size_t max_size);

// The text of a settings file as UTF-8: a UTF-8 byte-order mark is dropped, a
// UTF-16LE file (as Windows tools write them, with their mark) is converted.
// Anything else is taken as UTF-8 already. False, with a reason, for encodings
// that are not read (UTF-16BE).
bool decode_text(std::string_view bytes, std::string& text, const char** reason);

// UTF-16LE code units to UTF-8. An unpaired surrogate becomes '?', as the
// narrow-character settings calls of Windows give it; an odd last byte is
// dropped.
std::string utf16le_to_utf8(const unsigned char* data, std::size_t size);

// ASCII letters lowered; other bytes unchanged.
std::string fold_case(std::string_view text);
bool equal_ignoring_case(std::string_view a, std::string_view b);

std::string_view trim(std::string_view text);

}  // namespace platform::posix

#endif
