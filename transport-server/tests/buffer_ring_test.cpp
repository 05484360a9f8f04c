// The capture ring: blocks cut into slots and counted where they end, slots that only the writer frees, the
// full ring that takes nothing, blocks larger than a slot, and a producer and a writer running side by side.
#include "BufferRing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

namespace {

constexpr DWORD kSlot = 4096;

std::vector<BYTE> Block(size_t length, BYTE seed) {
  std::vector<BYTE> bytes(length);
  for (size_t i = 0; i < length; i++) bytes[i] = static_cast<BYTE>(seed + i * 7);
  return bytes;
}

struct TakenSlot {
  DWORD length;
  DWORD frames;
  std::vector<BYTE> bytes;
};

// Takes every slot handed over so far.
std::vector<TakenSlot> TakeAll(CBufferRing& ring) {
  std::vector<TakenSlot> taken;
  HANDLE none = CreateEventA(nullptr, TRUE, TRUE, nullptr);   // signalled: Take returns at once when empty
  while (const CBufferRing::Slot* slot = ring.Take(none))
    taken.push_back({slot->length, slot->frames, std::vector<BYTE>(slot->buffer, slot->buffer + slot->length)});
  CloseHandle(none);
  return taken;
}

TEST(BufferRing, BlocksAreCountedInTheSlotWhereTheyEnd) {
  const struct {
    std::vector<DWORD> blocks;                // lengths written, in order
    std::vector<DWORD> completedFrames;       // frames of each slot completed by the writes
    DWORD framesLeftInCurrent;
  } cases[] = {
      {{100}, {}, 1},
      {{kSlot}, {1}, 0},                          // ends exactly at the slot's end: the next slot starts empty
      {{kSlot - 10, 10, 5}, {2}, 1},
      {{kSlot - 10, 20}, {1}, 1},                 // the second block ends in the next slot
      {{3 * kSlot + kSlot / 2}, {0, 0, 0}, 1},    // larger than a slot: spans four
      {{kSlot / 2, 2 * kSlot}, {1, 0}, 1},
      {{2 * kSlot}, {0, 1}, 0},
  };
  for (const auto& c : cases) {
    CBufferRing ring(kSlot);
    ASSERT_TRUE(ring.IsValid());
    std::vector<BYTE> stream;
    BYTE seed = 1;
    for (DWORD length : c.blocks) {
      const std::vector<BYTE> block = Block(length, seed++);
      ASSERT_TRUE(ring.Write(block.data(), length, true));
      stream.insert(stream.end(), block.begin(), block.end());
    }
    std::vector<TakenSlot> taken = TakeAll(ring);
    ASSERT_EQ(taken.size(), c.completedFrames.size()) << c.blocks.size();
    for (size_t i = 0; i < taken.size(); i++) {
      EXPECT_EQ(taken[i].length, kSlot);
      EXPECT_EQ(taken[i].frames, c.completedFrames[i]) << "slot " << i;
      EXPECT_EQ(std::memcmp(taken[i].bytes.data(), stream.data() + i * kSlot, kSlot), 0) << "slot " << i;
    }
    // The flush pads the current slot with zeros, counts one more frame in it and ends the stream.
    ASSERT_TRUE(ring.Flush());
    std::vector<TakenSlot> last = TakeAll(ring);
    ASSERT_EQ(last.size(), 2u);
    EXPECT_EQ(last[0].frames, c.framesLeftInCurrent + 1);
    const size_t kept = stream.size() - taken.size() * kSlot;
    std::vector<BYTE> expected(stream.end() - kept, stream.end());
    expected.resize(kSlot, 0);
    EXPECT_EQ(last[0].bytes, expected);
    EXPECT_EQ(last[1].length, 0u);
  }
}

TEST(BufferRing, TheHeaderIsNoFrame) {
  CBufferRing ring(kSlot);
  const std::vector<BYTE> header = Block(kSlot, 9);
  ASSERT_TRUE(ring.Write(header.data(), kSlot, false));
  std::vector<TakenSlot> taken = TakeAll(ring);
  ASSERT_EQ(taken.size(), 1u);
  EXPECT_EQ(taken[0].frames, 0u);
}

TEST(BufferRing, AFullRingTakesNothingUntilTheWriterMakesRoom) {
  CBufferRing ring(kSlot);
  const std::vector<BYTE> slot = Block(3 * kSlot, 3);   // room for the largest block written below
  for (DWORD i = 0; i < CBufferRing::kMaxInFlight; i++) ASSERT_TRUE(ring.Write(slot.data(), kSlot, true)) << i;
  EXPECT_EQ(ring.InFlight(), 30u);
  // A full ring takes nothing, not even a block that would stay inside the current slot, and a refused
  // block leaves nothing behind.
  EXPECT_FALSE(ring.Write(slot.data(), kSlot, true));
  EXPECT_FALSE(ring.Write(slot.data(), 100, true));
  EXPECT_FALSE(ring.HasRoomFor(1));
  EXPECT_FALSE(ring.Flush());
  EXPECT_EQ(ring.InFlight(), 30u);

  // The writer takes one slot: a block inside the current slot fits again, and then one that completes it.
  HANDLE none = CreateEventA(nullptr, TRUE, TRUE, nullptr);
  ASSERT_NE(ring.Take(none), nullptr);
  EXPECT_EQ(WaitForSingleObject(ring.SlotTakenEvent(), 0), static_cast<DWORD>(WAIT_OBJECT_0));
  EXPECT_EQ(ring.InFlight(), 29u);
  ASSERT_TRUE(ring.Write(slot.data(), 100, true));
  EXPECT_FALSE(ring.HasRoomFor(2 * kSlot - 100));
  ASSERT_TRUE(ring.Write(slot.data(), kSlot - 100, true));
  EXPECT_EQ(ring.InFlight(), 30u);

  // Two more taken: a block that completes two fits, one that completes three does not.
  ASSERT_NE(ring.Take(none), nullptr);
  ASSERT_NE(ring.Take(none), nullptr);
  EXPECT_EQ(ring.InFlight(), 28u);
  ASSERT_TRUE(ring.Write(slot.data(), 100, true));
  EXPECT_FALSE(ring.HasRoomFor(3 * kSlot - 100));
  EXPECT_TRUE(ring.HasRoomFor(2 * kSlot - 100));
  EXPECT_FALSE(ring.Write(slot.data(), 3 * kSlot - 100, true));
  ASSERT_TRUE(ring.Write(slot.data(), 2 * kSlot - 100, true));
  EXPECT_EQ(ring.InFlight(), 30u);
  CloseHandle(none);
}

TEST(BufferRing, AQueuedRecordWaitsForRoomAndGoesBeforeAnythingElse) {
  CBufferRing ring(kSlot);
  const std::vector<BYTE> slot = Block(kSlot, 5);
  for (DWORD i = 0; i + 1 < CBufferRing::kMaxInFlight; i++) ASSERT_TRUE(ring.Write(slot.data(), kSlot, true));
  ASSERT_TRUE(ring.Write(slot.data(), kSlot - 10, true));
  ASSERT_TRUE(ring.Write(slot.data(), kSlot, true));   // 30 in flight, ten bytes of room in the current slot
  const std::vector<BYTE> record = Block(65, 0xF0);
  ring.QueueRecord(record.data(), 65);
  const BYTE small[5] = {1, 2, 3, 4, 5};
  EXPECT_FALSE(ring.Write(small, 5, true));
  EXPECT_FALSE(ring.Flush());
  EXPECT_FALSE(ring.WriteQueuedRecord());

  // Room for one slot: the record takes it before anything else, and the ring is full again.
  HANDLE none = CreateEventA(nullptr, TRUE, TRUE, nullptr);
  ASSERT_NE(ring.Take(none), nullptr);
  EXPECT_FALSE(ring.Write(small, 5, true));
  EXPECT_TRUE(ring.WriteQueuedRecord());
  EXPECT_EQ(ring.InFlight(), 30u);
  ASSERT_NE(ring.Take(none), nullptr);
  EXPECT_TRUE(ring.Write(small, 5, true));
  ASSERT_TRUE(ring.Flush());
  CloseHandle(none);
  std::vector<TakenSlot> taken = TakeAll(ring);
  ASSERT_EQ(taken.size(), 31u);   // 28 slots left before the one the record completed, its rest, the end
  std::vector<BYTE> tail = taken[28].bytes;
  EXPECT_EQ(std::vector<BYTE>(tail.begin(), tail.begin() + kSlot - 10),
            std::vector<BYTE>(slot.begin() + 10, slot.end()));
  EXPECT_EQ(std::vector<BYTE>(tail.end() - 10, tail.end()), std::vector<BYTE>(record.begin(), record.begin() + 10));
  EXPECT_EQ(taken[28].frames, 1u);
  const std::vector<BYTE>& last = taken[29].bytes;
  EXPECT_EQ(std::vector<BYTE>(last.begin(), last.begin() + 55), std::vector<BYTE>(record.begin() + 10, record.end()));
  EXPECT_EQ(std::vector<BYTE>(last.begin() + 55, last.begin() + 60), std::vector<BYTE>(small, small + 5));
  EXPECT_TRUE(std::all_of(last.begin() + 60, last.end(), [](BYTE b) { return b == 0; }));
  EXPECT_EQ(taken[29].frames, 3u);   // the record, the small block and the padding
  EXPECT_EQ(taken[30].length, 0u);
}

TEST(BufferRing, AProducerAndAWriterPassEveryByteInOrder) {
  CBufferRing ring(kSlot);
  std::mt19937 random(7);
  std::vector<BYTE> stream;
  std::vector<BYTE> written;
  DWORD frames = 0;
  std::thread writer([&] {
    while (const CBufferRing::Slot* slot = ring.Take(nullptr)) {
      if (slot->length == 0) break;
      written.insert(written.end(), slot->buffer, slot->buffer + slot->length);
      frames += slot->frames;
    }
  });
  DWORD blocks = 0;
  for (int i = 0; i < 3000; i++) {
    const DWORD length = 1 + random() % (i % 50 == 0 ? 5 * kSlot : kSlot / 3);
    const std::vector<BYTE> block = Block(length, static_cast<BYTE>(i));
    while (!ring.Write(block.data(), length, true)) WaitForSingleObject(ring.SlotTakenEvent(), INFINITE);
    stream.insert(stream.end(), block.begin(), block.end());
    blocks++;
  }
  while (!ring.Flush()) WaitForSingleObject(ring.SlotTakenEvent(), INFINITE);
  writer.join();
  ASSERT_EQ(written.size() % kSlot, 0u);
  ASSERT_GE(written.size(), stream.size());
  EXPECT_EQ(std::memcmp(written.data(), stream.data(), stream.size()), 0);
  EXPECT_TRUE(std::all_of(written.begin() + stream.size(), written.end(), [](BYTE b) { return b == 0; }));
  EXPECT_EQ(frames, blocks + 1);   // and the padding
}

TEST(BufferRing, RefusesASlotSizeThatDoesNotSuitUnbufferedWrites) {
  CBufferRing ring(1000);
  EXPECT_FALSE(ring.IsValid());
  BYTE b = 0;
  EXPECT_FALSE(ring.Write(&b, 1, true));
  EXPECT_FALSE(ring.Flush());
  EXPECT_EQ(ring.Take(nullptr), nullptr);
}

}  // namespace
