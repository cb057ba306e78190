// The session layer's library-wide settings.
#ifndef SESSION_LIBRARY_STATE_H
#define SESSION_LIBRARY_STATE_H

#include <atomic>
#include <cstdint>

namespace session {

// Trace switch: when non-zero every host I/O callback writes its trace lines.
// Written by cruntimeInit before the server threads start, read by them after.
extern std::atomic<std::uint32_t> gCrtDebug;

// Byte order of the DSP programs: 1 little-endian (the host's order), 0 big-endian.
// Written by cruntimeInit before the server threads start.
extern std::atomic<std::int32_t> gDefaultEndianness;

inline bool tracing() { return gCrtDebug.load(std::memory_order_relaxed) != 0; }

}  // namespace session

#endif
