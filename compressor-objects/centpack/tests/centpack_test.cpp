// Centpack over the DV codec module against the compressor contract, made directly and by CLSID from its
// registered module, in both modes; and its module's registration.
#include "Centpack.h"
#include "CompressorContract.h"
#include "CompressorFrames.h"

#ifndef ZARN_CENTPACK_MODULE
#error ZARN_CENTPACK_MODULE names the module
#endif

namespace {

using zarn::test::CompressorFrame;
using zarn::test::CompressorModuleContract;
using zarn::test::CompressorModuleUnderTest;
using zarn::test::IVideoCompressorContract;

constexpr LONG kWidth = 1280;
constexpr LONG kHeight = 720;
// DVCPRO HD keeps the test pictures this close; frames made from other inputs come out far below.
constexpr double kMatchPsnr = 35.0;

// As the writer describes "DVCPRO HD" at 720p/59.94.
VideoInitArgs EncodeArgs() {
  return {.mode = CompressorModeEncode,
          .format = CompressorInputFormat(kWidth, kHeight),
          .bitRate = 100000000,
          .mpegParam2 = 1,
          .mpegParam3 = 1,
          .frameRate = 59.94,
          .width = kWidth,
          .height = kHeight,
          .codecParam1 = 1,
          .codecParam2 = 1};
}

std::vector<CompressorFrame> MakeFrames(int count) { return zarn::test::DistinctBgr24Frames(kWidth, kHeight, count); }

bool Matches(const CompressorFrame& input, const CompressorFrame& output) {
  return output.size() == 240000 &&
         zarn::test::Psnr(input, zarn::test::DecodeToBgr24(AV_CODEC_ID_DVVIDEO, output, kWidth, kHeight)) >=
             kMatchPsnr;
}

INSTANTIATE_TEST_SUITE_P(Centpack, IVideoCompressorContract,
                         ::testing::ValuesIn(zarn::test::EncodeAndPassThroughCases({
                             .name = "Encode",
                             .clsid = &CLSID_Centpack,
                             .module = ZARN_CENTPACK_MODULE,
                             .create = &com::CreateInstance<CCentpack>,
                             .helperModule = ZARN_DV_MODULE,
                             .init = EncodeArgs(),
                             .makeFrames = MakeFrames,
                             .matches = Matches,
                         })),
                         zarn::test::CompressorCaseName);

const CompressorModuleUnderTest kModule = {
    .name = "Centpack",
    .module = ZARN_CENTPACK_MODULE,
    .clsid = "{6FB2CADD-C648-485e-AE0B-9D7A2AA8DAC0}",
    .libid = "{D3303B9F-5517-4436-A38D-5FB6C7AF03CB}",
    .dualIid = "{5465DC07-DE0A-4A31-B134-0F3F606D656C}",
};
INSTANTIATE_TEST_SUITE_P(Centpack, CompressorModuleContract, ::testing::Values(kModule),
                         zarn::test::CompressorModuleCaseName);

}  // namespace
