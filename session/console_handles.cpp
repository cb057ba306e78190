#include "session/console_handles.h"

#include "platform/acting_node.h"

namespace session {

ClassifiedHandle classify_handle(std::uint32_t handle) {
  ClassifiedHandle result;
  if (!is_console_pseudo_handle(handle)) return result;
  // Another node's console is out of reach: refused as a descriptor never issued.
  const std::int32_t node = platform::acting_node();
  if (node != platform::kNoActingNode && static_cast<std::uint32_t>(node) != pseudo_handle_node(handle)) return result;
  result.session = acquire_session(pseudo_handle_node(handle));
  result.kind = pseudo_handle_kind(handle);
  if (!result.session) {
    result.handle_class = HandleClass::no_session;
  } else {
    result.handle_class = result.kind < kConsoleKinds ? HandleClass::console_stream : HandleClass::unissued_kind;
  }
  return result;
}

}  // namespace session
