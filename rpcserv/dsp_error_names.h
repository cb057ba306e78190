// The DSP C library's error numbers by name, for trace lines and statistics.
#ifndef RPCSERV_DSP_ERROR_NAMES_H
#define RPCSERV_DSP_ERROR_NAMES_H

#include <cstdint>

namespace rpcserv {

// "ENOENT" for 2 and so on; "" for 0 and for a number the DSP library does not
// name.
const char* dsp_error_name(std::uint32_t dsp_error);

}  // namespace rpcserv

#endif
