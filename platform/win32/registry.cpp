// The registry under HKEY_LOCAL_MACHINE, read access only.
#include "platform/registry.h"

#include <windows.h>

#include <new>

namespace platform {

// Owns one open registry handle; each successful open must be paired with reg_close, which
// releases both the handle and this wrapper.
struct RegKey {
  HKEY key;
};

namespace {

// The parent is only borrowed, so closing the result leaves it open.
RegKey* open_under(HKEY parent, const char* path) {
  HKEY key = nullptr;
  if (::RegOpenKeyExA(parent, path, 0, KEY_READ, &key) != ERROR_SUCCESS) return nullptr;
  auto* opened = new (std::nothrow) RegKey{key};
  // Without a wrapper no caller could ever close the handle, so it is released here.
  if (opened == nullptr) ::RegCloseKey(key);
  return opened;
}

}  // namespace

RegKey* reg_open_local_machine(const char* path) {
  if (path == nullptr) return nullptr;
  return open_under(HKEY_LOCAL_MACHINE, path);
}

RegKey* reg_open_subkey(RegKey* key, const char* name) {
  if (key == nullptr || name == nullptr) return nullptr;
  return open_under(key->key, name);
}

// On entry *size is the capacity of data, on return the value's length: a 10-byte value with *size
// 4 returns false but sets *size to 10. Null data with a size asks for the length alone.
bool reg_query_value(RegKey* key, const char* name, void* data, std::uint32_t* size,
                     std::uint32_t* type) {
  if (key == nullptr || (data != nullptr && size == nullptr)) return false;
  DWORD value_type = 0;
  DWORD value_size = size != nullptr ? *size : 0;
  const LONG status = ::RegQueryValueExA(key->key, name, nullptr, &value_type,
                                         static_cast<BYTE*>(data), size != nullptr ? &value_size : nullptr);
  // ERROR_MORE_DATA still reports the size and type, as the call does.
  if (status != ERROR_SUCCESS && status != ERROR_MORE_DATA) return false;
  if (type != nullptr) *type = value_type;
  if (size != nullptr) *size = value_size;
  return status == ERROR_SUCCESS;
}

void reg_close(RegKey* key) {
  if (key == nullptr) return;
  ::RegCloseKey(key->key);
  delete key;
}

}  // namespace platform
