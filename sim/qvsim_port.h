/* The DSP side's view of a simulated board: its memory, mapped at an address of
 * the DSP side's own (never the host's mapping), the board's DSP address, size
 * and byte order, and the board's message channels.
 *
 * A DSP program started as a thread receives its QvsimPortConfig from the
 * simulator; one started as a child process finds it in the environment variable
 * QVSIM_PORT and in the descriptors it inherited. qvsim_port_open duplicates the
 * descriptors it is given; the caller keeps its own.
 *
 * Messages are six 32-bit words passed as they are (no byte-order change). A
 * reply is matched by channel and word 0, so several threads may wait at once,
 * each for its own reply, in any order. All calls are safe from several threads. */
#ifndef SIM_QVSIM_PORT_H
#define SIM_QVSIM_PORT_H

#include <stdint.h>

#include "sim/qvsim_status.h"

#ifdef __cplusplus
extern "C" {
#endif

#define QVSIM_LITTLE_ENDIAN 0
#define QVSIM_BIG_ENDIAN 1

/* Longest channel name, without its terminating zero. */
#define QVSIM_CHANNEL_NAME_MAX 31

/* Environment variable through which a child process receives its port. */
#define QVSIM_PORT_ENV "QVSIM_PORT"

typedef struct QvsimPortConfig {
  int32_t link_fd;      /* the DSP end of the board's message link */
  int32_t memory_fd;    /* the board memory object */
  int32_t board;        /* board (DSP) number */
  int32_t byte_order;   /* QVSIM_LITTLE_ENDIAN or QVSIM_BIG_ENDIAN */
  uint32_t dsp_address; /* DSP address of the first byte of board memory */
  uint32_t memory_size; /* bytes */
  int32_t events_fd;    /* the DSP end of the post that hands over the host's events
                           (Linux); -1 where the OS needs none */
} QvsimPortConfig;

typedef struct QvsimPort QvsimPort;

/* Reads QVSIM_PORT ("link=3,memory=4,board=0,order=little,address=0x80000000,
 * size=16777216,events=5"; events is left out where the OS needs none).
 * QVSIM_E_NO_PROGRAM when it is not set, QVSIM_E_CONFIG when it is malformed. */
int32_t qvsim_port_config_from_environment(QvsimPortConfig* config);

int32_t qvsim_port_open(const QvsimPortConfig* config, QvsimPort** port);
void qvsim_port_close(QvsimPort* port);

void* qvsim_port_memory(const QvsimPort* port);
uint32_t qvsim_port_dsp_address(const QvsimPort* port);
uint32_t qvsim_port_memory_size(const QvsimPort* port);
int32_t qvsim_port_byte_order(const QvsimPort* port);
int32_t qvsim_port_board(const QvsimPort* port);

/* Waits until the host lets the program run. 0, QVSIM_E_TIMEOUT, or
 * QVSIM_E_NO_PROGRAM when the host side has gone. timeout_ms < 0 waits forever. */
int32_t qvsim_port_wait_go(QvsimPort* port, int32_t timeout_ms);

/* Sends a message to the host on the named channel. */
int32_t qvsim_port_send(QvsimPort* port, const char* channel, const uint32_t word[6]);

/* Waits for the host's message on `channel` whose word 0 is `word0` (a reply)
 * and takes it. QVSIM_E_REJECTED when the host side refused the request with
 * that word 0, QVSIM_E_NO_PROGRAM when the link has closed (the board was
 * killed or the host has gone), QVSIM_E_TIMEOUT. */
int32_t qvsim_port_wait_reply(QvsimPort* port, const char* channel, uint32_t word0, uint32_t word[6],
                              int32_t timeout_ms);

/* Takes the oldest message from the host on `channel`, whatever its word 0. */
int32_t qvsim_port_receive(QvsimPort* port, const char* channel, uint32_t word[6], int32_t timeout_ms);

/* Non-zero while the link to the host is open. */
int32_t qvsim_port_connected(QvsimPort* port);

#ifdef __cplusplus
}
#endif

#endif
