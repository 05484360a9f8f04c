// COM references of the engine's own code: a released-on-scope-exit pointer, QueryInterface into one, and the
// text form of an HRESULT for messages.
#pragma once

#include <com/ref.h>
#include <objbase.h>

#include <string>

namespace engine {

using com::Query;
using com::Ref;

// "0x8004005E".
std::string HrText(HRESULT hr);
// Two lower-case hex digits per byte.
std::string HexBytes(const BYTE* p, size_t n);

}  // namespace engine
