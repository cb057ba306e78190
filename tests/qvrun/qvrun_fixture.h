// A qvrun test: runs qvrun with settings of the test's own (never the host's
// /etc/qvcrt), in one of the four variants of mode and byte order.
#ifndef TESTS_QVRUN_QVRUN_FIXTURE_H
#define TESTS_QVRUN_QVRUN_FIXTURE_H

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "qvrun_process.h"

namespace qvrun_test {

enum class Mode { process, thread };
enum class Order { little, big };

struct Variant {
  Mode mode;
  Order order;
};

inline std::string variant_name(const ::testing::TestParamInfo<Variant>& info) {
  return std::string(info.param.mode == Mode::thread ? "Thread" : "Process") +
         (info.param.order == Order::big ? "BigEndian" : "LittleEndian");
}

#if defined(_WIN32)
// The library reads the byte order from the registry, which one test cannot set
// for itself alone: little-endian boards, as an unset value gives.
inline const auto kAllVariants =
    ::testing::Values(Variant{Mode::process, Order::little}, Variant{Mode::thread, Order::little});
inline const auto kAllOrders = ::testing::Values(Order::little);
#else
inline const auto kAllVariants =
    ::testing::Values(Variant{Mode::process, Order::little}, Variant{Mode::process, Order::big},
                      Variant{Mode::thread, Order::little}, Variant{Mode::thread, Order::big});
inline const auto kAllOrders = ::testing::Values(Order::little, Order::big);
#endif

inline std::string order_name(const ::testing::TestParamInfo<Order>& info) {
  return info.param == Order::big ? "BigEndian" : "LittleEndian";
}
inline const char* order_option(Order order) { return order == Order::big ? "-b" : "-l"; }

// How qvrun's own lines end: its standard streams are in text mode.
#if defined(_WIN32)
inline const std::string kNewline = "\r\n";
#else
inline const std::string kNewline = "\n";
#endif

inline std::string exit_message(int node, unsigned code) {
  char text[96];
  std::snprintf(text, sizeof text, "\r\nCRunTime : Quarvis # %d Program Exit Code [%x]\n", node, code);
  return text;
}

// The same message as qvrun writes it to standard error when its standard
// output is not a terminal (as in every test): a line of qvrun's own.
inline std::string exit_line(int node, unsigned code) {
  char text[96];
  std::snprintf(text, sizeof text, "CRunTime : Quarvis # %d Program Exit Code [%x]", node, code);
  return text + kNewline;
}

class QvrunTest : public ::testing::Test {
 protected:
  // qvrun with an empty settings directory of the test's own.
  RunResult qvrun(RunRequest request) const {
    request.environment.insert(request.environment.begin(),
                               {"QVCRT_CONFIG_DIR=" + settings_.path(), "QVCRT_REGISTRY=", "QVCRT_DEBUG_FILE="});
    RunResult result = run_qvrun(request);
    EXPECT_FALSE(result.hung) << "qvrun did not finish; its standard error:\n" << result.err;
    EXPECT_FALSE(result.left_behind) << "a process of the run outlived qvrun: " << result.left_behind_names;
    return result;
  }
  RunResult qvrun(std::vector<std::string> arguments, std::string input = "") const {
    return qvrun(RunRequest{std::move(arguments), std::move(input)});
  }

  TempDir settings_;
  TempDir work_;
};

// The examples (and programs built into qvrun), in each variant.
class QvrunVariant : public QvrunTest, public ::testing::WithParamInterface<Variant> {
 protected:
  // qvrun's options and the program for `example` (its built-in name).
  std::vector<std::string> command(const std::string& example, const std::string& path,
                                   std::vector<std::string> args = {}) const {
    std::vector<std::string> result{GetParam().order == Order::big ? "--big-endian" : "--little-endian"};
    if (GetParam().mode == Mode::thread) {
      result.insert(result.end(), {"--thread", example});
    } else {
      result.push_back(path);
    }
    result.insert(result.end(), args.begin(), args.end());
    return result;
  }
  bool big() const { return GetParam().order == Order::big; }
  std::string program_name(const std::string& example, const std::string& path) const {
    return GetParam().mode == Mode::thread ? example : path;
  }
};

}  // namespace qvrun_test

#endif
