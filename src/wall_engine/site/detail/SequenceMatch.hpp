#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

namespace wall_engine::detail {

/// Pairs of equal elements of `a` and `b`, (index in a, index in b), ascending in both: a common
/// subsequence, as a diff of the two sees them unchanged. Found as patience diff finds it: the
/// common start and end first, then the elements that occur once in each as anchors (their longest
/// run in the same order), then the same again between the anchors; a stretch without such an
/// element gets a longest common subsequence when it is small. The work is bounded by a multiple
/// of the two lengths: past it, what is left counts as replaced, which is still a correct diff.
std::vector<std::pair<std::size_t, std::size_t>> matchSequences(std::span<const std::uint32_t> a,
                                                                std::span<const std::uint32_t> b);

}  // namespace wall_engine::detail
