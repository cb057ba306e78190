/* A DSP program that makes one call the host's policy may refuse and exits with
 * 0 when it succeeded, else with the DSP error number it got. argv[1] names the
 * call, the rest are its paths or values. */
#include <stdint.h>
#include <string.h>

#include "dsp/qvdsp.h"

static int outcome(int result) { return result < 0 ? qv_errno : 0; }

static int open_with(const char* path, int flags) {
  const int fd = qv_open(path, flags, 0644);
  if (fd < 0) return qv_errno;
  qv_close(fd);
  return 0;
}

static int list(const char* path) {
  QvDir* dir = qv_opendir(path);
  if (dir == NULL) return qv_errno;
  qv_closedir(dir);
  return 0;
}

static int open_library(const char* name) {
  size_t length = strlen(name) + 1;
  char* copy = qv_malloc(length);
  if (copy == NULL) return 12;
  memcpy(copy, name, length);
  QvHostcall call = {0};
  call.opcode = QV_HC_OPENDLL;
  call.arg[0] = qv_dsp_address(copy);
  if (qv_hostcall(&call) != 0) return 5;
  qv_free(copy);
  if ((int32_t)call.result < 0) return (int)call.error;
  QvHostcall close_call = {0};
  close_call.opcode = QV_HC_CLOSE;
  close_call.arg[0] = call.result;
  qv_hostcall(&close_call);
  return 0;
}

static int temp_template(const char* text) {
  char name[256];
  strncpy(name, text, sizeof name - 1);
  name[sizeof name - 1] = '\0';
  return qv_mktemp(name) != NULL ? 0 : qv_errno;
}

/* A UDP socket connected to address:port (no packet is sent); "unix" makes a
 * unix-domain socket instead. */
static int connect_to(const char* address, const char* port) {
  if (strcmp(address, "unix") == 0) {
    const int s = qv_socket(QV_AF_UNIX, QV_SOCK_STREAM, 0);
    if (s < 0) return qv_errno;
    qv_closesocket(s);
    return 0;
  }
  const int s = qv_socket(QV_AF_INET, QV_SOCK_DGRAM, 0);
  if (s < 0) return qv_errno;
  QvSockAddrIn to;
  memset(&to, 0, sizeof to);
  to.family = QV_AF_INET;
  uint16_t number = 0;
  for (const char* digit = port; *digit >= '0' && *digit <= '9'; ++digit) number = (uint16_t)(number * 10 + (*digit - '0'));
  to.port = qv_htons(number);
  to.address = qv_inet_addr(address);
  const int result = outcome(qv_connect(s, &to, sizeof to));
  qv_closesocket(s);
  return result;
}

static int send_to(const char* address) {
  const int s = qv_socket(QV_AF_INET, QV_SOCK_DGRAM, 0);
  if (s < 0) return qv_errno;
  QvSockAddrIn to;
  memset(&to, 0, sizeof to);
  to.family = QV_AF_INET;
  to.port = qv_htons(9);
  to.address = qv_inet_addr(address);
  const int result = outcome(qv_sendto(s, "x", 1, 0, &to, sizeof to));
  qv_closesocket(s);
  return result;
}

static int environment(const char* set, const char* name, const char* expected) {
  if (set[0] != '-' && qv_putenv(set) != 0) return 100;
  const char* value = qv_getenv(name);
  if (strcmp(expected, "-") == 0) return value == NULL ? 0 : 101;
  return value != NULL && strcmp(value, expected) == 0 ? 0 : 102;
}

static int confined_calls_main(int argc, char** argv) {
  if (argc < 3) return 99;
  const char* call = argv[1];
  const char* a = argv[2];
  const char* b = argc > 3 ? argv[3] : "";
  QvStat status;
  if (strcmp(call, "read") == 0) return open_with(a, QV_O_RDONLY);
  if (strcmp(call, "write") == 0) return open_with(a, QV_O_WRONLY | QV_O_CREAT | QV_O_TRUNC);
  if (strcmp(call, "stat") == 0) return outcome(qv_stat(a, &status));
  if (strcmp(call, "remove") == 0) return outcome(qv_remove(a));
  if (strcmp(call, "rename") == 0) return outcome(qv_rename(a, b));
  if (strcmp(call, "mkdir") == 0) return outcome(qv_mkdir(a));
  if (strcmp(call, "rmdir") == 0) return outcome(qv_rmdir(a));
  if (strcmp(call, "access") == 0) return outcome(qv_access(a, QV_F_OK));
  if (strcmp(call, "opendir") == 0) return list(a);
  if (strcmp(call, "mktemp") == 0) return temp_template(a);
  if (strcmp(call, "opendll") == 0) return open_library(a);
  if (strcmp(call, "connect") == 0) return connect_to(a, b);
  if (strcmp(call, "sendto") == 0) return send_to(a);
  if (strcmp(call, "env") == 0 && argc == 5) return environment(a, b, argv[4]);
  if (strcmp(call, "tmpnam") == 0) {
    char name[QV_L_TMPNAM];
    if (qv_tmpnam(name) == NULL) return qv_errno;
    /* The name is the root's: it can be made and removed there. */
    const int made = open_with(name, QV_O_WRONLY | QV_O_CREAT);
    if (made != 0) return made;
    return outcome(qv_remove(name));
  }
  return 98;
}
QVDSP_PROGRAM(confined_calls, confined_calls_main)
