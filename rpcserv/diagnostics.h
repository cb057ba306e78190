// The request service's lines on the debugger output: "rpcserv(<pid>):" and the
// text. Written always; they report what a DSP program did wrong.
#ifndef RPCSERV_DIAGNOSTICS_H
#define RPCSERV_DIAGNOSTICS_H

namespace rpcserv {

void diagnostic(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace rpcserv

#endif
