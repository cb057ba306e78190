// The fixture of the robustness tests: the library (all subsystems linked in,
// so that their test seams can be reached) over four simulated boards, with a
// bystander DSP program on node kBystander that makes requests from SetUp to
// TearDown. A case injects one fault on node kFaulted; afterwards the bystander
// must still be served and a new session on the faulted node must work.
#ifndef TESTS_ROBUSTNESS_ROBUST_FIXTURE_H
#define TESTS_ROBUSTNESS_ROBUST_FIXTURE_H

#include <cstdint>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "include/cruntime.h"
#include "sim/qvsim.h"
#include "tests/common/test_registry.h"
#include "tests/e2e/host_session.h"

namespace robust {

inline constexpr std::int32_t kBoards = 4;
inline constexpr std::int32_t kBystander = 1;  // board and node
inline constexpr std::int32_t kFaulted = 2;    // board and node
inline constexpr std::int32_t kWaitMs = e2e::kWaitMs;

enum class Mode { thread, process };

class Robustness;

// One row of a case table: `kind` groups the cases in the figures.
struct FaultCase {
  const char* name;
  const char* kind;
  void (*run)(Robustness& fixture);
};
inline void PrintTo(const FaultCase& c, std::ostream* out) { *out << c.name; }

struct Outcome {
  std::int32_t exited = -2;
  std::int32_t exit_code = -2;
};

class Robustness : public ::testing::TestWithParam<FaultCase> {
 public:
  // Starts `program` on `board`, held until the session's start event.
  void start(std::int32_t board, const char* program, Mode mode = Mode::process);
  e2e::Session& new_session();
  // cruntimeCreate for node `node` on the board of the same number; its result.
  std::int32_t create(e2e::Session& session, std::int32_t node, std::vector<std::string> args,
                      std::uint32_t options = CRT_OPT_EXIT_EVENT | CRT_OPT_QUIET_EXIT);
  Outcome destroy(e2e::Session& session);
  // How the board's program ended (waits at most kWaitMs).
  QvsimEnd wait_program(std::int32_t board);
  // Starts `program` on the faulted node, runs it to its exit event and
  // destroys its session; the output in `output` when given.
  Outcome run_to_exit(const char* program, std::vector<std::string> args, Mode mode = Mode::process,
                      std::string* output = nullptr);
  // Destroys a session whose program was killed or hangs, and ends it.
  void end_killed(e2e::Session& session, std::int32_t board);

  // Stops the library (the bystander first), injects through `inject`, expects
  // `expected` from cruntimeInit, and brings library and bystander back.
  // `debug_lines` turns the message server's debug lines on for that start.
  void restart_library(void (*inject)(), std::int32_t expected, bool debug_lines = false);

  // Error lines of the library (and the "servers created" line) containing `text`.
  std::vector<std::string> lines_with(const std::string& text) const;
  // A path in the test's scratch directory.
  std::string scratch(const std::string& name) const;
  // The settings: the byte order, then `more`.
  void write_registry(const std::string& more);

  // Rounds the bystander has reported so far.
  std::int32_t bystander_rounds() const;
  // Stops the bystander for a case that needs a library with no other traffic;
  // the case's common check starts it again.
  void quiet_bystander() { stop_bystander(); }

 protected:
  void SetUp() override;
  void TearDown() override;
  // What every case ends with: the bystander goes on, the faulted node works.
  void expect_library_serving();

 private:
  void start_bystander();
  void stop_bystander();
  void write_profile(bool debug_lines) const;

  std::string directory_;
  testenv::TestRegistry registry_;
  bool initialised_ = false;
  int descriptors_before_ = -1;
  std::map<int, std::string> descriptor_targets_before_;
  e2e::Session* bystander_ = nullptr;
  std::vector<std::unique_ptr<e2e::Session>> sessions_;
};

}  // namespace robust

#endif
