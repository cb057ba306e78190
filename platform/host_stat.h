#ifndef PLATFORM_HOST_STAT_H
#define PLATFORM_HOST_STAT_H

#include <cstdint>

namespace platform {

// The host's file-status record, as the status callbacks fill it. Fields are wide
// enough for any host; the request service narrows them for the DSP.
// st_mode uses the classic encoding: 0x4000 directory, 0x8000 regular file,
// 0x2000 character device, 0x1000 FIFO; permission bits in the low nine bits.
struct HostStat {
  std::uint64_t st_dev = 0;
  std::uint64_t st_ino = 0;
  std::uint32_t st_mode = 0;
  std::int64_t st_nlink = 0;
  std::int64_t st_uid = 0;
  std::int64_t st_gid = 0;
  std::uint64_t st_rdev = 0;
  std::int64_t st_size = 0;
  // Seconds since 1970. Not named st_atime etc.: the C library defines those
  // as macros, which would rewrite the fields wherever its headers are seen.
  std::int64_t st_atime_sec = 0;
  std::int64_t st_mtime_sec = 0;
  std::int64_t st_ctime_sec = 0;
};

}  // namespace platform

#endif
