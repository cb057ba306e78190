// A registered node that lists directories through RPCServ_serve, and a
// temporary host directory to list.
#ifndef TESTS_DIR_DIR_FIXTURE_H
#define TESTS_DIR_DIR_FIXTURE_H

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "rpcserv/dir_listing.h"
#include "rpcserv/dir_listing_table.h"
#include "tests/common/scratch_directory.h"
#include "tests/rpcserv/serve_fixture.h"

namespace dirtest {

using fake::DspMemory;
namespace word = fake::word;

// Opcodes as they are laid in the request block. Opendir, readdir and closedir take their operand
// as argument 1; rewinddir takes its handle in the result word.
enum Op : std::uint32_t { kOpendir = 34, kReaddir = 35, kRewinddir = 36, kClosedir = 37 };

inline constexpr std::uint32_t kPath = DspMemory::kStart + 0x200;
// Only 512 bytes lie between kPath and here, so a path of 512 or more characters runs over this
// record; prefill it again after using one.
inline constexpr std::uint32_t kDirent = DspMemory::kStart + 0x400;
inline constexpr std::uint32_t kEBADF = 9;

// A fresh directory under the system's temporary directory, removed with it.
class TempDir : public testenv::ScratchDirectory {
 public:
  TempDir() : ScratchDirectory("dirtest.") {}
  void add_file(const std::string& name) const { std::ofstream(path() + "/" + name) << name; }
  void add_directory(const std::string& name) const {
    std::filesystem::create_directory(path() + "/" + name);
  }
};

// The fields of the DspDirent at kDirent.
struct Dirent {
  std::uint32_t number;
  // Counts the terminating zero: "abc" gives 4.
  std::uint32_t size;
  std::string name;
};

// Each helper lays a request at kBlock, serves it for the given node and returns the result word.
// The next request reuses the block, so check error() and state() before making another call.
class DirServeTest : public fake::ServeTest {
 protected:
  void TearDown() override {
    rpcserv::testing::replace_dir_search(nullptr);
    fake::ServeTest::TearDown();
  }

  // Returns the new handle, or 0 when the listing could not be opened; error() then holds the
  // reason.
  std::uint32_t opendir(const std::string& path, int node = kNode) {
    dsp.put_string(kPath, path.c_str());
    lay_block(kOpendir, {kPath});
    serve(kBlock, node);
    return static_cast<std::uint32_t>(result());
  }
  // The result word carries the record's address in and is set after lay_block so that laying the
  // block cannot overwrite it. A return of 0 means either the end or a failure, and only error()
  // tells them apart: 0 at the end.
  std::int32_t readdir(std::uint32_t handle, std::uint32_t dirent = kDirent, int node = kNode) {
    lay_block(kReaddir, {handle});
    dsp.put32(kBlock + word::result, dirent);
    serve(kBlock, node);
    return result();
  }
  std::int32_t rewinddir(std::uint32_t handle, int node = kNode) {
    lay_block(kRewinddir);
    dsp.put32(kBlock + word::result, handle);
    serve(kBlock, node);
    return result();
  }
  // Returns 0 for a refused handle as well as for a successful close, so callers must look at
  // error().
  std::int32_t closedir(std::uint32_t handle, int node = kNode) {
    lay_block(kClosedir, {handle});
    serve(kBlock, node);
    return result();
  }

  // The DspDirent area filled with a pattern the host never writes.
  void prefill_dirent(std::uint32_t size = 64) {
    for (std::uint32_t offset = 0; offset < size; offset += 4) {
      dsp.put32(kDirent + offset, fake::kUntouched);
    }
  }
  Dirent dirent() {
    Dirent d{dsp.get32(kDirent + 4), dsp.get32(kDirent + 8), {}};
    const char* name = reinterpret_cast<const char*>(dsp.host(kDirent + 12));
    // The search for the zero stops at the end of the DSP memory, so a record without one cannot
    // lead the read outside.
    d.name.assign(name, strnlen(name, DspMemory::kEnd - kDirent - 12));
    return d;
  }

  // Every entry until the end, checking each one's record on the way.
  std::vector<std::string> read_all(std::uint32_t handle) {
    std::vector<std::string> names;
    // Numbers are expected from 1, so the handle must be freshly opened or rewound. The limit ends
    // the loop after 99 entries should a listing never finish.
    for (std::uint32_t expected = 1; expected < 100; ++expected) {
      prefill_dirent();
      if (readdir(handle) == 0) break;
      EXPECT_EQ(static_cast<std::uint32_t>(result()), kDirent) << "result keeps the address";
      EXPECT_EQ(error(), 0u);
      const Dirent d = dirent();
      EXPECT_EQ(d.number, expected);
      EXPECT_EQ(d.size, d.name.size() + 1);
      EXPECT_EQ(dsp.get32(kDirent), fake::kUntouched) << "the DSP's own word";
      names.push_back(d.name);
    }
    // The loop also stops on a refused read; this check is what separates that from a true end.
    EXPECT_EQ(error(), 0u) << "the end of the listing";
    return names;
  }
};

}  // namespace dirtest

#endif
