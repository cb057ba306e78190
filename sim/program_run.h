// One run of a DSP program on a board, as a thread of this process or as a child
// process: the host end of its message link and of the board's reply ring, the
// post that hands it the host's events, the thread that reads its link (wake-ups
// of a full request ring, messages of a port without rings, the program's end),
// its hold until go, and how it ended.
#ifndef SIM_PROGRAM_RUN_H
#define SIM_PROGRAM_RUN_H

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/event.h"
#include "platform/qvman.h"
#include "sim/brief_lock.h"
#include "sim/os/os.h"
#include "sim/qvsim.h"
#include "sim/transport.h"
#include "sim/wire.h"

namespace qvsim {

class Board;
class Faults;

class Run {
 public:
  struct Params {
    Board* board;  // outlives the run: the board shuts its runs down first
    Faults* faults;
    std::int32_t hold;
  };

  static std::int32_t start_thread(const Params& params, QvsimEntry entry, void* argument,
                                   std::shared_ptr<Run>* out);
  static std::int32_t start_process(const Params& params, const char* path, const char* const* argv,
                                    std::shared_ptr<Run>* out);
  ~Run();
  Run(const Run&) = delete;
  Run& operator=(const Run&) = delete;

  // Lets the program run at once unless it is to be held.
  void release_unless_held();
  std::int32_t go();
  std::int32_t wait(std::int32_t timeout_ms, QvsimEnd* end);
  bool ended();
  std::int32_t kill();
  std::int32_t send_message(const char* channel, const QvmanMessage& message);
  // A refusal of one of the program's messages, sent back without waiting for room.
  void refuse(const wire::Packet& packet);
  // Hands the program a copy of a channel's event; the token that names it, 0 if none.
  std::uint32_t hand_over_event(std::intptr_t event);
  // Killed, or its link has ended: nothing more from it reaches the board.
  bool dead() const { return dead_.load(); }
  // True when the fault switch kills the program on the message just taken;
  // from then on it is dead, and the caller kills it.
  bool kill_due_on_request();
  // Kills the program if it still runs and waits for every thread of the run.
  void shut_down();

 private:
  explicit Run(const Params& params);
  std::int32_t open_link(os::Handle* dsp_end, os::Handle* events_end);
  std::int32_t start_threads();
  void read_link();
  void wait_for_start_event();
  void record_end(const QvsimEnd& end);
  void record_end_locked(const QvsimEnd& end);
  void thread_returned(std::int32_t code);
  void link_closed();
  void take_from_link(const wire::Packet& packet);
  std::int32_t send_packet(const wire::Packet& packet);
  std::int32_t send_on_link(const wire::Packet& packet);
  void link_ended();

  const Params params_;
  os::Link* link_ = nullptr;  // host end; closed only by the destructor, so senders may hold it
  bool thread_mode_ = false;
  os::Child* child_ = nullptr;
  os::EventPost* events_ = nullptr;  // closed only by the destructor
  std::thread program_;
  std::thread link_reader_;
  std::thread start_waiter_;
  platform::NamedEvent* start_event_ = nullptr;  // owned by start_waiter_ while it runs
  std::atomic<bool> stop_waiting_{false};
  std::mutex shut_down_mutex_;

  transport::Area* const area_;
  BriefLock send_mutex_;  // the server threads' replies to the board
  transport::Producer to_program_;    // guarded by send_mutex_
  // Set once the program has been killed or its link has ended: sends fail, and
  // nothing more from the program reaches the board.
  std::atomic<bool> dead_{false};

  std::mutex mutex_;
  std::condition_variable ended_changed_;
  // Guarded by mutex_:
  bool ended_ = false;
  bool reaped_ = false;  // the child is no longer ours to signal
  bool kill_requested_ = false;
  bool go_sent_ = false;
  bool link_closed_ = false;                // the link reader has seen the link's end
  std::optional<std::int32_t> thread_code_;  // what a thread program returned
  QvsimEnd end_{QVSIM_END_RUNNING, 0, 0, 0};
};

}  // namespace qvsim

#endif
