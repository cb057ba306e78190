/*
 * Steps through a directory for a DSP program, reopening the host search whenever no entry has
 * been delivered since creation or rewind. The delivered count thus serves both as entry number
 * and as restart signal. The search functions are bound at creation, so replacing them affects
 * later listings only.
 */
#include "rpcserv/dir_listing.h"

#include <atomic>
#include <cstring>
#include <new>

#include "rpcserv/allocation.h"
#include "rpcserv/node_policy.h"

namespace rpcserv {
namespace {

constexpr DirSearchOps kHostSearch{platform::dir_search_open, platform::dir_search_next,
                                   platform::dir_search_close};

std::atomic<const DirSearchOps*> gDirSearch{&kHostSearch};

}  // namespace

std::unique_ptr<DirListing> DirListing::create(const char* path, std::shared_ptr<const Confinement> confinement) {
  // This asks for the listing object itself; allocate_array asks again for the path. After
  // fail_allocation_after(1) the path copy is therefore the one that fails.
  if (!allocation_allowed()) return nullptr;
  const std::size_t length = std::strlen(path);
  std::unique_ptr<char[]> copy(allocate_array<char>(length + 1));
  if (!copy) return nullptr;
  std::memcpy(copy.get(), path, length + 1);
  return std::unique_ptr<DirListing>(new (std::nothrow)
                                         DirListing(std::move(copy), *gDirSearch.load(), std::move(confinement)));
}

DirListing::~DirListing() { ops_.close(search_); }

bool DirListing::start() {
  // Before the first start this passes null, so a replacement's close must accept it.
  ops_.close(search_);
  const platform::Root* root = confinement_ != nullptr ? confinement_->root() : nullptr;
  search_ = root != nullptr ? platform::beneath_dir_search_open(*root, path_.get()) : ops_.open(path_.get());
  return search_ != nullptr;
}

DirEntry DirListing::next() {
  // A next right after start opens the search a second time.
  if (delivered_ == 0 && !start()) return {DirOutcome::restart_failed};
  const char* name = nullptr;
  switch (ops_.next(search_, &name)) {
    case platform::DirStep::end:
      return {DirOutcome::end};
    case platform::DirStep::failed:
      return {DirOutcome::read_failed};
    case platform::DirStep::entry:
      break;
  }
  ++delivered_;
  return {DirOutcome::delivered, delivered_, name, std::strlen(name)};
}

namespace testing {

void replace_dir_search(const DirSearchOps* ops) {
  gDirSearch.store(ops != nullptr ? ops : &kHostSearch);
}

}  // namespace testing
}  // namespace rpcserv
