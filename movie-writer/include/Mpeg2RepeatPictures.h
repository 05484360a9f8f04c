// Coded MPEG-2 pictures that show a picture the decoder already holds, for the slot of a long-GOP frame that
// cannot be decoded: every macroblock is predicted from a reference picture with a zero motion vector and
// carries no coefficients, so the decoded picture is that reference, sample for sample. A frame picture of
// slices that code their first and last macroblock and skip the rest; a few hundred bytes at HD rasters.
#pragma once

#include "Mpeg2Headers.h"

#include <windows.h>

#include <vector>

enum class Mpeg2Repeat {
  NewerReference,         // a P picture: the newer of the two reference pictures again (it becomes a reference)
  OlderReference,         // a B picture: the older reference picture again (shown before the newer one)
  NewerReferenceBefore,   // a B picture: the newer reference picture, shown before it (where no older one is)
};

// Whether pictures of this stream can be made: MPEG-2 (a sequence extension) of at most 2800 lines and 175
// macroblock rows, whose slices need no vertical position extension.
BOOL CanRepeatMpeg2Pictures(const Mpeg2SequenceInfo& sequence);

// The picture's bytes: picture header (its temporal reference, modulo 1024), picture coding extension (frame
// structure, frame prediction, the field order and progressive flag given) and one slice per macroblock row.
// FALSE, with nothing made, for a stream CanRepeatMpeg2Pictures refuses or when memory runs out.
BOOL MakeMpeg2RepeatPicture(const Mpeg2SequenceInfo& sequence, Mpeg2Repeat kind, LONG temporalReference,
                            BOOL topFieldFirst, BOOL progressiveFrame, std::vector<BYTE>* pPicture);
