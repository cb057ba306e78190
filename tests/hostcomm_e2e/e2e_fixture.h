// The fixture of the message server's end-to-end tests: fresh simulated boards,
// the real message server and request service brought up over them with the
// recording callbacks, the debug switch in a hostcomm.ini of the test's own, and
// the diagnostic lines captured from the debugger output.
#ifndef TESTS_HOSTCOMM_E2E_E2E_FIXTURE_H
#define TESTS_HOSTCOMM_E2E_E2E_FIXTURE_H

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "recording_callbacks.h"
#include "sim/qvsim.h"

namespace hce2e {

std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// A pointer or handle as the lines show it: at least eight hex digits.
std::string hex(const void* pointer);
// The first number of every line.
int pid();

// The request service serves HC_EXIT (the process services are not everywhere
// yet); without it the exit request is answered as not served, like any other.
bool exit_is_served();

// Console pseudo-handle of a node: node in bits 31..27, kind in 26..24.
enum class Stream : std::uint32_t { in = 0, out = 1, err = 2 };
std::uint32_t console_handle(std::int32_t node, Stream stream);

// A program on the node's board (the same number) gets one write request
// answered.
void expect_one_write_served(std::int32_t node);

// One byte order of the boards and the library setting that goes with it.
struct ByteOrder {
  const char* name;
  std::int32_t board_order;  // QVSIM_LITTLE_ENDIAN or QVSIM_BIG_ENDIAN
  std::int32_t endianness;   // DefaultEndianness: 1 on a little-endian host for the host's order
};
void PrintTo(const ByteOrder& order, std::ostream* out);
inline constexpr ByteOrder kLittle{"little", QVSIM_LITTLE_ENDIAN, 1};
inline constexpr ByteOrder kBig{"big", QVSIM_BIG_ENDIAN, 0};

class E2eTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Replaces the boards (no layer may be up).
  void configure_boards(std::int32_t count, std::int32_t board_order);
  // The profile file: Output=<value>, or no file at all.
  void write_profile(std::optional<std::int32_t> output, std::optional<std::int32_t> pass_lines = std::nullopt);
  // QV1IF_init with the recording callbacks and QV1IF_start_serving.
  void bring_up(std::int32_t endianness);
  // QV1IF_term, when the layer is up.
  void bring_down();
  // Registers node `node` on DSP `dsp` with that board's window, its console
  // pseudo-handles and no arguments; QV1IF_add_node_info's result.
  std::int32_t add_node(std::int32_t node, std::int32_t dsp);
  std::int32_t add_node(std::int32_t node) { return add_node(node, node); }
  // Until no server thread is inside the node.
  bool settle(std::int32_t node);

  // The diagnostic lines, each write as it came.
  std::vector<std::string> lines() const;
  std::vector<std::string> lines_with(const std::string& text) const;
  void clear_lines();
  bool wait_for_line(const std::string& text) const;

  Recorder& recorder() { return Recorder::instance(); }

 private:
  bool layer_up_ = false;
};

// Four boards of one byte order, the layer up.
class ByteOrderTest : public E2eTest, public ::testing::WithParamInterface<ByteOrder> {
 protected:
  void SetUp() override;
  // Boards again, `count` of them, and the layer brought up anew.
  void restart(std::int32_t count);
  std::int32_t board_order() const { return GetParam().board_order; }
  bool big() const { return GetParam().board_order == QVSIM_BIG_ENDIAN; }
};

}  // namespace hce2e

#endif
