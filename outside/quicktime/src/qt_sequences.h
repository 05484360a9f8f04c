// What the off-screen pictures and the two kinds of image sequence tell each other.
#pragma once

#include "quicktime/qt_image.h"

struct OpaqueGrafPort;

// A disposed port is dropped by every sequence drawing into it: their later frames answer paramErr.
void DetachPortFromSequences(OpaqueGrafPort* port);

// A disposed picture is dropped by every compression sequence reading from it.
void ForgetCompressionPicture(OpaqueGrafPort* world);

// Ends a compression sequence (their IDs are negative); false when the ID is not one.
bool EndCompressionSequence(ImageSequence seqID);
