/*
 * Turns a DSP error number into its symbolic name by a look-up in one constant table keyed by
 * number. Nothing writes to the table after compile time, so threads may look names up without a
 * lock. The numbers form two runs, 1 to 39 and 20515 to 20545, both with gaps; a number in a gap,
 * such as 15 or 20542, gets the same empty string as 0.
 */
#include "rpcserv/dsp_error_names.h"

#include <array>

#include "platform/key_table.h"

namespace rpcserv {
namespace {

using Name = platform::KeyValue<std::uint32_t, const char*>;

// clang-format off
constexpr auto kNames = std::array{
    Name{1, "EPERM"},
    Name{2, "ENOENT"},
    Name{3, "ESRCH"},
    Name{4, "EINTR"},
    Name{5, "EIO"},
    Name{6, "ENXIO"},
    Name{7, "E2BIG"},
    Name{8, "ENOEXEC"},
    Name{9, "EBADF"},
    Name{10, "ECHILD"},
    Name{11, "EAGAIN"},
    Name{12, "ENOMEM"},
    Name{13, "EACCES"},
    Name{14, "EFAULT"},
    Name{16, "EBUSY"},
    Name{17, "EEXIST"},
    Name{18, "EXDEV"},
    Name{19, "ENODEV"},
    Name{20, "ENOTDIR"},
    Name{21, "EISDIR"},
    Name{22, "EINVAL"},
    Name{23, "ENFILE"},
    Name{24, "EMFILE"},
    Name{25, "ENOTTY"},
    Name{27, "EFBIG"},
    Name{28, "ENOSPC"},
    Name{29, "ESPIPE"},
    Name{30, "EROFS"},
    Name{31, "EMLINK"},
    Name{32, "EPIPE"},
    Name{33, "EDOM"},
    Name{34, "ERANGE"},
    Name{35, "ENAMETOOLONG"},
    Name{36, "EDEADLK"},
    Name{37, "ENOLCK"},
    Name{38, "ENOTEMPTY"},
    Name{39, "ENOSYS"},
    Name{20515, "EWOULDBLOCK"},
    Name{20516, "EINPROGRESS"},
    Name{20517, "EALREADY"},
    Name{20518, "ENOTSOCK"},
    Name{20519, "EDESTADDRREQ"},
    Name{20520, "EMSGSIZE"},
    Name{20521, "EPROTOTYPE"},
    Name{20522, "ENOPROTOOPT"},
    Name{20523, "EPROTONOSUPPORT"},
    Name{20524, "ESOCKTNOSUPPORT"},
    Name{20525, "EOPNOTSUPP"},
    Name{20526, "EPFNOSUPPORT"},
    Name{20527, "EAFNOSUPPORT"},
    Name{20528, "EADDRINUSE"},
    Name{20529, "EADDRNOTAVAIL"},
    Name{20530, "ENETDOWN"},
    Name{20531, "ENETUNREACH"},
    Name{20532, "ENETRESET"},
    Name{20533, "ECONNABORTED"},
    Name{20534, "ECONNRESET"},
    Name{20535, "ENOBUFS"},
    Name{20536, "EISCONN"},
    Name{20537, "ENOTCONN"},
    Name{20538, "ESHUTDOWN"},
    Name{20539, "ETOOMANYREFS"},
    Name{20540, "ETIMEDOUT"},
    Name{20541, "ECONNREFUSED"},
    Name{20544, "EHOSTDOWN"},
    Name{20545, "EHOSTUNREACH"},
};
// clang-format on
static_assert(platform::keys_strictly_ascending(kNames));

}  // namespace

// The result is a string literal: it is never null, stays valid for the whole run and must not be
// freed. 11 gives "EAGAIN" and 20515 gives "EWOULDBLOCK", which are separate entries here.
const char* dsp_error_name(std::uint32_t dsp_error) {
  // Points at the table's own value, hence the double pointer; null means that no entry has this
  // number.
  const char* const* name = platform::find_value(kNames, dsp_error);
  return name != nullptr ? *name : "";
}

}  // namespace rpcserv
