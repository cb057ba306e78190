// The message server's process-wide state. It lives in one reference-counted
// object: the host program's thread holds it from QV1IF_init to QV1IF_term and
// every server thread holds it while it runs, so a thread that outlives
// QV1IF_term still finds the event and the node table.
#ifndef HOSTCOMM_LAYER_H
#define HOSTCOMM_LAYER_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "hostcomm/node_data.h"
#include "hostcomm/own_threads.h"
#include "hostcomm/receive_retry.h"
#include "platform/event.h"

namespace hostcomm {

inline constexpr std::int32_t kServerCount = VisitMarks::kCount;

// Messages a server thread takes from one node before it goes on with the next
// node of its pass. A node whose program has its next request ready as soon as
// the reply arrives would otherwise hold a thread for good, and with four
// threads the nodes later in the pass would starve; a few in a row still spare
// the visit's cost while a node sends in bursts.
inline constexpr std::int32_t kMessagesPerStay = 4;

struct Layer : std::enable_shared_from_this<Layer> {
  explicit Layer(std::int32_t count);
  ~Layer();  // closes the event; releases what records still hold
  Layer(const Layer&) = delete;
  Layer& operator=(const Layer&) = delete;

  // Fixed before the server threads start.
  std::int32_t dsp_count = 0;
  std::unique_ptr<NodeData[]> nodes;
  platform::EventHandle server_event = platform::kInvalidEvent;
  // The DSPs use the host's byte order; for addresses in the layer's own lines.
  bool same_byte_order = true;

  // The server threads' marks of the node each is inside (the records point here).
  VisitMarks visit_marks;

  std::atomic<bool> stop_requested{false};
  // The node the next pass starts at: the one after the last node where any
  // thread's pass found a message, so that no node is first in every pass.
  // Written by every visit that finds work: a cache line of its own, so that a
  // thread serving a request reads the fields above without waiting for other
  // threads' passes.
  alignas(64) std::atomic<std::int32_t> pass_cursor{0};

  // A server thread polls the channels after traffic, one at a time
  // (qv1if_poll_after_traffic). Written when a poll begins and ends, and the
  // poll's passes counted after each pass (by the poller alone), so that the
  // threads that keep off the event meanwhile see it is still passing: a line
  // of their own.
  alignas(64) std::atomic<bool> polling{false};
  std::atomic<std::uint32_t> poll_passes{0};
  // Set once a pass of the poll has taken messages from more than
  // kPollAloneUpTo nodes, until the poll ends: the others then serve beside it.
  std::atomic<bool> poll_crowded{false};

  // Another pass after a wake-up that found no message.
  ReceiveRetry receive_retry;

  // Host program's thread only.
  std::vector<std::thread> server_handles;

  // The nodes' own threads that have not ended yet; QV1IF_term waits on them too.
  const std::shared_ptr<OwnThreadCount> own_threads_running = std::make_shared<OwnThreadCount>();

  // How many server threads have not ended yet; QV1IF_term waits on it.
  std::mutex running_mutex;
  std::condition_variable running_changed;
  std::int32_t running = 0;
};

// The layer between QV1IF_init and QV1IF_term, null otherwise. Host thread only.
Layer* current_layer();

// The record of `node_number`, or null outside the table or without a layer.
NodeData* node_record(Layer* layer, std::int32_t node_number);

// The body of server thread `server` (1 to 4, only shown in log lines): waits on
// the event and makes passes over the nodes until it sees the stop request.
// Returns 0 when it ends.
std::int32_t qv1if_serve(Layer& layer, std::int32_t server);

// One pass over every node, from the layer's pass cursor on (node 0 for the
// first pass), wrapping round; what it met in `outcome` when given. False when
// it met the stop request (the wake-up has then been passed on to the next
// waiting thread).
bool qv1if_serve_pass(Layer& layer, std::int32_t server, PassOutcome* outcome = nullptr);

// After a pass that took messages: passes over the nodes until none has come for
// a short while, unless another thread polls already; it takes no signal of the
// event. False when it met the stop request.
bool qv1if_poll_after_traffic(Layer& layer, std::int32_t server);

// How long a thread that keeps off the event while another polls goes on doing
// so after the poll's last pass: a poller that serves a long request makes no
// pass meanwhile, and the other nodes' messages are then left to the waiters.
inline constexpr std::chrono::microseconds kPollStall{20};
// The most nodes a poll's pass takes messages from while the others keep off
// the event. With more busy nodes than processors, a thread that loses its
// processor holds the nodes' replies back, so several threads serve then.
inline constexpr std::int32_t kPollAloneUpTo = 4;

// Before a server thread waits on the event: while another thread polls and
// its passes go on, returns only once the poll has ended, so that the thread
// takes no signal a poll has made needless. Returns at once without a poll,
// at the stop request, and once the poll has made no pass for `stall`.
void keep_off_the_event_while_polling(Layer& layer, std::chrono::microseconds stall = kPollStall);

}  // namespace hostcomm

#endif
