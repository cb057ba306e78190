#ifndef BENCH_SUITES_H
#define BENCH_SUITES_H

namespace bench {

// Round trips are sampled alike on both sides of a ratio: back to back, each
// sample the mean of a batch; isolated, one round trip after an idle gap.
inline constexpr int kB2bSamples = 4000;
inline constexpr int kBatch = 25;
inline constexpr int kIsoSamples = 300;
inline constexpr int kIsoGapUs = 2000;

// Registers the hand-off and system-call baselines (bench/baselines.cpp).
void register_baselines();
// Registers the full-path figures: round trips, bulk transfers, load (bench/full_path.cpp).
void register_full_path();
// Registers the library's own cost per request against bare host calls (bench/own_cost.cpp).
void register_own_cost();
// Registers a bystander's round trips beside waiting and handshake-breaking
// nodes (bench/waiting_nodes.cpp).
void register_waiting_nodes();
// Registers the idle-cost and memory figures (bench/resources.cpp).
void register_resources();

}  // namespace bench

#endif
