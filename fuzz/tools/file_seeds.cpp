// Seeds of the descriptor, file-system, environment, process and directory
// services: files of the target's work directory (fuzz/serve/host_state.h).
#include <string>

#include "fuzz/serve/host_state.h"
#include "fuzz/tools/serve_seed.h"

namespace crt_fuzz::serve::seeds {

// Adds one OPEN block and returns its index, which later blocks pass to link() to receive the
// handle. Hold on to the index and not the Block reference: the next block() call can reallocate
// the vector and leave the reference dangling. string() and area() only grow the data, so they may
// be called while a reference is in use.
std::size_t open_file(Seed& s, const char* path, std::uint32_t flags) {
  Block& b = s.block(QV_HC_OPEN);
  b.args[0] = s.string(path);
  b.args[1] = flags;
  b.args[2] = 0644;
  return s.blocks() - 1;
}

void close_file(Seed& s, std::size_t opened) {
  // The CLOSE block must be added before link(), because link() always acts on the newest block.
  s.block(QV_HC_CLOSE);
  s.link(opened);
}

void path_call(Seed& s, std::uint32_t opcode, const char* path, std::uint32_t arg2) {
  Block& b = s.block(opcode);
  b.args[0] = s.string(path);
  b.args[1] = arg2;
}

namespace {

// DSP open flags.
constexpr std::uint32_t kWriteOnly = 1;
constexpr std::uint32_t kReadWrite = 2;
// These numbers go into the block as the DSP's own, so the host's O_ macros cannot replace them;
// on x86 Linux, for example, O_CREAT is 0x40.
constexpr std::uint32_t kCreate = 0x200;
constexpr std::uint32_t kTruncate = 0x400;
constexpr std::uint32_t kDspStatSize = 60;

// A transfer on the handle of block `opened`.
void transfer(Seed& s, std::uint32_t opcode, std::size_t opened, std::uint32_t buffer,
              std::uint32_t count) {
  // args[0] is left at 0 here; the link below supplies the handle from the result of the open.
  Block& b = s.block(opcode);
  b.args[1] = buffer;
  b.args[2] = count;
  s.link(opened);
}

void read_file(Seed& s, std::uint32_t opcode) {
  const std::size_t f = open_file(s, kDataFile);
  // The 0xEE fill makes bytes the host wrote stand out from those it left alone.
  transfer(s, opcode, f, s.area(64, 0xEE), 64);
  close_file(s, f);
}

void write_file(Seed& s, std::uint32_t opcode) {
  const std::size_t f = open_file(s, "out.txt", kWriteOnly | kCreate | kTruncate);
  const std::string text = "written by the DSP\n";
  // string() stores 20 bytes with the terminator, but the count sent is size(), 19, so the
  // terminator is not written to the file.
  transfer(s, opcode, f, s.string(text), static_cast<std::uint32_t>(text.size()));
  close_file(s, f);
  // And the same to the node's standard output.
  Block& b = s.block(opcode);
  // A console handle is computed, not opened, so no link is needed: console(1) is 0x015A5A5A for
  // node 0 and 0x395A5A5A for node 7.
  b.args[0] = s.console(1);
  b.args[1] = s.string("to the console\n");
  // The 15 characters of the text, newline included, without the terminator.
  b.args[2] = 15;
}

// A copy-out service: the destination in `result`, its size in arg1.
Block& copy_out(Seed& s, std::uint32_t opcode, std::uint32_t size) {
  Block& b = s.block(opcode);
  b.result = s.area(size, 0xEE);
  b.args[0] = size;
  return b;
}

// Builds a directory walk that goes as far as `last`. OPENDIR stops after the open and leaves the
// listing open; READDIR and CLOSEDIR both give the open, three reads and a close; REWINDDIR puts a
// rewind and a fourth read before the close. That longest form uses seven blocks, within the eight
// that fit ahead of the data area.
void listing(Seed& s, std::uint32_t last) {
  path_call(s, QV_HC_OPENDIR, kSubdirectory);
  const std::size_t dir = s.blocks() - 1;
  for (int i = 0; i < 3 && last != QV_HC_OPENDIR; ++i) {
    s.block(QV_HC_READDIR).result = s.area(12 + 64, 0xEE);
    s.link(dir);
  }
  if (last == QV_HC_REWINDDIR) {
    s.block(QV_HC_REWINDDIR);
    // The rewind takes its handle in the result word, unlike the reads and the close, which use
    // the default target.
    s.link(dir, kLinkResult);
    s.block(QV_HC_READDIR).result = s.area(12 + 64, 0xEE);
    s.link(dir);
  }
  if (last != QV_HC_OPENDIR) {
    s.block(QV_HC_CLOSEDIR);
    s.link(dir);
  }
}

}  // namespace

// The corpus writer builds each recipe in both byte orders, and again with the under-root flag, so
// a builder must keep no state between runs and take addresses and console handles from the Seed.
// block() does not check the count: a ninth block would be laid over the data area.
std::vector<SeedRecipe> file_seeds() {
  return {
      {"00_open", [](Seed& s) { close_file(s, open_file(s, kDataFile)); }},
      {"00_open_create",
       [](Seed& s) { close_file(s, open_file(s, "new.txt", kReadWrite | kCreate | 0x800)); }},
      {"00_open_stdout", [](Seed& s) { path_call(s, QV_HC_OPEN, "/dev/stdout", kWriteOnly); }},
      {"00_open_missing", [](Seed& s) { path_call(s, QV_HC_OPEN, "missing/file"); }},
      {"01_fstat",
       [](Seed& s) {
         const std::size_t f = open_file(s, kDataFile);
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
         // Writing 16 bytes from 2147483647 ends the file at 2147483663 (0x8000000F), beyond a
         // signed 32-bit size. args[2] stays 0, so the offset counts from the start.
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
         const std::size_t f = open_file(s, kDataFile);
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
         const std::size_t f = open_file(s, kDataFile);
         Block& seek = s.block(QV_HC_LSEEK);
         seek.args[1] = 5;
         seek.args[2] = 0;
         s.link(f);
         transfer(s, QV_HC_READ, f, s.area(16), 16);
         Block& end = s.block(QV_HC_LSEEK);
         // Stored as 0xFFFFFFFC; with origin 2 it means four bytes before the end of the file.
         end.args[1] = static_cast<std::uint32_t>(-4);
         end.args[2] = 2;
         s.link(f);
         close_file(s, f);
       }},
      {"05_write", [](Seed& s) { write_file(s, QV_HC_WRITE); }},
      {"06_close",
       [](Seed& s) {
         close_file(s, open_file(s, kDataFile));
         s.block(QV_HC_CLOSE).args[0] = s.console(2);
       }},
      {"07_remove", [](Seed& s) { path_call(s, QV_HC_REMOVE, kDataFile); }},
      {"08_mktemp",
       [](Seed& s) {
         Block& b = copy_out(s, QV_HC_MKTEMP, 32);
         b.args[1] = s.string("tmpXXXXXX");
       }},
      {"09_getenv", [](Seed& s) { copy_out(s, QV_HC_GETENV, 256).args[1] = s.string("PATH"); }},
      {"11_time",
       [](Seed& s) {
         s.block(QV_HC_TIME).args[0] = s.area(4);
         // Same call with args[0] left at 0, so there is no destination address.
         s.block(QV_HC_TIME);
       }},
      {"16_argsize", [](Seed& s) { s.block(QV_HC_ARGSIZE); }},
      {"16_argsize_no_arguments", [](Seed& s) { s.block(QV_HC_ARGSIZE); }, kNoArguments},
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
         // This time args[1] stays 0, a null address in place of the 16-byte area.
         copy_out(s, QV_HC_TEMPNAME, 32);
       }},
      {"20_fcntl",
       [](Seed& s) {
         const std::size_t f = open_file(s, kDataFile, kReadOnly);
         s.block(QV_HC_FCNTL).args[1] = 4;
         s.link(f);
         s.block(QV_HC_FCNTL).args[1] = 14;
         s.link(f);
         close_file(s, f);
       }},
      {"22_opendll",
       [](Seed& s) {
         path_call(s, QV_HC_OPENDLL, kLibraryFile);
         // path_call returns no index, so the open's is taken as the last block; the argument is
         // evaluated before close_file adds its own block.
         close_file(s, s.blocks() - 1);
       }},
      {"23_stat",
       [](Seed& s) {
         // The area is reserved first and its address travels as the second argument.
         path_call(s, QV_HC_STAT, kDataFile, s.area(kDspStatSize, 0xEE));
         path_call(s, QV_HC_STAT, kSubdirectory, s.area(kDspStatSize, 0xEE));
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
         // The repeat meets the directory that the first call asked for.
         path_call(s, QV_HC_MKDIR, "newdir");
       }},
      {"29_rmdir",
       [](Seed& s) {
         path_call(s, QV_HC_RMDIR, kEmptyDirectory);
         path_call(s, QV_HC_RMDIR, kSubdirectory);
       }},
      {"30_putenv",
       [](Seed& s) {
         path_call(s, QV_HC_PUTENV, "QV_FUZZ_SEED=value");
         // Must follow the PUTENV block, since it asks for the variable set there.
         copy_out(s, QV_HC_GETENV, 32).args[1] = s.string("QV_FUZZ_SEED");
       }},
      {"31_stub31", [](Seed& s) { s.block(QV_HC_STUB31).args[0] = 1; }},
      {"32_stub32", [](Seed& s) { s.block(QV_HC_STUB32); }},
      {"33_access",
       [](Seed& s) {
         path_call(s, QV_HC_ACCESS, kDataFile, 4);
         path_call(s, QV_HC_ACCESS, "missing", 0);
       }},
      {"34_opendir", [](Seed& s) { listing(s, QV_HC_OPENDIR); }},
      {"35_readdir", [](Seed& s) { listing(s, QV_HC_READDIR); }},
      {"35_readdir_to_the_end",
       [](Seed& s) {
         path_call(s, QV_HC_OPENDIR, kEmptyDirectory);
         for (int i = 0; i < 3; ++i) {
           s.block(QV_HC_READDIR).result = s.area(12 + 16, 0xEE);
           // The OPENDIR above is the seed's first block, hence index 0.
           s.link(0);
         }
       }},
      {"36_rewinddir", [](Seed& s) { listing(s, QV_HC_REWINDDIR); }},
      {"37_closedir", [](Seed& s) { listing(s, QV_HC_CLOSEDIR); }},
      {"58_rename",
       [](Seed& s) {
         // Filled by hand because path_call stores only one string.
         Block& b = s.block(QV_HC_RENAME);
         b.args[0] = s.string(kDataFile);
         b.args[1] = s.string("renamed.txt");
       }},
      // A read into the block's own words.
      {"read_over_own_block",
       [](Seed& s) {
         const std::size_t f = open_file(s, kDataFile);
         Block& b = s.block(QV_HC_READ);
         // The open is block 0 and this one is block 1, at offset 16 + 88 = 104, or address
         // 0x10000068 when the window starts at 0x10000000. Another block added ahead of it would
         // shift this by one more stride.
         b.args[1] = s.dsp_start() + kFirstBlock + kBlockStride;  // this block
         // Forty bytes cover the block's offsets 0 to 39, including the opcode at 12 and the error
         // word at 16, but stop short of the result word at 56.
         b.args[2] = 40;
         s.link(f);
         close_file(s, f);
       }},
  };
}

}  // namespace crt_fuzz::serve::seeds
