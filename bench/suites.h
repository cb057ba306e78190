#ifndef BENCH_SUITES_H
#define BENCH_SUITES_H

namespace bench {

// Registers the hand-off and system-call baselines (bench/baselines.cpp).
void register_baselines();
// Registers the full-path figures: round trips, bulk transfers, load (bench/full_path.cpp).
void register_full_path();
// Registers the idle-cost and memory figures (bench/resources.cpp).
void register_resources();

}  // namespace bench

#endif
