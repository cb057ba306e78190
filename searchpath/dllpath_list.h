// Inside the search path: what the lookup reads of the list.
#ifndef SEARCHPATH_DLLPATH_LIST_H
#define SEARCHPATH_DLLPATH_LIST_H

#include <cstddef>

namespace searchpath {

// The list's directories, newest first, as they stood when the snapshot was taken.
// Only the pointers are copied: the strings belong to the list, which never frees
// them, so they outlive the lock and any later addition.
class DirectorySnapshot {
 public:
  DirectorySnapshot();
  ~DirectorySnapshot();
  DirectorySnapshot(const DirectorySnapshot&) = delete;
  DirectorySnapshot& operator=(const DirectorySnapshot&) = delete;

  std::size_t size() const { return count_; }
  const char* operator[](std::size_t index) const { return entries_[index]; }

 private:
  const char** entries_ = nullptr;
  std::size_t count_ = 0;
};

}  // namespace searchpath

#endif
