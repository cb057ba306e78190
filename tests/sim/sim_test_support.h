// Shared pieces of the simulator's tests: a fixture that gives every test fresh
// boards, and the host side of a board opened through qvman.h.
#ifndef TESTS_SIM_SIM_TEST_SUPPORT_H
#define TESTS_SIM_SIM_TEST_SUPPORT_H

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "platform/event.h"
#include "platform/qvman.h"
#include "sim/qvsim.h"
#include "tests/common/portable.h"

namespace simtest {

// Start events of tests that run side by side must not meet: a namespace per
// process, set before anything names an event.
inline const bool kEventNamespaceSet = [] {
  std::string ns = "qvsimtest" + std::to_string(testenv::pid());
  return testenv::set("QV_EVENT_NAMESPACE", ns.c_str());
}();

inline QvsimConfig make_config(int boards, int32_t order = QVSIM_LITTLE_ENDIAN, uint32_t address = 0x80000000u,
                               uint32_t size = 1u << 20) {
  QvsimConfig config{};
  config.board_count = boards;
  for (auto& b : config.board) b = QvsimBoardConfig{address, size, order};
  return config;
}

class SimTest : public ::testing::Test {
 protected:
  void SetUp() override {
    qvsim_reset();
    ASSERT_EQ(qvsim_configure(&config_), QVSIM_OK);
  }
  void TearDown() override { qvsim_reset(); }
  void reconfigure(const QvsimConfig& config) {
    qvsim_reset();
    config_ = config;
    ASSERT_EQ(qvsim_configure(&config_), QVSIM_OK);
  }
  QvsimConfig config_ = make_config(4);
};

// The host's view of one board: DSP handle, window, event and channel.
class HostSide {
 public:
  explicit HostSide(int board, const char* channel = "CRunTime") {
    status_ = qvmanDSPOpen(board, &dsp_);
    if (status_ != 0) return;
    status_ = qvmanDSPGetInfo(dsp_, &info_);
    if (status_ != 0) return;
    event_ = platform::event_create(false);
    status_ = qvmanMessageCreate(dsp_, channel, event_, 2, &channel_);
  }
  ~HostSide() {
    if (channel_ != nullptr) qvmanMessageDestroy(channel_);
    if (dsp_ != nullptr) qvmanDSPClose(dsp_);
    platform::event_close(event_);
  }
  HostSide(const HostSide&) = delete;
  HostSide& operator=(const HostSide&) = delete;

  int32_t status() const { return status_; }
  QvmanChannelHandle channel() const { return channel_; }
  const QvmanDspInfo& info() const { return info_; }
  platform::EventHandle event() const { return event_; }
  // The host address of `length` bytes at a DSP address, or nullptr outside the window.
  uint8_t* at(uint32_t dsp_address, uint32_t length) const {
    uint32_t offset = dsp_address - info_.dsp_address;
    if (dsp_address < info_.dsp_address || offset > info_.size || length > info_.size - offset) return nullptr;
    return static_cast<uint8_t*>(info_.host_address) + offset;
  }

  // One message, waiting on the channel's event for at most timeout_ms.
  std::optional<QvmanMessage> receive(int timeout_ms) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
      QvmanMessage m;
      if (qvmanMessageReceive(channel_, &m) == 0) return m;
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      platform::event_wait(event_, false, static_cast<int32_t>(left.count()));
    }
  }

 private:
  int32_t status_ = -1;
  QvmanDspHandle dsp_ = nullptr;
  QvmanDspInfo info_{};
  platform::EventHandle event_ = platform::kInvalidEvent;
  QvmanChannelHandle channel_ = nullptr;
};

}  // namespace simtest

#endif
