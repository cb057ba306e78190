// The copy-out services (mktemp, getenv, the temporary name) with their bounded
// copy, and putenv.
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "fs_fixture.h"
#include "platform/debug_output.h"
#include "platform/environment.h"
#include "platform/fs_ops.h"
#include "rpcserv/allocation.h"
#include "rpcserv/environment_quota.h"
#include "rpcserv/node_quotas.h"
#include "tests/common/portable.h"

namespace fstest {
namespace {

constexpr std::uint32_t kEACCES = 13;
constexpr std::uint32_t kEINVAL = 22;
constexpr std::uint32_t kENOMEM = 12;

class CopyOutTest : public FsTest {
 protected:
  void SetUp() override {
    FsTest::SetUp();
    fill_destination();
    testenv::set("QV_FS_ABC", "abc");
    testenv::unset("QV_FS_MISSING");
  }
  void TearDown() override {
    testenv::unset("QV_FS_ABC");
    testenv::unset("QV_FS_X");
    rpcserv::set_node_quotas(rpcserv::kDefaultNodeQuotas);
    FsTest::TearDown();
  }

  // A copy-out block: destination in result, its size in arg1, input in arg2.
  void copy_out(std::uint32_t op, std::uint32_t size, std::uint32_t input,
                std::uint32_t destination = kDestination) {
    lay_block(op, {size, input});
    dsp.put32(kBlock + fake::word::result, destination);
    serve();
  }
  static bool no_such_file(const std::string& path) {
    std::error_code error;
    return std::filesystem::symlink_status(path, error).type() == std::filesystem::file_type::not_found;
  }
};

TEST_P(CopyOutTest, GetenvCopiesWithTheBoundOfArg1) {
  const struct {
    std::uint32_t size;
    std::string expected;  // the destination's first bytes afterwards
  } cases[] = {
      {8, std::string("abc\0\0\0\0\0", 8) + "\xEE"},  // padded, not a byte more
      {3, "abc\xEE"},                                 // no terminator
      {0, "\xEE"},                                    // nothing written
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    fill_destination();
    dsp.put_string(kText2, "QV_FS_ABC");
    errno = ENOENT;  // errno as the lookup left it: untouched
    copy_out(kGetenv, c.size, kText2);
    EXPECT_EQ(bytes_at(kDestination, static_cast<std::uint32_t>(c.expected.size())), c.expected);
    EXPECT_EQ(static_cast<std::uint32_t>(result()), kDestination);
    EXPECT_EQ(error(), 2u);
    EXPECT_EQ(state(), 1u);
    expect_dsp_words_untouched();
  }
}

TEST_P(CopyOutTest, GetenvOfAMissingVariable) {
  dsp.put_string(kText2, "QV_FS_MISSING");
  errno = 0;
  copy_out(kGetenv, 8, kText2);
  EXPECT_EQ(result(), 0);
  EXPECT_EQ(error(), 0u);
  EXPECT_TRUE(destination_untouched());
}

TEST_P(CopyOutTest, DestinationIsCheckedOnlyWhenThereIsSomethingToCopy) {
  dsp.put_string(kText2, "QV_FS_MISSING");
  copy_out(kGetenv, 8, kText2, 0);
  EXPECT_EQ(result(), 0);
  EXPECT_NE(error(), kEFAULT);

  // Found, but the destination leaves the window: nothing written anywhere.
  dsp.put_string(kText2, "QV_FS_ABC");
  for (std::uint32_t destination : {0u, kOutside, DspMemory::kEnd - 4}) {
    SCOPED_TRACE(destination);
    const auto before = dsp.snapshot();
    copy_out(kGetenv, 8, kText2, destination);
    EXPECT_EQ(result(), 0);
    EXPECT_EQ(error(), kEFAULT);
    EXPECT_EQ(bytes_at(DspMemory::kEnd - 4, 4), std::string(before.end() - 4, before.end()));
  }
}

TEST_P(CopyOutTest, BadInputAddressesMakeNoCall) {
  for (std::uint32_t op : {kGetenv, kMktemp}) {
    for (std::uint32_t input : {0u, kOutside}) {
      SCOPED_TRACE(testing::Message() << op << " " << input);
      copy_out(op, 8, input);
      EXPECT_EQ(result(), 0);
      EXPECT_EQ(error(), kEFAULT);
      EXPECT_TRUE(destination_untouched());
    }
  }
  // The host's name buffer must hold the longest name inside the window.
  copy_out(kTempname, 8, DspMemory::kEnd - platform::kTempNameSize + 1);
  EXPECT_EQ(result(), 0);
  EXPECT_EQ(error(), kEFAULT);
}

TEST_P(CopyOutTest, PutenvOnOneNodeIsSeenByGetenvOnAnother) {
  DspMemory other(GetParam());
  ASSERT_TRUE(fake::register_node(kNode + 1, other));
  dsp.put_string(kText1, "QV_FS_X=1");
  call(kPutenv, {kText1});
  EXPECT_EQ(result(), 0);
  EXPECT_EQ(state(), 1u);
  // The environment holds its own copy, not the DSP's string.
  dsp.put_string(kText1, "QV_FS_X=2");

  other.put_string(kText2, "QV_FS_X");
  other.put32(kBlock + fake::word::opcode, kGetenv);
  other.put32(kBlock + fake::word::result, kDestination);
  other.put32(kBlock + fake::word::arg(1), 4);
  other.put32(kBlock + fake::word::arg(2), kText2);
  RPCServ_serve(message_word(kBlock), kNode + 1);
  EXPECT_EQ(other.get32(kBlock + fake::word::result), kDestination);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(other.host(kDestination)), 4),
            std::string("1\0\0\0", 4));
}

TEST_P(CopyOutTest, PutenvRefusals) {
  const struct {
    const char* what;
    const char* entry;  // null: arg1 0
    std::uint32_t address;
    std::uint32_t error;
  } cases[] = {
      {"no string", nullptr, 0, kEINVAL},
      {"outside the window", nullptr, kOutside, kEFAULT},
      {"no equals sign", "QV_FS_X", kText1, kEINVAL},
      {"no name", "=1", kText1, kEINVAL},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.entry != nullptr) dsp.put_string(kText1, c.entry);
    call(kPutenv, {c.entry != nullptr ? kText1 : c.address});
    EXPECT_EQ(result(), -1);
    EXPECT_EQ(error(), c.error);
  }
  EXPECT_EQ(platform::env_get("QV_FS_X"), std::nullopt);

  rpcserv::testing::fail_allocation_after(0);
  dsp.put_string(kText1, "QV_FS_X=1");
  call(kPutenv, {kText1});
  EXPECT_EQ(result(), -1);
  EXPECT_EQ(error(), kENOMEM);
  EXPECT_EQ(platform::env_get("QV_FS_X"), std::nullopt);
}

// The library's own variables and those that steer what it (or the boards'
// manager) starts are the host's: refused with 13 and a diagnostic line, the
// environment untouched. Names are compared without regard to case.
TEST_P(CopyOutTest, PutenvOfAHostSettingIsRefused) {
  const struct {
    const char* entry;
    const char* name;  // as the line shows it; null: allowed
  } cases[] = {
      {"QVCRT_REGISTRY=/tmp/mine.reg", "QVCRT_REGISTRY"},
      {"QVCRT_CONFIG_DIR=/tmp", "QVCRT_CONFIG_DIR"},
      {"QVCRT_DEBUG_FILE=/tmp/log", "QVCRT_DEBUG_FILE"},
      {"QVCRT_TERMINAL=/tmp/script", "QVCRT_TERMINAL"},
      {"qvcrt_terminal=/tmp/script", "qvcrt_terminal"},
      {"QVCRT_ANY_LATER_ONE=1", "QVCRT_ANY_LATER_ONE"},
      {"QV_EVENT_NAMESPACE=x", "QV_EVENT_NAMESPACE"},
      {"QVSIM_BOARDS=9", "QVSIM_BOARDS"},
      {"DISPLAY=:9", "DISPLAY"},
      {"WAYLAND_DISPLAY=w", "WAYLAND_DISPLAY"},
      {"XAUTHORITY=/tmp/x", "XAUTHORITY"},
      {"PATH=/tmp", "PATH"},
      {"LD_PRELOAD=/tmp/x.so", "LD_PRELOAD"},
      {"LD_LIBRARY_PATH=/tmp", "LD_LIBRARY_PATH"},
      {"QVCRT_\nforged=1", "QVCRT_\\nforged"},
      {"QVCRT_\x1b[2J=1", "QVCRT_\\x1B[2J"},
      {"QV_FS_X=1", nullptr},
      {"DISPLAY_NAME=1", nullptr},
      {"MY_LD_PRELOAD=1", nullptr},
      {"PATHS=1", nullptr},
  };
  std::string lines;
  platform::debug_output_set_sink(
      [](const char* text, std::size_t length, void* into) { static_cast<std::string*>(into)->append(text, length); },
      &lines);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entry);
    lines.clear();
    const std::string entry = c.entry;
    const std::string name = entry.substr(0, entry.find('='));
    const std::optional<std::string> before = platform::env_get(name.c_str());
    dsp.put_string(kText1, entry.c_str());
    call(kPutenv, {kText1});
    if (c.name == nullptr) {
      EXPECT_EQ(result(), 0);
      EXPECT_EQ(lines, "");
      testenv::unset(name.c_str());
      continue;
    }
    EXPECT_EQ(result(), -1);
    EXPECT_EQ(error(), kEACCES);
    EXPECT_EQ(platform::env_get(name.c_str()), before);
    EXPECT_NE(lines.find("HC_PUTENV(node=" + std::to_string(kNode) + "): " + c.name +
                         " is a host setting; not changed\n"),
              std::string::npos)
        << lines;
  }
  platform::debug_output_set_sink(nullptr, nullptr);
}

TEST_P(CopyOutTest, PutenvWithAnEmptyValue) {
  testenv::set("QV_FS_X", "1");
  dsp.put_string(kText1, "QV_FS_X=");
  call(kPutenv, {kText1});
  EXPECT_EQ(result(), 0);
  // As the Windows host's putenv does, on both hosts an empty value removes the variable.
  EXPECT_EQ(platform::env_get("QV_FS_X"), std::nullopt);
  // And removing one that is not there is no error.
  call(kPutenv, {kText1});
  EXPECT_EQ(result(), 0);
}

TEST_P(CopyOutTest, MktempFillsTheTemplateInPlaceAndCopiesIt) {
  const std::string template_text = in_dir("tmpXXXXXXXX");
  dsp.put_string(kText2, template_text.c_str());
  copy_out(kMktemp, 64, kText2);
  EXPECT_EQ(static_cast<std::uint32_t>(result()), kDestination);
  const std::string made = string_at(kText2);
  ASSERT_EQ(made.size(), template_text.size());
  EXPECT_EQ(made.substr(0, made.size() - 8), template_text.substr(0, made.size() - 8));
  const std::string unique = made.substr(made.size() - 8);
  EXPECT_NE(unique, "XXXXXXXX");
  for (char c : unique) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c))) << made;
  EXPECT_TRUE(no_such_file(made));
  EXPECT_EQ(string_at(kDestination), made);
  EXPECT_EQ(bytes_at(kDestination + static_cast<std::uint32_t>(made.size()), 1),
            std::string(1, '\0'));
}

TEST_P(CopyOutTest, MktempWithoutEnoughXCharacters) {
  for (const char* name : {"plain", "fiveXXXXX", "XXXXXXsuffix"}) {
    SCOPED_TRACE(name);
    const std::string template_text = in_dir(name);
    dsp.put_string(kText2, template_text.c_str());
    copy_out(kMktemp, 64, kText2);
    EXPECT_EQ(result(), 0);
    EXPECT_EQ(error(), kEINVAL);
    EXPECT_EQ(string_at(kText2), template_text);
    EXPECT_TRUE(destination_untouched());
  }
}

TEST_P(CopyOutTest, MktempInADirectoryThatCannotBeUsed) {
  std::ofstream(in_dir("file")) << "x";
  const std::string template_text = in_dir("file/tmpXXXXXX");
  dsp.put_string(kText2, template_text.c_str());
  copy_out(kMktemp, 64, kText2);
#if defined(_WIN32)
  // Windows reports a name under a file as missing, so it counts as free, as
  // for the host's own mktemp.
  EXPECT_EQ(static_cast<std::uint32_t>(result()), kDestination);
  EXPECT_EQ(string_at(kDestination), string_at(kText2));
  EXPECT_NE(string_at(kText2), template_text);
#else
  EXPECT_EQ(result(), 0);
  EXPECT_EQ(error(), 20u);                      // not a directory
  EXPECT_EQ(string_at(kText2), template_text);  // no name that was never free
#endif
}

TEST_P(CopyOutTest, TempnameWithTheHostsOwnBuffer) {
  copy_out(kTempname, 64, 0);
  EXPECT_EQ(static_cast<std::uint32_t>(result()), kDestination);
  const std::string name = string_at(kDestination);
  EXPECT_EQ(name.size(), platform::kTempNameSize - 1);
  EXPECT_EQ(name.rfind(platform::kTempNamePrefix, 0), 0u) << name;
  EXPECT_TRUE(no_such_file(name));
  // The rest of the 64 bytes is zero.
  EXPECT_EQ(bytes_at(kDestination + 15, 49), std::string(49, '\0'));
}

TEST_P(CopyOutTest, TempnameIntoTheDspsBuffer) {
  for (std::uint32_t i = 0; i < 32; ++i) *dsp.host(kText2 + i) = kFill;
  copy_out(kTempname, 64, kText2);
  const std::string name = string_at(kText2);
  EXPECT_EQ(name.size(), platform::kTempNameSize - 1);
  EXPECT_EQ(*dsp.host(kText2 + platform::kTempNameSize), kFill);  // nothing past the name
  EXPECT_EQ(string_at(kDestination), name);

  // The buffer may be the destination itself.
  fill_destination();
  copy_out(kTempname, 6, kDestination);
  EXPECT_EQ(static_cast<std::uint32_t>(result()), kDestination);
  EXPECT_EQ(bytes_at(kDestination, 6), "/tmp/q");
}

TEST_P(CopyOutTest, TempnamesDifferFromCallToCall) {
  copy_out(kTempname, 16, 0);
  const std::string first = string_at(kDestination);
  copy_out(kTempname, 16, 0);
  EXPECT_NE(string_at(kDestination), first);
}

// Each distinct entry is charged once to the node's account; over the quota the
// entry is refused and the environment keeps what it had; the account ends with
// the node.
TEST_P(CopyOutTest, PutenvChargesEachDistinctEntryOnceUpToTheNodesQuota) {
  rpcserv::NodeQuotas quotas;
  quotas.environment_bytes = 30;
  rpcserv::set_node_quotas(quotas);
  const struct {
    const char* entry;
    std::int32_t result;
    std::uint32_t error;
    std::uint64_t charged;  // afterwards
  } steps[] = {
      {"QV_FS_X=1", 0, 0, 10},   {"QV_FS_X=1", 0, 0, 10},  // the same entry again: free
      {"QV_FS_X=22", 0, 0, 21},  {"QV_FS_X=1", 0, 0, 21},  // back to a charged one
      {"QV_FS_X=333", -1, kENOMEM, 21},                     // 12 more would be 33
      {"QV_FS_X", -1, kEINVAL, 21},                         // refused: nothing charged
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.entry);
    dsp.put_string(kText1, step.entry);
    call(kPutenv, {kText1});
    EXPECT_EQ(result(), step.result);
    if (step.result != 0) {
      EXPECT_EQ(error(), step.error);
    }
    EXPECT_EQ(rpcserv::testing::environment_charged(kNode), step.charged);
  }
  EXPECT_EQ(platform::env_get("QV_FS_X"), std::optional<std::string>("1"));

  RPCServ_remove_node_info(kNode);
  EXPECT_EQ(rpcserv::testing::environment_charged(kNode), 0u);
  ASSERT_TRUE(fake::register_node(kNode, dsp));
  dsp.put_string(kText1, "QV_FS_X=333");
  call(kPutenv, {kText1});
  EXPECT_EQ(result(), 0);
}

INSTANTIATE_BOTH_ORDERS(CopyOutTest);

}  // namespace
}  // namespace fstest
