// Opcode names, indexed by opcode; empty rows are the numbers the host does not serve.
#include <cstdint>

#include "dsp/qvdsp.h"

namespace {

// A name's position is its opcode, so the nullptr gaps must stay: the one after HC_GETENV holds
// number 10 and keeps HC_TIME at 11.
constexpr const char* kOpcodeNames[] = {
    "HC_OPEN", "HC_FSTAT", "HC_ISATTY", "HC_READ", "HC_LSEEK", "HC_WRITE", "HC_CLOSE", "HC_REMOVE",
    "HC_MKTEMP", "HC_GETENV", nullptr, "HC_TIME", nullptr, nullptr, nullptr, nullptr,
    "HC_ARGSIZE", "HC_ARGCOPY", "HC_EXIT", "HC_TEMPNAME", "HC_FCNTL", nullptr, "HC_OPENDLL", "HC_STAT",
    "HC_HOOK24", "HC_HOOK25", "HC_READ_RAW", "HC_WRITE_RAW", "HC_MKDIR", "HC_RMDIR", "HC_PUTENV",
    "HC_STUB31", "HC_STUB32", "HC_ACCESS", "HC_OPENDIR", "HC_READDIR", "HC_REWINDDIR", "HC_CLOSEDIR",
    "HC_SOCKET", "HC_ACCEPT", "HC_BIND", "HC_CLOSESOCKET", "HC_CONNECT", "HC_INET_ADDR", "HC_LISTEN",
    "HC_RECV", "HC_SEND", "HC_GETHOSTBYADDR", "HC_GETHOSTBYNAME", "HC_GETHOSTNAME", "HC_GETPROTOBYNAME",
    "HC_GETSOCKNAME", "HC_GETSOCKOPT", "HC_IOCTLSOCKET", "HC_RECVFROM", "HC_SELECT", "HC_SENDTO",
    "HC_SETSOCKOPT", "HC_RENAME",
};
// 59 rows for opcodes 0 to 58. This catches a lost or extra row, but not two names that changed
// places.
static_assert(sizeof kOpcodeNames / sizeof kOpcodeNames[0] == QV_HC_RENAME + 1);

}  // namespace

// The bound gives numbers above 58 the same null answer as the gaps inside the table.
extern "C" const char* qv_opcode_name(uint32_t opcode) {
  return opcode <= QV_HC_RENAME ? kOpcodeNames[opcode] : nullptr;
}
