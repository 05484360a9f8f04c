// Decompression sequences over libavcodec's ProRes decoder.
#include "qt_offscreen_internal.h"
#include "qt_sequences.h"
#include "quicktime/qt_image.h"
#include "quicktime/qt_memory.h"

#include "libav/av_codec.h"
#include "libav/av_picture.h"

#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <new>
#include <mutex>
#include <unordered_map>

namespace {

struct CDecompressionSequence {
  OpaqueGrafPort* port;   // null once the port is disposed of
  int32_t width;
  int32_t height;
  CAvFrameDecoder decoder;
  CAvPictureConverter converter;
};

// Sequences by ID. A sequence is used by one thread at a time; the table itself is shared by all.
std::mutex g_lock;
std::unordered_map<ImageSequence, std::unique_ptr<CDecompressionSequence>> g_sequences;
ImageSequence g_lastId = 0;

CDecompressionSequence* FindSequence(ImageSequence id) {
  std::lock_guard<std::mutex> lock(g_lock);
  const auto it = g_sequences.find(id);
  return it == g_sequences.end() ? nullptr : it->second.get();
}

bool IsProRes(CodecType type) {
  switch (type) {
    case kProRes422Type:
    case kProRes422HQType:
    case kProRes422LTType:
    case kProRes422ProxyType:
    case kProRes4444Type:
    case kProRes4444XQType:
      return true;
    default:
      return false;
  }
}

bool IsIdentity(const MatrixRecord& m) {
  return m.matrix[0][0] == fixed1 && m.matrix[0][1] == 0 && m.matrix[0][2] == 0 && m.matrix[1][0] == 0 &&
         m.matrix[1][1] == fixed1 && m.matrix[1][2] == 0 && m.matrix[2][0] == 0 && m.matrix[2][1] == 0 &&
         m.matrix[2][2] == fract1;
}

uint32_t ReadBigEndian32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

// A ProRes frame starts with its 32-bit big-endian size and the type 'icpf'.
bool LooksLikeProResFrame(const uint8_t* data, int32_t size) {
  return size >= 8 && ReadBigEndian32(data + 4) == 0x69637066 && ReadBigEndian32(data) >= 8 &&
         ReadBigEndian32(data) <= static_cast<uint32_t>(size);
}

void Report(const char* where, const char* what) {
  char line[256];
  std::snprintf(line, sizeof line, "%s : %s\n", where, what);
  OutputDebugStringA(line);
}

}  // namespace

void DetachPortFromSequences(OpaqueGrafPort* port) {
  std::lock_guard<std::mutex> lock(g_lock);
  for (auto& entry : g_sequences)
    if (entry.second->port == port) entry.second->port = nullptr;
}

OSErr DecompressSequenceBeginS(ImageSequence* seqID, ImageDescriptionHandle desc, Ptr, int32_t, CGrafPtr port,
                               GDHandle gdh, const Rect* srcRect, MatrixRecordPtr matrix, int16_t mode,
                               RgnHandle mask, CodecFlags, CodecQ, DecompressorComponent) {
  static const char* const kWhere = "DecompressSequenceBeginS";
  if (!seqID) return paramErr;
  *seqID = 0;
  if (!desc) return nilHandleErr;
  // A description lives in a memory handle, which knows how much of it there is to read.
  const Size held = GetHandleSize(reinterpret_cast<Handle>(desc));
  if (!*desc || !port || held < static_cast<Size>(sizeof(ImageDescription))) return paramErr;
  const ImageDescription& description = **desc;
  if (description.idSize < static_cast<int32_t>(sizeof(ImageDescription))) return paramErr;
  if (!IsProRes(description.cType)) {
    Report(kWhere, "codec type is not ProRes");
    return noCodecErr;
  }
  const int32_t width = description.width;
  const int32_t height = description.height;
  if (width <= 0 || height <= 0) return paramErr;
  const bool wholeFrame = !srcRect || (srcRect->top == 0 && srcRect->left == 0 && srcRect->bottom == height &&
                                       srcRect->right == width);
  if (gdh || mask || mode != srcCopy || !wholeFrame || (matrix && !IsIdentity(*matrix)) || port->width != width ||
      port->height != height) {
    Report(kWhere, "only whole frames drawn unchanged into a port of their size are supported");
    return unimpErr;
  }
  std::unique_ptr<CDecompressionSequence> sequence(
      new (std::nothrow) CDecompressionSequence{port, width, height, {}, {}});
  if (!sequence) return memFullErr;
  // libavcodec reads a four-character code in memory order ('a' in the low byte), an OSType the other way round.
  const int result = sequence->decoder.Open(AV_CODEC_ID_PRORES, AvCodecTag(description.cType), width, height);
  if (result < 0) {
    AvReportError(kWhere, "cannot open the ProRes decoder", result);
    return result == AVERROR(ENOMEM) ? memFullErr : codecErr;
  }
  std::lock_guard<std::mutex> lock(g_lock);
  do {
    g_lastId = g_lastId == INT32_MAX ? 1 : g_lastId + 1;
  } while (g_sequences.count(g_lastId));
  g_sequences.emplace(g_lastId, std::move(sequence));
  *seqID = g_lastId;
  return noErr;
}

OSErr DecompressSequenceFrameWhen(ImageSequence seqID, Ptr data, int32_t dataSize, CodecFlags,
                                  CodecFlags* outFlags, ICMCompletionProcRecordPtr asyncCompletionProc,
                                  const ICMFrameTimeRecord*) {
  static const char* const kWhere = "DecompressSequenceFrameWhen";
  if (outFlags) *outFlags = 0;
  CDecompressionSequence* sequence = FindSequence(seqID);
  if (!sequence || !sequence->port || !data || dataSize <= 0) return paramErr;
  if (asyncCompletionProc) return unimpErr;
  const auto* frame = reinterpret_cast<const uint8_t*>(data);
  if (!LooksLikeProResFrame(frame, dataSize)) {
    Report(kWhere, "not a ProRes frame, or shorter than its header says");
    return codecBadDataErr;
  }
  const AVFrame* picture = nullptr;
  int result = sequence->decoder.Decode(frame, static_cast<size_t>(dataSize), &picture);
  if (result < 0) {
    AvReportError(kWhere, "frame does not decode", result);
    return result == AVERROR(ENOMEM) ? memFullErr : codecBadDataErr;
  }
  if (picture->width != sequence->width || picture->height != sequence->height) {
    Report(kWhere, "frame is not of the image description's size");
    return codecBadDataErr;
  }
  OpaqueGrafPort* port = sequence->port;
  result = sequence->converter.Convert(
      AvFramePicture(picture),
      AvPackedPicture(port->pixels.get(), port->rowBytes, port->width, port->height, AV_PIX_FMT_RGB24),
      AvMatrixForRaster(port->width, port->height));
  if (result < 0) {
    AvReportError(kWhere, "cannot convert the picture", result);
    return codecErr;
  }
  return noErr;
}

OSErr CDSequenceEnd(ImageSequence seqID) {
  if (EndCompressionSequence(seqID)) return noErr;
  std::unique_ptr<CDecompressionSequence> ended;
  std::lock_guard<std::mutex> lock(g_lock);
  const auto it = g_sequences.find(seqID);
  if (it == g_sequences.end()) return paramErr;
  ended = std::move(it->second);
  g_sequences.erase(it);
  return noErr;
}
