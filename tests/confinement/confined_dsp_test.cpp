// A DSP program against a node policy, on a simulated board of either byte
// order, served by the real message server and request service: a table of
// escape attempts against a root (each with the DSP error it must get, each
// leaving the directory beside the root as it was), the files modes, the
// network modes and a node's private environment.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "dsp/qvdsp_host.h"
#include "hostcomm/hostcomm.h"
#include "platform/debug_output.h"
#include "platform/environment.h"
#include "platform/file.h"
#include "platform/qvman.h"
#include "platform/socket_layer.h"
#include "rpcserv/callbacks.h"
#include "rpcserv/node_policy.h"
#include "searchpath/dllpath.h"
#include "sim/qvsim.h"
#include "tests/common/portable.h"
#include "tests/common/scratch_directory.h"

namespace fs = std::filesystem;

namespace {

constexpr int kBoard = 0;
constexpr int kNode = 0;
// An upper limit for the waits in run(), not a delay: they return as soon as what they wait for
// has happened.
constexpr int kLongMs = 15000;

// DSP error numbers.
constexpr int kOk = 0;
// Written out as numbers because they are compared with the exit code of the DSP program, not with
// the host's errno.
constexpr int kENOENT = 2;
constexpr int kEACCES = 13;
#if defined(_WIN32)
constexpr int kHostPathOutcome = kEACCES;  // its drive's colon is refused
#else
constexpr int kHostPathOutcome = kENOENT;  // a DSP path beneath the root, not there
#endif

// Packs the node from bit 27, the kind from bit 24 and a fixed mark in the low 24 bits, by which
// write_func knows a console. Node 1 with kind 1 gives 0x095A5A5A. A kind above 7 would run into
// the node's bits.
constexpr std::uint32_t console_handle(int node, int kind) {
  return (static_cast<std::uint32_t>(node) << 27) | (static_cast<std::uint32_t>(kind) << 24) | 0x5A5A5Au;
}

// What the service's callbacks hand to the test thread. An empty `code` means that no exit has
// been reported since run() last cleared it.
struct Exits {
  std::mutex mutex;
  std::condition_variable exited;
  std::optional<std::int32_t> code;  // guarded by mutex
  std::string lines;                 // diagnostic lines; guarded by mutex
};
// The exit callback has no context argument, so it finds the running test's Exits here. SetUp sets
// it before the service starts and TearDown clears it after the service has ended.
Exits* gExits = nullptr;

std::int32_t write_func(std::uint32_t handle, const void* buffer, std::uint32_t count) {
  // The mask drops node and kind, so 0x025A5A5A and 0x095A5A5A both count as consoles. Returning
  // the full count tells the program that its output was written.
  if ((handle & 0x00FFFFFFu) == 0x5A5A5Au) return static_cast<std::int32_t>(count);  // console: dropped
  return platform::file_write(static_cast<std::int32_t>(handle), buffer, count);
}
// This and the other file callbacks pass their arguments straight on and add no check of a root or
// a files mode.
std::int32_t open_func(const char* path, std::int32_t flags, std::int32_t mode) {
  return platform::file_open(path, flags, mode);
}
std::int32_t close_func(std::uint32_t handle) { return platform::file_close(static_cast<std::int32_t>(handle)); }
std::int32_t stat_func(const char* path, platform::HostStat* stat) { return platform::file_stat(path, stat); }
// Stores the code under the mutex before waking run(), which tests it under the same mutex. The
// node number is ignored because the tests run one node at a time.
std::int32_t exit_code_func(std::int32_t, std::int32_t code) {
  std::lock_guard<std::mutex> lock(gExits->mutex);
  gExits->code = code;
  gExits->exited.notify_all();
  return 0;
}

std::map<std::string, std::string> snapshot(const fs::path& top) {
  std::map<std::string, std::string> seen;
  std::error_code error;
  // Linked directories are not entered, and an error ends the walk without throwing.
  for (auto it = fs::recursive_directory_iterator(top, error); !error && it != fs::recursive_directory_iterator();
       it.increment(error)) {
    std::string what = "<file>";
    // Asked before is_directory(), which would follow the link and report its target.
    if (fs::is_symlink(it->symlink_status())) {
      what = "-> " + fs::read_symlink(it->path()).string();
    } else if (it->is_directory()) {
      what = "<dir>";
    } else {
      std::ifstream in(it->path(), std::ios::binary);
      what.assign(std::istreambuf_iterator<char>(in), {});
    }
    seen[fs::relative(it->path(), top).generic_string()] = what;
  }
  return seen;
}

void write_file(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// The parameter is the byte order of the simulated board. SetUp builds the tree and starts the
// service once per test; run() then starts a new program on a newly added node for each call, so
// one test can try many policies and requests.
class ConfinedDsp : public ::testing::TestWithParam<std::int32_t> {
 protected:
  Exits exits;
  testenv::ScratchDirectory scratch{"confined-dsp-"};
  fs::path inside, outside;
  // These two flags record how far SetUp came, so that TearDown undoes just what was done when an
  // ASSERT stopped it halfway.
  bool served = false;
  bool sockets_started = false;

  void SetUp() override {
    ASSERT_FALSE(scratch.path().empty());
    inside = fs::path(scratch.path()) / "root";
    outside = fs::path(scratch.path()) / "outside";
    fs::create_directories(inside / "d");
    fs::create_directories(inside / "tmp");
    fs::create_directories(outside / "sub");
    write_file(inside / "in", "inside");
    write_file(outside / "secret", "outside");
    // A library that exists outside the root, for the opendll rows: a search that used host paths
    // would find it.
    write_file(outside / "lib.out", "a library");
    ASSERT_TRUE(platform::socket_layer_start());
    sockets_started = true;
    qvsim_reset();
    QvsimConfig config{};
    config.board_count = 1;
    config.board[kBoard] = QvsimBoardConfig{0x80000000u, 1u << 20, GetParam()};
    ASSERT_EQ(qvsim_configure(&config), QVSIM_OK);
    // Must come before the service starts, since exit_code_func uses the pointer without testing
    // it.
    gExits = &exits;
    platform::debug_output_set_sink(
        [](const char* text, std::size_t length, void* context) {
          // The sink is a lambda without captures, so the Exits object comes in through the
          // context pointer. The lock is needed because lines() may read from the test thread
          // while text arrives.
          auto* into = static_cast<Exits*>(context);
          std::lock_guard<std::mutex> lock(into->mutex);
          into->lines.append(text, length);
        },
        &exits);
    CrtCallbacks callbacks;
    callbacks.OpenFunc = open_func;
    callbacks.CloseFunc = close_func;
    callbacks.WriteFunc = write_func;
    callbacks.StatFunc = stat_func;
    callbacks.ExitCodeFunc = exit_code_func;
    // The second argument has to agree with the byte order given to the board above: 1 for little
    // endian, 0 for big endian.
    ASSERT_EQ(QV1IF_init(callbacks, GetParam() == QVSIM_LITTLE_ENDIAN ? 1 : 0), 1);
    // Set between the two calls, so that TearDown still ends the service if starting to serve
    // fails.
    served = true;
    ASSERT_EQ(QV1IF_start_serving(), 1);
  }
  // Ends the service before taking away what it uses: the simulator, the sink, gExits and, last,
  // the socket layer that SetUp started first.
  void TearDown() override {
    if (served) QV1IF_term();
    qvsim_reset();
    platform::debug_output_set_sink(nullptr, nullptr);
    gExits = nullptr;
    if (sockets_started) platform::socket_layer_cleanup();
  }

  // A policy with just the root set. It is returned by value, so a test can tighten its own copy,
  // as FilesModes does.
  rpcserv::NodePolicy rooted() const {
    rpcserv::NodePolicy policy;
    policy.root = inside.string();
    return policy;
  }

  // Runs confined_calls with `args` on a node with `policy`; its exit code.
  std::optional<std::int32_t> run(const rpcserv::NodePolicy& policy, std::vector<std::string> args) {
    std::string problem;
    // The checks in this function are EXPECTs because GoogleTest's ASSERTs can only be used in
    // functions returning void. The confinement is staged before the node is added and its program
    // started, so the policy is there ahead of the first request.
    auto confinement = rpcserv::Confinement::make(policy, kNode, &problem);
    EXPECT_NE(confinement, nullptr) << problem;
    rpcserv::stage_confinement(kNode, confinement);
    // The program's name becomes argument 0, so {"read", "in"} is passed as three arguments.
    args.insert(args.begin(), "confined_calls");
    // The pointers refer to the strings in `args`, which must not be changed from here on.
    std::vector<const char*> argv;
    for (const std::string& arg : args) argv.push_back(arg.c_str());
    {
      std::lock_guard<std::mutex> lock(exits.mutex);
      // Without this, the code of the previous run would satisfy the wait below at once.
      exits.code.reset();
    }
    QvmanDspHandle dsp = nullptr;
    EXPECT_EQ(qvmanDSPOpen(kBoard, &dsp), 0);
    QvmanDspInfo info{};
    EXPECT_EQ(qvmanDSPGetInfo(dsp, &info), 0);
    EXPECT_EQ(QV1IF_add_node_info(kNode, static_cast<std::int32_t>(argv.size()), argv.data(), console_handle(kNode, 0),
                                  console_handle(kNode, 1), console_handle(kNode, 2), info.host_address,
                                  info.dsp_address, info.dsp_address + info.size, kBoard),
              1);
    EXPECT_EQ(qvdsp_start_thread(kBoard, "confined_calls", nullptr), QVSIM_OK);
    std::optional<std::int32_t> code;
    {
      std::unique_lock<std::mutex> lock(exits.mutex);
      // The condition is tested before sleeping, so an exit reported before this point is not
      // lost. After a timeout `code` stays empty, which compares unequal to every expected number
      // and fails the caller's check.
      exits.exited.wait_for(lock, std::chrono::milliseconds(kLongMs), [&] { return exits.code.has_value(); });
      code = exits.code;
    }
    QvsimEnd end{};
    // The exit code can arrive while the program is still finishing, so the board's end is awaited
    // before the node is removed. The node must then fall idle before the DSP handle is closed.
    EXPECT_EQ(qvsim_wait(kBoard, kLongMs, &end), QVSIM_OK);
    QV1IF_remove_node_info(kNode);
    QV1IF_wait_node_idle(kNode, kLongMs);
    qvmanDSPClose(dsp);
    return code;
  }

  // Returns a copy taken under the mutex, so the caller can search it while the sink goes on
  // appending.
  std::string lines() {
    std::lock_guard<std::mutex> lock(exits.mutex);
    return exits.lines;
  }
};

// One program run and the DSP error it must exit with. `args` needs at least two entries, because
// the failure messages print the first two; that is why tmpnam is given a "-".
struct Attempt {
  std::vector<std::string> args;
  int expected;
  bool needs_links = false;
};

TEST_P(ConfinedDsp, EscapesFromTheRootFailAndChangeNothingOutside) {
#if !defined(_WIN32)
  // Made here and not in SetUp, so the trees of the other tests start without links.
  fs::create_symlink(outside, inside / "abs");
  fs::create_symlink("../outside", inside / "rel");
#endif
  const std::string host_secret = (outside / "secret").string();
  // As long as a host path may be (4095 characters), naming a file inside.
  std::string longest;
  while (longest.size() + 4 < 4095) longest += "./";
  // The loop ends at 4092 characters; "in" makes 4094 and a single leading slash fills up to 4095.
  longest += "in";
  longest.insert(0, 4095 - longest.size(), '/');
  const std::vector<Attempt> attempts = {
      {{"write", "../x"}, kEACCES},
      {{"read", "/../../etc/passwd"}, kEACCES},
      {{"write", "d/../../x"}, kEACCES},
      {{"write", host_secret}, kHostPathOutcome},
      {{"write", "/abs/secret"}, kEACCES, true},
      {{"write", "rel/secret"}, kEACCES, true},
      {{"mkdir", "rel/made"}, kEACCES, true},
      {{"read", "/proc/self/fd/0"}, kENOENT},
      {{"stat", "/proc/self/root"}, kENOENT},
      {{"rename", "in", "../outside/in"}, kEACCES},
      {{"rename", "../outside/secret", "in"}, kEACCES},
      {{"mkdir", "../made"}, kEACCES},
      {{"rmdir", "../outside/sub"}, kEACCES},
      {{"remove", "/../outside/secret"}, kEACCES},
      {{"access", "../outside/secret"}, kEACCES},
      {{"opendir", ".."}, kEACCES},
      {{"opendir", "/abs"}, kEACCES, true},
      {{"mktemp", "../outside/tXXXXXX"}, kEACCES},
      // The search path lists the directory outside: its candidates are DSP
      // paths beneath the root, where there is no such file (the last
      // candidate's error is the answer).
      {{"opendll", "../outside/lib.out"}, kHostPathOutcome},
      {{"opendll", "lib.out"}, kHostPathOutcome},
      {{"stat", longest}, kOk},
      {{"tmpnam", "-"}, kOk},
  };
  // This directory really holds lib.out, so the "lib.out" row would succeed if the candidates were
  // opened as host paths.
  DLLPath_add(outside.string().c_str());
  const auto before = snapshot(outside);
  for (const Attempt& attempt : attempts) {
#if defined(_WIN32)
    if (attempt.needs_links) continue;
#endif
    EXPECT_EQ(run(rooted(), attempt.args), attempt.expected) << attempt.args[0] << " " << attempt.args[1];
    // run() returns after the board has ended, so the comparison sees whatever the program did.
    EXPECT_EQ(snapshot(outside), before) << attempt.args[0] << " " << attempt.args[1];
  }
  // Covers the row that renames this file to the outside, whose loss a snapshot of the outside
  // directory alone would not show.
  EXPECT_TRUE(fs::exists(inside / "in"));
  // Each refusal left its line, naming the node and the service.
  EXPECT_NE(lines().find("node 0: open refused: the path leads outside the root"), std::string::npos) << lines();
  EXPECT_NE(lines().find("node 0: rename refused"), std::string::npos);
}

#if !defined(_WIN32)
TEST_P(ConfinedDsp, ALinkSwappedInBetweenTwoRequestsIsRefused) {
  fs::create_directories(inside / "swap");
  // Succeeds while swap is a real directory. The same request is repeated below, when the name has
  // become a link.
  EXPECT_EQ(run(rooted(), {"write", "/swap/file"}), kOk);
  fs::remove_all(inside / "swap");
  fs::create_symlink(outside, inside / "swap");
  const auto before = snapshot(outside);
  EXPECT_EQ(run(rooted(), {"write", "/swap/file"}), kEACCES);
  EXPECT_EQ(snapshot(outside), before);
}
#endif

// The calls depend on their order: the file written first is the one renamed next.
TEST_P(ConfinedDsp, InsideTheRootTheProgramWorksAsUsual) {
  EXPECT_EQ(run(rooted(), {"write", "/d/new"}), kOk);
  EXPECT_TRUE(fs::exists(inside / "d" / "new"));
  EXPECT_EQ(run(rooted(), {"rename", "/d/new", "moved"}), kOk);
  EXPECT_TRUE(fs::exists(inside / "moved"));
  EXPECT_EQ(run(rooted(), {"opendir", "/"}), kOk);
  EXPECT_EQ(run(rooted(), {"mktemp", "/d/tXXXXXX"}), kOk);
  // The same name as the library outside, but placed in the root, where "/lib.out" must now find
  // it.
  write_file(inside / "lib.out", "a library inside");
  EXPECT_EQ(run(rooted(), {"opendll", "/lib.out"}), kOk);
}

TEST_P(ConfinedDsp, FilesModes) {
  rpcserv::NodePolicy read_only = rooted();
  read_only.files = rpcserv::FileAccess::read_only;
  // This policy has no root, so its rows use full host paths. They name things that exist, which
  // shows that the refusal comes from the mode and not from a missing file.
  rpcserv::NodePolicy none;
  none.files = rpcserv::FileAccess::none;
  // The rows point at the two policies above, which must outlive the table.
  const struct {
    const rpcserv::NodePolicy* policy;
    std::vector<std::string> args;
    int expected;
  } cases[] = {
      {&read_only, {"read", "in"}, kOk},
      {&read_only, {"stat", "in"}, kOk},
      {&read_only, {"opendir", "/d"}, kOk},
      {&read_only, {"write", "in"}, kEACCES},
      {&read_only, {"write", "new"}, kEACCES},
      {&read_only, {"remove", "in"}, kEACCES},
      {&read_only, {"rename", "in", "other"}, kEACCES},
      {&read_only, {"mkdir", "e"}, kEACCES},
      {&read_only, {"rmdir", "d"}, kEACCES},
      {&none, {"read", (inside / "in").string()}, kEACCES},
      {&none, {"stat", (inside / "in").string()}, kEACCES},
      {&none, {"opendir", inside.string()}, kEACCES},
  };
  // Taken of the inside this time, where a write, rename or removal that got through would show.
  // It is compared once after all rows, so a difference does not tell which row caused it.
  const auto before = snapshot(inside);
  for (const auto& c : cases) EXPECT_EQ(run(*c.policy, c.args), c.expected) << c.args[0] << " " << c.args[1];
  EXPECT_EQ(snapshot(inside), before);
  EXPECT_NE(lines().find("node 0: open refused: files are read-only"), std::string::npos) << lines();
}

#ifndef _WIN32
// A root that holds the host's /proc does not open the way into the host
// process: the paths every node is kept from stay refused beneath it, while
// the rest of /proc still reads.
TEST_P(ConfinedDsp, ARootOfTheWholeTreeStillKeepsTheHostProcessOut) {
  rpcserv::NodePolicy whole;
  // DSP paths and host paths now coincide, so /proc/self/mem names the real file, and ENOENT can
  // no longer stand in for a refusal. One row reaches the same process by its number, another
  // leaves out the leading slash.
  whole.root = "/";
  const Attempt attempts[] = {
      {{"read", "/proc/self/mem"}, kEACCES},
      {{"read", "/proc/self/environ"}, kEACCES},
      {{"stat", "/proc/thread-self/status"}, kEACCES},
      {{"read", "/proc/" + std::to_string(testenv::pid()) + "/maps"}, kEACCES},
      {{"read", "proc/self/fd/0"}, kEACCES},
      {{"read", "/proc/cpuinfo"}, kOk},
  };
  for (const Attempt& a : attempts) EXPECT_EQ(run(whole, a.args), a.expected) << a.args[0] << " " << a.args[1];
}
#endif

TEST_P(ConfinedDsp, NetworkModes) {
  rpcserv::NodePolicy all;
  all.private_environment = true;  // a policy, with the network left at "all"
  rpcserv::NodePolicy all_with_unix = all;
  // Differs from `all` in one field, so the two connects to "unix" below show what that field
  // alone decides.
  all_with_unix.unix_sockets = true;
  rpcserv::NodePolicy loopback;
  loopback.network = rpcserv::NetworkAccess::loopback;
  rpcserv::NodePolicy none;
  none.network = rpcserv::NetworkAccess::none;
  // 192.0.2.1 is a documentation address: a UDP connect sends nothing.
  EXPECT_EQ(run(loopback, {"connect", "192.0.2.1", "9"}), kEACCES);
  // Tried besides connect because a datagram can name its destination in the send itself, with no
  // connect before it.
  EXPECT_EQ(run(loopback, {"sendto", "192.0.2.1"}), kEACCES);
  // Needs no listener on the port: connecting a UDP socket just records the peer's address.
  EXPECT_EQ(run(loopback, {"connect", "127.0.0.1", "9"}), kOk);
  EXPECT_EQ(run(loopback, {"connect", "unix", "-"}), kEACCES);
  EXPECT_EQ(run(none, {"connect", "127.0.0.1", "9"}), kEACCES);
  EXPECT_EQ(run(none, {"connect", "unix", "-"}), kEACCES);
  // Under "all" the host decides (no route is no refusal).
  EXPECT_NE(run(all, {"connect", "192.0.2.1", "9"}), kEACCES);
  // Unix sockets need their own permission, even where the network mode refuses no address.
  EXPECT_EQ(run(all, {"connect", "unix", "-"}), kEACCES);
#if !defined(_WIN32)
  EXPECT_EQ(run(all_with_unix, {"connect", "unix", "-"}), kOk);
#endif
  EXPECT_NE(lines().find("node 0: connect refused: only loopback addresses are allowed"), std::string::npos)
      << lines();
}

TEST_P(ConfinedDsp, PrivateEnvironmentsReachNeitherTheHostNorAnotherNode) {
  // Has to be set before the first run(), since the copy of the environment is taken when run()
  // makes the confinement.
  testenv::set("QV_CONFINED_HOST", "from host");
  rpcserv::NodePolicy own;
  own.private_environment = true;
  // A copy of the host's, taken when the policy was made.
  EXPECT_EQ(run(own, {"env", "-", "QV_CONFINED_HOST", "from host"}), kOk);
  // The program sets the variable and reads it back in its own copy; the host must still lack it
  // afterwards.
  EXPECT_EQ(run(own, {"env", "QV_CONFINED_SET=node", "QV_CONFINED_SET", "node"}), kOk);
  EXPECT_EQ(platform::env_get("QV_CONFINED_SET"), std::nullopt);
  // The next node's copy is its own.
  EXPECT_EQ(run(own, {"env", "-", "QV_CONFINED_SET", "-"}), kOk);
  // Overrides a variable the host does have, where the run before added a new one. The host's
  // value must survive this too.
  EXPECT_EQ(run(own, {"env", "QV_CONFINED_HOST=changed", "QV_CONFINED_HOST", "changed"}), kOk);
  EXPECT_EQ(platform::env_get("QV_CONFINED_HOST"), "from host");
  // The host environment belongs to the whole test process, so the variable is removed before
  // other tests run.
  testenv::unset("QV_CONFINED_HOST");
}

// Runs each test once per byte order, under names ending in /LittleEndian and /BigEndian.
INSTANTIATE_TEST_SUITE_P(Boards, ConfinedDsp, ::testing::Values(QVSIM_LITTLE_ENDIAN, QVSIM_BIG_ENDIAN),
                         [](const ::testing::TestParamInfo<std::int32_t>& info) {
                           return std::string(info.param == QVSIM_LITTLE_ENDIAN ? "LittleEndian" : "BigEndian");
                         });

}  // namespace
