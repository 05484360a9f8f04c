/*
 * Wraps one QuickTime decompression sequence for ProRes. Init checks the sizes and then builds
 * three things: a zero-filled image description of the coded size, a 24-bit RGB off-screen picture
 * whose pixels are locked, and a sequence that draws into that picture. It then sets the filter's
 * frame size. DecodeSample has QuickTime decode a sample into the picture. It then either copies
 * the picture to the caller's buffer with red and blue swapped, or swaps them in place and resizes
 * the picture into the buffer. Close releases the picture, sequence and description, and is used
 * by Init, its error paths and the destructor.
 */
#include "QuicktimeDecoder.h"

#include <DecompressorFilter.h>
#include <image_resize/image_library.h>

#include <cstdint>

namespace {

// QuickTime's rectangles and image descriptions hold sizes in 16 bits.
constexpr LONG kLargestQuickTimeSize = INT16_MAX;

// Red, green, blue into blue, green, red.
const int32_t kToBgr[3] = {2, 1, 0};

// Used by Init only. DecodeSample maps its own errors, so a paramErr there becomes E_FAIL rather
// than E_INVALIDARG.
HRESULT HResultFromQuickTime(OSErr err) {
  switch (err) {
    case noErr:
      return S_OK;
    case memFullErr:
      return E_OUTOFMEMORY;
    case paramErr:
      return E_INVALIDARG;
    default:
      return E_FAIL;
  }
}

ImageDescriptionHandle NewProResDescription(LONG width, LONG height) {
  // NewHandleClear zero-fills, so every field not set below, such as the name and data size, stays
  // 0.
  auto handle = reinterpret_cast<ImageDescriptionHandle>(NewHandleClear(sizeof(ImageDescription)));
  if (!handle) return nullptr;
  ImageDescription& d = **handle;
  d.idSize = sizeof(ImageDescription);
  // Whatever the input's code: the frames' own headers say which ProRes they are.
  d.cType = kProRes422Type;
  d.version = 1;
  d.vendor = 0;
  d.temporalQuality = codecHighQuality;
  d.spatialQuality = codecHighQuality;
  // These casts cannot lose bits, because Init refuses sizes above INT16_MAX before building the
  // description.
  d.width = static_cast<int16_t>(width);
  d.height = static_cast<int16_t>(height);
  // 72 dots per inch, in QuickTime's 16.16 fixed point.
  d.hRes = 72 << 16;
  d.vRes = 72 << 16;
  d.frameCount = 1;
  d.depth = 24;
  d.clutID = -1;
  return handle;
}

}  // namespace

QuicktimeDecoder::QuicktimeDecoder()
    : m_SourceWidth(0),
      m_SourceHeight(0),
      m_TargetWidth(0),
      m_TargetHeight(0),
      m_Sequence(0),
      m_pPicture(nullptr),
      m_pPictureBuffer(nullptr),
      m_PictureRowBytes(0),
      m_hDescription(nullptr) {}

QuicktimeDecoder::~QuicktimeDecoder() { Close(); }

HRESULT QuicktimeDecoder::Init(DecompressorFilter* pFilter, DWORD /*bitRate*/, DWORD /*compression*/,
                               LONG sourceWidth, LONG sourceHeight, LONG targetWidth, LONG targetHeight) {
  if (!pFilter) return E_POINTER;
  // Every check comes before Close, so a refused size leaves the current sequence working. Only
  // the source size is held to 16 bits, since the target size is used only by the resize.
  if (sourceWidth <= 0 || sourceHeight <= 0 || sourceWidth > kLargestQuickTimeSize ||
      sourceHeight > kLargestQuickTimeSize || targetWidth <= 0 || targetHeight <= 0)
    return E_INVALIDARG;
  // The downstream buffer has a fixed size; a larger frame could never be delivered.
  if (static_cast<int64_t>(targetWidth) * targetHeight * 3 > kOutputBufferSize) return E_INVALIDARG;

  // Closing first lets Init run again for a new type, as CheckInputType does for each type that
  // passes its own checks.
  Close();
  m_SourceWidth = sourceWidth;
  m_SourceHeight = sourceHeight;
  m_TargetWidth = targetWidth;
  m_TargetHeight = targetHeight;

  m_hDescription = NewProResDescription(sourceWidth, sourceHeight);
  if (!m_hDescription) return E_OUTOFMEMORY;

  // QuickTime's Rect order is top, left, bottom, right, so the height comes before the width.
  const Rect bounds{0, 0, static_cast<int16_t>(sourceHeight), static_cast<int16_t>(sourceWidth)};
  // The picture is always the coded size; any change to the display size happens after decoding.
  OSErr err = QTNewGWorld(&m_pPicture, k24RGBPixelFormat, &bounds, nullptr, nullptr, 0);
  if (err != noErr) {
    Close();
    return HResultFromQuickTime(err);
  }
  // Locked once for the decoder's life: the pixels never move while it decodes.
  PixMapHandle pixels = GetGWorldPixMap(m_pPicture);
  LockPixels(pixels);
  m_pPictureBuffer = reinterpret_cast<BYTE*>(GetPixBaseAddr(pixels));
  m_PictureRowBytes = GetPixRowBytes(pixels);
  // Rows may be padded past width times three bytes, so m_PictureRowBytes, not the width, is the
  // row step used later. A shorter row could not hold a line of pixels.
  if (!m_pPictureBuffer || m_PictureRowBytes < sourceWidth * 3) {
    Close();
    return E_FAIL;
  }

  MatrixRecord matrix;
  // Mapping the bounds onto themselves gives an identity matrix, so QuickTime draws at the coded
  // size without scaling.
  RectMatrix(&matrix, &bounds, &bounds);
  err = DecompressSequenceBeginS(&m_Sequence, m_hDescription, nullptr, 0, m_pPicture, nullptr, nullptr, &matrix,
                                 srcCopy, nullptr, 0, codecHighQuality, nullptr);
  if (err != noErr) {
    Close();
    return HResultFromQuickTime(err);
  }
  // SetFrameSize takes the height before the width. A failure here is returned with the sequence
  // left open.
  return pFilter->SetFrameSize(static_cast<DWORD>(targetHeight), static_cast<DWORD>(targetWidth));
}

HRESULT QuicktimeDecoder::DecodeSample(BYTE* pData, DWORD cbData, BYTE* pDest, DWORD* pcbDest) {
  // Before a successful Init the picture buffer is null, so decoding is refused with E_POINTER.
  if (!pData || !pDest || !pcbDest || !m_pPictureBuffer) return E_POINTER;
  // Init kept this product within kOutputBufferSize, so it cannot overflow here; 1920 by 1080
  // gives 6,220,800 bytes.
  const DWORD frameLength = static_cast<DWORD>(m_TargetWidth) * static_cast<DWORD>(m_TargetHeight) * 3;
  // The upper limit lets the length pass as QuickTime's int32_t.
  if (*pcbDest < frameLength || cbData == 0 || cbData > static_cast<DWORD>(INT32_MAX)) return E_INVALIDARG;

  const OSErr err = DecompressSequenceFrameWhen(m_Sequence, reinterpret_cast<Ptr>(pData),
                                                static_cast<int32_t>(cbData), 0, nullptr, nullptr, nullptr);
  if (err != noErr) return err == memFullErr ? E_OUTOFMEMORY : E_FAIL;

  const ImageSize source{m_SourceWidth, m_SourceHeight};
  const int32_t targetStep = m_TargetWidth * 3;
  ImageStatus status;
  // At the same size, one pass reorders the channels straight from the padded picture into the
  // tightly packed destination. Otherwise the picture itself is reordered, then resized into the
  // destination. For example, 1280 shown as 1920 gives scales of 1.5 across and 1.0 down.
  if (m_TargetWidth == m_SourceWidth && m_TargetHeight == m_SourceHeight) {
    status = ReorderChannels(m_pPictureBuffer, m_PictureRowBytes, pDest, targetStep, source, kToBgr);
  } else {
    status = ReorderChannelsInPlace(m_pPictureBuffer, m_PictureRowBytes, source, kToBgr);
    if (status >= 0)
      status = ResizeImage(m_pPictureBuffer, source, m_PictureRowBytes, ImageRect{0, 0, m_SourceWidth, m_SourceHeight},
                           pDest, targetStep, ImageSize{m_TargetWidth, m_TargetHeight},
                           static_cast<double>(m_TargetWidth) / m_SourceWidth,
                           static_cast<double>(m_TargetHeight) / m_SourceHeight, kResizeCubic);
  }
  if (status < 0) return E_FAIL;
  *pcbDest = frameLength;
  return S_OK;
}

void QuicktimeDecoder::Close() {
  // Each resource is cleared after it is released, so a repeated Close does nothing. The pixel
  // pointer and row bytes belong to the picture and are cleared with it.
  if (m_pPicture) {
    DisposeGWorld(m_pPicture);
    m_pPicture = nullptr;
    m_pPictureBuffer = nullptr;
    m_PictureRowBytes = 0;
  }
  if (m_Sequence) {
    CDSequenceEnd(m_Sequence);
    m_Sequence = 0;
  }
  if (m_hDescription) {
    DisposeHandle(reinterpret_cast<Handle>(m_hDescription));
    m_hDescription = nullptr;
  }
}
