#include "platform/acting_node.h"

namespace platform {
namespace {

thread_local std::int32_t t_acting_node = kNoActingNode;

}  // namespace

std::int32_t acting_node() { return t_acting_node; }

ActingNode::ActingNode(std::int32_t node) : previous_(t_acting_node) { t_acting_node = node; }

ActingNode::~ActingNode() { t_acting_node = previous_; }

}  // namespace platform
