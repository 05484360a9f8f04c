// Which compressor object the writer drives for each video codec of its table, and the codec number that tells
// the writer thread what the movie holds.
#pragma once

#include "FCPCodecNumbers.h"

#include <guiddef.h>

enum class FCPCompressorKind {
  None,        // QuickTime compresses in the writer thread
  Object,      // created by its CLSID
  Mpeg2Host,   // an outside MPEG-2 encoder of the writer's encoder type
};

struct FCPVideoCodec {
  const GUID* codec;           // the codec's uuid in the codec table
  FCPCodecNumber number;
  FCPCompressorKind kind;
  const CLSID* compressor;     // Object only
  const char* name;            // for messages
};

// The row of a video codec id, or null for an id the table does not know.
const FCPVideoCodec* FindFCPVideoCodec(REFGUID codec);
