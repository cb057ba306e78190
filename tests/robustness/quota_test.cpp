// Quotas: a program on the faulted node takes descriptors, sockets, listings or
// environment text until the host refuses, and holds what it got while the
// bystander on another node must still be served (its file opens included).
// When the program is gone, everything it held is released.
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "robust_fixture.h"

namespace robust {
namespace {

constexpr int kEMFILE = 24;
constexpr int kENOMEM = 12;

// What the default quotas give the hog: 256 descriptors; 64 listings; 65536
// bytes of environment in entries of 129 bytes ("RH00000=", 120 characters and
// the zero), so 508 of them.
constexpr unsigned kDefaultDescriptors = 256;
constexpr unsigned kDefaultListings = 64;
constexpr unsigned kDefaultEntries = 65536 / 129;

bool bystander_goes_on(Robustness& f) {
  const std::int32_t rounds = f.bystander_rounds();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
  while (f.bystander_rounds() < rounds + 3) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// Runs robust_hog with `args` (after its name); it must report `taken` and
// `error`, and the bystander must be served while the hog holds it all.
void hog(Robustness& f, std::vector<std::string> args, unsigned taken, int error) {
  e2e::Session& s = f.new_session();
  f.start(kFaulted, "robust_hog");
  args.insert(args.begin(), "robust_hog");
  ASSERT_EQ(f.create(s, kFaulted, args), 1);
  const std::string line = args[1] + ": " + std::to_string(taken) + " " + std::to_string(error) + "\n";
  EXPECT_TRUE(s.out->wait_for(line)) << s.out->text();
  EXPECT_TRUE(bystander_goes_on(f)) << "the bystander is not served while the hog holds its quota";
  s.feed("go\n");
  ASSERT_TRUE(s.wait_exit_event());
  EXPECT_EQ(f.destroy(s).exit_code, error);
  EXPECT_EQ(f.wait_program(kFaulted).how, QVSIM_END_EXIT);
}

// The quotas from the settings, read at the library's start.
void with_settings(Robustness& f, const std::string& lines) {
  f.write_registry(lines);
  f.restart_library([] {}, 1);
}

const FaultCase kCases[] = {
    // Files stop at the DSP runtime's own 64 first; the settings case below
    // takes them to a smaller quota.
    {"SocketsUpToTheDescriptorQuota", "quota_descriptors",
     [](Robustness& f) { hog(f, {"sockets", "-"}, kDefaultDescriptors, kEMFILE); }},
    {"ListingsUpToTheListingQuota", "quota_listings",
     [](Robustness& f) { hog(f, {"listings", f.scratch("")}, kDefaultListings, kEMFILE); }},
    {"EnvironmentUpToTheEnvironmentQuota", "quota_environment",
     [](Robustness& f) { hog(f, {"environment", "-"}, kDefaultEntries, kENOMEM); }},
    {"QuotasFromTheSettings", "quota_settings",
     [](Robustness& f) {
       with_settings(f, "\"NodeDescriptorQuota\"=dword:00000008\n\"NodeListingQuota\"=dword:00000002\n"
                        "\"NodeEnvironmentQuota\"=dword:00000102\n");
       hog(f, {"files", f.scratch("")}, 8, kEMFILE);
       hog(f, {"listings", f.scratch("")}, 2, kEMFILE);
       hog(f, {"environment", "-"}, 2, kENOMEM);  // 258 bytes: two entries of 129
     }},
};

}  // namespace

INSTANTIATE_TEST_SUITE_P(Quotas, Robustness, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace robust
