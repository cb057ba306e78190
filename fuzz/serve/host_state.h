// The host state one input of the dispatcher's fuzz target may change, put back
// before the next, so that every input runs on the same host and can be
// replayed alone: the scratch tree, the environment, and the descriptors the
// input was handed.
#ifndef FUZZ_SERVE_HOST_STATE_H
#define FUZZ_SERVE_HOST_STATE_H

#include <cstdint>
#include <set>
#include <map>
#include <string>
#include <vector>

namespace crt_fuzz::serve {

// Below the scratch directory: the directory an input works in, deep enough
// that a few ".." stay inside the tree that is renewed for every input.
inline constexpr const char kWorkDirectory[] = "a/b/work";

// The files of the work directory, relative to it, that the seeds name.
inline constexpr const char kDataFile[] = "data.txt";
inline constexpr const char kDataText[] = "line one\nline two\nthe third line, a little longer\n";
inline constexpr const char kEmptyFile[] = "empty";
inline constexpr const char kLibraryFile[] = "lib.out";
inline constexpr const char kSubdirectory[] = "sub";  // holding "one" and "two"
inline constexpr const char kEmptyDirectory[] = "emptydir";

// Beside the work directory, for the inputs confined beneath it: a file and a
// directory that must stay as they are, and links in the work directory that
// lead to them (absolute and relative), for inputs to try.
inline constexpr const char kBesideFile[] = "a/beside.txt";
inline constexpr const char kBesideDirectory[] = "a/b/beside";
inline constexpr const char kLinkOutAbsolute[] = "out-abs";
inline constexpr const char kLinkOutRelative[] = "out-rel";

// Empties `scratch`, lays out the work directory again and moves into it.
// Aborts when that fails: no later input could be trusted.
void renew_scratch(const std::string& scratch);

// Everything below `scratch` but the work directory's tree: each name with its
// kind and contents (a link's target; links are not followed).
std::map<std::string, std::string> tree_beside_work(const std::string& scratch);

// The environment as it was at start, put back after an input changed it.
class EnvironmentSnapshot {
 public:
  EnvironmentSnapshot();
  void restore() const;

 private:
  std::vector<std::string> entries_;  // "name=value"
};

// The lowest descriptor number that is free: it goes up when an input leaves a
// descriptor open.
int lowest_free_descriptor();

// Handles the DSP side was given (files, library files, sockets), to close what
// it did not close itself.
class IssuedHandles {
 public:
  void add(std::int32_t handle) { handles_.insert(handle); }
  const std::set<std::int32_t>& handles() const { return handles_; }
  // Closes each through the operation of its kind; the ones closed already
  // are refused there as not issued.
  void close_all();

 private:
  std::set<std::int32_t> handles_;
};

}  // namespace crt_fuzz::serve

#endif
