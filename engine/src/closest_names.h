// Names of a list that a mistyped name probably meant, for messages that say which name to use.
#pragma once

#include <string>
#include <vector>

namespace engine {

// At most `most` names of the list close to name, compared by their letters and digits without regard to case,
// the closest first (the list's order among equals): names that hold the given text whole, then those a few
// typed letters away; when none is, those that share a word of it (a number of a raster or a rate). None when
// nothing is close.
std::vector<std::string> ClosestNames(const std::string& name, const std::vector<std::string>& names,
                                      size_t most = 3);

// "did you mean "A" or "B"? " for the closest names, or "" when there are none.
std::string DidYouMean(const std::string& name, const std::vector<std::string>& names);

}  // namespace engine
