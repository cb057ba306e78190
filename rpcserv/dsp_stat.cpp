/*
 * Narrows a host file status to the 32-bit words of a DspStat record and writes them through the
 * record's span, which also converts the byte order. The record is filled even when the size does
 * not fit, so the return value alone tells the caller of the failure.
 */
#include "rpcserv/dsp_stat.h"

#include <algorithm>
#include <limits>

namespace rpcserv {
namespace {

constexpr std::uint32_t kBlockSize = 4096;

std::uint32_t low32(std::uint64_t value) { return static_cast<std::uint32_t>(value); }
std::uint32_t low32(std::int64_t value) { return static_cast<std::uint32_t>(value); }

std::uint32_t clamped32(std::int64_t value) {
  constexpr std::int64_t lowest = std::numeric_limits<std::int32_t>::min();
  constexpr std::int64_t highest = std::numeric_limits<std::int32_t>::max();
  // Going through the signed type keeps the bit pattern of a negative value: -1 becomes
  // 0xFFFFFFFF.
  return static_cast<std::uint32_t>(static_cast<std::int32_t>(std::clamp(value, lowest, highest)));
}

}  // namespace

bool write_dsp_stat(const DspSpan& record, const platform::HostStat& stat) {
  // Judged on the unclamped size: 3221225472 bytes are stored as 2147483647 and give false.
  const bool size_fits = stat.st_size >= std::numeric_limits<std::int32_t>::min() &&
                         stat.st_size <= std::numeric_limits<std::int32_t>::max();
  record.write32(0, low32(stat.st_dev));
  record.write32(4, low32(stat.st_ino));
  record.write32(8, stat.st_mode & 0xFFFFu);
  record.write32(12, clamped32(stat.st_nlink));
  record.write32(16, low32(stat.st_uid));
  record.write32(20, low32(stat.st_gid));
  record.write32(24, low32(stat.st_rdev));
  record.write32(28, clamped32(stat.st_size));
  record.write32(32, low32(stat.st_atime_sec));
  record.write32(40, low32(stat.st_mtime_sec));
  record.write32(48, low32(stat.st_ctime_sec));
  record.write32(56, kBlockSize);
  return size_fits;
}

}  // namespace rpcserv
