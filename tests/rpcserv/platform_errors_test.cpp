// Linux error values reach the request service in the numbering its translation
// table is keyed on, so that a DSP program sees what the original host gave.
#include <gtest/gtest.h>
#include <netdb.h>

#include <cerrno>

#include "platform/errors.h"
#include "rpcserv/error_translation.h"

namespace {

// Checks that Linux error values become the host's numbers and that the translation table turns
// those into the DSP's. One errno can have two host numbers: EAGAIN reads as 11 through last_errno
// but as 10035 through last_socket_error, so the two kinds of reader get separate tables of cases.
// Those tests set errno, read it back and translate the expected host number; the later ones cover
// resolver codes and the way back from a host number to errno.
struct Case {
  int linux_errno;
  std::int32_t host;
  std::int32_t dsp;  // after the translation
};

// ENAMETOOLONG reads as 38 and becomes 35, while ENOTEMPTY reads as 41 and becomes 38. A host
// number passed on untranslated would therefore name a different error to the DSP program.
TEST(PlatformErrors, ErrnoInTheHostNumbering) {
  const Case cases[] = {
      {0, 0, 0},
      {EPERM, 1, 1},
      {ENOENT, 2, 2},
      {EBADF, 9, 9},
      {EAGAIN, 11, 11},
      {EACCES, 13, 13},
      {ERANGE, 34, 34},
      {EDEADLK, 36, 36},
      {ENAMETOOLONG, 38, 35},
      {ENOLCK, 39, 37},
      {ENOSYS, 40, 39},
      {ENOTEMPTY, 41, 38},
      {EILSEQ, 42, 42},
      {EOVERFLOW, 34, 34},
      {ELOOP, 10062, 20535},
      {ECONNREFUSED, 10061, 20541},
      {ETIMEDOUT, 10060, 20540},
      {EDQUOT, 10069, 28},
      {ESTALE, 10070, 20534},
      {ENOTSUP, 10045, 20525},
      {EBADFD, 9, 9},
      {ENOKEY, 22, 22},  // no counterpart
      {EHWPOISON, 22, 22},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.linux_errno);
    errno = c.linux_errno;
    EXPECT_EQ(platform::last_errno(), c.host);
    // Set again because the assertion above may have changed errno, and both readers must start
    // from the same value.
    errno = c.linux_errno;
    EXPECT_EQ(platform::last_system_error(), c.host);
    EXPECT_EQ(rpcserv::dsp_error_number(c.host), c.dsp);
  }
}

TEST(PlatformErrors, SocketErrnoInTheSocketCodes) {
  const Case cases[] = {
      {0, 0, 0},
      {EWOULDBLOCK, 10035, 20515},
      {EAGAIN, 10035, 20515},
      {EINPROGRESS, 10035, 20515},  // a pending non-blocking connect: "would block"
      {EALREADY, 10037, 20517},
      {ENOTSOCK, 10038, 20518},
      {EDESTADDRREQ, 10039, 20519},
      {EMSGSIZE, 10040, 20520},
      {EPROTOTYPE, 10041, 20521},
      {ENOPROTOOPT, 10042, 20522},
      {EPROTONOSUPPORT, 10043, 20523},
      {ESOCKTNOSUPPORT, 10044, 20524},
      {EOPNOTSUPP, 10045, 20525},
      {EPFNOSUPPORT, 10046, 20526},
      {EAFNOSUPPORT, 10047, 20527},
      {EADDRINUSE, 10048, 20528},
      {EADDRNOTAVAIL, 10049, 20529},
      {ENETDOWN, 10050, 20530},
      {ENETUNREACH, 10051, 20531},
      {ENETRESET, 10052, 20532},
      {ECONNABORTED, 10053, 20533},
      {ECONNRESET, 10054, 20534},
      {ENOBUFS, 10055, 20535},
      {EISCONN, 10056, 20536},
      {ENOTCONN, 10057, 20537},
      {ESHUTDOWN, 10058, 20538},
      {ETOOMANYREFS, 10059, 20539},
      {ETIMEDOUT, 10060, 20540},
      {ECONNREFUSED, 10061, 20541},
      {EHOSTDOWN, 10064, 20544},
      {EHOSTUNREACH, 10065, 20545},
      {EINTR, 10004, 4},
      {EBADF, 10009, 9},
      {EACCES, 10013, 13},
      {EFAULT, 10014, 14},
      {EINVAL, 10022, 22},
      {EMFILE, 10024, 24},
      {ENAMETOOLONG, 10063, 35},
      {EPIPE, 10058, 20538},
      {ENOSPC, 28, 28},  // no socket code: the classic number
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.linux_errno);
    errno = c.linux_errno;
    EXPECT_EQ(platform::last_socket_error(), c.host);
    // Takes the value as an argument instead of from errno, yet must agree with last_socket_error
    // on each row.
    EXPECT_EQ(platform::socket_error_code(c.linux_errno), c.host) << "as SO_ERROR carries it";
    EXPECT_EQ(rpcserv::dsp_error_number(c.host), c.dsp);
  }
}

TEST(PlatformErrors, ResolverFailures) {
  EXPECT_EQ(platform::resolver_error_to_socket_code(0), 0);
  EXPECT_EQ(platform::resolver_error_to_socket_code(HOST_NOT_FOUND), 11001);
  EXPECT_EQ(platform::resolver_error_to_socket_code(TRY_AGAIN), 11002);
  EXPECT_EQ(platform::resolver_error_to_socket_code(NO_RECOVERY), 11003);
  EXPECT_EQ(platform::resolver_error_to_socket_code(NO_DATA), 11004);
  // In Linux's netdb.h the h_errno codes are positive and the EAI codes negative, so one function
  // can take both without confusing them.
  EXPECT_EQ(platform::resolver_error_to_socket_code(EAI_NONAME), 11001);
  EXPECT_EQ(platform::resolver_error_to_socket_code(EAI_AGAIN), 11002);
  EXPECT_EQ(platform::resolver_error_to_socket_code(EAI_FAIL), 11003);
  // EAI_SYSTEM means that the cause is in errno, so errno has to be set right before the call.
  errno = ECONNREFUSED;
  EXPECT_EQ(platform::resolver_error_to_socket_code(EAI_SYSTEM), 10061);
}

TEST(PlatformErrors, SetErrnoIsTheInverse) {
  const std::int32_t host_values[] = {0,  2,  12, 22,    34,    36,    38,   39,
                                      40, 41, 42, 10035, 10060, 10061, 10013};
  for (std::int32_t host : host_values) {
    platform::set_errno(host);
    // The reader must match the kind of number: 10035 would come back from last_errno as 11.
    const std::int32_t back =
        host >= 10000 ? platform::last_socket_error() : platform::last_errno();
    EXPECT_EQ(back, host);
  }
  // Linux's own 38 is ENOSYS, so this shows that the number is mapped and not stored as it came.
  platform::set_errno(38);
  EXPECT_EQ(errno, ENAMETOOLONG);
  // An unknown host number becomes EINVAL.
  platform::set_errno(99999);
  EXPECT_EQ(errno, EINVAL);
}

}  // namespace
