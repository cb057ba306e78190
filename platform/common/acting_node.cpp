#include "platform/acting_node.h"

namespace platform {
namespace {

thread_local std::int32_t t_acting_node = kNoActingNode;
thread_local std::uint32_t t_acting_registration = kAnyRegistration;

}  // namespace

std::int32_t acting_node() { return t_acting_node; }
std::uint32_t acting_registration() { return t_acting_registration; }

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
