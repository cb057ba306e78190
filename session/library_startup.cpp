#include "session/library_startup.h"

#include <atomic>

#include "hostcomm/hostcomm.h"
#include "platform/host_settings.h"
#include "platform/socket_layer.h"
#include "session/host_io_callbacks.h"
#include "session/library_state.h"
#include "session/observation.h"
#include "session/session_table.h"
#include "session/settings.h"
#include "session/trace.h"

namespace session {
namespace {

// From a successful library_init to the next library_exit. A second start-up while
// the server threads run would empty the session table under live sessions and
// change the settings that the threads read.
std::atomic<bool> g_running{false};

}  // namespace

std::int32_t library_init() {
  if (g_running.load()) return 0;
  // The switch tested here is the one an earlier start-up left: the settings are
  // read below.
  if (!platform::socket_layer_start() && tracing()) {
    CrtTrace("cruntimeInit: Warning: Windows socket initialization has failed");
  }
  session_table_clear();
  // The environment is read here once: what DSP programs set later steers nothing.
  platform::host_settings_read();
  read_start_settings();
  if (QV1IF_init(host_io_callbacks(), gDefaultEndianness.load()) != 1) return 0;
  start_observation();
  if (QV1IF_start_serving() == 0) {
    QV1IF_term();
    stop_observation();
    return 0;
  }
  g_running.store(true);
  return 1;
}

std::int32_t library_exit() {
  QV1IF_term();
  stop_observation();
  g_running.store(false);
  return platform::socket_layer_cleanup();
}

}  // namespace session
