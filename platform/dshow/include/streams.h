// The media base classes.
#pragma once

#include <dshow.h>

#include "dshow/allocator.h"
#include "dshow/base.h"
#include "dshow/filter.h"
#include "dshow/graph.h"
#include "dshow/media_type.h"
#include "dshow/registration.h"
#include "dshow/seeking.h"
#include "dshow/source.h"
