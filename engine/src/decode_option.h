// A source's video pin reaches a downstream pin through the decompressor of its subtype: `zarn extract --decode`
// and conversions to codecs that take uncompressed frames.
#pragma once

#include <streams.h>

#include <string>

namespace engine {

// Creates the decompressor for the subtype the video pin offers (by CLSID, through the registry), adds it to
// the graph and connects videoPin -> decompressor -> sinkPin. On failure *why says what failed. ppDecompressor
// (optional) gets a reference to the decompressor.
HRESULT ConnectThroughDecompressor(IFilterGraph* pGraph, IPin* pVideoPin, IPin* pSinkPin, std::string* why,
                                   IBaseFilter** ppDecompressor = nullptr);

// What the decompressor could not decode, as the one warning line a job ends with ("" when it decoded every
// frame); *pNoneDecoded says whether it decoded none at all. lostFrames of the empty frames it met stand for frames
// the source lost to damage, which the source's own warning counts: they are left out.
std::string UndecodableFramesWarning(IBaseFilter* pDecompressor, bool* pNoneDecoded, long lostFrames = 0);
// The same line from the counts: frames with a picture of their own, and frames in whose place the picture
// before them went.
std::string UndecodableFramesText(long decoded, long undecodable);

}  // namespace engine
