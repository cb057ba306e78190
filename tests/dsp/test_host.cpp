/*
 * Serves hostcalls against the memory window of a simulated board, from several threads that share
 * one channel and one event. Word 0 of a message is the DSP address of a block: serve_loop
 * receives the message, serve checks the address and marks the block, and handle fills in result,
 * error and final state before the same message goes back as the reply. mutex_ guards what the
 * serving threads share with each other and with the test, such as captured output and the exit
 * code. The destructor joins the threads before it closes the channel and board they use.
 */
#include "test_host.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "sim/qvsim.h"

namespace dsptest {
namespace {

// The block as the host sees it.
constexpr std::uint32_t kState = 8, kOpcode = 12, kError = 16, kResult = 56, kArg1 = 60;
// Room for six argument words: the first is at 60, so the sixth ends at 60 + 6 * 4 = 84.
constexpr std::uint32_t kBlockBytes = 84;
constexpr std::uint32_t kDone = 1, kNotServed = 0, kInServiceHost = 2;
constexpr std::uint32_t kNotImplemented = 39;

enum : std::uint32_t {
  kOpen = 0, kFstat = 1, kIsatty = 2, kRead = 3, kLseek = 4, kWrite = 5, kClose = 6,
  kArgSize = 16, kArgCopy = 17, kExit = 18, kFcntl = 20, kStat = 23,
};

// Node 0's console pseudo-handles.
constexpr std::uint32_t kStdin = 0x005A5A5A, kStdout = 0x015A5A5A, kStderr = 0x025A5A5A;
// The top byte is ignored, so 0x035A5A5A counts as a console handle too, although it is none of
// the three above; read and write answer it with EBADF.
bool console(std::uint32_t handle) { return (handle & 0xFFFFFF) == 0x5A5A5A; }

// Files of the test host's own: not inherited, and untranslated on Windows.
#if defined(_WIN32)
constexpr int kPrivateOpen = O_NOINHERIT | O_BINARY;
#else
constexpr int kPrivateOpen = O_CLOEXEC;
#endif

std::uint32_t swap(std::uint32_t v) { return __builtin_bswap32(v); }

// DSP open flags to the host's.
int host_flags(std::uint32_t dsp) {
  // Bits outside this table and the two access bits are dropped. For example 0x601 becomes
  // O_WRONLY | O_CREAT | O_TRUNC, and an access value of 3 falls through to O_RDONLY.
  static const struct { std::uint32_t dsp; int host; } kBits[] = {
      {0x8, O_APPEND}, {0x200, O_CREAT}, {0x400, O_TRUNC}, {0x800, O_EXCL}};
  int flags = (dsp & 3) == 1 ? O_WRONLY : (dsp & 3) == 2 ? O_RDWR : O_RDONLY;
  for (const auto& bit : kBits)
    if (dsp & bit.dsp) flags |= bit.host;
  return flags | kPrivateOpen;
}

}  // namespace

// A view of words in board memory; it owns nothing and does no bounds check, so the base must come
// from at() with a length that covers every offset used. It goes through memcpy, so the pointer
// needs no alignment on the host.
class TestHost::Block {
 public:
  Block(std::uint8_t* base, bool big) : base_(base), big_(big) {}
  std::uint32_t get(std::uint32_t offset) const {
    std::uint32_t raw;
    std::memcpy(&raw, base_ + offset, 4);
    return big_ ? swap(raw) : raw;
  }
  void set(std::uint32_t offset, std::uint32_t value) {
    std::uint32_t raw = big_ ? swap(value) : value;
    std::memcpy(base_ + offset, &raw, 4);
  }
  // Stores the word in the host's own order, whatever the board's.
  void set_raw(std::uint32_t offset, std::uint32_t raw) { std::memcpy(base_ + offset, &raw, 4); }
  // Arguments count from 1: arg(3) is the word at 60 + 4 * 2 = 68.
  std::uint32_t arg(int n) const { return get(kArg1 + 4 * (n - 1)); }
  // Leaves the state word alone; handle sets that last, after the result and error are in place.
  void finish(std::int32_t result, int error) {
    set(kResult, static_cast<std::uint32_t>(result));
    set(kError, static_cast<std::uint32_t>(error));
  }

 private:
  std::uint8_t* base_;
  bool big_;
};

TestHost::TestHost(HostOptions options) : options_(std::move(options)) {
  QvsimBoardConfig board;
  // An early return leaves status_ non-zero (still -1 here) and starts no threads, so the
  // destructor has none to join.
  if (qvsim_board_config(options_.board, &board) != QVSIM_OK) return;
  big_endian_ = board.byte_order == QVSIM_BIG_ENDIAN;
  if ((status_ = qvmanDSPOpen(options_.board, &dsp_)) != 0) return;
  if ((status_ = qvmanDSPGetInfo(dsp_, &info_)) != 0) return;
  event_ = platform::event_create(false);
  if ((status_ = qvmanMessageCreate(dsp_, "CRunTime", event_, 2, &channel_)) != 0) return;
  for (int i = 0; i < options_.threads; ++i) threads_.emplace_back(&TestHost::serve_loop, this);
}

TestHost::~TestHost() {
  stop_ = true;
  for (auto& t : threads_) t.join();
  if (channel_ != nullptr) qvmanMessageDestroy(channel_);
  if (dsp_ != nullptr) qvmanDSPClose(dsp_);
  platform::event_close(event_);
  for (int fd : files_) ::close(fd);
}

std::string TestHost::out() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return out_;
}

std::string TestHost::err() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return err_;
}

std::optional<std::int32_t> TestHost::wait_exit(int timeout_ms) {
  std::unique_lock<std::mutex> lock(mutex_);
  // The predicate covers an exit served before the call. On a timeout the result is empty.
  exited_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [this] { return exit_code_.has_value(); });
  return exit_code_;
}

int TestHost::served(std::uint32_t opcode) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = served_.find(opcode);
  return it == served_.end() ? 0 : it->second;
}

void TestHost::serve_loop() {
  while (!stop_) {
    // The 20 ms limit bounds how long a thread takes to notice stop_ when no message comes.
    if (platform::event_wait(event_, false, 20) != platform::WaitResult::signalled) continue;
    QvmanMessage message;
    // Drains the channel, since one wake-up may stand for several messages. Signalling before
    // serving matters: a read that blocks in serve would otherwise hold up requests that are
    // already queued.
    while (qvmanMessageReceive(channel_, &message) == 0) {
      platform::event_signal(event_);  // let another thread take the next one
      serve(message);
    }
  }
}

std::uint8_t* TestHost::at(std::uint32_t dsp_address, std::uint32_t length) const {
  std::uint32_t offset = dsp_address - info_.dsp_address;
  // The length is compared with the room left rather than added to the offset, which could wrap.
  // With a window of 0x100000 bytes, offset 0xFFFF0 and length 0x20, only 0x10 bytes remain and
  // the result is null.
  if (dsp_address < info_.dsp_address || offset > info_.size || length > info_.size - offset) return nullptr;
  return static_cast<std::uint8_t*>(info_.host_address) + offset;
}

const char* TestHost::path_at(std::uint32_t dsp_address) const {
  std::uint8_t* start = at(dsp_address, 1);
  if (start == nullptr) return nullptr;
  std::uint32_t room = info_.size - (dsp_address - info_.dsp_address);
  // The terminator has to lie inside the window and within 4096 bytes; otherwise the host's string
  // functions would run past the end.
  return std::memchr(start, '\0', std::min<std::uint32_t>(room, 4096)) != nullptr ? reinterpret_cast<char*>(start)
                                                                                  : nullptr;
}

void TestHost::serve(const QvmanMessage& message) {
  std::uint32_t address = big_endian_ ? swap(message.word[0]) : message.word[0];
  std::uint8_t* base = at(address, kBlockBytes);
  // With no usable block there is nowhere to put an error, so the message is only counted and gets
  // no reply.
  if (base == nullptr || address % 4 != 0) {
    ++bad_blocks_;
    return;
  }
  int now = ++in_service_;
  // Raises the maximum without a lock. A failed exchange reloads most, so the loop ends as soon as
  // another thread has stored a value at least as high.
  for (int most = most_in_service_; now > most && !most_in_service_.compare_exchange_weak(most, now);) {
  }
  Block block(base, big_endian_);
  block.set_raw(kState, kInServiceHost);
  std::uint32_t opcode = block.get(kOpcode);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ++served_[opcode];
  }
  // serve_other gets word 0 as it arrived, not swapped, and can be called from several threads at
  // once. When it returns true, handle must not touch the block again.
  if (!options_.serve_other || !options_.serve_other(opcode, message.word[0])) handle(opcode, block);
  --in_service_;
  if (opcode == kExit) return;  // no reply
  QvmanMessage reply = message;
  qvmanMessageSend(channel_, &reply);
}

void TestHost::handle(std::uint32_t opcode, Block& b) {
  // Returns before any field is written, so the in-service mark stays; serve still sends the
  // reply, except for kExit.
  if (static_cast<std::int32_t>(opcode) == options_.leave_in_service) return;
  bool served = true;
  switch (opcode) {
    case kArgSize: {
      std::uint32_t bytes = 0;
      // Each string counts with its terminator: "ls" and "dir" give 3 + 4 = 7 bytes and a count of
      // 2.
      for (const auto& a : options_.args) bytes += static_cast<std::uint32_t>(a.size()) + 1;
      b.set(kResult, static_cast<std::uint32_t>(options_.args.size()));
      b.set(kArg1, bytes + options_.extra_arg_bytes);
      b.set(kError, 0);
      break;
    }
    case kArgCopy: {
      std::string all;
      for (const auto& a : options_.args) all.append(a).push_back('\0');
      // For this call the result word is an input: it holds the address the strings are to be
      // copied to, one after another.
      if (std::uint8_t* to = at(b.get(kResult), static_cast<std::uint32_t>(all.size()))) {
        std::memcpy(to, all.data(), all.size());
      }
      b.set(kError, 0);
      break;
    }
    case kExit: {
      std::lock_guard<std::mutex> lock(mutex_);
      exit_code_ = static_cast<std::int32_t>(b.get(kResult));
      b.set(kError, 0);
      exited_.notify_all();
      break;
    }
    case kOpen: open_file(b); break;
    case kRead: read(b); break;
    case kWrite: write(b); break;
    case kFstat: status_of(b, false); break;
    case kStat: status_of(b, true); break;
    case kFcntl: fcntl(b); break;
    case kIsatty: {
      std::uint32_t h = b.arg(1);
      b.finish(console(h) ? 1 : ::isatty(static_cast<int>(h)), console(h) ? 0 : errno);
      break;
    }
    case kLseek: {
      std::uint32_t h = b.arg(1);
      std::uint32_t origin = b.arg(3);
      // A console handle is no host descriptor, so it must not reach lseek; it gets -1 with error
      // 0.
      if (console(h) || origin > 2) {
        b.finish(-1, console(h) ? 0 : EINVAL);
      } else {
        // The offset is signed: 0xFFFFFFFC moves back by 4.
        off_t r = ::lseek(static_cast<int>(h), static_cast<std::int32_t>(b.arg(2)), static_cast<int>(origin));
        b.finish(static_cast<std::int32_t>(r), r < 0 ? errno : 0);
      }
      break;
    }
    case kClose: {
      std::uint32_t h = b.arg(1);
      if (console(h)) {
        b.finish(0, 0);
        break;
      }
      std::lock_guard<std::mutex> lock(mutex_);
      // Closes just those descriptors that open_file recorded, so a program cannot close one
      // belonging to the test process. A second close of the same handle finds no entry and gets
      // EBADF.
      bool ours = files_.erase(static_cast<int>(h)) == 1;
      int r = ours ? ::close(static_cast<int>(h)) : -1;
      b.finish(r, ours ? (r < 0 ? errno : 0) : EBADF);
      break;
    }
    default:
      served = false;
      b.set(kError, kNotImplemented);
  }
  // The state goes in before the opcode word is cleared and restored, so whoever watches that word
  // finds the block already final.
  b.set(kState, served ? kDone : kNotServed);
  // The completion handshake on the opcode word.
  std::uint32_t kept = b.get(kOpcode);
  b.set(kOpcode, 0);
  b.set(kOpcode, kept);
}

void TestHost::open_file(Block& b) {
  const char* path = path_at(b.arg(1));
  if (path == nullptr) return b.finish(-1, EFAULT);
  static const struct { const char* name; std::uint32_t handle; } kConsole[] = {
      {"/dev/stdin", kStdin}, {"/dev/stdout", kStdout}, {"/dev/stderr", kStderr}};
  // These names yield pseudo-handles without opening anything on the host, so they do not enter
  // files_ and closing them has no effect.
  for (const auto& c : kConsole)
    if (std::strcmp(path, c.name) == 0) return b.finish(static_cast<std::int32_t>(c.handle), 0);
  int fd = ::open(path, host_flags(b.arg(2)), static_cast<mode_t>(b.arg(3)));
  if (fd >= 0) {
    std::lock_guard<std::mutex> lock(mutex_);
    files_.insert(fd);
  }
  b.finish(fd, fd < 0 ? errno : 0);
}

void TestHost::read(Block& b) {
  std::uint32_t h = b.arg(1), count = b.arg(3);
  std::uint8_t* buffer = at(b.arg(2), count);
  if (buffer == nullptr) return b.finish(-1, EFAULT);
  if (h == kStdin) {
    std::lock_guard<std::mutex> lock(mutex_);
    // At the end of the text n is 0, which the program sees as end of input.
    std::size_t n = std::min<std::size_t>(count, options_.stdin_text.size() - stdin_at_);
    std::memcpy(buffer, options_.stdin_text.data() + stdin_at_, n);
    stdin_at_ += n;
    return b.finish(static_cast<std::int32_t>(n), 0);
  }
  // The mutex is not held here, so a read that waits does not stop the other threads.
  ssize_t n = console(h) ? -1 : ::read(static_cast<int>(h), buffer, count);
  b.finish(static_cast<std::int32_t>(n), n < 0 ? (console(h) ? EBADF : errno) : 0);
}

void TestHost::write(Block& b) {
  std::uint32_t h = b.arg(1), count = b.arg(3);
  std::uint8_t* buffer = at(b.arg(2), count);
  if (buffer == nullptr) return b.finish(-1, EFAULT);
  if (h == kStdout || h == kStderr) {
    std::lock_guard<std::mutex> lock(mutex_);
    (h == kStdout ? out_ : err_).append(reinterpret_cast<char*>(buffer), count);
    return b.finish(static_cast<std::int32_t>(count), 0);
  }
  ssize_t n = console(h) ? -1 : ::write(static_cast<int>(h), buffer, count);
  b.finish(static_cast<std::int32_t>(n), n < 0 ? (console(h) ? EBADF : errno) : 0);
}

void TestHost::status_of(Block& b, bool by_path) {
  // The record takes 60 bytes: its last word starts at offset 56. The words at 36, 44 and 52 are
  // left as they were.
  std::uint8_t* record = at(b.arg(2), 60);
  if (record == nullptr) return b.finish(-1, EFAULT);
  struct stat st {};
  int r = 0;
  if (by_path) {
    const char* path = path_at(b.arg(1));
    r = path == nullptr ? -1 : ::stat(path, &st);
  } else if (console(b.arg(1))) {
    st.st_mode = 0x2000;
    st.st_size = 512;
  } else {
    r = ::fstat(static_cast<int>(b.arg(1)), &st);
  }
  // Taken before later calls can change errno. The fields are written even on failure, from the
  // zeroed st.
  int error = r < 0 ? errno : 0;
  Block words(record, big_endian_);
  const std::pair<std::uint32_t, std::uint32_t> fields[] = {
      {0, static_cast<std::uint32_t>(st.st_dev)},   {4, static_cast<std::uint32_t>(st.st_ino & 0xFFFF)},
      {8, static_cast<std::uint32_t>(st.st_mode)},  {12, static_cast<std::uint32_t>(st.st_nlink)},
      {16, static_cast<std::uint32_t>(st.st_uid)},  {20, static_cast<std::uint32_t>(st.st_gid)},
      {24, static_cast<std::uint32_t>(st.st_rdev)}, {28, static_cast<std::uint32_t>(st.st_size)},
      {32, static_cast<std::uint32_t>(st.st_atime)}, {40, static_cast<std::uint32_t>(st.st_mtime)},
      {48, static_cast<std::uint32_t>(st.st_ctime)}, {56, 4096}};
  for (const auto& f : fields) words.set(f.first, f.second);
  b.finish(r, error);
}

void TestHost::fcntl(Block& b) {
  std::uint32_t h = b.arg(1);
  if (b.arg(2) == 14) return b.finish(-1, 0);
  std::lock_guard<std::mutex> lock(mutex_);
  // insert reports whether the handle was new, so the first call for a handle returns 0x4000 and
  // later ones 0x8000.
  bool was_binary = !binary_.insert(h).second;
  b.finish(was_binary ? 0x8000 : 0x4000, 0);
}

}  // namespace dsptest
