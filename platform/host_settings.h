// The library's settings from the host's environment, read once when the library
// starts (cruntimeInit) and never again from the live environment: a DSP program
// can change the process's environment, and must not steer the library by it.
//
// The variables: QVCRT_CONFIG_DIR, QVCRT_REGISTRY, QVCRT_DEBUG_FILE,
// QVCRT_TERMINAL, DISPLAY and WAYLAND_DISPLAY. A program the library starts (the
// terminal emulator) gets the environment as it was read here. The event
// namespace (QV_EVENT_NAMESPACE) is read once for the process's life.
#ifndef PLATFORM_HOST_SETTINGS_H
#define PLATFORM_HOST_SETTINGS_H

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform {

struct HostSettings {
  // Empty when the variable is unset or empty.
  std::string config_directory;
  std::string registry_file;
  std::string debug_file;
  std::string terminal;
  bool display = false;  // DISPLAY or WAYLAND_DISPLAY set and not empty
  // "name=value" entries for programs the library starts.
  std::vector<std::string> environment;
};

// Reads the settings from the environment now (cruntimeInit; tests that change
// the variables). May throw std::bad_alloc.
void host_settings_read();

// The settings last read; the first use reads them when nothing has yet.
std::shared_ptr<const HostSettings> host_settings();

// One of the settings' texts; nullopt when it is empty.
std::optional<std::string> host_setting(std::string HostSettings::*field);

// True when a DSP program may not set the variable `entry` names ("name" or
// "name=value"): the library's own variables and those that steer what the
// library or the boards' manager start (DISPLAY, WAYLAND_DISPLAY, XAUTHORITY,
// PATH, LD_*, QVSIM_*). Names are compared without regard to case, as Windows
// does.
bool is_host_setting_name(const char* entry);

}  // namespace platform

#endif
