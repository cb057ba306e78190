// The services behind the opcode table's rows, by family. Each reads its words
// through the Request and writes its outcome through it; the dispatcher writes
// the final state and runs the completion handshake.
#ifndef RPCSERV_SERVICES_H
#define RPCSERV_SERVICES_H

namespace rpcserv {

// Services take it by reference only, so this declaration is enough here; a file that defines one
// includes request.h.
class Request;

// descriptor_services.cpp
void serve_open(Request& request);
void serve_fstat(Request& request);
void serve_isatty(Request& request);
void serve_read(Request& request);
void serve_lseek(Request& request);
void serve_write(Request& request);
void serve_close(Request& request);
void serve_fcntl(Request& request);
void serve_opendll(Request& request);
void serve_stat(Request& request);
void serve_read_raw(Request& request);
void serve_write_raw(Request& request);

// fs_services.cpp
void serve_remove(Request& request);
void serve_rename(Request& request);
void serve_mkdir(Request& request);
void serve_rmdir(Request& request);
void serve_access(Request& request);
void serve_mktemp(Request& request);
void serve_getenv(Request& request);
void serve_tempname(Request& request);
void serve_putenv(Request& request);
void serve_time(Request& request);

// process_services.cpp
void serve_argsize(Request& request);
void serve_argcopy(Request& request);
void serve_exit(Request& request);
void serve_hook24(Request& request);
void serve_hook25(Request& request);
void serve_stub31(Request& request);
void serve_stub32(Request& request);

// dir_services.cpp
void serve_opendir(Request& request);
void serve_readdir(Request& request);
void serve_rewinddir(Request& request);
void serve_closedir(Request& request);

// socket_services.cpp
void serve_socket(Request& request);
// Checks the node's quota before the host call, and writes the resulting address length back to
// arg3 once the socket is claimed.
void serve_accept(Request& request);
// Under a node policy the address record, at most 128 bytes, is copied first, so a DSP write after
// the check cannot change what binds.
void serve_bind(Request& request);
void serve_closesocket(Request& request);
void serve_connect(Request& request);
void serve_inet_addr(Request& request);
void serve_listen(Request& request);
void serve_recv(Request& request);
void serve_send(Request& request);
void serve_gethostname(Request& request);
void serve_getsockname(Request& request);
void serve_getsockopt(Request& request);
// The argument word is written back even when the call fails, unlike the length word of
// getsockname.
void serve_ioctlsocket(Request& request);
void serve_sendto(Request& request);
void serve_setsockopt(Request& request);
// socket_lookups.cpp
void serve_gethostbyaddr(Request& request);
// The data area in arg2 must hold every piece: "host" with its NUL takes 5 bytes, rounded to 8, so
// an IPv4 address sits at 20 and needs 24 bytes.
void serve_gethostbyname(Request& request);
void serve_getprotobyname(Request& request);
// socket_results.cpp
void serve_recvfrom(Request& request);
// A set address of 0 leaves that set out and its image unwritten; a timeout address of 0 passes a
// null limit.
void serve_select(Request& request);

}  // namespace rpcserv

#endif
