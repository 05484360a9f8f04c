// Korbpack over the DNxHD codec library against the compressor contract, made directly and by CLSID from its
// registered module, in both modes; and its module's registration.
#include "CompressorContract.h"
#include "CompressorFrames.h"
#include "Korbpack.h"

#ifndef ZARN_KORBPACK_MODULE
#error ZARN_KORBPACK_MODULE names the module
#endif

namespace {

using zarn::test::CompressorFrame;
using zarn::test::CompressorModuleContract;
using zarn::test::CompressorModuleUnderTest;
using zarn::test::IVideoCompressorContract;

constexpr LONG kWidth = 1280;
constexpr LONG kHeight = 720;
constexpr LONG kCompressionId = 1252;  // 720p, 8 bits, the smallest frames
// DNxHD at this rate keeps the test pictures this close; frames made from other inputs come out far below.
constexpr double kMatchPsnr = 35.0;

VideoInitArgs EncodeArgs() {
  return {.mode = CompressorModeEncode,
          .format = CompressorInputFormat(kWidth, kHeight),
          .bitRate = 0,
          .mpegParam2 = 1,
          .mpegParam3 = 1,
          .frameRate = 59.94,
          .width = kWidth,
          .height = kHeight,
          .codecParam1 = kCompressionId};
}

std::vector<CompressorFrame> MakeFrames(int count) { return zarn::test::DistinctBgr24Frames(kWidth, kHeight, count); }

bool Matches(const CompressorFrame& input, const CompressorFrame& output) {
  return zarn::test::Psnr(input, zarn::test::DecodeToBgr24(AV_CODEC_ID_DNXHD, output, kWidth, kHeight)) >=
         kMatchPsnr;
}

INSTANTIATE_TEST_SUITE_P(Korbpack, IVideoCompressorContract,
                         ::testing::ValuesIn(zarn::test::EncodeAndPassThroughCases({
                             .name = "Encode",
                             .clsid = &CLSID_Korbpack,
                             .module = ZARN_KORBPACK_MODULE,
                             .create = &com::CreateInstance<CKorbpack>,
                             .init = EncodeArgs(),
                             .makeFrames = MakeFrames,
                             .matches = Matches,
                         })),
                         zarn::test::CompressorCaseName);

const CompressorModuleUnderTest kModule = {
    .name = "Korbpack",
    .module = ZARN_KORBPACK_MODULE,
    .clsid = "{4A70674B-47EB-4e4e-825E-59099614CD8F}",
    .libid = "{58482833-463E-47b6-A8B8-5FA343F3B69F}",
    .dualIid = "{D653AE8D-AFCA-411B-A259-A5E61DAFB98E}",
};
INSTANTIATE_TEST_SUITE_P(Korbpack, CompressorModuleContract, ::testing::Values(kModule),
                         zarn::test::CompressorModuleCaseName);

}  // namespace
