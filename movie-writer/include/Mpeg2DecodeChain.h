// Which frames of a long-GOP MPEG-2 stream a decoder can show, taken one by one in decode order. A decoder starts
// at an I picture after a sequence header. A P picture is predicted from the reference picture (I or P) decoded
// before it, a B picture from the two before it (the B pictures a closed GOP shows before its I picture from that
// I picture alone), so a picture is lost with every reference it is predicted from, directly or through others.
// Nothing is predicted from a B picture: a lost one costs its own slot. The B pictures shown before the first I
// picture are not taken when they are predicted from a picture before it, nor when frames came before it: the
// slots of those frames show the first picture, which a movie shows first.
//
// What a lost frame (empty, or without a picture header) held, the pictures after it tell: the pictures shown
// between two reference pictures are B pictures decoded after both, each temporal reference once. Lost frames that
// fit the B pictures still missing between the two references were B pictures; a frame more, or a picture whose
// temporal reference does not follow, means a reference picture was lost, and with it every picture up to the next
// I picture, and the B pictures of an open GOP that are shown before that I picture.
//
// The engine's look at the frames and the movie writer keep one chain each: the writer, behind the engine, sees
// the frames the engine refused as empty ones, and takes the same pictures.
#pragma once

#include "Mpeg2Headers.h"

#include <windows.h>

#include <cstddef>

class CMpeg2DecodeChain {
 public:
  // TRUE when the frame's picture can be decoded after the frames taken before; size 0 for an empty frame.
  BOOL Take(const BYTE* pFrame, size_t size);
  // A frame with a picture has been taken.
  BOOL Started() const { return m_started; }
  // The last frame refused is shown before the first picture: it came before it in decode order, or it is one of
  // the B pictures of an open GOP that are shown before its first I picture.
  BOOL RefusedBeforeFirstPicture() const { return m_refusedBeforeFirst; }

 private:
  BOOL TakePicture(const Mpeg2PictureInfo& picture, LONG lost);

  BOOL m_started = FALSE;
  BOOL m_newerValid = FALSE;     // the newer of the last two reference pictures can be shown
  BOOL m_olderValid = FALSE;     // the older one can, for the B pictures between them
  BOOL m_backwardOnly = FALSE;   // those B pictures are shown before the I picture of a closed GOP
  LONG m_newer = 0;              // temporal reference of the newer reference picture
  LONG m_takenReference = 0;     // of the last reference picture taken
  LONG m_lastBetween = 0;        // of the last picture read between the two: the older reference, or a B picture
  LONG m_lost = 0;               // frames lost since the last picture read
  LONG m_leading = 0;            // frames after the first I picture still shown before it
  BOOL m_framesBeforeStart = FALSE;
  BOOL m_refusedBeforeFirst = FALSE;
};
