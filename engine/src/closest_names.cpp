#include "closest_names.h"

#include <algorithm>
#include <cctype>
#include <numeric>

namespace engine {
namespace {

// Letters and digits only, in lower case: "DVCPROHD" and "mpeg4" are then as close as their names get.
std::string Comparable(const std::string& text) {
  std::string result;
  for (char c : text)
    if (std::isalnum(static_cast<unsigned char>(c)))
      result += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return result;
}

// Letters to insert, delete or change to turn a into b.
size_t EditDistance(const std::string& a, const std::string& b) {
  std::vector<size_t> row(b.size() + 1);
  std::iota(row.begin(), row.end(), size_t{0});
  for (size_t i = 1; i <= a.size(); ++i) {
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

}  // namespace

std::vector<std::string> ClosestNames(const std::string& name, const std::vector<std::string>& names, size_t most) {
  const std::string wanted = Comparable(name);
  if (wanted.empty()) return {};
  // A third of the typed letters may be wrong, and two in any case.
  const size_t allowed = std::max<size_t>(2, wanted.size() / 3);
  struct Candidate {
    size_t score;
    size_t index;
  };
  std::vector<Candidate> close;
  for (size_t i = 0; i < names.size(); ++i) {
    const std::string candidate = Comparable(names[i]);
    if (candidate.find(wanted) != std::string::npos) {
      close.push_back({0, i});
    } else if (const size_t distance = EditDistance(wanted, candidate); distance <= allowed) {
      close.push_back({distance, i});
    }
  }
  std::stable_sort(close.begin(), close.end(),
                   [](const Candidate& a, const Candidate& b) { return a.score < b.score; });
  std::vector<std::string> result;
  for (size_t i = 0; i < close.size() && i < most; ++i) result.push_back(names[close[i].index]);
  return result;
}

std::string DidYouMean(const std::string& name, const std::vector<std::string>& names) {
  const std::vector<std::string> closest = ClosestNames(name, names);
  if (closest.empty()) return {};
  std::string text = "did you mean ";
  for (size_t i = 0; i < closest.size(); ++i) {
    if (i) text += i + 1 == closest.size() ? " or " : ", ";
    text += "\"" + closest[i] + "\"";
  }
  return text + "? ";
}

}  // namespace engine
