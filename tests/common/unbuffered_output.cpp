// Linked into every Windows test program: the C runtime buffers standard output
// fully when it is a pipe, as under CTest, so a program that dies would lose
// what it printed last, often everything.
#include <cstdio>

namespace {
const bool kUnbuffered = [] {
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  std::setvbuf(stderr, nullptr, _IONBF, 0);
  return true;
}();
}  // namespace
