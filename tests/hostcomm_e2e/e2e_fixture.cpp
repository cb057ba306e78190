/*
 * Gives each test a session of its own: emptied recorder and line log, a fresh profile file, reset
 * boards, and the library brought up on request. SetUp prepares what the library reads or writes
 * to before any bring_up; configure_boards and write_profile may then change it while the layer is
 * down. The flag layer_up_ ties bring_up and bring_down together, so TearDown can end a session
 * whether or not the test did. Diagnostic lines arrive from server threads through the sink into
 * one log, which the line helpers search by copying it.
 */
#include "e2e_fixture.h"

#include <chrono>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "hostcomm/hostcomm.h"
#include "line_log.h"
#include "platform/debug_output.h"
#include "platform/qvman.h"
#include "raw_dsp.h"
#include "rpcserv/opcode_table.h"
#include "tests/common/portable.h"

namespace hce2e {
namespace {

// The configuration directory (for hostcomm.ini) and the event namespace of
// this process: tests that run side by side must not meet. Set before anything
// reads them.
const std::filesystem::path kConfigDir =
    std::filesystem::temp_directory_path() / ("hostcomm-e2e-" + std::to_string(testenv::pid()));
// Evaluated during static initialisation, after kConfigDir, which it uses. SetUp asserts the
// result, so a failed environment change fails the test instead of letting it run with shared
// names.
const bool kEnvironmentSet = [] {
  std::string ns = "hce2e" + std::to_string(testenv::pid());
  return testenv::set("QV_EVENT_NAMESPACE", ns.c_str()) && testenv::set("QVCRT_CONFIG_DIR", kConfigDir.string().c_str());
}();

// 1 << 20 is 0x100000 bytes, so the blocks from offset 0x1000 and the buffers from 0x10000 both
// lie inside a board.
constexpr std::uint32_t kBoardMemory = 1u << 20;
constexpr std::uint32_t kBoardAddress = 0x80000000u;

// Has static lifetime because the sink holds a bare pointer to it; built without a filter, it
// keeps every line.
LineLog g_log;

}  // namespace

// Text beyond 2047 characters is cut off, since vsnprintf stops at the buffer's size.
std::string format(const char* fmt, ...) {
  char buffer[2048];
  va_list arguments;
  va_start(arguments, fmt);
  std::vsnprintf(buffer, sizeof buffer, fmt, arguments);
  va_end(arguments);
  return buffer;
}

std::string hex(const void* pointer) {
  return format("%08" PRIxPTR, reinterpret_cast<std::uintptr_t>(pointer));
}

int pid() { return static_cast<int>(::getpid()); }

// A row may exist with a null service, so finding the opcode alone is not enough.
bool exit_is_served() {
  constexpr std::uint32_t kExit = 18;
  const rpcserv::OpcodeRow* row = rpcserv::find_opcode(kExit);
  return row != nullptr && row->service != nullptr;
}

// Node 2 with Stream::out gives 0x10000000 | 0x01000000 | 0x5A5A5A = 0x115A5A5A. Five bits hold
// the node, so 32 shifts out and yields the same handle as node 0.
std::uint32_t console_handle(std::int32_t node, Stream stream) {
  return (static_cast<std::uint32_t>(node) << 27) | (static_cast<std::uint32_t>(stream) << 24) | 0x5A5A5Au;
}

// Needs the node registered and the layer serving. A failed ASSERT leaves only this helper, not
// the calling test.
void expect_one_write_served(std::int32_t node) {
  constexpr std::uint32_t kWrite = 5;
  RawDsp dsp(node);
  ASSERT_TRUE(dsp.ready());
  // Plain bytes need no byte-order conversion, unlike the block's words.
  std::memcpy(dsp.memory(kBufferOffset), "ok", 2);
  const QvmanMessage sent = dsp.message_for(dsp.lay_block(
      RawDsp::block(0), kWrite, {console_handle(node, Stream::out), dsp.dsp_address(kBufferOffset), 2}));
  ASSERT_EQ(dsp.send(sent), QVSIM_OK);
  EXPECT_TRUE(dsp.wait_reply(sent, kBoundMs));
}

void PrintTo(const ByteOrder& order, std::ostream* out) { *out << order.name; }

void E2eTest::SetUp() {
  ASSERT_TRUE(kEnvironmentSet);
  std::filesystem::create_directories(kConfigDir);
  recorder().reset();
  g_log.clear();
  platform::debug_output_set_sink(&LineLog::sink, &g_log);
  write_profile(1);
  qvsim_reset();
}

// The order matters: the server threads end while the boards still exist, and the sink stays until
// then so that the shut-down lines are collected.
void E2eTest::TearDown() {
  // Nothing held may keep a server thread from ending.
  recorder().release_reads();
  qvsim_fault_clear();
  bring_down();
  qvsim_reset();
  platform::debug_output_set_sink(nullptr, nullptr);
  // The error_code overload keeps a failed removal from throwing out of TearDown.
  std::error_code ignored;
  std::filesystem::remove_all(kConfigDir, ignored);
}

void E2eTest::configure_boards(std::int32_t count, std::int32_t board_order) {
  ASSERT_FALSE(layer_up_);
  qvsim_reset();
  QvsimConfig config{};
  config.board_count = count;
  // Fills every slot of the array; board_count alone decides how many boards there are.
  for (QvsimBoardConfig& board : config.board) board = QvsimBoardConfig{kBoardAddress, kBoardMemory, board_order};
  ASSERT_EQ(qvsim_configure(&config), QVSIM_OK);
}

void E2eTest::write_profile(std::optional<std::int32_t> output, std::optional<std::int32_t> pass_lines) {
  const std::filesystem::path file = kConfigDir / "hostcomm.ini";
  if (!output) {
    std::filesystem::remove(file);
    return;
  }
  // Opening truncates the file, so a PassLines from an earlier call does not survive. Values 1 and
  // 0 give "Output=1" and "PassLines=0" under [Debug].
  std::ofstream profile(file);
  profile << "[Debug]\nOutput=" << *output << "\n";
  if (pass_lines) profile << "PassLines=" << *pass_lines << "\n";
}

void E2eTest::bring_up(std::int32_t endianness) {
  ASSERT_EQ(QV1IF_init(recorder().callbacks(), endianness), 1);
  // Set between the two calls, so that a failed start of the servers is still followed by
  // QV1IF_term.
  layer_up_ = true;
  ASSERT_EQ(QV1IF_start_serving(), 1);
}

void E2eTest::bring_down() {
  if (!layer_up_) return;
  QV1IF_term();
  layer_up_ = false;
}

// Opens the DSP only to learn its memory window and closes it before registering. -1 means the
// window could not be read, which keeps it apart from the 0 of a refused registration.
std::int32_t E2eTest::add_node(std::int32_t node, std::int32_t dsp) {
  QvmanDspHandle handle = nullptr;
  QvmanDspInfo info{};
  if (qvmanDSPOpen(dsp, &handle) != 0) return -1;
  std::int32_t rc = qvmanDSPGetInfo(handle, &info);
  qvmanDSPClose(handle);
  if (rc != 0) return -1;
  return QV1IF_add_node_info(node, 0, nullptr, console_handle(node, Stream::in), console_handle(node, Stream::out),
                             console_handle(node, Stream::err), info.host_address, info.dsp_address,
                             info.dsp_address + info.size, dsp);
}

bool E2eTest::settle(std::int32_t node) { return QV1IF_wait_node_idle(node, kBoundMs); }

std::vector<std::string> E2eTest::lines() const { return g_log.lines(); }

std::vector<std::string> E2eTest::lines_with(const std::string& text) const {
  std::vector<std::string> found;
  for (const std::string& line : lines()) {
    if (line.find(text) != std::string::npos) found.push_back(line);
  }
  return found;
}

void E2eTest::clear_lines() { g_log.clear(); }

// A line collected before the call counts too, so clear the log first when waiting for a new one.
bool E2eTest::wait_for_line(const std::string& text) const {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBoundMs);
  while (lines_with(text).empty()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

void ByteOrderTest::SetUp() {
  // The base goes first: it writes the profile and attaches the sink before restart brings the
  // layer up.
  E2eTest::SetUp();
  restart(4);
}

void ByteOrderTest::restart(std::int32_t count) {
  // Must precede configure_boards, which asserts that no layer is up.
  bring_down();
  configure_boards(count, GetParam().board_order);
  bring_up(GetParam().endianness);
}

}  // namespace hce2e
