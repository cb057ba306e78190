// Link-time stand-ins for the message server, the DSP manager and the socket
// layer, so that the four exports can be checked call by call: what they pass,
// in which order, and what they release when a step fails.
#ifndef TESTS_SESSION_LIFECYCLE_FAKES_H
#define TESTS_SESSION_LIFECYCLE_FAKES_H

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "platform/qvman.h"
#include "rpcserv/callbacks.h"

namespace fakes {

struct AddedNode {
  std::int32_t node_number = -1;
  std::vector<std::string> args;
  std::uint32_t stdin_handle = 0, stdout_handle = 0, stderr_handle = 0;
  void* window_base = nullptr;
  std::uint32_t dsp_memory_start = 0, dsp_memory_end = 0;
  std::int32_t dsp_number = -1;
};

struct World {
  // What the fakes answer.
  std::int32_t init_result = 1;
  std::int32_t start_serving_result = 1;
  std::int32_t add_node_result = 1;
  std::int32_t dsp_open_status = 0;
  std::int32_t dsp_info_status = 0;
  QvmanDspInfo info{};
  bool socket_start_ok = true;
  std::int32_t socket_cleanup_result = 0;

  // What they were given, in order: "QV1IF_init", "qvmanDSPOpen(3)", ...
  std::vector<std::string> calls;
  std::int32_t init_endianness = -1;
  CrtCallbacks callbacks{};
  std::vector<AddedNode> added;
  std::int32_t dsp_handles_open = 0;
};

// Everything back to the answers above and empty records.
void reset();
std::vector<std::string> calls();
World snapshot();

std::mutex& world_lock();
World& world_unlocked();

// Reads or changes the world under its lock.
template <typename F>
auto with_world(F f) {
  std::lock_guard<std::mutex> guard(world_lock());
  return f(world_unlocked());
}

}  // namespace fakes

#endif
