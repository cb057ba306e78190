/*
 * Reads a settings file into memory under a size limit, turns its bytes into UTF-8 and offers
 * ASCII-only text matching. A caller takes the bytes from read_whole_file, checks the status, and
 * passes them to decode_text, which picks the conversion from the byte-order mark. The helpers
 * keep no state between calls, and letter case and spaces are judged without the process locale,
 * so results do not vary with it.
 */
#include "platform/posix/text_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace platform::posix {
namespace {

constexpr std::string_view kUtf8Mark = "\xEF\xBB\xBF";
constexpr std::string_view kUtf16LeMark = "\xFF\xFE";
constexpr std::string_view kUtf16BeMark = "\xFE\xFF";

// Expects a code point up to 0x10FFFF that is not a surrogate; utf16le_to_utf8 filters those out.
// The lead byte's high bits give the sequence length and each later byte carries six bits: 0x20AC
// becomes E2 82 AC.
void append_utf8(std::string& out, std::uint32_t code_point) {
  if (code_point < 0x80) {
    out += static_cast<char>(code_point);
  } else if (code_point < 0x800) {
    out += static_cast<char>(0xC0 | (code_point >> 6));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  } else if (code_point < 0x10000) {
    out += static_cast<char>(0xE0 | (code_point >> 12));
    out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code_point >> 18));
    out += static_cast<char>(0x80 | ((code_point >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  }
}

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

}  // namespace

FileBytes read_whole_file(const std::string& path, std::size_t max_size) {
  FileBytes result;
  // Non-blocking open: a FIFO in the settings' place must not hang the reader.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    // ENOTDIR means a parent in the path is not a directory, so the file cannot exist there and
    // counts as missing.
    result.status = errno == ENOENT || errno == ENOTDIR ? FileStatus::missing : FileStatus::failed;
    result.error = errno;
    return result;
  }
  struct stat status {};
  // The check is made on the open descriptor, not the path, so the file examined is the one that
  // is read even if the path is replaced meanwhile.
  const bool stat_failed = ::fstat(fd, &status) != 0;
  if (stat_failed || !S_ISREG(status.st_mode)) {
    result.status = FileStatus::failed;
    // errno is taken before the close, which could overwrite it.
    result.error = stat_failed ? errno : EINVAL;
    ::close(fd);
    return result;
  }
  char chunk[16384];
  for (;;) {
    const ssize_t got = ::read(fd, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      result.status = FileStatus::failed;
      result.error = errno;
      break;
    }
    if (got == 0) {
      result.status = FileStatus::ok;
      break;
    }
    // Tested before appending, so the result stays within the limit. With max_size 20000, chunks
    // of 16384 and 3616 bytes are accepted, and one further byte gives too_large.
    if (result.bytes.size() + static_cast<std::size_t>(got) > max_size) {
      result.status = FileStatus::too_large;
      break;
    }
    result.bytes.append(chunk, static_cast<std::size_t>(got));
  }
  ::close(fd);
  // A partial read is discarded, so a caller cannot mistake the start of a file for all of it.
  if (result.status != FileStatus::ok) result.bytes.clear();
  return result;
}

bool decode_text(std::string_view bytes, std::string& text, const char** reason) {
  // substr stops at the end of the input, so empty text or text shorter than a mark simply fails
  // the comparison and is taken as it is.
  if (bytes.substr(0, kUtf8Mark.size()) == kUtf8Mark) {
    text.assign(bytes.substr(kUtf8Mark.size()));
  } else if (bytes.substr(0, kUtf16LeMark.size()) == kUtf16LeMark) {
    bytes.remove_prefix(kUtf16LeMark.size());
    text = utf16le_to_utf8(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  } else if (bytes.substr(0, kUtf16BeMark.size()) == kUtf16BeMark) {
    *reason = "UTF-16 big-endian text is not read; save the file as UTF-8 or UTF-16LE";
    return false;
  } else {
    text.assign(bytes);
  }
  return true;
}

std::string utf16le_to_utf8(const unsigned char* data, std::size_t size) {
  std::string out;
  out.reserve(size);
  const std::size_t units = size / 2;
  auto unit = [data](std::size_t i) {
    return static_cast<std::uint32_t>(data[2 * i] | (data[2 * i + 1] << 8));
  };
  for (std::size_t i = 0; i < units; ++i) {
    const std::uint32_t u = unit(i);
    if (u >= 0xD800 && u < 0xDC00 && i + 1 < units) {
      const std::uint32_t low = unit(i + 1);
      if (low >= 0xDC00 && low < 0xE000) {
        // Each half carries ten bits above 0x10000: D83D DE00 gives 0x10000 + 0xF400 + 0x200 =
        // 0x1F600. The extra increment then steps over the low half.
        append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
        ++i;
        continue;
      }
    }
    // Only the unpaired unit is replaced; the unit after it is still decoded on its own.
    if (u >= 0xD800 && u < 0xE000) {
      out += '?';
    } else {
      append_utf8(out, u);
    }
  }
  return out;
}

std::string fold_case(std::string_view text) {
  std::string folded(text);
  for (char& c : folded) c = lower(c);
  return folded;
}

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  // Lowering keeps the byte count, so texts of different lengths cannot match.
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  // The result points into the caller's text and is valid only as long as that is; text of spaces
  // alone gives an empty view.
  return text;
}

}  // namespace platform::posix
