// Which macroblocks form which video segment, the job lists built from it at open, and stage 2, which copies
// every segment's samples into its work area.
#include "dsp.h"
#include "encoder.h"
#include "tables/shuffle_constants.h"

#include <algorithm>
#include <vector>

namespace centcore {

namespace {

// In row 67 one unit of x is half of a 32-sample-wide macroblock.
struct MacroblockXY {
  int x;  // 16-sample columns
  int y;  // 16-line rows
};

// 1080 lines, 60 Hz: columns 80-89 of rows 4-63 are folded into the top rows 0-3, the rows 64-66 and the
// 32x8 bottom row 67.
MacroblockXY Fold1080i60(int x, int y) {
  // Example: column 85 of row 10 goes to {15, 2}; rows 4-35 form eight groups of four rows, each
  // group 10 columns further right.
  if (x < 80) return {x, y};
  if (y < 36) return {10 * ((y - 4) / 4) + (x - 80), (y - 4) % 4};
  // Rows 36-59 form eight groups of three rows: column 85 of row 40 goes to {15, 65}.
  if (y < 60) return {10 * ((y - 36) / 3) + (x - 80), 64 + (y - 36) % 3};
  // Rows 60-63 hold 40 macroblocks two units wide: column 89 of row 63 goes to {78, 67}.
  return {20 * (y - 60) + 2 * (x - 80), 67};
}

// Channels 0-1 and 2-3 take alternate rows through c / 2, and odd channels sit 9 columns (720
// lines: 6) further right; q picks the macroblock within row group i.
MacroblockXY Shuffle(int codedWidth, int c, int s, int k, int m) {
  const int off = kShuffleRowOffset[m];
  if (codedWidth == 1280) {
    const int b = (10 * c + s) * 27 + k;
    const int i = (4 * c + s / 5 + 2 * b + off) % 10;
    const int q = (b / 5) % 27;
    // Before folding, rows come out as 4-63 and columns as 0-89.
    return Fold1080i60(kShuffleColumn1080[m] + 9 * (c % 2) + q % 9, 2 * (3 * i + q / 9) + c / 2 + 4);
  }
  if (codedWidth == 1440) {
    // Channel 0's sequence 11 holds rows 0 and 67: its 135 macroblocks fill the 90 columns of row
    // 0, then row 67.
    if (c == 0 && s == 11) {
      const int n = 27 * m + k;
      return n < 90 ? MacroblockXY{n, 0} : MacroblockXY{2 * (n - 90), 67};
    }
    const int b = (11 * c + s) * 27 + k;
    const int i = (4 * c + b + off) % 11;
    const int q = (b / 11) % 27;
    return {kShuffleColumn1080[m] + 9 * (c % 2) + q % 9, 2 * (3 * i + q / 9) + c / 2 + 1};
  }
  // At 720 lines columns reach 59, and channels 2 and 3 land 45 rows lower, which FillGatherJob
  // removes again.
  const int b = (10 * c + s) * 27 + k;
  const int i = (4 * c + s / 5 + 2 * b + off) % 10;
  const int q = (b / 5) % 27 + 3 * (i % 2);
  return {kShuffleColumn720[m] + q % 6 + 6 * (c % 2), kShuffleRowStart720[i] + q / 6 + 45 * (c / 2)};
}

// Sequences whose segments carry video in every channel of the format.
int FullVideoSequences(const EncoderContext* context) {
  return context->lines == 1080 && Is50Hz(context) ? 11 : 10;
}

// Ten flags per segment, one per macroblock and channel parity, to which the callers add 2 * m + c
// % 2. Example: c = 1, s = 0, k = 0, m = 2 gives 10 + 4 + 1 = 15.
int FlagIndex(int sequencesPerChannel, int c, int s, int k) {
  return 280 * sequencesPerChannel * (c / 2) + 280 * s + 10 * (k + 1);
}

// Sets a flag to 1 where Shuffle puts the macroblock in row 67.
std::vector<uint8_t> BuildNoFieldModeTable(int codedWidth) {
  const int sequences = codedWidth == 1280 ? 10 : 12;
  std::vector<uint8_t> table(2 * sequences * 280, 0);
  for (int c = 0; c < 4; c++)
    for (int s = 0; s < sequences; s++) {
      // Sequences 10 and 11 exist only at width 1440, and sequence 11 only in channel 0.
      if (s >= 10 && !(codedWidth == 1440 && (s == 10 || c == 0))) continue;
      for (int k = 0; k < 27; k++)
        for (int m = 0; m < 5; m++)
          if (Shuffle(codedWidth, c, s, k, m).y == 67) table[FlagIndex(sequences, c, s, k) + 2 * m + c % 2] = 1;
    }
  return table;
}

void FillGatherJob(GatherJob* job, EncoderContext* context, int c, int s, int k) {
  // Channels 2 and 3 of the 720-line formats lie 720 lines down in Shuffle's rows.
  const int rowShift = context->lines == 720 ? 720 * (c / 2) : 0;
  for (int m = 0; m < 5; m++) {
    const HalfPositions h = ShuffledMacroblock(context->codedWidth, c, s, k, m);
    for (int half = 0; half < 2; half++) {
      job->x[2 * m + half] = static_cast<uint16_t>(h.x[half]);
      job->y[2 * m + half] = static_cast<uint16_t>(h.y[half] - rowShift);
    }
  }
  job->segment = &context->segments[c % context->channelsPerCall][s][k];
  job->context = context;
}

void FillSegmentJob(SegmentJob* job, EncoderContext* context, int c, int s, int k) {
  const int spc = context->sequencesPerChannel;
  const int position = c % context->channelsPerCall;
  job->context = context;
  job->segment = &context->segments[position][s][k];
  job->channel = c;
  job->segmentNumber = 27 * s + k;
  // Byte offset of the segment's first video DIF block: k = 4 gives 560 + 1600 + 80 = 2240 into
  // its sequence.
  job->outputOffset = kDifSequenceSize * (spc * position + s) + 560 + 400 * k + 80 * (k / 3);
  job->flagIndexBase = FlagIndex(spc, c, s, k);
}

// Calls fill(c, s, k) for every segment in list order.
template <typename Fill>
void ForEachListedSegment(const EncoderContext* context, Fill fill) {
  // Gather and segment lists both follow this order, so job i of each is the same segment;
  // 720-line lists hold all four channels, channels 0 and 1 first.
  const int channels = context->lines == 720 ? 4 : context->channelsPerCall;
  for (int c = 0; c < channels; c++) {
    for (int s = 0; s < FullVideoSequences(context); s++)
      for (int k = 0; k < 27; k++) fill(c, s, k);
    // With four channels per call at 1080 lines and 50 Hz, this makes 4 * 11 * 27 + 27 = 1215
    // jobs.
    if (context->lines == 1080 && Is50Hz(context) && c == 0)
      for (int k = 0; k < 27; k++) fill(0, 11, k);
  }
}

// 0 gives -508 (clamped from -512), 128 gives 0 and 255 gives 507.
inline int16_t DctInput(uint8_t s) { return static_cast<int16_t>(std::clamp(4 * s - 512, -508, 507)); }

}  // namespace

void GatherRows(int16_t* block, const uint8_t* src, int stride) {
  for (int r = 0; r < 8; r++)
    for (int i = 0; i < 8; i++) block[8 * r + i] = DctInput(src[r * stride + i]);
}

// Each row's 8 four-byte pairs carry 16 luma samples and one sample of each chroma component;
// pairs 0-3 fill y0, pairs 4-7 fill y1.
void GatherPixels(const uint8_t* src, int stride, int byteOrder, int16_t* y0, int16_t* y1, int16_t* c1, int16_t* c2) {
  const PairLayout& l = kPairLayouts[byteOrder];
  for (int r = 0; r < 8; r++)
    for (int i = 0; i < 8; i++) {
      const uint8_t* pair = src + r * stride + 4 * i;
      int16_t* luma = i < 4 ? y0 : y1;
      luma[8 * r + 2 * (i % 4)] = DctInput(pair[l.y0]);
      luma[8 * r + 2 * (i % 4) + 1] = DctInput(pair[l.y1]);
      c1[8 * r + i] = DctInput(pair[l.c2]);
      c2[8 * r + i] = DctInput(pair[l.c]);
    }
}

HalfPositions ShuffledMacroblock(int codedWidth, int c, int s, int k, int m) {
  const MacroblockXY mb = Shuffle(codedWidth, c, s, k, m);
  if (mb.y == 67 && codedWidth != 960) return {{16 * mb.x, 16 * mb.x + 16}, {1072, 1072}};
  return {{16 * mb.x, 16 * mb.x}, {16 * mb.y, 16 * mb.y + 8}};
}

// Each table is built on the first call; any width but 1280 gets the 1440 table.
const uint8_t* NoFieldModeTable(int codedWidth) {
  static const std::vector<uint8_t> k1080i60 = BuildNoFieldModeTable(1280);
  static const std::vector<uint8_t> k1080i50 = BuildNoFieldModeTable(1440);
  return codedWidth == 1280 ? k1080i60.data() : k1080i50.data();
}

int SegmentJobCount(const EncoderContext* context) {
  int count = 0;
  ForEachListedSegment(context, [&](int, int, int) { count++; });
  return count;
}

void BuildBandJobs(BandJob* jobs, int count, EncoderContext* context) {
  for (int j = 0; j < count; j++) {
    jobs[j].band = j;
    jobs[j].context = context;
  }
}

void BuildGatherJobs(GatherJob* jobs, EncoderContext* context) {
  GatherJob* job = jobs;
  ForEachListedSegment(context, [&](int c, int s, int k) { FillGatherJob(job++, context, c, s, k); });
}

void BuildSegmentJobs(SegmentJob* jobs, EncoderContext* context) {
  SegmentJob* job = jobs;
  ForEachListedSegment(context, [&](int c, int s, int k) { FillSegmentJob(job++, context, c, s, k); });
}

void GatherSegment(void* arg) {
  const auto* job = static_cast<GatherJob*>(arg);
  const EncoderContext* context = job->context;
  const int w = context->codedWidth;
  if (!context->fullRaster) {
    // The caller's picture is at the coded width: 16 pixels of a line are the two luma blocks' rows and the
    // chroma blocks' rows of a macroblock half.
    const auto gather = context->dsp->gatherPixels;
    for (int m = 0; m < 5; m++) {
      // Blocks 0-3 are luma, two per half; blocks 4-5 and 6-7 hold the halves of each chroma
      // component.
      BlockBuffer* blocks = job->segment->macroblocks[m].blocks;
      for (int half = 0; half < 2; half++) {
        // Two bytes per pixel, so a line is 2 * w bytes.
        const uint8_t* pixels = context->input + (size_t(job->y[2 * m + half]) * w + job->x[2 * m + half]) * 2;
        gather(pixels, 2 * w, context->byteOrder, blocks[2 * half].coefficients, blocks[2 * half + 1].coefficients,
               blocks[4 + half].coefficients, blocks[6 + half].coefficients);
      }
    }
    return;
  }
  // The luma plane of w * lines bytes comes first, then two half-width chroma planes.
  const uint8_t* yPlane = context->planar;
  const uint8_t* c1Plane = yPlane + w * context->lines;
  const uint8_t* c2Plane = c1Plane + w / 2 * context->lines;
  const auto gather = context->dsp->gatherRows;
  for (int m = 0; m < 5; m++) {
    BlockBuffer* blocks = job->segment->macroblocks[m].blocks;
    for (int half = 0; half < 2; half++) {
      const int x = job->x[2 * m + half];
      const int y = job->y[2 * m + half];
      const uint8_t* luma = yPlane + y * w + x;
      gather(blocks[2 * half].coefficients, luma, w);
      gather(blocks[2 * half + 1].coefficients, luma + 8, w);
      gather(blocks[4 + half].coefficients, c1Plane + y * w / 2 + x / 2, w / 2);
      gather(blocks[6 + half].coefficients, c2Plane + y * w / 2 + x / 2, w / 2);
    }
  }
}

}  // namespace centcore
