/* Status codes of the simulated DSP manager: the non-zero results of the qvman
 * calls, of the control API (qvsim.h) and of the DSP-side port (qvsim_port.h). */
#ifndef SIM_QVSIM_STATUS_H
#define SIM_QVSIM_STATUS_H

#define QVSIM_OK 0
#define QVSIM_E_INVALID 1     /* bad argument, unknown or closed handle */
#define QVSIM_E_NO_DSP 2      /* no board of that number */
#define QVSIM_E_EMPTY 3       /* no message waiting on the channel */
#define QVSIM_E_BUSY 4        /* channel already open, board already running a program, ... */
#define QVSIM_E_NO_PROGRAM 5  /* no program on the board, or its link has closed */
#define QVSIM_E_INJECTED 6    /* a failure asked for through qvsim_fault_set */
#define QVSIM_E_NO_MEMORY 7
#define QVSIM_E_SYSTEM 8      /* an OS call failed */
#define QVSIM_E_TIMEOUT 9
#define QVSIM_E_CONFIG 10     /* the board configuration is not valid */
#define QVSIM_E_REJECTED 11   /* the host side refused a DSP message (its queue is full) */
#define QVSIM_E_NOT_FOUND 12  /* qvsim_start_process: no such file */
#define QVSIM_E_NOT_EXECUTABLE 13 /* qvsim_start_process: the file cannot be run (permission, format) */
#define QVSIM_E_TRY_AGAIN 14  /* qvsim_start_process: the system failed to start the program on every
                                 attempt, each time in a way that a later attempt may not meet */

#endif
