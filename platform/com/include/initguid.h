// DEFINE_GUID always defines its GUID (inline), so there is nothing to switch on here.
#pragma once
#include "com/guid.h"
