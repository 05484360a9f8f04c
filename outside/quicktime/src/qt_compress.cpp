// Compression sequences for MPEG-4 video over libavcodec, from 24-bit BGR pictures.
#include "qt_atom_io.h"
#include "qt_esds.h"
#include "qt_sequences.h"
#include "quicktime/qt_compress.h"
#include "quicktime/qt_memory.h"

#include "libav/av_codec.h"
#include "libav/av_picture.h"

#include <cstring>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <new>

namespace {

struct CPicture {
  PixMapHandle pixMap;
  int width;
  int height;
};

struct CCompressionSequence {
  PixMapHandle source;   // null once its picture is disposed of
  int width;
  int height;
  int32_t maxFrameSize;
  CAvFrameEncoder encoder;
  CAvPictureConverter converter;
};

// Pictures made by QTNewGWorldFromPtr and compression sequences (IDs from -1 down, apart from the
// decompression sequences' positive ones), shared by every thread; a sequence is used by one thread at a time.
std::mutex g_lock;
std::map<GWorldPtr, CPicture> g_pictures;
std::map<ImageSequence, std::unique_ptr<CCompressionSequence>> g_sequences;
ImageSequence g_lastId = 0;

CCompressionSequence* FindSequence(ImageSequence id) {
  std::lock_guard<std::mutex> lock(g_lock);
  const auto it = g_sequences.find(id);
  return it == g_sequences.end() ? nullptr : it->second.get();
}

bool FindPicture(PixMapHandle pixMap, CPicture* picture) {
  std::lock_guard<std::mutex> lock(g_lock);
  for (const auto& entry : g_pictures)
    if (entry.second.pixMap == pixMap) return *picture = entry.second, true;
  return false;
}

int32_t MaxFrameSize(int width, int height) { return width * height * 3 + 4096; }

// Spatial quality to an MPEG-4 quantiser, interpolated between these points.
struct QualityPoint {
  CodecQ quality;
  int quantiser;
};
constexpr QualityPoint kQuantisers[] = {{0x000, 31}, {0x100, 12}, {0x200, 6}, {0x300, 3}, {0x3FF, 2}};

int QuantiserFor(CodecQ quality) {
  if (quality >= kQuantisers[std::size(kQuantisers) - 1].quality) return kQuantisers[std::size(kQuantisers) - 1].quantiser;
  for (size_t i = 1; i < std::size(kQuantisers); ++i) {
    const QualityPoint& a = kQuantisers[i - 1];
    const QualityPoint& b = kQuantisers[i];
    if (quality <= b.quality)
      return a.quantiser + static_cast<int>((int64_t{b.quantiser} - a.quantiser) * (quality - a.quality) / (b.quality - a.quality));
  }
  return kQuantisers[0].quantiser;
}

bool IsWholePicture(const Rect* rect, int width, int height) {
  return !rect || (rect->top == 0 && rect->left == 0 && rect->right == width && rect->bottom == height);
}

OSErr FillDescription(ImageDescriptionHandle desc, const CCompressionSequence& s, CodecQ spatialQuality,
                      CodecQ temporalQuality) {
  size_t headerSize = 0;
  const uint8_t* header = s.encoder.GlobalHeader(&headerSize);
  EsdsFields esds;
  esds.objectType = 0x20;   // MPEG-4 visual
  esds.streamType = 4;
  esds.bufferSize = static_cast<uint32_t>(std::min(s.maxFrameSize, 0xFFFFFF));
  esds.specificInfo.assign(header, header + headerSize);
  const std::vector<uint8_t> payload = EsdsPayload(esds);
  const Size size = static_cast<Size>(sizeof(ImageDescription) + 8 + payload.size());
  if (const OSErr error = SetHandleSize(reinterpret_cast<Handle>(desc), size)) return error;
  ImageDescription d{};
  d.idSize = size;
  d.cType = kMPEG4VisualCodecType;
  d.temporalQuality = temporalQuality;
  d.spatialQuality = spatialQuality;
  d.width = static_cast<int16_t>(s.width);
  d.height = static_cast<int16_t>(s.height);
  d.hRes = 72 << 16;
  d.vRes = 72 << 16;
  d.frameCount = 1;
  static const char kName[] = "MPEG-4 Video";
  d.name[0] = sizeof kName - 1;
  std::memcpy(d.name + 1, kName, sizeof kName - 1);
  d.depth = 24;
  d.clutID = -1;
  auto* p = reinterpret_cast<uint8_t*>(*desc);
  std::memcpy(p, &d, sizeof d);
  PutBigEndian32(p + sizeof d, static_cast<uint32_t>(8 + payload.size()));
  PutBigEndian32(p + sizeof d + 4, FourCC("esds"));
  std::memcpy(p + sizeof d + 8, payload.data(), payload.size());
  return noErr;
}

}  // namespace

OSErr QTNewGWorldFromPtr(GWorldPtr* offscreenGWorld, OSType pixelFormat, const Rect* boundsRect, CTabHandle cTable,
                         GDHandle aGDevice, GWorldFlags flags, Ptr baseAddr, int32_t rowBytes) {
  if (!offscreenGWorld || !boundsRect || !baseAddr) return paramErr;
  *offscreenGWorld = nullptr;
  if (pixelFormat != k24BGRPixelFormat || cTable || aGDevice || flags) return unimpErr;
  const int width = boundsRect->right - boundsRect->left;
  const int height = boundsRect->bottom - boundsRect->top;
  if (width <= 0 || height <= 0 || rowBytes != width * 3) return paramErr;
  // The picture's memory is its own (see the header); it holds 24-bit pixels like every picture here.
  GWorldPtr world = nullptr;
  if (const OSErr error = QTNewGWorld(&world, k24RGBPixelFormat, boundsRect, nullptr, nullptr, 0)) return error;
  try {
    std::lock_guard<std::mutex> lock(g_lock);
    g_pictures[world] = CPicture{GetGWorldPixMap(world), width, height};
  } catch (const std::bad_alloc&) {
    DisposeGWorld(world);
    return memFullErr;
  }
  *offscreenGWorld = world;
  return noErr;
}

// A picture disposed of leaves the table, and the sequences compressing it stop (their frames answer paramErr).
void ForgetCompressionPicture(GWorldPtr world) {
  std::lock_guard<std::mutex> lock(g_lock);
  const auto it = g_pictures.find(world);
  if (it == g_pictures.end()) return;
  for (auto& entry : g_sequences)
    if (entry.second->source == it->second.pixMap) entry.second->source = nullptr;
  g_pictures.erase(it);
}

bool EndCompressionSequence(ImageSequence seqID) {
  std::unique_ptr<CCompressionSequence> ended;
  std::lock_guard<std::mutex> lock(g_lock);
  const auto it = g_sequences.find(seqID);
  if (it == g_sequences.end()) return false;
  ended = std::move(it->second);
  g_sequences.erase(it);
  return true;
}

OSErr GetMaxCompressionSize(PixMapHandle src, const Rect* srcRect, int16_t, CodecQ, CodecType cType,
                            CompressorComponent, int32_t* size) {
  if (!size) return paramErr;
  *size = 0;
  if (cType != kMPEG4VisualCodecType) return noCodecErr;
  CPicture picture;
  if (!FindPicture(src, &picture)) return paramErr;
  const int width = srcRect ? srcRect->right - srcRect->left : picture.width;
  const int height = srcRect ? srcRect->bottom - srcRect->top : picture.height;
  if (width <= 0 || height <= 0) return paramErr;
  *size = MaxFrameSize(width, height);
  return noErr;
}

OSErr CompressSequenceBegin(ImageSequence* seqID, PixMapHandle src, PixMapHandle prev, const Rect* srcRect,
                            const Rect* prevRect, int16_t colorDepth, CodecType cType, CompressorComponent codec,
                            CodecQ spatialQuality, CodecQ temporalQuality, int32_t keyFrameRate, CTabHandle ctable,
                            CodecFlags, ImageDescriptionHandle desc) {
  static const char* const kWhere = "CompressSequenceBegin";
  if (!seqID || !desc) return paramErr;
  *seqID = 0;
  if (cType != kMPEG4VisualCodecType) return noCodecErr;
  CPicture picture;
  if (!FindPicture(src, &picture)) return unimpErr;
  if (prev || prevRect || ctable || codec || colorDepth != 24 || !IsWholePicture(srcRect, picture.width, picture.height))
    return unimpErr;
  std::unique_ptr<CCompressionSequence> sequence(new (std::nothrow) CCompressionSequence{
      src, picture.width, picture.height, MaxFrameSize(picture.width, picture.height), {}, {}});
  if (!sequence) return memFullErr;
  AvEncoderSetup setup;
  setup.id = AV_CODEC_ID_MPEG4;
  setup.width = picture.width;
  setup.height = picture.height;
  setup.format = AV_PIX_FMT_YUV420P;
  setup.flags = AV_CODEC_FLAG_GLOBAL_HEADER | AV_CODEC_FLAG_QSCALE;
  setup.quantiser = QuantiserFor(spatialQuality);
  setup.gopSize = temporalQuality == 0 ? 1 : keyFrameRate > 0 ? keyFrameRate : 300;
  const int result = sequence->encoder.Open(setup);
  if (result < 0) {
    AvReportError(kWhere, "cannot open the MPEG-4 encoder", result);
    return result == AVERROR(ENOMEM) ? memFullErr : codecErr;
  }
  if (const OSErr error = FillDescription(desc, *sequence, spatialQuality, temporalQuality)) return error;
  std::lock_guard<std::mutex> lock(g_lock);
  do {
    g_lastId = g_lastId == INT32_MIN ? -1 : g_lastId - 1;
  } while (g_sequences.count(g_lastId));
  g_sequences.emplace(g_lastId, std::move(sequence));
  *seqID = g_lastId;
  return noErr;
}

OSErr CompressSequenceFrame(ImageSequence seqID, PixMapHandle src, const Rect* srcRect, CodecFlags, Ptr data,
                            int32_t* dataSize, uint8_t* similarity, ICMCompletionProcRecordPtr asyncCompletionProc) {
  static const char* const kWhere = "CompressSequenceFrame";
  if (dataSize) *dataSize = 0;
  CCompressionSequence* sequence = FindSequence(seqID);
  if (!sequence || !sequence->source || !data || !dataSize || (src && src != sequence->source)) return paramErr;
  if (asyncCompletionProc) return unimpErr;
  if (!IsWholePicture(srcRect, sequence->width, sequence->height)) return unimpErr;
  AVFrame* input = sequence->encoder.WritableInput();
  if (!input) return memFullErr;
  int result = sequence->converter.Convert(
      AvPackedPicture(GetPixBaseAddr(sequence->source), GetPixRowBytes(sequence->source), sequence->width,
                      sequence->height, AV_PIX_FMT_BGR24),
      AvFramePicture(input), AvMatrixForRaster(sequence->width, sequence->height));
  const AVPacket* packet = nullptr;
  if (result >= 0) result = sequence->encoder.Encode(&packet);
  if (result < 0) {
    AvReportError(kWhere, "cannot compress the frame", result);
    return result == AVERROR(ENOMEM) ? memFullErr : codecErr;
  }
  if (packet->size > sequence->maxFrameSize) {
    AvReportError(kWhere, "the frame is larger than the maximum compression size", AVERROR(ENOSPC));
    return codecErr;
  }
  std::memcpy(data, packet->data, static_cast<size_t>(packet->size));
  *dataSize = packet->size;
  if (similarity) *similarity = (packet->flags & AV_PKT_FLAG_KEY) ? 0 : 128;
  return noErr;
}
