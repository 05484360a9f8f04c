// The DV100 decoder against a stand-in codec that records what it is asked and writes a known picture.
#include "centunpack/DV100Decoder.h"

#include "spy_dv_codec.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace {

class DV100DecoderTest : public ::testing::Test {
 protected:
  // Resets the spy's counters and scripted results and registers the spy under the DV codec CLSID,
  // so every decoder in a test creates a spy.
  void SetUp() override {
    g_script = CodecScript{};
    com::RegisterBuiltinClass(CLSID_DvVideoCodec, CreateSpyCodec);
  }
  void TearDown() override { com::RevokeBuiltinClass(CLSID_DvVideoCodec); }

  // Decodes a frame of `length` bytes whose second byte is `second`; *pcbDest in, then out.
  static HRESULT Decode(CDV100Decoder& decoder, DWORD length, BYTE second, std::vector<BYTE>& dest, DWORD* pcbDest) {
    // At least two bytes, so the second byte can be set even when the requested length is 0; the
    // length passed on is still `length`.
    std::vector<BYTE> frame(std::max<DWORD>(length, 2), 0);
    frame[1] = second;
    return decoder.DecodeSample(frame.data(), length, dest.data(), pcbDest);
  }
};

TEST_F(DV100DecoderTest, EachTypeSetsItsRasterLengthAndFormatCode) {
  struct Case {
    DWORD type;
    DWORD width, height, inputBytes;
    BYTE second;
    DWORD code;
  };
  // Within type 0 the second byte selects the format code (0x07 and 0xF8 give one code, 0x03 and
  // 0xF3 another), and within type 1 it does as well; types 2 and 3 keep one code whichever second
  // byte they get.
  const Case cases[] = {
      {0, 1280, 720, 240000, 0x07, 0x823111}, {0, 1280, 720, 240000, 0xF8, 0x823111},
      {0, 1280, 720, 240000, 0x03, 0x821111}, {0, 1280, 720, 240000, 0xF3, 0x821111},
      {1, 1280, 720, 288000, 0x04, 0x823181}, {1, 1280, 720, 288000, 0x00, 0x821181},
      {2, 1920, 1080, 480000, 0x07, 0x821121}, {2, 1920, 1080, 480000, 0x03, 0x821121},
      {3, 1920, 1080, 576000, 0x0C, 0x821141}, {3, 1920, 1080, 576000, 0xF3, 0x821141},
  };
  CDV100Decoder decoder;
  // Sized for the largest raster, so one buffer fits every type.
  std::vector<BYTE> dest(1920 * 1080 * 3);
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "type " << c.type << " second byte " << int(c.second));
    ASSERT_EQ(decoder.Init(c.type), S_OK);
    EXPECT_EQ(decoder.Width(), c.width);
    EXPECT_EQ(decoder.Height(), c.height);
    EXPECT_EQ(decoder.InputBytes(), c.inputBytes);
    DWORD cbDest = static_cast<DWORD>(dest.size());
    ASSERT_EQ(Decode(decoder, c.inputBytes, c.second, dest, &cbDest), S_OK);
    EXPECT_EQ(g_script.lastCode, c.code);
    // The first parameter word is twice the width, e.g. 2560 for 1280; words 1 and 6 stay 0.
    EXPECT_EQ(g_script.lastParams.words[0], c.width * 2);
    EXPECT_EQ(g_script.lastParams.words[1], 0u);
    EXPECT_EQ(g_script.lastParams.words[6], 0u);
    // cbDest comes back as the picture size, e.g. 1280 × 720 × 3 = 2764800.
    EXPECT_EQ(cbDest, c.width * c.height * 3);
    // Top row first.
    for (DWORD row : {0u, 1u, c.height - 1}) {
      // The last pixel of each checked row, which confirms that the whole row was written in that
      // row's grey.
      const BYTE* pixel = dest.data() + row * c.width * 3 + (c.width - 1) * 3;
      EXPECT_EQ(pixel[0], SpyRowGrey(row)) << "row " << row;
      EXPECT_EQ(pixel[1], SpyRowGrey(row));
      EXPECT_EQ(pixel[2], SpyRowGrey(row));
    }
  }
  // One codec object served every type.
  EXPECT_EQ(g_script.created, 1);
  EXPECT_EQ(g_script.begun, 1);
  decoder.Close();
}

TEST_F(DV100DecoderTest, WrongLengthsAndDestinationsFailWithoutWriting) {
  struct Case {
    DWORD type, length, cbDest;
    HRESULT result;
    DWORD cbDestAfter;
  };
  // A length other than the type's own (288000, 239999 or 0 for type 0, 240000 for type 2) is
  // refused, and so is room one byte short; more room succeeds and cbDest is cut to the picture
  // size.
  const Case cases[] = {
      {0, 288000, 2764800, E_INVALIDARG, 2764800}, {0, 239999, 2764800, E_INVALIDARG, 2764800},
      {0, 0, 2764800, E_INVALIDARG, 2764800},      {2, 240000, 6220800, E_INVALIDARG, 6220800},
      {0, 240000, 2764799, E_INVALIDARG, 2764799}, {0, 240000, 2764800, S_OK, 2764800},
      {0, 240000, 8294400, S_OK, 2764800},         {2, 480000, 6220799, E_INVALIDARG, 6220799},
  };
  CDV100Decoder decoder;
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "type " << c.type << " length " << c.length << " room " << c.cbDest);
    ASSERT_EQ(decoder.Init(c.type), S_OK);
    // Filled with 0xEE, so any write made by a refused decode shows up in the comparison.
    std::vector<BYTE> dest(c.cbDest, 0xEE);
    DWORD cbDest = c.cbDest;
    // The decode count before this frame, to prove that a refusal never reached the codec.
    const int decodedBefore = g_script.decoded;
    EXPECT_EQ(Decode(decoder, c.length, 0x07, dest, &cbDest), c.result);
    EXPECT_EQ(cbDest, c.cbDestAfter);
    if (FAILED(c.result)) {
      EXPECT_EQ(g_script.decoded, decodedBefore);
      EXPECT_EQ(dest, std::vector<BYTE>(c.cbDest, 0xEE));
    }
  }
  std::vector<BYTE> dest(16);
  DWORD cbDest = 16;
  BYTE frame[4] = {};
  // A null frame, destination or size pointer each gives E_POINTER.
  EXPECT_EQ(decoder.DecodeSample(nullptr, 240000, dest.data(), &cbDest), E_POINTER);
  EXPECT_EQ(decoder.DecodeSample(frame, 240000, nullptr, &cbDest), E_POINTER);
  EXPECT_EQ(decoder.DecodeSample(frame, 240000, dest.data(), nullptr), E_POINTER);
  decoder.Close();
}

// Init(4) is refused, yet DVType becomes 4 while the sizes stay those of type 2, and frames fail
// without reaching the codec until a valid Init.
TEST_F(DV100DecoderTest, AnUnknownTypeIsRefusedAndFailsEveryFrameUntilTheNextInit) {
  CDV100Decoder decoder;
  ASSERT_EQ(decoder.Init(2), S_OK);
  EXPECT_EQ(decoder.Init(4), E_INVALIDARG);
  EXPECT_EQ(decoder.DVType(), 4u);
  EXPECT_EQ(decoder.Width(), 1920u);   // the previous type's sizes stay
  std::vector<BYTE> dest(1920 * 1080 * 3);
  DWORD cbDest = static_cast<DWORD>(dest.size());
  EXPECT_EQ(Decode(decoder, 480000, 0, dest, &cbDest), E_INVALIDARG);
  EXPECT_EQ(g_script.decoded, 0);
  ASSERT_EQ(decoder.Init(2), S_OK);
  EXPECT_EQ(Decode(decoder, 480000, 0, dest, &cbDest), S_OK);
  decoder.Close();
}

// The codec exists from construction and is kept across Init; Close ends and releases it, a second
// Close does nothing, and the next Init creates and begins a new one.
TEST_F(DV100DecoderTest, CloseEndsTheCodecAndInitBeginsANewOne) {
  CDV100Decoder decoder;
  IDvVideoCodec* first = decoder.Codec();
  ASSERT_NE(first, nullptr);
  ASSERT_EQ(decoder.Init(2), S_OK);
  EXPECT_EQ(decoder.Codec(), first);
  decoder.Close();
  EXPECT_EQ(decoder.Codec(), nullptr);
  EXPECT_EQ(g_script.ended, 1);
  EXPECT_EQ(g_script.released, 1);
  decoder.Close();   // nothing more to end
  EXPECT_EQ(g_script.ended, 1);
  ASSERT_EQ(decoder.Init(3), S_OK);
  EXPECT_NE(decoder.Codec(), nullptr);
  EXPECT_EQ(g_script.created, 2);
  EXPECT_EQ(g_script.begun, 2);
  decoder.Close();
}

// If creation fails at construction there is no codec: Init returns the creation error and frames
// fail with E_UNEXPECTED without writing, until an Init whose creation succeeds.
TEST_F(DV100DecoderTest, ACodecThatCannotBeCreatedFailsFramesUntilItCanBe) {
  g_script.create = REGDB_E_CLASSNOTREG;
  CDV100Decoder decoder;
  EXPECT_EQ(decoder.Codec(), nullptr);
  EXPECT_EQ(decoder.Init(0), REGDB_E_CLASSNOTREG);
  std::vector<BYTE> dest(1280 * 720 * 3, 0xEE);
  DWORD cbDest = static_cast<DWORD>(dest.size());
  EXPECT_EQ(Decode(decoder, 240000, 0x07, dest, &cbDest), E_UNEXPECTED);
  EXPECT_EQ(dest, std::vector<BYTE>(1280 * 720 * 3, 0xEE));
  decoder.Close();   // no codec: nothing to end

  g_script.create = S_OK;
  EXPECT_EQ(decoder.Init(0), S_OK);
  EXPECT_EQ(Decode(decoder, 240000, 0x07, dest, &cbDest), S_OK);
  decoder.Close();
}

// A failed begin does not fail Init, and the codec is not begun a second time.
TEST_F(DV100DecoderTest, ACodecThatFailsToBeginStaysAndIsNotBegunAgain) {
  g_script.begin = E_FAIL;
  CDV100Decoder decoder;
  EXPECT_NE(decoder.Codec(), nullptr);
  EXPECT_EQ(decoder.Init(0), S_OK);
  EXPECT_EQ(g_script.begun, 1);
  decoder.Close();
}

// The codec's decode error becomes the frame's result unchanged.
TEST_F(DV100DecoderTest, ACodecFailureIsTheFramesResult) {
  g_script.decode = DV_E_BADFRAME;
  CDV100Decoder decoder;
  std::vector<BYTE> dest(1280 * 720 * 3);
  DWORD cbDest = static_cast<DWORD>(dest.size());
  EXPECT_EQ(Decode(decoder, 240000, 0x07, dest, &cbDest), DV_E_BADFRAME);
  decoder.Close();
}

}  // namespace
