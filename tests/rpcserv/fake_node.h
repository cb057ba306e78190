// Test support: a node whose DSP memory is an ordinary buffer, DSP-order word
// access written out byte by byte, recording host callbacks and a capture of
// the debugger output.
#ifndef TESTS_RPCSERV_FAKE_NODE_H
#define TESTS_RPCSERV_FAKE_NODE_H

#include <bit>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/debug_output.h"
#include "platform/host_stat.h"
#include "rpcserv/callbacks.h"
#include "rpcserv/rpcserv.h"

namespace fake {

static_assert(std::endian::native == std::endian::little,
              "the tests take a little-endian host; the other byte order is big-endian");

enum class Order { same, other };
inline const char* order_name(Order order) {
  return order == Order::same ? "SameOrder" : "OtherOrder";
}

// The DSP memory of one node: kSize bytes seen by the DSP from kStart.
class DspMemory {
 public:
  static constexpr std::uint32_t kStart = 0x40000000;
  static constexpr std::uint32_t kSize = 0x4000;
  static constexpr std::uint32_t kEnd = kStart + kSize;

  explicit DspMemory(Order order) : order_(order), words_(kSize / 4, 0) {}

  Order order() const { return order_; }
  std::uint8_t* base() { return reinterpret_cast<std::uint8_t*>(words_.data()); }
  std::uint8_t* host(std::uint32_t address) { return base() + (address - kStart); }

  // Words as a DSP of this order stores them.
  void put32(std::uint32_t address, std::uint32_t value) {
    std::uint8_t* p = host(address);
    for (int i = 0; i < 4; ++i) {
      const int shift = order_ == Order::other ? 24 - 8 * i : 8 * i;
      p[i] = static_cast<std::uint8_t>(value >> shift);
    }
  }
  std::uint32_t get32(std::uint32_t address) {
    const std::uint8_t* p = host(address);
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i) {
      const int shift = order_ == Order::other ? 24 - 8 * i : 8 * i;
      value |= static_cast<std::uint32_t>(p[i]) << shift;
    }
    return value;
  }
  // The four bytes as they lie, first byte in the high bits.
  std::uint32_t bytes_at(std::uint32_t address) {
    const std::uint8_t* p = host(address);
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
           p[3];
  }
  void put_bytes(std::uint32_t address, const void* data, std::size_t length) {
    std::memcpy(host(address), data, length);
  }
  void put_string(std::uint32_t address, const char* text) {
    put_bytes(address, text, std::strlen(text) + 1);
  }
  void fill(std::uint8_t value) { std::memset(base(), value, kSize); }
  std::vector<std::uint8_t> snapshot() { return std::vector<std::uint8_t>(base(), base() + kSize); }

 private:
  Order order_;
  std::vector<std::uint32_t> words_;  // keeps the memory word-aligned
};

// Offsets of the block words, as the DSP side lays them out.
namespace word {
inline constexpr std::uint32_t state = 8, opcode = 12, error = 16, result = 56;
inline constexpr std::uint32_t arg(int n) { return 56 + 4 * static_cast<std::uint32_t>(n); }
}  // namespace word

// What the fake host I/O callbacks were asked, and what they answer.
struct HostLog {
  std::vector<std::string> calls;
  std::string path;
  std::uint32_t handle = 0;
  std::int32_t flags = 0, mode = 0, offset = 0, origin = 0, command = 0, fcntl_flags = 0;
  const void* buffer = nullptr;
  std::uint32_t count = 0;

  std::int32_t answer = 0;
  std::optional<int> errno_after;  // Linux errno the callback leaves; none: untouched
  std::string read_data;           // copied into the buffer by ReadFunc
  platform::HostStat stat;         // copied into the record by the status callbacks
  bool fill_stat = false;
  std::int32_t exit_node = -1, exit_code = 0;
};

HostLog& log();
void reset_log();
CrtCallbacks recording_callbacks();

// Collects debugger output while alive.
class DebugCapture {
 public:
  DebugCapture();
  ~DebugCapture();
  std::string text() const;
  bool contains(const std::string& part) const { return text().find(part) != std::string::npos; }

 private:
  static void sink(const char* text, std::size_t length, void* self);
  mutable std::mutex mutex_;  // lines may come from server threads
  std::string text_;
};

// Registers `memory` as node `node` with three console-like handles.
inline constexpr std::uint32_t console_handle(int node, int kind) {
  return (static_cast<std::uint32_t>(node) << 27) | (static_cast<std::uint32_t>(kind) << 24) |
         0x5A5A5Au;
}
bool register_node(int node, DspMemory& memory, std::vector<const char*> args = {});

}  // namespace fake

#endif
