/* A DSP program for the socket calls, served by the real message server and
 * request service on loopback. Returns 0 when all its checks pass, else the
 * number of the step that failed. Every wait has a time-out. */
#include <string.h>

#include "dsp/qvdsp.h"
#include "tests/dsp/programs/check.h"

/* Takes the port in the program's own byte order and stores it in network order. Port 0 lets the
   host choose a free one when the socket is bound. */
static QvSockAddrIn loopback(uint16_t port_number) {
  QvSockAddrIn address;
  memset(&address, 0, sizeof address);
  address.family = QV_AF_INET;
  address.port = qv_htons(port_number);
  address.address = qv_htonl(QV_INADDR_LOOPBACK);
  return address;
}

/* The port is known only after the bind, so qv_getsockname then overwrites the address that asked
   for port 0. The caller closes the socket it gets. */
static int bound(int type, uint16_t* port_number) {
  int s = qv_socket(QV_AF_INET, type, 0);
  QvSockAddrIn address = loopback(0);
  int32_t length = (int32_t)sizeof address;
  if (s < 0 || qv_bind(s, &address, length) != 0 || qv_getsockname(s, &address, &length) != 0)
    return -1;
  *port_number = qv_ntohs(address.port);
  return s;
}

/* The set is built afresh for each wait because qv_select rewrites it to hold just the ready
   sockets. The seconds are fixed at 0, so the limit must stay below 1000000. */
static int readable(int s, int32_t microseconds) {
  QvFdSet read;
  QvTimeval limit = {0, microseconds};
  qv_fd_zero(&read);
  qv_fd_set(s, &read);
  return qv_select(1, &read, NULL, NULL, &limit) == 1 && qv_fd_isset(s, &read);
}

static int stream_exchange(void) {
  uint16_t port = 0;
  int listener = bound(QV_SOCK_STREAM, &port);
  CHECK(10, listener >= 0 && port != 0);
  CHECK(11, qv_listen(listener, 2) == 0);
  int client = qv_socket(QV_AF_INET, QV_SOCK_STREAM, QV_IPPROTO_TCP);
  QvSockAddrIn address = loopback(port);
  /* The listener's queue completes the connection before anyone accepts it, which lets one thread
     play both ends. */
  CHECK(12, qv_connect(client, &address, (int32_t)sizeof address) == 0);
  /* Waiting first turns a connection that never arrives into a failed step, where qv_accept alone
     could block for good. */
  CHECK(13, readable(listener, 900000));
  QvSockAddrIn peer;
  int32_t peer_length = (int32_t)sizeof peer;
  int server = qv_accept(listener, &peer, &peer_length);
  CHECK(14, server >= 0);
  CHECK(15, peer_length == 16 && peer.family == QV_AF_INET &&
                qv_ntohl(peer.address) == QV_INADDR_LOOPBACK);

  int type = 0;
  int32_t type_length = (int32_t)sizeof type;
  CHECK(16, qv_getsockopt(server, QV_SOL_SOCKET, QV_SO_TYPE, &type, &type_length) == 0);
  CHECK(17, type == QV_SOCK_STREAM && type_length == 4);
  int on = 1;
  CHECK(18, qv_setsockopt(client, QV_IPPROTO_TCP, QV_TCP_NODELAY, &on, (int32_t)sizeof on) == 0);

  CHECK(19, qv_send(client, "question", 8, 0) == 8);
  CHECK(20, readable(server, 900000));
  uint32_t waiting = 0;
  /* FIONREAD counts the unread bytes without taking them, so the receive that follows still gets
     all 8. */
  CHECK(21, qv_ioctlsocket(server, QV_FIONREAD, &waiting) == 0 && waiting == 8);
  char text[16] = {0};
  CHECK(22, qv_recv(server, text, sizeof text, 0) == 8 && memcmp(text, "question", 8) == 0);
  CHECK(23, qv_send(server, "answer", 6, 0) == 6);
  CHECK(24, readable(client, 900000));
  /* Without clearing, the 6 bytes of "answer" would land on "question" and leave "answeron", and
     the strcmp would fail. */
  memset(text, 0, sizeof text);
  CHECK(25, qv_recv(client, text, sizeof text, 0) == 6 && strcmp(text, "answer") == 0);

  CHECK(26, qv_closesocket(server) == 0);
  /* The peer's close counts as readable, and the receive then returns 0 for the end of the stream. */
  CHECK(27, readable(client, 900000) && qv_recv(client, text, sizeof text, 0) == 0);
  CHECK(28, qv_closesocket(client) == 0 && qv_closesocket(listener) == 0);
  /* No socket is opened between the two closes, so the old number cannot have been given out
     again. */
  CHECK(29, qv_closesocket(client) == -1 && qv_errno == QV_ENOTSOCK);
  return 0;
}

static int datagrams(void) {
  uint16_t a_port = 0, b_port = 0;
  int a = bound(QV_SOCK_DGRAM, &a_port);
  int b = bound(QV_SOCK_DGRAM, &b_port);
  CHECK(40, a >= 0 && b >= 0);
  QvSockAddrIn to = loopback(b_port), from;
  CHECK(41, qv_sendto(a, "one", 3, 0, &to, (int32_t)sizeof to) == 3);
  /* Both datagrams are queued before the first receive. "one" is lost to the receive that fails,
     so the next must yield "two"; as both have 3 bytes, only the text tells them apart. */
  CHECK(42, qv_sendto(a, "two", 3, 0, &to, (int32_t)sizeof to) == 3);
  CHECK(43, readable(b, 900000));
  char text[8] = {0};
  int32_t room = 15; /* too little for an IPv4 sender: the datagram is used up */
  CHECK(44, qv_recvfrom(b, text, sizeof text, 0, &from, &room) == -1 && qv_errno == QV_ERANGE);
  CHECK(45, readable(b, 900000));
  room = (int32_t)sizeof from;
  memset(text, 0, sizeof text);
  CHECK(46, qv_recvfrom(b, text, sizeof text, 0, &from, &room) == 3 && strcmp(text, "two") == 0);
  CHECK(47, room == 16 && qv_ntohs(from.port) == a_port &&
                qv_ntohl(from.address) == QV_INADDR_LOOPBACK);
  /* Nothing more: the wait ends with its time-out and an empty set. */
  QvFdSet read;
  /* Neither socket has anything left: both of b's datagrams are gone and nothing was ever sent to
     a. */
  qv_fd_zero(&read);
  qv_fd_set(a, &read);
  qv_fd_set(b, &read);
  QvTimeval limit = {0, 20000};
  CHECK(48, qv_select(0, &read, NULL, NULL, &limit) == 0 && read.count == 0);
  /* With no sets at all the call is a plain wait, which also ends with 0. */
  CHECK(49, qv_select(0, NULL, NULL, NULL, &limit) == 0);
  CHECK(50, qv_closesocket(a) == 0 && qv_closesocket(b) == 0);
  return 0;
}

static int names(void) {
  QvHostEnt* entry = qv_gethostbyname("127");
  CHECK(60, entry != NULL && strcmp(entry->name, "127") == 0);
  CHECK(61, entry->address_type == QV_AF_INET && entry->address_length == 4);
  /* Both lists end with NULL, so these checks mean no alias and exactly one address. */
  CHECK(62, entry->aliases[0] == NULL && entry->addresses[1] == NULL);
  CHECK(63, memcmp(entry->addresses[0], "\0\0\0\177", 4) == 0);
  /* An empty name is no host on Linux; Windows resolves it to the local host. */
  entry = qv_gethostbyname("");
  CHECK(64, (entry == NULL && qv_errno == QV_EHOSTUNREACH) || (entry != NULL && entry->address_type == QV_AF_INET));
  CHECK(65, qv_getprotobyname("no-such-protocol") == NULL);
  CHECK(66, qv_inet_addr("not an address") == QV_INADDR_NONE);
  CHECK(67, qv_ntohl(qv_inet_addr("127.0.0.1")) == QV_INADDR_LOOPBACK);
  char host[256];
  CHECK(68, qv_gethostname(host, (int32_t)sizeof host) == 0 && host[0] != '\0');
  return 0;
}

static int refusals(void) {
  char text[4];
  /* The program's own descriptors and numbers it was never given are no sockets. */
  CHECK(80, qv_recv(1, text, sizeof text, 0) == -1 && qv_errno == QV_ENOTSOCK);
  CHECK(81, qv_send(123456, "x", 1, 0) == -1 && qv_errno == QV_ENOTSOCK);
  /* The type is valid, so the family alone can be the reason for the refusal. */
  CHECK(82, qv_socket(3, QV_SOCK_STREAM, 0) == -1 && qv_errno == QV_EAFNOSUPPORT);
  return 0;
}

static int socket_calls_main(int argc, char** argv) {
  (void)argc;
  (void)argv;
  /* The first failure skips the remaining parts. Each part has its own range of step numbers, from
     10, 40, 60 and 80, so the exit code alone names the failed check. */
  int step = stream_exchange();
  if (step == 0) step = datagrams();
  if (step == 0) step = names();
  if (step == 0) step = refusals();
  return step;
}
QVDSP_PROGRAM(socket_calls, socket_calls_main)
