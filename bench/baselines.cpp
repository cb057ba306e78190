// Baselines: what the machine allows between the same two parties as the full
// path (two threads, or two processes), measured in the same run and the same
// way (medians of samples; isolated samples after the same idle time).
//   seqpacket  a blocking hand-off each way over a SOCK_SEQPACKET socket pair, the
//              primitive the simulator's link sleeps on
//   eventfd    a blocking hand-off each way over two eventfds, the primitive the
//              server threads sleep on
//   spin       a busy-polled hand-off through shared memory
//   syscall    the host call that a minimal request ends in
// Left alone, the scheduler runs two parties that hand off and sleep on one
// processor; the "two CPUs" variants pin them apart, as a DSP program and a
// server thread that are both awake end up.
#include <fcntl.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <thread>

#include "bench/suites.h"
#include "bench/dsp_task.h"
#include "bench/figures.h"

namespace bench {
namespace {


void sleep_us(int us) { std::this_thread::sleep_for(std::chrono::microseconds(us)); }

// One party's side of a hand-off: give a token, take the peer's.
struct Link {
  virtual ~Link() = default;
  virtual void give() = 0;
  virtual void take() = 0;
};

struct SeqpacketEnd : Link {
  int fd;
  explicit SeqpacketEnd(int f) : fd(f) {}
  void give() override {
    char token[64] = {};
    (void)!::send(fd, token, sizeof token, MSG_NOSIGNAL);
  }
  void take() override {
    char token[64];
    (void)!::recv(fd, token, sizeof token, 0);
  }
};

struct EventfdEnd : Link {
  int out, in;
  EventfdEnd(int o, int i) : out(o), in(i) {}
  void give() override {
    std::uint64_t one = 1;
    (void)!::write(out, &one, sizeof one);
  }
  void take() override {
    std::uint64_t value;
    (void)!::read(in, &value, sizeof value);
  }
};

// Two words in shared memory, each written by one side.
struct SpinPair {
  alignas(64) std::atomic<std::uint64_t> ping{0};
  alignas(64) std::atomic<std::uint64_t> pong{0};
};

struct SpinEnd : Link {
  std::atomic<std::uint64_t>& out;
  std::atomic<std::uint64_t>& in;
  std::uint64_t seen = 0;
  SpinEnd(std::atomic<std::uint64_t>& o, std::atomic<std::uint64_t>& i) : out(o), in(i) {}
  void give() override { out.fetch_add(1, std::memory_order_release); }
  void take() override {
    while (in.load(std::memory_order_acquire) == seen) {
    }
    ++seen;
  }
};

// The measuring side: samples of back-to-back round trips (mean of a batch) or of
// single round trips after an idle gap. The echo side answers `rounds` times.
std::vector<std::int64_t> measure(Link& link, bool isolated) {
  std::vector<std::int64_t> samples;
  const int count = isolated ? kIsoSamples : kB2bSamples;
  const int batch = isolated ? 1 : kBatch;
  for (int i = 0; i < (isolated ? 3 : 500); ++i) link.give(), link.take();
  for (int i = 0; i < count; ++i) {
    if (isolated) sleep_us(kIsoGapUs);
    std::int64_t t0 = monotonic_ns();
    for (int j = 0; j < batch; ++j) link.give(), link.take();
    samples.push_back((monotonic_ns() - t0) / batch);
  }
  return samples;
}

int rounds(bool isolated) { return isolated ? kIsoSamples + 3 : kB2bSamples * kBatch + 500; }

void echo(Link& link, int n) {
  for (int i = 0; i < n; ++i) link.take(), link.give();
}

enum class Kind { seqpacket, eventfd, spin };

// The two ends of one kind of link; the spin pair lives in a shared mapping, so
// that a forked child writes the same words.
struct Pair {
  int fds[4] = {-1, -1, -1, -1};
  SpinPair* spin = nullptr;

  explicit Pair(Kind kind) {
    if (kind == Kind::seqpacket) {
      (void)!::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds);
    } else if (kind == Kind::eventfd) {
      fds[0] = ::eventfd(0, EFD_CLOEXEC);
      fds[1] = ::eventfd(0, EFD_CLOEXEC);
    } else {
      void* m = ::mmap(nullptr, sizeof(SpinPair), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
      spin = new (m) SpinPair;
    }
  }
  ~Pair() {
    for (int fd : fds)
      if (fd >= 0) ::close(fd);
    if (spin != nullptr) ::munmap(spin, sizeof(SpinPair));
  }
  std::unique_ptr<Link> end(Kind kind, int side) {
    if (kind == Kind::seqpacket) return std::make_unique<SeqpacketEnd>(fds[side]);
    if (kind == Kind::eventfd) return std::make_unique<EventfdEnd>(fds[side], fds[1 - side]);
    return side == 0 ? std::make_unique<SpinEnd>(spin->ping, spin->pong)
                     : std::make_unique<SpinEnd>(spin->pong, spin->ping);
  }
};

// Pins the calling thread to one processor for its lifetime, and gives the
// processor to pin the peer to; nothing happens when `apart` is false.
class Apart {
 public:
  explicit Apart(bool apart) {
    if (!apart || ::sched_getaffinity(0, sizeof saved_, &saved_) != 0) return;
    int here = ::sched_getcpu();
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
      if (cpu != here && CPU_ISSET(cpu, &saved_)) {
        there_ = cpu;
        break;
      }
    }
    if (here < 0 || there_ < 0) return;
    pinned_ = true;
    pin(here);
  }
  ~Apart() {
    if (pinned_) ::sched_setaffinity(0, sizeof saved_, &saved_);
  }
  void pin_peer() const {
    if (pinned_) pin(there_);
  }

 private:
  static void pin(int cpu) {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    ::sched_setaffinity(0, sizeof one, &one);
  }
  cpu_set_t saved_{};
  int there_ = -1;
  bool pinned_ = false;
};

std::vector<std::int64_t> between_threads(Kind kind, bool isolated, bool apart) {
  Pair pair(kind);
  auto near = pair.end(kind, 0);
  auto far = pair.end(kind, 1);
  Apart placement(apart);
  std::thread peer([&] {
    placement.pin_peer();
    echo(*far, rounds(isolated));
  });
  std::vector<std::int64_t> samples = measure(*near, isolated);
  peer.join();
  return samples;
}

std::vector<std::int64_t> between_processes(Kind kind, bool isolated, bool apart) {
  Pair pair(kind);
  auto near = pair.end(kind, 0);
  auto far = pair.end(kind, 1);
  Apart placement(apart);
  pid_t child = ::fork();
  if (child == 0) {
    placement.pin_peer();
    echo(*far, rounds(isolated));
    ::_exit(0);
  }
  std::vector<std::int64_t> samples = measure(*near, isolated);
  int status = 0;
  ::waitpid(child, &status, 0);
  return samples;
}

void isatty_call(benchmark::State& state) {
  int fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  std::vector<std::int64_t> samples;
  for (int i = 0; i < kB2bSamples; ++i) {
    std::int64_t t0 = monotonic_ns();
    for (int j = 0; j < kBatch; ++j) benchmark::DoNotOptimize(::isatty(fd));
    samples.push_back((monotonic_ns() - t0) / kBatch);
  }
  ::close(fd);
  report_samples(state, "syscall.isatty", samples);
}

}  // namespace

void register_baselines() {
  struct Case {
    const char* key;
    Kind kind;
    bool isolated;
    bool processes;
    bool apart;
  };
  static const Case kCases[] = {
      {"spin.b2b.thread", Kind::spin, false, false, true},
      {"spin.b2b.process", Kind::spin, false, true, true},
      {"spin.iso.thread", Kind::spin, true, false, true},
      {"block.b2b.thread", Kind::seqpacket, false, false, false},
      {"block.b2b.process", Kind::seqpacket, false, true, false},
      {"block.iso.thread", Kind::seqpacket, true, false, false},
      {"block.iso.process", Kind::seqpacket, true, true, false},
      {"block2.iso.thread", Kind::seqpacket, true, false, true},
      {"block2.iso.process", Kind::seqpacket, true, true, true},
      {"block2.b2b.thread", Kind::seqpacket, false, false, true},
      {"eventfd.b2b.thread", Kind::eventfd, false, false, false},
      {"eventfd.iso.thread", Kind::eventfd, true, false, false},
  };
  for (const Case& c : kCases) {
    benchmark::RegisterBenchmark((std::string("baseline/") + c.key).c_str(),
                                 [c](benchmark::State& state) {
                                   report_samples(state, c.key,
                                                  c.processes ? between_processes(c.kind, c.isolated, c.apart)
                                                              : between_threads(c.kind, c.isolated, c.apart));
                                 })
        ->Iterations(1)
        ->UseManualTime()
        ->Unit(benchmark::kMicrosecond);
  }
  benchmark::RegisterBenchmark("baseline/syscall.isatty", isatty_call)
      ->Iterations(1)
      ->UseManualTime()
      ->Unit(benchmark::kMicrosecond);
}

}  // namespace bench
