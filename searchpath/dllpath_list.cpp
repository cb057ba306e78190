// The search path list: one block holding the 16-bit capacity and count and
// capacity + 1 entry slots, the slots past `count` always null.
#include "searchpath/dllpath_list.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include "platform/debug_output.h"
#include "platform/path.h"
#include "platform/printable_text.h"
#include "searchpath/dllpath.h"
#include "searchpath/dllpath_testing.h"

namespace searchpath {
namespace {

struct alignas(char*) DLLPathList {
  std::uint16_t capacity;
  std::uint16_t count;
  // The capacity + 1 slots follow the header in the same block.
  char** entries() { return reinterpret_cast<char**>(this + 1); }
};

std::size_t block_size(std::size_t capacity) {
  return sizeof(DLLPathList) + (capacity + 1) * sizeof(char*);
}

// Guards gDLLPathList and everything in it. Constant-initialised and trivially
// destroyed, so it stays usable while the process exits.
std::mutex gDLLPathMutex;
DLLPathList* gDLLPathList = nullptr;

std::atomic<testing::Allocator> gAllocate{nullptr};
std::atomic<std::uint16_t> gMaxDirectories{kDLLPathMaxDirectories};

DLLPathList* new_list(std::uint16_t capacity) {
  void* block = DLLPath_alloc(block_size(capacity));
  std::memset(block, 0, block_size(capacity));
  auto* list = new (block) DLLPathList{capacity, 0};
  return list;
}

// Doubles the capacity: a new block with the old slots and nulls after them.
void grow(DLLPathList*& list) {
  const std::uint16_t old_capacity = list->capacity;
  DLLPathList* grown = new_list(static_cast<std::uint16_t>(old_capacity * 2));
  grown->count = list->count;
  std::memcpy(grown->entries(), list->entries(), (old_capacity + 1) * sizeof(char*));
  std::free(list);
  list = grown;
}

// A directory already listed moves to the newest place: the lookup then tries
// the same candidates as it would with a second copy, minus the repeats.
bool move_to_newest(DLLPathList* list, const char* directory) {
  char** entries = list->entries();
  for (std::size_t i = 0; i < list->count; ++i) {
    if (std::strcmp(entries[i], directory) != 0) continue;
    char* existing = entries[i];
    std::memmove(entries + i, entries + i + 1, (list->count - i - 1) * sizeof(char*));
    entries[list->count - 1] = existing;
    return true;
  }
  return false;
}

void to_host_separators(char* path) {
  if constexpr (platform::kAltPathSeparator != '\0') {
    for (char* p = path; *p != '\0'; ++p) {
      if (*p == platform::kAltPathSeparator) *p = platform::kPathSeparator;
    }
  }
}

void report_full(const char* directory) {
  // Formatted without allocating: this runs on the path of a C export.
  char line[kDLLPathBufferSize];
  const int length = std::snprintf(
      line, sizeof line, "DLLPath_add: search path full (%u directories), not added: %s\n",
      unsigned{gMaxDirectories.load()}, platform::PrintableText(directory).c_str());
  if (length < 0) return;
  if (static_cast<std::size_t>(length) >= sizeof line) line[sizeof line - 2] = '\n';
  platform::debug_output_write(line);
}

// Stores `copy` (owned by the caller until stored). False when the list is full.
bool store(char* copy) {
  std::lock_guard<std::mutex> lock(gDLLPathMutex);
  if (gDLLPathList == nullptr) gDLLPathList = new_list(kDLLPathInitialCapacity);
  if (move_to_newest(gDLLPathList, copy)) {
    std::free(copy);
    return true;
  }
  if (gDLLPathList->count == gDLLPathList->capacity) {
    // The 16-bit capacity cannot double again.
    if (gDLLPathList->capacity >= gMaxDirectories.load()) return false;
    grow(gDLLPathList);
  }
  gDLLPathList->entries()[gDLLPathList->count++] = copy;
  return true;
}

}  // namespace

DirectorySnapshot::DirectorySnapshot() {
  std::lock_guard<std::mutex> lock(gDLLPathMutex);
  if (gDLLPathList == nullptr || gDLLPathList->count == 0) return;
  count_ = gDLLPathList->count;
  entries_ = static_cast<const char**>(DLLPath_alloc(count_ * sizeof(char*)));
  char** entries = gDLLPathList->entries();
  for (std::size_t i = 0; i < count_; ++i) entries_[i] = entries[count_ - 1 - i];
}

DirectorySnapshot::~DirectorySnapshot() {
  // The caller reports the last open attempt's error: keep it.
  const int saved = errno;
  std::free(entries_);
  errno = saved;
}

namespace testing {

void reset_list() {
  std::lock_guard<std::mutex> lock(gDLLPathMutex);
  if (gDLLPathList == nullptr) return;
  for (std::size_t i = 0; i < gDLLPathList->count; ++i) std::free(gDLLPathList->entries()[i]);
  std::free(gDLLPathList);
  gDLLPathList = nullptr;
}

void set_allocator(Allocator allocate) { gAllocate.store(allocate); }

void set_max_directories(std::uint16_t max_directories) {
  gMaxDirectories.store(max_directories == 0 ? kDLLPathMaxDirectories : max_directories);
}

std::uint16_t capacity() {
  std::lock_guard<std::mutex> lock(gDLLPathMutex);
  return gDLLPathList == nullptr ? 0 : gDLLPathList->capacity;
}

std::uint16_t count() {
  std::lock_guard<std::mutex> lock(gDLLPathMutex);
  return gDLLPathList == nullptr ? 0 : gDLLPathList->count;
}

}  // namespace testing
}  // namespace searchpath

void* DLLPath_alloc(std::size_t size) {
  const searchpath::testing::Allocator allocate = searchpath::gAllocate.load();
  void* memory = allocate != nullptr ? allocate(size) : std::malloc(size);
  if (memory == nullptr && size != 0) {
    std::fputs("out of space\n", stderr);
    std::exit(-1);
  }
  return memory;
}

void DLLPath_add(const char* directory) {
  if (directory == nullptr || directory[0] == '\0') return;
  const std::size_t length = std::strlen(directory);
  auto* copy = static_cast<char*>(DLLPath_alloc(length + 1));
  std::memcpy(copy, directory, length + 1);
  searchpath::to_host_separators(copy);
  if (!searchpath::store(copy)) {
    searchpath::report_full(copy);
    std::free(copy);
  }
}
