// The node whose request the calling thread is serving. A node reaches only its
// own descriptors and console, so the descriptor table and the console
// pseudo-handles refuse what another node owns while a request is served; calls
// made outside a request (the host program's own) are not checked.
#ifndef PLATFORM_ACTING_NODE_H
#define PLATFORM_ACTING_NODE_H

#include <cstdint>

namespace platform {

inline constexpr std::int32_t kNoActingNode = -1;

// A node's registrations follow one another on the same number. A request of a
// registration that has been removed may still be in service while the next
// program runs on the node: what it opened was closed with its registration,
// and the numbers may already be the next program's. So a descriptor also
// remembers the registration whose request issued or claimed it, and a request
// reaches only its own registration's. 0: not known (calls outside requests,
// descriptors the host gave the node), which matches every registration.
inline constexpr std::uint32_t kAnyRegistration = 0;

// The node set by the innermost ActingNode of this thread; kNoActingNode outside.
std::int32_t acting_node();
// Its registration; kAnyRegistration outside a request.
std::uint32_t acting_registration();
// Whether a descriptor of `registration` is the acting registration's.
inline bool same_registration(std::uint32_t registration) {
  const std::uint32_t acting = acting_registration();
  return acting == kAnyRegistration || registration == kAnyRegistration || registration == acting;
}

// The registration that `node` has now, kept by the request service as nodes
// come and go (kAnyRegistration: none). A node's console belongs to its
// session, not to a descriptor, so a request of an earlier registration is told
// from the next program's by this alone.
void set_current_registration(std::int32_t node, std::uint32_t registration);
// Whether the acting request is of its node's registration now; always true
// outside requests and for requests of no known registration.
bool acting_registration_current();

// Marks the calling thread as serving `node` (its registration `registration`)
// for its lifetime.
class ActingNode {
 public:
  explicit ActingNode(std::int32_t node, std::uint32_t registration = kAnyRegistration);
  ~ActingNode();
  ActingNode(const ActingNode&) = delete;
  ActingNode& operator=(const ActingNode&) = delete;

 private:
  std::int32_t previous_;
  std::uint32_t previous_registration_;
};

}  // namespace platform

#endif
