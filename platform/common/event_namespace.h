// The namespace that keeps named events of processes running side by side
// (parallel tests) apart: the environment variable QV_EVENT_NAMESPACE when it
// holds letters, digits, '_' and '-' only, at most 64 of them; empty otherwise.
// Read once per process.
#ifndef PLATFORM_COMMON_EVENT_NAMESPACE_H
#define PLATFORM_COMMON_EVENT_NAMESPACE_H

#include <string>

namespace platform {

const std::string& event_namespace();

}  // namespace platform

#endif
