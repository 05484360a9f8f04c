#include "Mpeg2DecodeChain.h"

BOOL CMpeg2DecodeChain::Take(const BYTE* pFrame, size_t size) {
  Mpeg2PictureInfo picture;
  if (size == 0 || !pFrame || FAILED(ParseMpeg2Picture(pFrame, size, &picture))) {
    const BOOL refusedB = size == 0 && m_emptyMayBeRefused && m_leadingB;
    m_refusedBeforeFirst = !m_started || (refusedB && m_firstLeading);
    if (!refusedB) {
      m_broken = m_started;
      m_leadingB = FALSE;
    }
    m_emptySince = TRUE;
    return FALSE;
  }
  if (!m_started || m_broken) {
    if (picture.pictureType != kMpeg2IPicture || (!m_started && !picture.sequenceHeader)) {
      m_refusedBeforeFirst = !m_started;
      return FALSE;
    }
    m_firstLeading = !m_started;
    m_started = TRUE;
    m_broken = FALSE;
    m_leadingB = !picture.closedGop;
  } else if (m_leadingB && picture.pictureType == kMpeg2BPicture) {
    // Behind another chain, a B picture with data is one that chain took.
    if (!m_emptyMayBeRefused) {
      m_refusedBeforeFirst = m_firstLeading;
      return FALSE;
    }
  } else {
    m_leadingB = picture.pictureType == kMpeg2IPicture && m_emptySince && m_emptyMayBeRefused && !picture.closedGop;
    m_firstLeading = FALSE;
  }
  m_emptySince = FALSE;
  return TRUE;
}
