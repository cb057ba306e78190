/* qvdsp: the DSP-side runtime. A small C library for DSP programs on simulated
 * boards: every host service is a hostcall, a HostCall block in board memory
 * whose DSP address goes to the host on the "CRunTime" channel.
 *
 * A DSP program is a function `int fn(int argc, char** argv)` registered with
 * QVDSP_PROGRAM(name, fn). The same source runs as a thread of a host process
 * (started through qvdsp_thread_entry, see qvdsp_host.h) or as a child process
 * (linked with the qvdsp_main library, which supplies main). The runtime waits
 * until the host lets the program go, fetches the arguments from the host
 * (HC_ARGSIZE, HC_ARGCOPY), opens "/dev/stdin", "/dev/stdout" and "/dev/stderr"
 * as descriptors 0, 1 and 2, calls the function and reports its return value
 * with HC_EXIT.
 *
 * Names carry the prefix qv_ so that a program run as a thread does not collide
 * with the host's C library. Calls follow the C library's conventions: -1 (or
 * NULL) on failure with qv_errno set to one of the DSP error numbers below;
 * qv_errno is per thread. Buffers may lie anywhere: ones outside board memory
 * pass through board memory on the way. Several threads of a program may make
 * calls at once (each on its own block); create them with qv_thread_create so
 * that they belong to the program, and join them before the program returns. */
#ifndef DSP_QVDSP_H
#define DSP_QVDSP_H

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

#include "sim/qvsim_port.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- error numbers of the DSP's C library ---- */

int* qv_errno_location(void);
#define qv_errno (*qv_errno_location())
/* A short text for an error number ("no such file or directory"), never NULL. */
const char* qv_strerror(int error);

#define QV_EPERM 1
#define QV_ENOENT 2
#define QV_ESRCH 3
#define QV_EINTR 4
#define QV_EIO 5
#define QV_ENXIO 6
#define QV_E2BIG 7
#define QV_ENOEXEC 8
#define QV_EBADF 9
#define QV_ECHILD 10
#define QV_EAGAIN 11
#define QV_ENOMEM 12
#define QV_EACCES 13
#define QV_EFAULT 14
#define QV_EBUSY 16
#define QV_EEXIST 17
#define QV_EXDEV 18
#define QV_ENODEV 19
#define QV_ENOTDIR 20
#define QV_EISDIR 21
#define QV_EINVAL 22
#define QV_ENFILE 23
#define QV_EMFILE 24
#define QV_ENOTTY 25
#define QV_EFBIG 27
#define QV_ENOSPC 28
#define QV_ESPIPE 29
#define QV_EROFS 30
#define QV_EMLINK 31
#define QV_EPIPE 32
#define QV_EDOM 33
#define QV_ERANGE 34
#define QV_ENAMETOOLONG 35
#define QV_EDEADLK 36
#define QV_ENOLCK 37
#define QV_ENOTEMPTY 38
#define QV_ENOSYS 39
/* Socket errors: the socket code plus 10480. */
#define QV_EWOULDBLOCK 20515
#define QV_EINPROGRESS 20516
#define QV_EALREADY 20517
#define QV_ENOTSOCK 20518
#define QV_EDESTADDRREQ 20519
#define QV_EMSGSIZE 20520
#define QV_EPROTOTYPE 20521
#define QV_ENOPROTOOPT 20522
#define QV_EPROTONOSUPPORT 20523
#define QV_ESOCKTNOSUPPORT 20524
#define QV_EOPNOTSUPP 20525
#define QV_EPFNOSUPPORT 20526
#define QV_EAFNOSUPPORT 20527
#define QV_EADDRINUSE 20528
#define QV_EADDRNOTAVAIL 20529
#define QV_ENETDOWN 20530
#define QV_ENETUNREACH 20531
#define QV_ENETRESET 20532
#define QV_ECONNABORTED 20533
#define QV_ECONNRESET 20534
#define QV_ENOBUFS 20535
#define QV_EISCONN 20536
#define QV_ENOTCONN 20537
#define QV_ESHUTDOWN 20538
#define QV_ETOOMANYREFS 20539
#define QV_ETIMEDOUT 20540
#define QV_ECONNREFUSED 20541
#define QV_EHOSTDOWN 20544
#define QV_EHOSTUNREACH 20545

/* ---- descriptors ---- */

/* Open flags of the DSP's C library. */
#define QV_O_RDONLY 0x0
#define QV_O_WRONLY 0x1
#define QV_O_RDWR 0x2
#define QV_O_APPEND 0x8
#define QV_O_CREAT 0x200
#define QV_O_TRUNC 0x400
#define QV_O_EXCL 0x800
#define QV_O_BINARY 0x10000 /* untranslated data */

#define QV_SEEK_SET 0
#define QV_SEEK_CUR 1
#define QV_SEEK_END 2

/* File types in QvStat.mode. */
#define QV_S_IFMT 0xF000
#define QV_S_IFDIR 0x4000
#define QV_S_IFCHR 0x2000
#define QV_S_IFREG 0x8000

/* Descriptors are small numbers of the program's own (at most QV_OPEN_MAX open). */
#define QV_OPEN_MAX 64

typedef struct QvStat {
  uint32_t dev;
  uint32_t ino;
  uint32_t mode;
  int32_t nlink;
  int32_t uid;
  int32_t gid;
  uint32_t rdev;
  int32_t size;
  int32_t atime;
  int32_t mtime;
  int32_t ctime;
  uint32_t blksize;
} QvStat;

int qv_open(const char* path, int flags, int mode);
int qv_close(int fd);
int32_t qv_read(int fd, void* buffer, uint32_t count);
int32_t qv_write(int fd, const void* buffer, uint32_t count);
int32_t qv_lseek(int fd, int32_t offset, int whence);
int qv_isatty(int fd);
int qv_fstat(int fd, QvStat* status);
int qv_stat(const char* path, QvStat* status);
/* The host answers command 14 with -1; any other command switches the descriptor
 * to untranslated mode and returns its previous mode. */
int qv_fcntl(int fd, int command, int flags);

/* ---- directory listings ---- */

/* The longest entry name, its terminating zero included. */
#define QV_DIRENT_NAME_MAX 4096

typedef struct QvDir QvDir;

typedef struct QvDirent {
  uint32_t number;    /* 1 for the first entry after qv_opendir or qv_rewinddir */
  uint32_t name_size; /* bytes of name, its zero included */
  char name[QV_DIRENT_NAME_MAX];
} QvDirent;

/* A listing of a host directory; NULL with qv_errno set (QV_ENOENT: it cannot
 * be listed, whatever the reason; QV_ENOMEM). */
QvDir* qv_opendir(const char* path);
/* The next entry, in the order the host reports them ("." and ".." included
 * where it does), valid until the next call on `dir`. NULL at the end, with
 * qv_errno unchanged, or on a failure, with qv_errno set (QV_EINVAL: the host
 * could not read on; QV_ENAMETOOLONG: the entry was skipped, the next call goes
 * on with the one after it). */
QvDirent* qv_readdir(QvDir* dir);
/* The next qv_readdir starts again from the first entry. */
void qv_rewinddir(QvDir* dir);
/* Ends the listing and frees `dir`; 0, or -1 with qv_errno set. */
int qv_closedir(QvDir* dir);

/* Formatted output, written with one hostcall per call. */
int qv_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
int qv_vprintf(const char* format, va_list args) __attribute__((format(printf, 1, 0)));
int qv_dprintf(int fd, const char* format, ...) __attribute__((format(printf, 2, 3)));
int qv_vdprintf(int fd, const char* format, va_list args) __attribute__((format(printf, 2, 0)));

/* ---- files by path, temporary names, environment, clock ---- */

/* Modes of qv_access; QV_R_OK | QV_W_OK asks for both. */
#define QV_F_OK 0
#define QV_W_OK 2
#define QV_R_OK 4

/* The longest temporary name the host makes, terminating zero included. */
#define QV_L_TMPNAM 16

/* Deletes a file; a directory fails with QV_EISDIR (QV_EACCES from a Windows
 * host; qv_rmdir removes it). */
int qv_remove(const char* path);
/* Renames a file or directory; the host replaces an existing target. */
int qv_rename(const char* old_path, const char* new_path);
/* Creates a directory; the host chooses its permissions. */
int qv_mkdir(const char* path);
int qv_rmdir(const char* path);
/* 0 when the file exists and allows `mode`, else -1 (QV_ENOENT, QV_EACCES, ...). */
int qv_access(const char* path, int mode);
/* Replaces the trailing X characters of `template_text` (at least six) in place
 * so that no host file has that name; returns `template_text`, or NULL with
 * qv_errno set (QV_EINVAL: too few X characters). Only a name: nothing is created. */
char* qv_mktemp(char* template_text);
/* A host file name that no file has yet, written into `buffer` (QV_L_TMPNAM
 * bytes) or, when it is NULL, into a buffer of the calling thread that its next
 * qv_tmpnam overwrites. NULL with qv_errno set when the host has none. */
char* qv_tmpnam(char* buffer);
/* The value of a host environment variable, in a buffer of the calling thread
 * that its next qv_getenv overwrites; NULL when it is not set. */
char* qv_getenv(const char* name);
/* Sets a host environment variable from "name=value"; the host keeps its own
 * copy. The environment is the host process's: programs on every board see it. */
int qv_putenv(const char* entry);
/* Seconds since 1 January 1970 UTC, also stored at `timer` unless it is NULL. */
int32_t qv_time(int32_t* timer);

/* ---- exit and hooks ---- */

/* On the thread that runs the program's main function: ends the program with
 * `code`, as if main had returned it (nothing below main is unwound, as with
 * exit). On any other thread it returns with qv_errno QV_EINVAL. */
void qv_exit(int code);
/* The host's pair-array hook: `count` pairs of words, which come back as the host
 * left them (byte-reversed when the board's byte order differs from the host's).
 * Returns the host's result, 0 on this host, or -1 with qv_errno set. */
int32_t qv_hook24(uint32_t value, uint32_t* pairs, uint32_t count);
/* The host's second hook; it answers nothing. */
void qv_hook25(uint32_t word);
/* The host's two empty services: 0, or -1 with qv_errno set. */
int qv_stub31(uint32_t value);
int qv_stub32(void);

/* ---- sockets ---- */

/* Sockets are the host's socket values, numbered apart from the descriptors
 * above: close them with qv_closesocket. The constants are those of the classic
 * socket interface; the host maps them onto its own. Calls return -1 (or NULL)
 * with qv_errno set to a socket error number above; a blocking call holds one of
 * the host's server threads until it returns. */
#define QV_INVALID_SOCKET (-1)

#define QV_AF_UNIX 1
#define QV_AF_INET 2

#define QV_SOCK_STREAM 1
#define QV_SOCK_DGRAM 2
#define QV_SOCK_RAW 3
#define QV_SOCK_RDM 4
#define QV_SOCK_SEQPACKET 5

#define QV_IPPROTO_IP 0
#define QV_IPPROTO_ICMP 1
#define QV_IPPROTO_IGMP 2
#define QV_IPPROTO_TCP 6
#define QV_IPPROTO_UDP 17
#define QV_IPPROTO_RAW 255

/* Option levels: QV_SOL_SOCKET or a protocol. */
#define QV_SOL_SOCKET 0xFFFF
#define QV_SO_DEBUG 0x0001
#define QV_SO_ACCEPTCONN 0x0002
#define QV_SO_REUSEADDR 0x0004
#define QV_SO_KEEPALIVE 0x0008
#define QV_SO_DONTROUTE 0x0010
#define QV_SO_BROADCAST 0x0020
#define QV_SO_USELOOPBACK 0x0040
#define QV_SO_LINGER 0x0080
#define QV_SO_OOBINLINE 0x0100
#define QV_SO_SNDBUF 0x1001
#define QV_SO_RCVBUF 0x1002
#define QV_SO_SNDLOWAT 0x1003
#define QV_SO_RCVLOWAT 0x1004
#define QV_SO_SNDTIMEO 0x1005
#define QV_SO_RCVTIMEO 0x1006
#define QV_SO_ERROR 0x1007
#define QV_SO_TYPE 0x1008
#define QV_IP_OPTIONS 1
#define QV_IP_TOS 3
#define QV_IP_TTL 4
#define QV_IP_MULTICAST_IF 9
#define QV_IP_MULTICAST_TTL 10
#define QV_IP_MULTICAST_LOOP 11
#define QV_IP_ADD_MEMBERSHIP 12
#define QV_IP_DROP_MEMBERSHIP 13
#define QV_TCP_NODELAY 1

#define QV_MSG_OOB 0x1
#define QV_MSG_PEEK 0x2
#define QV_MSG_DONTROUTE 0x4

/* Socket control commands, in the host's codes; the argument is one word. */
#define QV_FIONBIO 0x8004667Eu
#define QV_FIONREAD 0x4004667Fu
#define QV_SIOCATMARK 0x40047307u

/* Addresses as numbers; qv_htonl makes them what a QvSockAddrIn holds. */
#define QV_INADDR_ANY 0x00000000u
#define QV_INADDR_LOOPBACK 0x7F000001u
#define QV_INADDR_NONE 0xFFFFFFFFu

/* An IPv4 socket address, 16 bytes. `port` and `address` are in network byte
 * order as the host reads them: set them with qv_htons and qv_htonl, read them
 * with qv_ntohs and qv_ntohl. */
typedef struct QvSockAddrIn {
  uint16_t family;
  uint16_t port;
  uint32_t address;
  uint8_t zero[8];
} QvSockAddrIn;

uint16_t qv_htons(uint16_t value);
uint16_t qv_ntohs(uint16_t value);
uint32_t qv_htonl(uint32_t value);
uint32_t qv_ntohl(uint32_t value);

/* A set of at most QV_FD_SETSIZE sockets. */
#define QV_FD_SETSIZE 64
typedef struct QvFdSet {
  uint32_t count;
  int32_t sockets[QV_FD_SETSIZE];
} QvFdSet;
void qv_fd_zero(QvFdSet* set);
/* 0, or -1 with qv_errno QV_EINVAL when the set is full. */
int qv_fd_set(int socket, QvFdSet* set);
void qv_fd_clr(int socket, QvFdSet* set);
int qv_fd_isset(int socket, const QvFdSet* set);

typedef struct QvTimeval {
  int32_t seconds;
  int32_t microseconds;
} QvTimeval;

/* A host entry: the official name, no aliases, the first address only. */
typedef struct QvHostEnt {
  char* name;
  char** aliases;
  int16_t address_type;
  int16_t address_length;
  char** addresses;
} QvHostEnt;

typedef struct QvProtoEnt {
  char* name;
  char** aliases;
  int32_t number;
} QvProtoEnt;

int qv_socket(int family, int type, int protocol);
int qv_closesocket(int socket);
int qv_listen(int socket, int backlog);
/* Connects to an IPv4 address. */
int qv_connect(int socket, const QvSockAddrIn* address, int32_t length);
/* bind, accept, getsockname and sendto hand their address record to the host
 * as it lies, so it must be in the host's own layout; a QvSockAddrIn filled as
 * described above is. `length` is in and out for accept and getsockname;
 * accept takes a NULL address (and length). */
int qv_bind(int socket, const QvSockAddrIn* address, int32_t length);
int qv_accept(int socket, QvSockAddrIn* address, int32_t* length);
int qv_getsockname(int socket, QvSockAddrIn* address, int32_t* length);
/* One receive or send: bytes moved (0 at the end of a stream), or -1. */
int32_t qv_recv(int socket, void* buffer, uint32_t length, int flags);
int32_t qv_send(int socket, const void* buffer, uint32_t length, int flags);
int32_t qv_sendto(int socket, const void* buffer, uint32_t length, int flags, const QvSockAddrIn* to,
                  int32_t to_length);
/* A receive with the sender's IPv4 address, when `from` is not NULL; on entry
 * `*from_length` is the room at `from`, on return the address's length. A
 * sender address longer than the room consumes the datagram and fails with
 * QV_ERANGE. */
int32_t qv_recvfrom(int socket, void* buffer, uint32_t length, int flags, QvSockAddrIn* from,
                    int32_t* from_length);
/* Option values and the length word are the host's, passed as they lie. */
int qv_getsockopt(int socket, int level, int name, void* value, int32_t* length);
int qv_setsockopt(int socket, int level, int name, const void* value, int32_t length);
int qv_ioctlsocket(int socket, uint32_t command, uint32_t* argument);
/* Waits until a socket of the sets is ready or the time-out (NULL: none)
 * passes; the sets given are left holding their ready sockets. The number of
 * ready sockets over the sets, 0 on time-out, or -1. `count` is not needed. */
int qv_select(int count, QvFdSet* read, QvFdSet* write, QvFdSet* except, const QvTimeval* timeout);
/* The dotted address as the host reads it (network order), QV_INADDR_NONE when
 * `text` is no address. */
uint32_t qv_inet_addr(const char* text);
int qv_gethostname(char* name, int32_t size);
/* Look-ups into a buffer of the calling thread that its next look-up of the
 * same kind overwrites; NULL with qv_errno set when the host has no entry. */
QvHostEnt* qv_gethostbyname(const char* name);
QvHostEnt* qv_gethostbyaddr(const void* address, int32_t length, int type);
QvProtoEnt* qv_getprotobyname(const char* name);

/* ---- board memory ---- */

/* Allocations inside board memory, 16-byte aligned. */
void* qv_malloc(size_t size);
void* qv_calloc(size_t count, size_t size);
void qv_free(void* pointer);
/* The DSP address of a byte of board memory; 0 for NULL or outside it. */
uint32_t qv_dsp_address(const void* pointer);
/* The byte at a DSP address, if `length` bytes from there lie in board memory. */
void* qv_board_pointer(uint32_t dsp_address, uint32_t length);
/* Non-zero when the `length` bytes at `pointer` lie in board memory. */
int qv_in_board(const void* pointer, size_t length);
/* Non-zero on a big-endian board. */
int qv_board_big_endian(void);

/* ---- raw hostcalls ---- */

/* Opcodes. */
enum {
  QV_HC_OPEN = 0, QV_HC_FSTAT = 1, QV_HC_ISATTY = 2, QV_HC_READ = 3, QV_HC_LSEEK = 4, QV_HC_WRITE = 5,
  QV_HC_CLOSE = 6, QV_HC_REMOVE = 7, QV_HC_MKTEMP = 8, QV_HC_GETENV = 9, QV_HC_TIME = 11,
  QV_HC_ARGSIZE = 16, QV_HC_ARGCOPY = 17, QV_HC_EXIT = 18, QV_HC_TEMPNAME = 19, QV_HC_FCNTL = 20,
  QV_HC_OPENDLL = 22, QV_HC_STAT = 23, QV_HC_HOOK24 = 24, QV_HC_HOOK25 = 25, QV_HC_READ_RAW = 26,
  QV_HC_WRITE_RAW = 27, QV_HC_MKDIR = 28, QV_HC_RMDIR = 29, QV_HC_PUTENV = 30, QV_HC_STUB31 = 31,
  QV_HC_STUB32 = 32, QV_HC_ACCESS = 33, QV_HC_OPENDIR = 34, QV_HC_READDIR = 35, QV_HC_REWINDDIR = 36,
  QV_HC_CLOSEDIR = 37, QV_HC_SOCKET = 38, QV_HC_ACCEPT = 39, QV_HC_BIND = 40, QV_HC_CLOSESOCKET = 41,
  QV_HC_CONNECT = 42, QV_HC_INET_ADDR = 43, QV_HC_LISTEN = 44, QV_HC_RECV = 45, QV_HC_SEND = 46,
  QV_HC_GETHOSTBYADDR = 47, QV_HC_GETHOSTBYNAME = 48, QV_HC_GETHOSTNAME = 49, QV_HC_GETPROTOBYNAME = 50,
  QV_HC_GETSOCKNAME = 51, QV_HC_GETSOCKOPT = 52, QV_HC_IOCTLSOCKET = 53, QV_HC_RECVFROM = 54,
  QV_HC_SELECT = 55, QV_HC_SENDTO = 56, QV_HC_SETSOCKOPT = 57, QV_HC_RENAME = 58
};
/* The opcode's name ("HC_OPEN"), or NULL for a number the host does not serve. */
const char* qv_opcode_name(uint32_t opcode);

#define QV_HC_STATE_NOT_SERVED 0
#define QV_HC_STATE_DONE 1
#define QV_HC_STATE_IN_SERVICE 2 /* only seen when the host broke off inside a request */
#define QV_HC_STATE_PENDING 0xFFFFFFFFu

/* One hostcall, with every word in the program's own byte order; pointers are
 * DSP addresses (qv_dsp_address). In: opcode, error, result, arg. Out: state,
 * error, result, arg, as the host left them. Returns 0 once the host has
 * completed the block (state DONE or NOT_SERVED), -1 with qv_errno set when the
 * exchange itself failed (QV_EIO: the host has gone or broke the protocol).
 * HC_EXIT gets no reply: the call returns when the block's state is final. */
typedef struct QvHostcall {
  uint32_t opcode;
  uint32_t state;
  uint32_t error;
  uint32_t result;
  uint32_t arg[6];
} QvHostcall;
int qv_hostcall(QvHostcall* call);

/* ---- threads ---- */

typedef struct QvThread* qv_thread_t;
int qv_thread_create(qv_thread_t* thread, void* (*start)(void*), void* argument);
int qv_thread_join(qv_thread_t thread, void** result);

/* ---- programs ---- */

typedef int (*QvdspMain)(int argc, char** argv);
typedef struct QvdspProgram {
  const char* name;
  QvdspMain main;
  struct QvdspProgram* next; /* the registry's */
} QvdspProgram;

/* Exit codes of the runtime itself, when the program could not be run. */
#define QVDSP_EXIT_NO_HOST 125  /* the host side went away before the program ran */
#define QVDSP_EXIT_NO_BOARD 126 /* no board port to open */

void qvdsp_register_program(QvdspProgram* program);
const QvdspProgram* qvdsp_find_program(const char* name);
/* The registered programs, newest first, linked through `next`. */
const QvdspProgram* qvdsp_programs(void);

/* Runs a program on the board behind `port` and returns its exit code. */
int32_t qvdsp_run(const QvdspProgram* program, const QvsimPortConfig* port);
/* A QvsimEntry: `program` is a const QvdspProgram*. */
int32_t qvdsp_thread_entry(const QvsimPortConfig* port, void* program);

#define QVDSP_PROGRAM(name, fn)                                                  \
  static QvdspProgram qvdsp_program_##name = {#name, fn, NULL};                  \
  __attribute__((constructor)) static void qvdsp_register_##name(void) {         \
    qvdsp_register_program(&qvdsp_program_##name);                               \
  }

#ifdef __cplusplus
}
#endif

#endif
