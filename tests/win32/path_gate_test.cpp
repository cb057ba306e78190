// The Windows path gate: the device namespaces and the console's own names lead
// to the host process's objects (its pipes, its console, every device), and are
// refused with EACCES; drive, relative and UNC paths pass.
#include <gtest/gtest.h>

#include <cerrno>

#include "platform/path_gate.h"

namespace {

TEST(Win32PathGate, DeviceNamespacesAndConsoleNamesAreRefused) {
  for (const char* path :
       {"\\\\.\\pipe\\qvsim-link", "//./pipe/x", "\\\\.\\CONIN$", "\\\\?\\GLOBALROOT\\Device\\Null",
        "\\\\?\\C:\\file", "//?/C:/file", "\\??\\C:\\file", "\\\\.", "CON", "con.txt", "C:\\dir\\CONOUT$",
        "sub/conin$.log", "CON  .x", "C:CON"}) {
    SCOPED_TRACE(path);
    errno = 0;
    EXPECT_TRUE(platform::path_gate_refuses(path));
    EXPECT_EQ(errno, EACCES);
  }
}

TEST(Win32PathGate, OrdinaryPathsPass) {
  for (const char* path : {"C:\\dir\\file.txt", "file", "..\\up", "\\\\server\\share\\f", "console.txt",
                           "C:\\dir\\CONFIG", "contents", "\\\\.x\\y"}) {
    SCOPED_TRACE(path);
    errno = 7;
    EXPECT_FALSE(platform::path_gate_refuses(path));
    EXPECT_EQ(errno, 7);
  }
}

}  // namespace
