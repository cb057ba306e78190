// The threads of a node's own: requests that may wait (RPCServ_serve_shared's
// kServeWaits) are served here, so that the shared server threads stay free for
// every node. Made on the first such request of a registration, at most
// kOwnThreadsPerNode of them, all ended with the registration: its removal (or
// QV1IF_term) signals their cancel event, which ends every wait under it
// (platform/wait_limits.h), and drops what is still queued.
#ifndef HOSTCOMM_OWN_THREADS_H
#define HOSTCOMM_OWN_THREADS_H

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>

#include "platform/event.h"
#include "platform/qvman.h"

struct NodeData;

namespace hostcomm {

struct Layer;

// As many waits as a DSP program has threads that make them at once, up to this;
// beyond it they queue. Four, as the shared threads served at most four before.
inline constexpr std::int32_t kOwnThreadsPerNode = 4;
// Requests waiting for one of the node's threads; beyond it a request is dropped
// (its DSP thread gets no reply), as a flood from one node must not grow the host.
inline constexpr std::size_t kOwnQueueLimit = 256;

// The threads of the nodes' own that have not ended yet, for QV1IF_term to wait
// on. A thread leaves the count only after it has dropped its references to the
// layer and to its node's threads, so that once the count is 0 what those hold
// (the node's cancel event, the layer's event and table) has been released.
// Shared with the threads: it outlives the layer.
class OwnThreadCount {
 public:
  void enter();
  void leave();
  // Waits until no thread is counted, at most until `deadline`; how many are left.
  std::int32_t wait_until_none(std::chrono::steady_clock::time_point deadline);

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  std::int32_t running_ = 0;
};

class OwnThreads : public std::enable_shared_from_this<OwnThreads> {
 public:
  // Null when the cancel event cannot be made.
  static std::shared_ptr<OwnThreads> create();
  ~OwnThreads();
  OwnThreads(const OwnThreads&) = delete;
  OwnThreads& operator=(const OwnThreads&) = delete;

  // Queues the message, starting a thread when none is free. False (nothing
  // queued) once closed, when the queue is full or no thread can be started.
  bool submit(const std::shared_ptr<Layer>& layer, std::int32_t node_number, QvmanChannelHandle channel,
              const QvmanMessage& message);

  // Cuts short every wait of the node's requests; queued requests are dropped
  // and no thread takes another. Idempotent.
  void close();

 private:
  struct Item {
    QvmanChannelHandle channel;
    QvmanMessage message;
  };
  explicit OwnThreads(platform::EventHandle cancel) : cancel_(cancel) {}
  void run(std::shared_ptr<Layer> layer, std::int32_t node_number);

  std::mutex lock_;
  std::condition_variable work_;
  std::deque<Item> queue_;
  std::int32_t threads_ = 0;
  std::int32_t idle_ = 0;
  bool closed_ = false;
  const platform::EventHandle cancel_;
};

// The registration's threads (made on first use), or null once the node has gone.
std::shared_ptr<OwnThreads> own_threads_of(NodeData& node);
// Closes and forgets the registration's threads (removal, QV1IF_term).
void close_own_threads(NodeData& node);

// A request taken from an own thread's queue: served with RPCServ_serve and
// answered, as a shared thread would (server.cpp).
void serve_waiting_request(NodeData& node, std::int32_t node_number, QvmanChannelHandle channel,
                           const QvmanMessage& message);

}  // namespace hostcomm

#endif
