#include "wall_engine/site/detail/SequenceMatch.hpp"

#include <algorithm>
#include <unordered_map>

namespace wall_engine::detail {

namespace {

// A stretch of both sequences still to be matched: [aFrom, aTo) and [bFrom, bTo).
struct Stretch {
  std::size_t aFrom, aTo, bFrom, bTo;
};

// The largest stretch (in cells, its two lengths multiplied) matched by a full longest common
// subsequence table: 4 MiB of counts.
constexpr std::size_t tableCells = std::size_t{1} << 20;

class Matcher {
public:
  Matcher(std::span<const std::uint32_t> a, std::span<const std::uint32_t> b)
      : a_(a), b_(b), budget_(64 * (a.size() + b.size()) + 4096) {}

  std::vector<std::pair<std::size_t, std::size_t>> run() {
    std::vector<Stretch> stack{Stretch{0, a_.size(), 0, b_.size()}};
    while (!stack.empty()) {
      const Stretch stretch = stack.back();
      stack.pop_back();
      match(stretch, stack);
    }
    std::sort(pairs_.begin(), pairs_.end());
    return std::move(pairs_);
  }

private:
  void match(Stretch s, std::vector<Stretch>& stack) {
    while (s.aFrom < s.aTo && s.bFrom < s.bTo && a_[s.aFrom] == b_[s.bFrom]) pairs_.emplace_back(s.aFrom++, s.bFrom++);
    while (s.aFrom < s.aTo && s.bFrom < s.bTo && a_[s.aTo - 1] == b_[s.bTo - 1]) pairs_.emplace_back(--s.aTo, --s.bTo);
    if (s.aFrom == s.aTo || s.bFrom == s.bTo) return;
    const std::size_t size = (s.aTo - s.aFrom) + (s.bTo - s.bFrom);
    if (size > budget_) return;  // the work allowed is used up: the rest counts as replaced
    budget_ -= size;

    const std::vector<std::pair<std::size_t, std::size_t>> anchors = uniqueAnchors(s);
    if (anchors.empty()) {
      if ((s.aTo - s.aFrom) * (s.bTo - s.bFrom) <= tableCells) commonSubsequence(s);
      return;
    }
    std::size_t aFrom = s.aFrom;
    std::size_t bFrom = s.bFrom;
    for (const auto& [ai, bi] : anchors) {
      pairs_.emplace_back(ai, bi);
      stack.push_back(Stretch{aFrom, ai, bFrom, bi});
      aFrom = ai + 1;
      bFrom = bi + 1;
    }
    stack.push_back(Stretch{aFrom, s.aTo, bFrom, s.bTo});
  }

  // The elements that occur once in each side of the stretch, as many as stand in the same order
  // on both sides (patience sorting of their places in b, in the order of their places in a).
  std::vector<std::pair<std::size_t, std::size_t>> uniqueAnchors(const Stretch& s) const {
    struct Seen {
      std::size_t inA = 0, inB = 0;
      std::size_t atA = 0, atB = 0;
    };
    std::unordered_map<std::uint32_t, Seen> seen;
    seen.reserve(s.aTo - s.aFrom);
    for (std::size_t i = s.aFrom; i < s.aTo; ++i) {
      Seen& entry = seen[a_[i]];
      ++entry.inA;
      entry.atA = i;
    }
    for (std::size_t i = s.bFrom; i < s.bTo; ++i) {
      const auto found = seen.find(b_[i]);
      if (found == seen.end()) continue;
      ++found->second.inB;
      found->second.atB = i;
    }
    std::vector<std::pair<std::size_t, std::size_t>> candidates;
    for (std::size_t i = s.aFrom; i < s.aTo; ++i) {
      const Seen& entry = seen.find(a_[i])->second;
      if (entry.inA == 1 && entry.inB == 1) candidates.emplace_back(i, entry.atB);
    }
    if (candidates.empty()) return {};
    // Longest increasing run of the places in b: piles of the smallest last place, with links back.
    std::vector<std::size_t> pileTops;  // index into candidates of each pile's top
    std::vector<std::size_t> previous(candidates.size(), SIZE_MAX);
    for (std::size_t c = 0; c < candidates.size(); ++c) {
      const auto pile = std::lower_bound(pileTops.begin(), pileTops.end(), candidates[c].second,
                                         [&](std::size_t top, std::size_t atB) { return candidates[top].second < atB; });
      if (pile != pileTops.begin()) previous[c] = *(pile - 1);
      if (pile == pileTops.end())
        pileTops.push_back(c);
      else
        *pile = c;
    }
    std::vector<std::pair<std::size_t, std::size_t>> run;
    for (std::size_t c = pileTops.back(); c != SIZE_MAX; c = previous[c]) run.push_back(candidates[c]);
    std::reverse(run.begin(), run.end());
    return run;
  }

  // A longest common subsequence of a small stretch, by the full table of counts.
  void commonSubsequence(const Stretch& s) {
    const std::size_t n = s.aTo - s.aFrom;
    const std::size_t m = s.bTo - s.bFrom;
    // table[i * (m + 1) + j]: the longest common subsequence of a's stretch from i and b's from j.
    std::vector<std::uint32_t> table((n + 1) * (m + 1), 0);
    for (std::size_t i = n; i-- > 0;) {
      for (std::size_t j = m; j-- > 0;) {
        std::uint32_t& cell = table[i * (m + 1) + j];
        if (a_[s.aFrom + i] == b_[s.bFrom + j])
          cell = table[(i + 1) * (m + 1) + j + 1] + 1;
        else
          cell = std::max(table[(i + 1) * (m + 1) + j], table[i * (m + 1) + j + 1]);
      }
    }
    for (std::size_t i = 0, j = 0; i < n && j < m;) {
      if (a_[s.aFrom + i] == b_[s.bFrom + j]) {
        pairs_.emplace_back(s.aFrom + i, s.bFrom + j);
        ++i;
        ++j;
      } else if (table[(i + 1) * (m + 1) + j] >= table[i * (m + 1) + j + 1]) {
        ++i;
      } else {
        ++j;
      }
    }
  }

  std::span<const std::uint32_t> a_;
  std::span<const std::uint32_t> b_;
  std::size_t budget_;
  std::vector<std::pair<std::size_t, std::size_t>> pairs_;
};

}  // namespace

std::vector<std::pair<std::size_t, std::size_t>> matchSequences(std::span<const std::uint32_t> a,
                                                                std::span<const std::uint32_t> b) {
  return Matcher(a, b).run();
}

}  // namespace wall_engine::detail
