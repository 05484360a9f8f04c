// Standard sound compression: takes the AAC settings container and gives the codec settings of the sound
// description.
#include "qt_aac.h"
#include "qt_atom_io.h"
#include "qt_component_internal.h"
#include "qt_esds.h"
#include "quicktime/qt_memory.h"
#include "quicktime/qt_sound.h"

#include <new>

namespace {

struct CSoundCompression : ComponentInstanceRecord {
  CSoundCompression() : ComponentInstanceRecord(Kind::SoundCompression) {}
  bool settled = false;
  uint32_t sampleRate = 0;
  int channels = 0;
  uint32_t maxBitrate = 0;
  uint32_t averageBitrate = 0;
};

// The big-endian value of a child of 'soun' with exactly `size` bytes of data.
bool ReadValue(QTAtomContainer settings, QTAtom parent, const char (&type)[5], int32_t size, uint32_t* value) {
  const QTAtom atom = QTFindChildByIndex(settings, parent, FourCC(type), 1, nullptr);
  uint8_t bytes[4] = {};
  int32_t actual = 0;
  if (!atom || QTCopyAtomDataToPtr(settings, atom, true, size, bytes, &actual) != noErr || actual != size) return false;
  *value = size == 4 ? ReadBigEndian32(bytes) : uint32_t{bytes[0]} << 8 | bytes[1];
  return true;
}

// The bit rates of the 'esds' in the codec settings, an atom list.
void ReadCodecBitRates(QTAtomContainer settings, QTAtom parent, CSoundCompression& sc) {
  const QTAtom atom = QTFindChildByIndex(settings, parent, FourCC("cdec"), 1, nullptr);
  int32_t size = 0;
  if (!atom || QTCopyAtomDataToPtr(settings, atom, true, 0, nullptr, &size) != noErr) return;
  std::vector<uint8_t> list(static_cast<size_t>(size));
  if (QTCopyAtomDataToPtr(settings, atom, false, size, list.data(), &size) != noErr) return;
  CAtomReader in(list);
  while (in.Left() >= 8) {
    AtomHeader header;
    if (!ReadAtomHeader(in, &header)) return;
    CAtomReader payload = in.Sub(static_cast<size_t>(header.payloadSize));
    EsdsFields esds;
    if (header.type == FourCC("esds") && ParseEsdsPayload(payload.Take(payload.Left()), &esds)) {
      sc.maxBitrate = esds.maxBitrate;
      sc.averageBitrate = esds.averageBitrate;
      return;
    }
  }
}

void PutAtom(CAtomWriter& out, const char (&type)[5], const std::vector<uint8_t>& payload) {
  out.U32(static_cast<uint32_t>(8 + payload.size()));
  out.U32(FourCC(type));
  out.Bytes(payload);
}

}  // namespace

OSErr NewSoundCompression(ComponentInstance* ci) {
  *ci = new (std::nothrow) CSoundCompression;
  return *ci ? noErr : memFullErr;
}

OSErr SCSetSettingsFromAtomContainer(ComponentInstance ci, QTAtomContainer settings) {
  auto* sc = InstanceOf<CSoundCompression>(ci, ComponentInstanceRecord::Kind::SoundCompression);
  if (!sc || !settings) return paramErr;
  const QTAtom soun = QTFindChildByIndex(settings, kParentAtomIsContainer, FourCC("soun"), 1, nullptr);
  uint32_t format = 0, rate = 0, sampleSize = 0, channels = 0;
  if (!soun || !ReadValue(settings, soun, "ssct", 4, &format) || !ReadValue(settings, soun, "ssrt", 4, &rate) ||
      !ReadValue(settings, soun, "ssss", 2, &sampleSize) || !ReadValue(settings, soun, "sscc", 2, &channels))
    return paramErr;
  if (format != kMPEG4AudioFormat || (rate & 0xFFFF) != 0 || AacFrequencyIndex(rate >> 16) < 0 || channels < 1 ||
      channels > 2)
    return paramErr;
  sc->sampleRate = rate >> 16;
  sc->channels = static_cast<int>(channels);
  sc->maxBitrate = sc->averageBitrate = 0;
  ReadCodecBitRates(settings, soun, *sc);
  sc->settled = true;
  return noErr;
}

OSErr SCGetInfo(ComponentInstance ci, OSType infoType, void* info) {
  auto* sc = InstanceOf<CSoundCompression>(ci, ComponentInstanceRecord::Kind::SoundCompression);
  if (!sc || !info) return paramErr;
  if (infoType != scCodecSettingsType) return siUnknownInfoType;
  auto* out = static_cast<Handle*>(info);
  *out = nullptr;
  if (!sc->settled) return paramErr;
  EsdsFields esds;
  esds.objectType = 0x40;
  esds.streamType = 5;
  esds.bufferSize = 6144;
  esds.maxBitrate = sc->maxBitrate;
  esds.averageBitrate = sc->averageBitrate;
  esds.specificInfo = AacSpecificConfig(sc->sampleRate, sc->channels);
  std::vector<uint8_t> list;
  CAtomWriter w(list);
  PutAtom(w, "frma", {'m', 'p', '4', 'a'});
  PutAtom(w, "mp4a", {0, 0, 0, 0});
  PutAtom(w, "esds", EsdsPayload(esds));
  w.U32(8);   // terminator
  w.U32(0);
  return PtrToHand(list.data(), out, static_cast<Size>(list.size()));
}
