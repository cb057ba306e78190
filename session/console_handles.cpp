#include "session/console_handles.h"

#include "platform/acting_node.h"

namespace session {

namespace {

// Another node's console is out of reach, and so is the node's own once the
// request's registration has gone (a late request of a killed program must not
// reach the next program's console): refused as a descriptor never issued.
bool reachable_pseudo_handle(std::uint32_t handle) {
  if (!is_console_pseudo_handle(handle)) return false;
  const std::int32_t node = platform::acting_node();
  if (node == platform::kNoActingNode) return true;
  return static_cast<std::uint32_t>(node) == pseudo_handle_node(handle) && platform::acting_registration_current();
}

HandleClass class_with_session(std::uint32_t handle, bool session) {
  if (!session) return HandleClass::no_session;
  return pseudo_handle_kind(handle) < kConsoleKinds ? HandleClass::console_stream : HandleClass::unissued_kind;
}

}  // namespace

ClassifiedHandle classify_handle(std::uint32_t handle) {
  ClassifiedHandle result;
  if (!reachable_pseudo_handle(handle)) return result;
  result.session = acquire_session(pseudo_handle_node(handle));
  // The session taken may be the next program's if the registration changed
  // since the look above; after the take, a registration still current is the
  // one whose session this is.
  if (!platform::acting_registration_current()) return ClassifiedHandle{};
  result.kind = pseudo_handle_kind(handle);
  result.handle_class = class_with_session(handle, static_cast<bool>(result.session));
  return result;
}

HandleClass handle_class_of(std::uint32_t handle) {
  if (!reachable_pseudo_handle(handle)) return HandleClass::descriptor;
  const std::uint32_t node = pseudo_handle_node(handle);
  const bool session = node < static_cast<std::uint32_t>(kSessionSlots) && gCrtSessions[node].load() != nullptr;
  return class_with_session(handle, session);
}

}  // namespace session
