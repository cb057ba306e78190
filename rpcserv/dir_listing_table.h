// The open directory listings of all nodes, and the 32-bit handles that DSP
// programs hold for them. A handle names a slot and the slot's generation at
// the time it was issued, so a handle of a listing that was closed is refused
// even after its slot holds another listing. Each listing belongs to the node
// that opened it; a node's listings are closed when the node is removed.
#ifndef RPCSERV_DIR_LISTING_TABLE_H
#define RPCSERV_DIR_LISTING_TABLE_H

#include <cstddef>
#include <cstdint>
#include <memory>

#include "rpcserv/dir_listing.h"

namespace rpcserv {

using DirHandle = std::uint32_t;

// Never issued: HC_OPENDIR's failure result.
inline constexpr DirHandle kNoDirHandle = 0;

// Listings open at once, over all nodes. Every one holds a host descriptor, so
// the host's own limit is usually reached first.
inline constexpr std::uint32_t kDirHandleIndexBits = 14;
inline constexpr std::size_t kMaxDirListings = std::size_t{1} << kDirHandleIndexBits;

// Files `listing` for node `owner` and returns its handle; kNoDirHandle when the
// table is full, memory runs out or `owner` holds `owner_limit` listings already
// (*over_limit true then); the listing is closed in each case.
DirHandle add_dir_listing(std::int32_t owner, std::unique_ptr<DirListing> listing,
                          std::size_t owner_limit = SIZE_MAX, bool* over_limit = nullptr);

// Listings node `owner` holds open.
std::size_t dir_listings_of(std::int32_t owner);

// The listing of `handle` if `owner` holds it open; null for a handle never
// issued, one closed already, or another node's.
std::shared_ptr<DirListing> find_dir_listing(DirHandle handle, std::int32_t owner);

// Takes the listing out of the table (null as for find_dir_listing); it closes
// when the last request that uses it lets it go.
std::shared_ptr<DirListing> take_dir_listing(DirHandle handle, std::int32_t owner);

// Closes every listing of node `owner`.
void close_node_dir_listings(std::int32_t owner);

namespace testing {

// Listings in the table, of all nodes.
std::size_t open_dir_listings();

}  // namespace testing
}  // namespace rpcserv

#endif
