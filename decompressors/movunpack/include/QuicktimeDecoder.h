// One ProRes decoder of Movunpack: a QuickTime decompression sequence drawing into an off-screen picture of
// the coded size, whose frames are turned into blue-green-red order and, for another display size, resized
// with cubic interpolation.
#pragma once

#include <windows.h>

#include <quicktime/quicktime.h>

class DecompressorFilter;

class QuicktimeDecoder {
 public:
  QuicktimeDecoder();
  virtual ~QuicktimeDecoder();
  QuicktimeDecoder(const QuicktimeDecoder&) = delete;
  QuicktimeDecoder& operator=(const QuicktimeDecoder&) = delete;

  // Builds the picture and the sequence for frames coded at the source size and delivered at the target size,
  // and sets the filter's frame size to the target size. The bit rate and compression code are not needed:
  // every ProRes frame says what it is. A size QuickTime cannot hold, or a target frame larger than the
  // filter's output buffer, is refused with E_INVALIDARG and leaves the decoder as it was; a QuickTime failure
  // is returned as an HRESULT and leaves the decoder closed.
  HRESULT Init(DecompressorFilter* pFilter, DWORD bitRate, DWORD compression, LONG sourceWidth, LONG sourceHeight,
               LONG targetWidth, LONG targetHeight);
  // Decodes one frame into pDest as a top-down frame of the target size, blue, green, red in each pixel.
  // *pcbDest holds the buffer's size on entry and the frame's length on success. A frame QuickTime cannot
  // decode is a failure: the picture still holds the previous frame.
  HRESULT DecodeSample(BYTE* pData, DWORD cbData, BYTE* pDest, DWORD* pcbDest);
  void Close();

 private:
  LONG m_SourceWidth;
  LONG m_SourceHeight;
  LONG m_TargetWidth;
  LONG m_TargetHeight;
  ImageSequence m_Sequence;
  GWorldPtr m_pPicture;
  BYTE* m_pPictureBuffer;
  LONG m_PictureRowBytes;
  // The sequence's description, kept for its life.
  ImageDescriptionHandle m_hDescription;
};
