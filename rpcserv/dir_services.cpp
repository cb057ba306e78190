// The directory-listing services: open a listing of a host directory, deliver
// its next entry into a DspDirent, rewind it, close it. The DSP program holds a
// 32-bit handle from the listing table, never a host address; a handle that was
// not issued to this node, or was closed already, is refused with EBADF and
// touches nothing.
#include <cstdint>
#include <cstring>

#include "platform/dir_search.h"
#include "platform/errors.h"
#include "rpcserv/dir_listing.h"
#include "rpcserv/dir_listing_table.h"
#include "rpcserv/node_quotas.h"
#include "rpcserv/node_registry.h"
#include "rpcserv/path_policy.h"
#include "rpcserv/request.h"
#include "rpcserv/services.h"

namespace rpcserv {
namespace {

using platform::host_errno::kEBADF;
using platform::host_errno::kEINVAL;
using platform::host_errno::kEMFILE;
using platform::host_errno::kENAMETOOLONG;
using platform::host_errno::kENOENT;
using platform::host_errno::kENOMEM;

// DspDirent: the word at 0 is the DSP program's own; then the entry number, the
// size of the name with its zero, and the name.
constexpr std::uint32_t kDirentEntryNumber = 4;
constexpr std::uint32_t kDirentNameSize = 8;
constexpr std::uint32_t kDirentName = 12;
constexpr std::size_t kDirentNameLimit = 4096;  // with the zero

// Failure result of every listing service.
constexpr std::int32_t kFailed = 0;

// Whether the request's node is still the registration the request started on.
// A listing opened by a request whose node was removed meanwhile would outlive
// the removal's clean-up.
bool node_still_registered(const Request& request) {
  return registered_node(request.node_number()).get() == &request.node();
}

std::int32_t host_error_of(DirOutcome outcome) {
  // At the end errno keeps the 0 the read starts with.
  return outcome == DirOutcome::end ? 0 : kEINVAL;
}

}  // namespace

void serve_opendir(Request& request) {
  // Whatever the host's reason, a path that cannot be listed is "no such
  // directory"; one too long for the host is refused before it costs memory.
  static_assert(kPathLimit <= platform::kDirSearchPathMax);
  const DspString path = request.string(BlockWord::arg1);
  if (path.status() == DspString::Status::too_long) return request.finish(kFailed, kENOENT);
  if (!path) return request.refuse(path, kFailed);
  if (!files_allow(request, "opendir", PathUse::read, kFailed)) return;
  if (!host_path_allowed(request, path.c_str(), kFailed)) return;
  // Over the node's quota nothing is opened.
  const std::size_t quota = node_quotas().listings;
  if (dir_listings_of(request.node_number()) >= quota) return request.finish(kFailed, kEMFILE);
  std::unique_ptr<DirListing> listing = DirListing::create(path.c_str(), request.node().confinement);
  if (!listing) return request.finish(kFailed, kENOMEM);
  if (!listing->start()) {
    // Leaving the root is refused as such; any other failure is no such directory.
    if (node_root(request) != nullptr && platform::beneath_last_was_escape()) {
      report_if_escape(request, "opendir");
      return request.finish(kFailed, platform::host_errno::kEACCES);
    }
    return request.finish(kFailed, kENOENT);
  }
  bool over_quota = false;
  const DirHandle handle =
      add_dir_listing(request.node_number(), std::move(listing), quota, &over_quota);
  if (handle == kNoDirHandle) return request.finish(kFailed, over_quota ? kEMFILE : kENOMEM);
  if (!node_still_registered(request)) {
    take_dir_listing(handle, request.node_number());
    return request.finish(kFailed, kEBADF);
  }
  request.finish(static_cast<std::int32_t>(handle));
}

void serve_readdir(Request& request) {
  const std::shared_ptr<DirListing> listing =
      find_dir_listing(request.arg(1), request.node_number());
  if (!listing) return request.finish(kFailed, kEBADF);
  // A record that cannot even hold its fixed words costs no entry.
  if (!request.record(BlockWord::result, kDirentName)) return request.fault(kFailed);

  std::lock_guard<std::mutex> lock(listing->mutex());
  const DirEntry entry = listing->next();
  if (entry.outcome != DirOutcome::delivered) {
    return request.finish(kFailed, host_error_of(entry.outcome));
  }
  const std::size_t size = entry.name_length + 1;
  // The entry counts as delivered: the next read goes on with the following one.
  if (size > kDirentNameLimit) return request.finish(kFailed, kENAMETOOLONG);
  const auto dirent =
      request.record(BlockWord::result, kDirentName + static_cast<std::uint32_t>(size));
  if (!dirent) return request.fault(kFailed);
  dirent->write32(kDirentEntryNumber, entry.number);
  dirent->write32(kDirentNameSize, static_cast<std::uint32_t>(size));
  std::memcpy(dirent->bytes(kDirentName, static_cast<std::uint32_t>(size)), entry.name, size);
  // `result` keeps the record's address.
  request.set_error(0);
}

void serve_rewinddir(Request& request) {
  const std::shared_ptr<DirListing> listing =
      find_dir_listing(request.word(BlockWord::result), request.node_number());
  if (!listing) return request.finish(kFailed, kEBADF);
  {
    std::lock_guard<std::mutex> lock(listing->mutex());
    listing->rewind();
  }
  // `result` keeps the handle.
  request.set_error(request.source_error());
}

void serve_closedir(Request& request) {
  std::shared_ptr<DirListing> listing = take_dir_listing(request.arg(1), request.node_number());
  if (!listing) return request.finish(kFailed, kEBADF);
  // Closes the search now, or when a request still reading it lets it go.
  listing.reset();
  request.finish(0);
}

}  // namespace rpcserv
