// The process's own console on Windows: AllocConsole, titled, 80 columns by the
// rows asked for, with handles of its own that outlive FreeConsole while held.
#include "platform/console.h"

#include <windows.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/handle_io.h"

namespace {

constexpr const char* kTitle = "Quarvis Console";

HANDLE os(std::int32_t value) { return reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(value)); }

bool is_open(std::int32_t value) {
  DWORD flags = 0;
  return ::GetHandleInformation(os(value), &flags) != 0;
}

bool is_inherited(std::int32_t value) {
  DWORD flags = 0;
  ::GetHandleInformation(os(value), &flags);
  return (flags & HANDLE_FLAG_INHERIT) != 0;
}

std::string title() {
  char text[64] = {};
  return ::GetConsoleTitleA(text, sizeof text) > 0 ? std::string(text) : std::string();
}

COORD buffer_size(std::int32_t output) {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  ::GetConsoleScreenBufferInfo(os(output), &info);
  return info.dwSize;
}

// What the screen buffer's first rows show.
std::string screen(std::int32_t output, DWORD rows) {
  std::string shown(80 * rows, '\0');
  DWORD read = 0;
  if (!::ReadConsoleOutputCharacterA(os(output), shown.data(), 80 * rows, COORD{0, 0}, &read)) return {};
  shown.resize(read);
  return shown;
}

// Types `text` into the console's input as key presses.
bool type(std::int32_t input, const std::string& text) {
  std::vector<INPUT_RECORD> keys;
  for (char c : text) {
    for (BOOL down : {TRUE, FALSE}) {
      INPUT_RECORD key{};
      key.EventType = KEY_EVENT;
      key.Event.KeyEvent.bKeyDown = down;
      key.Event.KeyEvent.wRepeatCount = 1;
      key.Event.KeyEvent.wVirtualKeyCode = c == '\r' ? VK_RETURN : 0;
      key.Event.KeyEvent.uChar.AsciiChar = c;
      keys.push_back(key);
    }
  }
  DWORD written = 0;
  return ::WriteConsoleInputA(os(input), keys.data(), static_cast<DWORD>(keys.size()), &written) &&
         written == keys.size();
}

class OwnConsole : public ::testing::Test {
 protected:
  void TearDown() override { platform::console_free(); }
};

// Under Wine a program started without a terminal is attached to a console that
// cannot be opened; it gets a console of its own all the same.
TEST_F(OwnConsole, IsATitledConsoleOfTheAskedSize) {
  platform::ConsoleStreams streams;
  ASSERT_TRUE(platform::console_acquire(kTitle, 300, &streams));
  EXPECT_NE(streams.console_id, 0u);
  EXPECT_NE(streams.input, streams.output);
  EXPECT_NE(streams.output, streams.error);
  for (std::int32_t h : {streams.input, streams.output, streams.error}) EXPECT_FALSE(is_inherited(h));
  EXPECT_EQ(title(), kTitle);
  const COORD size = buffer_size(streams.output);
  EXPECT_EQ(size.X, 80);
  EXPECT_EQ(size.Y, 300);
  platform::console_unhold(streams);
}

TEST_F(OwnConsole, CarriesTypedLinesAndOutput) {
  platform::ConsoleStreams streams;
  ASSERT_TRUE(platform::console_acquire(kTitle, 0, &streams));
  ASSERT_TRUE(type(streams.input, "abc\r"));
  char line[16] = {};
  EXPECT_EQ(platform::console_read(streams.input, line, sizeof line, platform::kInvalidEvent), 5);
  EXPECT_EQ(std::string(line, 5), "abc\r\n");
  EXPECT_EQ(platform::handle_write(streams.error, "shown", 5), 5);
  const std::string shown = screen(streams.output, 4);
  EXPECT_EQ(shown.rfind("abc", 0), 0u) << shown;  // the typed line's echo, then the output
  EXPECT_NE(shown.find("shown"), std::string::npos) << shown;
  platform::console_unhold(streams);
}

TEST_F(OwnConsole, IsOnePerProcessUntilFreed) {
  platform::ConsoleStreams first;
  platform::ConsoleStreams second;
  ASSERT_TRUE(platform::console_acquire(kTitle, 0, &first));
  ASSERT_TRUE(platform::console_acquire(kTitle, 40, &second));
  EXPECT_EQ(second.console_id, first.console_id);
  EXPECT_EQ(second.input, first.input);
  EXPECT_EQ(buffer_size(second.output).Y, 40);
  // Letting go of the handles does not end the console; only freeing does.
  platform::console_unhold(first);
  platform::console_unhold(second);
  platform::ConsoleStreams third;
  ASSERT_TRUE(platform::console_acquire(kTitle, 0, &third));
  EXPECT_EQ(third.console_id, first.console_id);
  EXPECT_EQ(buffer_size(third.output).Y, 40);  // no rows asked: the size stays
  platform::console_unhold(third);
  platform::console_free();
  EXPECT_FALSE(is_open(third.input));
  EXPECT_EQ(title(), "");  // the process has no console now
  platform::ConsoleStreams fourth;
  ASSERT_TRUE(platform::console_acquire(kTitle, 0, &fourth));
  EXPECT_NE(fourth.console_id, first.console_id);
  EXPECT_EQ(title(), kTitle);
  platform::console_unhold(fourth);
}

// Freeing detaches the process at once, but the handles stay open until the
// last holder lets go: a later open never gets their numbers.
TEST_F(OwnConsole, FreeDetachesWhileHoldersKeepTheirHandles) {
  platform::ConsoleStreams a;
  platform::ConsoleStreams b;
  ASSERT_TRUE(platform::console_acquire(kTitle, 0, &a));
  ASSERT_TRUE(platform::console_acquire(kTitle, 0, &b));
  platform::console_free();
  EXPECT_EQ(title(), "");
  EXPECT_TRUE(is_open(a.input));
  platform::console_unhold(a);
  EXPECT_TRUE(is_open(b.output));
  platform::console_unhold(b);
  EXPECT_FALSE(is_open(b.input));
  EXPECT_FALSE(is_open(b.output));
  EXPECT_FALSE(is_open(b.error));
  platform::console_unhold(b);  // a second let-go changes nothing
  platform::console_free();     // nor does freeing when there is no console
}

// A console the process had before (a host program started from a command
// prompt) is used as it is, and left to the process by console_free.
TEST_F(OwnConsole, AConsoleOfTheProcessIsUsedAndKept) {
  ::FreeConsole();
  ASSERT_TRUE(::AllocConsole());
  platform::ConsoleStreams streams;
  ASSERT_TRUE(platform::console_acquire(kTitle, 30, &streams));
  EXPECT_EQ(title(), kTitle);
  EXPECT_EQ(buffer_size(streams.output).Y, 30);
  platform::console_unhold(streams);
  platform::console_free();
  EXPECT_EQ(title(), kTitle);  // still attached
  EXPECT_FALSE(is_open(streams.output));
  ::FreeConsole();
}

}  // namespace
