#include "direct_frame_check.h"

#include <Mpeg2BitRate.h>
#include <streams.h>

#include <cstring>

namespace engine {
namespace {

DWORD ReadBE32(const BYTE* p) { return DWORD(p[0]) << 24 | DWORD(p[1]) << 16 | DWORD(p[2]) << 8 | DWORD(p[3]); }
DWORD ReadBE16(const BYTE* p) { return DWORD(p[0]) << 8 | DWORD(p[1]); }

// A DIF channel of one frame: 10 DIF sequences of 150 blocks of 80 bytes in the 525-line system, 12 in the
// 625-line one.
constexpr size_t kDifChannel525 = 120000;
constexpr size_t kDifChannel625 = 144000;

// How many DIF channels a frame of each DV subtype has, and the signal type its first VAUX block names (5 bits
// of byte 3 of its source pack, byte 451 of the frame): 0 DV25, 4 DV50, 0x14 DVCPRO HD 1080, 0x18 720. What the
// stream's frame size fixes: nothing (a file's DV25 and DV50 take it from their first frame, which may be
// damaged), the system (a capture's DV, whose size is its device's standard), or the frame size itself
// (DVCPRO HD, whose size its codec code or its device's stream type gives: 720 or 1080 lines, 50 or 59.94 Hz).
enum class DifSizeRule { None, System, Exact };
struct DifLayout {
  int channels;
  BYTE signalType;
};
struct DifSubtype {
  const GUID* subtype;
  DifLayout layouts[2];   // channels 0: unused
  DifSizeRule sizeRule;
};
const DifSubtype kDifSubtypes[] = {
    {&MEDIASUBTYPE_dvsd, {{1, 0x00}, {2, 0x04}}, DifSizeRule::System},   // a capture's DV of either rate
    {&MEDIASUBTYPE_DV25, {{1, 0x00}, {0, 0}}, DifSizeRule::None},
    {&MEDIASUBTYPE_DV50, {{2, 0x04}, {2, 0x00}}, DifSizeRule::None},   // early DVCPRO50 recorders wrote type 0
    {&MEDIASUBTYPE_DV100, {{2, 0x18}, {4, 0x14}}, DifSizeRule::Exact},
};
constexpr size_t kSignalTypeOffset = 80 * 5 + 48 + 3;

// The DIF channel size of a stream's frame size when it is a whole number of channels of one system only; 0
// when it names no system.
size_t StreamChannel(size_t frameSize) {
  const bool is525 = frameSize && frameSize % kDifChannel525 == 0;
  const bool is625 = frameSize && frameSize % kDifChannel625 == 0;
  return is525 == is625 ? 0 : is525 ? kDifChannel525 : kDifChannel625;
}

// A frame begins with the header section: its first DIF block has section type 0, DIF sequence 0 and block
// number 0, and its DSF bit names the system, which the frame's size must match, as its signal type the subtype.
bool DifFrameFits(const DifSubtype& row, size_t streamFrameSize, const BYTE* p, size_t size) {
  if (size <= kSignalTypeOffset || (p[0] & 0xE0) != 0 || (p[1] & 0xF0) != 0 || p[2] != 0) return false;
  const size_t channel = (p[3] & 0x80) ? kDifChannel625 : kDifChannel525;
  const size_t streamChannel = StreamChannel(streamFrameSize);
  if (row.sizeRule == DifSizeRule::System && streamChannel && channel != streamChannel) return false;
  if (row.sizeRule == DifSizeRule::Exact && streamChannel && size != streamFrameSize) return false;
  const BYTE signalType = p[kSignalTypeOffset] & 0x1F;
  for (const DifLayout& layout : row.layouts)
    if (layout.channels && size == channel * static_cast<size_t>(layout.channels) && signalType == layout.signalType)
      return true;
  return false;
}

// The frame size of each DNxHD compression ID (bytes 0x28-0x2B of the frame header); a frame shorter than its
// ID's size is cut. DNxHR IDs, whose frames vary, are not listed.
struct DnxhdFrameSize {
  DWORD compressionId;
  size_t size;
};
const DnxhdFrameSize kDnxhdFrameSizes[] = {
    {1235, 917504}, {1237, 606208}, {1238, 917504}, {1241, 917504}, {1242, 606208},
    {1243, 917504}, {1244, 606208}, {1250, 458752}, {1251, 458752}, {1252, 303104},
    {1253, 188416}, {1256, 1835008}, {1258, 212992}, {1259, 417792}, {1260, 835584},
};
constexpr size_t kDnxhdHeaderBytes = 0x280;
constexpr size_t kDnxhdIdOffset = 0x28;

// The 5-byte header prefix: 00 00 02 80 01 (4:2:2), 00 00 02 80 02 (4:4:4), or DNxHR's 00 00 with a data
// offset that is a multiple of 4, then 03.
bool DnxhdFrameFits(const BYTE* p, size_t size) {
  if (size < kDnxhdHeaderBytes || p[0] != 0 || p[1] != 0) return false;
  const DWORD dataOffset = ReadBE16(p + 2);
  const bool hd = dataOffset == 0x280 && (p[4] == 1 || p[4] == 2);
  const bool hr = p[4] == 3 && dataOffset >= 0x280 && dataOffset <= 0x2170 && dataOffset % 4 == 0;
  if (!hd && !hr) return false;
  const DWORD id = ReadBE32(p + kDnxhdIdOffset);
  for (const DnxhdFrameSize& row : kDnxhdFrameSizes)
    if (row.compressionId == id) return size >= row.size;
  return true;
}

// A ProRes frame: its size, 'icpf', then a frame header of at least 20 bytes; the size field covers the header
// and no more than the sample holds.
constexpr size_t kProResMinimumFrame = 28;
bool ProResFrameFits(const BYTE* p, size_t size) {
  if (size < kProResMinimumFrame || std::memcmp(p + 4, "icpf", 4) != 0) return false;
  const size_t frameSize = ReadBE32(p);
  const size_t headerSize = ReadBE16(p + 8);
  return headerSize >= 20 && frameSize >= 8 + headerSize && frameSize <= size;
}

// IMX frames each begin with a sequence header whose bit rate can be read; long-GOP frames with a start code.
bool Mpeg2FrameFits(bool sequenceHeader, const BYTE* p, size_t size) {
  if (size < 4 || p[0] != 0 || p[1] != 0 || p[2] != 1) return false;
  DWORD bitRate = 0;
  return !sequenceHeader || SUCCEEDED(GetMpeg2BitRate(p, static_cast<DWORD>(size), &bitRate));
}

}  // namespace

bool FrameFitsStream(const DirectStreamFormat& format, const BYTE* pFrame, size_t size) {
  if (!pFrame || size == 0) return false;
  for (const DifSubtype& row : kDifSubtypes)
    if (*row.subtype == format.subtype) return DifFrameFits(row, format.frameSize, pFrame, size);
  if (format.subtype == MEDIASUBTYPE_DNxHD) return DnxhdFrameFits(pFrame, size);
  if (format.subtype == MEDIASUBTYPE_ProRes || format.subtype == MEDIASUBTYPE_ProResAlt)
    return ProResFrameFits(pFrame, size);
  if (format.subtype == MEDIASUBTYPE_MPEG2_VIDEO) return Mpeg2FrameFits(format.everyFrameSequenceHeader, pFrame, size);
  return true;
}

bool CDirectFrameCheck::Take(const BYTE* pFrame, size_t size) {
  const bool fits = FrameFitsStream(m_format, pFrame, size);
  if (m_format.subtype != MEDIASUBTYPE_MPEG2_VIDEO || m_format.everyFrameSequenceHeader) return fits;
  m_framesWithData = m_framesWithData || size > 0;
  // A frame that is not of the stream is lost to the decoder as an empty one is.
  return m_chain.Take(fits ? pFrame : nullptr, fits ? size : 0) != FALSE;
}

}  // namespace engine
