#include "CentunpackTrace.h"

void DebugPrint(LPCSTR, ...) {}
