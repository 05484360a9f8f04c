// The media layer's interfaces, records, GUIDs and result codes.
#pragma once

#include <objbase.h>
#include <oleauto.h>

#include "dshow/errors.h"
#include "dshow/guids.h"
#include "dshow/interfaces.h"
#include "dshow/types.h"
