// The server threads: wait on the shared event, pass over the nodes, serve each
// received block and send the reply.
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <thread>

#include "hostcomm/hostcomm_print.h"
#include "hostcomm/layer.h"
#include "hostcomm/node_data.h"
#include "hostcomm/own_threads.h"
#include "platform/qvman.h"
#include "platform/wait_limits.h"
#include "rpcserv/byte_order.h"
#include "rpcserv/rpcserv.h"

namespace hostcomm {
namespace {

// Reply attempts: a failed send is retried after 5 ms, then 25 ms; the delay grows
// fivefold and no attempt follows once it has reached 200 ms.
constexpr std::int32_t kFirstRetryDelayMs = 5;
constexpr std::int32_t kRetryDelayFactor = 5;
constexpr std::int32_t kRetryDelayLimitMs = 200;
// After a failed wait the pass follows at once; the pause keeps a wait that keeps
// failing from spinning a core.
constexpr std::int32_t kFailedWaitPauseMs = 10;
// The longest a request may wait on a shared thread. Requests that may wait go
// to their node's own threads; only one whose DSP side changed its block while
// it was being routed can meet a wait here, and it is cut short (EINTR).
constexpr std::int32_t kSharedWaitBoundMs = 10;
// What the polling trace shows for a wait that ended at its limit (a retry).
constexpr long kWaitTimeoutCode = 258;
// How long a server thread that has served messages keeps polling the channels
// after the last message it took: as long as a waiter spins on the event. From
// kPollYieldAfter on, it gives the processor to any thread that waits for it
// after each pass (often the program that is about to send): back to back, the
// next request comes within a microsecond or two of the reply.
constexpr auto kPollAfterTraffic = std::chrono::microseconds(50);
constexpr auto kPollYieldAfter = std::chrono::microseconds(2);

std::uintptr_t address_of(const void* pointer) { return reinterpret_cast<std::uintptr_t>(pointer); }

void sleep_ms(std::int32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// The one place a server thread blocks for work, for at most `timeout_ms` when
// it keeps the retry's time. After a retry that found nothing there is no
// traffic to expect: the wait sleeps at once instead of spinning first, which
// would cost a processor on every retry of an idle server.
platform::WaitResult wait_for_work(platform::EventHandle event, std::int32_t timeout_ms, bool quiet) {
  return quiet ? platform::event_wait_without_spin(event, timeout_ms)
               : platform::event_wait(event, false, timeout_ms);
}

#define NODE_LINE_PREFIX                                                                       \
  "hostcomm(%d):qv1if_serve(server=%d node#=%d gNodeData=0x%08" PRIxPTR                        \
  " dsp_number=%d hostcall_channel=0x%08" PRIxPTR ")"

void write_node_line(std::int32_t server, std::int32_t node_number, const NodeData& node,
                     const char* text) {
  hostcomm_debug_print(NODE_LINE_PREFIX ": %s\n", pid(), server, node_number, address_of(&node),
                       node.dsp_number.load(), address_of(node.hostcall_channel.load()), text);
}

// Debug lines of every pass and request are built only when they are written:
// their arguments cost a system call (the process id) each.
void node_line(std::int32_t server, std::int32_t node_number, const NodeData& node,
               const char* text) {
  if (!debug_output_enabled()) return;
  write_node_line(server, node_number, node, text);
}

// A node line of an idle pass: only at the polling level.
void polling_node_line(std::int32_t server, std::int32_t node_number, const NodeData& node,
                       const char* text) {
  if (!polling_output_enabled()) return;
  write_node_line(server, node_number, node, text);
}

// Counts the thread inside the node for as long as it looks at the channel.
class NodeVisit {
 public:
  explicit NodeVisit(NodeData& node) : node_(node) { enter_node(node_); }
  ~NodeVisit() { leave_node(node_); }
  NodeVisit(const NodeVisit&) = delete;
  NodeVisit& operator=(const NodeVisit&) = delete;

 private:
  NodeData& node_;
};

// Sends only while the record is valid and still holds `channel`: a removal
// destroys the channel under the same lock, and a later registration's channel
// is never answered with an earlier one's message.
std::int32_t send_if_current(NodeData& node, QvmanChannelHandle channel, const QvmanMessage& message,
                             bool* current) {
  std::lock_guard<std::mutex> guard(node.reply_lock);
  *current = node.valid.load() != 0 && node.hostcall_channel.load() == channel;
  return *current ? qvmanMessageSend(channel, &message) : 0;
}

void send_reply(std::int32_t server, NodeData& node, QvmanChannelHandle channel,
                const QvmanMessage& message) {
  for (std::int32_t delay_ms = kFirstRetryDelayMs;;) {
    bool current = false;
    std::int32_t error = send_if_current(node, channel, message, &current);
    if (error == 0 || !current) return;
    hostcomm_debug_print(
        "hostcomm(%d):qv1if_serve(server=%d): qvmanMessageSend() error 0x%lx; waiting %ld ms for "
        "retry\n",
        pid(), server, static_cast<unsigned long>(static_cast<std::uint32_t>(error)),
        static_cast<long>(delay_ms));
    sleep_ms(delay_ms);
    delay_ms *= kRetryDelayFactor;
    if (delay_ms >= kRetryDelayLimitMs) return;  // dropped
    if (node.valid.load() == 0) return;          // removed meanwhile: nobody waits for it
  }
}

// A block the request service could not reach: untouched; the reply still tells
// the DSP side that the host is done with it.
void report_unreached(Layer& layer, std::int32_t server, std::int32_t node_number, std::uint32_t block_address) {
  // The address as the DSP program knows it, not as the message carries it.
  // A block that fits once read in the other byte order points at the cause.
  std::uint32_t other = 0;
  char hint[160] = "";
  if (RPCServ_block_fits_other_byte_order(block_address, node_number, &other))
    std::snprintf(hint, sizeof hint,
                  " (in the other byte order it is 0x%08x, inside the window: do the board's byte order and "
                  "the DefaultEndianness setting agree?)",
                  static_cast<unsigned>(other));
  hostcomm_print(
      "hostcomm(%d):qv1if_serve(server=%d node#=%d): block 0x%08x outside the node's window%s "
      "*** ERROR \n",
      pid(), server, node_number,
      static_cast<unsigned>(rpcserv::convert32(block_address, layer.same_byte_order)), hint);
}

// One received message: mark the block, serve it, reply while the node is valid.
void serve_message(Layer& layer, std::int32_t server, std::int32_t node_number, NodeData& node,
                   QvmanChannelHandle channel, const QvmanMessage& message) {
  // Its program has exited or the host removed it: the registration is gone, and
  // nobody waits for an answer.
  if (node.valid.load() == 0) {
    node_line(server, node_number, node, "msg for invalid node dropped");
    return;
  }
  const std::uint32_t block_address = message.word[0];
  const std::int32_t served = RPCServ_mark_and_serve_shared(block_address, node_number);
  if (served == kServeWaits) {
    std::shared_ptr<OwnThreads> own = own_threads_of(node);
    if (!own || !own->submit(layer.shared_from_this(), node_number, channel, message)) {
      hostcomm_print(
          "hostcomm(%d):qv1if_serve(server=%d node#=%d): no thread of the node's own for a waiting "
          "request; dropped *** ERROR \n",
          pid(), server, node_number);
    }
    return;
  }
  if (served == kNotReached) report_unreached(layer, server, node_number, block_address);
  if (node.valid.load() != 0) send_reply(server, node, channel, message);
}

bool still_current(const NodeData& node, QvmanChannelHandle channel) {
  return node.hostcall_channel.load() == channel;
}

void visit_node(Layer& layer, std::int32_t server, std::int32_t node_number, PassOutcome& outcome) {
  NodeData& node = layer.nodes[node_number];
  if (node.valid.load() == 0) {
    polling_node_line(server, node_number, node, "node invalid");
    return;
  }
  NodeVisit visit(node);
  if (node.valid.load() == 0) {  // removed between the first look and the count
    polling_node_line(server, node_number, node, "node invalid");
    return;
  }
  QvmanChannelHandle channel = node.hostcall_channel.load();
  QvmanMessage message{};
  if (qvmanMessageReceive(channel, &message) != 0) {
    polling_node_line(server, node_number, node, "no msg");
    outcome.receive_failed = true;
    return;
  }
  if (outcome.messages_taken == 0) outcome.first_node_taken = node_number;
  ++outcome.nodes_taken_from;
  // A pass that starts meanwhile begins at the next node. Stored when a visit
  // finds work, not at every visit: the four threads' passes over idle nodes
  // would pass the cursor's line between them at every node.
  layer.pass_cursor.store(node_number + 1 < layer.dsp_count ? node_number + 1 : 0, std::memory_order_relaxed);
  layer.receive_retry.message_taken();
  // Stays on the node while messages keep arriving on its channel, up to
  // kMessagesPerStay; the signal after each message has already woken another
  // thread for what is left.
  std::int32_t taken = 0;
  do {
    if (debug_output_enabled()) {
      hostcomm_debug_print(NODE_LINE_PREFIX ": received msg\n", pid(), server, node_number,
                           address_of(&node), node.dsp_number.load(), address_of(channel));
    }
    // The signal passed on brings another thread for what may be left. A wait
    // that took a single signal came for one message: the pass's first needs
    // none, and the thread that serves it is then the one that spins for the
    // next request (a wake-up of a sleeping thread costs the signaller 12-20 us
    // on a virtual machine, and the next request would find its buffer's lines
    // in another processor's cache).
    // A poll's passes took no signal: each message they find brings a waiter
    // by its own.
    const bool came_for_it = outcome.signals_to_come || (outcome.one_signal && outcome.messages_taken == 0);
    if (!came_for_it && !platform::event_signal(layer.server_event)) {
      hostcomm_debug_print("hostcomm(%d):qv1if_serve(server=%d): error on next task/next message\n",
                           pid(), server);
    }
    serve_message(layer, server, node_number, node, channel, message);
    ++outcome.messages_taken;
    // A request may have outlived its node's removal, and the channel with it.
  } while (++taken < kMessagesPerStay && still_current(node, channel) &&
           qvmanMessageReceive(channel, &message) == 0);
}

}  // namespace

void serve_waiting_request(NodeData& node, std::int32_t node_number, QvmanChannelHandle channel,
                           const QvmanMessage& message) {
  if (node.valid.load() == 0) return;  // removed before its turn came
  std::int32_t served = RPCServ_serve(message.word[0], node_number);
  if (served != 0 && node.valid.load() != 0) send_reply(0, node, channel, message);
}

namespace {

bool stop_seen(Layer& layer) {
  if (!layer.stop_requested.load()) return false;
  platform::event_signal(layer.server_event);  // the next waiting thread ends too
  return true;
}

}  // namespace

bool qv1if_serve_pass(Layer& layer, std::int32_t server, PassOutcome* outcome) {
  PassOutcome ignored;
  PassOutcome& met = outcome != nullptr ? *outcome : ignored;
  const std::int32_t count = layer.dsp_count;
  std::int32_t node = count > 0 ? layer.pass_cursor.load(std::memory_order_relaxed) : 0;
  for (std::int32_t i = 0; i < count; ++i, node = node + 1 < count ? node + 1 : 0) {
    if (stop_seen(layer)) return false;
    visit_node(layer, server, node, met);
  }
  return !stop_seen(layer);
}

// After a pass that took messages, one server thread at a time polls the
// channels with receives (an empty channel answers at once) until no message
// has come for kPollAfterTraffic, and then waits on the event as the others do.
// A program signals the event after it has put its message in the ring, so a
// poller finds the next request while the program is still in its signal,
// instead of after the signal has reached a waiter (the signal's `write` takes
// about as long as serving the request).
//
// A poll only adds passes: it takes no signal, so the event works as without
// it. Each message still brings its own signal, which wakes a waiter whether a
// poll took the message or not, and the waiter's pass finds the message or
// nothing; so a poll's passes pass no signal on for what they take, and a
// failed receive is retried as before (receive_retry.h). A first form took the
// signals that came while it polled, with a pass after every take, so that
// waiters would not wake for them: its `poll` and `read` of the event on every
// pass made the round trip slower than leaving the signals to the waiters.
//
// With a board's DSP manager a receive may cost a call into its driver: a poll
// then costs one receive per registered node and pass, for kPollAfterTraffic
// after the last message only; an idle library does not poll.
bool qv1if_poll_after_traffic(Layer& layer, std::int32_t server) {
  if (layer.polling.load(std::memory_order_relaxed) || layer.polling.exchange(true, std::memory_order_acquire)) {
    return true;  // another thread polls
  }
  using Clock = std::chrono::steady_clock;
  Clock::time_point last_message = Clock::now();
  bool running = true;
  for (;;) {
    PassOutcome outcome;
    outcome.signals_to_come = true;
    running = qv1if_serve_pass(layer, server, &outcome);
    if (!running) break;
    layer.poll_passes.store(layer.poll_passes.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    if (outcome.nodes_taken_from > kPollAloneUpTo && !layer.poll_crowded.load(std::memory_order_relaxed)) {
      layer.poll_crowded.store(true, std::memory_order_relaxed);
    }
    const Clock::time_point now = Clock::now();
    if (outcome.messages_taken > 0) {
      layer.receive_retry.after_pass(server, WakeUp::signalled, outcome, now);
      last_message = now;
    } else if (now - last_message >= kPollAfterTraffic) {
      break;
    } else if (now - last_message >= kPollYieldAfter) {
      std::this_thread::yield();
    }
  }
  layer.poll_crowded.store(false, std::memory_order_relaxed);
  layer.polling.store(false, std::memory_order_release);
  return running;
}

// While a thread polls, every message it takes still signals the event, and a
// waiter that took the signal would make a pass that finds nothing: its reads
// of the event, which take the lock the program's signal needs, and of the
// channels slowed the program and the poller by about as much as the pass
// itself costs. So the other threads keep off the event while the poll passes,
// and the signals gather in it meanwhile; the first wait after the poll takes
// them all at once, and its pass finds what the poll's last pass left. No
// message waits for longer than the poll runs or kPollStall after its last pass.
void keep_off_the_event_while_polling(Layer& layer, std::chrono::microseconds stall) {
  if (!layer.polling.load(std::memory_order_acquire)) return;
  using Clock = std::chrono::steady_clock;
  std::uint32_t seen = layer.poll_passes.load(std::memory_order_relaxed);
  Clock::time_point progress = Clock::now();
  while (layer.polling.load(std::memory_order_acquire) && !layer.poll_crowded.load(std::memory_order_relaxed) &&
         !layer.stop_requested.load(std::memory_order_relaxed)) {
    std::this_thread::yield();
    const std::uint32_t passes = layer.poll_passes.load(std::memory_order_relaxed);
    const Clock::time_point now = Clock::now();
    if (passes != seen) {
      seen = passes;
      progress = now;
    } else if (now - progress >= stall) {
      return;
    }
  }
}

std::int32_t qv1if_serve(Layer& layer, std::int32_t server) {
  if (layer.stop_requested.load()) return 0;
  platform::set_thread_wait_limits(platform::WaitLimits{platform::kInvalidEvent, kSharedWaitBoundMs});
  const VisitMarkHold mark(layer.visit_marks, server);
  bool quiet = false;
  for (;;) {
    keep_off_the_event_while_polling(layer);
    const RetryWatch watch = layer.receive_retry.begin_wait();
    const platform::WaitResult waited = wait_for_work(layer.server_event, watch.timeout_ms, quiet);
    if (waited != platform::WaitResult::failed) {
      if (polling_output_enabled()) {
        const bool signalled = waited == platform::WaitResult::signalled;
        hostcomm_debug_print("hostcomm(%d):qv1if_serve(server=%d): WaitForSingleObject() returned %ld (%s)\n",
                             pid(), server, signalled ? 0L : kWaitTimeoutCode, signalled ? "OK" : "timeout");
      }
    } else if (waited == platform::WaitResult::failed) {
      hostcomm_debug_print("hostcomm(%d):qv1if_serve(server=%d): WaitForSingleObject() error\n", pid(),
                           server);
      sleep_ms(kFailedWaitPauseMs);
    }
    const WakeUp woken = layer.receive_retry.end_wait(watch, waited == platform::WaitResult::timed_out);
    if (woken == WakeUp::moved) continue;
    PassOutcome outcome;
    outcome.one_signal = waited == platform::WaitResult::signalled && platform::event_wait_took_one();
    if (!qv1if_serve_pass(layer, server, &outcome)) return 0;
    layer.receive_retry.after_pass(server, woken, outcome);
    quiet = woken == WakeUp::retry && outcome.messages_taken == 0;
    if (outcome.messages_taken > 0 && !qv1if_poll_after_traffic(layer, server)) return 0;
  }
}

}  // namespace hostcomm
