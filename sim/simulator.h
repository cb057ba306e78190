// The simulator of this process: its boards, the handles handed out through
// qvman.h, and the fault switches. One instance, never destroyed, so that no
// static destructor races a thread that still uses a board.
#ifndef SIM_SIMULATOR_H
#define SIM_SIMULATOR_H

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sim/board.h"
#include "sim/faults.h"
#include "sim/handle_table.h"
#include "sim/qvsim.h"

namespace qvsim {

struct DspHandle {
  std::shared_ptr<Board> board;
};

struct ChannelHandle {
  std::shared_ptr<Board> board;
  std::string name;
  std::uint64_t opening;  // the board's id of this opening of the channel
  Board::Channel* channel;  // the board's record of it, kept for the board's life
};

class Simulator {
 public:
  static Simulator& instance();

  // The configuration is read from the environment on first use.
  std::int32_t board_count();
  std::shared_ptr<Board> board(std::int32_t number);
  std::int32_t configure(const QvsimConfig& config);
  void reset();

  Faults& faults() { return faults_; }
  HandleTable<DspHandle>& dsps() { return dsps_; }
  HandleTable<ChannelHandle>& channels() { return channels_; }
  std::uint64_t next_opening() { return ++openings_; }

 private:
  Simulator() = default;
  void configure_from_environment_locked();
  void build_boards_locked(const QvsimConfig& config);

  Faults faults_;
  HandleTable<DspHandle> dsps_;
  HandleTable<ChannelHandle> channels_;
  std::atomic<std::uint64_t> openings_{0};

  std::mutex mutex_;
  // Guarded by mutex_:
  bool configured_ = false;
  std::vector<std::shared_ptr<Board>> boards_;
};

}  // namespace qvsim

#endif
