// Windows only: settings of a test's own under HKEY_LOCAL_MACHINE. While a
// MachineOverride lives, HKEY_LOCAL_MACHINE in this process stands for a key of
// the process's own (RegOverridePredefKey), so the library reads what the test
// wrote there through its ordinary RegOpenKeyExA calls, and test programs side by
// side never see each other's settings. The settings are written from the text
// of a registry export, the form the Linux tests write to their registry file.
#ifndef TESTS_COMMON_REGISTRY_OVERRIDE_H
#define TESTS_COMMON_REGISTRY_OVERRIDE_H

#include <windows.h>

#include <sstream>
#include <string>

namespace hostregistry {

// Writes the key and value lines of a registry export under `root`, which
// stands for HKEY_LOCAL_MACHINE. The value forms: dword:, "text" (no escapes),
// hex: (binary) and hex(1): (text as UTF-16LE, as exports write it).
inline void write_export_lines(HKEY root, const std::string& lines_text) {
  static const std::string kMachine = "[HKEY_LOCAL_MACHINE\\";
  auto bytes_of = [](const std::string& hex) {
    std::string bytes;
    for (std::size_t at = 0; at + 1 < hex.size(); at += 3)
      bytes.push_back(static_cast<char>(std::stoul(hex.substr(at, 2), nullptr, 16)));
    return bytes;
  };
  std::istringstream lines(lines_text);
  std::string line;
  HKEY key = nullptr;
  while (std::getline(lines, line)) {
    if (line.rfind(kMachine, 0) == 0) {
      if (key != nullptr) ::RegCloseKey(key);
      key = nullptr;
      const std::string path = line.substr(kMachine.size(), line.size() - kMachine.size() - 1);
      ::RegCreateKeyExA(root, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
      continue;
    }
    const std::size_t equals = line.find("\"=");
    if (key == nullptr || line.empty() || line[0] != '"' || equals == std::string::npos) continue;
    const std::string name = line.substr(1, equals - 1);
    const std::string value = line.substr(equals + 2);
    DWORD type = REG_BINARY;
    bool wide = false;
    std::string data;
    if (value.rfind("dword:", 0) == 0) {
      const DWORD number = static_cast<DWORD>(std::stoul(value.substr(6), nullptr, 16));
      type = REG_DWORD;
      data.assign(reinterpret_cast<const char*>(&number), sizeof number);
    } else if (value.rfind("hex(1):", 0) == 0) {
      type = REG_SZ;
      wide = true;
      data = bytes_of(value.substr(7));
    } else if (value.rfind("hex:", 0) == 0) {
      data = bytes_of(value.substr(4));
    } else {
      type = REG_SZ;
      data = value.substr(1, value.size() - 2);
      data.push_back('\0');
    }
    const auto* bytes = reinterpret_cast<const BYTE*>(data.data());
    if (wide) {
      const std::wstring wide_name(name.begin(), name.end());
      ::RegSetValueExW(key, wide_name.c_str(), 0, type, bytes, static_cast<DWORD>(data.size()));
    } else {
      ::RegSetValueExA(key, name.c_str(), 0, type, bytes, static_cast<DWORD>(data.size()));
    }
  }
  if (key != nullptr) ::RegCloseKey(key);
}

class MachineOverride {
 public:
  MachineOverride() : path_("Software\\QvcrtTestMachine" + std::to_string(::GetCurrentProcessId())) {
    ::RegDeleteTreeA(HKEY_CURRENT_USER, path_.c_str());
    if (::RegCreateKeyExA(HKEY_CURRENT_USER, path_.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &root_,
                          nullptr) != ERROR_SUCCESS) {
      root_ = nullptr;
      return;
    }
    overridden_ = ::RegOverridePredefKey(HKEY_LOCAL_MACHINE, root_) == ERROR_SUCCESS;
  }
  ~MachineOverride() {
    if (overridden_) ::RegOverridePredefKey(HKEY_LOCAL_MACHINE, nullptr);
    if (root_ != nullptr) ::RegCloseKey(root_);
    ::RegDeleteTreeA(HKEY_CURRENT_USER, path_.c_str());
  }
  MachineOverride(const MachineOverride&) = delete;
  MachineOverride& operator=(const MachineOverride&) = delete;

  bool ok() const { return overridden_; }

  // Everything written before goes; the export's lines take its place.
  void replace(const std::string& export_lines) {
    if (root_ == nullptr) return;
    ::RegDeleteTreeA(root_, nullptr);
    write_export_lines(root_, export_lines);
  }

 private:
  std::string path_;
  HKEY root_ = nullptr;
  bool overridden_ = false;
};

}  // namespace hostregistry

#endif
