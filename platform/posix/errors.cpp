// Linux errno values in the numbering the request service is written against.
//
// 1..34 mean the same on both sides. Above that, every Linux condition maps to
// the host value of the same meaning: the classic numbers 36..42, a socket code
// for the network conditions, or a classic number of a close relative. What has
// no counterpart at all becomes EINVAL, as the original host's C library does
// for system errors it does not know.
#include "platform/errors.h"

#include <netdb.h>

#include <cerrno>
#include <cstdint>

#include "platform/key_table.h"

namespace platform {
namespace {

using Row = KeyValue<int, std::int32_t>;

constexpr std::int32_t kEINTR = 4;
constexpr std::int32_t kEIO = 5;
constexpr std::int32_t kENODEV = 19;
constexpr std::int32_t kEPIPE = 32;
constexpr std::int32_t kEDEADLK = 36;
constexpr std::int32_t kENOLCK = 39;
constexpr std::int32_t kENOTEMPTY = 41;
constexpr std::int32_t kEILSEQ = 42;
constexpr int kLastSharedValue = 34;

template <std::size_t N>
constexpr bool values_unique(const std::array<Row, N>& rows) {
  for (std::size_t i = 0; i < N; ++i) {
    for (std::size_t j = i + 1; j < N; ++j) {
      if (rows[i].value == rows[j].value) return false;
    }
  }
  return true;
}

// errno of a C-library or system call. Each host value here has exactly one
// Linux value, so the table also serves set_errno.
constexpr auto kErrnoTable = sort_by_key(std::array{
    Row{EDEADLK, kEDEADLK},
    Row{ENAMETOOLONG, host_errno::kENAMETOOLONG},
    Row{ENOLCK, kENOLCK},
    Row{ENOSYS, host_errno::kENOSYS},
    Row{ENOTEMPTY, kENOTEMPTY},
    Row{EILSEQ, kEILSEQ},
    // Network and file-system conditions that only the socket codes name.
    Row{ELOOP, 10062},
    Row{EREMOTE, 10071},
    Row{EUSERS, 10068},
    Row{ENOTSOCK, 10038},
    Row{EDESTADDRREQ, 10039},
    Row{EMSGSIZE, 10040},
    Row{EPROTOTYPE, 10041},
    Row{ENOPROTOOPT, 10042},
    Row{EPROTONOSUPPORT, 10043},
    Row{ESOCKTNOSUPPORT, 10044},
    Row{EOPNOTSUPP, 10045},
    Row{EPFNOSUPPORT, 10046},
    Row{EAFNOSUPPORT, 10047},
    Row{EADDRINUSE, 10048},
    Row{EADDRNOTAVAIL, 10049},
    Row{ENETDOWN, 10050},
    Row{ENETUNREACH, 10051},
    Row{ENETRESET, 10052},
    Row{ECONNABORTED, 10053},
    Row{ECONNRESET, 10054},
    Row{ENOBUFS, 10055},
    Row{EISCONN, 10056},
    Row{ENOTCONN, 10057},
    Row{ESHUTDOWN, 10058},
    Row{ETOOMANYREFS, 10059},
    Row{ETIMEDOUT, 10060},
    Row{ECONNREFUSED, 10061},
    Row{EHOSTDOWN, 10064},
    Row{EHOSTUNREACH, 10065},
    Row{EALREADY, 10037},
    Row{EINPROGRESS, 10036},
    Row{ESTALE, 10070},
    Row{EDQUOT, 10069},
});
static_assert(keys_strictly_ascending(kErrnoTable));
static_assert(values_unique(kErrnoTable));

// Linux conditions without a host value of their own: the nearest relative.
// One way only; set_errno never produces them.
constexpr auto kErrnoRelatives = sort_by_key(std::array{
    Row{EOVERFLOW, host_errno::kERANGE},
    Row{EBADFD, host_errno::kEBADF},
    Row{ERESTART, kEINTR},
    Row{ECANCELED, kEINTR},
    Row{ESTRPIPE, kEPIPE},
    Row{EREMOTEIO, kEIO},
    Row{ENOMEDIUM, kENODEV},
    Row{EMEDIUMTYPE, kENODEV},
    Row{ETIME, 10060},
    Row{ENONET, 10050},
});
static_assert(keys_strictly_ascending(kErrnoRelatives));

// errno of a socket call, where the socket layer has codes of its own for
// conditions that also have classic numbers. Anything else goes through
// kErrnoTable, which already gives the network conditions their socket codes.
constexpr auto kSocketTable = sort_by_key(std::array{
    Row{EINTR, 10004},
    Row{EBADF, 10009},
    Row{EAGAIN, 10035},
    Row{EACCES, 10013},
    Row{EFAULT, 10014},
    Row{EINVAL, 10022},
    Row{EMFILE, 10024},
    Row{ENAMETOOLONG, 10063},
    Row{ENOTEMPTY, 10066},
});
static_assert(keys_strictly_ascending(kSocketTable));
static_assert(values_unique(kSocketTable));

// What the Windows host's socket layer reports for these. A non-blocking
// connect still under way is "would block" there (only a connect gives
// EINPROGRESS here); a second connect meanwhile is EALREADY on both.
constexpr auto kSocketRelatives = sort_by_key(std::array{
    Row{EINPROGRESS, 10035},
    Row{EPERM, 10013},
    Row{ENOMEM, 10055},
    Row{ENFILE, 10024},
    Row{EPIPE, 10058},
});
static_assert(keys_strictly_ascending(kSocketRelatives));
static_assert(EWOULDBLOCK == EAGAIN, "one row serves both");

// Resolver failures: h_errno values (positive) and getaddrinfo codes (negative).
constexpr auto kResolverTable = sort_by_key(std::array{
    Row{HOST_NOT_FOUND, 11001},
    Row{TRY_AGAIN, 11002},
    Row{NO_RECOVERY, 11003},
    Row{NO_DATA, 11004},
    Row{EAI_NONAME, 11001},
    Row{EAI_AGAIN, 11002},
    Row{EAI_FAIL, 11003},
    Row{EAI_NODATA, 11004},
    Row{EAI_ADDRFAMILY, 11004},
    Row{EAI_FAMILY, 10047},
    Row{EAI_SOCKTYPE, 10044},
    Row{EAI_BADFLAGS, 10022},
    Row{EAI_MEMORY, 10055},
    Row{EAI_SERVICE, 10109},
});
static_assert(keys_strictly_ascending(kResolverTable));

std::int32_t normalise_errno(int value) {
  if (value >= 0 && value <= kLastSharedValue) return value;
  if (const std::int32_t* host = find_value(kErrnoTable, value)) return *host;
  if (const std::int32_t* host = find_value(kErrnoRelatives, value)) return *host;
  return host_errno::kEINVAL;
}

std::int32_t normalise_socket_errno(int value) {
  if (value == 0) return 0;
  if (const std::int32_t* host = find_value(kSocketTable, value)) return *host;
  if (const std::int32_t* host = find_value(kSocketRelatives, value)) return *host;
  return normalise_errno(value);
}

template <std::size_t N>
const int* native_of(const std::array<Row, N>& rows, std::int32_t host) {
  for (const Row& row : rows) {
    if (row.value == host) return &row.key;
  }
  return nullptr;
}

}  // namespace

std::int32_t last_errno() { return normalise_errno(errno); }

// POSIX has no system error code beside errno.
std::int32_t last_system_error() { return normalise_errno(errno); }

std::int32_t last_socket_error() { return normalise_socket_errno(errno); }

std::int32_t socket_error_code(int native) { return normalise_socket_errno(native); }

std::int32_t resolver_error_to_socket_code(int resolver_error) {
  if (resolver_error == 0) return 0;
  if (resolver_error == EAI_SYSTEM) return last_socket_error();
  if (const std::int32_t* code = find_value(kResolverTable, resolver_error)) return *code;
  return 11003;  // no recovery
}

void set_errno(std::int32_t value) {
  if (value >= 0 && value <= kLastSharedValue) {
    errno = value;
  } else if (const int* native = native_of(kErrnoTable, value)) {
    errno = *native;
  } else if (const int* socket_native = native_of(kSocketTable, value)) {
    errno = *socket_native;
  } else {
    errno = EINVAL;
  }
}

}  // namespace platform
