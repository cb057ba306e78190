/*
 * Maps a hostcall number to its name, family, error source and service through one constant table,
 * and gives the lookup that hands out a row. A row's position is its opcode, so find_opcode
 * indexes directly instead of searching. Two compile-time checks after the table keep that sound:
 * one ties each row's number to its index, the other keeps reserved rows consistent. Services are
 * therefore added by filling in a row where it stands, since moving or inserting one stops the
 * build. The table is built at compile time, so lookups need no set-up call and no lock.
 */
#include "rpcserv/opcode_table.h"

#include "rpcserv/services.h"

namespace rpcserv {
namespace {

using F = Family;
using E = ErrorSource;

}  // namespace

// A family whose services are still to come has rows with a null service; its
// file adds the functions (declared in services.h) and fills them in here.
constexpr std::array<OpcodeRow, kOpcodeCount> gOpcodeTable{{
    {0, "HC_OPEN", F::descriptor, E::system, serve_open},
    {1, "HC_FSTAT", F::descriptor, E::system, serve_fstat},
    {2, "HC_ISATTY", F::descriptor, E::system, serve_isatty},
    {3, "HC_READ", F::descriptor, E::system, serve_read},
    {4, "HC_LSEEK", F::descriptor, E::system, serve_lseek},
    {5, "HC_WRITE", F::descriptor, E::system, serve_write},
    {6, "HC_CLOSE", F::descriptor, E::system, serve_close},
    {7, "HC_REMOVE", F::file_system, E::system, serve_remove},
    {8, "HC_MKTEMP", F::file_system, E::system, serve_mktemp},
    {9, "HC_GETENV", F::file_system, E::errno_value, serve_getenv},
    {10, "(reserved)", F::reserved, E::not_implemented, nullptr},
    {11, "HC_TIME", F::file_system, E::system, serve_time},
    {12, "(reserved)", F::reserved, E::not_implemented, nullptr},
    {13, "(reserved)", F::reserved, E::not_implemented, nullptr},
    {14, "(reserved)", F::reserved, E::not_implemented, nullptr},
    {15, "(reserved)", F::reserved, E::not_implemented, nullptr},
    {16, "HC_ARGSIZE", F::file_system, E::zero, serve_argsize},
    {17, "HC_ARGCOPY", F::file_system, E::zero, serve_argcopy},
    {18, "HC_EXIT", F::file_system, E::zero, serve_exit},
    {19, "HC_TEMPNAME", F::file_system, E::errno_value, serve_tempname},
    {20, "HC_FCNTL", F::descriptor, E::system, serve_fcntl},
    {21, "(reserved)", F::reserved, E::not_implemented, nullptr},
    {22, "HC_OPENDLL", F::descriptor, E::system, serve_opendll},
    {23, "HC_STAT", F::descriptor, E::system, serve_stat},
    {24, "HC_HOOK24", F::file_system, E::none, serve_hook24},
    {25, "HC_HOOK25", F::file_system, E::none, serve_hook25},
    {26, "HC_READ_RAW", F::descriptor, E::none, serve_read_raw},
    {27, "HC_WRITE_RAW", F::descriptor, E::none, serve_write_raw},
    {28, "HC_MKDIR", F::file_system, E::errno_value, serve_mkdir},
    {29, "HC_RMDIR", F::file_system, E::errno_value, serve_rmdir},
    {30, "HC_PUTENV", F::file_system, E::errno_value, serve_putenv},
    {31, "HC_STUB31", F::file_system, E::errno_value, serve_stub31},
    {32, "HC_STUB32", F::file_system, E::errno_value, serve_stub32},
    {33, "HC_ACCESS", F::file_system, E::errno_value, serve_access},
    {34, "HC_OPENDIR", F::directory, E::errno_value, serve_opendir},
    {35, "HC_READDIR", F::directory, E::errno_value, serve_readdir},
    {36, "HC_REWINDDIR", F::directory, E::errno_value, serve_rewinddir},
    {37, "HC_CLOSEDIR", F::directory, E::errno_value, serve_closedir},
    {38, "HC_SOCKET", F::socket, E::socket, serve_socket},
    {39, "HC_ACCEPT", F::socket, E::socket, serve_accept},
    {40, "HC_BIND", F::socket, E::socket, serve_bind},
    {41, "HC_CLOSESOCKET", F::socket, E::socket, serve_closesocket},
    {42, "HC_CONNECT", F::socket, E::socket, serve_connect},
    {43, "HC_INET_ADDR", F::socket, E::socket, serve_inet_addr},
    {44, "HC_LISTEN", F::socket, E::socket, serve_listen},
    {45, "HC_RECV", F::socket, E::socket, serve_recv},
    {46, "HC_SEND", F::socket, E::socket, serve_send},
    {47, "HC_GETHOSTBYADDR", F::socket, E::socket, serve_gethostbyaddr},
    {48, "HC_GETHOSTBYNAME", F::socket, E::socket, serve_gethostbyname},
    {49, "HC_GETHOSTNAME", F::socket, E::socket, serve_gethostname},
    {50, "HC_GETPROTOBYNAME", F::socket, E::socket, serve_getprotobyname},
    {51, "HC_GETSOCKNAME", F::socket, E::socket, serve_getsockname},
    {52, "HC_GETSOCKOPT", F::socket, E::socket, serve_getsockopt},
    {53, "HC_IOCTLSOCKET", F::socket, E::socket, serve_ioctlsocket},
    {54, "HC_RECVFROM", F::socket, E::socket, serve_recvfrom},
    {55, "HC_SELECT", F::socket, E::socket, serve_select},
    {56, "HC_SENDTO", F::socket, E::socket, serve_sendto},
    {57, "HC_SETSOCKOPT", F::socket, E::socket, serve_setsockopt},
    {58, "HC_RENAME", F::file_system, E::errno_value, serve_rename},
}};

namespace {

// Compares each row's own number with its index. If rows 7 and 8 changed places, i = 7 would find
// 8 and the answer is false. A row dropped from the list is caught too: std::array fills the
// missing last element with zeros, and number 0 does not match index 58.
constexpr bool rows_in_opcode_order() {
  for (std::uint32_t i = 0; i < kOpcodeCount; ++i) {
    if (gOpcodeTable[i].number != i) return false;
  }
  return true;
}
// find_opcode never looks at the number, so without this a misplaced row would run another
// opcode's service.
static_assert(rows_in_opcode_order(), "row i must describe opcode i");

constexpr bool reserved_rows_have_no_service() {
  for (const OpcodeRow& row : gOpcodeTable) {
    // The two tests must agree, both true or both false. Row 10 is reserved and not_implemented,
    // which passes; a socket row marked not_implemented would fail, since its completions would
    // report ENOSYS.
    if ((row.family == Family::reserved) != (row.error_source == ErrorSource::not_implemented))
      return false;
    // Checked in one direction only: a null service is still accepted in a family that is not
    // reserved, for rows waiting for their functions.
    if (row.family == Family::reserved && row.service != nullptr) return false;
  }
  return true;
}
static_assert(reserved_rows_have_no_service());

}  // namespace

// The parameter is unsigned, so one comparison covers the whole range: 58 gives the last row, 59
// gives null, and a negative number converted by a caller arrives as a huge value and gives null
// as well.
const OpcodeRow* find_opcode(std::uint32_t opcode) {
  if (opcode >= kOpcodeCount) return nullptr;
  // Points into static storage, so the row outlives any request that refers to it. Its service may
  // be null, which a caller must test separately.
  return &gOpcodeTable[opcode];
}

}  // namespace rpcserv
