// A DSP program of hostile requests (robust_intruder) beside the bystander: it
// tries the host process's descriptors and memory by path, the library's
// settings by putenv, the bystander's console and descriptors by number. Each
// attempt is refused, the bystander is served throughout and the library's
// settings are as they were.
#include <string>

#include <gtest/gtest.h>

#include "platform/environment.h"
#include "robust_fixture.h"

namespace robust {
namespace {

void intruder(Robustness& f, Mode mode) {
  const std::optional<std::string> registry_before = platform::env_get("QVCRT_REGISTRY");
  std::string output;
  Outcome o = f.run_to_exit("robust_intruder", {"robust_intruder", std::to_string(kBystander)}, mode, &output);
  EXPECT_EQ(o.exit_code, 0) << output;
  EXPECT_NE(output.find("attempts: "), std::string::npos) << output;
  EXPECT_EQ(output.find("reached"), std::string::npos) << output;
  EXPECT_EQ(platform::env_get("QVCRT_REGISTRY"), registry_before);
  EXPECT_EQ(platform::env_get("LD_PRELOAD"), std::nullopt);
  EXPECT_EQ(f.lines_with("is a host setting; not changed").size(), 3u);
}

const FaultCase kCases[] = {
    {"IntruderAsAProcess", "isolation", [](Robustness& f) { intruder(f, Mode::process); }},
    {"IntruderAsAThread", "isolation", [](Robustness& f) { intruder(f, Mode::thread); }},
};

}  // namespace

INSTANTIATE_TEST_SUITE_P(Isolation, Robustness, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace robust
