#include "hostcomm/own_threads.h"

#include <system_error>
#include <thread>

#include "hostcomm/hostcomm_print.h"
#include "hostcomm/layer.h"
#include "hostcomm/node_data.h"
#include "platform/process.h"
#include "platform/wait_limits.h"

namespace hostcomm {

void OwnThreadCount::enter() {
  std::lock_guard<std::mutex> guard(lock_);
  ++running_;
}

void OwnThreadCount::leave() {
  {
    std::lock_guard<std::mutex> guard(lock_);
    --running_;
  }
  changed_.notify_all();
}

std::int32_t OwnThreadCount::wait_until_none(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock<std::mutex> lock(lock_);
  changed_.wait_until(lock, deadline, [this] { return running_ == 0; });
  return running_;
}

std::shared_ptr<OwnThreads> OwnThreads::create() {
  platform::EventHandle cancel = platform::event_create(true);
  if (cancel == platform::kInvalidEvent) return nullptr;
  return std::shared_ptr<OwnThreads>(new OwnThreads(cancel));
}

// The last reference goes with the last thread, after its final wait.
OwnThreads::~OwnThreads() { platform::event_close(cancel_); }

bool OwnThreads::submit(const std::shared_ptr<Layer>& layer, std::int32_t node_number,
                        QvmanChannelHandle channel, const QvmanMessage& message) {
  std::lock_guard<std::mutex> guard(lock_);
  if (closed_ || queue_.size() >= kOwnQueueLimit) return false;
  // Every queued request needs a thread of its own: one that waits for ever must
  // not hold back the next (a program's accept and its own connect).
  if (queue_.size() + 1 > static_cast<std::size_t>(idle_) && threads_ < kOwnThreadsPerNode) {
    std::shared_ptr<OwnThreadCount> count = layer->own_threads_running;
    count->enter();
    try {
      // The thread holds the layer (its node record) and these threads, and
      // leaves the count once it has let go of both.
      std::thread([self = shared_from_this(), held = layer, node_number, count]() mutable {
        self->run(held, node_number);
        held.reset();
        self.reset();
        count->leave();
      }).detach();
      ++threads_;
    } catch (const std::system_error&) {
      count->leave();
      if (threads_ == 0) return false;  // the running ones take it later
    }
  }
  queue_.push_back(Item{channel, message});
  work_.notify_one();
  return true;
}

void OwnThreads::close() {
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (closed_) return;
    closed_ = true;
    queue_.clear();
  }
  platform::event_signal(cancel_);
  work_.notify_all();
}

void OwnThreads::run(std::shared_ptr<Layer> layer, std::int32_t node_number) {
  NodeData& node = layer->nodes[node_number];
  platform::set_thread_wait_limits(platform::WaitLimits{cancel_, platform::kWaitForever});
  platform::thread_blocks_broken_pipe();  // as on the shared threads
  for (;;) {
    Item item{};
    {
      std::unique_lock<std::mutex> lock(lock_);
      ++idle_;
      work_.wait(lock, [this] { return closed_ || !queue_.empty(); });
      --idle_;
      if (closed_) {
        --threads_;
        return;
      }
      item = queue_.front();
      queue_.pop_front();
      // Counted inside the node before the lock goes, so that a removal that has
      // closed these threads either waits for this request or prevents it.
      enter_node(node);
    }
    serve_waiting_request(node, node_number, item.channel, item.message);
    leave_node(node);
  }
}

std::shared_ptr<OwnThreads> own_threads_of(NodeData& node) {
  std::lock_guard<std::mutex> guard(node.own_lock);
  if (!node.own_threads && node.own_open) node.own_threads = OwnThreads::create();
  return node.own_threads;
}

void close_own_threads(NodeData& node) {
  std::shared_ptr<OwnThreads> threads;
  {
    std::lock_guard<std::mutex> guard(node.own_lock);
    node.own_open = false;
    threads = std::move(node.own_threads);
  }
  if (threads) threads->close();
}

}  // namespace hostcomm
