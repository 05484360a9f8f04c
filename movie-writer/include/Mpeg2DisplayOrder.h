// The display slot of each sample of a long-GOP MPEG-2 movie, as a decoder shows them: a B picture when it is
// decoded, an I or P picture when the next I or P picture is decoded (or at the end). Within a group of pictures
// a picture's slot is where the group begins plus its temporal reference; a movie's first picture, when its
// group is open, is shown first, since its leading B pictures cannot be decoded without the group before. So is
// a first picture after slots held for the frames before it: those slots show it, and the B pictures its group
// shows before it are not taken (a closed group's too).
//
// A stand-in takes the slot of a picture that cannot be decoded and shows the picture shown before it: a B
// picture repeating the older reference (or the last B picture again) while slots before the pending reference
// are still free, else a P picture repeating the newer one, which is then shown. Before the B pictures a closed
// group shows before its first I picture nothing is shown: there a B picture shows that I picture. Slots so rise one by one, and a
// sample's display offset is its slot less its place in decode order.
#pragma once

#include "Mpeg2Headers.h"

#include <windows.h>

class CMpeg2DisplayOrder {
 public:
  enum class StandIn {
    RepeatNewer,   // a P picture repeating the newer reference picture
    RepeatOlder,   // a B picture repeating the older reference picture
    RepeatLastB,   // the last sample, a B picture, once more
    RepeatNewerBefore,   // a B picture showing the newer reference picture before it (no older one)
  };

  // Frames came before the first picture, whose slots follow it as stand-ins: it is shown first.
  void HoldSlotsBeforeFirstPicture() { m_heldBeforeFirst = TRUE; }
  // Samples taken so far: the decode position of the next one.
  LONGLONG Decoded() const { return m_decoded; }
  // The slot of a decoded picture; -1, with nothing taken, when its temporal reference puts it where the
  // pictures before it leave no room (a stream out of order): such a picture goes as a stand-in.
  LONGLONG TakePicture(const Mpeg2PictureInfo& picture);
  // The stand-in for the next sample and its slot; FALSE before the first picture, which nothing can repeat.
  // Without bPictures (a low-delay stream, or no B picture can be made) every stand-in is a P picture.
  BOOL TakeStandIn(BOOL bPictures, StandIn* pKind, LONGLONG* pSlot);
  // The temporal reference of a slot in the current group of pictures.
  LONG TemporalReference(LONGLONG slot) const { return static_cast<LONG>(slot - m_groupStart); }

 private:
  LONGLONG m_decoded = 0;
  LONGLONG m_shown = -1;        // the last slot shown
  LONGLONG m_pending = -1;      // the slot of the newer reference picture, shown when the next one comes
  LONGLONG m_groupStart = 0;    // the slot of temporal reference 0 in the current group
  LONG m_keyReference = 0;      // the temporal reference of the group's I picture
  BOOL m_pendingIsKey = FALSE;  // the newer reference is the group's I picture or a repeat of it
  LONG m_references = 0;
  BOOL m_lastIsB = FALSE;       // the last sample is a B picture, shown in the last slot
  BOOL m_heldBeforeFirst = FALSE;
};
