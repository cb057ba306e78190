// Refusal lines: one per refusal, naming node, service and reason, and no
// more than the second's allowance however fast a program is refused.
#include <gtest/gtest.h>

#include <mutex>
#include <string>

#include "platform/debug_output.h"
#include "rpcserv/node_policy.h"

namespace {

struct Captured {
  std::mutex mutex;
  std::string text;
};

TEST(RefusalLines, NameTheNodeServiceAndReasonAndAreRateLimited) {
  Captured captured;
  platform::debug_output_set_sink(
      [](const char* text, std::size_t length, void* context) {
        auto* into = static_cast<Captured*>(context);
        std::lock_guard<std::mutex> lock(into->mutex);
        into->text.append(text, length);
      },
      &captured);
  rpcserv::NodePolicy policy;
  policy.files = rpcserv::FileAccess::none;
  std::string problem;
  auto confinement = rpcserv::Confinement::make(policy, 7, &problem);
  ASSERT_NE(confinement, nullptr) << problem;
  // A hostile loop: far more than a second's allowance, well within a second
  // (or two, should the second turn meanwhile).
  for (int i = 0; i < 1000; ++i) confinement->report_refusal("open", "no file access");
  platform::debug_output_set_sink(nullptr, nullptr);

  std::size_t lines = 0, held_back = 0;
  for (std::size_t at = 0; (at = captured.text.find('\n', at)) != std::string::npos; ++at) ++lines;
  for (std::size_t at = 0; (at = captured.text.find("more refusals this second not shown", at)) != std::string::npos;
       ++at)
    ++held_back;
  EXPECT_NE(captured.text.find("node 7: open refused: no file access\n"), std::string::npos) << captured.text;
  EXPECT_GE(held_back, 1u);
  EXPECT_LE(lines, 2u * (rpcserv::kRefusalLinesPerSecond + 1));
}

TEST(PrivateEnvironment, KeepsItsOwnValuesWithinItsQuota) {
  using Put = rpcserv::PrivateEnvironment::Put;
  rpcserv::PrivateEnvironment own;
  own.set("COPIED", std::string(100, 'c'));  // the copy is not charged
  EXPECT_EQ(own.put("A=1", 16), Put::done);
  EXPECT_EQ(own.put("A=two=2", 16), Put::done);
  EXPECT_EQ(own.get("A"), "two=2");
  EXPECT_EQ(own.put("=x", 16), Put::invalid);
  EXPECT_EQ(own.put("noequals", 16), Put::invalid);
  EXPECT_EQ(own.get("noequals"), std::nullopt);
  // 8 bytes charged ("A=two=2" and its zero): 9 more would pass 16.
  EXPECT_EQ(own.put("BB=12345", 16), Put::over_quota);
  EXPECT_EQ(own.get("BB"), std::nullopt);
  // A shorter value in place of a longer one always fits.
  EXPECT_EQ(own.put("A=", 16), Put::done);
  EXPECT_EQ(own.put("BB=1234", 16), Put::done);
}

}  // namespace
