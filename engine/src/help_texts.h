// The commands' help texts, compiled in from engine/help/NAME.txt, which `./zarn COMMAND --help` prints as well
// before anything is built.
#pragma once

#include <cstddef>

namespace engine {

struct HelpTextEntry {
  const char* command;
  const char* text;   // usage lines, a line on what the command does, its options, an example
};

extern const HelpTextEntry kHelpTexts[];
extern const size_t kHelpTextCount;

}  // namespace engine
