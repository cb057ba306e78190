/* netecho: a DSP program that talks to itself over the host's loopback network
 * and says what it does.
 *
 *   netecho [message...]
 *
 * A TCP echo server runs on a thread of its own; the main thread connects to
 * it, sends each message (by default "hello" and "from the DSP") and checks
 * that the same bytes come back. Then two UDP sockets trade a datagram each
 * way. Every wait has a time-out, so the program cannot hang. Exit code 0 when
 * every step worked, 1 otherwise. */
#include <stdio.h>
#include <string.h>

#include "dsp/qvdsp.h"

#define WAIT_SECONDS 10
#define MESSAGE_SIZE 256

static int failed(const char* step) {
  qv_dprintf(2, "netecho: %s failed: %s\n", step, qv_strerror(qv_errno));
  return 1;
}

/* Waits until `socket` can be read; 0, or -1 after the time-out or a failure. */
static int await_readable(int socket) {
  QvFdSet read;
  QvTimeval limit = {WAIT_SECONDS, 0};
  qv_fd_zero(&read);
  qv_fd_set(socket, &read);
  int ready = qv_select(0, &read, NULL, NULL, &limit);
  if (ready == 0) qv_errno = QV_ETIMEDOUT;
  return ready > 0 && qv_fd_isset(socket, &read) ? 0 : -1;
}

static int send_all(int socket, const char* data, int32_t length) {
  while (length > 0) {
    int32_t sent = qv_send(socket, data, (uint32_t)length, 0);
    if (sent <= 0) return -1;
    data += sent;
    length -= sent;
  }
  return 0;
}

static QvSockAddrIn loopback(uint16_t port_number) {
  QvSockAddrIn address;
  memset(&address, 0, sizeof address);
  address.family = QV_AF_INET;
  address.port = qv_htons(port_number);
  address.address = qv_inet_addr("127.0.0.1");
  return address;
}

/* A socket of `type` bound to 127.0.0.1 on a port the host picks; its port. */
static int bound_socket(int type, uint16_t* port_number) {
  int s = qv_socket(QV_AF_INET, type, 0);
  if (s < 0) return -1;
  QvSockAddrIn address = loopback(0);
  int32_t length = (int32_t)sizeof address;
  if (qv_bind(s, &address, length) != 0 || qv_getsockname(s, &address, &length) != 0) {
    qv_closesocket(s);
    return -1;
  }
  *port_number = qv_ntohs(address.port);
  return s;
}

/* The echo server: one connection, everything it receives goes back. */
static void* echo_server(void* argument) {
  int listener = *(int*)argument;
  if (await_readable(listener) != 0) return "no connection came";
  int connection = qv_accept(listener, NULL, NULL);
  if (connection < 0) return "accept failed";
  char buffer[MESSAGE_SIZE];
  const char* outcome = NULL;
  for (;;) {
    if (await_readable(connection) != 0) {
      outcome = "receive timed out";
      break;
    }
    int32_t received = qv_recv(connection, buffer, sizeof buffer, 0);
    if (received == 0) break; /* the client is done */
    if (received < 0 || send_all(connection, buffer, received) != 0) {
      outcome = "echo failed";
      break;
    }
  }
  qv_closesocket(connection);
  return (void*)outcome;
}

/* Sends `message` and reads back as many bytes. */
static int echo_once(int client, const char* message) {
  int32_t length = (int32_t)strlen(message);
  char back[MESSAGE_SIZE];
  if (length >= MESSAGE_SIZE) {
    qv_dprintf(2, "netecho: a message is longer than %d bytes\n", MESSAGE_SIZE - 1);
    return 1;
  }
  if (send_all(client, message, length) != 0) return failed("send");
  int32_t got = 0;
  while (got < length) {
    if (await_readable(client) != 0) return failed("waiting for the echo");
    int32_t received = qv_recv(client, back + got, (uint32_t)(length - got), 0);
    if (received <= 0) return failed("receive of the echo");
    got += received;
  }
  back[got] = '\0';
  if (strcmp(back, message) != 0) {
    qv_dprintf(2, "netecho: sent \"%s\", got back \"%s\"\n", message, back);
    return 1;
  }
  qv_printf("tcp echo: %s\n", back);
  return 0;
}

static int tcp_echo(int count, char** messages) {
  uint16_t port = 0;
  int listener = bound_socket(QV_SOCK_STREAM, &port);
  if (listener < 0) return failed("socket and bind of the server");
  if (qv_listen(listener, 1) != 0) return failed("listen");
  qv_printf("echo server listening on 127.0.0.1:%u\n", (unsigned)port);

  qv_thread_t server;
  if (qv_thread_create(&server, echo_server, &listener) != 0)
    return failed("start of the server thread");
  int result = 0;
  int client = qv_socket(QV_AF_INET, QV_SOCK_STREAM, QV_IPPROTO_TCP);
  QvSockAddrIn address = loopback(port);
  if (client < 0 || qv_connect(client, &address, (int32_t)sizeof address) != 0) {
    result = failed("connect");
  }
  for (int i = 0; i < count && result == 0; ++i) result = echo_once(client, messages[i]);
  /* Closing tells the server to finish. */
  if (client >= 0) qv_closesocket(client);
  void* outcome = NULL;
  qv_thread_join(server, &outcome);
  if (outcome != NULL && result == 0) {
    qv_dprintf(2, "netecho: the server says: %s\n", (const char*)outcome);
    result = 1;
  }
  qv_closesocket(listener);
  return result;
}

/* Receives one datagram on `s` and checks it says `expected`. */
static int receive_datagram(int s, const char* expected, QvSockAddrIn* from) {
  char text[MESSAGE_SIZE];
  int32_t from_length = (int32_t)sizeof *from;
  if (await_readable(s) != 0) return failed("waiting for a datagram");
  int32_t received = qv_recvfrom(s, text, sizeof text - 1, 0, from, &from_length);
  if (received < 0) return failed("recvfrom");
  text[received] = '\0';
  if (strcmp(text, expected) != 0) {
    qv_dprintf(2, "netecho: expected \"%s\", got \"%s\"\n", expected, text);
    return 1;
  }
  qv_printf("udp: got \"%s\" from port %u\n", text, (unsigned)qv_ntohs(from->port));
  return 0;
}

static int udp_exchange(void) {
  uint16_t ping_port = 0, pong_port = 0;
  int ping = bound_socket(QV_SOCK_DGRAM, &ping_port);
  int pong = bound_socket(QV_SOCK_DGRAM, &pong_port);
  int result = 0;
  if (ping < 0 || pong < 0) result = failed("socket and bind of the datagram sockets");
  QvSockAddrIn to = loopback(pong_port), from;
  if (result == 0 && qv_sendto(ping, "ping", 4, 0, &to, (int32_t)sizeof to) != 4)
    result = failed("sendto");
  if (result == 0) result = receive_datagram(pong, "ping", &from);
  if (result == 0 && qv_ntohs(from.port) != ping_port) {
    qv_dprintf(2, "netecho: the datagram came from port %u, not %u\n",
               (unsigned)qv_ntohs(from.port), (unsigned)ping_port);
    result = 1;
  }
  /* The answer goes back to where the datagram came from. */
  if (result == 0 && qv_sendto(pong, "pong", 4, 0, &from, (int32_t)sizeof from) != 4)
    result = failed("reply");
  if (result == 0) result = receive_datagram(ping, "pong", &from);
  if (ping >= 0) qv_closesocket(ping);
  if (pong >= 0) qv_closesocket(pong);
  return result;
}

static int netecho_main(int argc, char** argv) {
  char* defaults[] = {"hello", "from the DSP"};
  int result = argc > 1 ? tcp_echo(argc - 1, argv + 1) : tcp_echo(2, defaults);
  if (result == 0) result = udp_exchange();
  if (result == 0) qv_printf("netecho: all done\n");
  return result;
}
QVDSP_PROGRAM(netecho, netecho_main)
