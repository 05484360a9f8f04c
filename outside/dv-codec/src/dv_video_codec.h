// The DV codec component's COM class.
#pragma once

#include "dv_codec_core.h"
#include "dv_encode.h"

#include "com/object.h"

#include <span>

class CDvVideoCodec final : public com::CObjectRoot<CDvVideoCodec, IDvVideoCodec> {
 public:
  static std::span<const com::InterfaceEntry> InterfaceTable();

  STDMETHODIMP Reserved3() override { return E_NOTIMPL; }
  STDMETHODIMP Reserved4() override { return E_NOTIMPL; }
  STDMETHODIMP Reserved5() override { return E_NOTIMPL; }
  STDMETHODIMP Reserved6() override { return E_NOTIMPL; }

  STDMETHODIMP BeginDvVideoDecode() override { return m_core.BeginDecode(); }
  STDMETHODIMP DvVideoDecode(const BYTE* source, BYTE* destination, DWORD formatCode,
                             DvDecodeParams* params) override {
    return m_core.Decode(source, destination, formatCode, params);
  }
  STDMETHODIMP EndDvVideoDecode() override { return m_core.EndDecode(); }

  STDMETHODIMP BeginDvVideoEncode() override { return m_encode.Begin(); }
  STDMETHODIMP DvVideoEncode(const BYTE* source, BYTE* destination, DWORD formatCode, DvEncodeParams*,
                             DWORD fieldIndex) override {
    return m_encode.Encode(source, destination, formatCode, fieldIndex);
  }
  STDMETHODIMP EndDvVideoEncode() override { return m_encode.End(); }

 private:
  CDvCodecCore m_core;
  CDvEncodeSession m_encode;
};
