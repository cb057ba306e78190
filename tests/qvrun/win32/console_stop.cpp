// console_stop PID: presses Ctrl-C at the console of process PID: every
// process on it receives the control event. A process of its own each time,
// since under Wine a process that has left one console cannot attach to
// another.
#include <windows.h>

#include <cstdlib>

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  ::FreeConsole();
  if (!::AttachConsole(std::strtoul(argv[1], nullptr, 10))) return 1;
  // The event reaches this process too.
  ::SetConsoleCtrlHandler(nullptr, TRUE);
  return ::GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0) ? 0 : 1;
}
