// The media base classes.
#pragma once

#include <dshow.h>

#include "dshow/allocator.h"
#include "dshow/base.h"
#include "dshow/media_type.h"
#include "dshow/registration.h"
