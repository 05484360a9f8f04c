// The capture ring: how chunks are cut into slots and counted, when it refuses a chunk, and that a consumer
// gets every byte it took, in order, whatever the chunk sizes.
#include "BufferRing.h"

#include <gtest/gtest.h>

#include <random>
#include <thread>
#include <vector>

namespace {

using Bytes = std::vector<BYTE>;
constexpr DWORD kSlot = 4096;

Bytes Pattern(size_t size, unsigned seed) {
  Bytes bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = (BYTE)(i * 7 + seed * 31 + (i >> 9));
  return bytes;
}

struct TakenSlot {
  DWORD length;
  DWORD frames;
  Bytes bytes;
};

// Every slot released so far, without waiting.
std::vector<TakenSlot> TakeReleased(CBufferRing& ring) {
  std::vector<TakenSlot> taken;
  while (WaitForSingleObject(ring.FilledSlots(), 0) == WAIT_OBJECT_0) {
    const CBufferRing::Slot& slot = ring.Take();
    taken.push_back({slot.length, slot.frames, Bytes(slot.buffer, slot.buffer + slot.length)});
  }
  return taken;
}

TEST(BufferRingTest, ChunksAreCutIntoSlotsAndCountedInTheSlotTheyEndIn) {
  struct Case {
    const char* name;
    std::vector<DWORD> chunks;
    std::vector<DWORD> framesPerSlot;   // of the slots released before the flush
  };
  const Case cases[] = {
      {"small chunks fill one slot", {1000, 1000, 1000, 1096}, {4}},
      {"a chunk ending exactly at the slot's end counts there", {4000, 96, 10}, {2}},
      {"a chunk across the boundary counts in the next slot", {4000, 200}, {1}},
      {"a chunk larger than a slot fills as many as it needs", {100, 3 * kSlot + 5}, {1, 0, 0}},
      {"a chunk of exactly two slots", {2 * kSlot}, {0, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CBufferRing ring(kSlot);
    ASSERT_TRUE(ring.IsValid());
    Bytes sent;
    for (size_t i = 0; i < c.chunks.size(); ++i) {
      const Bytes chunk = Pattern(c.chunks[i], (unsigned)i);
      ASSERT_TRUE(ring.Write(chunk.data(), (DWORD)chunk.size()));
      sent.insert(sent.end(), chunk.begin(), chunk.end());
    }
    const std::vector<TakenSlot> full = TakeReleased(ring);
    ASSERT_EQ(full.size(), c.framesPerSlot.size());
    for (size_t i = 0; i < full.size(); ++i) {
      EXPECT_EQ(full[i].length, kSlot);
      EXPECT_EQ(full[i].frames, c.framesPerSlot[i]) << "slot " << i;
    }
    // The flush pads the slot in progress with zeros, counts one more frame in it and ends the stream.
    ASSERT_TRUE(ring.Write(nullptr, 0));
    const std::vector<TakenSlot> rest = TakeReleased(ring);
    ASSERT_EQ(rest.size(), 2u);
    EXPECT_EQ(rest[0].length, kSlot);
    EXPECT_EQ(rest[1].length, 0u);
    Bytes received;
    for (const TakenSlot& slot : full) received.insert(received.end(), slot.bytes.begin(), slot.bytes.end());
    received.insert(received.end(), rest[0].bytes.begin(), rest[0].bytes.end());
    Bytes expected = sent;
    expected.resize((sent.size() / kSlot + 1) * kSlot, 0);
    EXPECT_TRUE(received == expected);
  }
}

TEST(BufferRingTest, AHeaderWriteIsNoFrame) {
  CBufferRing ring(kSlot);
  const Bytes header = Pattern(300, 1), chunk = Pattern(kSlot - 300, 2);
  ASSERT_TRUE(ring.Write(header.data(), (DWORD)header.size(), false));
  ASSERT_TRUE(ring.Write(chunk.data(), (DWORD)chunk.size()));
  const std::vector<TakenSlot> slots = TakeReleased(ring);
  ASSERT_EQ(slots.size(), 1u);
  EXPECT_EQ(slots[0].frames, 1u);
}

// With the consumer working on the first slot, 30 more may wait for it; a write that would complete a
// slot beyond them, or that finds them all waiting, is refused whole.
TEST(BufferRingTest, TheRingRefusesExactlyWhenThirtySlotsWaitForTheConsumer) {
  struct Case {
    const char* name;
    DWORD chunk;
    size_t accepted;   // chunks taken before the first refusal
  };
  const Case cases[] = {
      {"quarter slots", kSlot / 4, 31 * 4},   // 31 slots complete; the next finds 30 waiting
      {"a slot and a bit", kSlot + 100, 31},  // the next would complete a 32nd slot
      {"three slots each", 3 * kSlot, 10},    // 30 slots; the next needs three more
      {"just under a slot", kSlot - 1, 32},   // the next would complete a 32nd slot
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CBufferRing ring(kSlot);
    const Bytes chunk = Pattern(c.chunk, 5);
    Bytes accepted;
    size_t n = 0;
    bool consumerStarted = false;
    while (ring.Write(chunk.data(), c.chunk)) {
      accepted.insert(accepted.end(), chunk.begin(), chunk.end());
      ++n;
      ASSERT_LT(n, 1000u);
      // The consumer takes the first slot as soon as it is released and stays on it.
      if (!consumerStarted && WaitForSingleObject(ring.FilledSlots(), 0) == WAIT_OBJECT_0) {
        ring.Take();
        consumerStarted = true;
      }
    }
    EXPECT_EQ(n, c.accepted);
    EXPECT_GE(ring.InFlight(), 29u);
    EXPECT_LE(ring.InFlight(), (DWORD)CBufferRing::kFullInFlight);
    // The refused chunk left nothing behind: once the consumer has moved on, the stream goes on where the
    // accepted chunks ended.
    std::vector<TakenSlot> slots = TakeReleased(ring);
    const Bytes tail = Pattern(17, 9);
    ASSERT_TRUE(ring.Write(tail.data(), (DWORD)tail.size()));
    ASSERT_TRUE(ring.Write(nullptr, 0));
    for (TakenSlot& slot : TakeReleased(ring)) slots.push_back(std::move(slot));
    Bytes received(accepted.begin(), accepted.begin() + kSlot);   // the slot the consumer took first
    for (const TakenSlot& slot : slots) received.insert(received.end(), slot.bytes.begin(), slot.bytes.end());
    Bytes expected = accepted;
    expected.insert(expected.end(), tail.begin(), tail.end());
    ASSERT_GE(received.size(), expected.size());
    EXPECT_TRUE(Bytes(received.begin(), received.begin() + (long)expected.size()) == expected);
  }
}

TEST(BufferRingTest, AFlushNeedsTheRoomOfACompletingWrite) {
  CBufferRing ring(kSlot);
  const Bytes chunk = Pattern(kSlot, 3);
  for (int i = 0; i < 30; ++i) ASSERT_TRUE(ring.Write(chunk.data(), kSlot));
  EXPECT_FALSE(ring.Write(nullptr, 0));
  ring.Take();
  EXPECT_TRUE(ring.Write(nullptr, 0));
}

// One producer that waits for room whenever it is refused, one consumer that takes slots at its own
// pace: every byte arrives once and in order.
TEST(BufferRingTest, AProducerAndAConsumerOnTheirOwnThreadsLoseNothing) {
  CBufferRing ring(kSlot);
  std::mt19937 random(7);
  std::vector<Bytes> chunks;
  Bytes sent;
  for (int i = 0; i < 600; ++i) {
    chunks.push_back(Pattern(1 + random() % (3 * kSlot), (unsigned)i));
    sent.insert(sent.end(), chunks.back().begin(), chunks.back().end());
  }
  Bytes received;
  std::thread consumer([&] {
    std::mt19937 pace(11);
    for (;;) {
      WaitForSingleObject(ring.FilledSlots(), INFINITE);
      const CBufferRing::Slot& slot = ring.Take();
      if (slot.length == 0) break;
      received.insert(received.end(), slot.buffer, slot.buffer + slot.length);
      if (pace() % 8 == 0) std::this_thread::yield();
    }
  });
  for (const Bytes& chunk : chunks) {
    while (!ring.Write(chunk.data(), (DWORD)chunk.size())) ring.WaitForTaken(1000, nullptr);
  }
  while (!ring.Write(nullptr, 0)) ring.WaitForTaken(1000, nullptr);
  consumer.join();
  sent.resize((sent.size() / kSlot + 1) * kSlot, 0);
  EXPECT_TRUE(received == sent);
}

}  // namespace
