// The QuickTime interfaces the components call, as a layer over libavcodec and the file system.
#pragma once

#include "quicktime/qt_components.h"
#include "quicktime/qt_corefoundation.h"
#include "quicktime/qt_datahandler.h"
#include "quicktime/qt_descriptions.h"
#include "quicktime/qt_endian.h"
#include "quicktime/qt_fonts.h"
#include "quicktime/qt_image.h"
#include "quicktime/qt_matrix.h"
#include "quicktime/qt_memory.h"
#include "quicktime/qt_moviefiles.h"
#include "quicktime/qt_movies.h"
#include "quicktime/qt_offscreen.h"
#include "quicktime/qt_samples.h"
#include "quicktime/qt_startup.h"
#include "quicktime/qt_timecode.h"
#include "quicktime/qt_types.h"
