/*
 * Tests MetadataAtomList against blobs laid out by hand. Each blob is an 8-byte header whose
 * second little-endian word is the total length, followed by entries whose second word is their
 * own length, 8-byte entry header included. The write tests check exact bytes and capacity limits.
 * The read tests walk, find and reject blobs through exact-size heap copies, and every malformed
 * entry must end the walk without a read past the blob.
 */
#include "MetadataAtomList.h"

#include <cstring>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

namespace {

using Bytes = std::vector<BYTE>;

// A blob laid out by hand, apart from the list's writer.
Bytes Le32(DWORD v) { return {BYTE(v), BYTE(v >> 8), BYTE(v >> 16), BYTE(v >> 24)}; }

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

const Bytes kTimeEntry = {0x65, 0x6D, 0x69, 0x74, 0x10, 0x00, 0x00, 0x00, 4, 0, 3, 0, 2, 0, 1, 0};
const Bytes kCaptionEntry = {0x20, 0x20, 0x63, 0x63, 0x0C, 0x00, 0x00, 0x00, 0x80, 0x80, 0x80, 0x80};
const Bytes kVancEntry = {0x63, 0x6E, 0x61, 0x76, 0x0B, 0x00, 0x00, 0x00, 0xA1, 0xA2, 0xA3};
// The header's length word is 8 + 16 + 12 + 11 = 47, the header plus the three entries.
const Bytes kGolden = Cat({{0x6D, 0x6F, 0x74, 0x61, 0x2F, 0x00, 0x00, 0x00}, kTimeEntry, kCaptionEntry, kVancEntry});

TEST(MetadataAtomListWrite, EmptyBlobIsTheHeaderAlone) {
  BYTE buffer[16];
  std::memset(buffer, 0xEE, sizeof buffer);
  MetadataAtomList list;
  ASSERT_EQ(list.InitWrite(buffer, sizeof buffer), S_OK);
  // Only the 8 header bytes are written; the ninth byte keeps its fill.
  EXPECT_EQ(Bytes(buffer, buffer + 9), (Bytes{0x6D, 0x6F, 0x74, 0x61, 0x08, 0x00, 0x00, 0x00, 0xEE}));
  EXPECT_EQ(list.First(), nullptr);
}

TEST(MetadataAtomListWrite, EntriesGiveTheGoldenBytes) {
  Bytes buffer(64, 0xEE);
  MetadataAtomList list;
  ASSERT_EQ(list.InitWrite(buffer.data(), DWORD(buffer.size())), S_OK);

  MetadataAtom* pTime = list.AddAtom(kAtomTime, 8);
  ASSERT_NE(pTime, nullptr);
  // The first entry starts straight after the header, and the total becomes 8 + 8 + 8 = 24.
  EXPECT_EQ(reinterpret_cast<BYTE*>(pTime), buffer.data() + 8);
  EXPECT_EQ(Bytes(buffer.begin() + 4, buffer.begin() + 8), Le32(24));
  const BYTE digits[8] = {4, 0, 3, 0, 2, 0, 1, 0};
  std::memcpy(pTime->Payload(), digits, 8);

  MetadataAtom* pCaptions = list.AddAtom(kAtomCaptions, 4);
  ASSERT_NE(pCaptions, nullptr);
  std::memset(pCaptions->Payload(), 0x80, 4);
  MetadataAtom* pVanc = list.AddAtom(kAtomVanc, 3);   // odd sizes leave later entries unaligned
  ASSERT_NE(pVanc, nullptr);
  const BYTE vanc[3] = {0xA1, 0xA2, 0xA3};
  std::memcpy(pVanc->Payload(), vanc, 3);

  EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + kGolden.size()), kGolden);
  // Nothing is written past the last entry.
  EXPECT_EQ(buffer[kGolden.size()], 0xEE);
}

TEST(MetadataAtomListWrite, CapacityLimits) {
  BYTE buffer[32] = {};
  MetadataAtomList list;
  EXPECT_EQ(list.AddAtom(kAtomTime, 8), nullptr);   // nothing attached
  EXPECT_EQ(list.InitWrite(nullptr, 32), E_POINTER);
  EXPECT_EQ(list.InitWrite(buffer, 7), E_INVALIDARG);
  ASSERT_EQ(list.InitWrite(buffer, 32), S_OK);
  // A payload of 0 is refused, and the total stays 8.
  EXPECT_EQ(list.AddAtom(kAtomTime, 0), nullptr);
  EXPECT_EQ(Bytes(buffer + 4, buffer + 8), Le32(8));
  // Sizes that would wrap 32-bit arithmetic must not pass the capacity check.
  for (DWORD huge : {0xFFFFFFFFu, 0xFFFFFFF8u, 0xFFFFFFF0u}) EXPECT_EQ(list.AddAtom(kAtomTime, huge), nullptr);
  EXPECT_EQ(list.AddAtom(kAtomTime, 17), nullptr);   // 8 + 8 + 17 > 32
  EXPECT_NE(list.AddAtom(kAtomTime, 16), nullptr);   // ends exactly at the capacity
  EXPECT_EQ(Bytes(buffer + 4, buffer + 8), Le32(32));
  EXPECT_EQ(list.AddAtom(kAtomTime, 1), nullptr);
}

// Reads go through a heap copy of the exact size, so that the sanitizers see any read past the blob.
struct CExactBuffer {
  // Copies into a buffer of exactly the blob's size, where a vector might have reserved more.
  explicit CExactBuffer(const Bytes& bytes) : data(new BYTE[bytes.size()]), size(DWORD(bytes.size())) {
    std::memcpy(data.get(), bytes.data(), bytes.size());
  }
  std::unique_ptr<BYTE[]> data;
  DWORD size;
};

std::vector<DWORD> WalkKeys(MetadataAtomList& list) {
  std::vector<DWORD> keys;
  // Capped at 100 keys, so a walk that never ends fails the test instead of hanging it.
  for (MetadataAtom* p = list.First(); p && keys.size() < 100; p = list.Next()) keys.push_back(p->Key());
  return keys;
}

TEST(MetadataAtomListRead, WalksTheGoldenBlob) {
  CExactBuffer blob(kGolden);
  MetadataAtomList list;
  ASSERT_EQ(list.Attach(blob.data.get(), blob.size), S_OK);
  EXPECT_EQ(WalkKeys(list), (std::vector<DWORD>{kAtomTime, kAtomCaptions, kAtomVanc}));
  // After the last entry Next stays null.
  EXPECT_EQ(list.Next(), nullptr);

  MetadataAtom* pVanc = list.Find(kAtomVanc);
  ASSERT_NE(pVanc, nullptr);
  EXPECT_EQ(pVanc->Size(), 11u);
  EXPECT_EQ(pVanc->PayloadSize(), 3u);
  EXPECT_EQ(Bytes(pVanc->Payload(), pVanc->Payload() + 3), (Bytes{0xA1, 0xA2, 0xA3}));
  MetadataAtom* pTime = list.Find(kAtomTime);
  ASSERT_NE(pTime, nullptr);
  EXPECT_EQ(pTime->Payload()[0], 4);
  // A key that appears nowhere in the blob.
  EXPECT_EQ(list.Find(0x61626364), nullptr);
}

TEST(MetadataAtomListRead, AttachChecks) {
  MetadataAtomList list;
  CExactBuffer blob(kGolden);
  EXPECT_EQ(list.Attach(nullptr, 64), E_POINTER);
  // 7 bytes cannot hold the 8-byte header.
  EXPECT_EQ(list.Attach(blob.data.get(), 7), E_INVALIDARG);
  // One byte short of the 47 that the header claims.
  EXPECT_EQ(list.Attach(blob.data.get(), blob.size - 1), E_FAIL);   // total length beyond the given size
  EXPECT_EQ(list.Attach(blob.data.get(), blob.size), S_OK);
  // A tag other than kMetadataBlobTag. The temporary buffer lives until the end of the full
  // expression, so it outlasts Attach.
  EXPECT_EQ(list.Attach(CExactBuffer(Cat({Le32(0x61746F6E), Le32(8)})).data.get(), 8), E_FAIL);
  // A total of 7 is smaller than the header itself.
  EXPECT_EQ(list.Attach(CExactBuffer(Cat({Le32(kMetadataBlobTag), Le32(7)})).data.get(), 8), E_FAIL);
  // Nothing attached: nothing to walk.
  MetadataAtomList fresh;
  EXPECT_EQ(fresh.First(), nullptr);
  EXPECT_EQ(fresh.Find(kAtomTime), nullptr);
}

TEST(MetadataAtomListRead, FindReturnsTheFirstOfTwoAndSkipsUnknownKeys) {
  const Bytes second = {0x65, 0x6D, 0x69, 0x74, 0x09, 0x00, 0x00, 0x00, 0x77};
  const Bytes unknown = {'z', 'y', 'x', 'w', 0x08, 0x00, 0x00, 0x00};
  // Total 8 + 8 + 16 + 9 = 41: an 8-byte entry with an unknown key, then the time entry, then a
  // second time entry with one payload byte.
  CExactBuffer blob(Cat({Le32(kMetadataBlobTag), Le32(8 + 8 + 16 + 9), unknown, kTimeEntry, second}));
  MetadataAtomList list;
  ASSERT_EQ(list.Attach(blob.data.get(), blob.size), S_OK);
  MetadataAtom* p = list.Find(kAtomTime);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->Size(), 16u);
  EXPECT_EQ(list.Next()->Payload()[0], 0x77);   // Find leaves the cursor after the entry it found

  CExactBuffer empty(Cat({Le32(kMetadataBlobTag), Le32(8)}));
  // Attaching again replaces the earlier blob.
  ASSERT_EQ(list.Attach(empty.data.get(), empty.size), S_OK);
  EXPECT_EQ(list.Find(kAtomTime), nullptr);
}

TEST(MetadataAtomListRead, MalformedBlobsEndTheWalk) {
  // Sizes 0 and 7 are below the 8-byte entry header; 24 + 9 = 33 passes the total of 32; 24 +
  // 0xFFFFFFF8 wraps to 16; a total of 12 leaves room for the key alone; 24 + 6 leaves fewer than
  // 8 bytes for a header; an entry of exactly 8 bytes is valid, with an empty payload.
  const struct {
    const char* what;
    Bytes blob;
    std::vector<DWORD> keys;   // entries returned before the walk stops
  } cases[] = {
      {"entry size 0", Cat({Le32(kMetadataBlobTag), Le32(24), Le32(kAtomTime), Le32(0), Le32(0), Le32(0)}), {}},
      {"entry size 7", Cat({Le32(kMetadataBlobTag), Le32(24), Le32(kAtomTime), Le32(7), Le32(0), Le32(0)}), {}},
      {"entry past the total",
       Cat({Le32(kMetadataBlobTag), Le32(32), kTimeEntry, Le32(kAtomVanc), Le32(9)}), {kAtomTime}},
      {"size that wraps the cursor",
       Cat({Le32(kMetadataBlobTag), Le32(32), kTimeEntry, Le32(kAtomVanc), Le32(0xFFFFFFF8)}), {kAtomTime}},
      {"size field past the end", Cat({Le32(kMetadataBlobTag), Le32(12), Le32(kAtomTime)}), {}},
      {"header of a second entry cut short", Cat({Le32(kMetadataBlobTag), Le32(30), kTimeEntry, Bytes(6, 0)}),
       {kAtomTime}},
      {"entry of exactly 8 bytes", Cat({Le32(kMetadataBlobTag), Le32(16), Le32(kAtomCaptions), Le32(8)}),
       {kAtomCaptions}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CExactBuffer blob(c.blob);
    MetadataAtomList list;
    ASSERT_EQ(list.Attach(blob.data.get(), blob.size), S_OK);
    EXPECT_EQ(WalkKeys(list), c.keys);
    EXPECT_EQ(list.Next(), nullptr);   // the walk stays ended
    // Find also stops at the malformed entry instead of skipping past it.
    EXPECT_EQ(list.Find(kAtomVanc), nullptr);
  }
}

TEST(MetadataAtomListRead, AddAtomAfterAttachStaysInsideTheBuffer) {
  CExactBuffer blob(Cat({Le32(kMetadataBlobTag), Le32(24), kTimeEntry}));
  MetadataAtomList list;
  ASSERT_EQ(list.Attach(blob.data.get(), blob.size), S_OK);
  // The attached blob already fills all 24 bytes of its size, so even a 9-byte entry would run
  // past the buffer's end.
  EXPECT_EQ(list.AddAtom(kAtomCaptions, 1), nullptr);
}

}  // namespace
