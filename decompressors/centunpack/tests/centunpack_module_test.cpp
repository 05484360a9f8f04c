// libcentunpack.so as the engine meets it: registered, listed in the product's category, then created by CLSID
// and run between a source of DVCPRO HD frames made by ffmpeg and a sink, in the four rasters. Each frame is
// compared with ffmpeg's decode of the same frame, flipped into bottom-up BGR24.
#include "FilterRegistration.h"
#include "centunpack/Centunpack.h"

#include "av_fixture.h"
#include "centunpack_testing.h"
#include "testsupport/FfmpegFrames.h"
#include "testsupport/RegisteredFilters.h"

#include <dshow_testfilters/test_filters.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#ifndef ZARN_CENTUNPACK_MODULE
#error ZARN_CENTUNPACK_MODULE names the filter module
#endif
#ifndef ZARN_DV_MODULE
#error ZARN_DV_MODULE names the DV codec module
#endif

namespace {

using zarn::test::FfmpegVideo;

// The registered filters of one category, read from the test's registry.
constexpr auto Category = zarn::test::CategoryFilters;

class CentunpackModuleTest : public ::testing::Test {
 protected:
  // Registration writes into this per-test registry file, so registering and unregistering never
  // touch another test's state.
  void SetUp() override { setenv("ZARN_REGISTRY", m_folder.Path("registry.reg").c_str(), 1); }
  void TearDown() override { unsetenv("ZARN_REGISTRY"); }
  CTestFolder m_folder;
};

TEST_F(CentunpackModuleTest, RegistersUnderItsNamesAndUnregisters) {
  ASSERT_EQ(CallModuleExport(ZARN_CENTUNPACK_MODULE, "DllRegisterServer"), S_OK);
  // A second registration must also succeed and still leave exactly one entry, which the size
  // check below confirms.
  ASSERT_EQ(CallModuleExport(ZARN_CENTUNPACK_MODULE, "DllRegisterServer"), S_OK);
  std::vector<RegisteredFilter> filters = Category(CLSID_ZarnServerCategory);
  ASSERT_EQ(filters.size(), 1u);
  EXPECT_EQ(filters[0].name, u"Centunpack");
  EXPECT_EQ(filters[0].instance, u"Centunpack");
  EXPECT_TRUE(IsEqualCLSID(filters[0].clsid, CLSID_Centunpack));
  // The same merit, 0x600000, is checked here and in the legacy filter category below.
  EXPECT_EQ(filters[0].dwMerit, 0x600000u);

  filters = Category(CLSID_LegacyAmFilterCategory);
  ASSERT_EQ(filters.size(), 1u);
  EXPECT_EQ(filters[0].name, u"Zarn: Centunpack");
  EXPECT_EQ(filters[0].dwMerit, 0x600000u);
  // The legacy entry describes two pins, the input and the output.
  ASSERT_EQ(filters[0].pins.size(), 2u);

  // After unregistering, the category is empty and creating the filter by CLSID fails with
  // REGDB_E_CLASSNOTREG.
  ASSERT_EQ(CallModuleExport(ZARN_CENTUNPACK_MODULE, "DllUnregisterServer"), S_OK);
  EXPECT_TRUE(Category(CLSID_ZarnServerCategory).empty());
  IBaseFilter* filter = nullptr;
  EXPECT_EQ(CoCreateInstance(CLSID_Centunpack, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                             reinterpret_cast<void**>(&filter)),
            REGDB_E_CLASSNOTREG);
}

TEST_F(CentunpackModuleTest, DecodesEveryRasterInOrderAsFfmpegDoes) {
  // The DV codec module is registered first, so the filter's decoders can create the codec from
  // the registry.
  ASSERT_EQ(CallModuleExport(ZARN_DV_MODULE, "DllRegisterServer"), S_OK);
  ASSERT_EQ(CallModuleExport(ZARN_CENTUNPACK_MODULE, "DllRegisterServer"), S_OK);
  struct Case {
    FfmpegVideo kind;
    LONG width, height;
    REFERENCE_TIME frame;
  };
  const Case cases[] = {{FfmpegVideo::Dv100_720p60, 1280, 720, 166833},
                        {FfmpegVideo::Dv100_720p50, 1280, 720, 200000},
                        {FfmpegVideo::Dv100_1080i60, 1920, 1080, 333667},
                        {FfmpegVideo::Dv100_1080i50, 1920, 1080, 400000}};
  constexpr int kFrames = 3;
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height << " frame " << c.frame);
    // One folder per raster, named after its frame duration, which differs between all four cases.
    const std::filesystem::path folder = m_folder.Path("frames" + std::to_string(c.frame));
    std::filesystem::create_directories(folder);
    const zarn::test::FfmpegFrames made = zarn::test::MakeFfmpegFrames(c.kind, kFrames, folder);
    ASSERT_EQ(made.frames.size(), static_cast<size_t>(kFrames));

    CTestGraph testGraph;
    IFilterGraph* graph = testGraph.Graph();
    IMediaControl* control = testGraph.Control();
    ASSERT_NE(graph, nullptr);

    PushSourceConfig config;
    config.types = {DV100Type(c.width, c.height, c.frame)};
    // 576000 bytes, the frame length of the 1080 at 25 type, so it fits the largest frame of every
    // raster.
    config.bufferSize = 576000;
    for (int n = 0; n < kFrames; n++) {
      config.items.push_back(PushItem::Timed(made.frames[n], n * c.frame, (n + 1) * c.frame));
    }
    CTestPushSource* source = CTestPushSource::Create(config);
    CTestSink* sink = CTestSink::Create({});
    // Created through the registered CLSID, as the engine creates it, rather than constructed
    // directly.
    IBaseFilter* filter = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_Centunpack, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                               reinterpret_cast<void**>(&filter)),
              S_OK);
    IPin* input = nullptr;
    IPin* output = nullptr;
    // The pins are looked up by their names, and each FindPin reference is released at the end.
    ASSERT_EQ(filter->FindPin(u"Input", &input), S_OK);
    ASSERT_EQ(filter->FindPin(u"Output", &output), S_OK);
    ASSERT_TRUE(SUCCEEDED(graph->AddFilter(source, u"Source")));
    ASSERT_TRUE(SUCCEEDED(graph->AddFilter(filter, u"Centunpack")));
    ASSERT_TRUE(SUCCEEDED(graph->AddFilter(sink, u"Sink")));
    ASSERT_EQ(graph->ConnectDirect(source->OutputPin(), input, nullptr), S_OK);
    ASSERT_EQ(graph->ConnectDirect(output, sink->InputPin(), nullptr), S_OK);
    ASSERT_EQ(control->Run(), S_OK);
    ASSERT_TRUE(sink->WaitFor(
        [](const std::vector<SinkRecord>& r) { return !r.empty() && r.back().kind == SinkRecord::EndOfStream; }));
    EXPECT_EQ(control->Stop(), S_OK);

    int n = 0;
    for (const SinkRecord& r : sink->Records()) {
      if (r.kind != SinkRecord::Sample) continue;
      // Checked before made.frames[n] is read, so an extra sample fails the test instead of
      // indexing past the frames.
      ASSERT_LT(n, kFrames);
      EXPECT_EQ(r.start, n * c.frame);
      EXPECT_EQ(r.stop, (n + 1) * c.frame);
      // Each frame is written alone to the same file, so its reference is ffmpeg's decode of
      // exactly that frame.
      const std::string dv = m_folder.Path("frame.dv");
      ASSERT_TRUE(WriteWholeFile(dv, made.frames[n].data(), made.frames[n].size()));
      const std::vector<uint8_t> reference = FfmpegReferencePicture(dv, c.width, c.height, true);
      // Only the r.actual bytes the filter filled are compared.
      std::vector<uint8_t> picture(r.data.begin(), r.data.begin() + r.actual);
      const double psnr = Psnr(picture, reference);
      std::printf("%ldx%ld frame %d: %.2f dB\n", static_cast<long>(c.width), static_cast<long>(c.height), n, psnr);
      EXPECT_GE(psnr, kMinPsnrAgainstFfmpeg) << "frame " << n;
      n++;
    }
    // Exactly kFrames samples: none lost and none added.
    EXPECT_EQ(n, kFrames);

    source->OutputPin()->Disconnect();
    input->Disconnect();
    output->Disconnect();
    sink->InputPin()->Disconnect();
    graph->RemoveFilter(source);
    graph->RemoveFilter(filter);
    graph->RemoveFilter(sink);
    input->Release();
    output->Release();
    filter->Release();
    source->Release();
    sink->Release();
  }
}

}  // namespace
