// Writes the seed corpus of the dispatcher's fuzz target into a directory: for
// every opcode a valid request (with the blocks it needs before and after it:
// an open before a read, a close after), in both byte orders, plus the blocks
// the dispatcher must leave alone or answer as not served. Paths name the
// files that the target lays out in its work directory (fuzz/serve/host_state.h).
//
//   make_serve_corpus fuzz/corpus/serve
//   make_serve_corpus --check fuzz/corpus/serve   (the test build's check)
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "dsp/qvdsp.h"
#include "fuzz/serve/host_state.h"
#include "fuzz/serve/serve_input.h"
#include "fuzz/tools/serve_seed.h"

namespace {

namespace serve = crt_fuzz::serve;
using namespace crt_fuzz::serve::seeds;

// Seeds of the dispatcher's frame: opcodes it does not serve, blocks it cannot
// reach, windows at the edge of the address space, two nodes, the in-service
// mark.
std::vector<SeedRecipe> frame_seeds() {
  return {
      {"not_served",
       [](Seed& s) {
         for (std::uint32_t opcode : {10u, 12u, 13u, 14u, 15u, 21u, 59u, 0xFFFFFFFFu})
           s.block(opcode).result = 0x77777777;
       }},
      // Blocks the dispatcher cannot reach: address 0, past the end, across it.
      {"unreachable",
       [](Seed& s) {
         s.block(QV_HC_TIME);
         s.place(0, 0u - s.dsp_start());
         s.block(QV_HC_TIME);
         s.place(1, 0x100000);
         s.block(QV_HC_TIME);
         s.place(2, 4096 - 40);
         s.block(QV_HC_TIME);
       }},
      // A window that ends at 2^32, and one that would run past it (refused).
      {"window_at_the_top", [](Seed& s) { s.block(QV_HC_ARGSIZE); }, 0, 0xFFFFF000},
      {"window_past_the_top", [](Seed& s) { s.block(QV_HC_ARGSIZE); }, 0, 0xFFFFF800},
      // A block at an odd address.
      {"odd_block",
       [](Seed& s) {
         s.block(QV_HC_TIME);
         s.place(0, kDataArea + 1);
         s.area(96);
       }},
      // Two nodes, even blocks the first's, odd ones the second's: each refuses
      // the other's listing, and the first's exit leaves the second served.
      {"two_nodes_listings",
       [](Seed& s) {
         path_call(s, QV_HC_OPENDIR, serve::kSubdirectory);
         s.block(QV_HC_READDIR).result = s.area(12 + 16, 0xEE);
         s.link(0);
         s.block(QV_HC_READDIR).result = s.area(12 + 16, 0xEE);
         s.link(0);
         path_call(s, QV_HC_OPENDIR, serve::kEmptyDirectory);
         s.block(QV_HC_CLOSEDIR);
         s.link(3);
         s.block(QV_HC_CLOSEDIR);
         s.link(3);
       },
       serve::kTwoNodes},
      {"two_nodes_exit",
       [](Seed& s) {
         s.block(QV_HC_EXIT).result = 1;
         s.block(QV_HC_ARGSIZE);
         s.block(QV_HC_TIME);
         s.block(QV_HC_TIME);
       },
       serve::kTwoNodes},
      {"in_service_mark",
       [](Seed& s) {
         s.block(QV_HC_TIME);
         s.block(QV_HC_ARGSIZE);
       },
       serve::kMarkInService},

  };
}

// Under a root (the work directory): every way out a program might try, each
// a path call that must change nothing beside the work directory.
std::vector<SeedRecipe> root_seeds() {
  return {
      {"under_root_climbing",
       [](Seed& s) {
         path_call(s, QV_HC_REMOVE, "../../beside.txt");
         path_call(s, QV_HC_RMDIR, "/../beside/inner");
         path_call(s, QV_HC_MKDIR, "../made");
         const std::size_t opened = open_file(s, "../beside/new", 0x201);
         close_file(s, opened);
         path_call(s, QV_HC_OPENDIR, "..");
       },
       serve::kUnderRoot},
      {"under_root_links",
       [](Seed& s) {
         path_call(s, QV_HC_RMDIR, "out-abs/inner");
         path_call(s, QV_HC_MKDIR, "out-rel/made");
         const std::size_t opened = open_file(s, "out-abs/new", 0x201);
         close_file(s, opened);
         Block& rename = s.block(QV_HC_RENAME);
         rename.args[0] = s.string(serve::kDataFile);
         rename.args[1] = s.string("out-rel/data.txt");
         path_call(s, QV_HC_REMOVE, "out-abs");
       },
       serve::kUnderRoot},
  };
}

struct NamedSeed {
  std::string name;
  std::vector<std::uint8_t> bytes;
};

std::vector<NamedSeed> all_seeds() {
  struct Order {
    const char* suffix;
    bool same;
    std::uint32_t dsp_start;
    std::int32_t node;
  };
  // Both byte orders, each with a window of its own place and node number.
  const Order orders[] = {{"le", true, 0x10000000, 0}, {"be", false, 0x00020000, 7}};
  std::vector<NamedSeed> seeds;
  // Each recipe with the suffix of its name: the file services run a second
  // time confined beneath the work directory.
  std::vector<std::pair<SeedRecipe, std::string>> recipes;
  for (SeedRecipe& recipe : file_seeds()) recipes.emplace_back(std::move(recipe), "");
  for (SeedRecipe& recipe : file_seeds()) {
    recipe.flags |= serve::kUnderRoot;
    recipes.emplace_back(std::move(recipe), ".under_root");
  }
  for (auto* family : {socket_seeds, frame_seeds, root_seeds}) {
    for (SeedRecipe& recipe : family()) recipes.emplace_back(std::move(recipe), "");
  }
  for (const auto& [recipe, suffix] : recipes) {
    for (const Order& order : orders) {
      Seed seed(order.same, recipe.dsp_start.value_or(order.dsp_start), order.node);
      recipe.build(seed);
      seeds.push_back({std::string(recipe.name) + suffix + "." + order.suffix,
                       serve::encode_serve_input(seed.input(recipe.flags))});
    }
  }
  return seeds;
}

std::vector<std::uint8_t> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Every seed is in the directory as written, and nothing else that looks like
// one: the committed corpus is what this program writes.
int check(const std::filesystem::path& directory, const std::vector<NamedSeed>& seeds) {
  int stale = 0;
  std::set<std::string> names;
  for (const NamedSeed& seed : seeds) {
    names.insert(seed.name);
    if (read_file(directory / seed.name) != seed.bytes) {
      std::fprintf(stderr, "%s: missing or out of date\n", seed.name.c_str());
      ++stale;
    }
  }
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(directory, error)) {
    const std::string name = entry.path().filename().string();
    const bool seed_like = name.ends_with(".le") || name.ends_with(".be");
    if (seed_like && names.count(name) == 0) {
      std::fprintf(stderr, "%s: no longer written\n", name.c_str());
      ++stale;
    }
  }
  if (stale != 0)
    std::fprintf(stderr, "run make_serve_corpus %s to bring the corpus up to date\n",
                 directory.c_str());
  return stale == 0 && !error ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const bool checking = argc == 3 && std::string_view(argv[1]) == "--check";
  if (argc != 2 && !checking) {
    std::fprintf(stderr, "usage: %s [--check] <corpus directory>\n", argv[0]);
    return 2;
  }
  const std::filesystem::path directory = argv[argc - 1];
  const std::vector<NamedSeed> seeds = all_seeds();
  if (checking) return check(directory, seeds);
  std::filesystem::create_directories(directory);
  for (const NamedSeed& seed : seeds) {
    const auto path = directory / seed.name;
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(seed.bytes.data()),
              static_cast<std::streamsize>(seed.bytes.size()));
    if (!out) {
      std::fprintf(stderr, "%s: cannot write\n", path.c_str());
      return 1;
    }
  }
  std::printf("%zu seeds in %s\n", seeds.size(), directory.c_str());
  return 0;
}
