#include "Mpeg2DecodeChain.h"

namespace {

// Temporal references count modulo 1024; a group of pictures starts them again, the slot before its first being
// kGroupStart.
constexpr LONG kReferenceMask = 0x3FF;
constexpr LONG kGroupStart = kReferenceMask;
// A P picture comes after the reference before it by less than this.
constexpr LONG kMaxReferenceStep = 512;

// How far temporal reference `to` comes after `from`.
LONG Ahead(LONG from, LONG to) { return (to - from) & kReferenceMask; }

}  // namespace

BOOL CMpeg2DecodeChain::Take(const BYTE* pFrame, size_t size) {
  Mpeg2PictureInfo picture;
  if (size == 0 || !pFrame || FAILED(ParseMpeg2Picture(pFrame, size, &picture))) {
    ++m_lost;
    m_framesBeforeStart = m_framesBeforeStart || !m_started;
    m_refusedBeforeFirst = !m_started || m_leading > 0;
    if (m_leading > 0) --m_leading;
    return FALSE;
  }
  const LONG lost = m_lost;
  m_lost = 0;
  m_refusedBeforeFirst = FALSE;
  const BOOL leading = m_leading > 0;
  if (leading && picture.pictureType == kMpeg2BPicture)
    --m_leading;
  else
    m_leading = 0;
  const BOOL taken = TakePicture(picture, lost);
  if (!taken) m_refusedBeforeFirst = !m_started || (leading && picture.pictureType == kMpeg2BPicture);
  // The slots after a B picture shown before the first I picture (a closed GOP's) are not before the first picture.
  if (taken && picture.pictureType == kMpeg2BPicture) m_leading = 0;
  m_framesBeforeStart = m_framesBeforeStart || !m_started;
  return taken;
}

BOOL CMpeg2DecodeChain::TakePicture(const Mpeg2PictureInfo& picture, LONG lost) {
  const LONG reference = picture.temporalReference & kReferenceMask;
  if (!m_started) {
    if (picture.pictureType != kMpeg2IPicture || !picture.sequenceHeader) return FALSE;
    m_started = TRUE;
    m_newerValid = TRUE;
    m_olderValid = FALSE;
    // The B pictures an open GOP shows before it are predicted from a picture before the start. Those of a
    // closed GOP are not, but after frames whose slots the first picture shows they are not taken either: a
    // movie shows no picture before its first one.
    m_backwardOnly = picture.closedGop && !m_framesBeforeStart;
    m_newer = reference;
    m_takenReference = reference;
    m_lastBetween = kGroupStart;
    m_leading = Ahead(kGroupStart, reference) - 1;
    return TRUE;
  }
  // The B pictures still to come between the two references; lost frames beyond them held a reference picture.
  const LONG missing = Ahead(m_lastBetween, m_newer) - 1;
  switch (picture.pictureType) {
    case kMpeg2IPicture: {
      const BOOL referenceLost = lost > missing;
      m_olderValid = m_newerValid && !referenceLost;
      // Without a GOP header the numbering goes on from the last reference picture taken: a chain behind this
      // one, which sees the pictures this one refused as lost frames, knows no other.
      m_lastBetween = picture.groupHeader ? kGroupStart : m_takenReference;
      m_backwardOnly = picture.groupHeader && picture.closedGop;
      m_newer = reference;
      m_takenReference = reference;
      m_newerValid = TRUE;
      return TRUE;
    }
    case kMpeg2PPicture: {
      const LONG step = Ahead(m_newer, reference);
      const BOOL referenceLost = lost > missing || step == 0 || step >= kMaxReferenceStep;
      const BOOL valid = m_newerValid && !referenceLost;
      m_olderValid = valid;
      m_newerValid = valid;
      m_backwardOnly = FALSE;
      m_lastBetween = m_newer;
      m_newer = reference;
      if (valid) m_takenReference = reference;
      return valid;
    }
    case kMpeg2BPicture: {
      const LONG step = Ahead(m_lastBetween, reference);
      if (step == 0 || step > missing || lost > step - 1) {
        // Not shown between the two references, or after more lost frames than B pictures fit before it: a
        // reference picture was lost before it.
        m_newerValid = FALSE;
        m_olderValid = FALSE;
        return FALSE;
      }
      m_lastBetween = reference;
      return m_newerValid && (m_olderValid || m_backwardOnly);
    }
    default:
      return FALSE;
  }
}
