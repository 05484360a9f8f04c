/*
 * Connects a source's video pin to a downstream pin through a decompressor chosen from the
 * decompressor table, and turns that decompressor's frame counts into the warning line a job ends
 * with. ConnectThroughDecompressor asks FindRowForPin for the first video type that has a table
 * row, creates that filter, adds it to the graph and connects its input and then its output; each
 * failure leaves one sentence in *why. After the graph has run, UndecodableFramesWarning reads the
 * filter's IDecodeReport counts and hands them to UndecodableFramesText.
 */
#include "decode_option.h"

#include "DecodeReport.h"

#include "decompressor_table.h"
#include "error_text.h"
#include "job_runner.h"

#include <algorithm>
#include <cstdio>

namespace engine {
namespace {

// Releases and nulls the pointer, so a second call on the same variable does nothing.
template <class T>
void SafeRelease(T*& p) {
  if (p) p->Release();
  p = nullptr;
}

// The first type the pin offers that has a decompressor, and that decompressor.
const DecompressorRow* FindRowForPin(IPin* pPin, GUID* pSubtype) {
  IEnumMediaTypes* pTypes = nullptr;
  if (FAILED(pPin->EnumMediaTypes(&pTypes)) || !pTypes) return nullptr;
  const DecompressorRow* row = nullptr;
  AM_MEDIA_TYPE* pmt = nullptr;
  // Stops at the first video type that has a row. *pSubtype keeps the last video subtype seen, so
  // when none has a row the message names the last one offered: types A (video, no row) then B
  // (audio) leave A.
  while (!row && pTypes->Next(1, &pmt, nullptr) == S_OK && pmt) {
    if (IsEqualGUID(pmt->majortype, MEDIATYPE_Video)) {
      *pSubtype = pmt->subtype;
      row = FindDecompressor(pmt->subtype);
    }
    DeleteMediaType(pmt);
    pmt = nullptr;
  }
  pTypes->Release();
  return row;
}

}  // namespace

HRESULT ConnectThroughDecompressor(IFilterGraph* pGraph, IPin* pVideoPin, IPin* pSinkPin, std::string* why,
                                   IBaseFilter** ppDecompressor) {
  GUID subtype = GUID_NULL;
  const DecompressorRow* row = FindRowForPin(pVideoPin, &subtype);
  if (!row) {
    *why = "no decoder takes the source's " + VideoSubtypeName(subtype) + " video";
    return VFW_E_NO_ACCEPTABLE_TYPES;
  }
  // The user knows the decoder by its codec; the graph by its module's name.
  const std::string decoder = "the " + VideoSubtypeName(*row->subtype) + " decoder";
  IBaseFilter* pDecompressor = nullptr;
  HRESULT hr = CoCreateInstance(*row->filter, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                reinterpret_cast<void**>(&pDecompressor));
  if (FAILED(hr)) {
    *why = decoder + " cannot be created (run `zarn register` first): " + ErrorWithCode(hr);
    return hr;
  }
  const std::u16string name = win32::Utf8ToWide(row->name);
  hr = pGraph->AddFilter(pDecompressor, name.c_str());
  if (FAILED(hr)) {
    *why = decoder + " cannot be added to the graph: " + ErrorWithCode(hr);
  } else {
    Ref<IPin> input = FindPin(pDecompressor, PINDIR_INPUT);
    Ref<IPin> output = FindPin(pDecompressor, PINDIR_OUTPUT);
    if (!input || !output) {
      hr = E_UNEXPECTED;
      *why = decoder + " has no input or no output pin";
    } else if (FAILED(hr = pGraph->ConnectDirect(pVideoPin, input.get(), nullptr))) {
      *why = decoder + " takes no video of the source's format (" + HrText(hr) + ")";
    } else if (FAILED(hr = pGraph->ConnectDirect(output.get(), pSinkPin, nullptr))) {
      *why = decoder + "'s pictures cannot be taken on: " + ErrorWithCode(hr);
    }
  }
  // On success with ppDecompressor, the creation reference passes to the caller instead of being
  // released; on any failure it is released, even after AddFilter took the filter.
  if (SUCCEEDED(hr) && ppDecompressor) {
    *ppDecompressor = pDecompressor;
    return hr;
  }
  // The graph holds the filter from here on.
  SafeRelease(pDecompressor);
  return hr;
}

std::string UndecodableFramesWarning(IBaseFilter* pDecompressor, bool* pNoneDecoded, long lostFrames) {
  *pNoneDecoded = false;
  LONG decoded = 0, undecodable = 0;
  Ref<IDecodeReport> report = Query<IDecodeReport>(pDecompressor, IID_IDecodeReport);
  // No report, a failed read or no undecodable frames all give no warning and leave *pNoneDecoded
  // false.
  if (!report || FAILED(report->GetFrameCounts(&decoded, &undecodable)) || undecodable <= 0) return {};
  *pNoneDecoded = decoded == 0;
  // lostFrames is clamped to the undecodable count and only the rest are reported: decoded 90,
  // undecodable 10, lostFrames 4 give "6 of 96 video frames could not be decoded; each shows the
  // picture before it". *pNoneDecoded comes from the raw counts.
  return UndecodableFramesText(decoded, undecodable - std::min<long>(lostFrames, undecodable));
}

std::string UndecodableFramesText(long decoded, long undecodable) {
  if (undecodable <= 0) return {};
  const long total = decoded + undecodable;
  return std::to_string(undecodable) + " of " + std::to_string(total) + " video frame" + (total == 1 ? "" : "s") +
         " could not be decoded" + (decoded ? "; each shows the picture before it" : "");
}

}  // namespace engine
