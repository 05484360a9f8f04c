// Korbpack as the writer meets it in a product install: registered by `zarn register`, created by CLSID through
// the writer's compressor host, encoding ffmpeg's test pictures; ffmpeg decodes what it made and ffprobe says how
// each compression ID was coded.
#include "CompressorFrames.h"
#include "CompressorHost.h"
#include "Korbpack.h"
#include "RegisteredModulesTest.h"
#include "testsupport/TestRegistryFile.h"
#include "testsupport/ZarnProgram.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

namespace {

using namespace zarn::test;

const char kClassKey[] = "CLSID\\{4A70674B-47EB-4e4e-825E-59099614CD8F}";
// ffmpeg's decode of each frame against the picture it was made from. The pattern's sharp colour edges cost
// most of it: its pictures only taken to 4:2:2 and back come to 32.7 dB.
constexpr double kPsnr = 31.0;
// Against those 4:2:2 pictures, which leaves what DNxHD coding costs at 60 Mb/s (ffmpeg's own encoder: the same).
constexpr double kCodingPsnr = 35.0;

class KorbpackE2eTest : public CRegisteredModulesTest {
 protected:
  explicit KorbpackE2eTest(bool registerModules = true) : CRegisteredModulesTest("korbpack-e2e", registerModules) {}
};

TEST_F(KorbpackE2eTest, OneHundredFramesComeBackInOrderAndDecodeInFfmpeg) {
  const std::string module = std::filesystem::canonical(BuildModule("libkorbpack.so")).string();
  EXPECT_NE(m_registered.find("DllRegisterServer in " + module + " succeeded."), std::string::npos) << m_registered;

  constexpr int kWidth = 1280, kHeight = 720, kFrames = 100;
  const std::vector<CompressorFrame> inputs = TestPatternFrames(kWidth, kHeight, kFrames, m_folder.Path());
  ASSERT_EQ(inputs.size(), static_cast<size_t>(kFrames));
  const std::vector<CompressorFrame> subsampled = TestPatternFrames(
      kWidth, kHeight, kFrames, m_folder.Path(),
      "scale=out_color_matrix=bt709:out_range=tv:flags=bicubic+accurate_rnd+full_chroma_int+full_chroma_inp,"
      "format=yuv422p,scale=in_color_matrix=bt709:in_range=tv:flags=bicubic+accurate_rnd+full_chroma_int,");
  ASSERT_EQ(subsampled.size(), static_cast<size_t>(kFrames));

  // As the writer drives the object of "DNxHD" at 720p, quality Low.
  CFrameCollector collected;
  {
    HRESULT hr = E_FAIL;
    CCompressorHost host(CLSID_Korbpack, &hr);
    ASSERT_EQ(hr, S_OK);
    const BITMAPINFOHEADER format = CompressorInputFormat(kWidth, kHeight);
    ASSERT_EQ(host.VideoInit(CompressorModeEncode, &format, 0, 0, 1, 1, 59.94, kWidth, kHeight, 1252, 0), S_OK);
    ASSERT_EQ(host.SetCallback(&CFrameCollector::Output, &collected), S_OK);
    ASSERT_EQ(host.Activate(), S_OK);
    for (const CompressorFrame& frame : inputs) {
      CompressorFrame copy = frame;  // the pin's buffer, which the writer may reuse once ProcessVideo returns
      ASSERT_EQ(host.ProcessVideo(copy.data(), static_cast<LONG>(copy.size())), S_OK);
    }
    EXPECT_EQ(host.EndOfStream(), S_OK);
    EXPECT_EQ(host.Shutdown(), S_OK);
  }
  const std::vector<CompressorFrame> frames = collected.Frames();
  ASSERT_EQ(frames.size(), inputs.size());
  for (const CompressorFrame& frame : frames) ASSERT_EQ(frame.size(), 303104u);

  std::string log;
  const std::vector<CompressorFrame> decoded =
      FfmpegDecodeToBgr24(frames, "dnxhd", kWidth, kHeight, m_folder.Path(), &log);
  ASSERT_EQ(decoded.size(), inputs.size()) << log;
  double worst = 100, worstCoding = 100;
  for (size_t i = 0; i < inputs.size(); ++i) {
    const double own = Psnr(decoded[i], inputs[i]), coding = Psnr(decoded[i], subsampled[i]);
    worst = std::min(worst, own);
    worstCoding = std::min(worstCoding, coding);
    EXPECT_GE(own, kPsnr) << "frame " << i;
    EXPECT_GE(coding, kCodingPsnr) << "frame " << i;
    // In order: each frame is closer to its own input than to its neighbours'.
    if (i > 0) {
      EXPECT_GT(coding, Psnr(decoded[i], subsampled[i - 1])) << "frame " << i;
    }
    if (i + 1 < inputs.size()) {
      EXPECT_GT(coding, Psnr(decoded[i], subsampled[i + 1])) << "frame " << i;
    }
  }
  RecordProperty("psnr_min", std::to_string(worst));
  RecordProperty("coding_psnr_min", std::to_string(worstCoding));

  const CommandRun unregistered = RunCommand(ZarnProgram() + " register --unregister " + module);
  ASSERT_EQ(unregistered.exitCode, 0) << unregistered.output;
  EXPECT_FALSE(ClassesRootKeyExists(kClassKey));
}

struct ScanCase {
  LONG id;
  int width;
  int height;
  bool interlaced;
};

void PrintTo(const ScanCase& c, std::ostream* os) { *os << c.id; }

class KorbpackScanTest : public KorbpackE2eTest, public ::testing::WithParamInterface<ScanCase> {
 protected:
  KorbpackScanTest() : KorbpackE2eTest(/*registerModules=*/false) {}
};

// The writer never sets the interlace mode: a 1080i compression ID alone makes the frames interlaced.
TEST_P(KorbpackScanTest, EachCompressionIdIsCodedWithItsOwnScan) {
  const ScanCase c = GetParam();
  IVideoCompressor* compressor = nullptr;
  ASSERT_EQ(com::CreateInstance<CKorbpack>(nullptr, IID_IVideoCompressor, reinterpret_cast<void**>(&compressor)), S_OK);
  CFrameCollector collected;
  const BITMAPINFOHEADER format = CompressorInputFormat(c.width, c.height);
  ASSERT_EQ(compressor->VideoInit(CompressorModeEncode, &format, 0, 0, 1, 1, 29.97, c.width, c.height, c.id, 0), S_OK);
  ASSERT_EQ(compressor->SetCallback(&CFrameCollector::Output, &collected), S_OK);
  ASSERT_EQ(compressor->Activate(), S_OK);
  std::vector<CompressorFrame> inputs = DistinctBgr24Frames(c.width, c.height, 2);
  for (CompressorFrame& frame : inputs)
    ASSERT_EQ(compressor->ProcessVideo(frame.data(), static_cast<LONG>(frame.size())), S_OK);
  EXPECT_EQ(compressor->Shutdown(), S_OK);
  compressor->Release();
  ASSERT_EQ(collected.Frames().size(), 2u);

  const std::filesystem::path stream = m_folder / "stream.dnxhd";
  WriteFrames(stream, collected.Frames());
  const CommandRun probe = RunCommand(
      "ffprobe -v verbose -f dnxhd -show_entries stream=width,height:frame="
      "interlaced_frame,top_field_first -of default=nw=1 " +
      stream.string());
  ASSERT_EQ(probe.exitCode, 0) << probe.output;
  EXPECT_NE(probe.output.find("Profile cid " + std::to_string(c.id) + "."), std::string::npos) << probe.output;
  EXPECT_NE(probe.output.find("width=" + std::to_string(c.width) + "\n"), std::string::npos) << probe.output;
  EXPECT_NE(probe.output.find(std::string("interlaced_frame=") + (c.interlaced ? "1" : "0")), std::string::npos)
      << probe.output;
  if (c.interlaced) {
    EXPECT_NE(probe.output.find("top_field_first=1"), std::string::npos) << probe.output;
  }
}

INSTANTIATE_TEST_SUITE_P(Ids, KorbpackScanTest,
                         ::testing::Values(ScanCase{1243, 1920, 1080, true}, ScanCase{1242, 1920, 1080, true},
                                           ScanCase{1244, 1440, 1080, true}, ScanCase{1237, 1920, 1080, false}),
                         [](const auto& info) { return "Id" + std::to_string(info.param.id); });

}  // namespace
