// Datagrams on loopback: receive with sender, send to an address, the wait on
// socket sets and socket control.
#if !defined(_WIN32)
#include <sys/ioctl.h>
#endif

#include "socket_fixture.h"

namespace sockets_test {
namespace {

namespace recv_from {
// Sends real datagrams between a host socket and sockets opened through the DSP-side calls, then
// checks what each call leaves in DSP memory. A test lays out arguments and sets in memory, fills
// the result record with a known pattern, makes the call and reads the record back by the offsets
// below. Words that still hold the pattern prove that the call did not write them. The return
// value of a record call is the record's address even on failure, so success is read from the
// record's count word and the error code.
constexpr std::uint32_t count = 0, address_length = 4, address = 8, data = 24;
}
namespace select_result {
// Each set takes a count word and 64 socket words, 4 + 64 * 4 = 260 bytes, so they start at 4, 264
// and 524 and the record ends at 784.
constexpr std::uint32_t count = 0, read = 4, write = 264, except = 524, size = 784;
}

class DatagramTest : public SocketTest {
 protected:
  // Call arguments and memory words are unsigned, while sockets are signed numbers.
  static std::uint32_t u(std::int32_t s) { return static_cast<std::uint32_t>(s); }

  std::uint32_t record_word(std::uint32_t offset) { return dsp.get32(kRecord + offset); }

  // A DspFdSet at `address`.
  void put_set(std::uint32_t address, std::vector<std::int32_t> sockets, std::uint32_t count) {
    // The count is passed apart from the list so that a test can state one that does not match it,
    // such as 65 with a single socket.
    dsp.put32(address, count);
    for (std::size_t i = 0; i < sockets.size(); ++i)
      dsp.put32(address + 4 + 4 * static_cast<std::uint32_t>(i), u(sockets[i]));
  }
  void put_timeval(std::uint32_t address, std::uint32_t seconds, std::uint32_t microseconds) {
    dsp.put32(address, seconds);
    dsp.put32(address + 4, microseconds);
  }

  // A bound DSP socket with a datagram from `peer` waiting on it. The wait is
  // bounded by the socket's receive time-out.
  std::int32_t socket_with_datagram(const char* text) {
    const std::int32_t s = open_socket(kDspDgram);
    // The bind has to come before the send, since it supplies the port to send to.
    const std::uint16_t port = bind_loopback(s);
    EXPECT_EQ(peer.send_to(port, text), static_cast<int>(std::strlen(text)));
    // Returning only once the datagram has arrived keeps later reads and selects from racing with
    // its delivery.
    EXPECT_TRUE(wait_readable(s));
    return s;
  }

  HostSocket peer{SOCK_DGRAM};
};

TEST_P(DatagramTest, ReceiveWithSender) {
  const std::int32_t s = socket_with_datagram("hello");
  prefill(kRecord, kRecord + 64);

  // Accepts 32 data bytes and a 16-byte sender address. With the data at offset 24 the record
  // needs 24 + 32 = 56 bytes, inside the 64 prefilled.
  call_record(kRecvFrom, kRecord, {u(s), 32, 0, 16});
  EXPECT_EQ(result(), static_cast<std::int32_t>(kRecord));  // unchanged
  EXPECT_EQ(record_word(recv_from::count), 5u);
  EXPECT_EQ(record_word(recv_from::address_length), 16u);
  EXPECT_EQ(get16(kRecord + recv_from::address), kDspInet);
  // The port is kept in network order inside the address, so it is compared with the swapped
  // value.
  EXPECT_EQ(get16(kRecord + recv_from::address + 2), htons(peer.port()));
  EXPECT_EQ(dsp.bytes_at(kRecord + recv_from::address + 4), 0x7F000001u);
  // The padding is not written.
  EXPECT_EQ(record_word(recv_from::address + 8), fake::kUntouched);
  EXPECT_EQ(record_word(recv_from::address + 12), fake::kUntouched);
  EXPECT_EQ(std::memcmp(dsp.host(kRecord + recv_from::data), "hello", 5), 0);
  EXPECT_EQ(error(), 0u);
}

TEST_P(DatagramTest, SenderLongerThanAcceptedConsumesTheDatagram) {
  const std::int32_t s = socket_with_datagram("first");
  prefill(kRecord, kRecord + 64);

  // 15 is one byte less than the sender address needs. The data is still stored, but the count
  // becomes -1 and neither the address nor its length is written.
  call_record(kRecvFrom, kRecord, {u(s), 32, 0, 15});
  EXPECT_EQ(static_cast<std::int32_t>(record_word(recv_from::count)), -1);
  EXPECT_EQ(error(), kDspERANGE);
  EXPECT_EQ(record_word(recv_from::address_length), fake::kUntouched);
  EXPECT_EQ(record_word(recv_from::address), fake::kUntouched);
  EXPECT_EQ(std::memcmp(dsp.host(kRecord + recv_from::data), "first", 5), 0);
  // It is gone: nothing is left to read.
  char byte;
  EXPECT_EQ(host_recv_now(s, &byte, 1), -1);
}

TEST_P(DatagramTest, ReceiveFailureReportsTheSocketError) {
  const std::int32_t s = open_socket(kDspDgram);
  bind_loopback(s);
  put_raw32(kC, 1);
  ASSERT_EQ(call(kIoctlSocket, {u(s), 0x8004667E, kC}), 0);  // non-blocking
  prefill(kRecord, kRecord + 64);
  // The socket has nothing to read and does not block, so the call fails at once instead of
  // waiting for the receive time-out.
  call_record(kRecvFrom, kRecord, {u(s), 32, 0, 16});
  EXPECT_EQ(static_cast<std::int32_t>(record_word(recv_from::count)), -1);
  EXPECT_EQ(error(), kDspWouldBlock);
  EXPECT_EQ(record_word(recv_from::address_length), fake::kUntouched);
}

TEST_P(DatagramTest, SendToARawAddress) {
  const std::int32_t s = open_socket(kDspDgram);
  put_host_sockaddr(kA, peer.port());
  dsp.put_string(kC, "ping");
  EXPECT_EQ(call(kSendTo, {u(s), kC, 4, 0, kA, sizeof(sockaddr_in)}), 4);
  // Four bytes are sent without a terminator; the zeroed buffer supplies it for the string
  // comparison.
  char text[8] = {};
  EXPECT_EQ(host_recv(peer.value(), text, sizeof(text), 0), 4);
  EXPECT_STREQ(text, "ping");
}

TEST_P(DatagramTest, SelectWithNoSetsWaitsForTheTimeOut) {
  prefill(kRecord, kRecord + select_result::size);
  // 20 ms. With the three set addresses 0, the time-out is the only thing that can end the wait.
  put_timeval(kA, 0, 20000);
  call_record(kSelect, kRecord, {0, 0, 0, 0, kA});
  EXPECT_EQ(record_word(select_result::count), 0u);
  // Covers all three sets, 195 words from offset 4 to 780, and stops at the first one that was
  // changed.
  for (std::uint32_t offset = 4; offset < select_result::size; offset += 4)
    ASSERT_EQ(record_word(offset), fake::kUntouched) << offset;
  EXPECT_EQ(result(), static_cast<std::int32_t>(kRecord));
}

TEST_P(DatagramTest, SelectReportsTheReadySocketOfTwo) {
  const std::int32_t quiet = open_socket(kDspDgram);
  bind_loopback(quiet);
  const std::int32_t busy = socket_with_datagram("x");

  prefill(kRecord, kRecord + select_result::size);
  // The quiet socket comes first, so the result shows that ready sockets are packed to the front:
  // `busy` moves from the second place to the first.
  put_set(kA, {quiet, busy}, 2);
  put_timeval(kC, kWaitSeconds, 0);
  call_record(kSelect, kRecord, {64, kA, 0, 0, kC});
  EXPECT_EQ(record_word(select_result::count), 1u);
  EXPECT_EQ(record_word(select_result::read), 1u);
  EXPECT_EQ(record_word(select_result::read + 4), u(busy));
  EXPECT_EQ(record_word(select_result::read + 8), fake::kUntouched);  // past the count
  EXPECT_EQ(record_word(select_result::write), fake::kUntouched);     // not passed
  EXPECT_EQ(record_word(select_result::except), fake::kUntouched);
  // The program's own set is only read.
  EXPECT_EQ(dsp.get32(kA), 2u);
}

TEST_P(DatagramTest, SelectCountsReadyMembershipsOverTheSets) {
  const std::int32_t s = socket_with_datagram("x");
  prefill(kRecord, kRecord + select_result::size);
  put_set(kA, {s, s}, 2);  // named twice: reported once
  put_set(kB, {s}, 1);
  put_set(kC, {s}, 1);
  // Time-out address 0 sets no limit; the call returns because the socket is ready already.
  call_record(kSelect, kRecord, {0, kA, kB, kC, 0});
  EXPECT_EQ(record_word(select_result::count), 2u);  // readable and writable
  EXPECT_EQ(record_word(select_result::read), 1u);
  EXPECT_EQ(record_word(select_result::write), 1u);
  EXPECT_EQ(record_word(select_result::write + 4), u(s));
  // A set that was passed but has nothing ready gets a count of 0, unlike one that was not passed,
  // which stays untouched.
  EXPECT_EQ(record_word(select_result::except), 0u);
  EXPECT_EQ(record_word(select_result::except + 4), fake::kUntouched);
}

TEST_P(DatagramTest, SelectRefusals) {
  const std::int32_t s = open_socket(kDspDgram);
  struct Case {
    const char* name;
    std::vector<std::int32_t> sockets;
    std::uint32_t count;
    bool timeout;
    std::uint32_t error;
  };
  const Case cases[] = {
      {"count above 64", {s}, 65, true, kDspEINVAL},
      {"count negative", {s}, 0xFFFFFFFF, true, kDspEINVAL},
      {"not a socket", {s, 1}, 2, true, kDspNotSocket},
      {"nothing to wait on, no time-out", {}, 0, false, kDspEINVAL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    prefill(kRecord, kRecord + select_result::size);
    put_set(kA, c.sockets, c.count);
    // A zero time-out, so a case that was wrongly accepted would return at once rather than wait.
    put_timeval(kC, 0, 0);
    call_record(kSelect, kRecord, {0, kA, 0, 0, c.timeout ? kC : 0});
    EXPECT_EQ(static_cast<std::int32_t>(record_word(select_result::count)), -1);
    EXPECT_EQ(error(), c.error);
    EXPECT_EQ(record_word(select_result::read), fake::kUntouched);
  }
}

TEST_P(DatagramTest, NegativeTimeOutIsRefused) {
  // As a signed number the seconds are -1.
  put_timeval(kC, 0xFFFFFFFF, 0);
  call_record(kSelect, kRecord, {0, 0, 0, 0, kC});
  EXPECT_EQ(static_cast<std::int32_t>(record_word(select_result::count)), -1);
  EXPECT_EQ(error(), kDspEINVAL);
}

TEST_P(DatagramTest, RecordAddressesThatCannotBeReachedMakeNoCall) {
  const std::int32_t s = socket_with_datagram("kept");
  put_timeval(kC, 0, 0);
  dsp.put_string(kB, "localhost");
  // Room for 16 bytes only: the recvfrom data begins at 24, and a full set takes 260. The time-out
  // at kEnd - 4 has room for its seconds but not its microseconds. In the wrapping case 0xFFFFFFF0
  // + 24 is 8 in 32 bits, so a plain 32-bit sum would look small enough.
  const std::uint32_t near_end = DspMemory::kEnd - 16;
  struct Case {
    const char* name;
    std::uint32_t opcode;
    std::uint32_t record;
    std::vector<std::uint32_t> args;
  };
  const Case cases[] = {
      {"recvfrom at 0", kRecvFrom, 0, {u(s), 32, 0, 16}},
      {"recvfrom data past the end", kRecvFrom, near_end, {u(s), 32, 0, 16}},
      {"recvfrom length wraps", kRecvFrom, kRecord, {u(s), 0xFFFFFFF0, 0, 16}},
      {"select at 0", kSelect, 0, {0, 0, 0, 0, kC}},
      {"select set past the end", kSelect, kRecord, {0, near_end, 0, 0, kC}},
      {"select time-out past the end", kSelect, kRecord, {0, 0, 0, 0, DspMemory::kEnd - 4}},
      {"gethostbyname at 0", kGetHostByName, 0, {kB, 64}},
      {"gethostbyname data past the end", kGetHostByName, near_end, {kB, 64}},
      {"gethostbyaddr at 0", kGetHostByAddr, 0, {kB, 4, 2, 64}},
      {"getprotobyname at 0", kGetProtoByName, 0, {kB}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    prefill(kRecord, kRecord + select_result::size);
    call_record(c.opcode, c.record, c.args);
    EXPECT_EQ(result(), static_cast<std::int32_t>(c.record));
    EXPECT_EQ(error(), kDspEFAULT);
    // Where kRecord is the record, not even the -1 is written, unlike for the select refusals
    // above.
    EXPECT_EQ(record_word(0), fake::kUntouched);
  }
  // The datagram is still there.
  char text[8] = {};
  // All four bytes of "kept" can still be read, so none of the refused receives reached the
  // socket.
  EXPECT_EQ(host_recv_now(s, text, sizeof(text)), 4);
}

TEST_P(DatagramTest, IoctlCommandsOfTheOriginalHostAndThisHost) {
  const std::int32_t s = socket_with_datagram("12345");
  // On Windows the two are one code.
  for (std::uint32_t command : {0x4004667Fu, static_cast<std::uint32_t>(FIONREAD)}) {
    SCOPED_TRACE(command);
    // A value that neither answer produces, so a call that reports success without writing is
    // noticed. Asking for the length does not consume the datagram, so the second command finds
    // the same 5 bytes.
    put_raw32(kC, 0xAAAA);
    EXPECT_EQ(call(kIoctlSocket, {u(s), command, kC}), 0);
    EXPECT_EQ(get_raw32(kC), 5u);  // raw: as the host leaves it
  }
  // At the urgent mark: a stream without urgent data is not on Linux; Windows
  // answers whether all urgent data has been read, so it is.
  const std::int32_t stream = open_socket(kDspStream);
  put_raw32(kC, 0xAAAA);
  EXPECT_EQ(call(kIoctlSocket, {u(stream), 0x40047307, kC}), 0) << error();
#if defined(_WIN32)
  EXPECT_NE(get_raw32(kC), 0u);
  // Being non-zero is not enough, as the word was non-zero before the call; it must also have
  // changed.
  EXPECT_NE(get_raw32(kC), 0xAAAAu);
#else
  EXPECT_EQ(get_raw32(kC), 0u);
#endif
  // Anything else is refused before a call; the argument word stays.
  for (std::uint32_t command : {0x5401u, 0x8912u, 0u}) {
    SCOPED_TRACE(command);
    put_raw32(kC, 0xAAAA);
    EXPECT_EQ(call(kIoctlSocket, {u(s), command, kC}), -1);
    EXPECT_EQ(error(), kDspEINVAL);
    EXPECT_EQ(get_raw32(kC), 0xAAAAu);
  }
}

INSTANTIATE_BOTH_ORDERS(DatagramTest);

}  // namespace
}  // namespace sockets_test
