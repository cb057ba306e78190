// Events as the library uses them: an auto-reset event shared by all hostcall
// channels, a manual-reset event per session, the host program's exit event, and
// the named start event that somebody else creates.
//
// An EventHandle is the OS event handle itself (an eventfd descriptor on Linux,
// an event HANDLE on Windows), so that it can be handed to the DSP manager and to
// host programs, which signal or wait on it with their own OS calls.
#ifndef PLATFORM_EVENT_H
#define PLATFORM_EVENT_H

#include <cstdint>

namespace platform {

using EventHandle = std::intptr_t;
inline constexpr EventHandle kInvalidEvent = -1;

enum class WaitResult { signalled, timed_out, failed };
inline constexpr std::int32_t kWaitForever = -1;

// Creates an unnamed event, not signalled. Returns kInvalidEvent on failure.
EventHandle event_create(bool manual_reset);
// Auto-reset: releases one waiter (or the next wait); several signals before a
// wait count as one. Manual-reset: stays signalled until reset.
bool event_signal(EventHandle event);
void event_reset(EventHandle event);
// Waits for the event. An auto-reset wait consumes the signal; a manual-reset wait
// leaves it. `manual_reset` must match how the event was created.
WaitResult event_wait(EventHandle event, bool manual_reset, std::int32_t timeout_ms);
// An auto-reset wait that goes to sleep at once, for a waiter that has no reason
// to expect a signal soon: a wait spins first where a spin can take a signal
// without the kernel (Linux), which costs a processor for that while.
WaitResult event_wait_without_spin(EventHandle event, std::int32_t timeout_ms);
// Whether this thread's last auto-reset wait that was signalled took exactly
// one signal, as the event counted it: then no other signal came with it. False
// where the event cannot tell (a signal handed over in memory; Windows).
bool event_wait_took_one();
void event_close(EventHandle event);

// The platform's code for the last failed event operation of this thread.
std::uint32_t event_last_error();

// Opens an existing named event and signals it; false (and nothing created) when
// no event of that name exists.
bool named_event_signal_existing(const char* name);

// For waiters (host programs, the simulator, tests): creates the named event, or
// opens it when it exists; waits for it; removes the name.
struct NamedEvent;
NamedEvent* named_event_create(const char* name);
WaitResult named_event_wait(NamedEvent* event, std::int32_t timeout_ms);
void named_event_close(NamedEvent* event, bool remove_name);

}  // namespace platform

#endif
