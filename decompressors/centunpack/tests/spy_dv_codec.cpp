/*
 * Defines the shared CodecScript and a codec object that counts each begin, decode, end and
 * destruction in it and answers with the scripted HRESULTs. On decode it fills the destination
 * with a grey picture whose row r carries luma SpyRowLuma(r). CreateSpyCodec hands out one such
 * object per call, so each decoder thread gets its own codec.
 */
#include "spy_dv_codec.h"

#include <atomic>
#include <mutex>

CodecScript g_script;

namespace {

// The filter's decoder threads decode at once, each through a codec of its own, all recording into g_script.
std::mutex g_decodeMutex;

// Writes a picture of the raster its row step implies.
class CSpyCodec final : public IDvVideoCodec {
 public:
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IDvVideoCodec) {
      *ppv = static_cast<IDvVideoCodec*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++m_refs; }
  STDMETHODIMP_(ULONG) Release() override {
    const ULONG refs = --m_refs;
    if (refs == 0) {
      // Counts each codec destroyed, which tests compare with created.
      g_script.released++;
      delete this;
    }
    return refs;
  }
  STDMETHODIMP Reserved3() override { return E_NOTIMPL; }
  STDMETHODIMP Reserved4() override { return E_NOTIMPL; }
  STDMETHODIMP Reserved5() override { return E_NOTIMPL; }
  STDMETHODIMP Reserved6() override { return E_NOTIMPL; }
  STDMETHODIMP BeginDvVideoDecode() override {
    g_script.begun++;
    return g_script.begin;
  }
  STDMETHODIMP DvVideoDecode(const BYTE*, BYTE* destination, DWORD formatCode, DvDecodeParams* params) override {
    {
      // Several decoder threads can decode at once, so the counters and the last code and params
      // are written under this lock.
      std::lock_guard<std::mutex> lock(g_decodeMutex);
      g_script.decoded++;
      g_script.lastCode = formatCode;
      g_script.lastParams = *params;
    }
    // A failing scripted result returns before anything is written, leaving the destination as it
    // was.
    if (FAILED(g_script.decode)) return g_script.decode;
    const DWORD stride = params->words[0];
    // The row step picks the raster: 2560 bytes gives 720 rows, any other step 1080.
    const DWORD height = stride == 2560 ? 720 : 1080;
    for (DWORD row = 0; row < height; row++) {
      // Even bytes get the row's luma and odd bytes the neutral chroma 128; row 5, for example,
      // gets luma 21.
      for (DWORD i = 0; i < stride; i += 2) {
        destination[row * stride + i] = SpyRowLuma(row);
        destination[row * stride + i + 1] = 128;
      }
    }
    return g_script.decode;
  }
  STDMETHODIMP EndDvVideoDecode() override {
    g_script.ended++;
    return S_OK;
  }
  STDMETHODIMP BeginDvVideoEncode() override { return E_NOTIMPL; }
  STDMETHODIMP DvVideoEncode(const BYTE*, BYTE*, DWORD, DvEncodeParams*, DWORD) override { return E_NOTIMPL; }
  STDMETHODIMP EndDvVideoEncode() override { return E_NOTIMPL; }

 private:
  std::atomic<ULONG> m_refs{1};
};

}  // namespace

HRESULT CreateSpyCodec(IUnknown*, REFIID riid, void** ppv) {
  if (FAILED(g_script.create)) return g_script.create;
  g_script.created++;
  CSpyCodec* codec = new CSpyCodec;
  const HRESULT hr = codec->QueryInterface(riid, ppv);
  // Drops the creation reference. A successful query keeps the caller's reference alive; a failed
  // one deletes the codec and counts it as released.
  codec->Release();
  return hr;
}

