// Records shared by the stages of the encoder: the per-handle context, the segment work areas and the job lists.
#pragma once

#include <centcore.h>

#include <pthread.h>

#include <cstddef>
#include <cstdint>

namespace centcore {

constexpr int kMaxChannels = 4;
constexpr int kMaxSequences = 12;
constexpr int kSegmentsPerSequence = 27;
constexpr int kMacroblocksPerSegment = 5;
constexpr int kBlocksPerMacroblock = 8;
constexpr int kDifBlockSize = 80;
constexpr int kDifSequenceSize = 12000;
constexpr int kMaxThreads = 32;

// One 8x8 block: a header whose first byte carries groupCount (bits 0-3), fieldMode (bit 4) and
// classNumber (bits 5-6), then the 64 samples or coefficients.
struct alignas(16) BlockBuffer {
  uint8_t header[16];
  int16_t coefficients[64];
};

struct alignas(16) MacroblockBuffer {
  // First byte: qno (bits 0-4), macroblockClass (bits 5-6).
  uint8_t header[16];
  // 0-1 luma of half 0, 2-3 luma of half 1, 4-5 chroma plane 1 of halves 0-1, 6-7 chroma plane 2.
  BlockBuffer blocks[kBlocksPerMacroblock];
  uint8_t* bitBuffer;
  uint16_t* bitCounts;
};

struct alignas(16) SegmentBuffer {
  MacroblockBuffer macroblocks[kMacroblocksPerSegment];
};

struct DspFunctions;

struct alignas(16) EncoderContext {
  const uint8_t* input;
  uint8_t* output;
  uint32_t frameNumber;
  int byteOrder;
  int fullRaster;
  uint8_t* planar;  // Y plane, chroma plane 1, chroma plane 2 at the coded width

  int32_t sequencesPerChannel;
  int32_t channelsPerCall;
  int32_t formatCode;
  int32_t inputWidth;
  int32_t lines;
  int32_t codedWidth;

  int32_t qnoOffset[4];
  int32_t lumaPreclassThreshold[4];
  int32_t chroma1PreclassThreshold[2];
  int32_t chroma2PreclassThreshold;
  uint8_t lumaClassTable[3][4][5];
  uint8_t chroma1ClassTable[4][5];
  uint8_t chroma2ClassTable[4][5];
  uint8_t lumaClassScore[4];
  uint8_t chroma1ClassScore[4];
  uint8_t chroma2ClassScore[4];
  const DspFunctions* dsp;  // the vector routines this processor runs

  alignas(16) uint8_t headerTemplates[kMaxChannels][kMaxSequences][480];
  uint8_t audioTemplates[kMaxChannels][kMaxSequences][720];
  SegmentBuffer segments[kMaxChannels][kMaxSequences][kSegmentsPerSequence];
};

struct BandJob {
  int32_t band;  // 8 lines
  EncoderContext* context;
  BandJob* next;
};

struct GatherJob {
  uint16_t x[10];  // luma position of each macroblock half; macroblock m has halves 2m and 2m+1
  uint16_t y[10];
  SegmentBuffer* segment;
  EncoderContext* context;
  GatherJob* next;
};

struct SegmentJob {
  EncoderContext* context;
  SegmentBuffer* segment;
  int32_t channel;
  int32_t flagIndexBase;  // into the no-field-mode table
  int32_t segmentNumber;  // sequence x 27 + segment
  int32_t outputOffset;   // of the segment's first video DIF block
  SegmentJob* next;
};

struct WorkerPool;

// What DVCPROHDOpenEncoder returns.
struct EncoderHandle {
  int32_t compressionType;
  EncoderContext* context;
  WorkerPool* pool;
};

// Per-format values of the table of formats.
struct FormatInfo {
  CompressionType type;
  int32_t codedWidth;
  int32_t inputWidth;
  int32_t lines;
  int32_t channelsPerCall;
  int32_t sequencesPerChannel;
  int32_t formatCode;
};
const FormatInfo* FindFormat(int type);
bool Is50Hz(const EncoderContext* context);

// Coding constants (macroblock class offsets, pre-class thresholds, class tables and scores) by line count.
void SetCodingConstants(EncoderContext* context);

// Worker pool.
WorkerPool* CreateWorkerPool(EncoderContext* context, int threadCount);
void RunStage(WorkerPool* pool, int stage);
// Stages 2 and 3 in one run: each hand-out gathers its segments and codes them.
void RunGatherAndCodeStages(WorkerPool* pool);
void ReleaseWorkerPool(WorkerPool* pool);
bool IsCompletePool(const WorkerPool* pool);
int PoolThreadCount(const WorkerPool* pool);

// Stage jobs.
void ResampleBand(void* job);
// Not run by DVCPROHDEncodeAFrame: a picture at the coded width is gathered straight from the caller's buffer.
void SplitLines(void* job);
void GatherSegment(void* job);
void EncodeSegment(void* job);

// Job tables.
// Segments coded per call; for the 720-line formats both half frames, whose lists are cut in two.
int SegmentJobCount(const EncoderContext* context);
void BuildBandJobs(BandJob* jobs, int count, EncoderContext* context);
void BuildGatherJobs(GatherJob* jobs, EncoderContext* context);
void BuildSegmentJobs(SegmentJob* jobs, EncoderContext* context);
// Macroblock m (0..4) of segment k of sequence s of channel c: luma position of its two halves.
struct HalfPositions {
  int x[2];
  int y[2];
};
HalfPositions ShuffledMacroblock(int codedWidth, int c, int s, int k, int m);
// 1 for the 32x8 macroblocks of the bottom row, which are always coded in frame mode; 1080 lines only.
const uint8_t* NoFieldModeTable(int codedWidth);

// DIF frame.
uint8_t DifIdByte1(int channel, int sequence);
void BuildDifTemplate(EncoderContext* context);
void AssembleDifFrame(EncoderContext* context);
bool SequenceCarriesVideo(const EncoderContext* context, int channel, int sequence);

}  // namespace centcore
