// The QuickTime interfaces the components call, as a layer over libavcodec.
#pragma once

#include "quicktime/qt_image.h"
#include "quicktime/qt_memory.h"
#include "quicktime/qt_offscreen.h"
#include "quicktime/qt_startup.h"
#include "quicktime/qt_types.h"
