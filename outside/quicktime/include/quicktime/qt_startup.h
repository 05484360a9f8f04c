// Start and end of the QuickTime environment. This layer has no process-wide state to set up: the calls answer
// noErr and may be made any number of times.
#pragma once

#include "quicktime/qt_types.h"

OSErr InitializeQTML(int32_t flags);
void TerminateQTML();
OSErr EnterMovies();
void ExitMovies();
