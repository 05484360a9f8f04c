// The IVideoCompressor contract as tests that every compressor object of this project runs: one callback per
// frame in input order, every frame delivered by the time Shutdown returns (with or without EndOfStream) and
// nothing after it, E_INVALIDARG for an unknown mode, E_POINTER for a null callback, the fixed answers of the
// reserved slots; in pass-through mode the very bytes given to ProcessVideo, inside the call.
// And the compressor modules' registration: the keys and values they write and remove, creation by CLSID,
// and DllCanUnloadNow.
//
// An object's tests instantiate the suites once per mode it offers (link zarn_compressor_contract):
//
//   const zarn::test::CompressorUnderTest kPassThrough = {
//       .name = "PassThrough", .clsid = &CLSID_Silkpack, .create = &com::CreateInstance<CSilkpack>,
//       .init = {.mode = CompressorModePassThrough}};
//   using zarn::test::IVideoCompressorContract;
//   INSTANTIATE_TEST_SUITE_P(Silkpack, IVideoCompressorContract, ::testing::Values(kPassThrough),
//                            zarn::test::CompressorCaseName);
//
// An encoding object gives frames of its raster (makeFrames) and says which input an output frame was made
// from (matches), for example by decoding it and comparing a measure of the picture.
#pragma once

#include "CompressorFrames.h"
#include "CompressorObject.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace zarn::test {

struct CompressorUnderTest {
  const char* name;                      // the case's name in test names: letters, digits, underscores
  const CLSID* clsid;
  // Created by CLSID through the registry after this module registered itself into the test's own
  // registry; or, without a module, directly through create.
  const char* module = nullptr;
  com::ClassCreator create = nullptr;
  // A module whose class the object creates by CLSID itself (Centpack's DV codec), registered first.
  const char* helperModule = nullptr;
  VideoInitArgs init;                    // VideoInit's arguments; init.mode is the mode under test
  // count input frames, no two alike; the default makes small byte patterns, for pass-through.
  std::function<std::vector<CompressorFrame>(int count)> makeFrames = nullptr;
  // Whether an output frame was made from an input frame; the default compares the bytes.
  std::function<bool(const CompressorFrame& input, const CompressorFrame& output)> matches = nullptr;
  int frames = 24;
};

// The four cases of an object that encodes and passes through, "Encode", "EncodeFromTheModule", "PassThrough"
// and "PassThroughFromTheModule": each mode made directly (create) and by CLSID from the module, from one encoding
// case that names both.
std::vector<CompressorUnderTest> EncodeAndPassThroughCases(const CompressorUnderTest& encode);

std::string CompressorCaseName(const ::testing::TestParamInfo<CompressorUnderTest>& info);
void PrintTo(const CompressorUnderTest& c, std::ostream* os);

class IVideoCompressorContract : public ::testing::TestWithParam<CompressorUnderTest> {
 protected:
  void SetUp() override;
  void TearDown() override;
  // A new object of the class under test, or a failed assertion.
  IVideoCompressor* Create();
  std::vector<CompressorFrame> MakeFrames(int count) const;
  bool Matches(const CompressorFrame& input, const CompressorFrame& output) const;
  // VideoInit with the case's arguments and the given mode.
  HRESULT Init(IVideoCompressor* compressor, LONG mode) const;

 private:
  std::filesystem::path m_registry;
};

struct CompressorModuleUnderTest {
  const char* name;      // "Silkpack": the ProgIDs, class and type library texts are made from it
  const char* module;    // path of the built module
  const char* clsid;     // the texts as the registration writes them, mixed case kept
  const char* libid;
  const char* dualIid;
};

std::string CompressorModuleCaseName(const ::testing::TestParamInfo<CompressorModuleUnderTest>& info);
void PrintTo(const CompressorModuleUnderTest& m, std::ostream* os);

class CompressorModuleContract : public ::testing::TestWithParam<CompressorModuleUnderTest> {
 protected:
  void SetUp() override;
  void TearDown() override;
  HRESULT CallExport(const char* name) const;

 private:
  std::filesystem::path m_registry;
};

}  // namespace zarn::test
