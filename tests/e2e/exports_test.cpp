// The product exports the four functions of the public header and nothing else;
// the simulator exports the DSP-manager interface and its control API.
#include <cstdio>
#include <set>
#include <string>

#if defined(_WIN32)
#include <windows.h>
#endif

#include <gtest/gtest.h>

namespace {

#if defined(_WIN32)
// The names in the DLL's export directory.
std::set<std::string> exported_names(const std::string& library) {
  std::set<std::string> names;
  HMODULE module = ::LoadLibraryA(library.c_str());
  EXPECT_NE(module, nullptr) << library;
  if (module == nullptr) return names;
  // The module handle is the address the image is mapped at, so adding a relative virtual address
  // from the headers to it gives a usable pointer.
  const auto* base = reinterpret_cast<const unsigned char*>(module);
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY& directory = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
  // A DLL without exports has an empty directory entry; the set then stays empty.
  if (directory.Size != 0) {
    const auto* exports = reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(base + directory.VirtualAddress);
    const auto* name_addresses = reinterpret_cast<const DWORD*>(base + exports->AddressOfNames);
    // Only named exports are counted here, not those by ordinal alone. Each name is copied into
    // the set before FreeLibrary can unmap the image.
    for (DWORD i = 0; i < exports->NumberOfNames; ++i)
      names.insert(reinterpret_cast<const char*>(base + name_addresses[i]));
  }
  ::FreeLibrary(module);
  return names;
}
#else
// The names of the dynamic symbols the library defines, as nm lists them.
std::set<std::string> exported_names(const std::string& library) {
  std::set<std::string> names;
  // Without --defined-only the symbols the library imports would count as its exports. The quotes
  // keep a path with spaces in one piece.
  std::string command = "nm -D --defined-only '" + library + "'";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return names;
  char line[1024];
  while (std::fgets(line, sizeof line, pipe) != nullptr) {
    char address[64], kind[8], name[512];
    // A line such as "0000000000001139 T cruntimeInit" gives all three fields and adds its last
    // one; a line with fewer is skipped. The widths leave room for the terminating null.
    if (std::sscanf(line, "%63s %7s %511s", address, kind, name) == 3) names.insert(name);
  }
  // A failing nm is reported here, so its empty output does not pass for a library without
  // exports.
  EXPECT_EQ(::pclose(pipe), 0);
  return names;
}
#endif

TEST(ProductLibrary, ExportsExactlyTheFourFunctions) {
  std::set<std::string> expected = {"cruntimeCreate", "cruntimeDestroy", "cruntimeExit", "cruntimeInit"};
  EXPECT_EQ(exported_names(CRUNTIME_LIBRARY_PATH), expected);
}

TEST(SimulatorLibrary, ExportsTheDspManagerInterfaceAndItsControlCalls) {
  const std::set<std::string> manager = {"qvmanDSPGetNum",     "qvmanDSPOpen",        "qvmanDSPGetInfo",
                                         "qvmanDSPClose",      "qvmanMessageCreate",  "qvmanMessageSend",
                                         "qvmanMessageReceive", "qvmanMessageDestroy"};
  std::set<std::string> names = exported_names(QVMAN_LIBRARY_PATH);
  for (const std::string& name : manager) EXPECT_EQ(names.count(name), 1u) << name;
  // rfind from position 0 can match only at the start: "qvsim_reset" passes, "my_qvsim_reset" does
  // not.
  for (const std::string& name : names)
    EXPECT_TRUE(manager.count(name) == 1 || name.rfind("qvsim_", 0) == 0) << name << " should not be exported";
}

}  // namespace
