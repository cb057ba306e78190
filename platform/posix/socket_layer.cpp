// POSIX sockets are ready as soon as the process runs; nothing to start or end.
#include "platform/socket_layer.h"

namespace platform {

bool socket_layer_start() { return true; }

std::int32_t socket_layer_cleanup() { return 0; }

}  // namespace platform
