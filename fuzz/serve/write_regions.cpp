#include "fuzz/serve/write_regions.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "dsp/qvdsp.h"

namespace crt_fuzz::serve {
namespace {

// Byte offsets of the block words the host may write.
constexpr std::uint32_t kState = 8;
constexpr std::uint32_t kOpcode = 12;
constexpr std::uint32_t kError = 16;
constexpr std::uint32_t kResult = 56;
constexpr std::uint32_t kBlockSize = 84;
constexpr std::uint32_t arg(int n) { return kResult + 4 * static_cast<std::uint32_t>(n); }

// How long a region is, from the block as it was.
enum class Extent : std::uint8_t {
  fixed,        // `n` bytes
  arg,          // the count in arg n, times `scale`, plus `plus`
  string,       // the string there, without its zero (changed in place)
  arguments,    // the node's argument strings as HC_ARGCOPY copies them
  raw_word_at,  // the word at the DSP address in arg n, as it lies (a length word)
};

// DSP memory at the address in block word `base`, from `skip` bytes on.
struct Region {
  std::uint32_t base = 0;  // 0: no region
  std::uint32_t skip = 0;
  Extent extent = Extent::fixed;
  std::uint32_t n = 0;
  std::uint32_t scale = 1;
  std::uint32_t plus = 0;
};

// Block words a served opcode writes besides `state` and `opcode`.
enum Words : std::uint8_t {
  kWritesResult = 1,
  kWritesError = 2,
  kWritesArg1 = 4,
  kWritesArg3 = 8,
  kUsualWords = kWritesResult | kWritesError,
};

struct OpcodeWrites {
  std::uint32_t opcode;
  std::uint8_t words;
  std::array<Region, 2> regions;
};

constexpr std::uint32_t kDspStatSize = 60;
constexpr std::uint32_t kTempNameSize = 16;
// A DspDirent past the DSP's own first word: entry number, name size, name.
constexpr std::uint32_t kDirentTail = 8 + 4096;
constexpr std::uint32_t kHostEntHeader = 24;
constexpr std::uint32_t kRecvFromHeader = 24;
constexpr std::uint32_t kSelectResultSize = 784;
// A ProtoEntResult: the number and the name's room.
constexpr std::uint32_t kProtoEntResultSize = 4 + 32;

using E = Extent;
constexpr std::uint8_t kUsual = kUsualWords;
// The services that answer in a record at `result` leave the word alone.
constexpr std::uint8_t kRecordAtResult = kWritesError;

// Opcodes that write more than the usual words, or fewer. Every other served
// opcode writes `result` and `error` and nothing else.
constexpr OpcodeWrites kWrites[] = {
    {QV_HC_FSTAT, kUsual, {Region{arg(2), 0, E::fixed, kDspStatSize}}},
    {QV_HC_READ, kUsual, {Region{arg(2), 0, E::arg, 3}}},
    {QV_HC_MKTEMP, kUsual, {Region{arg(2), 0, E::string}, Region{kResult, 0, E::arg, 1}}},
    {QV_HC_GETENV, kUsual, {Region{kResult, 0, E::arg, 1}}},
    {QV_HC_TIME, kUsual, {Region{arg(1), 0, E::fixed, 4}}},
    {QV_HC_ARGSIZE, kUsual | kWritesArg1, {}},
    {QV_HC_ARGCOPY, kUsual, {Region{kResult, 0, E::arguments}}},
    {QV_HC_EXIT, kWritesError, {}},
    {QV_HC_TEMPNAME,
     kUsual,
     {Region{arg(2), 0, E::fixed, kTempNameSize}, Region{kResult, 0, E::arg, 1}}},
    {QV_HC_STAT, kUsual, {Region{arg(2), 0, E::fixed, kDspStatSize}}},
    {QV_HC_HOOK24, kWritesResult | kWritesArg3, {Region{arg(2), 0, E::arg, 3, 8}}},
    {QV_HC_HOOK25, 0, {}},
    {QV_HC_READ_RAW, kWritesResult, {Region{arg(2), 0, E::arg, 3}}},
    {QV_HC_WRITE_RAW, kWritesResult, {}},
    {QV_HC_READDIR, kUsual, {Region{kResult, 4, E::fixed, kDirentTail}}},
    {QV_HC_ACCEPT, kUsual | kWritesArg3, {Region{arg(2), 0, E::arg, 3}}},
    {QV_HC_RECV, kUsual, {Region{arg(2), 0, E::arg, 3}}},
    {QV_HC_GETHOSTBYADDR, kRecordAtResult, {Region{kResult, 0, E::arg, 4, 1, kHostEntHeader}}},
    {QV_HC_GETHOSTBYNAME, kRecordAtResult, {Region{kResult, 0, E::arg, 2, 1, kHostEntHeader}}},
    {QV_HC_GETHOSTNAME, kUsual, {Region{arg(1), 0, E::arg, 2}}},
    {QV_HC_GETPROTOBYNAME, kRecordAtResult, {Region{kResult, 0, E::fixed, kProtoEntResultSize}}},
    {QV_HC_GETSOCKNAME,
     kUsual,
     {Region{arg(2), 0, E::raw_word_at, 3}, Region{arg(3), 0, E::fixed, 4}}},
    {QV_HC_GETSOCKOPT,
     kUsual,
     {Region{arg(4), 0, E::raw_word_at, 5}, Region{arg(5), 0, E::fixed, 4}}},
    {QV_HC_IOCTLSOCKET, kUsual, {Region{arg(3), 0, E::fixed, 4}}},
    {QV_HC_RECVFROM, kRecordAtResult, {Region{kResult, 0, E::arg, 2, 1, kRecvFromHeader}}},
    {QV_HC_SELECT, kRecordAtResult, {Region{kResult, 0, E::fixed, kSelectResultSize}}},
};

const OpcodeWrites* find_writes(std::uint32_t opcode) {
  for (const OpcodeWrites& row : kWrites)
    if (row.opcode == opcode) return &row;
  return nullptr;
}

std::uint64_t region_length(const WindowView& before, std::uint32_t block, const Region& region,
                            std::uint32_t address, std::uint32_t args_size) {
  const std::uint32_t arg_value = before.word(block + arg(static_cast<int>(region.n))).value_or(0);
  // clang-format off
  switch (region.extent) {
    case E::fixed:     return region.n;
    case E::arg:       return std::uint64_t{arg_value} * region.scale + region.plus;
    case E::string:    return before.string_length(address).value_or(0);
    case E::arguments: return args_size;
    case E::raw_word_at: return before.raw_word(arg_value).value_or(0);
  }
  // clang-format on
  return 0;
}

// The part of the region that lies inside the window: a service that reached
// beyond would have faulted on the guard pages. DSP addresses in 64 bits, so
// that a region running past 2^32 does not wrap into the window.
void add_region(const WindowView& before, std::uint32_t block, const Region& region,
                std::uint32_t args_size, std::vector<Span>& regions) {
  const std::uint32_t address = before.word(block + region.base).value_or(0);
  if (address == 0) return;
  const std::uint64_t length = region_length(before, block, region, address, args_size);
  const std::uint64_t window_start = before.dsp_start();
  const std::uint64_t window_end = window_start + before.bytes().size();
  const std::uint64_t begin =
      std::max<std::uint64_t>(std::uint64_t{address} + region.skip, window_start);
  const std::uint64_t end = std::min<std::uint64_t>(std::uint64_t{address} + length, window_end);
  if (begin < end) {
    regions.push_back({static_cast<std::size_t>(begin - window_start),
                       static_cast<std::size_t>(end - window_start)});
  }
}

}  // namespace

bool writes_error_word(std::uint32_t opcode) {
  const OpcodeWrites* row = find_writes(opcode);
  return row == nullptr || (row->words & kWritesError) != 0;
}

std::optional<std::size_t> WindowView::offset(std::uint32_t address, std::uint64_t length) const {
  if (address == 0 || address < dsp_start_) return std::nullopt;
  const std::uint64_t at = address - dsp_start_;
  if (at >= bytes_.size() || length > bytes_.size() - at) return std::nullopt;
  return static_cast<std::size_t>(at);
}

std::optional<std::uint32_t> WindowView::word(std::uint32_t address) const {
  const auto value = raw_word(address);
  if (!value || same_) return value;
  return __builtin_bswap32(*value);
}

std::optional<std::uint32_t> WindowView::raw_word(std::uint32_t address) const {
  const auto at = offset(address, 4);
  if (!at) return std::nullopt;
  std::uint32_t value;
  std::memcpy(&value, bytes_.data() + *at, 4);
  return value;
}

std::optional<std::size_t> WindowView::string_length(std::uint32_t address) const {
  const auto at = offset(address, 1);
  if (!at) return std::nullopt;
  const void* zero = std::memchr(bytes_.data() + *at, 0, bytes_.size() - *at);
  if (zero == nullptr) return std::nullopt;
  return static_cast<std::size_t>(static_cast<const std::uint8_t*>(zero) - (bytes_.data() + *at));
}

bool WritableSpans::contains(std::size_t offset) const {
  const auto inside = [offset](const Span& s) { return s.begin <= offset && offset < s.end; };
  return std::any_of(words.begin(), words.end(), inside) ||
         std::any_of(regions.begin(), regions.end(), inside);
}

bool WritableSpans::overlaps_regions(std::size_t begin, std::size_t end) const {
  return std::any_of(regions.begin(), regions.end(),
                     [&](const Span& s) { return s.begin < end && begin < s.end; });
}

WritableSpans writable_spans(const WindowView& before, std::uint32_t block_address, Outcome outcome,
                             std::uint32_t args_size) {
  WritableSpans spans;
  if (outcome == Outcome::untouched) return spans;
  const std::size_t block = *before.offset(block_address, kBlockSize);
  const auto word = [&](std::uint32_t at) { spans.words.push_back({block + at, block + at + 4}); };
  word(kState);
  word(kOpcode);
  if (outcome == Outcome::not_served) {
    word(kError);
    return spans;
  }
  const OpcodeWrites* row = find_writes(*before.word(block_address + kOpcode));
  const std::uint8_t words = row != nullptr ? row->words : kUsual;
  if (words & kWritesResult) word(kResult);
  if (words & kWritesError) word(kError);
  if (words & kWritesArg1) word(arg(1));
  if (words & kWritesArg3) word(arg(3));
  if (row == nullptr) return spans;
  for (const Region& region : row->regions)
    if (region.base != 0) add_region(before, block_address, region, args_size, spans.regions);
  return spans;
}

std::optional<std::size_t> stray_write(const WindowView& before,
                                       std::span<const std::uint8_t> after,
                                       const WritableSpans& spans) {
  const auto old = before.bytes();
  // Most of the window stays as it was: compare it in chunks first.
  constexpr std::size_t kChunk = 64;
  for (std::size_t chunk = 0; chunk < old.size(); chunk += kChunk) {
    const std::size_t end = std::min(chunk + kChunk, old.size());
    if (std::memcmp(old.data() + chunk, after.data() + chunk, end - chunk) == 0) continue;
    for (std::size_t i = chunk; i < end; ++i) {
      if (old[i] != after[i] && !spans.contains(i)) return i;
    }
  }
  return std::nullopt;
}

}  // namespace crt_fuzz::serve
