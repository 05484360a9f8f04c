// Which frames of a long-GOP MPEG-2 stream a decoder can show, taken one by one in decode order. A decoder starts
// at an I picture after a sequence header; P and B pictures are predicted from the pictures before them, so a
// lost frame (empty, or without a picture header) takes with it every frame up to the next I picture; and the B
// pictures that follow such a starting I picture in an open GOP are predicted from a picture that is not there.
// The engine's look at the frames and the movie writer keep one chain each, fed the same frames, and so agree on
// which frames keep their slots with a picture shown before.
#pragma once

#include "Mpeg2Headers.h"

#include <windows.h>

#include <cstddef>

class CMpeg2DecodeChain {
 public:
  // emptyMayBeRefused: an empty frame may be one that a chain before this one refused (the writer behind the
  // engine's look), and a frame with data one that it took. Among the B pictures after a starting I picture an
  // empty frame then loses nothing more, and a B picture with data is taken; an I picture after empty frames may
  // be where that chain started again.
  explicit CMpeg2DecodeChain(BOOL emptyMayBeRefused = FALSE) : m_emptyMayBeRefused(emptyMayBeRefused) {}

  // TRUE when the frame's picture can be decoded after the frames taken before; size 0 for an empty frame.
  BOOL Take(const BYTE* pFrame, size_t size);
  // A frame with a picture has been taken.
  BOOL Started() const { return m_started; }
  // The last frame refused is shown before the first picture: it came before it, or it is one of the B pictures
  // that precede the first I picture of an open GOP in display order.
  BOOL RefusedBeforeFirstPicture() const { return m_refusedBeforeFirst; }

 private:
  BOOL m_emptyMayBeRefused;
  BOOL m_started = FALSE;
  BOOL m_broken = FALSE;    // a frame was lost since the last I picture
  BOOL m_leadingB = FALSE;  // after a starting I picture of an open GOP, until the next I or P picture
  BOOL m_emptySince = FALSE;  // an empty frame came since the last picture taken
  BOOL m_firstLeading = FALSE;  // the B pictures refused are those of the first I picture
  BOOL m_refusedBeforeFirst = FALSE;
};
