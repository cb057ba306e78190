// The real registry, the system's profile reader, named events and the search
// path's joins on Windows.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "platform/event.h"
#include "platform/host_settings.h"
#include "platform/profile.h"
#include "platform/registry.h"
#include "searchpath/dllpath.h"
#include "temp_dir.h"

namespace {

using namespace platform;

// A key of this process's own under HKEY_LOCAL_MACHINE, removed afterwards.
class RegistryKey : public ::testing::Test {
 protected:
  // Builds the key with direct Win32 calls, so the registry functions are tested against values
  // they did not write. If the key cannot be created, the ASSERT fails the test and its body is
  // not run.
  void SetUp() override {
    // The process id keeps two runs at the same time from sharing a key.
    path_ = "Software\\QvcrtWin32Test" + std::to_string(::GetCurrentProcessId());
    ASSERT_EQ(::RegCreateKeyExA(HKEY_LOCAL_MACHINE, path_.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                                nullptr, &key_, nullptr),
              ERROR_SUCCESS);
    const DWORD number = 7;
    ::RegSetValueExA(key_, "Number", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), sizeof number);
    ::RegSetValueExA(key_, "Text", 0, REG_SZ, reinterpret_cast<const BYTE*>("C:\\dsp"), 7);
    // Only the subkey's existence matters, so its handle is closed at once.
    HKEY sub = nullptr;
    ::RegCreateKeyExA(key_, "Sub", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &sub, nullptr);
    ::RegCloseKey(sub);
  }
  // RegDeleteKeyA does not delete a key that still has subkeys, so "Sub" must go before its
  // parent.
  void TearDown() override {
    ::RegDeleteKeyA(key_, "Sub");
    ::RegCloseKey(key_);
    ::RegDeleteKeyA(HKEY_LOCAL_MACHINE, path_.c_str());
  }
  std::string path_;
  HKEY key_ = nullptr;
};

TEST_F(RegistryKey, ValuesReadAsTheCallReadsThem) {
  RegKey* key = reg_open_local_machine(path_.c_str());
  ASSERT_NE(key, nullptr);
  std::uint32_t number = 0, size = sizeof number, type = 0;
  // The value was stored as "Number"; registry names are matched without regard to case.
  EXPECT_TRUE(reg_query_value(key, "number", &number, &size, &type));
  EXPECT_EQ(number, 7u);
  EXPECT_EQ(type, kRegDword);

  char text[16] = {};
  size = 0;
  // A null buffer asks for the size alone and counts as success.
  EXPECT_TRUE(reg_query_value(key, "Text", nullptr, &size, nullptr));
  // Six characters of "C:\dsp" and the closing zero.
  EXPECT_EQ(size, 7u);
  // Too small a buffer learns the size and gets false.
  size = 3;
  EXPECT_FALSE(reg_query_value(key, "Text", text, &size, &type));
  EXPECT_EQ(size, 7u);
  // `size` is capacity on the way in and length on the way out, so it is set afresh before the
  // buffer is used again.
  size = sizeof text;
  EXPECT_TRUE(reg_query_value(key, "Text", text, &size, &type));
  EXPECT_STREQ(text, "C:\\dsp");
  EXPECT_EQ(type, kRegSz);
  EXPECT_FALSE(reg_query_value(key, "Missing", text, &size, &type));

  // Stored as "Sub": key names ignore case too.
  RegKey* sub = reg_open_subkey(key, "SUB");
  EXPECT_NE(sub, nullptr);
  reg_close(sub);
  EXPECT_EQ(reg_open_subkey(key, "Other"), nullptr);
  reg_close(key);
  EXPECT_EQ(reg_open_local_machine((path_ + "\\Missing").c_str()), nullptr);
}

TEST(Win32Profile, ReadsIntegersFromTheConfigurationDirectory) {
  win32test::TempDir dir;
  std::ofstream(dir.file("hostcomm.ini")) << "[Debug]\r\nOutput=3\r\nText=abc\r\n";
  // The variable has to be in place before host_settings_read() runs, or the reads below would not
  // look in this directory.
  ASSERT_EQ(::_putenv_s("QVCRT_CONFIG_DIR", dir.path().c_str()), 0);
  host_settings_read();  // as cruntimeInit reads them
  // The file spells them "Debug" and "Output"; section and key match in any case.
  EXPECT_EQ(profile_get_int("hostcomm.ini", "debug", "output", 9), 3);
  // A key that exists but holds no number gives 0. The default of 9 is only for a key that is not
  // there, as the next check shows.
  EXPECT_EQ(profile_get_int("hostcomm.ini", "Debug", "Text", 9), 0);
  EXPECT_EQ(profile_get_int("hostcomm.ini", "Debug", "Missing", 9), 9);
  EXPECT_EQ(profile_get_int("missing.ini", "Debug", "Output", -4), -4);
  ::_putenv_s("QVCRT_CONFIG_DIR", "");
  // Read again with the variable cleared, so later tests in this process do not keep the directory
  // that is about to be removed.
  host_settings_read();
}

TEST(Win32Events, NamedEventIsSignalledOnlyWhenItExists) {
  const std::string name = "QvcrtWin32Test" + std::to_string(::GetCurrentProcessId());
  // Nothing has this name yet: signalling must report failure and not create the event.
  EXPECT_FALSE(named_event_signal_existing(name.c_str()));
  NamedEvent* event = named_event_create(name.c_str());
  ASSERT_NE(event, nullptr);
  EXPECT_EQ(named_event_wait(event, 0), WaitResult::timed_out);
  EXPECT_TRUE(named_event_signal_existing(name.c_str()));
  EXPECT_EQ(named_event_wait(event, 1000), WaitResult::signalled);
  // The wait before this one used up the signal, so the event resets itself after releasing one
  // wait.
  EXPECT_EQ(named_event_wait(event, 0), WaitResult::timed_out);
  named_event_close(event, true);
  // In a Windows object name a backslash may only follow a namespace prefix such as "Global\", so
  // no event can have this name.
  EXPECT_FALSE(named_event_signal_existing("with\\backslash"));
}

TEST(Win32Events, AutoResetReleasesOneWaitManualResetStays) {
  const EventHandle automatic = event_create(false);
  const EventHandle manual = event_create(true);
  ASSERT_NE(automatic, kInvalidEvent);
  ASSERT_NE(manual, kInvalidEvent);
  EXPECT_TRUE(event_signal(automatic));
  // The second argument repeats the kind given to event_create: false for automatic, true for
  // manual reset.
  EXPECT_EQ(event_wait(automatic, false, 0), WaitResult::signalled);
  EXPECT_EQ(event_wait(automatic, false, 0), WaitResult::timed_out);
  EXPECT_TRUE(event_signal(manual));
  EXPECT_EQ(event_wait(manual, true, 0), WaitResult::signalled);
  // The first wait left the signal standing; it takes event_reset() to clear it.
  EXPECT_EQ(event_wait(manual, true, 0), WaitResult::signalled);
  event_reset(manual);
  EXPECT_EQ(event_wait(manual, true, 0), WaitResult::timed_out);
  event_close(automatic);
  event_close(manual);
}

// A backslash is added only when neither side brings a separator, and a slash already there is
// kept as it is. "C:" gets one as well, giving "C:\n" in the root and not "C:n", which would be
// relative to the drive's current directory.
TEST(Win32SearchPath, JoinsWithBackslashAndTakesSlashAsASeparator) {
  struct Case {
    const char* start;
    const char* component;
    const char* expected;
  } cases[] = {
      {"d", "n", "d\\n"},
      {"d\\", "n", "d\\n"},
      {"d/", "n", "d/n"},
      {"d", "\\n", "d\\n"},
      {"d", "/n", "d/n"},
      {"C:", "n", "C:\\n"},
  };
  for (const Case& c : cases) {
    // The join is made in place and the call is told no capacity, so the buffer must have room for
    // the result; the longest here is 4 characters and a zero.
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%s", c.start);
    DLLPath_join(buffer, c.component, nullptr);
    EXPECT_STREQ(buffer, c.expected) << c.start << " + " << c.component;
  }
}

}  // namespace
