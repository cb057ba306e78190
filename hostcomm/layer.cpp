// Start-up and shut-down of the message server: QV1IF_init, QV1IF_start_serving,
// QV1IF_term.
#include "hostcomm/layer.h"

#include <chrono>
#include <new>
#include <system_error>

#include "hostcomm/hostcomm.h"
#include "hostcomm/hostcomm_print.h"
#include "hostcomm/hostcomm_testing.h"
#include "hostcomm/own_threads.h"
#include "platform/process.h"
#include "platform/profile.h"
#include "platform/qvman.h"
#include "rpcserv/callbacks.h"
#include "rpcserv/rpcserv.h"

NodeData* gNodeData = nullptr;

namespace hostcomm {
namespace {

// Host program's thread only (init, start, add, remove, term).
std::shared_ptr<Layer> g_layer;

constexpr int kVersion[4] = {0, 1, 0, 1};

void server_thread_main(std::shared_ptr<Layer> layer, std::int32_t server) {
  platform::thread_blocks_broken_pipe();  // no mask changes around each write it serves
  qv1if_serve(*layer, server);
  {
    std::lock_guard<std::mutex> guard(layer->running_mutex);
    --layer->running;
  }
  layer->running_changed.notify_all();
  // `layer` goes last: after a detached thread it may be the final reference.
}

std::shared_ptr<Layer> make_layer(std::int32_t count) {
  try {
    refuse_node_table_if_injected();
    return std::make_shared<Layer>(count);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

// Waits for every server thread together, at most kTermWaitMs in all; returns how
// many are still running.
std::int32_t wait_for_servers(Layer& layer) {
  std::unique_lock<std::mutex> lock(layer.running_mutex);
  layer.running_changed.wait_for(lock, std::chrono::milliseconds(kTermWaitMs),
                                 [&] { return layer.running == 0; });
  return layer.running;
}

void join_or_detach(std::vector<std::thread>& threads, bool all_ended) {
  for (std::thread& thread : threads) {
    if (!thread.joinable()) continue;
    if (all_ended && thread.get_id() != std::this_thread::get_id()) {
      thread.join();
    } else {
      thread.detach();  // it holds the layer itself
    }
  }
  threads.clear();
}

}  // namespace

Layer::Layer(std::int32_t count)
    : dsp_count(count), nodes(new NodeData[static_cast<std::size_t>(count)]) {
  for (std::int32_t i = 0; i < count; ++i) nodes[i].marks = &visit_marks;
}

Layer::~Layer() {
  // No server thread is left (each holds a reference), so nothing races here.
  for (std::int32_t i = 0; i < dsp_count; ++i) release_node_resources(nodes[i]);
  if (server_event != platform::kInvalidEvent) platform::event_close(server_event);
}

Layer* current_layer() { return g_layer.get(); }

NodeData* node_record(Layer* layer, std::int32_t node_number) {
  if (layer == nullptr || node_number < 0 || node_number >= layer->dsp_count) return nullptr;
  return &layer->nodes[node_number];
}

}  // namespace hostcomm

using hostcomm::pid;

std::int32_t QV1IF_init(const CrtCallbacks& callbacks, std::int32_t endianness) {
  hostcomm::set_debug_output(platform::profile_get_int("hostcomm.ini", "Debug", "Output", 0));
  hostcomm::set_pass_lines(!hostcomm::debug_output_enabled() ||
                           platform::profile_get_int("hostcomm.ini", "Debug", "PassLines", 1) != 0);
  hostcomm_debug_print("HostComm, v%d.%d.%d.%d\n", hostcomm::kVersion[0], hostcomm::kVersion[1],
                       hostcomm::kVersion[2], hostcomm::kVersion[3]);
  hostcomm_debug_print("hostcomm(%d):QV1IF_init()\n", pid());
  if (hostcomm::g_layer) {
    hostcomm_print("hostcomm(%d):QV1IF_init() *** ALREADY INITIALISED *** ERROR \n", pid());
    return 0;
  }

  RPCServ_set_same_byte_order(endianness == 1);
  std::int32_t count = qvmanDSPGetNum();
  if (count < 0) count = 0;

  std::shared_ptr<hostcomm::Layer> layer = hostcomm::make_layer(count);
  if (!layer) {
    hostcomm_print("hostcomm(%d):QV1IF_init() *** NodeData ALLOCATION FAILED *** ERROR \n", pid());
    return 0;
  }
  layer->same_byte_order = endianness == 1;
  layer->server_event = platform::event_create(false);
  if (layer->server_event == platform::kInvalidEvent) {
    hostcomm_print("hostcomm(%d):QV1IF_init() *** CreateEvent() *** FAIL=%08x ERROR \n", pid(),
                   static_cast<unsigned>(platform::event_last_error()));
    return 0;
  }
  hostcomm::g_layer = std::move(layer);
  gNodeData = hostcomm::g_layer->nodes.get();
  return RPCServ_init(callbacks);
}

std::int32_t QV1IF_start_serving() {
  hostcomm::Layer* layer = hostcomm::current_layer();
  if (layer != nullptr && !layer->server_handles.empty()) return 1;

  std::int32_t server_count = 0;
  if (layer != nullptr) {
    try {
      hostcomm::refuse_handle_table_if_injected();
      layer->server_handles.reserve(hostcomm::kServerCount);
    } catch (const std::bad_alloc&) {
      hostcomm_print(
          "hostcomm(%d):QV1IF_start_serving() *** Handle Table Memory ALLOCATION FAILED *** ERROR \n",
          pid());
      return 0;
    }
    for (std::int32_t server = 1; server <= hostcomm::kServerCount; ++server) {
      {
        std::lock_guard<std::mutex> guard(layer->running_mutex);
        ++layer->running;
      }
      try {
        hostcomm::refuse_server_thread_if_injected(server_count);
        layer->server_handles.emplace_back(hostcomm::server_thread_main, hostcomm::g_layer, server);
        ++server_count;
      } catch (const std::system_error&) {
        // Skipped; its number is not used again.
        std::lock_guard<std::mutex> guard(layer->running_mutex);
        --layer->running;
      }
    }
  }
  hostcomm_debug_print("hostcomm(%d):QV1IF_start_serving() Number of servers created: %d\n", pid(),
                       server_count);
  if (server_count > 0) return 1;
  hostcomm_print("hostcomm(%d):QV1IF_start_serving() *** NO SERVERS CREATED *** ERROR \n", pid());
  return 0;
}

void QV1IF_term() {
  hostcomm_debug_print("hostcomm(%d):QV1IF_term()\n", pid());
  std::shared_ptr<hostcomm::Layer> layer = std::move(hostcomm::g_layer);
  gNodeData = nullptr;
  if (!layer) return;

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(hostcomm::kTermWaitMs);
  layer->stop_requested.store(true);
  // Nodes still registered get no more answers; their waiting requests end now.
  for (std::int32_t i = 0; i < layer->dsp_count; ++i) {
    layer->nodes[i].valid.store(0);
    hostcomm::close_own_threads(layer->nodes[i]);
  }
  platform::event_signal(layer->server_event);
  std::int32_t still_running = hostcomm::wait_for_servers(*layer);
  if (still_running > 0) {
    hostcomm_print("hostcomm(%d):QV1IF_term() *** %d SERVER(S) STILL IN SERVICE after %d ms *** ERROR \n",
                   pid(), still_running, hostcomm::kTermWaitMs);
  }
  hostcomm::join_or_detach(layer->server_handles, still_running == 0);
  // The boards' channels go now, whatever still holds the layer, so that a new
  // start of the library can open them again.
  for (std::int32_t i = 0; i < layer->dsp_count; ++i) hostcomm::release_channel_now(layer->nodes[i]);
  RPCServ_reset();
  // The nodes' threads end once their cancel event has cut their waits short and
  // their sockets have gone with the nodes' descriptors (RPCServ_reset); only a
  // look-up or a host callback, which cannot be cut short, keeps one.
  // Without this wait the last of them could release the layer's event after
  // this call has returned.
  if (std::int32_t own_left = layer->own_threads_running->wait_until_none(deadline); own_left > 0) {
    hostcomm_debug_print(
        "hostcomm(%d):QV1IF_term() %d thread(s) of the nodes' own still in a request that cannot be cut short; "
        "they end on their own\n",
        pid(), own_left);
  }
  // Dropping the last host reference: the event and the table go now, or when the
  // last thread still in a request ends.
}
