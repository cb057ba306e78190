// Nodes coming and going: QV1IF_add_node_info, QV1IF_remove_node_info,
// qv1if_terminate and the per-node count of server threads inside a node.
#include <chrono>
#include <cinttypes>
#include <thread>

#include "hostcomm/hostcomm.h"
#include "hostcomm/hostcomm_print.h"
#include "hostcomm/layer.h"
#include "hostcomm/node_data.h"
#include "hostcomm/own_threads.h"
#include "rpcserv/rpcserv.h"

namespace hostcomm {
namespace {

constexpr const char kChannelName[] = "CRunTime";
constexpr std::int32_t kHostcallChannelMode = 2;

// The record a server thread is inside, so that a wait called from that thread's
// own request does not wait for itself.
thread_local const NodeData* t_current_node = nullptr;
// The calling server thread's mark and the marks it belongs to (null: none).
thread_local VisitMarks::Mark* t_mark = nullptr;
thread_local const VisitMarks* t_marks = nullptr;

VisitMarks::Mark* mark_for(const NodeData& node) {
  return node.marks != nullptr && node.marks == t_marks ? t_mark : nullptr;
}

// Threads inside the node, marked or counted.
std::int32_t visitors(const NodeData& node) {
  std::int32_t count = node.in_flight.load();
  if (node.marks != nullptr) {
    for (const VisitMarks::Mark& mark : node.marks->marks) count += mark.inside.load() == &node ? 1 : 0;
  }
  return count;
}

std::uintptr_t address_of(const void* pointer) { return reinterpret_cast<std::uintptr_t>(pointer); }

const char* true_false(std::int32_t value) { return value != 0 ? "TRUE" : "FALSE"; }

struct NodeResources {
  QvmanDspHandle dsp = nullptr;
  QvmanChannelHandle channel = nullptr;
};

NodeResources take_resources(NodeData& node) {
  return {node.dsp_handle.exchange(nullptr), node.hostcall_channel.exchange(nullptr)};
}

void release(const NodeResources& resources) {
  if (resources.channel != nullptr) qvmanMessageDestroy(resources.channel);
  if (resources.dsp != nullptr) qvmanDSPClose(resources.dsp);
}

constexpr std::int32_t kPassingThreadWaitMs = 100;

bool inside_node(const NodeData& node) { return t_current_node == &node; }

bool node_idle(const NodeData& node) {
  std::int32_t own = inside_node(node) ? 1 : 0;
  return visitors(node) <= own;
}

// Polls: idle waits happen only around session shut-down, never per request.
bool wait_idle(const NodeData& node, std::int32_t timeout_ms) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (int round = 0; !node_idle(node); ++round) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    if (round < 100) {
      std::this_thread::yield();
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  return true;
}

void destroy_channel(NodeData& node) {
  QvmanChannelHandle channel;
  {
    std::lock_guard<std::mutex> guard(node.reply_lock);
    channel = node.hostcall_channel.exchange(nullptr);
  }
  if (channel != nullptr) qvmanMessageDestroy(channel);
}

void close_lingering(NodeData& node) {
  for (QvmanDspHandle dsp : node.lingering_dsps) qvmanDSPClose(dsp);
  node.lingering_dsps.clear();
}

// Releases the channel and DSP handle now or, when a thread is still inside the
// node, the channel now and the DSP handle (the board's memory, which the
// request may still write) when the last one leaves (leave_node): the board can
// always open a new channel for its next session. Pending is stored before the
// count is read, and leave_node decrements before it reads pending: one of the
// two always sees the other. Releases run under the lock.
void release_or_hand_over(NodeData& node, std::int32_t linger_ms) {
  {
    std::lock_guard<std::mutex> guard(node.lifecycle);
    node.release_pending.store(true);
    if (visitors(node) == 0) {
      node.release_pending.store(false);
      release(take_resources(node));
      return;
    }
  }
  // A thread that looked at the node just as it went invalid leaves at once; let
  // it go before the channel does.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(linger_ms);
  while (node.release_pending.load() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::yield();
  }
  std::lock_guard<std::mutex> guard(node.lifecycle);
  if (!node.release_pending.load()) return;  // the last one out released all
  destroy_channel(node);
  QvmanDspHandle dsp = node.dsp_handle.exchange(nullptr);
  if (dsp != nullptr) node.lingering_dsps.push_back(dsp);
}

std::int32_t dsp_count_of(const Layer* layer) { return layer != nullptr ? layer->dsp_count : 0; }

}  // namespace

VisitMarkHold::VisitMarkHold(VisitMarks& marks, std::int32_t server) {
  if (server < 1 || server > VisitMarks::kCount || t_mark != nullptr) return;
  VisitMarks::Mark& mark = marks.marks[server - 1];
  if (mark.held.exchange(true)) return;
  mark_ = &mark;
  t_mark = &mark;
  t_marks = &marks;
}

VisitMarkHold::~VisitMarkHold() {
  if (mark_ == nullptr) return;
  t_mark = nullptr;
  t_marks = nullptr;
  mark_->held.store(false);
}

// Marked or counted before `valid` is read, cleared before `release_pending` is
// read (sequentially consistent, as the remover's side).
void enter_node(NodeData& node) {
  if (VisitMarks::Mark* mark = mark_for(node)) {
    mark->inside.store(&node);
  } else {
    node.in_flight.fetch_add(1);
  }
  t_current_node = &node;
}

void leave_node(NodeData& node) {
  t_current_node = nullptr;
  if (VisitMarks::Mark* mark = mark_for(node)) {
    mark->inside.store(nullptr);
  } else {
    node.in_flight.fetch_sub(1);
  }
  if (!node.release_pending.load()) return;
  std::lock_guard<std::mutex> guard(node.lifecycle);
  if (!node.release_pending.load() || visitors(node) != 0) return;
  node.release_pending.store(false);
  // A registration removed while this thread was inside: what it left. A later
  // registration's channel and handle are its own (valid again).
  if (node.valid.load() == 0) release(take_resources(node));
  close_lingering(node);
}

void release_node_resources(NodeData& node) {
  node.release_pending.store(false);
  release(take_resources(node));
  close_lingering(node);
}

void release_channel_now(NodeData& node) { destroy_channel(node); }

}  // namespace hostcomm

using hostcomm::address_of;
using hostcomm::pid;

void qv1if_terminate(void* node_data) {
  auto* node = static_cast<NodeData*>(node_data);
  if (node == nullptr) return;
  hostcomm_debug_print(
      "hostcomm(%d):qv1if_terminate(NodeData=%08" PRIxPTR ", dsp_number=%d, valid=%s, "
      "hostcall_handle=%08" PRIxPTR ")\n",
      pid(), address_of(node), node->dsp_number.load(), hostcomm::true_false(node->valid.load()),
      address_of(node->hostcall_channel.load()));
  node->valid.store(0);
  // Its waiting requests end now; nobody waits for their answers.
  hostcomm::close_own_threads(*node);
}

void QV1IF_report_node_in_use(std::int32_t node_number, std::int32_t dsp_number) {
  hostcomm_print(
      "hostcomm(%d):QV1IF_add_node_info(node_number=%d, dsp_number=%d) *** NodeData NOT VALID *** "
      "ERROR \n",
      pid(), node_number, dsp_number);
}

std::int32_t QV1IF_add_node_info(std::int32_t node_number, std::int32_t argc,
                                 const char* const* argv, std::uint32_t stdin_handle,
                                 std::uint32_t stdout_handle, std::uint32_t stderr_handle,
                                 void* window_base, std::uint32_t dsp_memory_start,
                                 std::uint32_t dsp_memory_end, std::int32_t dsp_number) {
  hostcomm::Layer* layer = hostcomm::current_layer();
  NodeData* node = hostcomm::node_record(layer, node_number);
  if (node == nullptr) {
    hostcomm_print(
        "hostcomm(%d):QV1IF_add_node_info(node_number=%d, dsp_number=%d) *** NODE NUMBER OUT OF "
        "RANGE (dsp_count=%d) *** ERROR \n",
        pid(), node_number, dsp_number, hostcomm::dsp_count_of(layer));
    return 0;
  }

  std::lock_guard<std::mutex> guard(node->lifecycle);
  // A record still registered. A request of its last session that is still in
  // service holds only that session's DSP handle, not the record.
  if (node->valid.load() != 0) {
    QV1IF_report_node_in_use(node_number, dsp_number);
    return 0;
  }
  node->dsp_number.store(dsp_number);

  QvmanDspHandle dsp = nullptr;
  std::int32_t rc = qvmanDSPOpen(dsp_number, &dsp);
  if (rc != 0) {
    hostcomm_print(
        "hostcomm(%d):QV1IF_add_node_info(node_number=%d, dsp_number=%d) *** qvmanDSPOpen() "
        "FAIL=%08x *** ERROR \n",
        pid(), node_number, dsp_number, static_cast<unsigned>(rc));
    dsp = nullptr;  // nothing of ours to close
  }
  node->dsp_handle.store(dsp);

  QvmanChannelHandle channel = nullptr;
  rc = qvmanMessageCreate(dsp, hostcomm::kChannelName, layer->server_event,
                          hostcomm::kHostcallChannelMode, &channel);
  if (rc != 0) {
    hostcomm_print(
        "hostcomm(%d):QV1IF_add_node_info(node_number=%d, dsp_number=%d) *** qvmanMessageCreate() "
        "FAIL=%08x *** ERROR \n",
        pid(), node_number, dsp_number, static_cast<unsigned>(rc));
    hostcomm::release_node_resources(*node);
    return 0;
  }
  node->hostcall_channel.store(channel);
  hostcomm_debug_print(
      "hostcomm(%d):QV1IF_add_node_info(NodeData=%08" PRIxPTR ", node_number=%d, dsp_number=%d, "
      "hostcall_handle=%08" PRIxPTR ")\n",
      pid(), address_of(node), node_number, node->dsp_number.load(), address_of(channel));

  if (RPCServ_add_node_info(node_number, argc, argv, stdin_handle, stdout_handle, stderr_handle,
                            window_base, dsp_memory_start, dsp_memory_end, qv1if_terminate,
                            node) != 1) {
    qv1if_terminate(node);
    hostcomm_print(
        "hostcomm(%d):QV1IF_add_node_info(node_number=%d, dsp_number=%d) *** RPCServ_add_node_info() "
        "FAIL *** ERROR \n",
        pid(), node_number, dsp_number);
    hostcomm::release_node_resources(*node);
    return 0;
  }
  {
    std::lock_guard<std::mutex> own(node->own_lock);
    node->own_open = true;
  }
  node->valid.store(1);  // last: threads look at the channel only from now on
  // A message that came before the record was valid is not left waiting.
  platform::event_signal(layer->server_event);
  return 1;
}

void QV1IF_remove_node_info(std::int32_t node_number) {
  hostcomm::Layer* layer = hostcomm::current_layer();
  NodeData* node = hostcomm::node_record(layer, node_number);
  if (node == nullptr) {
    hostcomm_print(
        "hostcomm(%d):QV1IF_remove_node_info(node_number=%d) *** NODE NUMBER OUT OF RANGE "
        "(dsp_count=%d) *** ERROR \n",
        pid(), node_number, hostcomm::dsp_count_of(layer));
    return;
  }
  hostcomm_debug_print(
      "hostcomm(%d):QV1IF_remove_node_info(NodeData=%08" PRIxPTR ", node_number=%d, dsp_number=%d, "
      "valid=%s, hostcall_handle=%08" PRIxPTR ")\n",
      pid(), address_of(node), node_number, node->dsp_number.load(),
      hostcomm::true_false(node->valid.load()), address_of(node->hostcall_channel.load()));
  RPCServ_remove_node_info(node_number);
  node->valid.store(0);  // also when the registry no longer knew the node
  hostcomm::close_own_threads(*node);  // its waits end now

  bool idle = hostcomm::wait_idle(*node, hostcomm::kRemoveIdleWaitMs);
  if (!idle) {
    hostcomm_print(
        "hostcomm(%d):QV1IF_remove_node_info(node_number=%d) *** REQUEST STILL IN SERVICE after %d "
        "ms: DSP handle released when it ends *** ERROR \n",
        pid(), node_number, hostcomm::kRemoveIdleWaitMs);
  }
  // Only a passing thread can still be inside after an idle wait; a request's own
  // thread leaves only after this call returns.
  bool linger = idle && !hostcomm::inside_node(*node);
  hostcomm::release_or_hand_over(*node, linger ? hostcomm::kPassingThreadWaitMs : 0);
}

bool QV1IF_wait_node_idle(std::int32_t node_number, std::int32_t timeout_ms) {
  NodeData* node = hostcomm::node_record(hostcomm::current_layer(), node_number);
  if (node == nullptr) return true;
  return hostcomm::wait_idle(*node, timeout_ms < 0 ? 0 : timeout_ms);
}
