#include "qt_esds.h"

#include "qt_atom_io.h"

namespace {

constexpr uint8_t kESDescriptorTag = 3;
constexpr uint8_t kDecoderConfigTag = 4;
constexpr uint8_t kDecoderSpecificInfoTag = 5;
constexpr uint8_t kSLConfigTag = 6;

void WriteDescriptor(CAtomWriter& out, uint8_t tag, const std::vector<uint8_t>& body) {
  out.U8(tag);
  const uint32_t length = static_cast<uint32_t>(body.size());
  out.U8(static_cast<uint8_t>(0x80 | ((length >> 21) & 0x7F)));
  out.U8(static_cast<uint8_t>(0x80 | ((length >> 14) & 0x7F)));
  out.U8(static_cast<uint8_t>(0x80 | ((length >> 7) & 0x7F)));
  out.U8(static_cast<uint8_t>(length & 0x7F));
  out.Bytes(body);
}

// The next descriptor's tag and a reader over its body.
bool ReadDescriptor(CAtomReader& in, uint8_t* tag, CAtomReader* body) {
  *tag = in.U8();
  uint32_t length = 0;
  for (int i = 0; i < 4; ++i) {
    const uint8_t b = in.U8();
    length = length << 7 | (b & 0x7F);
    if (!(b & 0x80)) break;
  }
  if (!in.Ok() || length > in.Left()) return false;
  *body = in.Sub(length);
  return true;
}

}  // namespace

std::vector<uint8_t> EsdsPayload(const EsdsFields& fields) {
  std::vector<uint8_t> config;
  CAtomWriter c(config);
  c.U8(fields.objectType);
  c.U8(static_cast<uint8_t>(fields.streamType << 2 | 1));
  c.U8(static_cast<uint8_t>(fields.bufferSize >> 16));
  c.U16(static_cast<uint16_t>(fields.bufferSize));
  c.U32(fields.maxBitrate);
  c.U32(fields.averageBitrate);
  WriteDescriptor(c, kDecoderSpecificInfoTag, fields.specificInfo);

  std::vector<uint8_t> es;
  CAtomWriter e(es);
  e.U16(0);   // ES_ID
  e.U8(0);    // no dependence, URL or OCR stream
  WriteDescriptor(e, kDecoderConfigTag, config);
  WriteDescriptor(e, kSLConfigTag, {2});   // predefined: MP4 files

  std::vector<uint8_t> payload;
  CAtomWriter out(payload);
  out.U32(0);   // version and flags
  WriteDescriptor(out, kESDescriptorTag, es);
  return payload;
}

bool ParseEsdsPayload(std::span<const uint8_t> payload, EsdsFields* fields) {
  CAtomReader in(payload);
  in.U32();
  uint8_t tag;
  CAtomReader es;
  if (!ReadDescriptor(in, &tag, &es) || tag != kESDescriptorTag) return false;
  es.U16();
  const uint8_t flags = es.U8();
  if (flags & 0x80) es.U16();
  if (flags & 0x40) es.Skip(es.U8());
  if (flags & 0x20) es.U16();
  while (es.Ok() && es.Left() > 0) {
    CAtomReader body;
    if (!ReadDescriptor(es, &tag, &body)) return false;
    if (tag != kDecoderConfigTag) continue;
    fields->objectType = body.U8();
    fields->streamType = static_cast<uint8_t>(body.U8() >> 2);
    fields->bufferSize = uint32_t{body.U8()} << 16;
    fields->bufferSize |= body.U16();
    fields->maxBitrate = body.U32();
    fields->averageBitrate = body.U32();
    fields->specificInfo.clear();
    while (body.Ok() && body.Left() > 0) {
      CAtomReader info;
      if (!ReadDescriptor(body, &tag, &info)) return false;
      if (tag != kDecoderSpecificInfoTag) continue;
      const auto bytes = info.Take(info.Left());
      fields->specificInfo.assign(bytes.begin(), bytes.end());
    }
    return body.Ok();
  }
  return false;
}
