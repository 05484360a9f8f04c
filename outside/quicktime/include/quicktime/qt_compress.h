// Image compression sequences for the MPEG-4 video codec ('mp4v') over libavcodec's MPEG-4 part 2 encoder,
// and the 24-bit BGR pictures they compress.
//
// A sequence compresses every frame from its source picture, one frame in, one frame out (no B-frames, so
// decode and display order are the same and no display offsets are needed). It fills the image description
// given at its start: 'mp4v', the picture's size, depth 24, name "MPEG-4 Video", and an 'esds' extension
// whose decoder specific information is the encoder's global header (the VOS and VOL headers, which the
// frames then do not repeat). A key frame comes every keyFrameRate frames; CompressSequenceFrame reports it
// with *similarity 0 (other frames 128), so the caller can mark only key frames as sync samples.
//
// End a sequence with CDSequenceEnd (qt_image.h), which ends compression and decompression sequences alike.
#pragma once

#include "quicktime/qt_components.h"
#include "quicktime/qt_image.h"
#include "quicktime/qt_offscreen.h"
#include "quicktime/qt_types.h"

typedef Component CompressorComponent;
constexpr CompressorComponent anyCodec = nullptr;
constexpr CodecType kMPEG4VisualCodecType = 0x6D703476;   // 'mp4v'
constexpr OSType k24BGRPixelFormat = 0x32344247;          // '24BG': bytes blue, green, red

constexpr CodecQ codecMinQuality = 0x000;
constexpr CodecQ codecLowQuality = 0x100;
constexpr CodecQ codecNormalQuality = 0x200;
constexpr CodecQ codecMaxQuality = 0x3FF;

constexpr CodecFlags codecFlagUpdatePrevious = 1 << 2;

// A 24-bit BGR picture of the rectangle's size (k24BGRPixelFormat only; rowBytes must be width x 3).
// This layer keeps the pixels of every picture in memory of its own: baseAddr is checked and not used, so
// write the pixels through GetPixBaseAddr and GetPixRowBytes of the picture's pixel map (qt_offscreen.h),
// top row first. Disposed of with DisposeGWorld.
OSErr QTNewGWorldFromPtr(GWorldPtr* offscreenGWorld, OSType pixelFormat, const Rect* boundsRect, CTabHandle cTable,
                         GDHandle aGDevice, GWorldFlags flags, Ptr baseAddr, int32_t rowBytes);

// An upper bound of one compressed frame of the picture: width x height x 3 + 4,096 bytes for 'mp4v'.
// noCodecErr for other codec types.
OSErr GetMaxCompressionSize(PixMapHandle src, const Rect* srcRect, int16_t colorDepth, CodecQ quality,
                            CodecType cType, CompressorComponent codec, int32_t* size);

// Starts a sequence over src, a picture of QTNewGWorldFromPtr (BGR; not one of QTNewGWorld), whole (srcRect null
// or the picture's bounds), depth 24, no previous picture or colour table. The spatial quality sets the
// quantiser (codecMinQuality 31 down to codecMaxQuality 2, 6 at codecNormalQuality); temporal quality 0 makes
// every frame a key frame; keyFrameRate 0 means one every 300 frames. desc (a handle) is resized and filled.
// noCodecErr for another codec type, unimpErr for other pictures or options, codecErr when the encoder refuses.
OSErr CompressSequenceBegin(ImageSequence* seqID, PixMapHandle src, PixMapHandle prev, const Rect* srcRect,
                            const Rect* prevRect, int16_t colorDepth, CodecType cType, CompressorComponent codec,
                            CodecQ spatialQuality, CodecQ temporalQuality, int32_t keyFrameRate, CTabHandle ctable,
                            CodecFlags flags, ImageDescriptionHandle desc);
// Compresses the picture's present pixels into data, which must hold GetMaxCompressionSize bytes; *dataSize
// receives the frame's size. Asynchronous completion is unimpErr. codecErr when encoding fails.
OSErr CompressSequenceFrame(ImageSequence seqID, PixMapHandle src, const Rect* srcRect, CodecFlags flags, Ptr data,
                            int32_t* dataSize, uint8_t* similarity, ICMCompletionProcRecordPtr asyncCompletionProc);
