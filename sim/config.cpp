/*
 * Builds a board configuration in layers and checks the result: defaults first, then the board
 * count, values for all boards, and values for single boards, so that a later layer overrides an
 * earlier one. A table pairs each variable's suffix with the function that parses it. The first
 * malformed value ends the read with a reason in `why`; the limits on the finished boards are
 * checked last, once all layers are in.
 */
#include "sim/config.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace qvsim {
namespace {

constexpr std::uint64_t kPage = 4096;
constexpr std::uint64_t kMaxMemory = 1ull << 30;
constexpr std::uint64_t kAddressSpace = 1ull << 32;

// A number in C notation (decimal, 0x hex), optionally followed by K, M or G
// (binary multiples) when `suffixes` is set.
bool parse_number(const char* text, bool suffixes, std::uint64_t* out) {
  // strtoull takes a minus sign and returns the value wrapped to a huge unsigned number, so a
  // leading sign is refused before it is called.
  if (text == nullptr || *text == '\0' || *text == '-' || *text == '+') return false;
  // strtoull sets errno on overflow but does not clear it on success, so an old error would make a
  // good number look bad.
  errno = 0;
  char* end = nullptr;
  unsigned long long value = std::strtoull(text, &end, 0);
  if (errno != 0 || end == text) return false;
  std::uint64_t scale = 1;
  // Only a single last character counts as a suffix: "64K" gives 64 * 1024, while "64KB" skips the
  // switch and fails the end-of-text check below.
  if (suffixes && *end != '\0' && end[1] == '\0') {
    switch (*end) {
      case 'K': case 'k': scale = 1ull << 10; break;
      case 'M': case 'm': scale = 1ull << 20; break;
      case 'G': case 'g': scale = 1ull << 30; break;
      default: return false;
    }
    ++end;
  }
  if (*end != '\0') return false;
  if (value > (1ull << 40)) return false;
  *out = value * scale;
  return true;
}

bool parse_byte_order(const char* text, std::int32_t* out) {
  if (std::strcmp(text, "little") == 0) *out = QVSIM_LITTLE_ENDIAN;
  else if (std::strcmp(text, "big") == 0) *out = QVSIM_BIG_ENDIAN;
  else return false;
  return true;
}

// What one variable sets: the same three fields for all boards and per board.
struct Field {
  const char* suffix;  // QVSIM_<suffix> and QVSIM_BOARD<n>_<suffix>
  bool (*apply)(const char* text, QvsimBoardConfig* board);
};

bool apply_memory(const char* text, QvsimBoardConfig* board) {
  std::uint64_t n = 0;
  // The bound comes before the cast: "4G" is 2^32, which would become 0 in 32 bits. Page size and
  // the 1 GiB limit are left to valid_config.
  if (!parse_number(text, true, &n) || n > 0xffffffffull) return false;
  board->memory_size = static_cast<std::uint32_t>(n);
  return true;
}

bool apply_address(const char* text, QvsimBoardConfig* board) {
  std::uint64_t n = 0;
  if (!parse_number(text, false, &n) || n > 0xffffffffull) return false;
  board->dsp_address = static_cast<std::uint32_t>(n);
  return true;
}

bool apply_order(const char* text, QvsimBoardConfig* board) { return parse_byte_order(text, &board->byte_order); }

constexpr Field kFields[] = {
    {"MEMORY", apply_memory},
    {"DSP_ADDRESS", apply_address},
    {"BYTE_ORDER", apply_order},
};

bool apply_variable(const std::string& name, const Field& field, QvsimBoardConfig* board, std::string* why) {
  const char* value = std::getenv(name.c_str());
  // An unset variable is no error and leaves what the earlier layer put there.
  if (value == nullptr) return true;
  if (field.apply(value, board)) return true;
  *why = name + "=\"" + value + "\" is not valid";
  return false;
}

}  // namespace

void default_config(QvsimConfig* config) {
  std::memset(config, 0, sizeof *config);
  config->board_count = QVSIM_DEFAULT_BOARDS;
  // Covers the slots beyond board_count too, so that raising the count afterwards finds usable
  // boards there.
  for (auto& board : config->board) {
    board.dsp_address = QVSIM_DEFAULT_DSP_ADDRESS;
    board.memory_size = QVSIM_DEFAULT_MEMORY_SIZE;
    board.byte_order = QVSIM_LITTLE_ENDIAN;
  }
}

bool config_from_environment(QvsimConfig* config, std::string* why) {
  default_config(config);
  if (const char* count = std::getenv("QVSIM_BOARDS")) {
    std::uint64_t n = 0;
    if (!parse_number(count, false, &n) || n > QVSIM_MAX_BOARDS) {
      *why = std::string("QVSIM_BOARDS=\"") + count + "\" is not a board count from 0 to " +
             std::to_string(QVSIM_MAX_BOARDS);
      return false;
    }
    config->board_count = static_cast<std::int32_t>(n);
  }
  // QVSIM_<field> sets every board, QVSIM_BOARD<n>_<field> then one of them.
  for (const Field& field : kFields) {
    std::string name = std::string("QVSIM_") + field.suffix;
    for (auto& board : config->board)
      if (!apply_variable(name, field, &board, why)) return false;
  }
  // Only boards within the count are looked up: with QVSIM_BOARDS=2, a variable for board 2 is not
  // read, so even a malformed value there goes unreported.
  for (std::int32_t n = 0; n < config->board_count; ++n) {
    for (const Field& field : kFields) {
      std::string name = "QVSIM_BOARD" + std::to_string(n) + "_" + field.suffix;
      if (!apply_variable(name, field, &config->board[n], why)) return false;
    }
  }
  return valid_config(*config, why);
}

bool valid_config(const QvsimConfig& config, std::string* why) {
  // Must come first, since the count bounds the index into the board array below.
  if (config.board_count < 0 || config.board_count > QVSIM_MAX_BOARDS) {
    *why = "board count " + std::to_string(config.board_count) + " is outside 0.." +
           std::to_string(QVSIM_MAX_BOARDS);
    return false;
  }
  for (std::int32_t n = 0; n < config.board_count; ++n) {
    const QvsimBoardConfig& b = config.board[n];
    std::string board = "board " + std::to_string(n) + ": ";
    if (b.dsp_address == 0 || b.dsp_address % kPage != 0) {
      *why = board + "DSP address must be non-zero and a multiple of 4096 (0 is the null pointer)";
      return false;
    }
    if (b.memory_size == 0 || b.memory_size % kPage != 0 || b.memory_size > kMaxMemory) {
      *why = board + "memory size must be a non-zero multiple of 4096, at most 1 GiB";
      return false;
    }
    // Added in 64 bits, as a 32-bit sum would wrap and pass. A window may end exactly at the top:
    // 0xfffff000 + 0x1000 is 2^32 and is accepted, one page more is not.
    if (std::uint64_t{b.dsp_address} + b.memory_size > kAddressSpace) {
      *why = board + "the memory window passes the end of the 32-bit DSP address space";
      return false;
    }
    if (b.byte_order != QVSIM_LITTLE_ENDIAN && b.byte_order != QVSIM_BIG_ENDIAN) {
      *why = board + "byte order must be little or big";
      return false;
    }
  }
  return true;
}

}  // namespace qvsim
