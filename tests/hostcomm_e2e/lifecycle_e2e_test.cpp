// Start-up and shut-down end to end: a host without DSPs, and the debug switch
// read from hostcomm.ini.
#include <gmock/gmock.h>

#include "e2e_fixture.h"
#include "hostcomm/hostcomm.h"
#include "hostcomm/node_data.h"

namespace hce2e {
namespace {

using ::testing::Contains;

using LifecycleE2e = E2eTest;

// The four threads find nothing to serve; QV1IF_term ends them inside its
// 2000 ms, or it would say which are still in service.
TEST_F(LifecycleE2e, WithoutDspsFourServersStartAndTermEndsThem) {
  configure_boards(0, QVSIM_LITTLE_ENDIAN);
  bring_up(1);
  EXPECT_THAT(lines(), Contains(format("hostcomm(%d):QV1IF_start_serving() Number of servers created: 4\n", pid())));
  ASSERT_NE(gNodeData, nullptr);
  clear_lines();

  bring_down();
  std::vector<std::string> after = lines();
  ASSERT_FALSE(after.empty());
  EXPECT_EQ(after.front(), format("hostcomm(%d):QV1IF_term()\n", pid()));
  EXPECT_TRUE(lines_with("STILL IN SERVICE").empty());
  EXPECT_LE(lines_with("WaitForSingleObject() returned 0 (OK)").size(), 4u);
  EXPECT_EQ(gNodeData, nullptr);
}

class DebugSwitchE2e : public ByteOrderTest {};

// A whole session under each setting: the debug lines appear only when Output
// is non-zero (the lines of idle waits too, unless PassLines is 0), the error
// line of a refused second registration always.
TEST_P(DebugSwitchE2e, DebugLinesOnlyWhenOutputIsNonZero) {
  struct Case {
    std::optional<std::int32_t> output;
    bool debug;
    std::optional<std::int32_t> pass_lines;
  };
  const std::string refusal = format(
      "hostcomm(%d):QV1IF_add_node_info(node_number=0, dsp_number=0) *** NodeData NOT VALID *** ERROR \n", pid());
  for (const Case& c : {Case{std::nullopt, false, std::nullopt}, Case{0, false, std::nullopt}, Case{1, true, std::nullopt},
                        Case{7, true, std::nullopt}, Case{1, true, 0}, Case{0, false, 0}, Case{2, true, 1}}) {
    SCOPED_TRACE((c.output ? std::to_string(*c.output) : "no file") + " " +
                 (c.pass_lines ? std::to_string(*c.pass_lines) : "-"));
    recorder().reset();
    bring_down();
    write_profile(c.output, c.pass_lines);
    clear_lines();
    restart(4);

    ASSERT_EQ(add_node(0), 1);
    const std::string record = hex(&gNodeData[0]);
    const std::string channel = hex(gNodeData[0].hostcall_channel.load());
    expect_one_write_served(0);
    EXPECT_EQ(add_node(0), 0);
    ASSERT_TRUE(settle(0));
    QV1IF_remove_node_info(0);
    bring_down();

    if (!c.debug) {
      EXPECT_EQ(lines(), std::vector<std::string>{refusal});
      continue;
    }
    const std::vector<std::string> expected = {
        "HostComm, v0.1.0.1\n",
        format("hostcomm(%d):QV1IF_init()\n", pid()),
        format("hostcomm(%d):QV1IF_start_serving() Number of servers created: 4\n", pid()),
        format("hostcomm(%d):QV1IF_add_node_info(NodeData=%s, node_number=0, dsp_number=0, hostcall_handle=%s)\n",
               pid(), record.c_str(), channel.c_str()),
        refusal,
        format("hostcomm(%d):QV1IF_remove_node_info(NodeData=%s, node_number=0, dsp_number=0, valid=TRUE, "
               "hostcall_handle=%s)\n",
               pid(), record.c_str(), channel.c_str()),
        format("hostcomm(%d):qv1if_terminate(NodeData=%s, dsp_number=0, valid=TRUE, hostcall_handle=%s)\n", pid(),
               record.c_str(), channel.c_str()),
        format("hostcomm(%d):QV1IF_term()\n", pid()),
    };
    // The layer's own lines in order; the server threads' lines fall between.
    std::vector<std::string> own;
    for (const std::string& line : lines()) {
      if (line.find("qv1if_serve") == std::string::npos) own.push_back(line);
    }
    EXPECT_EQ(own, expected);
    EXPECT_EQ(lines_with("received msg").size(), 1u);
    EXPECT_EQ(lines_with("WaitForSingleObject() returned 0 (OK)").empty(), c.pass_lines == 0);
  }
}

INSTANTIATE_TEST_SUITE_P(BothByteOrders, DebugSwitchE2e, ::testing::Values(kLittle, kBig),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace hce2e
