/*
 * Checks CMediaType and the media-type helpers. Copies get their own format block. Equality
 * compares major type, subtype, format type and format bytes but not sample size. A format length
 * with no bytes is refused, resizing the format keeps its leading bytes, and partial matching
 * treats GUID_NULL as a wildcard. The fixed field offsets of several format structures are pinned.
 */
#include <streams.h>

#include <gtest/gtest.h>

#include <cstring>

namespace {

// RGB24 video with a zeroed header and only the width set, so two calls with the same width
// compare equal.
CMediaType VideoType(LONG width) {
  CMediaType mt(&MEDIATYPE_Video);
  mt.SetSubtype(&MEDIASUBTYPE_RGB24);
  mt.SetFormatType(&FORMAT_VideoInfo);
  auto* vih = reinterpret_cast<VIDEOINFOHEADER*>(mt.AllocFormatBuffer(sizeof(VIDEOINFOHEADER)));
  std::memset(vih, 0, sizeof *vih);
  vih->bmiHeader.biWidth = width;
  return mt;
}

TEST(MediaType, CopiesOwnTheirFormatBlock) {
  CMediaType original = VideoType(720);
  CMediaType copy(original);
  // Distinct pointers show the copy holds its own format block, so changing it leaves the
  // original's width at 720.
  ASSERT_NE(copy.Format(), original.Format());
  EXPECT_TRUE(copy == original);
  reinterpret_cast<VIDEOINFOHEADER*>(copy.Format())->bmiHeader.biWidth = 1920;
  EXPECT_TRUE(copy != original);
  EXPECT_EQ(reinterpret_cast<VIDEOINFOHEADER*>(original.Format())->bmiHeader.biWidth, 720);

  AM_MEDIA_TYPE* created = CreateMediaType(&original);
  ASSERT_NE(created, nullptr);
  EXPECT_TRUE(CMediaType(*created) == original);
  DeleteMediaType(created);
}

TEST(MediaType, EqualityLooksAtTypesAndFormatBytes) {
  CMediaType a = VideoType(720);
  CMediaType otherSubtype = VideoType(720);
  otherSubtype.SetSubtype(&MEDIASUBTYPE_UYVY);
  CMediaType otherFormatType = VideoType(720);
  otherFormatType.SetFormatType(&FORMAT_VideoInfo2);
  CMediaType shorterFormat = VideoType(720);
  // The format is one byte shorter with the same GUIDs, so length alone breaks equality.
  shorterFormat.ReallocFormatBuffer(sizeof(VIDEOINFOHEADER) - 1);
  EXPECT_FALSE(a == otherSubtype);
  EXPECT_FALSE(a == otherFormatType);
  EXPECT_FALSE(a == shorterFormat);
  // The sample size is not part of a type's identity.
  CMediaType sized = VideoType(720);
  sized.SetSampleSize(1234);
  EXPECT_TRUE(a == sized);
}

TEST(MediaType, RefusesFormatLengthWithoutBytes) {
  AM_MEDIA_TYPE broken{};
  broken.majortype = MEDIATYPE_Video;
  broken.cbFormat = 88;   // and no pbFormat
  AM_MEDIA_TYPE target{};
  EXPECT_EQ(CopyMediaType(&target, &broken), E_INVALIDARG);
  EXPECT_EQ(CreateMediaType(&broken), nullptr);
  HRESULT hr = S_OK;
  CMediaType mt(broken, &hr);
  EXPECT_EQ(hr, E_INVALIDARG);
  // A failed construction leaves no format behind, so the result equals no fully specified video
  // type.
  EXPECT_EQ(mt.FormatLength(), 0u);
  EXPECT_FALSE(CMediaType(&MEDIATYPE_Video) == static_cast<const CMediaType&>(mt));
}

TEST(MediaType, FormatBufferHelpers) {
  CMediaType mt(&MEDIATYPE_Audio);
  const BYTE bytes[4] = {1, 2, 3, 4};
  ASSERT_TRUE(mt.SetFormat(bytes, 4));
  // Growing from 4 to 6 bytes keeps the first four; shrinking to 2 keeps the first two.
  ASSERT_NE(mt.ReallocFormatBuffer(6), nullptr);
  EXPECT_EQ(mt.FormatLength(), 6u);
  EXPECT_EQ(std::memcmp(mt.Format(), bytes, 4), 0);
  mt.ReallocFormatBuffer(2);
  EXPECT_EQ(std::memcmp(mt.Format(), bytes, 2), 0);
  mt.ResetFormatBuffer();
  EXPECT_EQ(mt.Format(), nullptr);
  EXPECT_EQ(mt.FormatLength(), 0u);
  // A sample size of zero means the type is not fixed-size.
  mt.SetSampleSize(0);
  EXPECT_FALSE(mt.IsFixedSize());
  EXPECT_EQ(mt.GetSampleSize(), 0u);
}

TEST(MediaType, MatchesPartial) {
  CMediaType full = VideoType(720);
  struct Case {
    const GUID* major;
    const GUID* sub;
    bool matches;
  } cases[] = {
      {&GUID_NULL, &GUID_NULL, true},
      {&MEDIATYPE_Video, &GUID_NULL, true},
      {&MEDIATYPE_Video, &MEDIASUBTYPE_RGB24, true},
      {&MEDIATYPE_Audio, &GUID_NULL, false},
      {&MEDIATYPE_Video, &MEDIASUBTYPE_UYVY, false},
  };
  for (const Case& c : cases) {
    CMediaType partial;
    partial.SetType(c.major);
    partial.SetSubtype(c.sub);
    EXPECT_EQ(full.MatchesPartial(&partial) != FALSE, c.matches);
  }
  // A type with only its major type set counts as partially specified.
  EXPECT_TRUE(CMediaType(&MEDIATYPE_Video).IsPartiallySpecified());
  EXPECT_FALSE(full.IsPartiallySpecified());
}

TEST(MediaType, RecordLayouts) {
  // Expected byte offsets of fields inside the format structures; any change to packing or field
  // sizes in their definitions fails here.
  EXPECT_EQ(offsetof(VIDEOINFOHEADER, AvgTimePerFrame), 40u);
  EXPECT_EQ(offsetof(WAVEFORMATEX, cbSize), 16u);
  EXPECT_EQ(offsetof(WAVEFORMATEXTENSIBLE, SubFormat), 24u);
  EXPECT_EQ(offsetof(VIDEOINFOHEADER2, dwPictAspectRatioX), 56u);
  EXPECT_EQ(offsetof(MPEG2VIDEOINFO, cbSequenceHeader), 116u);
}

}  // namespace
