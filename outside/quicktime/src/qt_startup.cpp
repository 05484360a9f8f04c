#include "quicktime/qt_startup.h"

OSErr InitializeQTML(int32_t) { return noErr; }

void TerminateQTML() {}

OSErr EnterMovies() { return noErr; }

void ExitMovies() {}
