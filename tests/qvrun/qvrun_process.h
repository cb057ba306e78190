// Runs the qvrun executable as a child of the test, in a process group of its
// own: feeds its standard input, collects its output, can signal it once its
// output holds a text, and tells whether anything of the run is left behind.
#ifndef TESTS_QVRUN_QVRUN_PROCESS_H
#define TESTS_QVRUN_QVRUN_PROCESS_H

#include <string>
#include <utility>
#include <vector>

#include "tests/common/scratch_directory.h"

namespace qvrun_test {

inline constexpr int kRunLimitMs = 30000;  // far above any healthy run: only a hang trips it

struct RunRequest {
  RunRequest() = default;
  explicit RunRequest(std::vector<std::string> args, std::string in = "")
      : arguments(std::move(args)), input(std::move(in)) {}

  std::vector<std::string> arguments;  // after "qvrun"
  std::string input;                   // written to its standard input
  bool keep_input_open = false;        // the input does not end (until qvrun does)
  bool close_output = false;           // standard output is a pipe nobody reads
  int signal = 0;                      // sent to qvrun once its output holds signal_after
  bool signal_group = false;           // to qvrun's whole process group, as Ctrl-C at a terminal
  std::string signal_after;
  std::vector<std::string> environment;  // "NAME=value" added for the run
};

struct RunResult {
  int status = -1;      // exit status; 1000 + N when qvrun itself died of signal N
  bool hung = false;    // killed after kRunLimitMs
  bool left_behind = false;  // a process of the run's group still existed after qvrun ended
  std::string left_behind_names;  // what they were, where the host tells
  std::string out, err;
};

RunResult run_qvrun(const RunRequest& request);

// Paths of the programs under test.
const char* qvrun_path();

// A fresh directory under the system's temporary one, removed with the object.
class TempDir : public testenv::ScratchDirectory {
 public:
  TempDir() : ScratchDirectory("qvrun-test-") {}
  std::string file(const std::string& name, const std::string& content) const;
};

}  // namespace qvrun_test

#endif
