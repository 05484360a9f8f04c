#include "LimitSettings.h"

#include <charconv>
#include <cstdio>

namespace {

std::string Number(DWORD value) { return std::to_string(value); }

// What a setting takes, for the line of a value it refuses.
std::string Takes(const LimitPair& pair, DWORD minimum, DWORD maximum, DWORD multipleOf) {
  const std::string what =
      std::string(pair.name) + " takes " + (multipleOf > 1 ? "a multiple of " + Number(multipleOf) : "a whole number");
  // Both bounds, also for a setting that takes any DWORD: a value past it is refused too.
  return what + " from " + Number(minimum) + " to " + Number(maximum);
}

}  // namespace

bool SplitLimitPairs(std::string_view text, std::vector<LimitPair>* pPairs, LimitsProblem* pProblem) {
  pPairs->clear();
  const std::string_view whole = text;
  while (!text.empty()) {
    const size_t comma = text.find(',');
    const std::string_view item = text.substr(0, comma);
    text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
    const size_t equals = item.find('=');
    // An empty pair is shown in the text it stands in.
    if (item.empty()) {
      *pProblem = {std::string(whole), "an empty pair: pairs are name=value, separated by single commas", {}};
      return false;
    }
    if (equals == std::string_view::npos || equals == 0) {
      *pProblem = {std::string(item), "no name=value pair: pairs are name=value, separated by commas", {}};
      return false;
    }
    constexpr std::string_view kSpaces = " \t";
    if (kSpaces.find(item.front()) != std::string_view::npos || kSpaces.find(item.back()) != std::string_view::npos ||
        kSpaces.find(item[equals - 1]) != std::string_view::npos ||
        (equals + 1 < item.size() && kSpaces.find(item[equals + 1]) != std::string_view::npos)) {
      *pProblem = {std::string(item), "spaces around a pair or its \"=\": pairs are name=value, separated by commas alone",
                   {}};
      return false;
    }
    pPairs->push_back({item, item.substr(0, equals), item.substr(equals + 1)});
  }
  return true;
}

bool ReadLimitValue(const LimitPair& pair, DWORD minimum, DWORD maximum, DWORD multipleOf, DWORD* pValue,
                    LimitsProblem* pProblem) {
  unsigned long long number = 0;
  const std::string_view value = pair.value;
  const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), number);
  const bool read = !value.empty() && error == std::errc() && end == value.data() + value.size();
  if (read && number >= minimum && number <= maximum && number % (multipleOf ? multipleOf : 1) == 0) {
    *pValue = static_cast<DWORD>(number);
    return true;
  }
  std::string why = Takes(pair, minimum, maximum, multipleOf);
  // A value that runs on into another pair was separated by something else than a comma.
  if (!read && value.find_first_of(";:= \t|") != std::string_view::npos) why += "; pairs are separated by commas";
  *pProblem = {std::string(pair.text), why, {}};
  return false;
}

std::string ShownLimitText(std::string_view text) {
  // From the environment: shown on one line, and a long text in part.
  constexpr size_t kShown = 64;
  std::string shown;
  for (size_t i = 0; i < text.size() && i < kShown; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7F) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
      shown += escaped;
    } else {
      shown += static_cast<char>(c);
    }
  }
  if (text.size() > kShown) shown += "... (" + Number(static_cast<DWORD>(text.size())) + " bytes)";
  return shown;
}

LimitsProblem UnknownLimitName(const LimitPair& pair) {
  return {std::string(pair.text), "no setting is named " + ShownLimitText(pair.name), std::string(pair.name)};
}

std::string LimitsProblemLine(const char* variable, const LimitsProblem& problem) {
  return std::string(variable) + ": \"" + ShownLimitText(problem.pair) + "\": " + problem.why;
}
