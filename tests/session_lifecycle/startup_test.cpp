// cruntimeInit and cruntimeExit: settings from the registry file, the message
// server's start-up and its failure paths, the socket layer's warning.
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "lifecycle_fixture.h"
#include "tests/settings/debug_capture.h"
#include "session/host_io_callbacks.h"

namespace crt_test {
namespace {

using ::testing::ElementsAre;

// Has no line end; the test that compares the whole output adds it.
constexpr const char kSocketWarning[] = "cruntimeInit: Warning: Windows socket initialization has failed";

using StartupTest = LifecycleTest;

TEST_F(StartupTest, StartsTheServerWithTheCallbacksAndStopsItAgain) {
  EXPECT_EQ(cruntimeInit(), 1);
  // Taken before cruntimeExit, so it holds the start-up calls alone. The list keeps growing, which
  // is why the check after the exit names the start-up calls again.
  fakes::World w = fakes::snapshot();
  EXPECT_THAT(w.calls, ElementsAre("socket_layer_start", "QV1IF_init", "QV1IF_start_serving"));
  EXPECT_EQ(w.init_endianness, 1);  // no registry file: the defaults
  EXPECT_EQ(session::gCrtDebug.load(), 0u);
  // The eleven callbacks, in table order.
  EXPECT_EQ(w.callbacks.OpenFunc, &OpenFunc);
  EXPECT_EQ(w.callbacks.OpenDLLFunc, &OpenDLLFunc);
  EXPECT_EQ(w.callbacks.CloseFunc, &CloseFunc);
  EXPECT_EQ(w.callbacks.ReadFunc, &ReadFunc);
  EXPECT_EQ(w.callbacks.WriteFunc, &WriteFunc);
  EXPECT_EQ(w.callbacks.LseekFunc, &LseekFunc);
  EXPECT_EQ(w.callbacks.IsattyFunc, &IsattyFunc);
  EXPECT_EQ(w.callbacks.FstatFunc, &FstatFunc);
  EXPECT_EQ(w.callbacks.FcntlFunc, &FcntlFunc);
  EXPECT_EQ(w.callbacks.StatFunc, &StatFunc);
  EXPECT_EQ(w.callbacks.ExitCodeFunc, &ExitCodeFunc);

  // The message server is ended before the socket layer is cleaned up, the reverse of the start-up
  // order.
  EXPECT_EQ(cruntimeExit(), 0);
  EXPECT_THAT(fakes::calls(), ElementsAre("socket_layer_start", "QV1IF_init", "QV1IF_start_serving", "QV1IF_term",
                                          "socket_layer_cleanup"));
}

TEST_F(StartupTest, ExitReportsTheSocketCleanUp) {
  ASSERT_EQ(cruntimeInit(), 1);
  // Set after the start-up, since the fake reads this answer only when the clean-up is called;
  // cruntimeExit passes it on as its own result.
  fakes::with_world([](fakes::World& w) { w.socket_cleanup_result = -1; });
  EXPECT_EQ(cruntimeExit(), -1);
}

// One way for the server's start to fail. The expected calls begin with the third entry, because
// socket_layer_start and QV1IF_init come first in each case.
struct ServerStart {
  const char* name;
  std::int32_t init_result;
  std::int32_t start_result;
  std::vector<std::string> calls_after_init;
};

class ServerStartFailure : public LifecycleTest, public ::testing::WithParamInterface<ServerStart> {};

// QV1IF_term is expected only where QV1IF_init answered 1 and the serving step then failed. No
// case expects socket_layer_cleanup on a failed start.
TEST_P(ServerStartFailure, GivesZeroAndUndoesOnlyAStartedServer) {
  const ServerStart& c = GetParam();
  fakes::with_world([&](fakes::World& w) {
    w.init_result = c.init_result;
    w.start_serving_result = c.start_result;
  });
  EXPECT_EQ(cruntimeInit(), 0);
  std::vector<std::string> calls = fakes::calls();
  // Stops the test here if the list is too short, as begin() + 2 would then point past its end.
  ASSERT_GE(calls.size(), 2u);
  EXPECT_EQ(std::vector<std::string>(calls.begin() + 2, calls.end()), c.calls_after_init);
  // The library is not running: a later start-up goes through all its steps.
  fakes::reset();
  EXPECT_EQ(cruntimeInit(), 1);
  EXPECT_EQ(cruntimeExit(), 0);
}

// InitTwo shows that success is the value 1 and not just any nonzero answer: with 2 the start ends
// right after QV1IF_init.
INSTANTIATE_TEST_SUITE_P(
    Cases, ServerStartFailure,
    ::testing::Values(ServerStart{"InitZero", 0, 1, {}}, ServerStart{"InitTwo", 2, 1, {}},
                      ServerStart{"NoServerThread", 1, 0, {"QV1IF_start_serving", "QV1IF_term"}}),
    [](const auto& info) { return std::string(info.param.name); });

struct StartSetting {
  const char* name;
  std::string values;  // lines under the QVMan key; empty string: no key at all
  std::uint32_t debug;
  std::int32_t endianness;
};

class StartSettings : public LifecycleTest, public ::testing::WithParamInterface<StartSetting> {};

TEST_P(StartSettings, AreReadIntoTheSwitchAndTheByteOrder) {
  const StartSetting& c = GetParam();
  // Without values the file gets no key at all, which is a different case from a key that lacks
  // the wanted value.
  write_registry(c.values.empty() ? std::string() : std::string(kQvmanKey) + c.values);
  ASSERT_EQ(cruntimeInit(), 1);
  EXPECT_EQ(session::gCrtDebug.load(), c.debug);
  EXPECT_EQ(session::gDefaultEndianness.load(), c.endianness);
  EXPECT_EQ(fakes::snapshot().init_endianness, c.endianness);
  EXPECT_EQ(cruntimeExit(), 0);
}

// The value's bytes are taken as a little-endian number whatever its registry type. The string "1"
// is the bytes 31 00 in hex, so it reads as 49, and "0" reads as 48; the three bytes 01,02,03 give
// 0x030201. The string "1234" needs five bytes with its terminator, one more than fits.
INSTANTIATE_TEST_SUITE_P(
    Cases, StartSettings,
    ::testing::Values(
        StartSetting{"NoKey", "", 0, 1},
        StartSetting{"KeyWithoutValues", "\"Other\"=dword:00000003\n", 0, 1},
        StartSetting{"BigEndian", "\"DefaultEndianness\"=dword:00000000\n", 0, 0},
        StartSetting{"DebugDword", "\"QVCRTDebug\"=dword:00000001\n", 1, 1},
        StartSetting{"DebugDwordZero", "\"QVCRTDebug\"=dword:00000000\n", 0, 1},
        StartSetting{"DebugLargeDword", "\"QVCRTDebug\"=dword:8000002a\n", 0x8000002au, 1},
        StartSetting{"DebugStringOne", "\"QVCRTDebug\"=\"1\"\n", 49, 1},
        StartSetting{"DebugThreeBytes", "\"QVCRTDebug\"=hex:01,02,03\n", 0x030201u, 1},
        // Longer than four bytes: a failed read, so the defaults.
        StartSetting{"DebugTooLong", "\"QVCRTDebug\"=\"1234\"\n", 0, 1},
        StartSetting{"EndiannessTooLong", "\"DefaultEndianness\"=hex:00,00,00,00,00\n", 0, 1},
        StartSetting{"EndiannessAsString", "\"DefaultEndianness\"=\"0\"\n", 0, 48}),
    [](const auto& info) { return std::string(info.param.name); });

// Starts from 5 and 0, which differ from the 0 and 1 that the fixture stores, so a start-up that
// put the defaults back would be noticed.
TEST_F(StartupTest, WithoutTheKeyTheSettingsKeepTheirValues) {
  session::gCrtDebug.store(5);
  session::gDefaultEndianness.store(0);
  ASSERT_EQ(cruntimeInit(), 1);
  EXPECT_EQ(session::gCrtDebug.load(), 5u);
  EXPECT_EQ(session::gDefaultEndianness.load(), 0);
  EXPECT_EQ(cruntimeExit(), 0);
}

// The warning depends on the switch as it stood before this start-up read the registry. The first
// start finds 0 and stays silent, then reads 1; cruntimeExit leaves that value in place, so the
// second start warns. A failed socket layer does not make cruntimeInit fail.
TEST_F(StartupTest, SocketWarningOnlyWhenAnEarlierStartUpTurnedTracingOn) {
  write_registry(std::string(kQvmanKey) + "\"QVCRTDebug\"=dword:00000001\n");
  fakes::with_world([](fakes::World& w) { w.socket_start_ok = false; });
  {
    // The block ends this capture before the next one begins, so the second text holds nothing
    // from the first start.
    DebugCapture capture;
    EXPECT_EQ(cruntimeInit(), 1);  // fresh library: the switch is still off
    EXPECT_EQ(capture.text().find(kSocketWarning), std::string::npos);
  }
  EXPECT_EQ(cruntimeExit(), 0);
  {
    DebugCapture capture;
    EXPECT_EQ(cruntimeInit(), 1);
    // Compares the whole text, so any other output during the start-up would fail the test too.
    EXPECT_EQ(capture.text(), std::string(kSocketWarning) + "\n");
  }
  EXPECT_EQ(cruntimeExit(), 0);
}

TEST_F(StartupTest, SecondStartUpWhileRunningChangesNothing) {
  ASSERT_EQ(cruntimeInit(), 1);
  CrtSession* live = create(1, 4);
  ASSERT_NE(live, nullptr);
  // If the second start-up read the settings again, the switch would become 1; the check for 0
  // below relies on this.
  write_registry(std::string(kQvmanKey) + "\"QVCRTDebug\"=dword:00000001\n");
  // Clears only the call list, so that the check below sees just the second start-up. A full reset
  // would also drop the record of the open DSP handle.
  fakes::with_world([](fakes::World& w) { w.calls.clear(); });

  EXPECT_EQ(cruntimeInit(), 0);
  EXPECT_TRUE(fakes::calls().empty());
  EXPECT_EQ(session::gCrtDebug.load(), 0u);
  // The table is indexed by node number, here 4 from create(1, 4), and the caller's pointer is the
  // address of the entry's crt member.
  EXPECT_EQ(&session::gCrtSessions[4].load()->crt, live);  // the live session keeps its slot

  std::int32_t code = 0;
  EXPECT_EQ(cruntimeDestroy(live, &code), 0);
  EXPECT_EQ(cruntimeExit(), 0);
}

}  // namespace
}  // namespace crt_test
