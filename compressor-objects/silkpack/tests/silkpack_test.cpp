// Silkpack against the compressor contract, made directly and by CLSID from its registered module, and its
// module's registration.
#include "CompressorContract.h"
#include "Silkpack.h"

#ifndef ZARN_SILKPACK_MODULE
#error ZARN_SILKPACK_MODULE names the module
#endif

namespace {

using zarn::test::CompressorModuleContract;
using zarn::test::CompressorModuleUnderTest;
using zarn::test::CompressorUnderTest;
using zarn::test::IVideoCompressorContract;

const CompressorUnderTest kCases[] = {
    {.name = "PassThrough",
     .clsid = &CLSID_Silkpack,
     .create = &com::CreateInstance<CSilkpack>,
     .init = {.mode = CompressorModePassThrough}},
    {.name = "PassThroughFromTheModule",
     .clsid = &CLSID_Silkpack,
     .module = ZARN_SILKPACK_MODULE,
     .init = {.mode = CompressorModePassThrough}},
};
INSTANTIATE_TEST_SUITE_P(Silkpack, IVideoCompressorContract, ::testing::ValuesIn(kCases),
                         zarn::test::CompressorCaseName);

const CompressorModuleUnderTest kModule = {
    .name = "Silkpack",
    .module = ZARN_SILKPACK_MODULE,
    .clsid = "{D4BC363A-FCEA-440d-97D7-E1E5A32D18FD}",
    .libid = "{D00A18DD-4E27-42c3-AB1B-C2B0D980A7AE}",
    .dualIid = "{3E0722C2-9FF6-4356-86E0-AAEB6E9A09E2}",
};
INSTANTIATE_TEST_SUITE_P(Silkpack, CompressorModuleContract, ::testing::Values(kModule),
                         zarn::test::CompressorModuleCaseName);

// Silkpack offers no encoder: mode 0 is refused where the writer would see it, at VideoInit, and no frame is
// taken in that mode.
TEST(Silkpack, RefusesToEncode) {
  IVideoCompressor* compressor = nullptr;
  ASSERT_EQ(com::CreateInstance<CSilkpack>(nullptr, IID_IVideoCompressor, reinterpret_cast<void**>(&compressor)),
            S_OK);
  const BITMAPINFOHEADER format = CompressorInputFormat(1920, 1080);
  EXPECT_EQ(compressor->VideoInit(CompressorModeEncode, &format, 0, 0, 1, 1, 29.97, 1920, 1080, 0, 0), E_NOTIMPL);
  EXPECT_EQ(compressor->GetMode(0), CompressorModeEncode);
  BYTE frame[16] = {};
  int calls = 0;
  EXPECT_EQ(compressor->SetCallback(
                [](BYTE*, LONG, void* user) {
                  ++*static_cast<int*>(user);
                  return S_OK;
                },
                &calls),
            S_OK);
  EXPECT_EQ(compressor->ProcessVideo(frame, sizeof frame), E_NOTIMPL);
  EXPECT_EQ(compressor->Shutdown(), S_OK);
  EXPECT_EQ(calls, 0);
  compressor->Release();
}

}  // namespace
