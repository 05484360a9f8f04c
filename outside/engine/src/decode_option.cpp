#include "decode_option.h"

#include "decompressor_table.h"

#include <cstdio>

namespace engine {
namespace {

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

IPin* FindPin(IBaseFilter* pFilter, PIN_DIRECTION direction) {
  IEnumPins* pPins = nullptr;
  if (FAILED(pFilter->EnumPins(&pPins)) || !pPins) return nullptr;
  IPin* pFound = nullptr;
  IPin* pPin = nullptr;
  while (!pFound && pPins->Next(1, &pPin, nullptr) == S_OK) {
    PIN_DIRECTION dir;
    if (SUCCEEDED(pPin->QueryDirection(&dir)) && dir == direction)
      pFound = pPin;
    else
      pPin->Release();
  }
  pPins->Release();
  return pFound;
}

std::string Code(HRESULT hr) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(hr));
  return text;
}

}  // namespace

HRESULT ConnectThroughDecompressor(IFilterGraph* pGraph, IPin* pVideoPin, IPin* pSinkPin, std::string* why) {
  GUID subtype = GUID_NULL;
  const DecompressorRow* row = FindRowForPin(pVideoPin, &subtype);
  if (!row) {
    *why = "no decompressor for the video subtype " + com::GuidToString(subtype);
    return VFW_E_NO_ACCEPTABLE_TYPES;
  }
  IBaseFilter* pDecompressor = nullptr;
  HRESULT hr = CoCreateInstance(*row->filter, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                reinterpret_cast<void**>(&pDecompressor));
  if (FAILED(hr)) {
    *why = std::string("cannot create ") + row->name + " (run `zarn register` first): " + Code(hr);
    return hr;
  }
  const std::u16string name = win32::Utf8ToWide(row->name);
  IPin* pInput = nullptr;
  IPin* pOutput = nullptr;
  hr = pGraph->AddFilter(pDecompressor, name.c_str());
  if (FAILED(hr)) {
    *why = std::string("cannot add ") + row->name + " to the graph: " + Code(hr);
  } else {
    pInput = FindPin(pDecompressor, PINDIR_INPUT);
    pOutput = FindPin(pDecompressor, PINDIR_OUTPUT);
    if (!pInput || !pOutput) {
      hr = E_UNEXPECTED;
      *why = std::string(row->name) + " has no input or no output pin";
    } else if (FAILED(hr = pGraph->ConnectDirect(pVideoPin, pInput, nullptr))) {
      *why = std::string(row->name) + " refuses the video: " + Code(hr);
    } else if (FAILED(hr = pGraph->ConnectDirect(pOutput, pSinkPin, nullptr))) {
      *why = std::string("cannot connect ") + row->name + " to the sink: " + Code(hr);
    }
  }
  SafeRelease(pInput);
  SafeRelease(pOutput);
  // The graph holds the filter from here on.
  SafeRelease(pDecompressor);
  return hr;
}

}  // namespace engine
