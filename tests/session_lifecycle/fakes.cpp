/*
 * Every function here that takes the lock and stands in for a library call adds its name, in some
 * cases with arguments, to one call list, then answers from the shared World. A test sets the
 * wanted answers in that World, runs the library code, and reads back a copy of the list and the
 * recorded arguments. One mutex guards the World, so calls from several threads end up in a single
 * order. A reset must come before each test, since answers and records otherwise carry over.
 */
#include "fakes.h"

#include "hostcomm/hostcomm.h"
#include "platform/socket_layer.h"

namespace fakes {
namespace {

std::mutex g_lock;
World g_world;
char g_dsp_tokens[64];  // distinct non-null DSP handles, one per DSP number

// Takes no lock itself: the caller must already hold g_lock. The mutex is not recursive, so
// locking here would deadlock with the fakes that call this.
void record(std::string call) { g_world.calls.push_back(std::move(call)); }

}  // namespace

std::mutex& world_lock() { return g_lock; }
World& world_unlocked() { return g_world; }

void reset() {
  std::lock_guard<std::mutex> guard(g_lock);
  g_world = World{};
  // Static, so that the address in info stays valid after this function returns. The assignment
  // above has just cleared info, which is why its fields are filled in afterwards.
  static unsigned char memory[4096];
  g_world.info.host_address = memory;
  g_world.info.dsp_address = 0x80000000u;
  g_world.info.size = sizeof memory;
}

std::vector<std::string> calls() {
  std::lock_guard<std::mutex> guard(g_lock);
  return g_world.calls;
}

// Gives a copy, so a test can look at it without the lock; calls made later do not appear in it.
World snapshot() {
  std::lock_guard<std::mutex> guard(g_lock);
  return g_world;
}

}  // namespace fakes

using fakes::g_lock;
using fakes::g_world;

std::int32_t QV1IF_init(const CrtCallbacks& callbacks, std::int32_t endianness) {
  std::lock_guard<std::mutex> guard(g_lock);
  fakes::record("QV1IF_init");
  g_world.callbacks = callbacks;
  g_world.init_endianness = endianness;
  return g_world.init_result;
}

std::int32_t QV1IF_start_serving() {
  std::lock_guard<std::mutex> guard(g_lock);
  fakes::record("QV1IF_start_serving");
  return g_world.start_serving_result;
}

void QV1IF_term() {
  std::lock_guard<std::mutex> guard(g_lock);
  fakes::record("QV1IF_term");
}

std::int32_t QV1IF_add_node_info(std::int32_t node_number, std::int32_t argc, const char* const* argv,
                                 std::uint32_t stdin_handle, std::uint32_t stdout_handle,
                                 std::uint32_t stderr_handle, void* window_base, std::uint32_t dsp_memory_start,
                                 std::uint32_t dsp_memory_end, std::int32_t dsp_number) {
  std::lock_guard<std::mutex> guard(g_lock);
  fakes::record("QV1IF_add_node_info(" + std::to_string(node_number) + ")");
  // An answer of 0 stands for a refused node: the call is in the list, but nothing is appended to
  // `added`.
  if (g_world.add_node_result == 0) return 0;
  fakes::AddedNode added;
  added.node_number = node_number;
  // The strings are copied, so the record does not depend on how long the caller keeps argv. A
  // null argv gives an empty list whatever argc says.
  for (std::int32_t i = 0; i < argc && argv != nullptr; ++i) added.args.emplace_back(argv[i]);
  added.stdin_handle = stdin_handle;
  added.stdout_handle = stdout_handle;
  added.stderr_handle = stderr_handle;
  added.window_base = window_base;
  added.dsp_memory_start = dsp_memory_start;
  added.dsp_memory_end = dsp_memory_end;
  added.dsp_number = dsp_number;
  g_world.added.push_back(std::move(added));
  return g_world.add_node_result;
}

void QV1IF_report_node_in_use(std::int32_t node_number, std::int32_t dsp_number) {
  std::lock_guard<std::mutex> guard(g_lock);
  fakes::record("QV1IF_report_node_in_use(" + std::to_string(node_number) + ", " + std::to_string(dsp_number) + ")");
}

void QV1IF_remove_node_info(std::int32_t node_number) {
  std::lock_guard<std::mutex> guard(g_lock);
  fakes::record("QV1IF_remove_node_info(" + std::to_string(node_number) + ")");
}

// Ignores the second argument and answers at once, so no test spends time waiting here.
bool QV1IF_wait_node_idle(std::int32_t node_number, std::int32_t) {
  std::lock_guard<std::mutex> guard(g_lock);
  fakes::record("QV1IF_wait_node_idle(" + std::to_string(node_number) + ")");
  return true;
}

extern "C" {

int32_t qvmanDSPGetNum(void) { return 32; }

int32_t qvmanDSPOpen(int32_t dsp_number, QvmanDspHandle* dsp) {
  std::lock_guard<std::mutex> guard(g_lock);
  fakes::record("qvmanDSPOpen(" + std::to_string(dsp_number) + ")");
  // A failing status leaves before the count and the handle are touched, so dsp_handles_open
  // counts successful opens only.
  if (g_world.dsp_open_status != 0) return g_world.dsp_open_status;
  ++g_world.dsp_handles_open;
  *dsp = reinterpret_cast<QvmanDspHandle>(&fakes::g_dsp_tokens[dsp_number & 63]);
  return 0;
}

int32_t qvmanDSPGetInfo(QvmanDspHandle, QvmanDspInfo* info) {
  std::lock_guard<std::mutex> guard(g_lock);
  fakes::record("qvmanDSPGetInfo");
  if (g_world.dsp_info_status != 0) return g_world.dsp_info_status;
  *info = g_world.info;
  return 0;
}

int32_t qvmanDSPClose(QvmanDspHandle dsp) {
  std::lock_guard<std::mutex> guard(g_lock);
  // The handle is the address of a token, so its distance from the array's start gives the DSP
  // number back: the handle from qvmanDSPOpen(3) is logged as qvmanDSPClose(3). This holds only
  // for handles that qvmanDSPOpen gave out.
  fakes::record("qvmanDSPClose(" + std::to_string(reinterpret_cast<char*>(dsp) - fakes::g_dsp_tokens) + ")");
  // Back at 0 when each successful open has had its close; a surplus close makes it negative.
  --g_world.dsp_handles_open;
  return 0;
}

}  // extern "C"

namespace platform {

bool socket_layer_start() {
  std::lock_guard<std::mutex> guard(g_lock);
  fakes::record("socket_layer_start");
  return g_world.socket_start_ok;
}

std::int32_t socket_layer_cleanup() {
  std::lock_guard<std::mutex> guard(g_lock);
  fakes::record("socket_layer_cleanup");
  return g_world.socket_cleanup_result;
}

}  // namespace platform
