// The decoder object of the DNxHD decompressor: one per decoder thread, each with a codec object of its own from
// the DNxHD codec library.
#pragma once

#include <windows.h>

#include <dnxhd/dnxhd_codec.h>

#include <memory>

class DNxHDDecoder {
 public:
  DNxHDDecoder() = default;
  DNxHDDecoder(const DNxHDDecoder&) = delete;
  DNxHDDecoder& operator=(const DNxHDDecoder&) = delete;
  virtual ~DNxHDDecoder() { Close(); }

  // Sets the decoder up for a stream of one compression ID and tells the filter the frame size that belongs to
  // it (Filter::SetFrameSize(height, width)). E_INVALIDARG for an ID outside the table, changing nothing; any
  // other failure leaves the decoder closed and the filter's frame size alone. The bit rate is not used.
  template <class Filter>
  HRESULT Init(Filter* pFilter, DWORD bitRate, DWORD compressionId) {
    (void)bitRate;
    HRESULT hr = Configure(compressionId);
    if (FAILED(hr)) return hr;
    return pFilter->SetFrameSize(m_FrameHeight, m_FrameWidth);
  }

  // Decodes one frame into pDest as a top-down frame of rows of width x 3 bytes, blue, green, red. *pcbDest
  // holds the destination's size and is left as it is. A frame the codec refuses (another compression ID, cut
  // short, damaged) is a failure; nothing is written then.
  HRESULT DecodeSample(BYTE* pData, DWORD cbData, BYTE* pDest, DWORD* pcbDest);

  // Releases the codec object and the work buffer and forgets the ID; a later Init may follow.
  void Close();

  // The ID the decoder is set up for; 0 when it is not.
  DWORD CompressionId() const { return m_CompressionId; }
  DWORD FrameWidth() const { return m_FrameWidth; }
  DWORD FrameHeight() const { return m_FrameHeight; }

 private:
  HRESULT Configure(DWORD compressionId);
  void DeleteCodec();

  DNxHDCodecObject* m_pCodec = nullptr;
  DNxHDDecoderParams m_Params{};
  // Frame width x height x 4 bytes: the codec's picture before the fourth byte of each pixel is dropped.
  win32::VirtualBytes m_pWork;
  const DWORD m_CodecThreads = 4;
  DWORD m_FrameWidth = 0;
  DWORD m_FrameHeight = 0;
  DWORD m_CompressionId = 0;
};
