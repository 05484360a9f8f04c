#include "DeviceNetworkLimits.h"

DeviceNetworkLimits& DeviceNetworkDefaultLimits() {
  static DeviceNetworkLimits limits;
  return limits;
}
