// The stream types the device serves, by the name a request asks for ("type=DVCPRO"), with the video codec
// codes of the clips each may carry.
#pragma once

#include "KEMUFormat.h"

#include <string>

struct ServedStreamType {
  const char* name;
  const char* codecs[8];   // four-character codes; the rest null
};

// Null for a name the device does not serve.
const ServedStreamType* FindServedStreamType(const std::string& name);
bool CarriesCodec(const ServedStreamType& type, DWORD fourCC);
// "DV, DVCPRO, ...": every name, for messages.
std::string ServedStreamTypeNames();
