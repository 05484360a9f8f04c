#include "CaptureLimits.h"

CaptureLimits& CaptureDefaultLimits() {
  static CaptureLimits limits;
  return limits;
}
