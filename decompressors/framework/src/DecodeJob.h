// What travels between the streaming thread, the decoder threads and the delivery thread.
#pragma once

#include "DecompressorFilter.h"

struct DecodeJob {
  FrameBuffer* pBuffer;    // the input buffer, after decoding the output buffer; null once it is not decoded
  LONG lSequenceId;        // 1 for the first sample, then consecutive
  REFERENCE_TIME tStart;
  REFERENCE_TIME tStop;
  DWORD cbData;            // compressed bytes, after decoding the frame's bytes
  DWORD bEnd;              // 1 marks an end marker
  DWORD dwTimes;           // which of the sample's times could be read (kTimes*)
  LONG lEpoch;             // the flush count when the sample came
  bool bUndecodable = false;   // its decoder could not decode it: the previous picture goes in its place
};

enum : DWORD { kTimesNone = 0, kTimesStart = 1, kTimesStartStop = 2 };
