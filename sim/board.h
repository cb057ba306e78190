// One simulated board: its memory (a memory object that the host maps here and
// the DSP side maps on its own; behind the window lies the link's ring area,
// sim/transport.h), its message channels as the host opens them, and the
// program that runs on it. The program's messages wait in the request ring
// until a receive (or the run's link thread, when the ring is full or the
// program has ended) moves them to the channels' queues.
#ifndef SIM_BOARD_H
#define SIM_BOARD_H

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/qvman.h"
#include "sim/brief_lock.h"
#include "sim/os/os.h"
#include "sim/qvsim.h"
#include "sim/transport.h"
#include "sim/wire.h"

namespace qvsim {

class Run;

class Board {
 public:
  Board(std::int32_t number, const QvsimBoardConfig& config);
  ~Board();
  Board(const Board&) = delete;
  Board& operator=(const Board&) = delete;

  bool ready() const { return memory_.view != nullptr; }
  std::int32_t number() const { return number_; }
  const QvsimBoardConfig& config() const { return config_; }
  void* host_memory() const { return memory_.view; }
  os::Handle memory_handle() const { return memory_.handle; }
  // The ring area of the current run, zeroed and marked before each start.
  transport::Area* transport_area() const { return area_; }

  // A channel's record: made on first use and kept for the board's life, so
  // that a handle may hold it. Its queue is guarded by the board's lock.
  struct Channel {
    std::deque<QvmanMessage> to_host;
    // 0 while the host has not opened it; written under the lock, read without
    // it by sends and by receives that find nothing.
    std::atomic<std::uint64_t> open_id{0};
    std::atomic<std::uint32_t> queued{0};  // to_host's size, for receives without the lock
    std::intptr_t event = -1;
    std::uint32_t event_entry = 0;  // its entry in the ring area's event table
  };

  // Host side of the channels. `id` names one opening of a channel: calls with
  // the id of a closed opening are refused. `*opened` is the channel's record.
  std::int32_t open_channel(const std::string& name, std::intptr_t event, std::uint64_t id, Channel** opened);
  void close_channel(const std::string& name, std::uint64_t id);
  std::int32_t receive(Channel& channel, std::uint64_t id, QvmanMessage* message);
  std::int32_t send(Channel& channel, const std::string& name, std::uint64_t id, const QvmanMessage& message);

  // A message from the program that came over the link (a port without rings),
  // queued for the host and its event signalled; false when the queue is full.
  bool deliver(const wire::Packet& packet);
  // Moves what the request ring holds to the channels' queues; then signals
  // `unsignalled`'s event once if that channel is open.
  void take_from_ring(const char* unsignalled = nullptr);
  // Messages the current program has sent (queued or not), from its start on.
  std::uint32_t messages_sent();

  // Starts a program with `launch` unless one runs; a finished one is cleared
  // away first, with the memory and the queued messages.
  std::int32_t start(const std::function<std::int32_t(std::shared_ptr<Run>*)>& launch);
  std::shared_ptr<Run> run() const;
  bool busy() const;
  // Kills the program if it runs and waits for its threads.
  void end_program();

 private:
  // What taking messages met that must be done without the lock: refusals to
  // send back, a kill the fault switch asked for, and the run they go to (set
  // only then). Made for every receive that finds a message, so it holds
  // nothing until it is needed: no copy of the run's shared pointer, and a
  // vector, which an empty deque is not, allocates nothing.
  struct Aftermath {
    std::shared_ptr<Run> run;
    std::vector<wire::Packet> refused;
    bool kill = false;
  };
  void wipe();
  Channel* channel_for(const char* name);  // made when new, while there is room
  void queue_locked(const wire::Packet& packet, bool signal, Aftermath& after);
  void take_from_ring_locked(Aftermath& after);
  void settle(Aftermath& after);
  // Tells the program of the run which event the channel has now (none: -1).
  void publish_event_locked(Channel& channel, const std::string& name, std::intptr_t event);

  const std::int32_t number_;
  const QvsimBoardConfig config_;
  os::Memory memory_;  // the window's bytes, then the ring area (transport::area_offset)
  transport::Area* area_ = nullptr;

  std::mutex control_;  // one start or end at a time
  mutable BriefLock mutex_;  // every receive that finds a message takes it
  // Guarded by mutex_:
  std::map<std::string, Channel> channels_;
  std::shared_ptr<Run> run_;
  std::uint32_t messages_sent_ = 0;
  transport::Consumer from_program_;  // the request ring; the host's own count of what it took
  // The run that sends go to, and the sends in progress: a start waits for
  // those before the previous run can go.
  std::atomic<Run*> live_run_{nullptr};
  std::atomic<std::uint32_t> sending_{0};
};

}  // namespace qvsim

#endif
