// The lengths of lost audio frames: each from the frame one turn of the cadence before it, else from the evenly
// spread cadence that fits the frames seen, else as long as the frame after the loss.
#include "KEMUAudioCadence.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct SeenFrame {
  DWORD slot;
  DWORD samples;
};

struct CadenceCase {
  const char* name;
  double sampleRate;
  double frameRate;
  DWORD period;
  std::vector<SeenFrame> seen;
  DWORD first, next, nextSamples;   // frames lost in [first, next); the frame at next has nextSamples
  std::vector<DWORD> lost;
};

TEST(KEMUAudioCadence, LostFramesTakeTheirOwnLengths) {
  const double ntsc = 30000.0 / 1001;
  const CadenceCase cases[] = {
      {"frame 0 at 29.97, none seen before", 48000, 29.97, 5, {}, 0, 1, 1601, {1602}},
      {"frames 3 and 4 at 29.97", 48000, ntsc, 5, {{0, 1602}, {1, 1601}, {2, 1602}}, 3, 5, 1602, {1601, 1602}},
      {"a cadence of another phase", 48000, 29.97, 5, {{0, 1601}, {1, 1602}, {2, 1601}, {3, 1602}}, 4, 5, 1601,
       {1602}},
      {"a cadence that is not evenly spread, once it came round", 48000, 29.97, 5,
       {{0, 1600}, {1, 1602}, {2, 1602}, {3, 1602}, {4, 1602}}, 5, 6, 1602, {1600}},
      {"frames that follow no cadence", 48000, 29.97, 5, {{0, 100}, {1, 100}}, 2, 4, 100, {100, 100}},
      {"25 frames/s", 48000, 25, 1, {{0, 1920}}, 1, 3, 1920, {1920, 1920}},
      {"59.94 frames/s", 48000, 59.94, 5, {}, 0, 2, 800, {801, 801}},
      {"44.1 kHz at 29.97", 44100, 29.97, 100, {}, 0, 3, 1472, {1471, 1472, 1471}},
      {"no video track", 48000, 0, 0, {{0, 1602}}, 1, 2, 1601, {1601}},
  };
  for (const CadenceCase& c : cases) {
    SCOPED_TRACE(c.name);
    CKEMUAudioCadence cadence(c.sampleRate, c.frameRate);
    EXPECT_EQ(cadence.Period(), c.period);
    for (const SeenFrame& frame : c.seen) cadence.Add(frame.slot, frame.samples);
    std::vector<DWORD> lost;
    cadence.LostFrameSamples(c.first, c.next, c.nextSamples, &lost);
    EXPECT_EQ(lost, c.lost);
  }
}

}  // namespace
