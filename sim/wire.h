// The packets of a board's message link, a SOCK_SEQPACKET socket pair between the
// simulator (host end) and the DSP program's port (DSP end). One packet is one
// message; the kernel keeps packets whole, so several threads may send at once.
// Both ends run on this machine, so fields are in its own byte order. The same
// packets travel through the board's shared-memory rings (sim/transport.h); the
// link then carries only what the rings do not: go, wake-ups of a side that
// sleeps, replies that found their ring full, and the end of the program.
#ifndef SIM_WIRE_H
#define SIM_WIRE_H

#include <cstdint>
#include <cstring>

#include "sim/qvsim_port.h"

namespace qvsim::wire {

enum class Kind : std::uint32_t {
  message = 1,  // six words on a channel, in either direction
  go = 2,       // host to DSP: the held program may run
  rejected = 3, // host to DSP: the message with this channel and word 0 was refused
  wake = 4,     // either way: the ring this side sleeps on has packets
};

struct Packet {
  std::uint32_t kind;
  std::uint32_t reserved;
  char channel[QVSIM_CHANNEL_NAME_MAX + 1];
  std::uint32_t word[6];
};
static_assert(sizeof(Packet) == 64);

inline bool valid_channel_name(const char* name) {
  if (name == nullptr || *name == '\0') return false;
  return std::strlen(name) <= QVSIM_CHANNEL_NAME_MAX;
}

// A packet from the other end is checked before use: known kind, terminated name.
inline bool well_formed(const Packet& p) {
  if (p.kind < 1 || p.kind > 4) return false;
  return std::memchr(p.channel, '\0', sizeof p.channel) != nullptr;
}

inline Packet make_packet(Kind kind, const char* channel, const std::uint32_t* word) {
  Packet p{};
  p.kind = static_cast<std::uint32_t>(kind);
  if (channel != nullptr) std::memcpy(p.channel, channel, strnlen(channel, QVSIM_CHANNEL_NAME_MAX));
  if (word != nullptr) std::memcpy(p.word, word, sizeof p.word);
  return p;
}

}  // namespace qvsim::wire

#endif
