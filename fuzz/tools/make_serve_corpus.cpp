// Writes the seed corpus of the dispatcher's fuzz target into a directory: for
// every opcode a valid request (with the blocks it needs before and after it:
// an open before a read, a close after), in both byte orders, plus the blocks
// the dispatcher must leave alone or answer as not served. Paths name the
// files that the target lays out in its work directory (fuzz/serve/host_state.h).
//
//   make_serve_corpus fuzz/corpus/serve
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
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
  if (last == QV_HC_REWINDDIR || last == QV_HC_READDIR) {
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

struct SeedSpec {
  const char* name;
  std::function<void(Seed&)> build;
  std::uint8_t flags = 0;
};

std::vector<SeedSpec> seed_specs() {
  std::vector<SeedSpec> specs = {
      {"00_open", [](Seed& s) { close_file(s, open_file(s, serve::kDataFile)); }},
      {"00_open_create", [](Seed& s) { close_file(s, open_file(s, "new.txt", kReadWrite | kCreate | 0x800)); }},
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
      {"36_rewinddir", [](Seed& s) { listing(s, QV_HC_REWINDDIR); }},
      {"37_closedir", [](Seed& s) { listing(s, QV_HC_CLOSEDIR); }},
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
      {"in_service_mark",
       [](Seed& s) {
         s.block(QV_HC_TIME);
         s.block(QV_HC_ARGSIZE);
       },
       serve::kMarkInService},
  };
  return specs;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <corpus directory>\n", argv[0]);
    return 2;
  }
  const std::filesystem::path directory = argv[1];
  std::filesystem::create_directories(directory);
  struct Order {
    const char* suffix;
    bool same;
    std::uint32_t dsp_start;
    std::int32_t node;
  };
  // Both byte orders, each with a window of its own place and node number.
  const Order orders[] = {{"le", true, 0x10000000, 0}, {"be", false, 0x00020000, 7}};
  int written = 0;
  for (const SeedSpec& spec : seed_specs()) {
    for (const Order& order : orders) {
      Seed seed(order.same, order.dsp_start, order.node);
      spec.build(seed);
      const std::vector<std::uint8_t> bytes = serve::encode_serve_input(seed.input(spec.flags));
      const auto path = directory / (std::string(spec.name) + "." + order.suffix);
      std::ofstream out(path, std::ios::binary);
      out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
      if (!out) {
        std::fprintf(stderr, "%s: cannot write\n", path.c_str());
        return 1;
      }
      ++written;
    }
  }
  std::printf("%d seeds in %s\n", written, directory.c_str());
  return 0;
}
