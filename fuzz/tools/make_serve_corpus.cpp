// Writes the seed corpus of the dispatcher's fuzz target into a directory: for
// every opcode a valid request (with the blocks it needs before and after it:
// an open before a read, a close after), in both byte orders, plus the blocks
// the dispatcher must leave alone or answer as not served. Paths name the
// files that the target lays out in its work directory (fuzz/serve/host_state.h).
//
//   make_serve_corpus fuzz/corpus/serve
//   make_serve_corpus --check fuzz/corpus/serve   (the test build's check)
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "dsp/qvdsp.h"
#include "fuzz/serve/host_state.h"
#include "fuzz/serve/serve_input.h"

namespace {

namespace serve = crt_fuzz::serve;

constexpr std::uint32_t kFirstBlock = 16;
constexpr std::uint32_t kBlockStride = 88;  // 84 bytes and a gap
constexpr std::uint32_t kDataArea = kFirstBlock + kBlockStride * serve::kMaxBlocks;
// Words of the block that belong to the DSP side, and the words the host
// writes, before the request: any host write shows.
constexpr std::uint32_t kDspOwnWord = 0xD5D5D5D5;
constexpr std::uint32_t kPending = 0xFFFFFFFF;
constexpr std::uint32_t kUnsetError = 0x11111111;

struct Block {
  std::uint32_t opcode = 0;
  std::uint32_t result = 0;
  std::uint32_t args[6] = {};
};

// One input under construction: blocks at fixed places, data after them.
class Seed {
 public:
  Seed(bool same_byte_order, std::uint32_t dsp_start, std::int32_t node)
      : same_(same_byte_order), dsp_start_(dsp_start), node_(node), bytes_(kDataArea, 0) {}

  std::int32_t node() const { return node_; }
  std::uint32_t dsp_start() const { return dsp_start_; }
  std::uint32_t console(std::uint32_t kind) const {
    return static_cast<std::uint32_t>(node_) * (1u << 27) + (kind << 24) + 0x5A5A5A;
  }

  // A new block; arguments are host-order numbers, converted when laid out.
  Block& block(std::uint32_t opcode) {
    blocks_.push_back({});
    links_.push_back({});
    blocks_.back().opcode = opcode;
    return blocks_.back();
  }
  // The block just added takes the result of block `from` into `target`.
  void link(std::size_t from, std::uint8_t target = serve::kLinkArg1) {
    links_.back() = serve::link_from(from, target);
  }
  std::size_t blocks() const { return blocks_.size(); }

  // DSP addresses of data in the window.
  std::uint32_t string(const std::string& text) {
    const std::uint32_t at = area(static_cast<std::uint32_t>(text.size() + 1));
    std::memcpy(bytes_.data() + (at - dsp_start_), text.c_str(), text.size() + 1);
    return at;
  }
  std::uint32_t area(std::uint32_t size, std::uint8_t fill = 0) {
    const std::uint32_t at = static_cast<std::uint32_t>(bytes_.size());
    bytes_.resize(bytes_.size() + ((size + 3) & ~3u), fill);
    return dsp_start_ + at;
  }
  // Numbers in the DSP's byte order, as its records hold them.
  std::uint32_t words(const std::vector<std::uint32_t>& values) {
    const std::uint32_t at = area(static_cast<std::uint32_t>(4 * values.size()));
    for (std::size_t i = 0; i < values.size(); ++i) put32(at - dsp_start_ + 4 * i, values[i]);
    return at;
  }
  void put16(std::uint32_t address, std::uint16_t value) {
    const std::uint16_t laid = same_ ? value : static_cast<std::uint16_t>(value << 8 | value >> 8);
    std::memcpy(bytes_.data() + (address - dsp_start_), &laid, 2);
  }
  void put_raw(std::uint32_t address, const void* data, std::size_t size) {
    std::memcpy(bytes_.data() + (address - dsp_start_), data, size);
  }

  serve::ServeInput input(std::uint8_t extra_flags) {
    for (std::size_t i = 0; i < blocks_.size(); ++i) lay_out(i);
    serve::ServeInput in;
    in.flags = static_cast<std::uint8_t>((same_ ? 0 : serve::kOtherByteOrder) | extra_flags);
    in.node_number = node_;
    in.dsp_start = dsp_start_;
    for (std::size_t i = 0; i < blocks_.size(); ++i) in.block_offsets.push_back(block_offset(i));
    in.links = links_;
    in.contents = bytes_;
    return in;
  }

  // Moves block i elsewhere (relative to the window's start), for the blocks
  // the dispatcher must not reach.
  void place(std::size_t i, std::uint32_t offset) {
    if (placed_.size() <= i) placed_.resize(i + 1);
    placed_[i] = offset;
  }

 private:
  std::uint32_t block_offset(std::size_t i) const {
    if (i < placed_.size() && placed_[i]) return *placed_[i];
    return kFirstBlock + kBlockStride * static_cast<std::uint32_t>(i);
  }

  void put32(std::size_t offset, std::uint32_t value) {
    if (offset + 4 > bytes_.size()) return;
    const std::uint32_t laid = same_ ? value : __builtin_bswap32(value);
    std::memcpy(bytes_.data() + offset, &laid, 4);
  }

  void lay_out(std::size_t i) {
    const Block& b = blocks_[i];
    const std::size_t at = block_offset(i);
    if (at + 84 > bytes_.size()) return;  // a block out of reach keeps no words
    put32(at + 0, kDspOwnWord);
    put32(at + 4, kDspOwnWord);
    put32(at + 8, kPending);
    put32(at + 12, b.opcode);
    put32(at + 16, kUnsetError);
    for (std::size_t w = 20; w <= 52; w += 4) put32(at + w, kDspOwnWord);
    put32(at + 56, b.result);
    for (std::size_t a = 0; a < 6; ++a) put32(at + 60 + 4 * a, b.args[a]);
  }

  bool same_;
  std::uint32_t dsp_start_;
  std::int32_t node_;
  std::vector<std::uint8_t> bytes_;
  std::vector<Block> blocks_;
  std::vector<serve::Link> links_;
  std::vector<std::optional<std::uint32_t>> placed_;
};

// DSP open flags.
constexpr std::uint32_t kReadOnly = 0;
constexpr std::uint32_t kWriteOnly = 1;
constexpr std::uint32_t kReadWrite = 2;
constexpr std::uint32_t kCreate = 0x200;
constexpr std::uint32_t kTruncate = 0x400;
constexpr std::uint32_t kBinary = 0x10000;
constexpr std::uint32_t kDspStatSize = 60;

// Opens a file of the work directory; returns the block's number.
std::size_t open_file(Seed& s, const char* path, std::uint32_t flags = kReadOnly | kBinary) {
  Block& b = s.block(QV_HC_OPEN);
  b.args[0] = s.string(path);
  b.args[1] = flags;
  b.args[2] = 0644;
  return s.blocks() - 1;
}

void close_file(Seed& s, std::size_t opened) {
  s.block(QV_HC_CLOSE);
  s.link(opened);
}

// A transfer on the handle of block `opened`.
void transfer(Seed& s, std::uint32_t opcode, std::size_t opened, std::uint32_t buffer,
              std::uint32_t count) {
  Block& b = s.block(opcode);
  b.args[1] = buffer;
  b.args[2] = count;
  s.link(opened);
}

void read_file(Seed& s, std::uint32_t opcode) {
  const std::size_t f = open_file(s, serve::kDataFile);
  transfer(s, opcode, f, s.area(64, 0xEE), 64);
  close_file(s, f);
}

void write_file(Seed& s, std::uint32_t opcode) {
  const std::size_t f = open_file(s, "out.txt", kWriteOnly | kCreate | kTruncate);
  const std::string text = "written by the DSP\n";
  transfer(s, opcode, f, s.string(text), static_cast<std::uint32_t>(text.size()));
  close_file(s, f);
  // And the same to the node's standard output.
  Block& b = s.block(opcode);
  b.args[0] = s.console(1);
  b.args[1] = s.string("to the console\n");
  b.args[2] = 15;
}

void path_call(Seed& s, std::uint32_t opcode, const char* path, std::uint32_t arg2 = 0) {
  Block& b = s.block(opcode);
  b.args[0] = s.string(path);
  b.args[1] = arg2;
}

// A copy-out service: the destination in `result`, its size in arg1.
Block& copy_out(Seed& s, std::uint32_t opcode, std::uint32_t size) {
  Block& b = s.block(opcode);
  b.result = s.area(size, 0xEE);
  b.args[0] = size;
  return b;
}

void listing(Seed& s, std::uint32_t last) {
  path_call(s, QV_HC_OPENDIR, serve::kSubdirectory);
  const std::size_t dir = s.blocks() - 1;
  for (int i = 0; i < 3 && last != QV_HC_OPENDIR; ++i) {
    s.block(QV_HC_READDIR).result = s.area(12 + 64, 0xEE);
    s.link(dir);
  }
  if (last == QV_HC_REWINDDIR) {
    s.block(QV_HC_REWINDDIR);
    s.link(dir, serve::kLinkResult);
    s.block(QV_HC_READDIR).result = s.area(12 + 64, 0xEE);
    s.link(dir);
  }
  if (last != QV_HC_OPENDIR) {
    s.block(QV_HC_CLOSEDIR);
    s.link(dir);
  }
}

// Sockets, on the sandbox's own loopback. DSP values of the classic socket
// interface.
constexpr std::uint32_t kAfInet = 2;
constexpr std::uint32_t kSockStream = 1;
constexpr std::uint32_t kSockDgram = 2;
constexpr std::uint32_t kSolSocket = 0xFFFF;
constexpr std::uint32_t kSoReuseAddr = 4;
constexpr std::uint32_t kSoType = 0x1008;
constexpr std::uint32_t kFionbio = 0x8004667E;
constexpr std::uint32_t kFionread = 0x4004667F;
constexpr std::uint16_t kTcpPort = 5555;
constexpr std::uint16_t kUdpPort = 6000;
constexpr std::uint8_t kLoopback[4] = {127, 0, 0, 1};

std::uint16_t swap16(std::uint16_t v) { return static_cast<std::uint16_t>(v << 8 | v >> 8); }

// An IPv4 address in the host's own layout, which bind and sendto take raw.
std::uint32_t host_sockaddr(Seed& s, std::uint16_t port) {
  const std::uint32_t at = s.area(16);
  const std::uint8_t record[8] = {2,
                                  0,
                                  static_cast<std::uint8_t>(port >> 8),
                                  static_cast<std::uint8_t>(port),
                                  kLoopback[0],
                                  kLoopback[1],
                                  kLoopback[2],
                                  kLoopback[3]};
  s.put_raw(at, record, sizeof record);
  return at;
}

// A DspSockAddr, which connect converts field by field: the port field holds
// the port in network order.
std::uint32_t dsp_sockaddr(Seed& s, std::uint16_t port) {
  const std::uint32_t at = s.area(16);
  s.put16(at, static_cast<std::uint16_t>(kAfInet));
  s.put16(at + 2, swap16(port));
  s.put_raw(at + 4, kLoopback, sizeof kLoopback);
  return at;
}

// A word laid as it lies in host memory (length and option words pass raw).
std::uint32_t raw_word(Seed& s, std::uint32_t value) {
  const std::uint32_t at = s.area(4);
  s.put_raw(at, &value, 4);
  return at;
}

std::size_t open_socket(Seed& s, std::uint32_t type) {
  Block& b = s.block(QV_HC_SOCKET);
  b.args[0] = kAfInet;
  b.args[1] = type;
  b.args[2] = 0;
  return s.blocks() - 1;
}

// A UDP socket bound to the loopback; returns its block.
std::size_t bound_udp(Seed& s) {
  const std::size_t sock = open_socket(s, kSockDgram);
  Block& bind = s.block(QV_HC_BIND);
  bind.args[1] = host_sockaddr(s, kUdpPort);
  bind.args[2] = 16;
  s.link(sock);
  return sock;
}

// A datagram from the socket to itself.
void send_to_self(Seed& s, std::size_t sock) {
  const std::string text = "datagram";
  Block& b = s.block(QV_HC_SENDTO);
  b.args[1] = s.string(text);
  b.args[2] = static_cast<std::uint32_t>(text.size());
  b.args[4] = host_sockaddr(s, kUdpPort);
  b.args[5] = 16;
  s.link(sock);
}

// Listener, client, connect, accept, and one message from client to server.
void tcp_session(Seed& s) {
  const std::size_t listener = open_socket(s, kSockStream);
  Block& bind = s.block(QV_HC_BIND);
  bind.args[1] = host_sockaddr(s, kTcpPort);
  bind.args[2] = 16;
  s.link(listener);
  s.block(QV_HC_LISTEN).args[1] = 4;
  s.link(listener);
  const std::size_t client = open_socket(s, kSockStream);
  Block& connect = s.block(QV_HC_CONNECT);
  connect.args[1] = dsp_sockaddr(s, kTcpPort);
  connect.args[2] = 16;
  s.link(client);
  Block& accept = s.block(QV_HC_ACCEPT);
  accept.args[1] = s.area(16, 0xEE);
  accept.args[2] = 16;
  s.link(listener);
  const std::size_t accepted = s.blocks() - 1;
  const std::string text = "over the loopback";
  Block& send = s.block(QV_HC_SEND);
  send.args[1] = s.string(text);
  send.args[2] = static_cast<std::uint32_t>(text.size());
  s.link(client);
  Block& recv = s.block(QV_HC_RECV);
  recv.args[1] = s.area(64, 0xEE);
  recv.args[2] = 64;
  s.link(accepted);
}

void udp_exchange(Seed& s) {
  const std::size_t sock = bound_udp(s);
  send_to_self(s, sock);
  Block& recv = s.block(QV_HC_RECVFROM);
  recv.result = s.area(24 + 64, 0xEE);
  recv.args[1] = 64;
  recv.args[3] = 16;
  s.link(sock);
  s.block(QV_HC_CLOSESOCKET);
  s.link(sock);
}

void host_entry(Seed& s, std::uint32_t opcode, std::uint32_t data_size) {
  Block& b = s.block(opcode);
  b.result = s.area(24 + data_size, 0xEE);
  if (opcode == QV_HC_GETHOSTBYNAME) {
    b.args[0] = s.string("localhost");
    b.args[1] = data_size;
  } else {
    b.args[0] = s.area(4);
    s.put_raw(b.args[0], kLoopback, sizeof kLoopback);
    b.args[1] = 4;
    b.args[2] = kAfInet;
    b.args[3] = data_size;
  }
}

struct SeedSpec {
  const char* name;
  std::function<void(Seed&)> build;
  std::uint8_t flags = 0;
  std::optional<std::uint32_t> dsp_start = std::nullopt;  // else the byte order's
};

std::vector<SeedSpec> seed_specs() {
  std::vector<SeedSpec> specs = {
      {"00_open", [](Seed& s) { close_file(s, open_file(s, serve::kDataFile)); }},
      {"00_open_create",
       [](Seed& s) { close_file(s, open_file(s, "new.txt", kReadWrite | kCreate | 0x800)); }},
      {"00_open_stdout", [](Seed& s) { path_call(s, QV_HC_OPEN, "/dev/stdout", kWriteOnly); }},
      {"00_open_missing", [](Seed& s) { path_call(s, QV_HC_OPEN, "missing/file"); }},
      {"01_fstat",
       [](Seed& s) {
         const std::size_t f = open_file(s, serve::kDataFile);
         s.block(QV_HC_FSTAT).args[1] = s.area(kDspStatSize, 0xEE);
         s.link(f);
         close_file(s, f);
         Block& console = s.block(QV_HC_FSTAT);
         console.args[0] = s.console(1);
         console.args[1] = s.area(kDspStatSize, 0xEE);
       }},
      // A file past 2 GiB (sparse) has a size the DSP's record cannot hold.
      {"01_fstat_too_large",
       [](Seed& s) {
         const std::size_t f = open_file(s, "big.bin", kReadWrite | kCreate | kBinary);
         Block& seek = s.block(QV_HC_LSEEK);
         seek.args[1] = 0x7FFFFFFF;
         s.link(f);
         transfer(s, QV_HC_WRITE, f, s.string("past two gigabytes"), 16);
         s.block(QV_HC_FSTAT).args[1] = s.area(kDspStatSize, 0xEE);
         s.link(f);
         close_file(s, f);
       }},
      {"02_isatty",
       [](Seed& s) {
         s.block(QV_HC_ISATTY).args[0] = s.console(0);
         const std::size_t f = open_file(s, serve::kDataFile);
         s.block(QV_HC_ISATTY);
         s.link(f);
         close_file(s, f);
       }},
      {"03_read", [](Seed& s) { read_file(s, QV_HC_READ); }},
      {"03_read_console",
       [](Seed& s) {
         Block& b = s.block(QV_HC_READ);
         b.args[0] = s.console(0);
         b.args[1] = s.area(32);
         b.args[2] = 32;
       }},
      {"04_lseek",
       [](Seed& s) {
         const std::size_t f = open_file(s, serve::kDataFile);
         Block& seek = s.block(QV_HC_LSEEK);
         seek.args[1] = 5;
         seek.args[2] = 0;
         s.link(f);
         transfer(s, QV_HC_READ, f, s.area(16), 16);
         Block& end = s.block(QV_HC_LSEEK);
         end.args[1] = static_cast<std::uint32_t>(-4);
         end.args[2] = 2;
         s.link(f);
         close_file(s, f);
       }},
      {"05_write", [](Seed& s) { write_file(s, QV_HC_WRITE); }},
      {"06_close",
       [](Seed& s) {
         close_file(s, open_file(s, serve::kDataFile));
         s.block(QV_HC_CLOSE).args[0] = s.console(2);
       }},
      {"07_remove", [](Seed& s) { path_call(s, QV_HC_REMOVE, serve::kDataFile); }},
      {"08_mktemp",
       [](Seed& s) {
         Block& b = copy_out(s, QV_HC_MKTEMP, 32);
         b.args[1] = s.string("tmpXXXXXX");
       }},
      {"09_getenv", [](Seed& s) { copy_out(s, QV_HC_GETENV, 256).args[1] = s.string("PATH"); }},
      {"11_time",
       [](Seed& s) {
         s.block(QV_HC_TIME).args[0] = s.area(4);
         s.block(QV_HC_TIME);
       }},
      {"16_argsize", [](Seed& s) { s.block(QV_HC_ARGSIZE); }},
      {"16_argsize_no_arguments", [](Seed& s) { s.block(QV_HC_ARGSIZE); }, serve::kNoArguments},
      {"17_argcopy",
       [](Seed& s) {
         s.block(QV_HC_ARGSIZE);
         s.block(QV_HC_ARGCOPY).result = s.area(32, 0xEE);
       }},
      {"18_exit",
       [](Seed& s) {
         s.block(QV_HC_EXIT).result = 3;
         // The node is gone: this one must stay as it is.
         s.block(QV_HC_TIME);
       }},
      {"19_tempname",
       [](Seed& s) {
         copy_out(s, QV_HC_TEMPNAME, 32).args[1] = s.area(16);
         copy_out(s, QV_HC_TEMPNAME, 32);
       }},
      {"20_fcntl",
       [](Seed& s) {
         const std::size_t f = open_file(s, serve::kDataFile, kReadOnly);
         s.block(QV_HC_FCNTL).args[1] = 4;
         s.link(f);
         s.block(QV_HC_FCNTL).args[1] = 14;
         s.link(f);
         close_file(s, f);
       }},
      {"22_opendll",
       [](Seed& s) {
         path_call(s, QV_HC_OPENDLL, serve::kLibraryFile);
         close_file(s, s.blocks() - 1);
       }},
      {"23_stat",
       [](Seed& s) {
         path_call(s, QV_HC_STAT, serve::kDataFile, s.area(kDspStatSize, 0xEE));
         path_call(s, QV_HC_STAT, serve::kSubdirectory, s.area(kDspStatSize, 0xEE));
       }},
      {"24_hook24",
       [](Seed& s) {
         Block& b = s.block(QV_HC_HOOK24);
         b.result = 0x12345678;
         b.args[0] = 7;
         b.args[1] = s.words({1, 2, 3, 4});
         b.args[2] = 2;
       }},
      {"25_hook25", [](Seed& s) { s.block(QV_HC_HOOK25).result = 0x12345678; }},
      {"26_read_raw", [](Seed& s) { read_file(s, QV_HC_READ_RAW); }},
      {"27_write_raw", [](Seed& s) { write_file(s, QV_HC_WRITE_RAW); }},
      {"28_mkdir",
       [](Seed& s) {
         path_call(s, QV_HC_MKDIR, "newdir");
         path_call(s, QV_HC_MKDIR, "newdir");
       }},
      {"29_rmdir",
       [](Seed& s) {
         path_call(s, QV_HC_RMDIR, serve::kEmptyDirectory);
         path_call(s, QV_HC_RMDIR, serve::kSubdirectory);
       }},
      {"30_putenv",
       [](Seed& s) {
         path_call(s, QV_HC_PUTENV, "QV_FUZZ_SEED=value");
         copy_out(s, QV_HC_GETENV, 32).args[1] = s.string("QV_FUZZ_SEED");
       }},
      {"31_stub31", [](Seed& s) { s.block(QV_HC_STUB31).args[0] = 1; }},
      {"32_stub32", [](Seed& s) { s.block(QV_HC_STUB32); }},
      {"33_access",
       [](Seed& s) {
         path_call(s, QV_HC_ACCESS, serve::kDataFile, 4);
         path_call(s, QV_HC_ACCESS, "missing", 0);
       }},
      {"34_opendir", [](Seed& s) { listing(s, QV_HC_OPENDIR); }},
      {"35_readdir", [](Seed& s) { listing(s, QV_HC_READDIR); }},
      {"35_readdir_to_the_end",
       [](Seed& s) {
         path_call(s, QV_HC_OPENDIR, serve::kEmptyDirectory);
         for (int i = 0; i < 3; ++i) {
           s.block(QV_HC_READDIR).result = s.area(12 + 16, 0xEE);
           s.link(0);
         }
       }},
      {"36_rewinddir", [](Seed& s) { listing(s, QV_HC_REWINDDIR); }},
      {"37_closedir", [](Seed& s) { listing(s, QV_HC_CLOSEDIR); }},
      {"38_socket",
       [](Seed& s) {
         const std::size_t sock = open_socket(s, kSockStream);
         s.block(QV_HC_CLOSESOCKET);
         s.link(sock);
       }},
      {"38_socket_bad_family",
       [](Seed& s) {
         Block& b = s.block(QV_HC_SOCKET);
         b.args[0] = 3;
         b.args[1] = 6;
       }},
      // socket, bind, listen, connect, accept, send, recv
      {"39_tcp_session", tcp_session},
      // socket, bind, sendto, recvfrom, closesocket
      {"54_udp_exchange", udp_exchange},
      {"41_closesocket",
       [](Seed& s) {
         const std::size_t sock = open_socket(s, kSockDgram);
         s.block(QV_HC_CLOSESOCKET);
         s.link(sock);
         s.block(QV_HC_CLOSESOCKET);
         s.link(sock);
       }},
      {"43_inet_addr",
       [](Seed& s) {
         s.block(QV_HC_INET_ADDR).args[0] = s.string("127.0.0.1");
         s.block(QV_HC_INET_ADDR).args[0] = s.string("no address");
       }},
      {"47_gethostbyaddr", [](Seed& s) { host_entry(s, QV_HC_GETHOSTBYADDR, 256); }},
      {"48_gethostbyname",
       [](Seed& s) {
         host_entry(s, QV_HC_GETHOSTBYNAME, 256);
         host_entry(s, QV_HC_GETHOSTBYNAME, 12);
       }},
      {"49_gethostname",
       [](Seed& s) {
         Block& b = s.block(QV_HC_GETHOSTNAME);
         b.args[0] = s.area(64, 0xEE);
         b.args[1] = 64;
       }},
      {"50_getprotobyname",
       [](Seed& s) {
         Block& tcp = s.block(QV_HC_GETPROTOBYNAME);
         tcp.result = s.area(36, 0xEE);
         tcp.args[0] = s.string("tcp");
         Block& unknown = s.block(QV_HC_GETPROTOBYNAME);
         unknown.result = s.area(36, 0xEE);
         unknown.args[0] = s.string("no such protocol");
       }},
      {"51_getsockname",
       [](Seed& s) {
         const std::size_t sock = bound_udp(s);
         Block& b = s.block(QV_HC_GETSOCKNAME);
         b.args[1] = s.area(16, 0xEE);
         b.args[2] = raw_word(s, 16);
         s.link(sock);
       }},
      {"52_getsockopt",
       [](Seed& s) {
         const std::size_t sock = open_socket(s, kSockDgram);
         Block& b = s.block(QV_HC_GETSOCKOPT);
         b.args[1] = kSolSocket;
         b.args[2] = kSoType;
         b.args[3] = s.area(4, 0xEE);
         b.args[4] = raw_word(s, 4);
         s.link(sock);
       }},
      {"53_ioctlsocket",
       [](Seed& s) {
         const std::size_t sock = open_socket(s, kSockDgram);
         Block& nonblocking = s.block(QV_HC_IOCTLSOCKET);
         nonblocking.args[1] = kFionbio;
         nonblocking.args[2] = raw_word(s, 1);
         s.link(sock);
         Block& ready = s.block(QV_HC_IOCTLSOCKET);
         ready.args[1] = kFionread;
         ready.args[2] = raw_word(s, 0xEEEEEEEE);
         s.link(sock);
       }},
      {"55_select",
       [](Seed& s) {
         const std::size_t sock = bound_udp(s);
         send_to_self(s, sock);
         Block& b = s.block(QV_HC_SELECT);
         b.result = s.area(784, 0xEE);
         b.args[0] = 1;
         b.args[1] = s.words({1, 0});
         b.args[4] = s.words({0, 1000});
         s.link(sock, serve::kLinkReadSet);
         // A wait longer than the target allows, on nothing: shortened.
         Block& wait = s.block(QV_HC_SELECT);
         wait.result = s.area(784, 0xEE);
         wait.args[4] = s.words({5, 0});
       }},
      {"57_setsockopt",
       [](Seed& s) {
         const std::size_t sock = open_socket(s, kSockStream);
         Block& b = s.block(QV_HC_SETSOCKOPT);
         b.args[1] = kSolSocket;
         b.args[2] = kSoReuseAddr;
         b.args[3] = raw_word(s, 1);
         b.args[4] = 4;
         s.link(sock);
       }},
      // The watchdog's case: an accept that no one connects to.
      {"watchdog_accept",
       [](Seed& s) {
         const std::size_t listener = open_socket(s, kSockStream);
         s.block(QV_HC_LISTEN).args[1] = 1;
         s.link(listener);
         s.block(QV_HC_ACCEPT);
         s.link(listener);
       }},
      {"58_rename",
       [](Seed& s) {
         Block& b = s.block(QV_HC_RENAME);
         b.args[0] = s.string(serve::kDataFile);
         b.args[1] = s.string("renamed.txt");
       }},
      {"not_served",
       [](Seed& s) {
         for (std::uint32_t opcode : {10u, 12u, 13u, 14u, 15u, 21u, 59u, 0xFFFFFFFFu})
           s.block(opcode).result = 0x77777777;
       }},
      // Blocks the dispatcher cannot reach: address 0, past the end, across it.
      {"unreachable",
       [](Seed& s) {
         s.block(QV_HC_TIME);
         s.place(0, 0u - s.dsp_start());
         s.block(QV_HC_TIME);
         s.place(1, 0x100000);
         s.block(QV_HC_TIME);
         s.place(2, 4096 - 40);
         s.block(QV_HC_TIME);
       }},
      // A window that ends at 2^32, and one that would run past it (refused).
      {"window_at_the_top", [](Seed& s) { s.block(QV_HC_ARGSIZE); }, 0, 0xFFFFF000},
      {"window_past_the_top", [](Seed& s) { s.block(QV_HC_ARGSIZE); }, 0, 0xFFFFF800},
      // A block at an odd address, and a read into the block's own words.
      {"odd_block",
       [](Seed& s) {
         s.block(QV_HC_TIME);
         s.place(0, kDataArea + 1);
         s.area(96);
       }},
      {"read_over_own_block",
       [](Seed& s) {
         const std::size_t f = open_file(s, serve::kDataFile);
         Block& b = s.block(QV_HC_READ);
         b.args[1] = s.dsp_start() + kFirstBlock + kBlockStride;  // this block
         b.args[2] = 40;
         s.link(f);
         close_file(s, f);
       }},
      // Two nodes, even blocks the first's, odd ones the second's: each refuses
      // the other's listing, and the first's exit leaves the second served.
      {"two_nodes_listings",
       [](Seed& s) {
         path_call(s, QV_HC_OPENDIR, serve::kSubdirectory);
         s.block(QV_HC_READDIR).result = s.area(12 + 16, 0xEE);
         s.link(0);
         s.block(QV_HC_READDIR).result = s.area(12 + 16, 0xEE);
         s.link(0);
         path_call(s, QV_HC_OPENDIR, serve::kEmptyDirectory);
         s.block(QV_HC_CLOSEDIR);
         s.link(3);
         s.block(QV_HC_CLOSEDIR);
         s.link(3);
       },
       serve::kTwoNodes},
      {"two_nodes_exit",
       [](Seed& s) {
         s.block(QV_HC_EXIT).result = 1;
         s.block(QV_HC_ARGSIZE);
         s.block(QV_HC_TIME);
         s.block(QV_HC_TIME);
       },
       serve::kTwoNodes},
      {"in_service_mark",
       [](Seed& s) {
         s.block(QV_HC_TIME);
         s.block(QV_HC_ARGSIZE);
       },
       serve::kMarkInService},
  };
  return specs;
}

struct NamedSeed {
  std::string name;
  std::vector<std::uint8_t> bytes;
};

std::vector<NamedSeed> all_seeds() {
  struct Order {
    const char* suffix;
    bool same;
    std::uint32_t dsp_start;
    std::int32_t node;
  };
  // Both byte orders, each with a window of its own place and node number.
  const Order orders[] = {{"le", true, 0x10000000, 0}, {"be", false, 0x00020000, 7}};
  std::vector<NamedSeed> seeds;
  for (const SeedSpec& spec : seed_specs()) {
    for (const Order& order : orders) {
      Seed seed(order.same, spec.dsp_start.value_or(order.dsp_start), order.node);
      spec.build(seed);
      seeds.push_back({std::string(spec.name) + "." + order.suffix,
                       serve::encode_serve_input(seed.input(spec.flags))});
    }
  }
  return seeds;
}

std::vector<std::uint8_t> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Every seed is in the directory as written, and nothing else that looks like
// one: the committed corpus is what this program writes.
int check(const std::filesystem::path& directory, const std::vector<NamedSeed>& seeds) {
  int stale = 0;
  std::set<std::string> names;
  for (const NamedSeed& seed : seeds) {
    names.insert(seed.name);
    if (read_file(directory / seed.name) != seed.bytes) {
      std::fprintf(stderr, "%s: missing or out of date\n", seed.name.c_str());
      ++stale;
    }
  }
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(directory, error)) {
    const std::string name = entry.path().filename().string();
    const bool seed_like = name.ends_with(".le") || name.ends_with(".be");
    if (seed_like && names.count(name) == 0) {
      std::fprintf(stderr, "%s: no longer written\n", name.c_str());
      ++stale;
    }
  }
  if (stale != 0)
    std::fprintf(stderr, "run make_serve_corpus %s to bring the corpus up to date\n",
                 directory.c_str());
  return stale == 0 && !error ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const bool checking = argc == 3 && std::string_view(argv[1]) == "--check";
  if (argc != 2 && !checking) {
    std::fprintf(stderr, "usage: %s [--check] <corpus directory>\n", argv[0]);
    return 2;
  }
  const std::filesystem::path directory = argv[argc - 1];
  const std::vector<NamedSeed> seeds = all_seeds();
  if (checking) return check(directory, seeds);
  std::filesystem::create_directories(directory);
  for (const NamedSeed& seed : seeds) {
    const auto path = directory / seed.name;
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(seed.bytes.data()),
              static_cast<std::streamsize>(seed.bytes.size()));
    if (!out) {
      std::fprintf(stderr, "%s: cannot write\n", path.c_str());
      return 1;
    }
  }
  std::printf("%zu seeds in %s\n", seeds.size(), directory.c_str());
  return 0;
}
