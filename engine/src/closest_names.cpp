#include "closest_names.h"

#include <algorithm>
#include <cctype>
#include <numeric>
#include <set>
#include <utility>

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

// The words of a name, letters and digits apart ("720p" is "720" and "p"), in lower case; single characters
// ("x" of a raster) say nothing.
std::set<std::string> Words(const std::string& text) {
  std::set<std::string> words;
  std::string word;
  const auto kind = [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return std::isdigit(u) ? 1 : std::isalpha(u) ? 2 : 0;
  };
  for (size_t i = 0; i <= text.size(); ++i) {
    const int k = i < text.size() ? kind(text[i]) : 0;
    if (!word.empty() && k != kind(word.back())) {
      if (word.size() > 1) words.insert(word);
      word.clear();
    }
    if (k) word += static_cast<char>(std::tolower(static_cast<unsigned char>(text[i])));
  }
  return words;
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
  if (close.empty()) {
    // Nothing a few letters away (a name of another list, "NTSC (720 x 480)" for a codec of HD profiles): the
    // names that share the most of its words, a raster's or a rate's number, the fewest letters away first.
    const std::set<std::string> typed = Words(name);
    std::vector<std::pair<size_t, Candidate>> sharing;
    for (size_t i = 0; i < names.size(); ++i) {
      const std::set<std::string> words = Words(names[i]);
      const size_t shared = static_cast<size_t>(std::count_if(
          typed.begin(), typed.end(), [&words](const std::string& w) { return words.count(w) > 0; }));
      if (shared > 0) sharing.push_back({shared, {EditDistance(wanted, Comparable(names[i])), i}});
    }
    std::stable_sort(sharing.begin(), sharing.end(), [](const auto& a, const auto& b) {
      return a.first != b.first ? a.first > b.first : a.second.score < b.second.score;
    });
    for (const auto& entry : sharing) close.push_back(entry.second);
  } else {
    std::stable_sort(close.begin(), close.end(),
                     [](const Candidate& a, const Candidate& b) { return a.score < b.score; });
  }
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
