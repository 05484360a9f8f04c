// The limits variables of the capture components (ZARN_WIRESOURCE_LIMITS, ZARN_WIRELODE_LIMITS): name=value
// pairs separated by commas, each value a decimal number. Each variable reads its text against tables of the
// names it takes; a text with a pair it does not take changes nothing, and the pair is named, so that a
// misspelt name or a stray separator never leaves a job on the defaults without a word.
#pragma once

#include <windows.h>

#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// One name a variable takes: the values it allows and where a value goes in the variable's limits.
template <class Limits>
struct LimitSetting {
  const char* name;
  DWORD minimum;
  DWORD maximum;
  DWORD multipleOf;   // 1: any value in the range
  void (*put)(Limits& limits, DWORD value);
};

// Why a variable's text is refused: the pair as the text holds it, and what is wrong with it. unknownName is
// the pair's name when no setting has it.
struct LimitsProblem {
  std::string pair;
  std::string why;
  std::string unknownName;
};

// A pair of the text: the pair as it stands, its name and its value as text.
struct LimitPair {
  std::string_view text;
  std::string_view name;
  std::string_view value;
};

// Cuts the text at its commas (one after the last pair is allowed); false with *pProblem for a pair without "=".
bool SplitLimitPairs(std::string_view text, std::vector<LimitPair>* pPairs, LimitsProblem* pProblem);
// The problem of a pair whose name no setting has.
LimitsProblem UnknownLimitName(const LimitPair& pair);
// The pair's value as a number within what the setting allows; false with pProblem->why saying what it takes.
bool ReadLimitValue(const LimitPair& pair, DWORD minimum, DWORD maximum, DWORD multipleOf, DWORD* pValue,
                    LimitsProblem* pProblem);

template <class Limits>
using LimitTable = std::span<const LimitSetting<Limits>>;

// Reads text against the tables into *pLimits; false, with *pLimits unchanged, at the first pair not taken.
template <class Limits>
bool ReadLimitSettings(std::string_view text, std::initializer_list<LimitTable<Limits>> tables, Limits* pLimits,
                       LimitsProblem* pProblem) {
  std::vector<LimitPair> pairs;
  if (!SplitLimitPairs(text, &pairs, pProblem)) return false;
  Limits limits = *pLimits;
  for (const LimitPair& pair : pairs) {
    const LimitSetting<Limits>* found = nullptr;
    for (const LimitTable<Limits>& table : tables)
      for (const LimitSetting<Limits>& setting : table)
        if (!found && pair.name == setting.name) found = &setting;
    if (!found) {
      *pProblem = UnknownLimitName(pair);
      return false;
    }
    DWORD value = 0;
    if (!ReadLimitValue(pair, found->minimum, found->maximum, found->multipleOf, &value, pProblem)) return false;
    found->put(limits, value);
  }
  *pLimits = limits;
  return true;
}

// Every name of the tables, in their order.
template <class Limits>
std::vector<std::string> LimitSettingNames(std::initializer_list<LimitTable<Limits>> tables) {
  std::vector<std::string> names;
  for (const LimitTable<Limits>& table : tables)
    for (const LimitSetting<Limits>& setting : table) names.push_back(setting.name);
  return names;
}

// Text from the variable as a line shows it: control characters as \xNN, and a long text cut with its length.
std::string ShownLimitText(std::string_view text);
// The one line of a refused text, without the program's name: "ZARN_X_LIMITS: "pair": why".
std::string LimitsProblemLine(const char* variable, const LimitsProblem& problem);
