// What the Centunpack tests share: input types, a filter graph, module exports and ffmpeg's reference pictures.
#pragma once

#include "testsupport/ServerModule.h"

#include <streams.h>

#include <cstdint>
#include <string>
#include <vector>

// A DV100 video type with a VIDEOINFOHEADER of formatBytes bytes (0: no format block).
CMediaType DV100Type(LONG width, LONG height, REFERENCE_TIME avgTimePerFrame, const GUID& subtype = MEDIASUBTYPE_DV100,
                     const GUID& major = MEDIATYPE_Video, ULONG formatBytes = sizeof(VIDEOINFOHEADER));

// A filter graph through its control interfaces, released with the object.
class CTestGraph {
 public:
  CTestGraph();
  ~CTestGraph();
  CTestGraph(const CTestGraph&) = delete;
  CTestGraph& operator=(const CTestGraph&) = delete;
  IFilterGraph* Graph() const { return m_pGraph; }
  IMediaControl* Control() const { return m_pControl; }

 private:
  IFilterGraph* m_pGraph = nullptr;
  IMediaControl* m_pControl = nullptr;
};

using zarn::test::CallModuleExport;

// ffmpeg converts studio-range BT.709 to full-range RGB, as the filter does, and scales with another filter
// than the codec's: measured 49.4 to 49.6 dB on the four rasters.
constexpr double kMinPsnrAgainstFfmpeg = 45.0;

// ffmpeg's decode of one DV frame file, scaled to the full raster, as BGR24, bottom-up when asked.
std::vector<uint8_t> FfmpegReferencePicture(const std::string& dvFile, LONG width, LONG height, bool bottomUp);
