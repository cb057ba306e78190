// A small host for the DSP runtime's tests, standing in for the message server
// and the request service: it opens a board's "CRunTime" channel through
// qvman.h, waits on the channel's event, serves the descriptor, argument and exit
// hostcalls itself (console output captured, files on the host) and replies.
// It has its own reading of the HostCall block, shared with nothing.
#ifndef TESTS_DSP_TEST_HOST_H
#define TESTS_DSP_TEST_HOST_H

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/event.h"
#include "platform/qvman.h"

namespace dsptest {

struct HostOptions {
  int board = 0;
  std::vector<std::string> args;
  std::string stdin_text;
  int threads = 3;
  // Misbehaviour, to see that the runtime copes:
  std::uint32_t extra_arg_bytes = 0;     // HC_ARGSIZE reports this much more than there is
  std::int32_t leave_in_service = -1;    // for this opcode, reply with the in-service mark still set
  // Another server, asked first for every request when set: it gets the opcode
  // and word 0 of the message and returns true once it has completed the block
  // (final state and handshake included), false to leave it to this host.
  std::function<bool(std::uint32_t opcode, std::uint32_t message_word)> serve_other;
};

class TestHost {
 public:
  explicit TestHost(HostOptions options);
  ~TestHost();
  TestHost(const TestHost&) = delete;
  TestHost& operator=(const TestHost&) = delete;

  // 0 once the board and its channel are open.
  std::int32_t status() const { return status_; }
  // The board's memory window, once open.
  const QvmanDspInfo& info() const { return info_; }
  std::string out() const;
  std::string err() const;
  // The exit code once HC_EXIT has been served.
  std::optional<std::int32_t> wait_exit(int timeout_ms);
  int served(std::uint32_t opcode) const;
  // Messages whose block did not lie in the window.
  int bad_blocks() const { return bad_blocks_; }
  // Requests served at the same time, at most.
  int most_in_service() const { return most_in_service_; }

 private:
  class Block;
  void serve_loop();
  void serve(const QvmanMessage& message);
  std::uint8_t* at(std::uint32_t dsp_address, std::uint32_t length) const;
  const char* path_at(std::uint32_t dsp_address) const;
  void handle(std::uint32_t opcode, Block& block);
  void open_file(Block& b);
  void read(Block& b);
  void write(Block& b);
  void status_of(Block& b, bool by_path);
  void fcntl(Block& b);

  const HostOptions options_;
  std::int32_t status_ = -1;
  QvmanDspHandle dsp_ = nullptr;
  QvmanDspInfo info_{};
  bool big_endian_ = false;
  platform::EventHandle event_ = platform::kInvalidEvent;
  QvmanChannelHandle channel_ = nullptr;
  std::atomic<bool> stop_{false};
  std::vector<std::thread> threads_;
  std::atomic<int> bad_blocks_{0};
  std::atomic<int> in_service_{0};
  std::atomic<int> most_in_service_{0};

  mutable std::mutex mutex_;
  std::condition_variable exited_;
  // Guarded by mutex_:
  std::string out_, err_;
  std::size_t stdin_at_ = 0;
  std::optional<std::int32_t> exit_code_;
  std::map<std::uint32_t, int> served_;
  std::set<int> files_;          // descriptors opened for the program
  std::set<std::uint32_t> binary_;  // handles switched to untranslated mode
};

}  // namespace dsptest

#endif
