#include "Mpeg2RepeatPictures.h"

#include "Mpeg2VlcTables.h"

#include <new>

namespace {

constexpr BYTE kPictureStartCode = 0x00;
constexpr BYTE kExtensionStartCode = 0xB5;
constexpr DWORD kPictureCodingExtensionId = 8;
constexpr DWORD kFrameStructure = 3;
constexpr DWORD kUnusedFCode = 15;
constexpr DWORD kZeroMotionFCode = 1;
constexpr DWORD kNoVbvDelay = 0xFFFF;
constexpr DWORD kMpeg2FCodeMarker = 7;   // forward_f_code and backward_f_code of an MPEG-2 picture header
constexpr DWORD kQuantiserScaleCode = 1;  // any non-zero scale: no macroblock carries coefficients
constexpr LONG kMaxLinesWithoutExtension = 2800;
constexpr LONG kMaxSliceRows = 0xAF;   // the last slice start code
constexpr BYTE kChroma420 = 1;

// Bits appended most significant first; start codes only at byte boundaries.
class CBitWriter {
 public:
  explicit CBitWriter(std::vector<BYTE>* pOut) : m_out(*pOut) {}
  void Put(DWORD bits, int count) {
    for (int i = count - 1; i >= 0; --i) {
      m_byte = static_cast<BYTE>(m_byte << 1 | ((bits >> i) & 1));
      if (++m_bits == 8) Flush();
    }
  }
  void Put(const Mpeg2Vlc& code) { Put(code.bits, code.length); }
  // Zero bits up to the byte boundary, then 00 00 01 and the code.
  void StartCode(BYTE code) {
    if (m_bits > 0) Put(0, 8 - m_bits);
    m_out.insert(m_out.end(), {0x00, 0x00, 0x01, code});
  }
  void Align() {
    if (m_bits > 0) Put(0, 8 - m_bits);
  }

 private:
  void Flush() {
    m_out.push_back(m_byte);
    m_byte = 0;
    m_bits = 0;
  }
  std::vector<BYTE>& m_out;
  BYTE m_byte = 0;
  int m_bits = 0;
};

LONG MacroblockRows(const Mpeg2SequenceInfo& sequence) {
  // A frame picture of an interlaced sequence covers whole macroblock rows of each field.
  return sequence.progressive ? (sequence.height + 15) / 16 : 2 * ((sequence.height + 31) / 32);
}

void PutAddressIncrement(CBitWriter& bits, LONG increment) {
  for (; increment > kMpeg2AddressEscapeStep; increment -= kMpeg2AddressEscapeStep) bits.Put(kMpeg2AddressEscape);
  bits.Put(kMpeg2AddressIncrements[increment]);
}

// A macroblock predicted from the repeated picture with a zero frame motion vector and no coefficients
// (frame_pred_frame_dct is set: no motion type, no DCT type).
void PutRepeatMacroblock(CBitWriter& bits, Mpeg2Repeat kind) {
  bits.Put(kind == Mpeg2Repeat::NewerReference   ? kMpeg2PForwardNotCoded
           : kind == Mpeg2Repeat::OlderReference ? kMpeg2BForwardNotCoded
                                                 : kMpeg2BBackwardNotCoded);
  bits.Put(kMpeg2MotionCodeZero);   // horizontal
  bits.Put(kMpeg2MotionCodeZero);   // vertical
}

}  // namespace

BOOL CanRepeatMpeg2Pictures(const Mpeg2SequenceInfo& sequence) {
  return sequence.hasExtension && sequence.width > 0 && sequence.height > 0 &&
         sequence.height <= kMaxLinesWithoutExtension && MacroblockRows(sequence) <= kMaxSliceRows;
}

BOOL MakeMpeg2RepeatPicture(const Mpeg2SequenceInfo& sequence, Mpeg2Repeat kind, LONG temporalReference,
                            BOOL topFieldFirst, BOOL progressiveFrame, std::vector<BYTE>* pPicture) {
  if (!pPicture || !CanRepeatMpeg2Pictures(sequence)) return FALSE;
  const bool bPicture = kind != Mpeg2Repeat::NewerReference;
  // A progressive sequence holds progressive frames only, and shows each once: no field order to keep.
  const BOOL progressive = sequence.progressive || progressiveFrame;
  const BOOL fieldFirst = sequence.progressive ? FALSE : topFieldFirst;
  const LONG columns = (sequence.width + 15) / 16;
  const LONG rows = MacroblockRows(sequence);
  std::vector<BYTE> picture;
  try {
    picture.reserve(static_cast<size_t>(rows) * 16 + 32);
    CBitWriter bits(&picture);

    bits.StartCode(kPictureStartCode);
    bits.Put(static_cast<DWORD>(temporalReference) & 0x3FF, 10);
    bits.Put(bPicture ? kMpeg2BPicture : kMpeg2PPicture, 3);
    bits.Put(kNoVbvDelay, 16);
    bits.Put(0, 1);   // full_pel_forward_vector
    bits.Put(kMpeg2FCodeMarker, 3);
    if (bPicture) {
      bits.Put(0, 1);   // full_pel_backward_vector
      bits.Put(kMpeg2FCodeMarker, 3);
    }
    bits.Put(0, 1);   // extra_bit_picture

    bits.StartCode(kExtensionStartCode);
    bits.Put(kPictureCodingExtensionId, 4);
    const DWORD backward = bPicture ? kZeroMotionFCode : kUnusedFCode;
    bits.Put(kZeroMotionFCode, 4);
    bits.Put(kZeroMotionFCode, 4);
    bits.Put(backward, 4);
    bits.Put(backward, 4);
    bits.Put(0, 2);   // intra_dc_precision: no intra macroblock
    bits.Put(kFrameStructure, 2);
    bits.Put(fieldFirst ? 1 : 0, 1);
    bits.Put(1, 1);   // frame_pred_frame_dct
    bits.Put(0, 1);   // concealment_motion_vectors
    bits.Put(0, 1);   // q_scale_type
    bits.Put(0, 1);   // intra_vlc_format
    bits.Put(0, 1);   // alternate_scan
    bits.Put(0, 1);   // repeat_first_field
    bits.Put(progressive && sequence.chromaFormat == kChroma420 ? 1 : 0, 1);   // chroma_420_type
    bits.Put(progressive ? 1 : 0, 1);
    bits.Put(0, 1);   // composite_display_flag

    // Each slice codes its row's first and last macroblock (neither may be skipped) and skips those between,
    // which take the zero prediction of the macroblock before them.
    for (LONG row = 0; row < rows; ++row) {
      bits.StartCode(static_cast<BYTE>(row + 1));
      bits.Put(kQuantiserScaleCode, 5);
      bits.Put(0, 1);   // extra_bit_slice
      PutAddressIncrement(bits, 1);
      PutRepeatMacroblock(bits, kind);
      if (columns > 1) {
        PutAddressIncrement(bits, columns - 1);
        PutRepeatMacroblock(bits, kind);
      }
    }
    bits.Align();
  } catch (const std::bad_alloc&) {
    return FALSE;
  }
  pPicture->swap(picture);
  return TRUE;
}
