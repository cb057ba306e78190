// Sessions coming and going: what cruntimeCreate and cruntimeDestroy do.
#ifndef SESSION_SESSION_LIFECYCLE_H
#define SESSION_SESSION_LIFECYCLE_H

#include <cstdint>

#include "include/cruntime.h"

namespace session {

// Opens DSP `dsp_number`, settles the console, creates the session's done event,
// learns the DSP's memory window and registers node params->node_number with the
// message server; then adds the registry's library directories and signals the
// start event "QVCRTStartEvent<dsp_number>" when it exists. 1 and *out_session on
// success. 0, with everything acquired released in reverse order, on failure.
//
// Refused before anything is touched (0): a null `params` or `out_session`, a node
// number outside 0..31, and a node whose session is still alive (created and not
// yet destroyed, also across a further cruntimeInit), so that a live program's
// output, exit report and console never reach another session.
std::int32_t create_session(std::int32_t dsp_number, std::int32_t argc, char** argv,
                            const CrtSessionParams* params, CrtSession** out_session);

// Ends a session: its console reads stop, its exit state is taken, the process's
// console is released for CRT_OPT_CONSOLE, the node removed and the DSP closed;
// the record goes once no callback uses it. Returns `exited` and stores the exit
// code (-1 when none was reported). A pointer that is not a live session (null,
// already destroyed) gives 0 and -1 and changes nothing. `exit_code_out` may be
// null.
std::int32_t destroy_session(CrtSession* session, std::int32_t* exit_code_out);

}  // namespace session

#endif
