#include "platform/acting_node.h"

#include <array>
#include <atomic>

namespace platform {
namespace {

// More than the request service's node slots; a node beyond has no current
// registration, so its requests of a known registration reach no console.
constexpr std::int32_t kTrackedNodes = 64;
std::array<std::atomic<std::uint32_t>, kTrackedNodes> g_current_registration{};

thread_local std::int32_t t_acting_node = kNoActingNode;
thread_local std::uint32_t t_acting_registration = kAnyRegistration;

}  // namespace

std::int32_t acting_node() { return t_acting_node; }
std::uint32_t acting_registration() { return t_acting_registration; }

void set_current_registration(std::int32_t node, std::uint32_t registration) {
  if (node < 0 || node >= kTrackedNodes) return;
  g_current_registration[static_cast<std::size_t>(node)].store(registration);
}

bool acting_registration_current() {
  if (t_acting_registration == kAnyRegistration) return true;
  if (t_acting_node < 0 || t_acting_node >= kTrackedNodes) return false;
  return g_current_registration[static_cast<std::size_t>(t_acting_node)].load() == t_acting_registration;
}

ActingNode::ActingNode(std::int32_t node, std::uint32_t registration)
    : previous_(t_acting_node), previous_registration_(t_acting_registration) {
  t_acting_node = node;
  t_acting_registration = registration;
}

ActingNode::~ActingNode() {
  t_acting_node = previous_;
  t_acting_registration = previous_registration_;
}

}  // namespace platform
