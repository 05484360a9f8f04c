// The "PIN FIELD VALUE" lines of a media type that `zarn extract` writes into mediatypes.txt.
#pragma once

#include <streams.h>

#include <ostream>
#include <string>

namespace engine {

void WriteMediaType(std::ostream& out, const std::string& pin, const AM_MEDIA_TYPE& mt);

}  // namespace engine
