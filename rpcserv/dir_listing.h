// One open directory listing of a DSP program: the path it was opened with, the
// host search, and how many entries it has delivered since the listing was
// opened or rewound. The first step after an open or a rewind starts the search
// anew, so a rewound listing shows the directory as it is then.
#ifndef RPCSERV_DIR_LISTING_H
#define RPCSERV_DIR_LISTING_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

#include "platform/dir_search.h"

namespace rpcserv {

class Confinement;

// The host directory search listings run on; tests put a fake in its place.
struct DirSearchOps {
  platform::DirSearch* (*open)(const char* path);
  platform::DirStep (*next)(platform::DirSearch* search, const char** name);
  void (*close)(platform::DirSearch* search);
};

enum class DirOutcome {
  delivered,       // an entry: number and name are set
  end,             // no more entries
  restart_failed,  // the search could not be started again; the listing stays open
  read_failed,     // the host could not read on
};

struct DirEntry {
  DirOutcome outcome;
  std::uint32_t number = 0;     // 1 for the first entry after an open or a rewind
  const char* name = nullptr;   // zero-terminated; valid until the listing's next step
  std::size_t name_length = 0;  // without the zero
};

class DirListing {
 public:
  // A listing of `path` (copied), with no search yet; null when memory runs out.
  // With a root, every search of the listing resolves the path beneath it.
  static std::unique_ptr<DirListing> create(const char* path, std::shared_ptr<const Confinement> confinement = nullptr);
  DirListing(const DirListing&) = delete;
  DirListing& operator=(const DirListing&) = delete;
  ~DirListing();

  // Requests on one listing take turns: hold this around start, next, rewind.
  std::mutex& mutex() { return mutex_; }

  // Starts the search, which tells whether the path can be listed at all.
  bool start();
  // The next entry; counted as delivered whatever the caller then does with it.
  DirEntry next();
  // The next step starts the search again from the first entry.
  void rewind() { delivered_ = 0; }

 private:
  DirListing(std::unique_ptr<char[]> path, const DirSearchOps& ops, std::shared_ptr<const Confinement> confinement)
      : path_(std::move(path)), ops_(ops), confinement_(std::move(confinement)) {}

  std::mutex mutex_;
  const std::unique_ptr<char[]> path_;
  // The search a listing was made with serves it to its end.
  const DirSearchOps& ops_;
  // Kept for the root it holds open; null without one.
  const std::shared_ptr<const Confinement> confinement_;
  platform::DirSearch* search_ = nullptr;  // null before the start and after a failed restart
  std::uint32_t delivered_ = 0;            // 0: the next step restarts the search
};

namespace testing {

// Listings made from now on search through `ops`; null restores the host's.
void replace_dir_search(const DirSearchOps* ops);

}  // namespace testing
}  // namespace rpcserv

#endif
