// A DNxHD codec library that records what the decoder asks of it, linked into the decoder's unit tests in place
// of the real library. Its DecodeFrame writes pixel p as the chosen pixel's four bytes each plus p (mod 256).
#pragma once

#include <dnxhd/dnxhd_codec.h>

#include <cstdint>
#include <string>
#include <vector>

struct RecordingCodecLibrary {
  // One line per call, such as "Create 1", "SetCompressionId 1 1252", "Delete 1"; codecs numbered from 1.
  std::vector<std::string> calls;
  int created = 0;
  int live = 0;                     // codec objects created and not yet deleted
  bool createFails = false;
  int failingCreate = 0;            // the one Create call (counted from 1 over all calls) that fails; 0 for none
  int creates = 0;
  std::string refuse;               // the one method (by name) that answers DNXHD_ERROR_ARGUMENT
  int32_t decodeAnswer = DNXHD_OK;  // what DecodeFrame answers; it writes the picture only for DNXHD_OK
  uint8_t pixel[4] = {10, 20, 30, 255};
  std::vector<int32_t> lastParams;  // the parameter block last set
  int32_t lastStride = 0;

  static RecordingCodecLibrary& Get();
  void Reset() { *this = RecordingCodecLibrary(); }
  bool Called(const std::string& call) const;
};
