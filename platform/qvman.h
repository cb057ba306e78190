// The DSP-manager interface: opens DSPs, reports their memory windows and carries
// hostcall messages. The library reaches boards only through these eight calls; the
// simulator in sim/ implements them, and a vendor library for real boards could too.
//
// Every call returns 0 for success and a non-zero error code otherwise
// (qvmanDSPGetNum returns the number of DSPs).
#ifndef PLATFORM_QVMAN_H
#define PLATFORM_QVMAN_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(_WIN32)
// Exported by the DLL that implements the calls; callers reach them through the
// import library's entries, which needs no attribute (and so also links with a
// statically linked stand-in).
#if defined(QVMAN_BUILDING)
#define QVMAN_API __declspec(dllexport)
#else
#define QVMAN_API
#endif
#else
#define QVMAN_API __attribute__((visibility("default")))
#endif

typedef struct QvmanDsp* QvmanDspHandle;
typedef struct QvmanChannel* QvmanChannelHandle;

// An OS event handle: an eventfd descriptor on Linux (signal = add 1), an event
// HANDLE on Windows. qvmanMessageCreate signals it once for every message that
// arrives on the channel.
typedef intptr_t QvmanEventHandle;

// What qvmanDSPGetInfo reports. Only the first three fields are relied on; the
// record is larger so that an implementation may report more.
typedef struct QvmanDspInfo {
  void* host_address;    // where the DSP's memory is mapped in this process
  uint32_t dsp_address;  // the same memory as the DSP sees it
  uint32_t size;         // its size in bytes
  uint32_t reserved[18];
} QvmanDspInfo;

// A hostcall message: six 32-bit words; word 0 is the DSP address of the block,
// in the DSP's byte order. A reply is the same six words sent back.
typedef struct QvmanMessage {
  uint32_t word[6];
} QvmanMessage;

QVMAN_API int32_t qvmanDSPGetNum(void);
QVMAN_API int32_t qvmanDSPOpen(int32_t dsp_number, QvmanDspHandle* dsp);
QVMAN_API int32_t qvmanDSPGetInfo(QvmanDspHandle dsp, QvmanDspInfo* info);
QVMAN_API int32_t qvmanDSPClose(QvmanDspHandle dsp);

// Opens the named channel on the DSP. From then on `event` is signalled once per
// message that arrives from the DSP. `mode` is 2 for hostcall channels.
QVMAN_API int32_t qvmanMessageCreate(QvmanDspHandle dsp, const char* name, QvmanEventHandle event,
                                     int32_t mode, QvmanChannelHandle* channel);
QVMAN_API int32_t qvmanMessageSend(QvmanChannelHandle channel, const QvmanMessage* message);
// Returns 0 and takes one waiting message off the channel, or non-zero at once
// when none waits. Safe to call from several threads on one channel.
QVMAN_API int32_t qvmanMessageReceive(QvmanChannelHandle channel, QvmanMessage* message);
QVMAN_API int32_t qvmanMessageDestroy(QvmanChannelHandle channel);

#ifdef __cplusplus
}
#endif

#endif
