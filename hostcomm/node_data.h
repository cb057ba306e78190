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
struct NodeData;

// Where each server thread of a layer is: the node it is inside, or none. Every
// pass of every thread visits every node, and a count in the node written by
// each visit passed that node's line from thread to thread on every pass; a
// thread writes only its own mark (a line each), and a removal reads them all.
struct VisitMarks {
  static constexpr std::int32_t kCount = 4;  // one per server thread
  struct alignas(64) Mark {
    std::atomic<const NodeData*> inside{nullptr};
    std::atomic<bool> held{false};  // by a thread for its life
  };
  Mark marks[kCount];
};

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
  // The marks of the layer's server threads; fixed before they start.
  const VisitMarks* marks = nullptr;
  // Threads inside the node (looking at its channel or serving a request) that
  // hold no mark of `marks`: the node's own threads. A thread counts itself
  // (here or in its mark) before it reads `valid`, the remover clears `valid`
  // before it reads the count and the marks: one of the two always sees the
  // other. From here on a cache line apart from the fields above, which a
  // thread serving a request reads all the time.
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

// Makes the calling thread (server thread `server`, 1 to VisitMarks::kCount)
// show the node it is inside in its own mark of `marks` for the holder's life.
// A thread without a mark (the number taken or out of range) is counted in
// each node's `in_flight` instead.
class VisitMarkHold {
 public:
  VisitMarkHold(VisitMarks& marks, std::int32_t server);
  ~VisitMarkHold();
  VisitMarkHold(const VisitMarkHold&) = delete;
  VisitMarkHold& operator=(const VisitMarkHold&) = delete;

 private:
  VisitMarks::Mark* mark_ = nullptr;
};

// Bookkeeping of a thread inside a node (in its mark or `in_flight`).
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
