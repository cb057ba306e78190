// Diagnostic lines on Windows reach the debugger through OutputDebugStringA:
// caught here as a debugger catches them, whole, also from the library DLL.
#include <gtest/gtest.h>

#include <windows.h>

#include <fstream>
#include <string>

#include "debugger_capture.h"
#include "include/cruntime.h"
#include "platform/debug_output.h"
#include "temp_dir.h"

namespace {

constexpr int kWaitMs = 10000;

TEST(Win32DebuggerOutput, ALineReachesTheDebuggerWhole) {
  win32test::DebuggerCapture capture;
  ASSERT_TRUE(capture.ok());
  // Longer than the few hundred characters Wine's own trace of the text keeps.
  std::string line = "a long diagnostic line:";
  while (line.size() < 1500) line += " and more";
  line += "\n";
  platform::debug_output_write(line.c_str());
  ASSERT_TRUE(capture.wait_for(line, kWaitMs)) << capture.text();
}

TEST(Win32DebuggerOutput, TheLibrarysMessageServerLinesReachTheDebugger) {
  win32test::TempDir settings;
  ASSERT_FALSE(settings.path().empty());
  std::ofstream(settings.file("hostcomm.ini"), std::ios::binary) << "[Debug]\r\nOutput=1\r\n";
  ASSERT_EQ(::_putenv_s("QVCRT_CONFIG_DIR", settings.path().c_str()), 0);
  win32test::DebuggerCapture capture;
  ASSERT_TRUE(capture.ok());
  ASSERT_EQ(cruntimeInit(), 1);
  EXPECT_EQ(cruntimeExit(), 0);
  const std::string init_line = "hostcomm(" + std::to_string(::GetCurrentProcessId()) + "):QV1IF_init()\n";
  EXPECT_TRUE(capture.wait_for(init_line, kWaitMs)) << capture.text();
  ::_putenv_s("QVCRT_CONFIG_DIR", "");
}

}  // namespace
