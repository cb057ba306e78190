// What the socket calls shared by both hosts need from the host's socket layer.
#ifndef PLATFORM_COMMON_SOCKET_OS_H
#define PLATFORM_COMMON_SOCKET_OS_H

#include <cstdint>

namespace platform::socket_os {

// Records the host's "not a socket" error where last_socket_error() reads it.
void set_not_a_socket();

// Wakes calls blocked on a socket that is being closed, keeping the recorded
// error. Runs with the descriptor table locked and does not block.
void wake_blocked(std::int32_t fd);

}  // namespace platform::socket_os

#endif
