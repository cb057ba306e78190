// The node whose request the calling thread is serving. A node reaches only its
// own descriptors and console, so the descriptor table and the console
// pseudo-handles refuse what another node owns while a request is served; calls
// made outside a request (the host program's own) are not checked.
#ifndef PLATFORM_ACTING_NODE_H
#define PLATFORM_ACTING_NODE_H

#include <cstdint>

namespace platform {

inline constexpr std::int32_t kNoActingNode = -1;

// The node set by the innermost ActingNode of this thread; kNoActingNode outside.
std::int32_t acting_node();

// Marks the calling thread as serving `node` for its lifetime.
class ActingNode {
 public:
  explicit ActingNode(std::int32_t node);
  ~ActingNode();
  ActingNode(const ActingNode&) = delete;
  ActingNode& operator=(const ActingNode&) = delete;

 private:
  std::int32_t previous_;
};

}  // namespace platform

#endif
