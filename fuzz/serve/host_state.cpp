/*
 * Puts the process back into a known state around fuzz inputs: the files on disk, the environment
 * and the open descriptors. renew_scratch() rebuilds the directory tree and leaves the process
 * inside the work directory, where relative paths then resolve. tree_beside_work() describes what
 * lies outside that directory, so that two of its results can be compared to find a change. The
 * environment is copied when a snapshot is constructed and put back by restore(), while
 * close_all() closes the handles it has on record. Setup steps that fail abort the process instead
 * of letting an input run on a half-built state.
 */
#include "fuzz/serve/host_state.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "platform/descriptor_table.h"
#include "platform/file.h"
#include "platform/sockets.h"

extern char** environ;

namespace crt_fuzz::serve {
namespace {

namespace fs = std::filesystem;

[[noreturn]] void give_up(const char* step, const std::string& detail) {
  std::fprintf(stderr, "serve fuzz target: %s %s\n", step, detail.c_str());
  std::abort();
}

void write_file(const fs::path& path, const char* text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
  if (!out) give_up("cannot write", path.string());
}

// Cuts at the first '=', so "A=b=c" gives "A". An entry without one is returned whole, and one
// that starts with '=' gives an empty name.
std::string name_of(const std::string& entry) { return entry.substr(0, entry.find('=')); }

}  // namespace

// scratch should be an absolute path: it is used again after the chdir into it, where a relative
// one would be looked up from the new directory.
void renew_scratch(const std::string& scratch) {
  std::error_code error;
  // Out first: the input may have removed the work directory under us.
  if (chdir(scratch.c_str()) != 0) give_up("cannot enter", scratch);
  for (const auto& entry : fs::directory_iterator(scratch, error)) {
    // An input may have taken away the owner's rights to a directory, which would stop remove_all
    // from emptying it. An error here is overwritten by the next call, so only the removal decides
    // whether to give up.
    fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add, error);
    fs::remove_all(entry.path(), error);
    if (error) give_up("cannot empty", entry.path().string());
  }
  const fs::path work = fs::path(scratch) / kWorkDirectory;
  // Creates the work directory too, as the missing parent of the subdirectory.
  fs::create_directories(work / kSubdirectory, error);
  fs::create_directories(work / kEmptyDirectory, error);
  if (error) give_up("cannot make", work.string());
  write_file(work / kDataFile, kDataText);
  write_file(work / kEmptyFile, "");
  write_file(work / kLibraryFile, "a DSP library file\n");
  write_file(work / kSubdirectory / "one", "1\n");
  write_file(work / kSubdirectory / "two", "2\n");
  write_file(fs::path(scratch) / kBesideFile, "beside the work directory\n");
  fs::create_directories(fs::path(scratch) / kBesideDirectory / "inner", error);
  // Both links lead out of the work directory, one by a full path and one by a relative path. A
  // relative target is resolved from the directory that holds the link, so "../beside" means
  // "beside" in scratch.
  fs::create_symlink(fs::path(scratch) / kBesideDirectory, work / kLinkOutAbsolute, error);
  fs::create_symlink("../beside", work / kLinkOutRelative, error);
  if (error) give_up("cannot make", (fs::path(scratch) / kBesideDirectory).string());
  // Comes last, when the tree is complete.
  if (chdir(work.c_str()) != 0) give_up("cannot enter", work.string());
}

std::map<std::string, std::string> tree_beside_work(const std::string& scratch) {
  std::map<std::string, std::string> seen;
  const fs::path work = fs::path(scratch) / kWorkDirectory;
  std::error_code error;
  // The walk does not enter directories through links. If it fails midway, it stops and the
  // entries gathered so far are returned.
  for (auto it = fs::recursive_directory_iterator(scratch, error); !error && it != fs::recursive_directory_iterator();
       it.increment(error)) {
    const fs::path& path = it->path();
    if (path == work) {
      // Without this the walk would go down into the work directory, whose contents an input may
      // change freely. The directory itself is not recorded either.
      it.disable_recursion_pending();
      continue;
    }
    std::string what;
    // Looks at the link and not at its target, so a link to a directory is recorded as a link.
    const fs::file_status status = it->symlink_status(error);
    if (fs::is_symlink(status)) {
      what = "link " + fs::read_symlink(path, error).string();
    } else if (fs::is_directory(status)) {
      what = "directory";
    } else {
      std::ifstream in(path, std::ios::binary);
      what = "file " + std::string(std::istreambuf_iterator<char>(in), {});
    }
    // The mode is written in decimal: a file with permissions 0644 ends in " mode 420". A change
    // of permissions alone therefore alters the text.
    what += " mode " + std::to_string(static_cast<unsigned>(status.permissions()));
    seen[fs::relative(path, scratch, error).generic_string()] = what;
  }
  return seen;
}

EnvironmentSnapshot::EnvironmentSnapshot() {
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry)
    entries_.emplace_back(*entry);
}

void EnvironmentSnapshot::restore() const {
  // Unset everything that was not there, by name, from a copy: unsetenv
  // changes the table being walked.
  std::vector<std::string> now;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry)
    now.emplace_back(*entry);
  for (const std::string& entry : now) {
    const std::string name = name_of(entry);
    bool kept = false;
    // Whole names are compared, so a new variable whose name merely begins like an old one is
    // still removed.
    for (const std::string& old : entries_) kept = kept || name_of(old) == name;
    if (!kept && !name.empty()) unsetenv(name.c_str());
  }
  for (const std::string& old : entries_) {
    const std::string name = name_of(old);
    const char* value = std::getenv(name.c_str());
    // Skips the name and its '=': for "A=b=c" the name has length 1 and the value wanted is "b=c".
    const std::string wanted = old.substr(name.size() + 1);
    // Sets again what was unset or changed, and leaves variables that still hold their old value
    // alone.
    if (value == nullptr || wanted != value) setenv(name.c_str(), wanted.c_str(), 1);
  }
}

int lowest_free_descriptor() {
  // open returns the lowest unused number, which is the answer sought. It stays free only until
  // the next open, and a higher result on a later call means that the earlier number is now in
  // use.
  const int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (fd < 0) give_up("cannot open", "/dev/null");
  close(fd);
  return fd;
}

void IssuedHandles::close_all() {
  for (std::int32_t handle : handles_) {
    // The descriptor table is asked at closing time, so a handle that is no longer issued is
    // skipped, and a number now used for another kind is closed in the way that kind needs.
    if (platform::descriptor_is_issued(handle, platform::DescriptorKind::file)) {
      platform::file_close(handle);
    } else if (platform::descriptor_is_issued(handle, platform::DescriptorKind::socket)) {
      // Reset rather than closed in order: no TIME_WAIT keeps the next input
      // from binding the same port.
      const linger reset{1, 0};
      ::setsockopt(handle, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
      platform::socket_close(handle);
    }
  }
  handles_.clear();
}

}  // namespace crt_fuzz::serve
