// The ProRes filter: its input types, decoder count and registration, and ProRes samples through a graph of
// push source, Movunpack and recording sink.
#include "FilterRegistration.h"
#include "Movunpack.h"
#include "movunpack_test_support.h"
#include "test_registry.h"
#include "testsupport/RegisteredFilters.h"

#include <gtest/gtest.h>

#include <optional>

#include <dlfcn.h>

#ifndef ZARN_MOVUNPACK_MODULE
#error ZARN_MOVUNPACK_MODULE names the module under test
#endif

namespace {

using MovunpackFilter = CRegistryTest;

// Before each case the frame size is set to 1 by 1, so a refused type can be seen to have left it
// alone. The answers follow CheckInputType's order: another major type gives E_INVALIDARG and
// another subtype gives E_FAIL. PictureSize holds the bitmap height INT32_MIN at INT32_MAX, past
// QuickTime's 16 bits. 2048 by 1556 by 3 is 9,560,064 bytes. {0, 0, 0, 1080} is not empty, so its
// width is 0.
TEST_F(MovunpackFilter, ChecksInputTypesAndSetsTheFrameSizeFromTheDisplaySize) {
  FilterPtr filter = NewFilter();
  ASSERT_TRUE(filter);
  CMediaType audio = ProResType(1920, 1080, 1920);
  audio.SetType(&MEDIATYPE_Audio);
  CMediaType noFormat = ProResType(1920, 1080, 1920);
  noFormat.ResetFormatBuffer();
  CMediaType shortFormat = ProResType(1920, 1080, 1920);
  shortFormat.ReallocFormatBuffer(sizeof(VIDEOINFOHEADER) - 1);
  struct Case {
    const char* name;
    CMediaType type;
    HRESULT expected;
    DWORD width = 0, height = 0;   // the frame size an accepted type sets
  };
  const Case cases[] = {
      {"ProRes", ProResType(1920, 1080, 1920), S_OK, 1920, 1080},
      {"the other ProRes subtype", ProResType(1920, 1080, 1920, MEDIASUBTYPE_ProResAlt), S_OK, 1920, 1080},
      {"anamorphic 1440 shown as 1920", ProResType(1440, 1080, 1920), S_OK, 1920, 1080},
      {"1280 with a pixel aspect of 3/2", ProResType(1280, 1080, 1920), S_OK, 1920, 1080},
      {"720p", ProResType(1280, 720, 1280), S_OK, 1280, 720},
      {"rectangles left empty: the bitmap's size", ProResType({}, {}, 960, -720), S_OK, 960, 720},
      {"rectangles left empty, a bitmap height out of range", ProResType({}, {}, 960, INT32_MIN), E_INVALIDARG},
      {"audio", audio, E_INVALIDARG},
      {"DV100", ProResType(1920, 1080, 1920, MEDIASUBTYPE_DV100), E_FAIL},
      {"no format block", noFormat, E_INVALIDARG},
      {"format block shorter than its header", shortFormat, E_INVALIDARG},
      {"display frame beyond the output buffer", ProResType(2048, 1556, 2048), E_INVALIDARG},
      {"no coded size", ProResType({0, 0, 0, 1080}, {0, 0, 1920, 1080}, 1920, 1080), E_INVALIDARG},
  };
  for (const Case& c : cases) {
    filter->SetFrameSize(1, 1);
    EXPECT_EQ(filter->InputPin()->CheckMediaType(&c.type), c.expected) << c.name;
    // An accepted type sets the display width with the height, so 1440 coded and shown as 1920
    // gives 1920. Its time per frame is the kFrameTime that ProResType writes into every type.
    if (SUCCEEDED(c.expected)) {
      EXPECT_EQ(filter->FrameWidth(), c.width) << c.name;
      EXPECT_EQ(filter->FrameHeight(), c.height) << c.name;
      EXPECT_EQ(filter->AvgTimePerFrame(), kFrameTime) << c.name;
    } else {
      EXPECT_EQ(filter->FrameWidth(), 1u) << c.name << ": a refused type changed the frame size";
    }
  }
}

// The expected counts are what the filter gives for these settings. 4, given when neither setting
// is present or the filter's own is 0, is the count in kDescription, whose setting name
// Movunpack.Load.Control is the one set as own here.
TEST_F(MovunpackFilter, DecoderCountComesFromItsOwnSettingThenTheGlobalOne) {
  struct Case {
    std::optional<DWORD> own, global;
    DWORD expected;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt, 4},
      {16, std::nullopt, 8},
      {std::nullopt, 6, 3},
      {0, std::nullopt, 4},
  };
  for (const Case& c : cases) {
    // Settings are cleared in every case, and the filter is made only after they are written, so
    // one case's settings cannot reach the next.
    ClearSettings();
    if (c.own) SetSetting("Movunpack.Load.Control", *c.own);
    if (c.global) SetSetting("Global.Load.Control", *c.global);
    FilterPtr filter = NewFilter();
    ASSERT_TRUE(filter);
    EXPECT_EQ(filter->DecoderCount(), c.expected);
  }
}

// The module as the engine loads it.
class MovunpackModule : public CRegistryTest {
 protected:
  void SetUp() override {
    CRegistryTest::SetUp();
    // RTLD_NOW resolves every symbol at load time, so an unresolved one fails here with dlerror's
    // message rather than at a later call.
    m_module = dlopen(ZARN_MOVUNPACK_MODULE, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(m_module, nullptr) << dlerror();
  }
  void TearDown() override {
    if (m_module) dlclose(m_module);
    CRegistryTest::TearDown();
  }
  HRESULT Call(const char* name) {
    // A missing export answers E_NOTIMPL, so the S_OK checks also catch an export the module
    // lacks.
    auto entry = reinterpret_cast<HRESULT (*)()>(dlsym(m_module, name));
    return entry ? entry() : E_NOTIMPL;
  }
  static std::vector<RegisteredFilter> Category(REFCLSID category) { return zarn::test::CategoryFilters(category); }

  void* m_module = nullptr;
};

TEST_F(MovunpackModule, RegistersItsFilterAndCreatesItByClsid) {
  ASSERT_EQ(Call("DllRegisterServer"), S_OK);
  // Registering twice must still succeed and leave exactly one listing in each category, which the
  // size checks below enforce.
  ASSERT_EQ(Call("DllRegisterServer"), S_OK);
  struct Listing {
    const char* name;
    const GUID* category;
    const char16_t* filterName;
    DWORD merit;
    size_t pins;
  };
  // The product category listing has no pins; the filter list has an input pin and an output pin.
  const Listing listings[] = {
      {"product category", &CLSID_ZarnServerCategory, u"Movunpack", 0x600000, 0},
      {"filter list", &CLSID_LegacyAmFilterCategory, u"Zarn: Movunpack", 0x600000, 2},
  };
  for (const Listing& l : listings) {
    const std::vector<RegisteredFilter> filters = Category(*l.category);
    ASSERT_EQ(filters.size(), 1u) << l.name;
    EXPECT_EQ(filters[0].name, l.filterName) << l.name;
    EXPECT_TRUE(IsEqualCLSID(filters[0].clsid, CLSID_Movunpack)) << l.name;
    EXPECT_EQ(filters[0].dwMerit, l.merit) << l.name;
    ASSERT_EQ(filters[0].pins.size(), l.pins) << l.name;
  }
  const std::vector<RegisteredFilter> filters = Category(CLSID_LegacyAmFilterCategory);
  ASSERT_EQ(filters[0].pins.size(), 2u);
  struct PinListing {
    DWORD flags;
    GUID subtype;
  };
  // The input pin, with flags 0, takes video of any subtype (GUID_NULL); the output pin gives
  // RGB24.
  const PinListing pins[] = {{0, GUID_NULL}, {REG_PINFLAG_B_OUTPUT, MEDIASUBTYPE_RGB24}};
  for (size_t i = 0; i < 2; ++i) {
    const RegisteredPin& pin = filters[0].pins[i];
    EXPECT_EQ(pin.dwFlags, pins[i].flags) << "pin " << i;
    ASSERT_EQ(pin.types.size(), 1u) << "pin " << i;
    EXPECT_TRUE(IsEqualGUID(pin.types[0].major, MEDIATYPE_Video)) << "pin " << i;
    EXPECT_TRUE(IsEqualGUID(pin.types[0].minor, pins[i].subtype)) << "pin " << i;
  }

  IBaseFilter* filter = nullptr;
  // Creating the filter by CLSID after registration goes through the module's class factory rather
  // than through NewFilter.
  ASSERT_EQ(CoCreateInstance(CLSID_Movunpack, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                             reinterpret_cast<void**>(&filter)),
            S_OK);
  CLSID clsid{};
  EXPECT_EQ(filter->GetClassID(&clsid), S_OK);
  EXPECT_TRUE(IsEqualCLSID(clsid, CLSID_Movunpack));
  filter->Release();

  // Unregistering must remove both listings, not only the filter list one.
  ASSERT_EQ(Call("DllUnregisterServer"), S_OK);
  EXPECT_TRUE(Category(CLSID_ZarnServerCategory).empty());
  EXPECT_TRUE(Category(CLSID_LegacyAmFilterCategory).empty());
}

// Small ProRes frames through source, Movunpack and sink.
class MovunpackGraph : public CRegistryTest {
 protected:
  // The display width of 128 differs from the coded 96, so the wider case goes through the cubic
  // resize.
  static constexpr int kCoded = 96, kDisplay = 128, kHeight = 96, kFrames = 6;
  static constexpr double kSameSizePsnr = 45.0;
  static constexpr double kResizedPsnr = 35.0;

  // The clip is made once for the whole suite and freed in TearDownTestSuite, the clip before the
  // folder it was made in.
  static void SetUpTestSuite() {
    s_folder = new CTestFolder;
    s_clip = new ProResClip(MakeProResClip(*s_folder, kCoded, kHeight, kFrames));
  }
  static void TearDownTestSuite() {
    delete s_clip;
    delete s_folder;
  }

  static CTestFolder* s_folder;
  static ProResClip* s_clip;
};
CTestFolder* MovunpackGraph::s_folder = nullptr;
ProResClip* MovunpackGraph::s_clip = nullptr;

TEST_F(MovunpackGraph, DeliversBottomUpFramesInOrderWithTheirTimes) {
  struct Case {
    const char* name;
    int display;
    double psnr;
  };
  // Each case runs its own graph. The coded-size case is held to the tighter PSNR because no
  // resize is involved.
  const Case cases[] = {{"coded size", kCoded, kSameSizePsnr}, {"display size wider", kDisplay, kResizedPsnr}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CProResGraph graph;
    graph.Run(ProResType(kCoded, kHeight, c.display), s_clip->frames);
    const Frame expected = FfmpegBgrFrames(*s_folder, s_clip->movie, kCoded, kHeight, c.display, kHeight);
    const auto received = graph.Received(c.display, kHeight);
    ASSERT_EQ(received.size(), static_cast<size_t>(kFrames));
    for (size_t i = 0; i < received.size(); ++i) {
      // The index comes from the sample's start time divided by kFrameTime, so frame i must start
      // at i times 400000.
      EXPECT_EQ(received[i].first, i);
      const double psnr =
          Psnr(FlipRows(received[i].second, c.display, kHeight), FrameAt(expected, i, c.display, kHeight));
      EXPECT_GE(psnr, c.psnr) << "frame " << i;
    }
  }
}

// A frame that does not decode keeps its time and shows the picture before it in input order, whichever decoder
// had it.
TEST_F(MovunpackGraph, AFrameThatDoesNotDecodeGoesAsThePictureBeforeIt) {
  std::vector<Frame> frames = s_clip->frames;
  // Every byte of frame 2 after its first eight is overwritten with 0xFF, so that frame does not
  // decode.
  std::fill(frames[2].begin() + 8, frames[2].end(), 0xFF);
  CProResGraph graph;
  graph.Run(ProResType(kCoded, kHeight, kCoded), frames);
  const Frame expected = FfmpegBgrFrames(*s_folder, s_clip->movie, kCoded, kHeight, kCoded, kHeight);
  const auto received = graph.Received(kCoded, kHeight);
  std::vector<size_t> indexes;
  for (const auto& [index, frame] : received) {
    indexes.push_back(index);
    // Frame 2 must show frame 1's picture while keeping its own index.
    const size_t shown = index == 2 ? 1 : index;
    EXPECT_GE(Psnr(FlipRows(frame, kCoded, kHeight), FrameAt(expected, shown, kCoded, kHeight)), kSameSizePsnr)
        << "frame " << index;
  }
  // All six indexes in order: the frame that does not decode is still delivered, not dropped.
  EXPECT_EQ(indexes, (std::vector<size_t>{0, 1, 2, 3, 4, 5}));
}

}  // namespace
