// An in-memory DSP manager: DSP handles, channels with their inbound queue and
// the replies sent back, and fault injection. Released objects are kept (marked
// released) so that a later call on them is counted as misuse instead of being
// undefined.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>

#include "harness.h"
#include "platform/event.h"
#include "platform/qvman.h"

// A message posted by a test goes into a channel's inbound queue and signals the channel's event;
// the server takes it with qvmanMessageReceive, and what it sends back lands in the replies, where
// board_wait_reply picks it up. The board owns every DSP and channel object, and the handles are
// plain pointers to them that stay valid until board_reset. Where both locks are held, the board's
// mutex is taken before a channel's. Code that holds just a channel's mutex therefore touches the
// board through its atomics alone.
struct QvmanDsp {
  std::int32_t number = 0;
  bool closed = false;  // guarded by Board::mutex
};

struct QvmanChannel {
  std::int32_t dsp_number = 0;
  QvmanEventHandle event = 0;
  std::mutex mutex;
  std::condition_variable replied;
  std::deque<QvmanMessage> inbound;
  std::vector<QvmanMessage> replies;
  bool destroyed = false;
  int receive_calls = 0;
};

namespace hostcomm_test {
namespace {

constexpr std::int32_t kBadHandle = 0x10;

struct Board {
  std::mutex mutex;
  std::int32_t dsp_count = 0;
  std::vector<std::unique_ptr<QvmanDsp>> dsps;
  std::vector<std::unique_ptr<QvmanChannel>> channels;
  int fail_sends = 0;
  std::int32_t fail_send_code = 0;
  // Atomic because receive_from reads it while holding a channel's mutex; taking the board's mutex
  // there would reverse the lock order and could deadlock against channel_of.
  std::atomic<int> fail_receives{0};  // -1: every receive fails
  std::int32_t fail_open_code = 0;
  std::int32_t fail_create_code = 0;
  std::atomic<int> misuse{0};
  std::function<void(std::int32_t)> on_receive;  // guarded by mutex
};

Board& board() {
  static Board b;
  return b;
}

// The newest channel of the DSP that is still open (else the newest at all).
QvmanChannel* channel_of(std::int32_t dsp_number) {
  Board& b = board();
  std::lock_guard<std::mutex> guard(b.mutex);
  QvmanChannel* found = nullptr;
  for (auto& channel : b.channels) {
    if (channel->dsp_number != dsp_number) continue;
    std::lock_guard<std::mutex> channel_guard(channel->mutex);
    // An open channel replaces an earlier find, a destroyed one does not: with A destroyed, B open
    // and C destroyed, the result is B. This leads tests to the current channel after a reconnect.
    if (!channel->destroyed || found == nullptr) found = channel.get();
  }
  return found;
}

}  // namespace

void board_reset(std::int32_t dsp_count) {
  Board& b = board();
  std::lock_guard<std::mutex> guard(b.mutex);
  b.dsp_count = dsp_count;
  // Frees the objects behind all handles given out so far, so the server's threads must have
  // stopped using them before a reset.
  b.dsps.clear();
  b.channels.clear();
  b.fail_sends = 0;
  b.fail_receives = 0;
  b.fail_open_code = 0;
  b.fail_create_code = 0;
  b.misuse = 0;
  b.on_receive = nullptr;
}

void board_post_all(std::int32_t dsp_number, const std::vector<QvmanMessage>& messages) {
  QvmanChannel* channel = channel_of(dsp_number);
  if (channel == nullptr) return;
  {
    std::lock_guard<std::mutex> guard(channel->mutex);
    // The whole batch goes in under one lock, so a receiver cannot find the queue empty between
    // two of its messages.
    for (const QvmanMessage& message : messages) channel->inbound.push_back(message);
  }
  // As the manager does: one signal per message.
  for (std::size_t i = 0; i < messages.size(); ++i) platform::event_signal(channel->event);
}

void board_post(std::int32_t dsp_number, const QvmanMessage& message) {
  board_post_all(dsp_number, {message});
}

std::optional<QvmanMessage> board_wait_reply(std::int32_t dsp_number, int timeout_ms) {
  QvmanChannel* channel = channel_of(dsp_number);
  if (channel == nullptr) return std::nullopt;
  std::unique_lock<std::mutex> lock(channel->mutex);
  // Replies are handed out oldest first, and each is removed as it is returned. The result is
  // empty both on a timeout and when the DSP has no channel.
  if (!channel->replied.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                                 [&] { return !channel->replies.empty(); })) {
    return std::nullopt;
  }
  QvmanMessage reply = channel->replies.front();
  channel->replies.erase(channel->replies.begin());
  return reply;
}

std::size_t board_reply_count(std::int32_t dsp_number) {
  QvmanChannel* channel = channel_of(dsp_number);
  if (channel == nullptr) return 0;
  std::lock_guard<std::mutex> guard(channel->mutex);
  // Counts replies not yet fetched by board_wait_reply, not the total sent.
  return channel->replies.size();
}

void board_fail_sends(int count, std::int32_t code) {
  Board& b = board();
  std::lock_guard<std::mutex> guard(b.mutex);
  b.fail_sends = count;
  b.fail_send_code = code;
}

// A positive count fails that many receives that have a message waiting; -1 fails them until the
// count is changed or the board is reset.
void board_fail_receives(int count) { board().fail_receives = count; }

void board_fail_open(std::int32_t code) {
  Board& b = board();
  std::lock_guard<std::mutex> guard(b.mutex);
  b.fail_open_code = code;
}

void board_fail_create(std::int32_t code) {
  Board& b = board();
  std::lock_guard<std::mutex> guard(b.mutex);
  b.fail_create_code = code;
}

int board_open_dsps() {
  Board& b = board();
  std::lock_guard<std::mutex> guard(b.mutex);
  int open = 0;
  // Closed objects stay in the list, so the open ones have to be counted. A test can use this to
  // find handles that were not closed.
  for (auto& dsp : b.dsps) open += dsp->closed ? 0 : 1;
  return open;
}

int board_open_channels() {
  Board& b = board();
  std::lock_guard<std::mutex> guard(b.mutex);
  int open = 0;
  for (auto& channel : b.channels) {
    std::lock_guard<std::mutex> channel_guard(channel->mutex);
    open += channel->destroyed ? 0 : 1;
  }
  return open;
}

int board_receive_calls(std::int32_t dsp_number) {
  Board& b = board();
  std::lock_guard<std::mutex> guard(b.mutex);
  int calls = 0;
  for (auto& channel : b.channels) {
    if (channel->dsp_number != dsp_number) continue;
    std::lock_guard<std::mutex> channel_guard(channel->mutex);
    // Sums over destroyed channels too, so the count continues across a reconnect until
    // board_reset.
    calls += channel->receive_calls;
  }
  return calls;
}

std::size_t board_queued(std::int32_t dsp_number) {
  QvmanChannel* channel = channel_of(dsp_number);
  if (channel == nullptr) return 0;
  std::lock_guard<std::mutex> guard(channel->mutex);
  return channel->inbound.size();
}

void board_on_receive(std::function<void(std::int32_t dsp_number)> hook) {
  Board& b = board();
  std::lock_guard<std::mutex> guard(b.mutex);
  b.on_receive = std::move(hook);
}

int board_misuse() { return board().misuse.load(); }

}  // namespace hostcomm_test

using hostcomm_test::board;

extern "C" {

int32_t qvmanDSPGetNum(void) {
  auto& b = board();
  std::lock_guard<std::mutex> guard(b.mutex);
  return b.dsp_count;
}

int32_t qvmanDSPOpen(int32_t dsp_number, QvmanDspHandle* dsp) {
  auto& b = board();
  std::lock_guard<std::mutex> guard(b.mutex);
  // The exchange clears the code as it reads it, so an injected failure hits one open and the next
  // proceeds normally.
  if (std::int32_t code = std::exchange(b.fail_open_code, 0); code != 0) return code;
  if (dsp_number < 0 || dsp_number >= b.dsp_count) return hostcomm_test::kBadHandle;
  // Opening the same DSP twice yields two objects, each to be closed once. They are held by
  // pointer, so growth of the vector does not move them and earlier handles stay good.
  b.dsps.push_back(std::make_unique<QvmanDsp>());
  b.dsps.back()->number = dsp_number;
  *dsp = b.dsps.back().get();
  return 0;
}

int32_t qvmanDSPGetInfo(QvmanDspHandle, QvmanDspInfo* info) {
  *info = QvmanDspInfo{};
  return 0;
}

int32_t qvmanDSPClose(QvmanDspHandle dsp) {
  auto& b = board();
  std::lock_guard<std::mutex> guard(b.mutex);
  if (dsp == nullptr || dsp->closed) {
    ++b.misuse;
    return hostcomm_test::kBadHandle;
  }
  dsp->closed = true;
  return 0;
}

int32_t qvmanMessageCreate(QvmanDspHandle dsp, const char* name, QvmanEventHandle event,
                           int32_t mode, QvmanChannelHandle* channel) {
  auto& b = board();
  std::lock_guard<std::mutex> guard(b.mutex);
  if (std::int32_t code = std::exchange(b.fail_create_code, 0); code != 0) return code;
  // Accepts just the channel name and mode the message server is expected to use. A mismatch
  // returns an error but is not counted as misuse.
  if (dsp == nullptr || dsp->closed || std::string(name) != "CRunTime" || mode != 2) {
    return hostcomm_test::kBadHandle;
  }
  b.channels.push_back(std::make_unique<QvmanChannel>());
  b.channels.back()->dsp_number = dsp->number;
  b.channels.back()->event = event;
  *channel = b.channels.back().get();
  return 0;
}

int32_t qvmanMessageSend(QvmanChannelHandle channel, const QvmanMessage* message) {
  auto& b = board();
  {
    std::lock_guard<std::mutex> guard(b.mutex);
    // Injected failures come before the look at the channel: the refused message is not stored,
    // and a send on a destroyed channel is not counted as misuse. With a count of 2 the third send
    // goes through.
    if (b.fail_sends > 0) {
      --b.fail_sends;
      return b.fail_send_code;
    }
  }
  {
    std::lock_guard<std::mutex> guard(channel->mutex);
    if (channel->destroyed) {
      ++b.misuse;
      return hostcomm_test::kBadHandle;
    }
    channel->replies.push_back(*message);
  }
  channel->replied.notify_all();
  return 0;
}

namespace {

int32_t receive_from(QvmanChannelHandle channel, QvmanMessage* message) {
  std::lock_guard<std::mutex> guard(channel->mutex);
  // Counted before the checks, so empty, failing and misused receives are included.
  ++channel->receive_calls;
  if (channel->destroyed) {
    ++board().misuse;
    return hostcomm_test::kBadHandle;
  }
  // An empty queue answers 1 without using up an injected failure, so the failures wait for real
  // messages.
  if (channel->inbound.empty()) return 1;
  std::atomic<int>& failing = board().fail_receives;
  for (int left = failing.load(); left != 0;) {
    // When another thread changed the count first, the exchange reloads left and the loop tests it
    // again, so a count of 2 fails exactly two receives. The same message is then delivered by the
    // third.
    if (left < 0 || failing.compare_exchange_weak(left, left - 1)) return 0x6c;  // the message stays queued
  }
  *message = channel->inbound.front();
  channel->inbound.pop_front();
  return 0;
}

}  // namespace

int32_t qvmanMessageReceive(QvmanChannelHandle channel, QvmanMessage* message) {
  const int32_t result = receive_from(channel, message);
  std::function<void(std::int32_t)> hook;
  {
    std::lock_guard<std::mutex> guard(hostcomm_test::board().mutex);
    // Copied under the lock and called after it is released, so the hook may itself post messages
    // or replace the hook without deadlocking.
    hook = hostcomm_test::board().on_receive;
  }
  // Runs after failed and empty receives as well, which lets a test post a message right after the
  // server has found the queue empty.
  if (hook) hook(channel->dsp_number);
  return result;
}

int32_t qvmanMessageDestroy(QvmanChannelHandle channel) {
  std::lock_guard<std::mutex> guard(channel->mutex);
  if (channel->destroyed) {
    ++board().misuse;
    return hostcomm_test::kBadHandle;
  }
  // Marks the channel and leaves its queues in place, so replies sent before the destroy can still
  // be read.
  channel->destroyed = true;
  return 0;
}

}  // extern "C"
