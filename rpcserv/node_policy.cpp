/*
 * Builds a node's confinement, hands it to the node's registration, and does the work behind its
 * private environment and refusal lines. Confinement::make opens the root and copies the host
 * environment, then stage_confinement parks the result in a slot per node number until
 * take_staged_confinement moves it out. One mutex guards the slots, and each private environment
 * has its own.
 */
#include "rpcserv/node_policy.h"

#include <chrono>
#include <new>
#include <vector>

#include "platform/environment.h"
#include "rpcserv/diagnostics.h"
#include "rpcserv/node_registry.h"

namespace rpcserv {
namespace {

std::mutex& staging_mutex() {
  static std::mutex* mutex = new std::mutex;  // outlives statics, as the registry does
  return *mutex;
}

std::shared_ptr<const Confinement>* staged_slots() {
  static auto* slots = new std::shared_ptr<const Confinement>[kNodeSlots];
  return slots;
}

bool in_range(std::int32_t node_number) { return node_number >= 0 && node_number < kNodeSlots; }

}  // namespace

std::optional<std::string> PrivateEnvironment::get(const std::string& name) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = variables_.find(name);
  if (found == variables_.end()) return std::nullopt;
  return found->second;
}

PrivateEnvironment::Put PrivateEnvironment::put(const std::string& entry, std::uint64_t quota) {
  const std::size_t equals = entry.find('=');
  if (equals == std::string::npos || equals == 0) return Put::invalid;
  std::string name = entry.substr(0, equals);
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = variables_.find(name);
  const auto size_of = [](const std::string& n, const std::string& v) {
    return static_cast<std::int64_t>(n.size() + v.size() + 2);
  };
  // The 2 in size_of stands for '=' and the closing zero, so it agrees with entry.size() + 1
  // below. Replacing "A=xyz" (6 bytes) by "A=x" (4) changes the total by -2. Replacing a copied
  // variable can take the total below zero, hence the signed type.
  const std::int64_t freed = found != variables_.end() ? size_of(found->first, found->second) : 0;
  const std::int64_t added = added_bytes_ + static_cast<std::int64_t>(entry.size() + 1) - freed;
  // The second test lets an entry through that does not raise the total, even when a quota lowered
  // since then is already passed.
  if (added > static_cast<std::int64_t>(quota) && added > added_bytes_) return Put::over_quota;
  added_bytes_ = added;
  variables_[std::move(name)] = entry.substr(equals + 1);
  return Put::done;
}

void PrivateEnvironment::set(std::string name, std::string value) {
  std::lock_guard<std::mutex> lock(mutex_);
  variables_[std::move(name)] = std::move(value);
}

std::shared_ptr<Confinement> Confinement::make(const NodePolicy& policy, std::int32_t node_number,
                                               std::string* problem) {
  try {
    // The constructor is private, so std::make_shared could not call it.
    std::shared_ptr<Confinement> made(new Confinement(policy, node_number));
    if (!policy.root.empty()) {
      made->root_ = platform::root_open(policy.root.c_str());
      if (made->root_ == nullptr) {
        *problem = "the root " + policy.root + " cannot be opened as a directory";
        return nullptr;
      }
    }
    if (policy.private_environment) {
      made->environment_ = std::make_unique<PrivateEnvironment>();
      for (const std::string& entry : platform::env_entries()) {
        const std::size_t equals = entry.find('=');
        // Entries without a name are skipped, by the same rule as in put.
        if (equals != std::string::npos && equals != 0) made->environment_->set(entry.substr(0, equals), entry.substr(equals + 1));
      }
    }
    return made;
  } catch (const std::bad_alloc&) {
    *problem = "out of memory";
    return nullptr;
  }
}

Confinement::~Confinement() { platform::root_close(root_); }

void Confinement::report_refusal(const char* service, const char* reason) const {
  const std::int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                               std::chrono::steady_clock::now().time_since_epoch())
                               .count();
  std::int64_t second = refusal_second_.load();
  // Of several threads that see a new second, only the one whose exchange succeeds resets the
  // count.
  if (second != now && refusal_second_.compare_exchange_strong(second, now)) refusals_in_second_.store(0);
  const int count = refusals_in_second_.fetch_add(1);
  // With a limit of 10, counts 0 to 9 print their refusal, count 10 prints the notice, and later
  // ones print nothing.
  if (count < kRefusalLinesPerSecond) {
    diagnostic("node %d: %s refused: %s\n", static_cast<int>(node_number_), service, reason);
  } else if (count == kRefusalLinesPerSecond) {
    diagnostic("node %d: more refusals this second not shown\n", static_cast<int>(node_number_));
  }
}

void stage_confinement(std::int32_t node_number, std::shared_ptr<const Confinement> confinement) {
  if (!in_range(node_number)) return;
  std::lock_guard<std::mutex> lock(staging_mutex());
  staged_slots()[node_number] = std::move(confinement);
}

std::shared_ptr<const Confinement> take_staged_confinement(std::int32_t node_number) {
  if (!in_range(node_number)) return nullptr;
  std::lock_guard<std::mutex> lock(staging_mutex());
  // Moving out leaves the slot null, so a staged confinement serves one registration and a second
  // take gets null.
  return std::move(staged_slots()[node_number]);
}

}  // namespace rpcserv
