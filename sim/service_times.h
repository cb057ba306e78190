// The service-time stamps that qvmanMessageReceive and qvmanMessageSend leave
// (qvsim_service_times_* in sim/qvsim.h).
#ifndef SIM_SERVICE_TIMES_H
#define SIM_SERVICE_TIMES_H

namespace qvsim {

// A message was handed to this thread.
void service_received();
// This thread is about to send a reply.
void service_replying();

}  // namespace qvsim

#endif
