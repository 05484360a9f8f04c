// How the writer names and frames its media: codec types and descriptions from the first frame's headers, the
// IMX framing, the AAC decoder configuration and the timing of each frame rate.
#include "AacSettings.h"
#include "FCPCodecNumbers.h"
#include "FCPFourcc.h"
#include "MediaChunkWriter.h"
#include "MovieTiming.h"
#include "VideoDescriptions.h"

#include "qt_movie_fixture.h"
#include "testsupport/TempFolder.h"

#include "quicktime/qt_memory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<BYTE>;

// An MPEG-2 sequence header of the raster and rate code, then a sequence extension with progressive_sequence.
Bytes Mpeg2Sequence(int width, int height, int rateCode, bool progressive) {
  // One byte comes before the 0,0,1,0xB3 start code, so the header does not sit at the start of
  // the frame. The raster is packed as twelve bits of width and twelve of height: for 720 × 608
  // the bytes are 720 >> 4 = 0x2D, then (0 << 4) | (608 >> 8) = 0x02, then 608 & 0xFF = 0x60. A
  // progressive stream sets 0x08 in the extension's second data byte.
  return {0xAA, 0, 0, 1, 0xB3, static_cast<BYTE>(width >> 4), static_cast<BYTE>((width & 0xF) << 4 | height >> 8),
          static_cast<BYTE>(height), static_cast<BYTE>(0x30 | rateCode), 0xFF, 0xFF, 0xE0,
          0, 0, 1, 0xB5, 0x14, static_cast<BYTE>(0x82 | (progressive ? 0x08 : 0)), 0, 1, 0, 0};
}

// A DIF header block of the system with the application byte after it.
Bytes DvFrame(bool system625, BYTE applicationByte) {
  // The header bytes land at offset 10 of an 80-byte block of 0xFF, so nothing of it sits at
  // offset 0.
  Bytes f(80, 0xFF);
  // Only the fourth byte tells the two systems apart: its top bit is set for the 625-line system
  // (0xBF) and clear otherwise (0x3F).
  const BYTE header[] = {0x1F, 0x07, 0x00, static_cast<BYTE>(system625 ? 0xBF : 0x3F), applicationByte};
  std::memcpy(f.data() + 10, header, sizeof header);
  return f;
}

// The top byte becomes the first character, so a code read this way compares directly with text
// such as "mx5p".
std::string FourccText(DWORD code) {
  return {static_cast<char>(code >> 24), static_cast<char>(code >> 16), static_cast<char>(code >> 8),
          static_cast<char>(code)};
}

// Reads four bytes as one big-endian word, the order of the atom sizes and values checked below.
uint32_t Big32(const BYTE* p) { return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3]; }

// For each case a codec number, bit rate and frame rate, together with the first frame's bytes,
// must give the expected codec type, name, stored raster and display width.
TEST(VideoDescriptionTest, TheCodecTypeNameAndRasterFollowTheFirstFramesHeaders) {
  struct Case {
    const char* what;
    LONG codec;
    LONG bitRate;
    double rate;
    Bytes frame;
    const char* type;
    const char* name;
    int16_t width;
    int16_t height;       // as the description gives it
    // The width a player shows, which differs from the stored width for the anamorphic HDV and
    // DVCPRO HD 1080 rasters: 1440 or 1280 stored, 1920 shown.
    LONG displayWidth;
  } const cases[] = {
      {"IMX PAL 50", FCPCodecIMX, 50000000, 25.0, Mpeg2Sequence(720, 608, 3, false), "mx5p", "IMX50 PAL", 720, 576, 720},
      {"IMX NTSC 40", FCPCodecIMX, 40000000, 29.97, Mpeg2Sequence(720, 512, 4, false), "mx4n", "IMX40 NTSC", 720, 486,
       720},
      {"HDV 1080p25", FCPCodecHDV, 25000000, 25.0, Mpeg2Sequence(1440, 1080, 3, true), "hdv7", "HDV 1080p25", 1440,
       1080, 1920},
      {"HDV 1080i50", FCPCodecHDV, 25000000, 25.0, Mpeg2Sequence(1440, 1080, 3, false), "hdv3", "HDV 1080i50", 1440,
       1080, 1920},
      {"XDCAM 720p50", FCPCodecXDCAM, 35000000, 50.0, Mpeg2Sequence(1280, 720, 6, true), "xdva", "XDCAM 720p50", 1280,
       720, 1280},
      {"DV25 PAL with APT", FCPCodecDV, 25000000, 25.0, DvFrame(true, 0x01), "dvpp", "DVCPRO25 PAL", 720, 576, 720},
      {"DV25 PAL", FCPCodecDV, 25000000, 25.0, DvFrame(true, 0x00), "dvcp", "DV25 PAL", 720, 576, 720},
      {"DVCPRO HD 720p59.94", FCPCodecDVCPROHD, 100000000, 59.94, DvFrame(false, 0), "dvhp", "DVCPRO100 720p60", 1280,
       720, 1280},
      {"DVCPRO HD 1080i59.94", FCPCodecDVCPROHD, 100000000, 29.97, DvFrame(false, 0), "dvh6", "DVCPRO100 1080i60",
       1280, 1080, 1920},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    VideoSourceFacts facts;
    facts.codecNumber = c.codec;
    facts.videoBitRate = c.bitRate;
    facts.frameRate = c.rate;
    VideoCodecChoice choice;
    // A frame whose headers match a table row gives S_OK; the refusals are checked in the next
    // test.
    ASSERT_EQ(ChooseVideoCodecType(facts, c.frame.data(), c.frame.size(), &choice), S_OK);
    EXPECT_EQ(FourccText(choice.codecType), c.type);
    ImageDescriptionHandle desc = nullptr;
    ASSERT_EQ(NewVideoDescription(facts, choice, &desc), noErr);
    const ImageDescription& d = **desc;
    EXPECT_EQ(FourccText(static_cast<DWORD>(d.vendor)), "OMBR");
    // The name is a Pascal string: the first byte is its length and the characters follow it.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(d.name) + 1, d.name[0]), c.name);
    EXPECT_EQ(d.width, c.width);
    EXPECT_EQ(d.height, c.height);
    EXPECT_EQ(d.depth, 24);
    // Passes the case's height rather than d.height, so the IMX rows ask about the coded height of
    // 608 or 512, not the 576 or 486 the description holds.
    EXPECT_EQ(VideoTrackDisplayWidth(d.cType, d.width, c.height), c.displayWidth);
    // Each description is a new handle, so it is disposed in every pass of the loop.
    DisposeHandle(reinterpret_cast<Handle>(desc));
  }
}

TEST(VideoDescriptionTest, SourcesTheTablesDoNotNameAreRefused) {
  VideoSourceFacts facts;
  facts.codecNumber = FCPCodecHDV;
  facts.frameRate = 29.97;
  VideoCodecChoice choice;
  const Bytes sd = Mpeg2Sequence(720, 480, 4, false);
  // A header was found, but 720 × 480 fits no HDV row, so the result is E_FAIL and not S_FALSE.
  EXPECT_EQ(ChooseVideoCodecType(facts, sd.data(), sd.size(), &choice), E_FAIL);
  const Bytes noHeader(64, 0x55);
  // S_FALSE means no sequence header was found in the frame at all.
  EXPECT_EQ(ChooseVideoCodecType(facts, noHeader.data(), noHeader.size(), &choice), S_FALSE);
  // A header cut off by the end of the frame is no header.
  const Bytes full = Mpeg2Sequence(1440, 1080, 4, false);
  // Eight bytes hold the start code and only part of the raster, so the header counts as absent.
  EXPECT_EQ(ChooseVideoCodecType(facts, full.data(), 8, &choice), S_FALSE);
  facts.codecNumber = FCPCodecDVCPROHD;
  facts.videoBitRate = 100000000;
  facts.frameRate = 29.97;
  const Bytes pal = DvFrame(true, 0);
  // A frame of the 625-line system at 29.97 fps fits no DVCPRO HD row.
  EXPECT_EQ(ChooseVideoCodecType(facts, pal.data(), pal.size(), &choice), E_FAIL);
}

// The description carries three extension atoms after the fixed part, the last of them holding six
// values chosen by the compression id.
TEST(VideoDescriptionTest, DnxhdDescriptionsCarryTheAresRowOfTheirCompressionId) {
  struct Case {
    LONG compressionId;
    uint32_t values[6];
  } const cases[] = {
      {1237, {1237, 1920, 1080, 1, 0, 5}},
      {1251, {1251, 1280, 720, 1, 0, 6}},
      {1239, {1239, 1920, 540, 2, 0, 4}},   // not listed: the row of 1242
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.compressionId);
    VideoSourceFacts facts;
    facts.codecNumber = FCPCodecDNxHD;
    facts.frameWidth = 1920;
    facts.frameHeight = 1080;
    facts.compressionId = static_cast<DWORD>(c.compressionId);
    VideoCodecChoice choice;
    // A null frame with size 0 is accepted, so the DNxHD choice comes from the facts alone.
    ASSERT_EQ(ChooseVideoCodecType(facts, nullptr, 0, &choice), S_OK);
    ImageDescriptionHandle desc = nullptr;
    ASSERT_EQ(NewVideoDescription(facts, choice, &desc), noErr);
    // 86 bytes of the fixed part, 24 + 24 + 120 bytes of atoms and a 4-byte zero terminator make
    // 258.
    ASSERT_EQ(GetHandleSize(reinterpret_cast<Handle>(desc)), 258);
    EXPECT_EQ((*desc)->depth, 32);
    // Each atom is a big-endian size followed by its type; the second atom's type is at ext + 28,
    // right after the first atom's 24 bytes.
    const BYTE* ext = reinterpret_cast<const BYTE*>(*desc) + 86;
    EXPECT_EQ(Big32(ext), 24u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(ext + 4), 12), "ACLRACLR0001");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(ext + 28), 12), "APRGAPRG0001");
    // 24 + 24 bytes of the first two atoms put the third at ext + 48; its 120 bytes end at ext +
    // 168.
    const BYTE* ares = ext + 48;
    EXPECT_EQ(Big32(ares), 120u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(ares + 4), 12), "ARESARES0001");
    // The six values follow the atom's 16-byte head as big-endian words.
    for (int i = 0; i < 6; ++i) EXPECT_EQ(Big32(ares + 16 + 4 * i), c.values[i]) << "value " << i;
    // A zero word ends the list of extensions, and its 4 bytes are the last of the handle.
    EXPECT_EQ(Big32(ext + 168), 0u);
    DisposeHandle(reinterpret_cast<Handle>(desc));
  }
}

// Each expected size is a multiple of 512. At 25 fps and 50 Mb/s a frame is 250,000 bytes, and
// 250,368 is the first multiple of 512 that holds that plus 40 bytes.
TEST(ImxFramingTest, FramesBecomeKlvItemsOfTheSampleSize) {
  EXPECT_EQ(ImxSampleSize(125000, 29.97, 30000000), 125440);
  // With 20 bytes of key and length before the frame and 20 for the fill item's key and length,
  // 125,401 bytes need 125,441, one more than 125,440.
  EXPECT_EQ(ImxSampleSize(125401, 29.97, 30000000), 166912);   // too large for the first class with its headers
  EXPECT_EQ(ImxSampleSize(1000, 25.0, 50000000), 250368);
  EXPECT_EQ(ImxSampleSize(1000, 25.0, 30000000), 150528);

  const Bytes frame(125000, 0x5A);
  Bytes sample;
  ASSERT_TRUE(WrapImxFrame(frame.data(), 125000, 125440, &sample));
  ASSERT_EQ(sample.size(), 125440u);
  // A four-byte BER length, 0x83 then 0x01E848, which is 125,000.
  EXPECT_EQ(Bytes(sample.begin() + 16, sample.begin() + 20), (Bytes{0x83, 0x01, 0xE8, 0x48}));
  EXPECT_EQ(Bytes(sample.begin() + 20, sample.begin() + 125020), frame);
  EXPECT_EQ(sample[125020 + 11], 0x10);   // the fill key
  // 125,440 − 125,040 leaves 0x000190 = 400 bytes of fill, all zero.
  EXPECT_EQ(Bytes(sample.begin() + 125020 + 16, sample.begin() + 125040), (Bytes{0x83, 0x00, 0x01, 0x90}));
  EXPECT_EQ(Bytes(sample.begin() + 125040, sample.end()), Bytes(400, 0));
}

// A chunk writer's frames written from their own buffers: each is held until its chunk has been written, then
// handed back in order, also when the write fails; the file holds each frame followed by zeros up to the sample
// size, and the part padded with zeros to the alignment.
TEST(MediaChunkWriterTest, FramesWrittenInPlaceComeBackOnceTheirChunkIsWritten) {
  zarn::test::CTempFolder folder("zarn-chunk-frames");
  const std::string path = folder.Path("chunk.mov");
  CFStringRef text = CFStringCreateWithCString(kCFAllocatorDefault, path.c_str(), kCFStringEncodingUTF8);
  Handle dataRef = nullptr;
  OSType type = 0;
  ASSERT_EQ(QTNewDataReferenceFromFullPathCFString(text, kQTNativeDefaultPathStyle, 0, &dataRef, &type), noErr);
  CFRelease(text);
  qttest::CHandle<> ref(dataRef);
  DataHandler dh = nullptr;
  ASSERT_EQ(OpenAComponent(GetDataHandler(ref.raw(), type, kDataHCanStreamingWrite), &dh), noErr);
  ASSERT_EQ(DataHSetDataRef(dh, ref.raw()), noErr);
  ASSERT_EQ(DataHCreateFile(dh, 0, true), noErr);
  ASSERT_EQ(DataHOpenForWrite(dh), noErr);
  Movie movie = NewMovie(0);
  ASSERT_NE(movie, nullptr);
  Track track = NewMovieTrack(movie, 1920 << 16, 1080 << 16, kNoVolume);
  Media media = NewTrackMedia(track, VideoMediaType, 2997, ref.raw(), kAliasDataHandlerType);
  ASSERT_NE(media, nullptr);
  ASSERT_EQ(BeginMediaEdits(media), noErr);
  qttest::CHandle<ImageDescription> description =
      qttest::MakeImageDescription(MakeFourcc("apcn"), 1920, 1080, "ProRes", 24);

  constexpr LONG kAlignment = 512, kSampleSize = 2000;
  // The 5,000-byte chunk and the 512-byte alignment are the values the comments and offsets below
  // depend on.
  MediaChunkWriter writer(dh, 5000, kAlignment, 0, 2997, 100, kAlignment);
  ASSERT_EQ(writer.SetVideo(description.get(), media), noErr);
  std::vector<std::unique_ptr<CFCPSample>> released;
  // Every frame handed back is kept, so its buffer can be compared with the one first passed in.
  writer.SetFrameRelease([&](std::unique_ptr<CFCPSample> frame) { released.push_back(std::move(frame)); });
  std::vector<Bytes> frames;
  std::vector<const BYTE*> buffers;
  const auto add = [&](size_t size) {
    auto frame = std::make_unique<CFCPSample>();
    frame->size = static_cast<DWORD>(size);
    frame->capacity = size;
    frame->data.reset(new BYTE[size]);
    // Each frame gets its own byte pattern, so a frame written at the wrong offset or mixed up
    // with another changes the file.
    for (size_t i = 0; i < size; ++i) frame->data[i] = static_cast<BYTE>(frames.size() * 37 + i * 7 + 1);
    frames.emplace_back(frame->data.get(), frame->data.get() + size);
    // The raw pointers let the test check that the very buffers passed in come back, not copies of
    // them.
    buffers.push_back(frame->data.get());
    return writer.AddVideoFrame(std::move(frame), kSampleSize);
  };
  const auto releasedBuffers = [&] {
    std::vector<const BYTE*> r;
    for (const auto& frame : released) r.push_back(frame->data.get());
    return r;
  };
  // Two samples fill the 5,000-byte chunk; the third closes it first.
  ASSERT_EQ(add(1000), noErr);
  ASSERT_EQ(add(1500), noErr);
  EXPECT_TRUE(released.empty());
  ASSERT_EQ(add(700), noErr);
  // Two 2,000-byte samples take 4,000 bytes, and a third would reach 6,000, past 5,000; the first
  // chunk is written and its two frames come back in order.
  EXPECT_EQ(releasedBuffers(), std::vector<const BYTE*>(buffers.begin(), buffers.begin() + 2));
  ASSERT_EQ(writer.Flush(), noErr);
  EXPECT_EQ(releasedBuffers(), buffers);
  EXPECT_EQ(writer.GetVideoSamplesStored(), 3);
  // 512 bytes before the first chunk, 4,000 bytes padded to 4,096, and the third 2,000-byte sample
  // padded to 2,048 give 6,656.
  EXPECT_EQ(writer.GetFileOffset(), kAlignment + 4096 + 2048);

  // A write that fails hands its frames back as well, and refers to none of them.
  ASSERT_EQ(DataHCloseForWrite(dh), noErr);
  // Adding only holds the frame, so it succeeds even after the data handler is closed for writing;
  // the failure shows up at Flush.
  ASSERT_EQ(add(300), noErr);
  EXPECT_NE(writer.Flush(), noErr);
  EXPECT_EQ(releasedBuffers(), buffers);
  EXPECT_EQ(writer.GetVideoSamplesStored(), 3);

  std::ifstream file(path, std::ios::binary);
  const Bytes written((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  Bytes expected(kAlignment, 0);   // the file header was not written here
  // Each sample starts 2,000 bytes after the one before it inside a chunk; the third starts the
  // second chunk, after 4,096 bytes of the first.
  const size_t starts[3] = {kAlignment, kAlignment + kSampleSize, kAlignment + 4096};
  expected.resize(kAlignment + 4096 + 2048, 0);
  for (size_t i = 0; i < 3; ++i)
    std::copy(frames[i].begin(), frames[i].end(), expected.begin() + static_cast<std::ptrdiff_t>(starts[i]));
  // The failed write left nothing in the file, so it still holds exactly the first three samples.
  EXPECT_TRUE(written == expected);

  DisposeMovie(movie);
  CloseComponent(dh);
}

// Two configuration bytes come from the rate and channel count; the atom built from them must
// carry the same bytes and the bit rate.
TEST(AacSettingsTest, TheDecoderConfigurationNamesTheRateChannelsAndBitRate) {
  struct Case {
    LONG sampleRate;
    LONG channels;
    BYTE config[2];
  } const cases[] = {
      {48000, 1, {0x11, 0x88}}, {48000, 2, {0x11, 0x90}}, {44100, 1, {0x12, 0x08}},
      {96000, 1, {0x12, 0x08}}, {8000, 1, {0x15, 0x88}},  {32000, 2, {0x12, 0x90}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.sampleRate) + " Hz, " + std::to_string(c.channels));
    BYTE config[2] = {};
    Mpeg4AudioSpecificConfig(c.sampleRate, c.channels, config);
    EXPECT_EQ(config[0], c.config[0]);
    EXPECT_EQ(config[1], c.config[1]);
    const std::vector<BYTE> blob = Mpeg4AudioCodecAtom(128000, c.sampleRate, c.channels);
    ASSERT_EQ(blob.size(), kMpeg4AudioCodecAtomSize);
    // The two big-endian words are each 0x0001F400 = 128,000, the bit rate passed in.
    EXPECT_EQ(Bytes(blob.begin() + 54, blob.begin() + 62), (Bytes{0, 1, 0xF4, 0, 0, 1, 0xF4, 0}));
    // The configuration sits inside the atom at bytes 67 and 68.
    EXPECT_EQ(blob[67], c.config[0]);
    EXPECT_EQ(blob[68], c.config[1]);
    EXPECT_EQ(std::string(blob.begin() + 28, blob.begin() + 32), "esds");
    EXPECT_EQ(Bytes(blob.begin() + 107, blob.end()), (Bytes{0, 0, 0, 0, 0xAB, 0xAB, 0xAB, 0xAB}));
  }
}

// Each rate must map to a time scale and frame duration, a five-frame cadence of samples, a
// timecode frame count and a drop-frame flag.
TEST(MovieTimingTest, EachRateGetsItsTimeScaleCadenceAndTimecodeCount) {
  struct Case {
    double rate;
    LONG timeScale;
    LONG frameDuration;
    DWORD cadence[5];
    BYTE timecodeFrames;
    BOOL dropFrameCapable;
  } const cases[] = {
      {29.97, 2997, 100, {1602, 1601, 1602, 1601, 1602}, 30, TRUE},
      {29.97003, 2997, 100, {1602, 1601, 1602, 1601, 1602}, 30, TRUE},   // from AvgTimePerFrame 333,667
      {59.94, 5994, 100, {801, 800, 801, 801, 801}, 60, TRUE},
      {23.976, 24000, 1001, {2002, 2002, 2002, 2002, 2002}, 24, FALSE},
      {23.98, 24000, 1001, {2002, 2002, 2002, 2002, 2002}, 24, FALSE},
      {25.0, 2500, 100, {1920, 1920, 1920, 1920, 1920}, 25, FALSE},
      {15.0, 1500, 100, {3200, 3200, 3200, 3200, 3200}, 15, FALSE},
      {12.5, 1250, 100, {3840, 3840, 3840, 3840, 3840}, 12, FALSE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rate);
    MovieTiming timing;
    ASSERT_EQ(MovieTimingForRate(c.rate, &timing), S_OK);
    EXPECT_EQ(timing.timeScale, c.timeScale);
    EXPECT_EQ(timing.frameDuration, c.frameDuration);
    // The five counts sum to 48,000 × 5 / rate: 8,008 for 29.97, 4,004 for 59.94 and 9,600 for 25.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(timing.cadence[i], c.cadence[i]) << i;
    EXPECT_EQ(timing.timecodeFrames, c.timecodeFrames);
    EXPECT_EQ(timing.dropFrameCapable, c.dropFrameCapable);
  }
  MovieTiming timing;
  // A rate of zero or below has no timing and is refused before anything is written.
  EXPECT_EQ(MovieTimingForRate(0.0, &timing), E_INVALIDARG);
  EXPECT_EQ(MovieTimingForRate(-25.0, &timing), E_INVALIDARG);
  // A null result pointer gives E_POINTER even for a valid rate.
  EXPECT_EQ(MovieTimingForRate(25.0, nullptr), E_POINTER);
}

}  // namespace
