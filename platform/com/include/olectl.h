// SELFREG_E_CLASS and SELFREG_E_TYPELIB live with the other COM HRESULTs.
#pragma once
#include "com/comerror.h"
