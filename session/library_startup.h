// Library start-up and shut-down behind cruntimeInit and cruntimeExit.
#ifndef SESSION_LIBRARY_STARTUP_H
#define SESSION_LIBRARY_STARTUP_H

#include <cstdint>

namespace session {

// Starts the socket layer, empties the session table, reads the start-up settings,
// initialises the message server with the host I/O callbacks and starts its server
// threads. 1 when at least one server thread runs. A library that is already
// running is left as it is and the result is 0.
std::int32_t library_init();

// Stops the message server, then cleans up the socket layer; its result (0 for
// success). Sessions still alive are not destroyed.
std::int32_t library_exit();

}  // namespace session

#endif
