#pragma once
#include "com/guid.h"
