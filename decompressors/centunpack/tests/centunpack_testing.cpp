/*
 * Builds what the Centunpack tests share: DV100 media types with a hand-filled VIDEOINFOHEADER, a
 * filter graph that releases its two interfaces with it, and ffmpeg reference pictures in BGR24.
 */
#include "centunpack_testing.h"

#include "av_fixture.h"
#include "testsupport/FilterGraph.h"


#include <algorithm>

CMediaType DV100Type(LONG width, LONG height, REFERENCE_TIME avgTimePerFrame, const GUID& subtype, const GUID& major,
                     ULONG formatBytes) {
  CMediaType mt;
  mt.SetType(&major);
  mt.SetSubtype(&subtype);
  mt.SetFormatType(&FORMAT_VideoInfo);
  if (formatBytes) {
    // The header is filled in a buffer of at least sizeof(VIDEOINFOHEADER), so it can be written
    // even when formatBytes is smaller, e.g. 80; SetFormat copies only the first formatBytes
    // bytes, which gives a short format block.
    std::vector<BYTE> format(std::max<ULONG>(formatBytes, sizeof(VIDEOINFOHEADER)), 0);
    auto* vih = reinterpret_cast<VIDEOINFOHEADER*>(format.data());
    vih->AvgTimePerFrame = avgTimePerFrame;
    vih->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    vih->bmiHeader.biWidth = width;
    vih->bmiHeader.biHeight = height;
    vih->bmiHeader.biBitCount = 24;
    mt.SetFormat(format.data(), formatBytes);
  }
  return mt;
}

CTestGraph::CTestGraph() {
  zarn::test::CreateFilterGraph(&m_pGraph, &m_pControl, nullptr);
}

CTestGraph::~CTestGraph() {
  if (m_pControl) m_pControl->Release();
  if (m_pGraph) m_pGraph->Release();
}

std::vector<uint8_t> FfmpegReferencePicture(const std::string& dvFile, LONG width, LONG height, bool bottomUp) {
  // vflip is applied before format=bgr24 when bottomUp is set, so the reference rows run bottom-up
  // like the filter's output.
  return FfmpegOutput("-i " + dvFile + " -vf scale=" + std::to_string(width) + ":" + std::to_string(height) +
                      ":in_range=limited:out_range=full:in_color_matrix=bt709," + (bottomUp ? "vflip," : "") +
                      "format=bgr24 -f rawvideo");
}
