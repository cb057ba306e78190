// Integer values from profile files, and where the settings files are found.
#include "platform/profile.h"

#include <gtest/gtest.h>

#include <climits>
#include <ostream>
#include <string>

#include "platform/config.h"
#include "settings_directory.h"

namespace {

using namespace std::string_literals;

// The file is a std::string because the UTF-16 case contains zero bytes, which would cut a C
// string short.
struct ProfileCase {
  const char* label;
  std::string file;
  std::int32_t expected;  // with the default 42
};

// Makes a failure message show the label in place of a dump of the whole structure.
void PrintTo(const ProfileCase& c, std::ostream* out) { *out << c.label; }

class ProfileInt : public SettingsDirectory, public ::testing::WithParamInterface<ProfileCase> {};

// No file in the table holds 42, so that result means that no usable entry was found, while 0 can
// mean an entry whose text is not a number.
TEST_P(ProfileInt, ReadsLikeTheWindowsCall) {
  write_file("hostcomm.ini", GetParam().file);
  EXPECT_EQ(platform::profile_get_int("hostcomm.ini", "Debug", "Output", 42), GetParam().expected);
}

// Digits are read up to the first character that does not fit: "12 ; verbose" gives 12 and "0x10"
// gives 0. Numbers out of range are clamped to INT_MAX or INT_MIN. The first matching entry wins,
// but the search goes on into a later section of the same name if the earlier one lacks the key.
// In the UTF-16 text the digit 2 is written as \x32, since a 2 right after \0 would become part of
// that octal escape.
const ProfileCase kProfileCases[] = {
    {"plain", "[Debug]\nOutput=1\n", 1},
    {"zero", "[Debug]\nOutput=0\n", 0},
    {"case_ignored", "[dEBUG]\noutput=5\n", 5},
    {"blanks_and_crlf", "  [ Debug ]  \r\n  Output  =  7  \r\n", 7},
    {"other_sections_first", "[Other]\nOutput=3\n[Debug]\nLevel=2\nOutput=4\n", 4},
    {"missing_key", "[Debug]\nLevel=1\n", 42},
    {"missing_section", "[Other]\nOutput=1\n", 42},
    {"key_before_any_section", "Output=1\n[Debug]\n", 42},
    {"empty_value", "[Debug]\nOutput=\n", 42},
    {"not_a_number", "[Debug]\nOutput=on\n", 0},
    {"number_then_text", "[Debug]\nOutput=12 ; verbose\n", 12},
    {"negative", "[Debug]\nOutput=-3\n", -3},
    {"plus_sign", "[Debug]\nOutput=+4\n", 4},
    {"decimal_only", "[Debug]\nOutput=0x10\n", 0},
    {"quoted", "[Debug]\nOutput=\"9\"\n", 9},
    {"too_large", "[Debug]\nOutput=99999999999\n", INT_MAX},
    {"too_small", "[Debug]\nOutput=-99999999999\n", INT_MIN},
    {"first_entry_wins", "[Debug]\nOutput=1\nOutput=2\n[Debug]\nOutput=3\n", 1},
    {"later_section_of_same_name", "[Debug]\nLevel=1\n[debug]\nOutput=6\n", 6},
    {"comment", "[Debug]\n;Output=9\n", 42},
    {"line_without_equals", "[Debug]\nOutput\n", 42},
    {"utf8_mark", "\xEF\xBB\xBF[Debug]\nOutput=8\n", 8},
    {"utf16le_file", "\xFF\xFE[\0D\0e\0b\0u\0g\0]\0\n\0O\0u\0t\0p\0u\0t\0=\0\x32\0\n\0"s, 2},
};

// The labels become part of the test names, so they must be unique and use only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Files, ProfileInt, ::testing::ValuesIn(kProfileCases),
                         [](const auto& info) { return std::string(info.param.label); });

class Profile : public SettingsDirectory {};

TEST_F(Profile, MissingFileOrArgumentGivesTheDefault) {
  // No file has been written yet, so two different defaults show that the argument itself comes
  // back.
  EXPECT_EQ(platform::profile_get_int("hostcomm.ini", "Debug", "Output", 0), 0);
  EXPECT_EQ(platform::profile_get_int("hostcomm.ini", "Debug", "Output", 7), 7);
  // Now the entry exists with the value 1, so each 7 below is caused by the one null argument.
  write_file("hostcomm.ini", "[Debug]\nOutput=1\n");
  EXPECT_EQ(platform::profile_get_int(nullptr, "Debug", "Output", 7), 7);
  EXPECT_EQ(platform::profile_get_int("hostcomm.ini", nullptr, "Output", 7), 7);
  EXPECT_EQ(platform::profile_get_int("hostcomm.ini", "Debug", nullptr, 7), 7);
}

TEST_F(Profile, AbsoluteNameIsUsedAsGiven) {
  write_file("other.ini", "[Debug]\nOutput=3\n");
  setenv("QVCRT_CONFIG_DIR", "/nonexistent", 1);
  // The changed variable has no effect until the settings are read again.
  platform::host_settings_read();
  EXPECT_EQ(platform::profile_get_int(path("other.ini").c_str(), "Debug", "Output", 0), 3);
  // The same file under its bare name is looked for in the configured directory and not found,
  // hence the default 0.
  EXPECT_EQ(platform::profile_get_int("other.ini", "Debug", "Output", 0), 0);
}

// The variables as they were when the settings were last read (cruntimeInit).
// hostcomm.ini lies beside the registry file: in QVCRT_REGISTRY's directory when
// that moves it, else in the configuration directory.
TEST(ConfigPaths, FollowTheEnvironmentAsRead) {
  // A trailing slash is kept in the directory itself but not doubled in the joined paths. A
  // registry path without a directory, "r.reg", puts the profile at "./hostcomm.ini", and "/r.reg"
  // puts it in the root.
  const struct {
    const char* config_dir;  // null: unset
    const char* registry;
    const char* expected_dir;
    const char* expected_registry;
    const char* expected_profile;
  } cases[] = {
      {nullptr, nullptr, "/etc/qvcrt", "/etc/qvcrt/registry.reg", "/etc/qvcrt/hostcomm.ini"},
      {"", "", "/etc/qvcrt", "/etc/qvcrt/registry.reg", "/etc/qvcrt/hostcomm.ini"},
      {"/srv/qv", nullptr, "/srv/qv", "/srv/qv/registry.reg", "/srv/qv/hostcomm.ini"},
      {"/srv/qv/", nullptr, "/srv/qv/", "/srv/qv/registry.reg", "/srv/qv/hostcomm.ini"},
      {nullptr, "r.reg", "/etc/qvcrt", "r.reg", "./hostcomm.ini"},
      {nullptr, "/r.reg", "/etc/qvcrt", "/r.reg", "/hostcomm.ini"},
      {"/srv/qv", "/tmp/r.reg", "/srv/qv", "/tmp/r.reg", "/tmp/hostcomm.ini"},
  };
  for (const auto& c : cases) {
    // Names the row in a failure message, since all rows share the same checks.
    SCOPED_TRACE(c.expected_profile);
    // Each row sets or unsets both variables, so nothing is left over from the row before.
    c.config_dir ? setenv("QVCRT_CONFIG_DIR", c.config_dir, 1) : unsetenv("QVCRT_CONFIG_DIR");
    c.registry ? setenv("QVCRT_REGISTRY", c.registry, 1) : unsetenv("QVCRT_REGISTRY");
    platform::host_settings_read();
    EXPECT_EQ(platform::config_directory(), c.expected_dir);
    EXPECT_EQ(platform::registry_file_path(), c.expected_registry);
    EXPECT_EQ(platform::config_file_path("hostcomm.ini"), c.expected_profile);
  }
  // An absolute name is returned unchanged, although the last row has moved the directory to /tmp.
  EXPECT_EQ(platform::config_file_path("/abs/x.ini"), "/abs/x.ini");
  // A change after the reading steers nothing.
  setenv("QVCRT_CONFIG_DIR", "/elsewhere", 1);
  setenv("QVCRT_REGISTRY", "/elsewhere/r.reg", 1);
  // These are still the values of the table's last row, so a row added at the end changes what is
  // expected here.
  EXPECT_EQ(platform::config_directory(), "/srv/qv");
  EXPECT_EQ(platform::registry_file_path(), "/tmp/r.reg");
  EXPECT_EQ(platform::config_file_path("hostcomm.ini"), "/tmp/hostcomm.ini");
  // The environment belongs to the whole process, so the variables are removed for the tests that
  // follow. The paths already read stay until the next host_settings_read.
  unsetenv("QVCRT_CONFIG_DIR");
  unsetenv("QVCRT_REGISTRY");
}

}  // namespace
