// What the issued-descriptor table needs from the host: how each kind of
// descriptor is closed, and whether files and sockets share one numbering.
#ifndef PLATFORM_COMMON_DESCRIPTOR_OS_H
#define PLATFORM_COMMON_DESCRIPTOR_OS_H

#include <cstdint>

#include "platform/descriptor_table.h"

namespace platform::descriptor_os {

// Closes `fd` once (no retry: a number may be given out again as soon as the
// host has it back). 0, or -1 with the host's error recorded.
std::int32_t close_once(std::int32_t fd, DescriptorKind kind);

// True where a file and a socket can never hold the same number at once, so a
// number seen again under the other kind means the old one was closed.
bool kinds_share_numbers();

}  // namespace platform::descriptor_os

#endif
