#include "Mpeg2Headers.h"

namespace {

constexpr DWORD kSequenceHeaderCode = 0x000001B3;
constexpr DWORD kExtensionCode = 0x000001B5;
constexpr DWORD kGopCode = 0x000001B8;
constexpr DWORD kPictureCode = 0x00000100;
constexpr BYTE kSequenceExtensionId = 1;
constexpr BYTE kPictureCodingExtensionId = 8;

}  // namespace

BOOL FindMpeg2Sequence(const BYTE* pData, size_t size, Mpeg2SequenceInfo* pInfo) {
  if (!pData || !pInfo) return FALSE;
  Mpeg2SequenceInfo info;
  BOOL haveSequence = FALSE;
  LONG widthExtension = 0, heightExtension = 0;
  // Offsets count from the first 00 of a start code.
  for (size_t start = 0; start + 4 <= size && !(haveSequence && info.hasExtension); ++start) {
    const DWORD window = static_cast<DWORD>(pData[start]) << 24 | pData[start + 1] << 16 | pData[start + 2] << 8 |
                         pData[start + 3];
    if (!haveSequence && window == kSequenceHeaderCode && start + 8 <= size) {
      info.width = (pData[start + 4] << 4) + (pData[start + 5] >> 4);
      info.height = ((pData[start + 5] & 0x0F) << 8) + pData[start + 6];
      info.frameRateCode = pData[start + 7] & 0x0F;
      haveSequence = TRUE;
    } else if (!info.hasExtension && window == kExtensionCode && start + 7 <= size &&
               pData[start + 4] >> 4 == kSequenceExtensionId) {
      const BYTE b1 = pData[start + 5], b2 = pData[start + 6];
      info.progressive = (b1 & 0x08) ? TRUE : FALSE;
      info.chromaFormat = (b1 >> 1) & 3;
      widthExtension = (b1 & 1) << 1 | b2 >> 7;
      heightExtension = (b2 >> 5) & 3;
      if (start + 10 <= size) info.lowDelay = (pData[start + 9] & 0x80) ? TRUE : FALSE;
      info.hasExtension = TRUE;
    }
  }
  if (!haveSequence) return FALSE;
  info.width |= widthExtension << 12;
  info.height |= heightExtension << 12;
  *pInfo = info;
  return TRUE;
}

namespace {

// The picture coding extension between the picture header ending at pData[from - 1] and the picture's first
// slice: its field order and progressive flag.
void ReadPictureCodingExtension(const BYTE* pData, size_t size, size_t from, Mpeg2PictureInfo* pInfo) {
  DWORD window = 0xFFFFFFFF;
  for (size_t i = from; i < size; ++i) {
    window = window << 8 | pData[i];
    if ((window & 0xFFFFFF00) != 0x00000100) continue;
    if (window != kExtensionCode) return;   // a slice, or another header: no extension before the slices
    if (i + 5 >= size || pData[i + 1] >> 4 != kPictureCodingExtensionId) continue;
    pInfo->topFieldFirst = (pData[i + 4] & 0x80) ? TRUE : FALSE;
    pInfo->progressiveFrame = (pData[i + 5] & 0x80) ? TRUE : FALSE;
    return;
  }
}

}  // namespace

HRESULT ParseMpeg2Picture(const BYTE* pData, size_t size, Mpeg2PictureInfo* pInfo) {
  if (!pData || !pInfo) return E_POINTER;
  BOOL closedGop = FALSE;
  BOOL groupHeader = FALSE;
  BOOL sequenceHeader = FALSE;
  DWORD window = 0xFFFFFFFF;
  for (size_t i = 0; i < size; ++i) {
    window = window << 8 | pData[i];
    if (window == kSequenceHeaderCode) {
      sequenceHeader = TRUE;
    } else if (window == kGopCode) {
      groupHeader = TRUE;
      if (i + 4 < size) closedGop = (pData[i + 4] & 0x40) ? TRUE : FALSE;
    } else if (window == kPictureCode && i + 3 < size) {
      Mpeg2PictureInfo info;
      info.temporalReference = pData[i + 1] << 2 | pData[i + 2] >> 6;
      info.pictureType = (pData[i + 2] >> 3) & 7;
      switch (info.pictureType) {
        case kMpeg2IPicture:
          info.keyFrame = TRUE;
          info.sampleFlags = closedGop ? kClosedIPictureFlags : kOpenIPictureFlags;
          break;
        case kMpeg2PPicture:
          info.sampleFlags = kPPictureFlags;
          break;
        case kMpeg2BPicture:
          info.sampleFlags = kBPictureFlags;
          break;
        default:
          return E_FAIL;
      }
      info.sequenceHeader = sequenceHeader;
      info.groupHeader = groupHeader;
      info.closedGop = closedGop;
      ReadPictureCodingExtension(pData, size, i + 1, &info);
      *pInfo = info;
      return S_OK;
    }
  }
  return E_FAIL;
}

BOOL FindDvSystem(const BYTE* pData, size_t size, DvSystemInfo* pInfo) {
  if (!pData || !pInfo) return FALSE;
  for (size_t i = 0; i + 4 < size; ++i) {
    if (pData[i] == 0x1F && pData[i + 1] == 0x07 && pData[i + 2] == 0x00 &&
        (pData[i + 3] == 0x3F || pData[i + 3] == 0xBF)) {
      pInfo->system625 = pData[i + 3] == 0xBF;
      pInfo->applicationByte = pData[i + 4];
      return TRUE;
    }
  }
  return FALSE;
}
