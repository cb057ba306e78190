/*
 * Keeps counters for each node and opcode and prints them as a table or as JSON. add() finds the
 * figures by node and opcode and raises them with relaxed atomics, so serving threads never wait
 * for a lock. For output, snapshots() copies a node's counters into plain rows, and totals,
 * percentiles and text are worked out from those copies. The counters are shared by all threads
 * and last for the whole process; reset_node() clears a node's share when a session begins.
 */
#include "rpcserv/request_stats.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <vector>

#include "rpcserv/dsp_error_names.h"
#include "rpcserv/node_registry.h"
#include "rpcserv/opcode_table.h"
#include "rpcserv/text_escape.h"

namespace rpcserv::stats {
namespace {

using Counter = std::atomic<std::uint64_t>;
// Enough here because each counter stands for itself and no other data is published through it.
constexpr auto kRelaxed = std::memory_order_relaxed;

// A few distinct errors per opcode keep a count each; further ones are only
// counted together.
constexpr int kErrorSlots = 4;

struct ErrorSlot {
  std::atomic<std::uint32_t> error{0};  // 0: free
  Counter count{0};
};

// Everything kept for one opcode of one node. The sums only grow between two resets, and max_ns is
// moved by raise_to().
struct OpcodeFigures {
  Counter count{0};
  Counter failures{0};
  Counter bytes_to_dsp{0};
  Counter bytes_from_dsp{0};
  Counter total_ns{0};
  Counter max_ns{0};
  std::array<Counter, kBuckets> buckets{};
  std::array<ErrorSlot, kErrorSlots> errors{};
  Counter other_errors{0};
};

struct NodeFigures {
  std::array<OpcodeFigures, kOpcodeCount> opcodes{};
};

// Constant-initialised and never destroyed: server threads may count while the
// process exits.
std::array<NodeFigures, kNodeSlots>& figures() {
  // The language builds a function-local static once, even when several threads make the first
  // call together.
  static auto* all = new std::array<NodeFigures, kNodeSlots>{};
  return *all;
}

// Finds the error's slot or claims the first free one. The errors 2, 13, 2 leave slot 0 with error
// 2 counted twice and slot 1 with error 13 counted once. Once four different errors hold the
// slots, a fifth goes to other_errors.
void count_error(OpcodeFigures& op, std::uint32_t error) {
  for (ErrorSlot& slot : op.errors) {
    std::uint32_t seen = slot.error.load(kRelaxed);
    // If another thread claims the slot first, the exchange fails and puts that thread's error
    // into seen. The next test then still matches when both had the same error, so one error does
    // not take two slots.
    if (seen == 0 && slot.error.compare_exchange_strong(seen, error, kRelaxed)) seen = error;
    if (seen == error) {
      slot.count.fetch_add(1, kRelaxed);
      return;
    }
  }
  op.other_errors.fetch_add(1, kRelaxed);
}

void raise_to(Counter& counter, std::uint64_t value) {
  std::uint64_t seen = counter.load(kRelaxed);
  // A failed exchange reloads seen, so the loop ends as soon as the stored value is at least as
  // large, whoever stored it. The weak form may fail without cause, which the loop absorbs.
  while (seen < value && !counter.compare_exchange_weak(seen, value, kRelaxed)) {
  }
}

// A plain copy of one opcode's figures, for printing.
struct Snapshot {
  std::uint32_t opcode = 0;
  std::uint64_t count = 0, failures = 0, to_dsp = 0, from_dsp = 0, total_ns = 0, max_ns = 0;
  std::array<std::uint64_t, kBuckets> buckets{};
  std::vector<std::pair<std::uint32_t, std::uint64_t>> errors;
  std::uint64_t other_errors = 0;
};

// Copies the figures of the opcodes that were used, the longest total time first. A node outside
// the slots gives no rows, so the printers show zeros for it.
std::vector<Snapshot> snapshots(std::int32_t node) {
  std::vector<Snapshot> rows;
  if (node < 0 || node >= kNodeSlots) return rows;
  const NodeFigures& n = figures()[static_cast<std::size_t>(node)];
  for (std::uint32_t i = 0; i < kOpcodeCount; ++i) {
    const OpcodeFigures& op = n.opcodes[i];
    Snapshot s;
    s.opcode = i;
    s.count = op.count.load(kRelaxed);
    if (s.count == 0) continue;
    s.failures = op.failures.load(kRelaxed);
    s.to_dsp = op.bytes_to_dsp.load(kRelaxed);
    s.from_dsp = op.bytes_from_dsp.load(kRelaxed);
    s.total_ns = op.total_ns.load(kRelaxed);
    s.max_ns = op.max_ns.load(kRelaxed);
    for (int b = 0; b < kBuckets; ++b) s.buckets[static_cast<std::size_t>(b)] = op.buckets[static_cast<std::size_t>(b)].load(kRelaxed);
    for (const ErrorSlot& slot : op.errors) {
      const std::uint32_t error = slot.error.load(kRelaxed);
      const std::uint64_t count = slot.count.load(kRelaxed);
      // A slot can be claimed a moment before its count is raised; such a slot is left out.
      if (error != 0 && count != 0) s.errors.emplace_back(error, count);
    }
    s.other_errors = op.other_errors.load(kRelaxed);
    rows.push_back(std::move(s));
  }
  // Stable, so opcodes with equal totals stay in the order of their numbers.
  std::stable_sort(rows.begin(), rows.end(),
                   [](const Snapshot& a, const Snapshot& b) { return a.total_ns > b.total_ns; });
  return rows;
}

// The service time below which `share` of the requests lie, as the upper bound
// of its bucket, never above the longest time seen.
std::uint64_t percentile_us(const Snapshot& s, double share) {
  // Rounds up to a whole number of requests: a share of 0.50 of 3 requests is 1.5, plus 0.999999
  // and truncated gives 2.
  const auto wanted = static_cast<std::uint64_t>(share * static_cast<double>(s.count) + 0.999999);
  std::uint64_t seen = 0;
  // Rounded up, so a longest time of 1500 ns counts as 2 us and never as less than it was.
  const std::uint64_t max_us = (s.max_ns + 999) / 1000;
  for (int b = 0; b < kBuckets; ++b) {
    seen += s.buckets[static_cast<std::size_t>(b)];
    // With times of 1.5, 3 and 100 us, in buckets 1, 2 and 7, the median needs 2 requests and
    // stops at bucket 2 with its limit of 4 us. The 99th percentile needs 3 and stops at bucket 7,
    // whose limit of 128 is lowered to the 100 us really seen.
    if (seen >= wanted && seen != 0) return std::min(bucket_limit_us(b), max_us);
  }
  // Reached when the buckets add up to less than count, as when a request has raised count but not
  // yet its bucket.
  return max_us;
}

std::string error_label(std::uint32_t error) {
  const char* name = dsp_error_name(error);
  return *name != '\0' ? std::string(name) : std::to_string(error);
}

// Gives text such as "ENOENT:3 other:2", and an empty string when there is nothing to list.
std::string errors_text(const Snapshot& s) {
  std::string text;
  for (const auto& [error, count] : s.errors) {
    if (!text.empty()) text += ' ';
    text += error_label(error);
    text += ':';
    text += std::to_string(count);
  }
  if (s.other_errors != 0) {
    if (!text.empty()) text += ' ';
    text += "other:";
    text += std::to_string(s.other_errors);
  }
  return text;
}

void append_format(std::string& out, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Adds at most 511 characters per call and cuts the rest, so text that can grow longer must be
// appended directly.
void append_format(std::string& out, const char* format, ...) {
  char buffer[512];
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  if (n > 0) out.append(buffer, std::min<std::size_t>(static_cast<std::size_t>(n), sizeof buffer - 1));
}

}  // namespace

int bucket_of(std::uint64_t service_ns) {
  const std::uint64_t us = service_ns / 1000;
  // The number of bits is the bucket: 999 ns is 0 us and bucket 0, 1000 ns is 1 us and bucket 1,
  // 5000 ns is 5 us, binary 101, and so bucket 3, from 4 up to 8 us.
  const int width = static_cast<int>(std::bit_width(us));
  // From 2^30 us on, about 18 minutes, everything lands in the last bucket.
  return std::min(width, kBuckets - 1);
}

std::uint64_t bucket_limit_us(int bucket) { return std::uint64_t{1} << bucket; }

void add(const Sample& sample) {
  // Node and opcode index the arrays directly, so a sample outside either range is dropped.
  if (sample.node < 0 || sample.node >= kNodeSlots || sample.opcode >= kOpcodeCount) return;
  OpcodeFigures& op = figures()[static_cast<std::size_t>(sample.node)].opcodes[sample.opcode];
  op.count.fetch_add(1, kRelaxed);
  if (sample.failed) {
    op.failures.fetch_add(1, kRelaxed);
    count_error(op, sample.dsp_error);
  }
  if (sample.bytes_to_dsp != 0) op.bytes_to_dsp.fetch_add(sample.bytes_to_dsp, kRelaxed);
  if (sample.bytes_from_dsp != 0) op.bytes_from_dsp.fetch_add(sample.bytes_from_dsp, kRelaxed);
  op.total_ns.fetch_add(sample.service_ns, kRelaxed);
  raise_to(op.max_ns, sample.service_ns);
  op.buckets[static_cast<std::size_t>(bucket_of(sample.service_ns))].fetch_add(1, kRelaxed);
}

// Clears counter by counter and not in one step, so it belongs before the first request of a
// session, where node_begins() is meant to call it.
void reset_node(std::int32_t node) {
  if (node < 0 || node >= kNodeSlots) return;
  for (OpcodeFigures& op : figures()[static_cast<std::size_t>(node)].opcodes) {
    for (Counter* c : {&op.count, &op.failures, &op.bytes_to_dsp, &op.bytes_from_dsp, &op.total_ns, &op.max_ns,
                       &op.other_errors}) {
      c->store(0, kRelaxed);
    }
    for (Counter& b : op.buckets) b.store(0, kRelaxed);
    for (ErrorSlot& slot : op.errors) {
      slot.count.store(0, kRelaxed);
      // Frees the slot as well, so that errors of the last session do not hold slots the new one
      // needs.
      slot.error.store(0, kRelaxed);
    }
  }
}

namespace {

// A node's figures summed over its opcodes.
struct Totals {
  std::uint64_t count = 0, failures = 0, to_dsp = 0, from_dsp = 0, total_ns = 0;
};

// Sums the copied rows and not the live counters, so the totals agree with the rows printed beside
// them.
Totals totals_of(const std::vector<Snapshot>& rows) {
  Totals t;
  for (const Snapshot& s : rows) {
    t.count += s.count;
    t.failures += s.failures;
    t.to_dsp += s.to_dsp;
    t.from_dsp += s.from_dsp;
    t.total_ns += s.total_ns;
  }
  return t;
}

}  // namespace

std::string node_table(std::int32_t node) {
  const std::vector<Snapshot> rows = snapshots(node);
  // Names are bound by position: they must keep the order of the fields in Totals.
  const auto [count, failures, to_dsp, from_dsp, total_ns] = totals_of(rows);
  std::string out;
  append_format(out,
                "node %d: %" PRIu64 " requests, %" PRIu64 " failed, %" PRIu64 " bytes to the DSP, %" PRIu64
                " from it, %.3f ms in service\n",
                node, count, failures, to_dsp, from_dsp, static_cast<double>(total_ns) / 1e6);
  append_format(out, "%7s %11s %8s %7s %8s %8s %8s %10s %10s  %-17s %s\n", "% time", "total us", "calls", "failed",
                "p50 us", "p99 us", "max us", "to DSP", "from DSP", "request", "errors");
  for (const Snapshot& s : rows) {
    // Guards against dividing by zero when no service time was measured.
    const double share = total_ns != 0 ? 100.0 * static_cast<double>(s.total_ns) / static_cast<double>(total_ns) : 0;
    // Total time is rounded to the nearest microsecond and the longest time up: 1400 ns shows as 1
    // in the first column and as 2 in the other.
    append_format(out,
                  "%7.2f %11" PRIu64 " %8" PRIu64 " %7" PRIu64 " %8" PRIu64 " %8" PRIu64 " %8" PRIu64 " %10" PRIu64
                  " %10" PRIu64 "  %-17s %s\n",
                  share, (s.total_ns + 500) / 1000, s.count, s.failures, percentile_us(s, 0.50), percentile_us(s, 0.99),
                  (s.max_ns + 999) / 1000, s.to_dsp, s.from_dsp, gOpcodeTable[s.opcode].name, errors_text(s).c_str());
  }
  // The percentile and maximum columns stay blank because such values cannot be added up over
  // opcodes.
  append_format(out, "%7s %11" PRIu64 " %8" PRIu64 " %7" PRIu64 " %8s %8s %8s %10" PRIu64 " %10" PRIu64 "  %s\n",
                "100.00", (total_ns + 500) / 1000, count, failures, "", "", "", to_dsp, from_dsp, "total");
  return out;
}

std::string node_json(std::int32_t node) {
  const std::vector<Snapshot> rows = snapshots(node);
  const auto [count, failures, to_dsp, from_dsp, total_ns] = totals_of(rows);
  std::string ops;
  for (const Snapshot& s : rows) {
    if (!ops.empty()) ops += ',';
    append_format(ops,
                  "{\"op\":\"%s\",\"count\":%" PRIu64 ",\"failures\":%" PRIu64 ",\"bytes_to_dsp\":%" PRIu64
                  ",\"bytes_from_dsp\":%" PRIu64 ",\"total_us\":%.3f,\"p50_us\":%" PRIu64 ",\"p99_us\":%" PRIu64
                  ",\"max_us\":%.3f,\"errors\":{",
                  gOpcodeTable[s.opcode].name, s.count, s.failures, s.to_dsp, s.from_dsp,
                  static_cast<double>(s.total_ns) / 1e3, percentile_us(s, 0.50), percentile_us(s, 0.99),
                  static_cast<double>(s.max_ns) / 1e3);
    bool first = true;
    for (const auto& [error, n] : s.errors) {
      append_format(ops, "%s\"%s\":%" PRIu64, first ? "" : ",", error_label(error).c_str(), n);
      first = false;
    }
    // The comma depends on whether a named error came before it.
    if (s.other_errors != 0) append_format(ops, "%s\"other\":%" PRIu64, first ? "" : ",", s.other_errors);
    ops += "},\"histogram\":[";
    first = true;
    for (int b = 0; b < kBuckets; ++b) {
      const std::uint64_t n = s.buckets[static_cast<std::size_t>(b)];
      // Empty buckets are left out, so a reader must go by below_us and not by the position in the
      // list.
      if (n == 0) continue;
      // The last bucket has no upper bound, which JSON shows as null.
      const std::string limit = b == kBuckets - 1 ? "null" : std::to_string(bucket_limit_us(b));
      append_format(ops, "%s{\"below_us\":%s,\"count\":%" PRIu64 "}", first ? "" : ",", limit.c_str(), n);
      first = false;
    }
    ops += "]}";
  }
  std::string out;
  append_format(out,
                "{\"node\":%d,\"requests\":%" PRIu64 ",\"failures\":%" PRIu64 ",\"bytes_to_dsp\":%" PRIu64
                ",\"bytes_from_dsp\":%" PRIu64 ",\"service_us\":%.3f,\"opcodes\":[",
                node, count, failures, to_dsp, from_dsp, static_cast<double>(total_ns) / 1e3);
  // Joined on directly, because the list of opcodes can be far longer than append_format() takes.
  out += ops;
  out += "]}";
  return out;
}

}  // namespace rpcserv::stats
