// Error codes in the words of the engine's messages.
#pragma once

#include <objbase.h>

#include <string>

namespace engine {

// What the code means to a user ("no such file", "permission denied", "the disk is full"), "" for a code
// without words of its own.
std::string ErrorWords(HRESULT hr);

// The words with the code after them in parentheses, or "error CODE" when the code has no words.
std::string ErrorWithCode(HRESULT hr);

}  // namespace engine
