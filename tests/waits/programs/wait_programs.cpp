// DSP programs of the wait tests, run as threads of the test process.
//
// wait_blocker <kind> <path> <threads>: <threads> DSP threads each make one
// request that waits for ever (a console read, a FIFO's read or open, a
// terminal's read, a socket's receive, accept or select, a select with no
// sets), each after the
// line "waiting <i>"; a request that comes back prints "returned <i> r=<r>".
// <path> is the FIFO, or for terminal_read a pseudo-terminal that gets no line.
//
// wait_pinger <rounds>: <rounds> HC_TIME hostcalls of its own making, each
// timed; prints "median_us=<m> p99_us=<p> max_us=<x>" and returns 0.
//
// wait_hammer <rounds>: its second thread keeps writing the opcode word of the
// block that its first thread has sent <rounds> times, so that the host's
// completion handshake never sees it left alone.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "dsp/hostcall_abi.h"
#include "dsp/program.h"
#include "dsp/qvdsp.h"
#include "sim/qvsim_port.h"

namespace {

constexpr std::uint32_t kTime = 11;
constexpr std::int32_t kForeverSeconds = INT32_MAX;

struct Blocker {
  std::string kind;
  std::string path;
  int socket = -1;
  int index = 0;
};

int bound_socket(int type) {
  int s = qv_socket(QV_AF_INET, type, 0);
  if (s < 0) return -1;
  QvSockAddrIn address{};
  address.family = QV_AF_INET;
  address.address = qv_htonl(QV_INADDR_LOOPBACK);
  if (qv_bind(s, &address, sizeof address) != 0) return -1;
  if (type == QV_SOCK_STREAM && qv_listen(s, 4) != 0) return -1;
  return s;
}

std::int32_t wait_once(const Blocker& b) {
  char buffer[16];
  QvTimeval forever{kForeverSeconds, 0};
  if (b.kind == "console") return qv_read(0, buffer, sizeof buffer);
  if (b.kind == "fifo_read" || b.kind == "terminal_read") {
    int fd = qv_open(b.path.c_str(), QV_O_RDONLY, 0);
    return fd < 0 ? -100 : qv_read(fd, buffer, sizeof buffer);
  }
  if (b.kind == "fifo_open_read") return qv_open(b.path.c_str(), QV_O_RDONLY, 0);
  if (b.kind == "fifo_open_write") return qv_open(b.path.c_str(), QV_O_WRONLY, 0);
  if (b.kind == "recv") return qv_recv(b.socket, buffer, sizeof buffer, 0);
  if (b.kind == "accept") return qv_accept(b.socket, nullptr, nullptr);
  if (b.kind == "select_socket") {
    QvFdSet read;
    qv_fd_zero(&read);
    qv_fd_set(b.socket, &read);
    return qv_select(0, &read, nullptr, nullptr, &forever);
  }
  if (b.kind == "select_none") return qv_select(0, nullptr, nullptr, nullptr, &forever);
  return -200;
}

void* blocker_thread(void* argument) {
  const Blocker& b = *static_cast<const Blocker*>(argument);
  qv_printf("waiting %d\n", b.index);
  std::int32_t r = wait_once(b);
  qv_printf("returned %d r=%d\n", b.index, static_cast<int>(r));
  return nullptr;
}

int blocker_main(int argc, char** argv) {
  if (argc != 4) return 1;
  const int threads = std::atoi(argv[3]);
  if (threads < 1 || threads > 8) return 2;
  std::vector<Blocker> blockers(static_cast<std::size_t>(threads));
  int socket = -1;
  const std::string kind = argv[1];
  if (kind == "recv" || kind == "select_socket") socket = bound_socket(QV_SOCK_DGRAM);
  if (kind == "accept") socket = bound_socket(QV_SOCK_STREAM);
  std::vector<qv_thread_t> handles(blockers.size());
  for (int i = 0; i < threads; ++i) {
    blockers[static_cast<std::size_t>(i)] = Blocker{kind, argv[2], socket, i};
    if (qv_thread_create(&handles[static_cast<std::size_t>(i)], blocker_thread, &blockers[static_cast<std::size_t>(i)]) != 0) return 3;
  }
  for (qv_thread_t t : handles) qv_thread_join(t, nullptr);
  return 0;
}

std::int64_t micros_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count();
}

int pinger_main(int argc, char** argv) {
  if (argc != 2) return 1;
  const int rounds = std::atoi(argv[1]);
  if (rounds < 1) return 2;
  std::vector<std::int64_t> times;
  times.reserve(static_cast<std::size_t>(rounds));
  for (int i = 0; i < rounds; ++i) {
    QvHostcall call{};
    call.opcode = kTime;
    const auto start = std::chrono::steady_clock::now();
    if (qv_hostcall(&call) != 0 || call.state != QV_HC_STATE_DONE) return 3;
    times.push_back(micros_since(start));
  }
  std::sort(times.begin(), times.end());
  const std::size_t n = times.size();
  qv_printf("median_us=%lld p99_us=%lld max_us=%lld\n", static_cast<long long>(times[n / 2]),
            static_cast<long long>(times[std::min(n - 1, n * 99 / 100)]), static_cast<long long>(times[n - 1]));
  return 0;
}

std::atomic<bool> g_hammering{false};

struct Hammered {
  std::uint8_t* opcode_word;
  bool big;
};

// Opcodes the host does not serve (it answers them as not served, through the
// same handshake), a new one on every write, so the word never holds what the
// host put back.
constexpr std::uint32_t kUnservedBase = 0x10000;

void* hammer_thread(void* argument) {
  const Hammered& h = *static_cast<const Hammered*>(argument);
  auto* word = reinterpret_cast<volatile std::uint32_t*>(h.opcode_word);
  for (std::uint32_t i = 0; g_hammering.load(std::memory_order_relaxed); ++i) {
    *word = qvdsp::abi::board_order(kUnservedBase + (i & 0xFFFF), h.big);
  }
  return nullptr;
}

// One block of its own, sent again and again, whose opcode word the second
// thread keeps writing.
int hammer_main(int argc, char** argv) {
  namespace abi = qvdsp::abi;
  if (argc != 2) return 1;
  const int rounds = std::atoi(argv[1]);
  qvdsp::Program* program = qvdsp::current_program();
  QvsimPort* port = program->port();
  const bool big = program->big_endian();
  auto* block = static_cast<std::uint8_t*>(qv_malloc(abi::kMinBlockSize));
  if (block == nullptr) return 2;
  const std::uint32_t address = qv_dsp_address(block);
  Hammered hammered{block + abi::kOpcodeOffset, big};
  g_hammering.store(true);
  qv_thread_t hammer;
  if (qv_thread_create(&hammer, hammer_thread, &hammered) != 0) return 3;
  int answered = 0;
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < rounds; ++i) {
    const std::uint32_t state = abi::board_order(abi::kStatePending, big);
    std::memcpy(block + abi::kStateOffset, &state, sizeof state);
    const std::uint32_t sent[6] = {abi::board_order(address, big), 0, 0, 0, 0, 0};
    if (qvsim_port_send(port, abi::kChannel, sent) != QVSIM_OK) break;
    std::uint32_t reply[6];
    if (qvsim_port_wait_reply(port, abi::kChannel, sent[0], reply, 10000) != QVSIM_OK) break;
    ++answered;
  }
  g_hammering.store(false);
  qv_thread_join(hammer, nullptr);
  qv_printf("hammered answered=%d in %lld us\n", answered, static_cast<long long>(micros_since(start)));
  return 0;
}

}  // namespace

QVDSP_PROGRAM(wait_blocker, blocker_main)
QVDSP_PROGRAM(wait_pinger, pinger_main)
QVDSP_PROGRAM(wait_hammer, hammer_main)
