// The rings between the simulator and a DSP program's port, used from one
// process: order, room, what a consumer does with an index it cannot believe,
// and the sleep handshake that decides when a wake-up goes over the link.
#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

#include "sim/transport.h"

namespace {

using qvsim::transport::Consumer;
using qvsim::transport::kSlots;
using qvsim::transport::Producer;
using qvsim::transport::Ring;
using qvsim::transport::Spin;
using qvsim::wire::Packet;

Packet numbered(std::uint32_t n) {
  const std::uint32_t words[6] = {n, ~n, 0, 0, 0, n};
  return qvsim::wire::make_packet(qvsim::wire::Kind::message, "CRunTime", words);
}

class RingTest : public ::testing::Test {
 protected:
  std::unique_ptr<Ring> ring_ = std::make_unique<Ring>();
  Producer producer_{ring_.get()};
  Consumer consumer_{ring_.get()};
};

TEST_F(RingTest, PacketsComeOutInOrderAcrossManyLapsOfTheRing) {
  std::uint32_t next_in = 0, next_out = 0;
  while (next_out < 5 * kSlots) {
    for (int i = 0; i < 7; ++i) ASSERT_TRUE(producer_.put(numbered(next_in++)));
    Packet p;
    while (consumer_.get(&p)) {
      ASSERT_EQ(p.word[0], next_out);
      ASSERT_EQ(p.word[1], ~next_out);
      ++next_out;
    }
  }
  EXPECT_FALSE(consumer_.has_packet());
}

TEST_F(RingTest, FullRingRefusesUntilTheConsumerTakes) {
  for (std::uint32_t i = 0; i < kSlots; ++i) ASSERT_TRUE(producer_.put(numbered(i)));
  EXPECT_FALSE(producer_.put(numbered(kSlots)));
  Packet p;
  ASSERT_TRUE(consumer_.get(&p));
  EXPECT_EQ(p.word[0], 0u);
  EXPECT_TRUE(producer_.put(numbered(kSlots)));
  EXPECT_FALSE(producer_.put(numbered(kSlots + 1)));
}

// A peer may write anything into the shared indices; the host's own side must
// neither read past the ring nor loop on it.
TEST_F(RingTest, ConsumerDropsWhatNoProducerCouldHavePut) {
  qvsim::transport::store(ring_->head, 10 * kSlots);
  Packet p;
  EXPECT_FALSE(consumer_.get(&p));
  EXPECT_FALSE(consumer_.has_packet());
  EXPECT_EQ(qvsim::transport::load(ring_->tail), 10 * kSlots);
}

TEST_F(RingTest, ProducerTreatsAnUnbelievableTailAsFull) {
  qvsim::transport::store(ring_->tail, 5000);  // beyond anything put
  EXPECT_FALSE(producer_.put(numbered(1)));
}

TEST_F(RingTest, SleeperIsWokenOncePerSleepAndNeverWhileAPacketWaits) {
  EXPECT_FALSE(producer_.take_sleeper());  // awake consumer: no wake-up
  ASSERT_TRUE(consumer_.may_sleep());
  EXPECT_TRUE(producer_.take_sleeper());
  EXPECT_FALSE(producer_.take_sleeper());  // one wake-up per sleep
  consumer_.woken();
  ASSERT_TRUE(producer_.put(numbered(1)));
  EXPECT_FALSE(consumer_.may_sleep());  // something to take: no sleep
  EXPECT_FALSE(producer_.take_sleeper());
}

// Two threads, one each side, with the handshake the reply ring uses (the host
// producing, the port consuming):
// nothing is lost and nobody sleeps through a packet.
TEST_F(RingTest, HandshakeLosesNoPacketBetweenTwoThreads) {
  constexpr std::uint32_t kCount = 20000;
  std::atomic<std::uint32_t> wakes{0};
  std::thread producer([&] {
    for (std::uint32_t i = 0; i < kCount; ++i) {
      while (!producer_.put(numbered(i))) std::this_thread::yield();
      if (producer_.take_sleeper()) wakes.fetch_add(1);
    }
  });
  std::uint32_t expected = 0, seen_wakes = 0;
  while (expected < kCount) {
    Packet p;
    if (consumer_.get(&p)) {
      ASSERT_EQ(p.word[0], expected++);
      continue;
    }
    if (!consumer_.may_sleep()) continue;
    // "Sleep" until the producer has sent its wake-up for this sleep.
    while (wakes.load() == seen_wakes) std::this_thread::yield();
    ++seen_wakes;
    consumer_.woken();
  }
  producer.join();
}

TEST(SpinTest, EndsAfterItsLimitAndStaysEndedUntilRestarted) {
  Spin spin(std::chrono::microseconds(200));
  auto start = std::chrono::steady_clock::now();
  while (spin.going()) {
    ASSERT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  }
  for (int i = 0; i < 100; ++i) EXPECT_FALSE(spin.going());
  spin.restart();
  EXPECT_TRUE(spin.going());
}

}  // namespace
