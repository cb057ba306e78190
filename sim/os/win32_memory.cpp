// Board memory on Windows: a section backed by the paging file (zero-filled when
// made), mapped here and, through a handle of its own, by the DSP side.
#include <atomic>
#include <cstring>

#include "sim/os/os.h"
#include "sim/os/win32_handle.h"

namespace qvsim::os {

void handle_close(Handle handle) {
  if (handle != kNoHandle && handle != 0) ::CloseHandle(handle_of(handle));
}

namespace {

// The DSP side maps board memory far above where the system places the host's
// views, so that its mapping is never at the host's address, also in a child
// process whose address space is laid out as the host's was; each mapping gets
// a place of its own (64 KiB granularity).
constexpr std::uintptr_t kDspSideBase = 0x500000000000u;
std::atomic<std::uintptr_t> g_dsp_side_next{kDspSideBase};

void* dsp_side_place(std::uint32_t size) {
  std::uintptr_t span = (std::uintptr_t{size} + 0xFFFF) & ~std::uintptr_t{0xFFFF};
  return reinterpret_cast<void*>(g_dsp_side_next.fetch_add(span));
}

bool map_view(HANDLE section, std::uint32_t size, void* place, Memory* out) {
  // Fails when the section is smaller than the view asked for.
  void* view = ::MapViewOfFileEx(section, FILE_MAP_ALL_ACCESS, 0, 0, size, place);
  if (view == nullptr && place != nullptr) view = ::MapViewOfFile(section, FILE_MAP_ALL_ACCESS, 0, 0, size);
  if (view == nullptr) return false;
  *out = Memory{handle_value(section), view, size};
  return true;
}

}  // namespace

bool memory_create(const char* /*name*/, std::uint32_t size, Memory* out) {
  *out = Memory{};
  HANDLE section = ::CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, size, nullptr);
  if (section == nullptr) return false;
  if (!map_view(section, size, nullptr, out)) {
    ::CloseHandle(section);
    return false;
  }
  return true;
}

bool memory_map(Handle object, std::uint32_t size, Memory* out) {
  *out = Memory{};
  HANDLE section = duplicate(handle_of(object), false);
  if (section == nullptr) return false;
  if (!map_view(section, size, dsp_side_place(size), out)) {
    ::CloseHandle(section);
    return false;
  }
  return true;
}

void* memory_map_part(Handle object, std::uint64_t offset, std::uint32_t size) {
  // Fails when the section ends before offset + size.
  return ::MapViewOfFile(handle_of(object), FILE_MAP_ALL_ACCESS, static_cast<DWORD>(offset >> 32),
                         static_cast<DWORD>(offset), size);
}

void memory_unmap_part(void* view, std::uint32_t /*size*/) {
  if (view != nullptr) ::UnmapViewOfFile(view);
}

// A section cannot be emptied in place; every view shows the same pages, so
// zeroing through ours zeroes it for all.
void memory_zero(Memory& memory) { std::memset(memory.view, 0, memory.size); }

void memory_release(Memory& memory) {
  if (memory.view != nullptr) ::UnmapViewOfFile(memory.view);
  handle_close(memory.handle);
  memory = Memory{};
}

}  // namespace qvsim::os
