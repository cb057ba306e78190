// DspStat: the file-status record in the DSP's layout, fifteen 32-bit words.
#ifndef RPCSERV_DSP_STAT_H
#define RPCSERV_DSP_STAT_H

#include <cstdint>

#include "platform/host_stat.h"
#include "rpcserv/dsp_window.h"

namespace rpcserv {

inline constexpr std::uint32_t kDspStatSize = 60;

// Writes the record from the host's. The words at 36, 44 and 52 are the DSP's
// own and are left alone. Host fields are narrowed so:
//  - st_dev, st_ino, st_rdev: their low 32 bits;
//  - st_mode: its low 16 bits;
//  - st_nlink: clamped to the 32-bit signed range (a count);
//  - st_uid, st_gid: their low 32 bits (identities; -1 stays -1);
//  - times: their low 32 bits, a signed 32-bit count of seconds, exact until
//    2038 and, read unsigned, until 2106;
//  - st_size: exact, or clamped to 0x7FFFFFFF when it does not fit; the return
//    value is then false and the caller reports the status call as failed.
// `record` must be at least kDspStatSize bytes.
bool write_dsp_stat(const DspSpan& record, const platform::HostStat& stat);

}  // namespace rpcserv

#endif
