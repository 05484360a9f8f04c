// The outside DV and MPEG-2 encoders against the compressor contract, made directly and by CLSID from their
// modules, and what each refuses.
#include "CompressorContract.h"
#include "CompressorFrames.h"
#include "dv_encoder.h"
#include "mpeg2_encoder.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#ifndef ZARN_DV_ENCODER_MODULE
#error ZARN_DV_ENCODER_MODULE names the module of the DV encoders
#endif

#if defined(__SANITIZE_THREAD__)
// libavcodec's slice threads hand their work back through atomics of an uninstrumented library, which
// ThreadSanitizer cannot see: what it reports inside libavcodec is not ours.
extern "C" const char* __tsan_default_suppressions() { return "race:libavcodec.so\n"; }
#endif

namespace {

using zarn::test::CompressorFrame;
using zarn::test::CFrameCollector;
using zarn::test::CompressorUnderTest;
using zarn::test::DistinctBgr24Frames;
using zarn::test::IVideoCompressorContract;

// Frames made from other inputs come out far below this.
constexpr double kMatchPsnr = 30.0;

// As the writer describes "DV" at 525 lines.
VideoInitArgs DvArgs() {
  // The DV base case: a 720 x 480 raster at 29.97 frames/s and 25,000,000 bits/s.
  // TakesTheRastersAndRatesOfItsFormatsOnly overrides its width, height, rate, codecParam1 and bit
  // rate one row at a time from here.
  return {.mode = CompressorModeEncode,
          .format = CompressorInputFormat(720, 480),
          .bitRate = 25000000,
          .mpegParam2 = 1,
          .mpegParam3 = 1,
          .frameRate = 29.97,
          .width = 720,
          .height = 480};
}

// As the writer describes "IMX" at 525 lines (720 x 512 with the lines above the picture).
VideoInitArgs ImxArgs() {
  // The base of every MPEG-2 case. ActivateRefusesAStreamItCannotCode changes one field of it per
  // case, so each refusal there comes from that field alone.
  return {.mode = CompressorModeEncode,
          .format = CompressorInputFormat(720, 512),
          .bitRate = 50000000,
          .mpegParam1 = 1,
          .mpegParam2 = 1,
          .mpegParam3 = 1,
          .frameRate = 29.97,
          .width = 720,
          .height = 512,
          .codecParam1 = 6,
          .codecParam2 = 0x80002};
}

// A template rather than a lambda, so each raster becomes a plain function that fits the
// makeFrames pointer of a case.
template <int W, int H>
std::vector<CompressorFrame> Frames(int count) {
  return zarn::test::DistinctBgr24Frames(W, H, count);
}

// Decodes the coded frame with libavcodec's decoder for Codec back to W x H BGR24, and measures it
// against the input. At least kMatchPsnr (30 dB) counts as a match; the tests also use it the
// other way, to show that a frame does not match its neighbour's input.
template <AVCodecID Codec, int W, int H>
bool Matches(const CompressorFrame& input, const CompressorFrame& output) {
  return zarn::test::Psnr(input, zarn::test::DecodeToBgr24(Codec, output, W, H)) >= kMatchPsnr;
}

// Cases that set create make the class directly; cases that set module reach it by CLSID from that
// module. Pass-through cases give no makeFrames or matches, only the mode.
const CompressorUnderTest kCases[] = {
    {.name = "DvEncode",
     .clsid = &CLSID_DvEncoder,
     .create = &com::CreateInstance<CDvEncoder>,
     .init = DvArgs(),
     .makeFrames = Frames<720, 480>,
     .matches = Matches<AV_CODEC_ID_DVVIDEO, 720, 480>},
    {.name = "DvEncodeFromTheModule",
     .clsid = &CLSID_DvEncoder,
     .module = ZARN_DV_ENCODER_MODULE,
     .init = DvArgs(),
     .makeFrames = Frames<720, 480>,
     .matches = Matches<AV_CODEC_ID_DVVIDEO, 720, 480>},
    {.name = "DvDirectPassThroughFromTheModule",
     .clsid = &CLSID_DvDirectEncoder,
     .module = ZARN_DV_ENCODER_MODULE,
     .init = {.mode = CompressorModePassThrough}},
    {.name = "DvPassThrough",
     .clsid = &CLSID_DvEncoder,
     .create = &com::CreateInstance<CDvEncoder>,
     .init = {.mode = CompressorModePassThrough}},
    {.name = "ImxEncode",
     .clsid = &CLSID_Mpeg2EncoderType1,
     .create = &com::CreateInstance<CMpeg2Encoder>,
     .init = ImxArgs(),
     .makeFrames = Frames<720, 512>,
     .matches = Matches<AV_CODEC_ID_MPEG2VIDEO, 720, 512>},
    {.name = "ImxEncodeFromTheModule",
     .clsid = &CLSID_Mpeg2EncoderType1,
     .module = ZARN_MPEG2_ENCODER_MODULE,
     .init = ImxArgs(),
     .makeFrames = Frames<720, 512>,
     .matches = Matches<AV_CODEC_ID_MPEG2VIDEO, 720, 512>},
    {.name = "Mpeg2PassThroughFromTheModule",
     .clsid = &CLSID_Mpeg2EncoderType1,
     .module = ZARN_MPEG2_ENCODER_MODULE,
     .init = {.mode = CompressorModePassThrough}},
};
// Each case is named by CompressorCaseName, which is handed the .name of the case.
INSTANTIATE_TEST_SUITE_P(OutsideEncoders, IVideoCompressorContract, ::testing::ValuesIn(kCases),
                         zarn::test::CompressorCaseName);
// The system's modules register a type library and ProgIDs; these outside ones only their classes, which the
// end-to-end tests check after `zarn register`.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(CompressorModuleContract);

// Uses EXPECT so a failed creation is reported and nullptr returned; every caller then stops with
// ASSERT_TRUE. There is no outer object (nullptr).
template <class T>
IVideoCompressor* Create() {
  IVideoCompressor* compressor = nullptr;
  EXPECT_EQ(com::CreateInstance<T>(nullptr, IID_IVideoCompressor, reinterpret_cast<void**>(&compressor)), S_OK);
  return compressor;
}

// Spreads the named fields over VideoInit's positional arguments in its order; format goes by
// address.
HRESULT Init(IVideoCompressor* c, const VideoInitArgs& a) {
  return c->VideoInit(a.mode, &a.format, a.bitRate, a.mpegParam1, a.mpegParam2, a.mpegParam3, a.frameRate, a.width,
                      a.height, a.codecParam1, a.codecParam2);
}

// Accepted: 720x480 only at 29.97 and 720x576 only at 25, with codecParam1 0 at 25,000,000 and
// codecParam1 1 at 25,000,000 or 50,000,000. The refused rows pair a raster with the other rate,
// or use a raster outside these two.
TEST(DvEncoder, TakesTheRastersAndRatesOfItsFormatsOnly) {
  struct Case {
    LONG width, height;
    double rate;
    LONG codecParam1, bitRate;
    HRESULT expected;
  };
  const Case cases[] = {
      {720, 480, 29.97, 0, 25000000, S_OK},
      {720, 576, 25.0, 0, 25000000, S_OK},
      {720, 576, 25.0, 1, 25000000, S_OK},
      {720, 480, 29.97, 1, 50000000, S_OK},
      {720, 576, 25.0, 1, 50000000, S_OK},
      {720, 576, 29.97, 0, 25000000, E_INVALIDARG},
      {720, 480, 25.0, 1, 50000000, E_INVALIDARG},
      {640, 480, 29.97, 0, 25000000, E_INVALIDARG},
      {1920, 1080, 29.97, 1, 50000000, E_INVALIDARG},
  };
  for (const Case& c : cases) {
    // A fresh encoder for each row, so that a row cannot depend on what an earlier VideoInit left
    // behind.
    IVideoCompressor* compressor = Create<CDvEncoder>();
    ASSERT_TRUE(compressor);
    VideoInitArgs args = DvArgs();
    args.width = c.width;
    args.height = c.height;
    args.frameRate = c.rate;
    args.codecParam1 = c.codecParam1;
    args.bitRate = c.bitRate;
    EXPECT_EQ(Init(compressor, args), c.expected) << c.width << "x" << c.height << " at " << c.rate;
    compressor->Release();
  }
}

TEST(DvEncoder, AFrameOfAnotherSizeIsRefusedAndNothingIsDelivered) {
  IVideoCompressor* compressor = Create<CDvEncoder>();
  ASSERT_TRUE(compressor);
  ASSERT_EQ(Init(compressor, DvArgs()), S_OK);
  int delivered = 0;
  // A lambda without captures converts to the plain callback pointer; the counter reaches it
  // through the user pointer.
  ASSERT_EQ(compressor->SetCallback(
                [](BYTE*, LONG, void* user) {
                  ++*static_cast<int*>(user);
                  return S_OK;
                },
                &delivered),
            S_OK);
  ASSERT_EQ(compressor->Activate(), S_OK);
  // One BGR24 frame is 720 * 480 * 3 = 1,036,800 bytes; three fewer is one pixel short, which must
  // be refused.
  CompressorFrame frame(720 * 480 * 3 - 3);
  EXPECT_EQ(compressor->ProcessVideo(frame.data(), static_cast<LONG>(frame.size())), E_INVALIDARG);
  frame.resize(720 * 480 * 3);
  EXPECT_EQ(compressor->ProcessVideo(frame.data(), static_cast<LONG>(frame.size())), S_OK);
  EXPECT_EQ(compressor->EndOfStream(), S_OK);
  // After EndOfStream no more frames are taken. Only the one full-sized frame was ever delivered,
  // which is why the count ends at 1.
  EXPECT_EQ(compressor->ProcessVideo(frame.data(), static_cast<LONG>(frame.size())), E_UNEXPECTED);
  EXPECT_EQ(compressor->Shutdown(), S_OK);
  compressor->Release();
  EXPECT_EQ(delivered, 1);
}

TEST(DvEncoder, ReadsAFrameOnlyWithinItsBytes) {
  // The writer's frame ends where an unreadable page begins: nothing may be read behind it.
  constexpr size_t kBytes = 720 * 480 * 3;
  // span rounds the frame up to whole pages. With 4096-byte pages, 1,036,800 bytes take 254 pages,
  // or 1,040,384 bytes. One more page is mapped after them as the guard.
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE)), span = (kBytes + page - 1) / page * page;
  void* mapping = mmap(nullptr, span + page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(mapping, MAP_FAILED);
  auto* base = static_cast<BYTE*>(mapping);
  // The guard page gets no access, so a read past the frame faults instead of passing unnoticed.
  ASSERT_EQ(mprotect(base + span, page, PROT_NONE), 0);
  // The frame is placed at the end of span, so its last byte lies directly before the guard page.
  BYTE* frame = base + span - kBytes;
  std::memset(frame, 0x80, kBytes);

  IVideoCompressor* compressor = Create<CDvEncoder>();
  ASSERT_TRUE(compressor);
  ASSERT_EQ(Init(compressor, DvArgs()), S_OK);
  int delivered = 0;
  ASSERT_EQ(compressor->SetCallback(
                [](BYTE*, LONG, void* user) {
                  ++*static_cast<int*>(user);
                  return S_OK;
                },
                &delivered),
            S_OK);
  ASSERT_EQ(compressor->Activate(), S_OK);
  EXPECT_EQ(compressor->ProcessVideo(frame, static_cast<LONG>(kBytes)), S_OK);
  EXPECT_EQ(compressor->Shutdown(), S_OK);
  compressor->Release();
  EXPECT_EQ(delivered, 1);
  // Unmapped only after Shutdown and Release, once the encoder holds no frame any more.
  munmap(mapping, span + page);
}

// Of the three configuration IIDs, only Type1 answers. Modes 2 and -1 are refused; 0 and 1 are
// taken after VideoInit. Once Activate has opened the encoder, any change is E_UNEXPECTED.
TEST(Mpeg2Encoder, AnswersItsType1ConfigurationAndTakesFrameModes0And1BeforeActivate) {
  IVideoCompressor* compressor = Create<CMpeg2Encoder>();
  ASSERT_TRUE(compressor);
  IMpeg2EncoderConfig* config = nullptr;
  ASSERT_EQ(compressor->QueryInterface(IID_IMpeg2EncoderConfigType1, reinterpret_cast<void**>(&config)), S_OK);
  void* other = nullptr;
  EXPECT_EQ(compressor->QueryInterface(IID_IMpeg2EncoderConfigType0, &other), E_NOINTERFACE);
  EXPECT_EQ(compressor->QueryInterface(IID_IMpeg2EncoderConfigType2, &other), E_NOINTERFACE);
  EXPECT_EQ(config->SetFrameMode(2), E_INVALIDARG);
  EXPECT_EQ(config->SetFrameMode(-1), E_INVALIDARG);
  EXPECT_EQ(config->ConfigSlot4(), E_NOTIMPL);
  ASSERT_EQ(Init(compressor, ImxArgs()), S_OK);
  EXPECT_EQ(config->SetFrameMode(1), S_OK);
  EXPECT_EQ(config->SetFrameMode(0), S_OK);
  ASSERT_EQ(compressor->Activate(), S_OK);
  EXPECT_EQ(config->SetFrameMode(1), E_UNEXPECTED) << "the encoder is open";
  EXPECT_EQ(compressor->Shutdown(), S_OK);
  config->Release();
  compressor->Release();
}

// The time_code of the first GOP header in a coded frame, "HH:MM:SS:FF" (';' with the drop-frame flag).
std::string FirstGopTimecode(const CompressorFrame& frame) {
  // Looks for the GOP start code 00 00 01 B8. The bound i + 7 < size makes sure the four header
  // bytes after it exist.
  for (size_t i = 0; i + 7 < frame.size(); ++i) {
    if (frame[i] != 0 || frame[i + 1] != 0 || frame[i + 2] != 1 || frame[i + 3] != 0xB8) continue;
    // The four header bytes big-endian: drop flag at bit 31, hours in 5 bits at 26, minutes in 6
    // at 20, a marker bit at 19 that is skipped, seconds in 6 at 13, frames in 6 at 7.
    const uint32_t v = uint32_t{frame[i + 4]} << 24 | uint32_t{frame[i + 5]} << 16 | uint32_t{frame[i + 6]} << 8 |
                       frame[i + 7];
    // Every field is at most 63, so each %02u prints two digits; eleven characters fit easily.
    char text[48];
    std::snprintf(text, sizeof text, "%02u:%02u:%02u%c%02u", (v >> 26) & 0x1F, (v >> 20) & 0x3F, (v >> 13) & 0x3F,
                  (v >> 31) ? ';' : ':', (v >> 7) & 0x3F);
    return text;
  }
  // When no GOP header is found, the comparison fails with readable text instead of an empty
  // string.
  return "none";
}

// The start timecode comes as a property before the first frame, also after Activate (the encoder opens again);
// the GOP headers count from it, drop-frame at 29.97 (01:00:59;29 is followed by 01:01:00;02).
TEST(Mpeg2Encoder, GopTimecodeCountsFromTheStartTimecodeGivenBeforeTheFirstFrame) {
  // The encoder's packed form: hours << 24, minutes << 16, seconds << 8, 0x80 for drop-frame,
  // frames in the low bits. For example, packed(1, 0, 59, 28, true) = 0x01003B9C.
  const auto packed = [](unsigned h, unsigned m, unsigned s, unsigned f, bool drop) {
    return static_cast<LONG>(h << 24 | m << 16 | s << 8 | (drop ? 0x80u : 0u) | f);
  };
  IVideoCompressor* compressor = Create<CMpeg2Encoder>();
  ASSERT_TRUE(compressor);
  LONG value = packed(1, 0, 59, 28, true);
  // Both are refused before VideoInit: FIELD_ORDER as not implemented, and a null value pointer as
  // E_POINTER.
  EXPECT_EQ(compressor->SetProperty(u"FIELD_ORDER", &value), E_NOTIMPL);
  EXPECT_EQ(compressor->SetProperty(u"START_TIMECODE", nullptr), E_POINTER);
  ASSERT_EQ(Init(compressor, ImxArgs()), S_OK);
  // Each value carries one field just past its range: hour 24, minute 60, second 60, frame 30.
  for (LONG bad : {packed(24, 0, 0, 0, false), packed(1, 60, 0, 0, false), packed(1, 0, 60, 0, false),
                   packed(1, 0, 0, 30, false)})
    EXPECT_EQ(compressor->SetProperty(u"START_TIMECODE", &bad), E_INVALIDARG) << std::hex << bad;
  CFrameCollector collected;
  ASSERT_EQ(compressor->SetCallback(&CFrameCollector::Output, &collected), S_OK);
  ASSERT_EQ(compressor->Activate(), S_OK);
  // Still accepted after Activate, because no frame has been taken yet.
  EXPECT_EQ(compressor->SetProperty(u"START_TIMECODE", &value), S_OK);
  std::vector<CompressorFrame> frames = DistinctBgr24Frames(720, 512, 3);
  for (CompressorFrame& frame : frames)
    EXPECT_EQ(compressor->ProcessVideo(frame.data(), static_cast<LONG>(frame.size())), S_OK);
  EXPECT_EQ(compressor->SetProperty(u"START_TIMECODE", &value), E_UNEXPECTED) << "a frame was taken";
  EXPECT_EQ(compressor->Shutdown(), S_OK);
  compressor->Release();
  const std::vector<CompressorFrame> coded = collected.Frames();
  // One coded frame per input, and each carries its own GOP header, so every one of them shows a
  // timecode.
  ASSERT_EQ(coded.size(), 3u);
  EXPECT_EQ(FirstGopTimecode(coded[0]), "01:00:59;28");
  EXPECT_EQ(FirstGopTimecode(coded[1]), "01:00:59;29");
  // Minute 1 is not a multiple of ten, so drop-frame counting skips frame numbers 00 and 01 at its
  // start.
  EXPECT_EQ(FirstGopTimecode(coded[2]), "01:01:00;02");
}

// VideoInit takes each of these settings; only Activate checks them. After a refused Activate,
// frames get E_UNEXPECTED, and Shutdown still succeeds.
TEST(Mpeg2Encoder, ActivateRefusesAStreamItCannotCode) {
  struct Case {
    const char* name;
    void (*change)(VideoInitArgs&);
  };
  const Case cases[] = {
      {"unknown profile", [](VideoInitArgs& a) { a.codecParam2 = 0x50002; }},
      {"unknown GOP kind", [](VideoInitArgs& a) { a.mpegParam1 = 3; }},
      {"anchors beyond the GOP", [](VideoInitArgs& a) { a.mpegParam1 = 2, a.mpegParam2 = 3, a.mpegParam3 = 4; }},
      {"odd width", [](VideoInitArgs& a) { a.width = 721; }},
      {"no rate", [](VideoInitArgs& a) { a.frameRate = 0; }},
      {"no bit rate", [](VideoInitArgs& a) { a.bitRate = 0; }},
  };
  for (const Case& c : cases) {
    IVideoCompressor* compressor = Create<CMpeg2Encoder>();
    ASSERT_TRUE(compressor);
    VideoInitArgs args = ImxArgs();
    c.change(args);
    ASSERT_EQ(Init(compressor, args), S_OK) << c.name;
    EXPECT_EQ(compressor->Activate(), E_INVALIDARG) << c.name;
    // The cast makes the product be worked out in size_t.
    CompressorFrame frame(static_cast<size_t>(720) * 512 * 3);
    EXPECT_EQ(compressor->ProcessVideo(frame.data(), static_cast<LONG>(frame.size())), E_UNEXPECTED) << c.name;
    EXPECT_EQ(compressor->Shutdown(), S_OK);
    compressor->Release();
  }
}


// Frames are worked on by several threads at once: each run of the same frames still gives the same bytes, every
// frame in its place, as one thread coding them one after another would.
TEST(OutsideEncoders, CodeTheSameFramesToTheSameBytesInTheirOrderOnEveryRun) {
  // Plain function pointers, so that the table of cases can hold the templates above.
  struct Case {
    const char* name;
    IVideoCompressor* (*create)();
    VideoInitArgs args;
    std::vector<CompressorFrame> (*makeFrames)(int);
    bool (*matches)(const CompressorFrame&, const CompressorFrame&);
  };
  const Case cases[] = {
      {"DV", &Create<CDvEncoder>, DvArgs(), Frames<720, 480>, Matches<AV_CODEC_ID_DVVIDEO, 720, 480>},
      {"IMX", &Create<CMpeg2Encoder>, ImxArgs(), Frames<720, 512>, Matches<AV_CODEC_ID_MPEG2VIDEO, 720, 512>},
  };
  constexpr int kRunFrames = 40;
  for (const Case& c : cases) {
    const std::vector<CompressorFrame> inputs = c.makeFrames(kRunFrames);
    // Two runs, each with a fresh encoder, over the same inputs; their outputs are compared byte
    // for byte.
    std::vector<CompressorFrame> runs[2];
    for (std::vector<CompressorFrame>& run : runs) {
      IVideoCompressor* compressor = c.create();
      ASSERT_TRUE(compressor) << c.name;
      zarn::test::CFrameCollector collected;
      ASSERT_EQ(Init(compressor, c.args), S_OK) << c.name;
      ASSERT_EQ(compressor->SetCallback(&zarn::test::CFrameCollector::Output, &collected), S_OK);
      ASSERT_EQ(compressor->Activate(), S_OK) << c.name;
      for (const CompressorFrame& input : inputs) {
        // The caller's buffer, overwritten once ProcessVideo has returned.
        CompressorFrame frame = input;
        EXPECT_EQ(compressor->ProcessVideo(frame.data(), static_cast<LONG>(frame.size())), S_OK) << c.name;
        // The copy is zeroed as soon as ProcessVideo has returned. An encoder that read the buffer
        // later, on another thread, would code zeros, and its output would then fail the match
        // with its input.
        std::memset(frame.data(), 0, frame.size());
      }
      EXPECT_EQ(compressor->Shutdown(), S_OK);
      compressor->Release();
      run = collected.Frames();
    }
    ASSERT_EQ(runs[0].size(), inputs.size()) << c.name;
    // Comparing whole runs catches any difference in bytes or in order between two runs of the
    // same frames.
    EXPECT_TRUE(runs[0] == runs[1]) << c.name;
    for (size_t i = 0; i < inputs.size(); ++i) {
      EXPECT_TRUE(c.matches(inputs[i], runs[0][i])) << c.name << " frame " << i;
      // Each output must also fail to match the next input, so an output shifted by one place is
      // caught. The last frame has no next one.
      if (i + 1 < inputs.size()) {
        EXPECT_FALSE(c.matches(inputs[i + 1], runs[0][i])) << c.name << " frame " << i;
      }
    }
  }
}

}  // namespace
