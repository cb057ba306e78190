// One simulated board: its memory (a memory object that the host maps here and
// the DSP side maps on its own; behind the window lies the link's ring area,
// sim/transport.h), its message channels as the host opens them, and the
// program that runs on it.
#ifndef SIM_BOARD_H
#define SIM_BOARD_H

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/qvman.h"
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

  // Host side of the channels. `id` names one opening of a channel: calls with
  // the id of a closed opening are refused.
  std::int32_t open_channel(const std::string& name, std::intptr_t event, std::uint64_t id);
  void close_channel(const std::string& name, std::uint64_t id);
  std::int32_t receive(const std::string& name, std::uint64_t id, QvmanMessage* message);
  std::int32_t send(const std::string& name, std::uint64_t id, const QvmanMessage& message);

  // A message from the program, queued for the host; false when the queue is full.
  bool deliver(const wire::Packet& packet);
  // Messages the current program has sent (queued or not), from its start on.
  std::uint32_t messages_sent() const;

  // Starts a program with `launch` unless one runs; a finished one is cleared
  // away first, with the memory and the queued messages.
  std::int32_t start(const std::function<std::int32_t(std::shared_ptr<Run>*)>& launch);
  std::shared_ptr<Run> run() const;
  bool busy() const;
  // Kills the program if it runs and waits for its threads.
  void end_program();

 private:
  struct Channel {
    std::deque<QvmanMessage> to_host;
    std::uint64_t open_id = 0;  // 0 while the host has not opened it
    std::intptr_t event = -1;
  };
  void wipe();

  const std::int32_t number_;
  const QvsimBoardConfig config_;
  os::Memory memory_;  // the window's bytes, then the ring area (transport::area_offset)
  transport::Area* area_ = nullptr;

  std::mutex control_;  // one start or end at a time
  mutable std::mutex mutex_;
  // Guarded by mutex_:
  std::map<std::string, Channel> channels_;
  std::shared_ptr<Run> run_;
  std::uint32_t messages_sent_ = 0;
};

}  // namespace qvsim

#endif
