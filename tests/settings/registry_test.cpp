// The registry as the sessions and start-up read it: from the registry file in
// the configuration directory, with the Windows call's semantics.
#include "platform/registry.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "debug_capture.h"
#include "platform/config.h"
#include "settings_directory.h"

namespace {

// Relative to HKEY_LOCAL_MACHINE, so without the root name that the file's key lines carry.
constexpr const char* kQVManPath = "SOFTWARE\\Dravensys\\Quarvis\\QVMan";

class Registry : public SettingsDirectory {
 protected:
  void write_registry(const std::string& body) {
    write_file("registry.reg", "Windows Registry Editor Version 5.00\r\n\r\n" + body);
  }
};

// Opens and closes with the key; a null key reads as absent.
struct OpenKey {
  // Leaves the null check to the test, since several tests expect the open to fail.
  explicit OpenKey(const char* path) : key(platform::reg_open_local_machine(path)) {}
  // Runs after a failed open too, so reg_close is also handed null keys.
  ~OpenKey() { platform::reg_close(key); }
  platform::RegKey* key;
};

// Start-up's read: straight into a 32-bit number with a size of 4, any type.
bool read_setting(platform::RegKey* key, const char* name, std::uint32_t& number) {
  // Data shorter than four bytes fills only the first ones, so the rest must be zero beforehand:
  // hex:05 writes one byte and reads as 5 on a little-endian machine. It also makes a refused read
  // leave 0.
  number = 0;
  // On entry the room available, so data of five bytes or more is refused.
  std::uint32_t size = sizeof number;
  return platform::reg_query_value(key, name, &number, &size, nullptr);
}

// The fixture's directory starts out empty. Having no registry file is an ordinary state, so
// nothing is reported and even the root is absent.
TEST_F(Registry, MissingFileHasNoKeysAndNoMessage) {
  DebugCapture capture;
  EXPECT_EQ(platform::reg_open_local_machine(kQVManPath), nullptr);
  EXPECT_EQ(platform::reg_open_local_machine(""), nullptr);
  EXPECT_EQ(capture.text(), "");
}

// The type is not asked for, so strings and hex data are read as numbers by their bytes. "123" is
// stored as 31 32 33 00, which read low byte first is 0x00333231; "1234" needs five bytes with its
// zero and does not fit.
TEST_F(Registry, ReadsAsStartupReadsANumber) {
  const struct {
    const char* data;
    bool read;
    std::uint32_t number;
  } cases[] = {
      {"dword:00000001", true, 1},
      {"dword:00000000", true, 0},
      {"dword:00000002", true, 2},
      {"\"1\"", true, 49},       // '1' and its terminating zero
      {"\"11\"", true, 0x3131},  // three bytes
      {"\"123\"", true, 0x00333231},
      {"\"1234\"", false, 0},  // five bytes
      {"hex:05", true, 5},
      {"hex:01,02,03,04,05", false, 0},
      {"hex(b):01,00,00,00,00,00,00,00", false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.data);
    write_registry("[HKEY_LOCAL_MACHINE\\" + std::string(kQVManPath) +
                   "]\r\n\"QVCRTDebug\"=" + c.data + "\r\n");
    // Opened again for each case, since the key reflects the file as it was when opened.
    OpenKey qvman(kQVManPath);
    ASSERT_NE(qvman.key, nullptr);
    std::uint32_t number = 0;
    EXPECT_EQ(read_setting(qvman.key, "QVCRTDebug", number), c.read);
    EXPECT_EQ(number, c.number);
  }
}

// The session's loop over "DLLpath": size, then data, stopping at the first gap;
// every string ends within the data read.
TEST_F(Registry, DirectoryListStopsAtFirstGap) {
  // There is no "2", so "3" must not be reached.
  write_registry(
      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Dravensys\\Quarvis\\QVMan\\DLLpath]\r\n"
      "\"0\"=\"/opt/dsp/lib\"\r\n\"1\"=\"/home/dsp\"\r\n\"3\"=\"/never\"\r\n");
  OpenKey qvman(kQVManPath);
  ASSERT_NE(qvman.key, nullptr);
  platform::RegKey* dllpath = platform::reg_open_subkey(qvman.key, "DLLpath");
  ASSERT_NE(dllpath, nullptr);
  std::vector<std::string> directories;
  for (int i = 0; i < 32; ++i) {
    const std::string name = std::to_string(i);
    // The first query passes no data pointer and just brings back the size; the second uses that
    // size as the room it has.
    std::uint32_t size = 0;
    if (!platform::reg_query_value(dllpath, name.c_str(), nullptr, &size, nullptr)) break;
    std::vector<char> data(size);
    std::uint32_t type = 0;
    ASSERT_TRUE(platform::reg_query_value(dllpath, name.c_str(), data.data(), &size, &type));
    EXPECT_EQ(type, platform::kRegSz);
    // Checked before the next line builds a string from the bare pointer, which would otherwise
    // read on past the data.
    ASSERT_EQ(data.back(), '\0');
    directories.emplace_back(data.data());
  }
  platform::reg_close(dllpath);
  EXPECT_EQ(directories, (std::vector<std::string>{"/opt/dsp/lib", "/home/dsp"}));
}

TEST_F(Registry, KeysAndValueNamesIgnoreCase) {
  write_registry("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tavik]\r\n\"Console\"=dword:00000001\r\n");
  for (const char* path : {"SoftWare\\Tavik", "SOFTWARE\\TAVIK", "software\\tavik"}) {
    OpenKey tavik(path);
    ASSERT_NE(tavik.key, nullptr) << path;
    std::uint32_t number = 0;
    EXPECT_TRUE(read_setting(tavik.key, "console", number));
    EXPECT_EQ(number, 1u);
  }
  EXPECT_EQ(platform::reg_open_local_machine("SOFTWARE\\Tavik\\Missing"), nullptr);
  // A doubled separator is not collapsed into one; the path simply names no key.
  EXPECT_EQ(platform::reg_open_local_machine("SOFTWARE\\\\Tavik"), nullptr);
}

TEST_F(Registry, SubkeysOpenFromAnyLevel) {
  write_registry(
      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Dravensys\\Quarvis\\QVMan\\DLLpath]\r\n\"0\"=\"/d\"\r\n");
  // The file has a line for DLLpath alone, yet its ancestor opens as a key.
  OpenKey software("SOFTWARE");
  ASSERT_NE(software.key, nullptr);
  platform::RegKey* dllpath =
      platform::reg_open_subkey(software.key, "dravensys\\quarvis\\qvman\\dllpath");
  ASSERT_NE(dllpath, nullptr);
  // An empty path opens the same key a second time. The result is a key of its own, closed
  // separately below.
  platform::RegKey* same = platform::reg_open_subkey(dllpath, "");
  ASSERT_NE(same, nullptr);
  std::uint32_t size = 0;
  EXPECT_TRUE(platform::reg_query_value(same, "0", nullptr, &size, nullptr));
  // "/d" and its terminating zero.
  EXPECT_EQ(size, 3u);
  EXPECT_EQ(platform::reg_open_subkey(dllpath, "missing"), nullptr);
  EXPECT_EQ(platform::reg_open_subkey(nullptr, "x"), nullptr);
  platform::reg_close(same);
  platform::reg_close(dllpath);
}

TEST_F(Registry, QueryFollowsTheWindowsCall) {
  write_registry("[HKEY_LOCAL_MACHINE\\K]\r\n@=\"default\"\r\n\"s\"=\"abc\"\r\n");
  OpenKey key("K");
  ASSERT_NE(key.key, nullptr);
  // Exactly the room that "default" needs with its zero, for the last check.
  char buffer[8];
  // A filler that is not in the data, so that a partial copy would show.
  std::memset(buffer, 'z', sizeof buffer);
  // One byte short of the four that "abc" takes with its zero.
  std::uint32_t size = 3;
  std::uint32_t type = 0;
  // Too small: nothing copied, the size it needs comes back.
  EXPECT_FALSE(platform::reg_query_value(key.key, "s", buffer, &size, &type));
  EXPECT_EQ(size, 4u);
  EXPECT_EQ(type, platform::kRegSz);
  EXPECT_EQ(buffer[0], 'z');
  // The size is both input and output, so it must be set to the room available before each query
  // that copies data.
  size = sizeof buffer;
  EXPECT_TRUE(platform::reg_query_value(key.key, "s", buffer, &size, nullptr));
  EXPECT_EQ(size, 4u);
  EXPECT_STREQ(buffer, "abc");
  // Data without a size to bound it is refused; existence alone may be asked.
  EXPECT_FALSE(platform::reg_query_value(key.key, "s", buffer, nullptr, nullptr));
  EXPECT_TRUE(platform::reg_query_value(key.key, "s", nullptr, nullptr, nullptr));
  EXPECT_FALSE(platform::reg_query_value(key.key, "missing", nullptr, &size, nullptr));
  EXPECT_FALSE(platform::reg_query_value(nullptr, "s", nullptr, &size, nullptr));
  // A null or empty name is the default value.
  for (const char* name : {static_cast<const char*>(nullptr), ""}) {
    size = sizeof buffer;
    EXPECT_TRUE(platform::reg_query_value(key.key, name, buffer, &size, nullptr));
    EXPECT_STREQ(buffer, "default");
  }
}

TEST_F(Registry, MalformedFileIsReportedAndHasNoKeys) {
  write_registry(
      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tavik]\r\n\"Console\"=dword:00000001\r\n"
      "\"Broken\"=dword:xyz\r\n");
  DebugCapture capture;
  EXPECT_EQ(platform::reg_open_local_machine("SOFTWARE\\Tavik"), nullptr);
  const std::string text = capture.text();
  EXPECT_EQ(text, "registry file " + path("registry.reg") +
                      ": line 5: dword data must be 1 to 8 hex digits; no settings read from it\n");
}

TEST_F(Registry, UnreadableFilesAreReportedWithoutWaiting) {
  const std::string directory = path("a-directory");
  ASSERT_EQ(mkdir(directory.c_str(), 0700), 0);
  const std::string fifo = path("a-fifo");
  // Nothing ever writes to this FIFO, so an ordinary blocking open for reading would hang the test
  // here.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& file : {directory, fifo}) {
    setenv("QVCRT_REGISTRY", file.c_str(), 1);
    // The environment is taken in by this call, so it must follow setenv and come before the open.
    platform::host_settings_read();
    // A new capture for each file, so each comparison sees one message.
    DebugCapture capture;
    EXPECT_EQ(platform::reg_open_local_machine("SOFTWARE"), nullptr);
    EXPECT_EQ(capture.text(),
              "registry file " + file + ": Invalid argument; no settings read from it\n");
  }
}

TEST_F(Registry, OversizedFileIsRefused) {
  const std::string file = path("huge.reg");
  // truncate does not create files, so this fails while the path is missing; the stream below
  // creates it empty.
  ASSERT_EQ(truncate(file.c_str(), 0), -1);  // not there yet
  { std::ofstream create(file); }
  // 17 << 20 is 17 MiB, or 17825792 bytes, just past the 16 MiB limit. The file is extended
  // without writing its contents.
  ASSERT_EQ(truncate(file.c_str(), 17 << 20), 0);
  setenv("QVCRT_REGISTRY", file.c_str(), 1);
  platform::host_settings_read();
  DebugCapture capture;
  EXPECT_EQ(platform::reg_open_local_machine("SOFTWARE"), nullptr);
  EXPECT_NE(capture.text().find("larger than 16 MiB"), std::string::npos) << capture.text();
}

TEST_F(Registry, RegistryVariableNamesTheFile) {
  const std::string elsewhere = path("elsewhere.reg");
  write_file("elsewhere.reg", "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Elsewhere]\n");
  // Left in place throughout, so that the later checks show the variable replaces this file rather
  // than adding to it.
  write_registry("[HKEY_LOCAL_MACHINE\\Default]\r\n");
  // The temporary lives until the end of the statement, so the key is closed right after the
  // check.
  EXPECT_NE(OpenKey("Default").key, nullptr);
  setenv("QVCRT_REGISTRY", elsewhere.c_str(), 1);
  platform::host_settings_read();
  EXPECT_EQ(OpenKey("Default").key, nullptr);
  EXPECT_NE(OpenKey("Elsewhere").key, nullptr);
}

// Each open from the root reads the file again; a key keeps the read it came from.
TEST_F(Registry, OpenKeysKeepTheirReading) {
  write_registry("[HKEY_LOCAL_MACHINE\\A\\Old]\r\n");
  OpenKey a("A");
  ASSERT_NE(a.key, nullptr);
  write_registry("[HKEY_LOCAL_MACHINE\\A\\New]\r\n");
  // Looks in the reading that a.key holds, where Old still exists although the file on disk now
  // has only New.
  platform::RegKey* old_subkey = platform::reg_open_subkey(a.key, "Old");
  EXPECT_NE(old_subkey, nullptr);
  platform::reg_close(old_subkey);
  EXPECT_NE(OpenKey("A\\New").key, nullptr);
  EXPECT_EQ(OpenKey("A\\Old").key, nullptr);
}

// Start-up and sessions on one thread, while another rewrites the file: every
// read sees one whole file or the other.
TEST_F(Registry, ConcurrentReadersSeeWholeFiles) {
  // Written before the threads start, so that a reader which finds no key has hit a real gap and
  // not a late first write.
  write_registry("[HKEY_LOCAL_MACHINE\\K]\r\n\"v\"=dword:00000001\r\n");
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (int i = 0; i < 50; ++i) {
      // Alternates between 1 and 2, the two numbers that a reader accepts.
      write_registry("[HKEY_LOCAL_MACHINE\\K]\r\n\"v\"=dword:0000000" + std::to_string(1 + i % 2) +
                     "\r\n");
    }
    done.store(true);
  });
  std::vector<std::thread> readers;
  std::atomic<int> bad{0};
  for (int r = 0; r < 3; ++r) {
    readers.emplace_back([&] {
      // At least 50 reads, and more for as long as the writer is busy, so reading does not end
      // before the last rewrite.
      for (int i = 0; i < 50 || !done.load(); ++i) {
        OpenKey key("K");
        std::uint32_t number = 0;
        // A null key counts as bad as well: the file must not be missing or half written at any
        // moment during a rewrite.
        if (key.key == nullptr || !read_setting(key.key, "v", number) ||
            (number != 1 && number != 2))
          ++bad;
      }
    });
  }
  writer.join();
  for (std::thread& reader : readers) reader.join();
  EXPECT_EQ(bad.load(), 0);
}

}  // namespace
