// A DSP program written straight on the board port, for the simulator's own
// tests: it runs as a thread (port_probe_entry) or as the child executable
// sim_port_probe, and does what its words say (see port_probe.cpp).
#ifndef TESTS_SIM_PROGRAMS_PORT_PROBE_H
#define TESTS_SIM_PROGRAMS_PORT_PROBE_H

#include <cstdint>
#include <string>
#include <vector>

#include "sim/qvsim_port.h"

namespace probe {

inline constexpr const char* kChannel = "CRunTime";
// The host's side of "echo": a reply carries word 5 = ~word 0.
inline std::uint32_t echo_mark(std::uint32_t word0) { return ~word0; }
// Word 0 of the message that ends "burst".
inline constexpr std::uint32_t kBurstEnd = 0xFFFF0000u;
inline constexpr const char* kToHost = "dsp->host";
inline constexpr const char* kToDsp = "host->dsp";
inline constexpr std::uint32_t kMemoryOffset = 4096;
// The signal the simulator reports for "crash": an abort on Linux; on Windows,
// where abort is an exit, an illegal instruction (reported as SIGILL).
#if defined(_WIN32)
inline constexpr int kCrashSignal = 4;
#else
inline constexpr int kCrashSignal = 6;
#endif

int run(QvsimPort* port, const std::vector<std::string>& words);

// A QvsimEntry; `argument` is a std::vector<std::string>* of words.
std::int32_t entry(const QvsimPortConfig* config, void* argument);

}  // namespace probe

#endif
