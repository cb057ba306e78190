/* The C headers of the simulator and the runtime compile as strict C11. */
#include "dsp/qvdsp.h"
#include "dsp/qvdsp_host.h"
#include "platform/qvman.h"
#include "sim/qvsim.h"
#include "sim/qvsim_port.h"

int sim_c_headers_compile(void) { return QVSIM_OK; }
