#ifndef PLATFORM_PROCESS_H
#define PLATFORM_PROCESS_H

namespace platform {

// The host process's id, as diagnostic lines show it.
int process_id();

}  // namespace platform

#endif
