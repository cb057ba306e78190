// The node policy as the settings give it: the "Policy" key for every node, a
// subkey per node number overriding single values, words read without regard
// to case, and a value that cannot be understood making the reading fail (the
// session is then refused rather than run with less confinement than meant).
#include <gtest/gtest.h>

#include <string>

#include "session/policy_settings.h"
#include "tests/common/scratch_directory.h"
#include "tests/common/test_registry.h"

namespace {

constexpr const char kPolicy[] = "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Dravensys\\Quarvis\\QVMan\\Policy]\n";
constexpr const char kNode3[] = "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Dravensys\\Quarvis\\QVMan\\Policy\\3]\n";

class PolicySettings : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(scratch.path().empty());
    ASSERT_TRUE(registry.use(scratch.path() + "/registry.reg"));
  }
  testenv::ScratchDirectory scratch{"policy-settings-"};
  testenv::TestRegistry registry;
};

TEST_F(PolicySettings, NoKeyIsNoPolicy) {
  registry.write("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Dravensys\\Quarvis\\QVMan]\n\"DefaultEndianness\"=dword:00000001\n");
  const session::PolicyReading reading = session::read_node_policy(0);
  EXPECT_TRUE(reading.ok);
  EXPECT_FALSE(reading.policy.has_value());
}

TEST_F(PolicySettings, EveryNodesValuesAndANodesOwn) {
  registry.write(std::string(kPolicy) + "\"Root\"=\"/srv/dsp\"\n\"Files\"=\"READ-ONLY\"\n\"Network\"=\"loopback\"\n" +
                 kNode3 + "\"Network\"=\"all\"\n\"UnixSockets\"=dword:00000001\n\"Environment\"=\"private\"\n");
  const session::PolicyReading every = session::read_node_policy(2);
  ASSERT_TRUE(every.ok) << every.problem;
  ASSERT_TRUE(every.policy.has_value());
  EXPECT_EQ(every.policy->root, "/srv/dsp");
  EXPECT_EQ(every.policy->files, rpcserv::FileAccess::read_only);
  EXPECT_EQ(every.policy->network, rpcserv::NetworkAccess::loopback);
  EXPECT_FALSE(every.policy->unix_sockets);
  EXPECT_FALSE(every.policy->private_environment);

  const session::PolicyReading own = session::read_node_policy(3);
  ASSERT_TRUE(own.ok) << own.problem;
  ASSERT_TRUE(own.policy.has_value());
  EXPECT_EQ(own.policy->root, "/srv/dsp");
  EXPECT_EQ(own.policy->files, rpcserv::FileAccess::read_only);
  EXPECT_EQ(own.policy->network, rpcserv::NetworkAccess::all);
  EXPECT_TRUE(own.policy->unix_sockets);
  EXPECT_TRUE(own.policy->private_environment);
}

TEST_F(PolicySettings, OnlyANodesSubkeyConfinesOnlyThatNode) {
  registry.write(std::string(kPolicy) + kNode3 + "\"Files\"=\"none\"\n");
  EXPECT_FALSE(session::read_node_policy(0).policy.has_value());
  const session::PolicyReading own = session::read_node_policy(3);
  ASSERT_TRUE(own.policy.has_value());
  EXPECT_EQ(own.policy->files, rpcserv::FileAccess::none);
}

TEST_F(PolicySettings, AValueNotUnderstoodFailsTheReading) {
  for (const char* body : {"\"Files\"=\"maybe\"\n", "\"Network\"=\"lan\"\n", "\"Environment\"=\"both\"\n"}) {
    registry.write(std::string(kPolicy) + body);
    const session::PolicyReading reading = session::read_node_policy(0);
    EXPECT_FALSE(reading.ok) << body;
    EXPECT_FALSE(reading.problem.empty());
  }
  registry.write(std::string(kPolicy) + kNode3 + "\"Files\"=\"maybe\"\n");
  EXPECT_TRUE(session::read_node_policy(0).ok);
  EXPECT_FALSE(session::read_node_policy(3).ok);
}

}  // namespace
