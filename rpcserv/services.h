// The services behind the opcode table's rows, by family. Each reads its words
// through the Request and writes its outcome through it; the dispatcher writes
// the final state and runs the completion handshake.
#ifndef RPCSERV_SERVICES_H
#define RPCSERV_SERVICES_H

namespace rpcserv {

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

// dir_services.cpp
void serve_opendir(Request& request);
void serve_readdir(Request& request);
void serve_rewinddir(Request& request);
void serve_closedir(Request& request);

}  // namespace rpcserv

#endif
