// The outside encoders as the writer meets them: registered by `zarn register`, created by CLSID through the
// writer's hosts with the arguments the writer passes for each codec; ffprobe says what they wrote and ffmpeg
// decodes it back to the frames they were given.
#include "CompressorFrames.h"
#include "CompressorHost.h"
#include "RegisteredModulesTest.h"
#include "encoders/OutsideEncoders.h"
#include "testsupport/TestRegistryFile.h"
#include "testsupport/ZarnProgram.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

namespace {

using namespace zarn::test;

// Each encoder takes this many frames and must give them back, decoded by ffmpeg, in the order it took them.
constexpr int kFrames = 100;

// What the writer passes to VideoInit, and the frame mode it sets for IMX and HDV (-1: none).
struct WriterStream {
  LONG bitRate, mpegParam1, mpegParam2, mpegParam3;
  double rate;
  LONG width, height, codecParam1, codecParam2, frameMode;
};

class OutsideEncoderE2eTest : public CRegisteredModulesTest {
 protected:
  OutsideEncoderE2eTest() : CRegisteredModulesTest("outside-encoders") {}

  // Drives the host as the writer does: VideoInit, the frame mode, SetCallback, Activate, the frames, and then
  // EndOfStream (not for the MPEG-2 codecs) and Shutdown.
  static std::vector<CompressorFrame> Run(CCompressorHost& host, const WriterStream& s, LONG mode,
                                          const std::vector<CompressorFrame>& inputs, bool endOfStream) {
    CFrameCollector collected;
    const BITMAPINFOHEADER format = CompressorInputFormat(s.width, s.height);
    EXPECT_EQ(host.VideoInit(mode, &format, s.bitRate, s.mpegParam1, s.mpegParam2, s.mpegParam3, s.rate, s.width,
                             s.height, s.codecParam1, s.codecParam2),
              S_OK);
    if (s.frameMode >= 0) {
      EXPECT_EQ(static_cast<CMpeg2EncoderHost&>(host).SetFrameMode(s.frameMode), S_OK);
    }
    EXPECT_EQ(host.SetCallback(&CFrameCollector::Output, &collected), S_OK);
    EXPECT_EQ(host.Activate(), S_OK);
    for (const CompressorFrame& frame : inputs) {
      CompressorFrame copy = frame;  // the pin's buffer, which the writer may reuse once ProcessVideo returns
      EXPECT_EQ(host.ProcessVideo(copy.data(), static_cast<LONG>(copy.size())), S_OK);
    }
    if (endOfStream) {
      EXPECT_EQ(host.EndOfStream(), S_OK);
    }
    EXPECT_EQ(host.Shutdown(), S_OK);
    return collected.Frames();
  }

  std::string Probe(const std::vector<CompressorFrame>& frames, const char* format, const std::string& entries) {
    const std::filesystem::path stream = m_folder / "probe.bin";
    WriteFrames(stream, frames);
    const CommandRun run = RunCommand("ffprobe -v error -f " + std::string(format) + " -show_entries " + entries +
                                      " -of default=nw=1 " + stream.string());
    EXPECT_EQ(run.exitCode, 0) << run.output;
    return run.output;
  }

  // Every decoded frame close to the input it was made from, in input order. The inputs differ visibly from
  // one another (far below any minimum here), so a frame out of place fails against its own input; that it
  // is also closer to its own input than to its neighbours' names a swap of two frames for what it is.
  void ExpectDecodedInOrder(const std::vector<CompressorFrame>& frames, const char* format,
                            const std::vector<CompressorFrame>& inputs, int width, int height, double minimum) {
    std::string log;
    const std::vector<CompressorFrame> decoded =
        FfmpegDecodeToBgr24(frames, format, width, height, m_folder.Path(), &log);
    ASSERT_EQ(decoded.size(), inputs.size()) << log;
    double worst = 100;
    for (size_t i = 0; i < inputs.size(); ++i) {
      const double psnr = Psnr(decoded[i], inputs[i]);
      worst = std::min(worst, psnr);
      EXPECT_GE(psnr, minimum) << "frame " << i;
      for (size_t neighbour : {i - 1, i + 1}) {
        if (neighbour < inputs.size()) {
          EXPECT_GT(psnr, Psnr(decoded[i], inputs[neighbour])) << "frame " << i << " against " << neighbour;
        }
      }
    }
    RecordProperty("psnr_min", std::to_string(worst));
  }
};

struct DvCase {
  const char* name;
  WriterStream stream;
  const char* pixelFormat;
  size_t frameBytes;
};

void PrintTo(const DvCase& c, std::ostream* os) { *os << c.name; }

class DvEncoderE2eTest : public OutsideEncoderE2eTest, public ::testing::WithParamInterface<DvCase> {};

// "DV" and "DVCPRO" as the writer sets them up: codecParam1 1 for DVCPRO or for 50 Mb/s.
TEST_P(DvEncoderE2eTest, WritesTheFormatTheWriterAsksFor) {
  const DvCase c = GetParam();
  HRESULT hr = E_FAIL;
  CCompressorHost host(CLSID_DvEncoder, &hr);
  ASSERT_EQ(hr, S_OK);
  const std::vector<CompressorFrame> inputs = DistinctBgr24Frames(c.stream.width, c.stream.height, kFrames);
  const std::vector<CompressorFrame> frames = Run(host, c.stream, CompressorModeEncode, inputs, true);
  ASSERT_EQ(frames.size(), inputs.size());
  for (const CompressorFrame& f : frames) EXPECT_EQ(f.size(), c.frameBytes);
  const std::string probe =
      Probe(frames, "dv", "stream=codec_name,pix_fmt,width,height:frame=interlaced_frame,top_field_first");
  EXPECT_NE(probe.find("codec_name=dvvideo\n"), std::string::npos) << probe;
  EXPECT_NE(probe.find(std::string("pix_fmt=") + c.pixelFormat + "\n"), std::string::npos) << probe;
  EXPECT_NE(probe.find("height=" + std::to_string(c.stream.height) + "\n"), std::string::npos) << probe;
  // Interlaced, lower field first.
  EXPECT_NE(probe.find("interlaced_frame=1\ntop_field_first=0\n"), std::string::npos) << probe;
  ExpectDecodedInOrder(frames, "dv", inputs, c.stream.width, c.stream.height, 30.0);
}

INSTANTIATE_TEST_SUITE_P(
    Formats, DvEncoderE2eTest,
    ::testing::Values(DvCase{"Dv525", {25000000, 0, 1, 1, 29.97, 720, 480, 0, 0, -1}, "yuv411p", 120000},
                      DvCase{"Dv625", {25000000, 0, 1, 1, 25.0, 720, 576, 0, 0, -1}, "yuv420p", 144000},
                      DvCase{"Dvcpro625", {25000000, 0, 1, 1, 25.0, 720, 576, 1, 0, -1}, "yuv411p", 144000},
                      DvCase{"Dvcpro50_525", {50000000, 0, 1, 1, 29.97, 720, 480, 1, 0, -1}, "yuv422p", 240000},
                      DvCase{"Dvcpro50_625", {50000000, 0, 1, 1, 25.0, 720, 576, 1, 0, -1}, "yuv422p", 288000}),
    [](const auto& info) { return std::string(info.param.name); });

// "DVCPRO Direct Convert": the frames go through unchanged.
TEST_F(OutsideEncoderE2eTest, TheDirectDvEncoderPassesFramesThrough) {
  HRESULT hr = E_FAIL;
  CCompressorHost host(CLSID_DvDirectEncoder, &hr);
  ASSERT_EQ(hr, S_OK);
  const std::vector<CompressorFrame> inputs = {CompressorFrame(120000, 1), CompressorFrame(120000, 2)};
  const std::vector<CompressorFrame> frames =
      Run(host, {25000000, 0, 1, 1, 29.97, 720, 480, 0, 0, -1}, CompressorModePassThrough, inputs, true);
  EXPECT_EQ(frames, inputs);
}

struct ImxCase {
  LONG bitRate;
  LONG headerRate;  // what the sequence headers carry
};

void PrintTo(const ImxCase& c, std::ostream* os) { *os << c.bitRate; }

class ImxE2eTest : public OutsideEncoderE2eTest, public ::testing::WithParamInterface<ImxCase> {};

// The 18-bit bit_rate_value of an MPEG-2 sequence header (00 00 01 B3 at the frame's start), in 400 b/s.
LONG SequenceHeaderRate(const CompressorFrame& f) {
  if (f.size() < 12 || f[0] != 0 || f[1] != 0 || f[2] != 1 || f[3] != 0xB3) return -1;
  return (f[8] << 10) | (f[9] << 2) | (f[10] >> 6);
}

// "IMX" as the writer sets it up (type-1 encoder, frame mode 1): 4:2:2 intra frames, each with a sequence header
// that carries one of IMX's three rates.
TEST_P(ImxE2eTest, CodesIntraFramesAtTheImxRates) {
  const ImxCase c = GetParam();
  HRESULT hr = E_FAIL;
  CMpeg2EncoderHost host(&hr, 1);
  ASSERT_EQ(hr, S_OK);
  const WriterStream stream = {c.bitRate, 1, 1, 1, 29.97, 720, 512, 6, 0x80002, 1};
  const std::vector<CompressorFrame> inputs = DistinctBgr24Frames(720, 512, kFrames);
  const std::vector<CompressorFrame> frames = Run(host, stream, CompressorModeEncode, inputs, false);
  ASSERT_EQ(frames.size(), inputs.size());
  for (const CompressorFrame& f : frames) EXPECT_EQ(SequenceHeaderRate(f) * 400, c.headerRate);
  const std::string probe =
      Probe(frames, "mpegvideo", "stream=codec_name,profile,pix_fmt,width,height,field_order,bit_rate");
  EXPECT_NE(probe.find("codec_name=mpeg2video\n"), std::string::npos) << probe;
  EXPECT_NE(probe.find("profile=4:2:2\n"), std::string::npos) << probe;
  EXPECT_NE(probe.find("pix_fmt=yuv422p\n"), std::string::npos) << probe;
  EXPECT_NE(probe.find("height=512\n"), std::string::npos) << probe;
  EXPECT_NE(probe.find("field_order=tt\n"), std::string::npos) << probe;
  EXPECT_NE(probe.find("bit_rate=" + std::to_string(c.headerRate) + "\n"), std::string::npos) << probe;
  std::string intra;
  for (size_t i = 0; i < frames.size(); ++i) intra += "pict_type=I\n";
  EXPECT_EQ(Probe(frames, "mpegvideo", "frame=pict_type"), intra);
  ExpectDecodedInOrder(frames, "mpegvideo", inputs, 720, 512, 35.0);
}

INSTANTIATE_TEST_SUITE_P(Rates, ImxE2eTest,
                         ::testing::Values(ImxCase{30000000, 30000000}, ImxCase{40000000, 40000000},
                                           ImxCase{50000000, 50000000}, ImxCase{31000000, 30000000},
                                           ImxCase{45000001, 50000000}),
                         [](const auto& info) { return "Rate" + std::to_string(info.param.bitRate); });

struct HdvCase {
  const char* name;
  WriterStream stream;
  const char* fieldOrder;
};

void PrintTo(const HdvCase& c, std::ostream* os) { *os << c.name; }

class HdvE2eTest : public OutsideEncoderE2eTest, public ::testing::WithParamInterface<HdvCase> {};

// "HDV" as the writer sets it up: long GOPs of 6 frames with an anchor every third, 4:2:0 Main profile; the
// frames come in coded order and decode back into input order.
TEST_P(HdvE2eTest, CodesLongGopsThatDecodeBackInInputOrder) {
  const HdvCase c = GetParam();
  HRESULT hr = E_FAIL;
  CMpeg2EncoderHost host(&hr, 1);
  ASSERT_EQ(hr, S_OK);
  const std::vector<CompressorFrame> inputs = DistinctBgr24Frames(c.stream.width, c.stream.height, kFrames);
  const std::vector<CompressorFrame> frames = Run(host, c.stream, CompressorModeEncode, inputs, false);
  ASSERT_EQ(frames.size(), inputs.size());
  const std::string probe = Probe(frames, "mpegvideo", "stream=profile,pix_fmt,width,field_order");
  EXPECT_NE(probe.find("profile=Main\n"), std::string::npos) << probe;
  EXPECT_NE(probe.find("pix_fmt=yuv420p\n"), std::string::npos) << probe;
  EXPECT_NE(probe.find("width=" + std::to_string(c.stream.width) + "\n"), std::string::npos) << probe;
  EXPECT_NE(probe.find(std::string("field_order=") + c.fieldOrder + "\n"), std::string::npos) << probe;
  // A long GOP codes at a varying rate: its sequence headers carry the highest.
  EXPECT_EQ(SequenceHeaderRate(frames[0]) * 400, c.stream.bitRate);
  // In display order: an I-frame every 6 frames, a P-frame every third, B-frames between (the last GOP may end
  // with P-frames in place of B-frames that have no anchor after them).
  const std::string types = Probe(frames, "mpegvideo", "frame=pict_type");
  std::string expected;
  for (int i = 0; i < 18; ++i)
    expected += std::string("pict_type=") + (i % 6 == 0 ? "I" : i % 3 == 0 ? "P" : "B") + "\n";
  EXPECT_EQ(types.substr(0, expected.size()), expected);
  ExpectDecodedInOrder(frames, "mpegvideo", inputs, c.stream.width, c.stream.height, 30.0);
}

INSTANTIATE_TEST_SUITE_P(
    Rasters, HdvE2eTest,
    ::testing::Values(HdvCase{"Hdv1080i", {25000000, 2, 6, 3, 29.97, 1440, 1080, 10, 0x40004, 1}, "tt"},
                      HdvCase{"Hdv720p", {19700000, 2, 6, 3, 59.94, 1280, 720, 10, 0x40004, 0}, "progressive"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(OutsideEncoderE2eTest, ZarnRegistersTheirClassesAndUnregistersThem) {
  const struct {
    const char* clsid;
    const char* module;
  } classes[] = {{"{8253E968-FE05-47C3-8C55-B3F7A14CC2D1}", "libdvencoder.so"},
                 {"{822D3AD5-5D4A-4CA2-9FA2-34AAC4D5B740}", "libdvencoder.so"},
                 {"{B1A85B00-0BE2-415A-8009-C2F03D0A60B4}", "libmpeg2encoder.so"}};
  for (const auto& c : classes) {
    const std::string key = std::string("CLSID\\") + c.clsid + "\\InprocServer32";
    EXPECT_EQ(ClassesRootValue(key), std::filesystem::canonical(BuildModule(c.module)).string()) << c.clsid;
    EXPECT_EQ(ClassesRootValue(key, "ThreadingModel"), "Both") << c.clsid;
  }
  for (const char* name : {"libdvencoder.so", "libmpeg2encoder.so"}) {
    const std::string module = std::filesystem::canonical(BuildModule(name)).string();
    const CommandRun unregistered = RunCommand(ZarnProgram() + " register --unregister " + module);
    ASSERT_EQ(unregistered.exitCode, 0) << unregistered.output;
  }
  for (const auto& c : classes) EXPECT_FALSE(ClassesRootKeyExists(std::string("CLSID\\") + c.clsid)) << c.clsid;
  HRESULT hr = S_OK;
  CMpeg2EncoderHost host(&hr, 1);
  EXPECT_EQ(hr, REGDB_E_CLASSNOTREG);
}

}  // namespace
