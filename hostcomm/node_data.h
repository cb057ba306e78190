// The message server's record of one node and its table.
#ifndef HOSTCOMM_NODE_DATA_H
#define HOSTCOMM_NODE_DATA_H

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/qvman.h"

namespace hostcomm {
class OwnThreads;
}

// One node as the server threads see it. The host program's thread writes it
// (QV1IF_add_node_info, QV1IF_remove_node_info); server threads read it and clear
// `valid` through qv1if_terminate on HC_EXIT. Every field that threads share is
// atomic; `lifecycle` serialises add, remove and a delayed release.
struct NodeData {
  std::atomic<std::int32_t> dsp_number{0};  // only shown in log lines
  std::atomic<QvmanDspHandle> dsp_handle{nullptr};
  std::atomic<QvmanChannelHandle> hostcall_channel{nullptr};
  // 1 from the registration until qv1if_terminate. Set last by the add, so that a
  // thread that sees 1 also sees the channel.
  std::atomic<std::int32_t> valid{0};
  // Server threads inside the node: looking at its channel or serving a request.
  // A thread counts itself before it reads `valid`, the remover clears `valid`
  // before it reads the count: one of the two always sees the other. Written by
  // every thread's visit of every pass: from here on a cache line apart from
  // the fields above, which a thread serving a request reads all the time.
  alignas(64) std::atomic<std::int32_t> in_flight{0};
  // Removed while a request was still in service: the last thread to leave the
  // node destroys the channel and closes the DSP handle.
  std::atomic<bool> release_pending{false};
  std::mutex lifecycle;
  // DSP handles of earlier registrations whose requests were still in service
  // when they were removed (their channels went at once); closed by the last
  // thread to leave. Under `lifecycle`.
  std::vector<QvmanDspHandle> lingering_dsps;

  // A reply goes out only under this lock, on the channel the record still
  // holds; a removal destroys the channel under it. Apart from the visits'
  // count, which other threads write while this one replies.
  alignas(64) std::mutex reply_lock;

  // The registration's own threads for requests that may wait
  // (hostcomm/own_threads.h): open from the add to the removal. Under own_lock.
  std::mutex own_lock;
  bool own_open = false;
  std::shared_ptr<hostcomm::OwnThreads> own_threads;
};

// The table: one record per DSP, record n for node number n, from QV1IF_init to
// QV1IF_term (null otherwise). Set and cleared on the host program's thread;
// server threads reach the records through the layer they hold.
extern NodeData* gNodeData;

// The terminate callback registered for every node; `node_data` is its NodeData.
// Marks the record invalid: its channel is no longer looked at and no reply goes
// out for a request under way.
void qv1if_terminate(void* node_data);

namespace hostcomm {

// Bookkeeping of a server thread inside a node (counted in `in_flight`).
void enter_node(NodeData& node);
// Leaves the node; the last thread out performs a release that waited for it.
void leave_node(NodeData& node);

// Destroys the record's channel and closes its DSP handle, if it holds them, and
// the handles of earlier registrations it still keeps.
void release_node_resources(NodeData& node);

// Destroys the record's channel now (under its reply lock), whoever is inside.
void release_channel_now(NodeData& node);

}  // namespace hostcomm

#endif
