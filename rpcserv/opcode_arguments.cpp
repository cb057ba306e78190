#include "rpcserv/opcode_arguments.h"

namespace rpcserv {
namespace {

constexpr DataFlow kNone = DataFlow::none;
constexpr DataFlow kIn = DataFlow::to_dsp;
constexpr DataFlow kOut = DataFlow::from_dsp;
constexpr ResultKind kAddress = ResultKind::address;
constexpr ResultKind kRecord = ResultKind::record;
constexpr ResultKind kNumber = ResultKind::number;
constexpr ResultKind kHandle = ResultKind::handle;

}  // namespace

// clang-format off
constexpr std::array<OpcodeArguments, kOpcodeCount> gOpcodeArguments{{
    {"som", kNone},     // 0 HC_OPEN
    {"dp", kNone},      // 1 HC_FSTAT
    {"d", kNone},       // 2 HC_ISATTY
    {"dpn", kIn},       // 3 HC_READ
    {"diw", kNone},     // 4 HC_LSEEK
    {"dpn", kOut},      // 5 HC_WRITE
    {"d", kNone},       // 6 HC_CLOSE
    {"s", kNone},       // 7 HC_REMOVE
    {"-s", kNone, kAddress},      // 8 HC_MKTEMP
    {"-s", kNone, kAddress},      // 9 HC_GETENV
    {"", kNone},        // 10
    {"p", kNone, kNumber},       // 11 HC_TIME
    {"", kNone},        // 12
    {"", kNone},        // 13
    {"", kNone},        // 14
    {"", kNone},        // 15
    {"", kNone},        // 16 HC_ARGSIZE
    {"", kNone, kRecord},        // 17 HC_ARGCOPY
    {"e", kNone, kNumber},       // 18 HC_EXIT
    {"-p", kNone, kAddress},      // 19 HC_TEMPNAME
    {"dxi", kNone},     // 20 HC_FCNTL
    {"", kNone},        // 21
    {"som", kNone},     // 22 HC_OPENDLL
    {"sp", kNone},      // 23 HC_STAT
    {"npn", kNone},     // 24 HC_HOOK24
    {"npn", kNone},     // 25 HC_HOOK25
    {"dpn", kIn},       // 26 HC_READ_RAW
    {"dpn", kOut},      // 27 HC_WRITE_RAW
    {"s", kNone},       // 28 HC_MKDIR
    {"s", kNone},       // 29 HC_RMDIR
    {"s", kNone},       // 30 HC_PUTENV
    {"", kNone},        // 31 HC_STUB31
    {"", kNone},        // 32 HC_STUB32
    {"si", kNone},      // 33 HC_ACCESS
    {"s", kNone, kHandle},       // 34 HC_OPENDIR
    {"dp", kNone},      // 35 HC_READDIR
    {"d", kNone},       // 36 HC_REWINDDIR
    {"d", kNone},       // 37 HC_CLOSEDIR
    {"iii", kNone},     // 38 HC_SOCKET
    {"dpn", kNone},     // 39 HC_ACCEPT
    {"dpn", kNone},     // 40 HC_BIND
    {"d", kNone},       // 41 HC_CLOSESOCKET
    {"dpn", kNone},     // 42 HC_CONNECT
    {"s", kNone},       // 43 HC_INET_ADDR
    {"di", kNone},      // 44 HC_LISTEN
    {"dpnx", kIn},      // 45 HC_RECV
    {"dpnx", kOut},     // 46 HC_SEND
    {"pni", kNone, kRecord},     // 47 HC_GETHOSTBYADDR
    {"s", kNone, kRecord},       // 48 HC_GETHOSTBYNAME
    {"pn", kNone},      // 49 HC_GETHOSTNAME
    {"s", kNone, kRecord},       // 50 HC_GETPROTOBYNAME
    {"dpp", kNone},     // 51 HC_GETSOCKNAME
    {"diipp", kNone},   // 52 HC_GETSOCKOPT
    {"dxp", kNone},     // 53 HC_IOCTLSOCKET
    {"dnxn", kIn},      // 54 HC_RECVFROM
    {"npppp", kNone},   // 55 HC_SELECT
    {"dpnxpn", kOut},   // 56 HC_SENDTO
    {"diipn", kNone},   // 57 HC_SETSOCKOPT
    {"ss", kNone},      // 58 HC_RENAME
}};
// clang-format on

}  // namespace rpcserv
