// The product exports the four functions of the public header and nothing else.
#include <cstdio>
#include <set>
#include <string>

#include <gtest/gtest.h>

namespace {

// The names of the dynamic symbols the library defines, as nm lists them.
std::set<std::string> defined_dynamic_symbols(const std::string& library) {
  std::set<std::string> names;
  std::string command = "nm -D --defined-only '" + library + "'";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return names;
  char line[1024];
  while (std::fgets(line, sizeof line, pipe) != nullptr) {
    char address[64], kind[8], name[512];
    if (std::sscanf(line, "%63s %7s %511s", address, kind, name) == 3) names.insert(name);
  }
  EXPECT_EQ(::pclose(pipe), 0);
  return names;
}

TEST(ProductLibrary, ExportsExactlyTheFourFunctions) {
  std::set<std::string> expected = {"cruntimeCreate", "cruntimeDestroy", "cruntimeExit", "cruntimeInit"};
  EXPECT_EQ(defined_dynamic_symbols(CRUNTIME_LIBRARY_PATH), expected);
}

}  // namespace
