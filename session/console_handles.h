// Console pseudo-handles: 32-bit values that name a session's standard input,
// output or error. Node number in bits 31..27, kind in bits 26..24, the signature
// 0x5A5A5A in bits 23..0. Every value without the signature is a descriptor.
#ifndef SESSION_CONSOLE_HANDLES_H
#define SESSION_CONSOLE_HANDLES_H

#include <cstdint>

#include "session/session_table.h"

namespace session {

inline constexpr std::uint32_t kConsoleSignature = 0x5A5A5A;
inline constexpr std::uint32_t kConsoleSignatureMask = 0xFFFFFF;

enum ConsoleKind : std::uint32_t { kConsoleInput = 0, kConsoleOutput = 1, kConsoleError = 2 };
inline constexpr std::uint32_t kConsoleKinds = 3;  // issued kinds; 3..7 never are

constexpr bool is_console_pseudo_handle(std::uint32_t handle) {
  return (handle & kConsoleSignatureMask) == kConsoleSignature;
}
constexpr std::uint32_t pseudo_handle_node(std::uint32_t handle) { return handle >> 27; }
constexpr std::uint32_t pseudo_handle_kind(std::uint32_t handle) { return (handle >> 24) & 0x7; }

// The value cruntimeCreate issues for `node` (32-bit arithmetic, wrapping).
constexpr std::uint32_t make_console_pseudo_handle(std::uint32_t node, ConsoleKind kind) {
  return node * (1u << 27) + (static_cast<std::uint32_t>(kind) << 24) + kConsoleSignature;
}

static_assert(make_console_pseudo_handle(0, kConsoleOutput) == 0x15A5A5A);
static_assert(make_console_pseudo_handle(31, kConsoleError) == 0xFA5A5A5Au);

// What a callback is dealing with.
enum class HandleClass {
  descriptor,      // not a pseudo-handle: the descriptor operations decide
  no_session,      // a pseudo-handle whose node has no session
  console_stream,  // kind 0, 1 or 2 of a live session
  unissued_kind,   // kind 3..7 of a live session: refused as a descriptor
};

struct ClassifiedHandle {
  HandleClass handle_class = HandleClass::descriptor;
  std::uint32_t kind = 0;
  SessionRef session;  // held for console_stream and unissued_kind
};

ClassifiedHandle classify_handle(std::uint32_t handle);

// The class alone, for a callback that uses nothing of the session: no hold is
// taken (a snapshot, as the class of classify_handle is once its hold ends).
HandleClass handle_class_of(std::uint32_t handle);

// The value as the descriptor operations take it; a pseudo-handle is never issued.
constexpr std::int32_t as_descriptor(std::uint32_t handle) { return static_cast<std::int32_t>(handle); }

}  // namespace session

#endif
