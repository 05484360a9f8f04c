#pragma once
#include "com/unknown.h"
