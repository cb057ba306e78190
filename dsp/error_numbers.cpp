// The DSP's error numbers and their texts, one row each.
#include <cstddef>

#include "dsp/qvdsp.h"

namespace {

// Pairs a number with a string literal, which lives as long as the program, so its pointer can be
// handed out without a copy.
struct ErrorText {
  int number;
  const char* text;
};

// Searched from the top, so rows need no numeric order, but if two names ever share a number the
// earlier row supplies the text. The row for 0 is needed so that "no error" is not answered with
// the fallback. Each row takes its number from the QV_ constant, so a changed value needs no edit
// here.
constexpr ErrorText kErrorTexts[] = {
    {0, "no error"},
    {QV_EPERM, "operation not permitted"},
    {QV_ENOENT, "no such file or directory"},
    {QV_ESRCH, "no such process"},
    {QV_EINTR, "interrupted call"},
    {QV_EIO, "input/output error"},
    {QV_ENXIO, "no such device or address"},
    {QV_E2BIG, "argument list too long"},
    {QV_ENOEXEC, "executable format error"},
    {QV_EBADF, "bad file descriptor"},
    {QV_ECHILD, "no child processes"},
    {QV_EAGAIN, "resource temporarily unavailable"},
    {QV_ENOMEM, "not enough memory"},
    {QV_EACCES, "permission denied"},
    {QV_EFAULT, "bad address"},
    {QV_EBUSY, "resource busy"},
    {QV_EEXIST, "file exists"},
    {QV_EXDEV, "cross-device link"},
    {QV_ENODEV, "no such device"},
    {QV_ENOTDIR, "not a directory"},
    {QV_EISDIR, "is a directory"},
    {QV_EINVAL, "invalid argument"},
    {QV_ENFILE, "too many open files in system"},
    {QV_EMFILE, "too many open files"},
    {QV_ENOTTY, "not a terminal"},
    {QV_EFBIG, "file too large"},
    {QV_ENOSPC, "no space left on device"},
    {QV_ESPIPE, "illegal seek"},
    {QV_EROFS, "read-only file system"},
    {QV_EMLINK, "too many links"},
    {QV_EPIPE, "broken pipe"},
    {QV_EDOM, "argument out of domain"},
    {QV_ERANGE, "result out of range"},
    {QV_ENAMETOOLONG, "file name too long"},
    {QV_EDEADLK, "resource deadlock avoided"},
    {QV_ENOLCK, "no locks available"},
    {QV_ENOTEMPTY, "directory not empty"},
    {QV_ENOSYS, "function not implemented"},
    {QV_EWOULDBLOCK, "operation would block"},
    {QV_EINPROGRESS, "operation in progress"},
    {QV_EALREADY, "operation already in progress"},
    {QV_ENOTSOCK, "not a socket"},
    {QV_EDESTADDRREQ, "destination address required"},
    {QV_EMSGSIZE, "message too long"},
    {QV_EPROTOTYPE, "wrong protocol type for socket"},
    {QV_ENOPROTOOPT, "protocol not available"},
    {QV_EPROTONOSUPPORT, "protocol not supported"},
    {QV_ESOCKTNOSUPPORT, "socket type not supported"},
    {QV_EOPNOTSUPP, "operation not supported"},
    {QV_EPFNOSUPPORT, "protocol family not supported"},
    {QV_EAFNOSUPPORT, "address family not supported"},
    {QV_EADDRINUSE, "address in use"},
    {QV_EADDRNOTAVAIL, "address not available"},
    {QV_ENETDOWN, "network is down"},
    {QV_ENETUNREACH, "network unreachable"},
    {QV_ENETRESET, "connection reset by network"},
    {QV_ECONNABORTED, "connection aborted"},
    {QV_ECONNRESET, "connection reset"},
    {QV_ENOBUFS, "no buffer space available"},
    {QV_EISCONN, "socket is connected"},
    {QV_ENOTCONN, "socket is not connected"},
    {QV_ESHUTDOWN, "socket is shut down"},
    {QV_ETOOMANYREFS, "too many references"},
    {QV_ETIMEDOUT, "timed out"},
    {QV_ECONNREFUSED, "connection refused"},
    {QV_EHOSTDOWN, "host is down"},
    {QV_EHOSTUNREACH, "host unreachable"},
};

}  // namespace

// Compares row by row and returns the text of the first match; QV_ENOENT, for example, gives "no
// such file or directory". It reads only constant data, so it works on a thread that runs no
// program and leaves qv_errno alone. Callers must neither modify nor free the string.
extern "C" const char* qv_strerror(int error) {
  for (const ErrorText& row : kErrorTexts)
    if (row.number == error) return row.text;
  // Reached by negative numbers and by those without a row. That can happen with a qv_errno taken
  // straight from the host, since host error numbers are stored as they came. The result is
  // therefore never null.
  return "unknown error";
}
