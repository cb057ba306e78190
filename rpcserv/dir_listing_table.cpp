#include "rpcserv/dir_listing_table.h"

#include <mutex>
#include <new>
#include <vector>

namespace rpcserv {
namespace {

constexpr std::uint32_t kIndexMask = (std::uint32_t{1} << kDirHandleIndexBits) - 1;
// Generations run 1 .. kGenerationLimit - 1, so no handle is 0.
constexpr std::uint32_t kGenerationLimit = std::uint32_t{1} << (32 - kDirHandleIndexBits);

struct Slot {
  // Of the listing held, or of the last one; 0 for a slot never used.
  std::uint32_t generation = 0;
  std::int32_t owner = -1;
  std::shared_ptr<DirListing> listing;  // null: the slot is free
};

struct Table {
  std::mutex mutex;  // guards every field
  std::vector<Slot> slots;
  std::vector<std::uint32_t> free_slots;
  std::size_t open = 0;
};

// Never destroyed: server threads may still serve while the process exits.
Table& table() {
  static Table* instance = new Table;
  return *instance;
}

std::uint32_t next_generation(std::uint32_t generation) {
  return generation + 1 < kGenerationLimit ? generation + 1 : 1;
}

DirHandle handle_of(std::uint32_t index, std::uint32_t generation) {
  return (generation << kDirHandleIndexBits) | index;
}

// The slot that holds `handle` open for `owner`, or null. Table mutex held.
Slot* held_slot(Table& t, DirHandle handle, std::int32_t owner) {
  const std::uint32_t index = handle & kIndexMask;
  if (index >= t.slots.size()) return nullptr;
  Slot& slot = t.slots[index];
  if (!slot.listing || slot.generation != handle >> kDirHandleIndexBits || slot.owner != owner) {
    return nullptr;
  }
  return &slot;
}

// A free slot's index; false when the table is full. Table mutex held; may throw
// bad_alloc while the table grows.
bool claim_slot(Table& t, std::uint32_t* index) {
  if (!t.free_slots.empty()) {
    *index = t.free_slots.back();
    t.free_slots.pop_back();
    return true;
  }
  if (t.slots.size() >= kMaxDirListings) return false;
  // Room for the slot's return first, so that freeing it later cannot fail.
  if (t.free_slots.capacity() <= t.slots.size()) t.free_slots.reserve(2 * t.slots.size() + 8);
  t.slots.emplace_back();
  *index = static_cast<std::uint32_t>(t.slots.size() - 1);
  return true;
}

// Listings `owner` holds. Table mutex held.
std::size_t held_by(const Table& t, std::int32_t owner) {
  std::size_t count = 0;
  for (const Slot& slot : t.slots) {
    if (slot.listing && slot.owner == owner) ++count;
  }
  return count;
}

void release_slot(Table& t, Slot& slot) {
  slot.listing.reset();
  slot.owner = -1;
  t.free_slots.push_back(static_cast<std::uint32_t>(&slot - t.slots.data()));
  --t.open;
}

}  // namespace

DirHandle add_dir_listing(std::int32_t owner, std::unique_ptr<DirListing> listing,
                          std::size_t owner_limit, bool* over_limit) {
  Table& t = table();
  if (over_limit != nullptr) *over_limit = false;
  try {
    std::shared_ptr<DirListing> shared(std::move(listing));
    std::lock_guard<std::mutex> lock(t.mutex);
    if (held_by(t, owner) >= owner_limit) {
      if (over_limit != nullptr) *over_limit = true;
      return kNoDirHandle;
    }
    std::uint32_t index = 0;
    if (!claim_slot(t, &index)) return kNoDirHandle;
    Slot& slot = t.slots[index];
    slot.generation = next_generation(slot.generation);
    slot.owner = owner;
    slot.listing = std::move(shared);
    ++t.open;
    return handle_of(index, slot.generation);
  } catch (const std::bad_alloc&) {
    return kNoDirHandle;
  }
}

std::size_t dir_listings_of(std::int32_t owner) {
  Table& t = table();
  std::lock_guard<std::mutex> lock(t.mutex);
  return held_by(t, owner);
}

std::shared_ptr<DirListing> find_dir_listing(DirHandle handle, std::int32_t owner) {
  Table& t = table();
  std::lock_guard<std::mutex> lock(t.mutex);
  Slot* slot = held_slot(t, handle, owner);
  return slot != nullptr ? slot->listing : nullptr;
}

std::shared_ptr<DirListing> take_dir_listing(DirHandle handle, std::int32_t owner) {
  Table& t = table();
  std::lock_guard<std::mutex> lock(t.mutex);
  Slot* slot = held_slot(t, handle, owner);
  if (slot == nullptr) return nullptr;
  std::shared_ptr<DirListing> listing = std::move(slot->listing);
  release_slot(t, *slot);
  return listing;
}

void close_node_dir_listings(std::int32_t owner) {
  Table& t = table();
  std::lock_guard<std::mutex> lock(t.mutex);
  // A listing a request is using closes when that request lets it go.
  for (Slot& slot : t.slots) {
    if (slot.listing && slot.owner == owner) release_slot(t, slot);
  }
}

namespace testing {

std::size_t open_dir_listings() {
  Table& t = table();
  std::lock_guard<std::mutex> lock(t.mutex);
  return t.open;
}

}  // namespace testing
}  // namespace rpcserv
