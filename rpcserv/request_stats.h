// Run statistics per node and opcode: counts, failures by DSP error, bytes moved
// and a histogram of service times. Relaxed atomic counters: a request adds to
// them without a lock, and a reader sees figures that are each exact but may be
// a request apart from one another.
#ifndef RPCSERV_REQUEST_STATS_H
#define RPCSERV_REQUEST_STATS_H

#include <cstdint>
#include <string>

namespace rpcserv::stats {

// One served request as the statistics count it.
struct Sample {
  std::int32_t node;
  std::uint32_t opcode;
  bool failed;
  std::uint32_t dsp_error;  // counted only when failed
  std::uint64_t bytes_to_dsp;
  std::uint64_t bytes_from_dsp;
  std::uint64_t service_ns;
};

void add(const Sample& sample);

// Zeroes a node's figures; a node's session begins with none.
void reset_node(std::int32_t node);

// Service-time buckets: bucket 0 holds times under 1 us, bucket k (k >= 1)
// times from 2^(k-1) up to 2^k us; the last bucket holds all longer ones.
inline constexpr int kBuckets = 32;
int bucket_of(std::uint64_t service_ns);
// The upper bound of bucket k in us.
std::uint64_t bucket_limit_us(int bucket);

// The node's figures: an aligned table, one row per opcode used, the longest
// total service time first; and the same as one JSON object.
std::string node_table(std::int32_t node);
std::string node_json(std::int32_t node);

}  // namespace rpcserv::stats

#endif
