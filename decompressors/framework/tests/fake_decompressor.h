// A decompressor over a fake decoder that meets the decoder contract and can hold a frame back or fail it.
//
// Its compressed samples are a 32-bit frame number followed by bytes where byte i holds (i * 13) & 0xFF; a
// decoded frame has every byte of top-down row r set to FrameByte(frame, r).
#pragma once

#include <DecompressorFilter.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <vector>

DEFINE_GUID(CLSID_FakeDecompressor, 0x6D1E0B7A, 0x3C52, 0x4A19, 0x9E, 0x77, 0x20, 0x5B, 0x81, 0xC4, 0x0F, 0x01);
DEFINE_GUID(MEDIASUBTYPE_FakeCompressed, 0x6D1E0B7A, 0x3C52, 0x4A19, 0x9E, 0x77, 0x20, 0x5B, 0x81, 0xC4, 0x0F, 0x02);

inline BYTE FrameByte(DWORD frame, DWORD row) { return static_cast<BYTE>(frame * 7 + row); }
std::vector<BYTE> CompressedFrame(DWORD frame, size_t size = 64);

// What the decoders of one test are told to do, and what they did.
class FakeDecoderControl {
 public:
  void Hold(DWORD frame);
  void Fail(DWORD frame);
  void Release(DWORD frame);
  // True once the frame is being held.
  bool WaitHolding(DWORD frame, std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // True once this many frames have been decoded.
  bool WaitDecoded(size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10));
  int Inits();
  int Closes();

  // Decoder side.
  HRESULT Decode(DWORD frame);
  void CountInit();
  void CountClose();

 private:
  std::mutex m_Mutex;
  std::condition_variable m_Changed;
  std::set<DWORD> m_Hold, m_Fail, m_Holding;
  size_t m_Decoded = 0;
  int m_Inits = 0, m_Closes = 0;
};

class CFakeunpack;

class CFakeDecoder {
 public:
  HRESULT Init(CFakeunpack* pFilter, LONG width, LONG height);
  HRESULT DecodeSample(BYTE* pData, DWORD cbData, BYTE* pDest, DWORD* pcbDest);
  void Close();

 private:
  FakeDecoderControl* m_pControl = nullptr;
  DWORD m_Width = 0, m_Height = 0;
};

class CFakeunpack : public DecompressorFilterOf<CFakeDecoder> {
 public:
  static const DecompressorDescription kDescription;
  CFakeunpack(LPUNKNOWN pUnk, HRESULT* phr, FakeDecoderControl* pControl,
              const DecompressorDescription& description = kDescription);
  // A new filter with one reference, or null.
  static CFakeunpack* Create(FakeDecoderControl* pControl, const DecompressorDescription& description = kDescription);

  HRESULT CheckInputType(const CMediaType* pmt) override;
  FakeDecoderControl* Control() const { return m_pControl; }

 private:
  FakeDecoderControl* m_pControl;
};

// A video type of the fake decoder: width x height, 25 frames per second.
CMediaType FakeInputType(LONG width, LONG height);
