/*
 * Builds the boards on demand: the first board() or board_count() reads the environment unless
 * configure() has already supplied a set-up. Methods ending in _locked expect the caller to hold
 * mutex_. configure() replaces idle boards only, while reset() ends running programs and drops the
 * handles too.
 */
#include "sim/simulator.h"

#include <cstdio>

#include "sim/config.h"

namespace qvsim {

Simulator& Simulator::instance() {
  static Simulator* simulator = new Simulator;
  return *simulator;
}

void Simulator::configure_from_environment_locked() {
  if (configured_) return;
  QvsimConfig config;
  std::string why;
  if (!config_from_environment(&config, &why)) {
    // A board set-up that is not what the user asked for would mislead: none.
    std::fprintf(stderr, "qvsim: %s; no boards are simulated\n", why.c_str());
    config.board_count = 0;
  }
  build_boards_locked(config);
}

void Simulator::build_boards_locked(const QvsimConfig& config) {
  boards_.clear();
  for (std::int32_t n = 0; n < config.board_count; ++n) {
    boards_.push_back(std::make_shared<Board>(n, config.board[n]));
  }
  // Set even when no board was built, so a rejected environment is reported once and not read
  // again before reset().
  configured_ = true;
}

std::int32_t Simulator::board_count() {
  std::lock_guard<std::mutex> lock(mutex_);
  configure_from_environment_locked();
  return static_cast<std::int32_t>(boards_.size());
}

std::shared_ptr<Board> Simulator::board(std::int32_t number) {
  std::lock_guard<std::mutex> lock(mutex_);
  configure_from_environment_locked();
  if (number < 0 || number >= static_cast<std::int32_t>(boards_.size())) return nullptr;
  // The returned shared_ptr keeps the board alive if configure() or reset() drops it from boards_
  // meanwhile.
  return boards_[number];
}

std::int32_t Simulator::configure(const QvsimConfig& config) {
  std::string why;
  if (!valid_config(config, &why)) return QVSIM_E_CONFIG;
  std::vector<std::shared_ptr<Board>> old;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // An open handle keeps its own reference to a board, so replacing boards_ now would leave it
    // on one no longer listed.
    if (dsps_.size() != 0 || channels_.size() != 0) return QVSIM_E_BUSY;
    for (const auto& board : boards_)
      if (board->busy()) return QVSIM_E_BUSY;
    old = std::move(boards_);
    build_boards_locked(config);
  }
  // Finished runs are cleared away here, outside the lock.
  old.clear();
  return QVSIM_OK;
}

void Simulator::reset() {
  std::vector<std::shared_ptr<Board>> old;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    old = std::move(boards_);
    boards_.clear();
    configured_ = false;
  }
  for (const auto& board : old) board->end_program();
  // Handles die after the programs, so that nothing they reach goes first.
  auto dsps = dsps_.take_all();
  // Locals die in reverse order: channels, then dsps, then old.
  auto channels = channels_.take_all();
  faults_.clear();
}

}  // namespace qvsim
