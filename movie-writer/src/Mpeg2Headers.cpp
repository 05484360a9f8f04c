#include "Mpeg2Headers.h"

namespace {

constexpr DWORD kSequenceHeaderCode = 0x000001B3;
constexpr DWORD kExtensionCode = 0x000001B5;
constexpr DWORD kGopCode = 0x000001B8;
constexpr DWORD kPictureCode = 0x00000100;
constexpr BYTE kSequenceExtensionId = 1;

constexpr int kIPicture = 1;
constexpr int kPPicture = 2;
constexpr int kBPicture = 3;

}  // namespace

BOOL FindMpeg2Sequence(const BYTE* pData, size_t size, Mpeg2SequenceInfo* pInfo) {
  if (!pData || !pInfo) return FALSE;
  Mpeg2SequenceInfo info;
  BOOL haveSequence = FALSE;
  BOOL haveExtension = FALSE;
  // Offsets count from the first 00 of a start code.
  for (size_t start = 0; start + 4 <= size && !(haveSequence && haveExtension); ++start) {
    const DWORD window = static_cast<DWORD>(pData[start]) << 24 | pData[start + 1] << 16 | pData[start + 2] << 8 |
                         pData[start + 3];
    if (!haveSequence && window == kSequenceHeaderCode && start + 8 <= size) {
      info.width = (pData[start + 4] << 4) + (pData[start + 5] >> 4);
      info.height = ((pData[start + 5] & 0x0F) << 8) + pData[start + 6];
      info.frameRateCode = pData[start + 7] & 0x0F;
      haveSequence = TRUE;
    } else if (!haveExtension && window == kExtensionCode && start + 6 <= size &&
               pData[start + 4] >> 4 == kSequenceExtensionId) {
      info.progressive = (pData[start + 5] & 0x08) ? TRUE : FALSE;
      haveExtension = TRUE;
    }
  }
  if (!haveSequence) return FALSE;
  *pInfo = info;
  return TRUE;
}

HRESULT ParseMpeg2Picture(const BYTE* pData, size_t size, Mpeg2PictureInfo* pInfo) {
  if (!pData || !pInfo) return E_POINTER;
  BOOL closedGop = FALSE;
  DWORD window = 0xFFFFFFFF;
  for (size_t i = 0; i < size; ++i) {
    window = window << 8 | pData[i];
    if (window == kGopCode) {
      if (i + 4 < size) closedGop = (pData[i + 4] & 0x40) ? TRUE : FALSE;
    } else if (window == kPictureCode && i + 3 < size) {
      Mpeg2PictureInfo info;
      info.temporalReference = pData[i + 1] << 2 | pData[i + 2] >> 6;
      switch ((pData[i + 2] >> 3) & 7) {
        case kIPicture:
          info.keyFrame = TRUE;
          info.sampleFlags = closedGop ? kClosedIPictureFlags : kOpenIPictureFlags;
          break;
        case kPPicture:
          info.sampleFlags = kPPictureFlags;
          break;
        case kBPicture:
          info.sampleFlags = kBPictureFlags;
          break;
        default:
          return E_FAIL;
      }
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
