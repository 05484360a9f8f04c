// The stream types the device serves, by the name a request asks for ("type=DVCPRO"), with the video codec
// codes of the clips each may carry and the pictures it sends at each of the device's two rates.
#pragma once

#include "KEMUFormat.h"

#include <string>

// A picture a stream type sends; a width of 0 takes any width.
struct ServedPicture {
  DWORD width;
  DWORD height;
};

struct ServedStreamType {
  const char* name;
  const char* codecs[8];     // four-character codes; the rest null
  // The pictures at 29.97 and at 25 frames per second; a height of 0 ends a list, and a list without any
  // takes any picture (the stream types whose pictures the device does not fix).
  ServedPicture ntsc[3];
  ServedPicture pal[3];
};

// Null for a name the device does not serve.
const ServedStreamType* FindServedStreamType(const std::string& name);
bool CarriesCodec(const ServedStreamType& type, DWORD fourCC);
// Whether the type sends a picture of that size at the device's rate (pal: 25 frames per second, else 29.97).
bool SendsPicture(const ServedStreamType& type, bool pal, DWORD width, DWORD height);
// The pictures it sends at that rate, for messages: "720 x 480 or 720 x 486", "1080 lines".
std::string ServedPicturesText(const ServedStreamType& type, bool pal);
// "DV, DVCPRO, ...": every name, for messages.
std::string ServedStreamTypeNames();
