// Image descriptions and decompression sequences (the Image Compression Manager), for ProRes frames.
#pragma once

#include "quicktime/qt_offscreen.h"
#include "quicktime/qt_types.h"

typedef OSType CodecType;
typedef uint32_t CodecQ;
typedef uint16_t CodecFlags;
typedef int32_t ImageSequence;   // 0 is no sequence

struct ComponentRecord;
typedef ComponentRecord* DecompressorComponent;
struct MacRegion;
typedef MacRegion** RgnHandle;
struct ICMCompletionProcRecord;
typedef ICMCompletionProcRecord* ICMCompletionProcRecordPtr;
struct ICMFrameTimeRecord;

constexpr CodecQ codecHighQuality = 0x300;
constexpr int16_t srcCopy = 0;

// The ProRes codec types a sequence decodes. Every one of them decodes every ProRes frame: the frame's own
// header says 4:2:2 or 4:4:4; the type sets the precision of 4:4:4 frames (12 bits for the 4444 types).
constexpr CodecType kProRes422Type = 0x6170636E;        // 'apcn'
constexpr CodecType kProRes422HQType = 0x61706368;      // 'apch'
constexpr CodecType kProRes422LTType = 0x61706373;      // 'apcs'
constexpr CodecType kProRes422ProxyType = 0x6170636F;   // 'apco'
constexpr CodecType kProRes4444Type = 0x61703468;       // 'ap4h'
constexpr CodecType kProRes4444XQType = 0x61703478;     // 'ap4x'

// 86 bytes in QuickTime's memory layout (2-byte packing), host byte order.
#pragma pack(push, 2)
struct ImageDescription {
  int32_t idSize;
  CodecType cType;
  int32_t resvd1;
  int16_t resvd2;
  int16_t dataRefIndex;
  int16_t version;
  int16_t revisionLevel;
  int32_t vendor;
  CodecQ temporalQuality;
  CodecQ spatialQuality;
  int16_t width;
  int16_t height;
  Fixed hRes;
  Fixed vRes;
  int32_t dataSize;
  int16_t frameCount;
  unsigned char name[32];   // Pascal string
  int16_t depth;
  int16_t clutID;
};
#pragma pack(pop)
static_assert(sizeof(ImageDescription) == 86);
typedef ImageDescription* ImageDescriptionPtr;
typedef ImageDescription** ImageDescriptionHandle;

// A matrix that maps srcRect onto dstRect by scaling and translating.
void RectMatrix(MatrixRecord* m, const Rect* srcRect, const Rect* dstRect);

// Starts a sequence that decodes frames of the description into the port. This layer draws a whole frame into
// a port of the description's size: srcRect null or the whole frame, the matrix null or identity, srcCopy, no
// mask and no device, else unimpErr. noCodecErr for a codec type that is not ProRes; the sample data, flags,
// accuracy and codec are accepted and not used.
OSErr DecompressSequenceBeginS(ImageSequence* seqID, ImageDescriptionHandle desc, Ptr data, int32_t dataSize,
                               CGrafPtr port, GDHandle gdh, const Rect* srcRect, MatrixRecordPtr matrix,
                               int16_t mode, RgnHandle mask, CodecFlags flags, CodecQ accuracy,
                               DecompressorComponent codec);

// Decodes one frame into the sequence's port before it returns (an asynchronous completion is unimpErr; the
// frame time is not used). A frame that does not decode, or is of another size than the description, gives
// codecBadDataErr and leaves the port's pixels as they were.
OSErr DecompressSequenceFrameWhen(ImageSequence seqID, Ptr data, int32_t dataSize, CodecFlags inFlags,
                                  CodecFlags* outFlags, ICMCompletionProcRecordPtr asyncCompletionProc,
                                  const ICMFrameTimeRecord* frameTime);

OSErr CDSequenceEnd(ImageSequence seqID);
