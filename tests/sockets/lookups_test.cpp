// Host and protocol look-ups and the names a DSP program asks for. Only names
// the resolver answers without the network: numbers, "localhost", and names it
// refuses outright.
#if !defined(_WIN32)
#include <netdb.h>
#endif

#include <atomic>
#include <string>
#include <thread>

#include "socket_fixture.h"

namespace sockets_test {
namespace {

namespace host_ent {
// Byte offsets into the answer record, whose 24-byte head is followed by the data area. The entry
// word holds a full DSP address, while the name, aliases and address list words hold offsets
// counted from the start of the data area. Address type and length are 16-bit fields that share
// the word at 12.
constexpr std::uint32_t entry = 0, name = 4, aliases = 8, address_type = 12, address_length = 14,
                        address_list = 16, error = 20, data = 24;
}

class LookupTest : public SocketTest {
 protected:
  // Start of the data area, the base for every offset the record holds.
  static constexpr std::uint32_t kData = kRecord + host_ent::data;

  std::uint32_t record_word(std::uint32_t offset) { return dsp.get32(kRecord + offset); }

  // Fills the record with the untouched marker first, so that expect_too_small can tell words the
  // service left alone from words it wrote. `size` is the room in the data area only; the 24-byte
  // head is not counted in it.
  void by_name(const char* name, std::uint32_t size) {
    prefill(kRecord, kRecordEnd);
    dsp.put_string(kA, name);
    call_record(kGetHostByName, kRecord, {kA, size});
  }

  // The official name the host's resolver gives, as the test's own look-up sees it.
  static std::string official_name(const char* name) {
#if defined(_WIN32)
    // Windows Sockets keep the entry per thread.
    const hostent* found = ::gethostbyname(name);
    return found != nullptr && found->h_name != nullptr ? found->h_name : std::string();
#else
    // The reentrant look-up puts its strings in `room`, which dies with this function, so the name
    // has to leave as a std::string copy. A miss can also come back as 0 with `found` null, hence
    // both checks.
    hostent entry{}, *found = nullptr;
    char room[4096];
    int resolver_error = 0;
    if (gethostbyname_r(name, &entry, room, sizeof(room), &found, &resolver_error) != 0 || !found)
      return {};
    return found->h_name;
#endif
  }
  // The official name of a protocol in the host's database; empty when it has none.
  static std::string protocol_name(const char* name) {
#if defined(_WIN32)
    const protoent* found = ::getprotobyname(name);
    return found != nullptr && found->p_name != nullptr ? found->p_name : std::string();
#else
    protoent entry{}, *found = nullptr;
    char room[1024];
    if (getprotobyname_r(name, &entry, room, sizeof(room), &found) != 0 || !found) return {};
    return found->p_name;
#endif
  }
  // Bytes the name takes in the data area: its characters and the terminating zero, rounded up to
  // a whole word. "127" takes 4, "1.23" needs 5 and takes 8, "localhost" needs 10 and takes 12.
  static std::uint32_t name_room(const std::string& name) {
    return (static_cast<std::uint32_t>(name.size()) + 1 + 3) / 4 * 4;
  }

  // Checks a complete answer with no aliases and one address. After the name's n bytes come the
  // zero word ending the aliases, the one list entry, the zero word ending the list, and the
  // address itself at n + 12. For "127" n is 4, so the address lies at 16 and the data ends at 20.
  void expect_entry(const std::string& name, std::uint32_t address) {
    const std::uint32_t n = name_room(name);
    EXPECT_EQ(record_word(host_ent::entry), kRecord + 4);
    EXPECT_EQ(record_word(host_ent::name), 0u);
    EXPECT_EQ(record_word(host_ent::aliases), n);
    EXPECT_EQ(get16(kRecord + host_ent::address_type), kDspInet);
    EXPECT_EQ(get16(kRecord + host_ent::address_length), 4u);
    EXPECT_EQ(record_word(host_ent::address_list), n + 4);
    EXPECT_EQ(record_word(host_ent::error), 0u);
    EXPECT_EQ(error(), 0u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(dsp.host(kData))), name);
    EXPECT_EQ(dsp.get32(kData + n), 0u);          // no aliases
    EXPECT_EQ(dsp.get32(kData + n + 4), n + 12);  // the address list
    EXPECT_EQ(dsp.get32(kData + n + 8), 0u);
    EXPECT_EQ(dsp.bytes_at(kData + n + 12), address);
    EXPECT_EQ(result(), static_cast<std::int32_t>(kRecord));
  }

  // Relies on the prefill made by by_name: the entry word must be cleared and the error set both
  // in the record and in the request block, while the three offset words keep the marker.
  void expect_too_small() {
    EXPECT_EQ(record_word(host_ent::entry), 0u);
    EXPECT_EQ(record_word(host_ent::error), kDspERANGE);
    EXPECT_EQ(error(), kDspERANGE);
    // Nothing else about the entry is reported.
    for (std::uint32_t offset : {host_ent::name, host_ent::aliases, host_ent::address_list})
      EXPECT_EQ(record_word(offset), fake::kUntouched) << offset;
  }
};

TEST_P(LookupTest, ThreeCharacterNameNeedsTwentyBytes) {
  // A number is its own official name: "127" is 0.0.0.127.
  by_name("127", 20);
  // 4 bytes of name, three words for aliases and list, and 4 bytes of address make exactly 20.
  expect_entry("127", 0x0000007F);
  by_name("127", 19);
  expect_too_small();
  // The pieces that fit are already there: name, alias word, address list.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(dsp.host(kData))), "127");
  // The list entry lies at n + 4 = 8 and already points to n + 12 = 16, where the address would
  // have gone.
  EXPECT_EQ(dsp.get32(kData + 8), 16u);
  EXPECT_EQ(dsp.get32(kData + 16), fake::kUntouched);  // no room for the address
}

// The fourth character pushes the terminator into a second word, so the name takes 8 bytes and the
// total is 8 + 12 + 4 = 24. In a two-part number the last part fills the low 24 bits, so "1.23" is
// 1.0.0.23.
TEST_P(LookupTest, FourCharacterNameNeedsTwentyFourBytes) {
  by_name("1.23", 24);
  expect_entry("1.23", 0x01000017);
  by_name("1.23", 23);
  expect_too_small();
}

TEST_P(LookupTest, LocalhostWithJustEnoughRoomAndOneByteLess) {
  const std::string name = official_name("localhost");
  if (name.empty()) GTEST_SKIP() << "the host does not resolve localhost";
  // Worked out from the official name, which need not be "localhost" itself. The 12 covers the
  // alias word and the two list words, the 4 the address.
  const std::uint32_t needed = name_room(name) + 12 + 4;
  by_name("localhost", needed);
  expect_entry(name, 0x7F000001);
  by_name("localhost", needed - 1);
  expect_too_small();
}

TEST_P(LookupTest, NegativeSizeIsTooSmall) {
  // As an unsigned number this size would be ample; the service has to take it as -1.
  by_name("127", 0xFFFFFFFF);
  expect_too_small();
}

// Linux's resolver refuses an empty name without asking the network; Windows
// gives the local host for it, and refuses a name whose label is longer than
// a name may have (63 characters).
#if defined(_WIN32)
constexpr const char* kNoHostName =
    "a123456789b123456789c123456789d123456789e123456789f123456789g1234.invalid";

TEST_P(LookupTest, EmptyNameIsTheLocalHost) {
  const std::string name = official_name("");
  ASSERT_FALSE(name.empty());
  // Only name and type are compared, since the machine's own addresses, and how many it has,
  // differ from host to host.
  by_name("", 1024);
  EXPECT_EQ(record_word(host_ent::entry), kRecord + 4);
  EXPECT_EQ(error(), 0u);
  EXPECT_EQ(get16(kRecord + host_ent::address_type), kDspInet);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(dsp.host(kData))), name);
}
#else
constexpr const char* kNoHostName = "";
#endif

TEST_P(LookupTest, FailedLookupReportsTheResolversError) {
  by_name(kNoHostName, 256);
  EXPECT_EQ(record_word(host_ent::entry), 0u);
  EXPECT_EQ(error(), kDspHostUnreachable);
  EXPECT_EQ(record_word(host_ent::error), error());
  EXPECT_EQ(record_word(host_ent::aliases), fake::kUntouched);
}

TEST_P(LookupTest, ByAddress) {
  const std::string name = official_name("localhost");
  if (name.empty()) GTEST_SKIP() << "the host does not resolve localhost";
  prefill(kRecord, kRecordEnd);
  const std::uint8_t loopback[4] = {127, 0, 0, 1};
  dsp.put_bytes(kA, loopback, 4);
  // The arguments are the address bytes, their length, the family (2, as kDspInet) and the room
  // for data.
  call_record(kGetHostByAddr, kRecord, {kA, 4, 2, 256});
  ASSERT_EQ(error(), 0u);
  // Whatever name the host gives 127.0.0.1, the layout holds it.
  const std::string given(reinterpret_cast<const char*>(dsp.host(kData)));
  expect_entry(given, 0x7F000001);
}

TEST_P(LookupTest, ByAddressOfTheWrongLengthFailsWithTheSystemsError) {
  prefill(kRecord, kRecordEnd);
  const std::uint8_t loopback[4] = {127, 0, 0, 1};
  dsp.put_bytes(kA, loopback, 4);
  // An IPv4 address has 4 bytes, so a length of 3 cannot match the family. The test asks only for
  // some error, the same one in block and record.
  call_record(kGetHostByAddr, kRecord, {kA, 3, 2, 256});
  EXPECT_EQ(record_word(host_ent::entry), 0u);
  EXPECT_NE(error(), 0u);
  EXPECT_EQ(record_word(host_ent::error), error());
}

TEST_P(LookupTest, ProtocolByName) {
  const std::string official = protocol_name("tcp");
  if (official.empty()) GTEST_SKIP() << "the host has no protocol database";
  // Either spelling must lead to protocol number 6 and the same official name. This record is
  // simpler than the host one: the number in the first word and the name's characters straight
  // after it, with no offsets.
  for (const char* asked : {"tcp", "TCP"}) {
    SCOPED_TRACE(asked);
    prefill(kRecord, kRecordEnd);
    dsp.put_string(kA, asked);
    call_record(kGetProtoByName, kRecord, {kA});
    EXPECT_EQ(record_word(0), 6u);
    EXPECT_STREQ(reinterpret_cast<const char*>(dsp.host(kRecord + 4)), official.c_str());
    EXPECT_EQ(result(), static_cast<std::int32_t>(kRecord));
  }
}

TEST_P(LookupTest, UnknownProtocolWritesZeroAndNoName) {
  prefill(kRecord, kRecordEnd);
  dsp.put_string(kA, "no-such-protocol");
  call_record(kGetProtoByName, kRecord, {kA});
  EXPECT_EQ(record_word(0), 0u);
  // The name would start here, so the marker shows that none was written.
  EXPECT_EQ(record_word(4), fake::kUntouched);
  EXPECT_EQ(error(), kDspHostUnreachable);  // no data
}

TEST_P(LookupTest, InetAddrIsANumber) {
  dsp.put_string(kA, "127.0.0.1");
  // The result carries the address in network order, hence the comparison with htonl.
  EXPECT_EQ(static_cast<std::uint32_t>(call(kInetAddr, {kA})), htonl(INADDR_LOOPBACK));
  // Plain text, an empty string, five parts and an octet above 255 all have to give the all-ones
  // value.
  for (const char* text : {"no address", "", "1.2.3.4.5", "256.1.1.1"}) {
    SCOPED_TRACE(text);
    dsp.put_string(kA, text);
    EXPECT_EQ(static_cast<std::uint32_t>(call(kInetAddr, {kA})), 0xFFFFFFFFu);
  }
}

TEST_P(LookupTest, HostName) {
  char expected[256] = {};
  ASSERT_EQ(gethostname(expected, sizeof(expected)), 0);
  // With non-zero filler in the buffer, the string comparison holds only if the service writes the
  // terminating zero. The fill comes before lay_block so that it cannot overwrite the request.
  dsp.fill(0xEE);
  lay_block(kGetHostName, {kA, 256});
  serve();
  EXPECT_EQ(result(), 0);
  EXPECT_STREQ(reinterpret_cast<const char*>(dsp.host(kA)), expected);
  // Too small a buffer is a bad address, on both hosts.
  EXPECT_EQ(call(kGetHostName, {kA, 1}), -1);
  EXPECT_EQ(error(), 14u);
}

// Each thread has its own request block, name and record in the one DSP memory, so a wrong answer
// points to state shared between look-ups. Two threads ask for the same name.
TEST_P(LookupTest, FourServerThreadsLookUpAtOnce) {
  constexpr int kThreads = 4;
  constexpr int kRounds = 50;
  const char* names[kThreads] = {"127", "1.23", "10.1.2.3", "127"};
  const std::uint32_t addresses[kThreads] = {0x0000007F, 0x01000017, 0x0A010203, 0x0000007F};
  std::vector<std::thread> servers;
  std::atomic<int> wrong{0};
  for (int t = 0; t < kThreads; ++t) {
    // Blocks lie 0x100 apart, with the name at 0x80, beyond the 84 bytes lay_block_at clears. The
    // last block ends at 0x2400, below the first record at 0x2800, and a record needs 24 + 64
    // bytes of its 0x200.
    const std::uint32_t block = DspMemory::kStart + 0x2000 + 0x100 * static_cast<std::uint32_t>(t);
    const std::uint32_t name = block + 0x80;
    const std::uint32_t record = DspMemory::kStart + 0x2800 + 0x200 * static_cast<std::uint32_t>(t);
    dsp.put_string(name, names[t]);
    // The loop's own variables are captured by value because they change or end with each pass
    // while the thread runs on.
    servers.emplace_back([&, t, block, name, record] {
      const std::uint32_t n = name_room(names[t]);
      for (int round = 0; round < kRounds; ++round) {
        lay_block_at(block, kGetHostByName, {name, 64});
        // Has to follow lay_block_at, which zeroes this word along with the rest of the block.
        dsp.put32(block + fake::word::result, record);
        RPCServ_serve(message_word(block), kNode);
        if (dsp.get32(record + host_ent::entry) != record + 4 ||
            dsp.bytes_at(record + host_ent::data + n + 12) != addresses[t])
          ++wrong;
      }
    });
  }
  // Joining first makes the count final and keeps the captured locals alive until the last thread
  // is done.
  for (std::thread& server : servers) server.join();
  EXPECT_EQ(wrong.load(), 0);
}

INSTANTIATE_BOTH_ORDERS(LookupTest);

}  // namespace
}  // namespace sockets_test
