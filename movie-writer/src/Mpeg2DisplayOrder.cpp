#include "Mpeg2DisplayOrder.h"

#include <algorithm>

LONGLONG CMpeg2DisplayOrder::TakePicture(const Mpeg2PictureInfo& picture) {
  const LONG reference = picture.temporalReference;
  LONGLONG slot = -1;
  switch (picture.pictureType) {
    case kMpeg2IPicture: {
      const LONGLONG shown = std::max(m_shown, m_pending);
      const LONGLONG groupStart = m_decoded == 0 ? (picture.closedGop && !m_heldBeforeFirst ? 0 : -reference)
                                                 : std::max(m_decoded, shown + 1);
      slot = groupStart + reference;
      m_shown = shown;
      m_groupStart = groupStart;
      m_keyReference = reference;
      m_pending = slot;
      m_pendingIsKey = TRUE;
      ++m_references;
      m_lastIsB = FALSE;
      break;
    }
    case kMpeg2PPicture:
      slot = m_groupStart + reference;
      if (m_pending < 0 || slot <= m_pending || slot <= m_shown) return -1;
      m_shown = m_pending;
      m_pending = slot;
      m_pendingIsKey = FALSE;
      ++m_references;
      m_lastIsB = FALSE;
      break;
    case kMpeg2BPicture:
      slot = m_groupStart + reference;
      if (slot <= m_shown || (m_pending >= 0 && slot >= m_pending)) return -1;
      m_shown = slot;
      m_lastIsB = TRUE;
      break;
    default:
      return -1;
  }
  ++m_decoded;
  return slot;
}

BOOL CMpeg2DisplayOrder::TakeStandIn(BOOL bPictures, StandIn* pKind, LONGLONG* pSlot) {
  if (m_references == 0 || !pKind || !pSlot) return FALSE;
  // Slots left free before the newer reference are filled by B pictures, shown at once.
  if (m_pending - m_shown > 1 && bPictures) {
    *pKind = m_lastIsB ? StandIn::RepeatLastB : m_references >= 2 ? StandIn::RepeatOlder : StandIn::RepeatNewerBefore;
    *pSlot = ++m_shown;
    m_lastIsB = TRUE;
  } else {
    *pKind = StandIn::RepeatNewer;
    *pSlot = std::max(m_pending, m_shown) + 1;
    m_shown = std::max(m_pending, m_shown);
    m_pending = *pSlot;
    // Pictures of the group still to come follow the repeats of its I picture.
    if (m_pendingIsKey) m_groupStart = *pSlot - m_keyReference;
    ++m_references;
    m_lastIsB = FALSE;
  }
  ++m_decoded;
  return TRUE;
}
