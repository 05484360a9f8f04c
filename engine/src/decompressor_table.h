// The decompressor the engine puts behind a source for each compressed video subtype.
#pragma once

#include <objbase.h>

#include <string>

namespace engine {

struct DecompressorRow {
  const GUID* subtype;       // video subtype the source delivers
  const CLSID* filter;       // the decompressor filter, created by CLSID through the registry
  const char* name;          // the filter's name in the graph
};

// The row for the subtype, or null when no decompressor takes it.
const DecompressorRow* FindDecompressor(REFGUID subtype);

// What a video subtype holds, for messages ("DNxHD", "uncompressed RGB"); for one not known, its four-character
// code in quotes, else "unknown".
std::string VideoSubtypeName(REFGUID subtype);

}  // namespace engine
