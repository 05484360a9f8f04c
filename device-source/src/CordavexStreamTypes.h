// The stream types a capture asks the device for, indexed by the first four characters of the clip name
// (compared case-sensitively); a clip that matches none asks for plain DV.
#pragma once

#include "CordavexSession.h"

struct CordavexStreamTypeEntry {
  char clipPrefix[5];
  CordavexStreamType type;
};

inline constexpr CordavexStreamTypeEntry kCordavexStreamTypes[] = {
    {"IMX3", {"IMX?type=30MB", 30000000}},
    {"IMX4", {"IMX?type=40MB", 40000000}},
    {"IMX5", {"IMX?type=50MB", 50000000}},
    {"DVHD", {"DV?type=DVHD", 25000000}},
    {"MPEG", {"IMX?type=50MASTER", 50000000}},
    {"DVCP", {"DV?type=DVCPRO", 25000000}},
};

inline constexpr CordavexStreamType kCordavexDefaultStreamType = {"DV?type=DV", 25000000};
