// The library's four exports. No exception leaves through the C interface: each
// export turns one into its failure result.
#define CRUNTIME_BUILDING 1
#include "include/cruntime.h"
#include "session/library_startup.h"
#include "session/session_lifecycle.h"

extern "C" {

CRUNTIME_API int32_t cruntimeInit(void) {
  try {
    return session::library_init();
  } catch (...) {
    return 0;
  }
}

CRUNTIME_API int32_t cruntimeCreate(int32_t dsp_number, int32_t argc, char** argv, const CrtSessionParams* params,
                                    CrtSession** out_session) {
  try {
    return session::create_session(dsp_number, argc, argv, params, out_session);
  } catch (...) {
    return 0;
  }
}

CRUNTIME_API int32_t cruntimeDestroy(CrtSession* session, int32_t* exit_code_out) {
  try {
    return session::destroy_session(session, exit_code_out);
  } catch (...) {
    if (exit_code_out != nullptr) *exit_code_out = -1;
    return 0;
  }
}

CRUNTIME_API int32_t cruntimeExit(void) {
  try {
    return session::library_exit();
  } catch (...) {
    return -1;
  }
}

}  // extern "C"
