#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace wall_engine {

/// How mergeWallPages marks a conflict and brings the pages into one form.
struct WallMergeOptions {
  /// The marker element's start tag (the wallMarker setting): pages that hold it are merged in
  /// the normal form that every wall update writes.
  std::string marker = "<div class=\"excerpt\">";
  /// The length of the conflict markers ("<<<<<<<", "=======", ">>>>>>>").
  std::size_t markerSize = 7;
  /// The names behind the first and the last conflict marker.
  std::string oursLabel = "ours";
  std::string theirsLabel = "theirs";
};

/// A merged wall page.
struct WallMerge {
  std::string text;
  /// The places where both sides changed the same text outside the message lines; each stands
  /// in `text` between conflict markers.
  std::size_t conflicts = 0;
};

/// The three-way merge of a wall page, as a git merge driver makes it: `base` is the common
/// ancestor, `ours` and `theirs` the two sides. The message lines (detail::pagePieces) are merged
/// by block hash: each block's line stands once; a line that either side added is kept, a line
/// of the base that either side removed stays removed (a take-down), and a line that one side
/// changed comes with that change. The rest of the page is merged by its lines of text, as
/// diff3 does: a conflict only where both sides changed the same text outside the message lines;
/// such a conflict holds that text alone, the message lines around it are merged already. New
/// message lines that meet the other side's new text at one place (a line an owner pinned behind
/// the marker) go first, where a wall update puts them. When all three pages hold the marker and
/// are UTF-8, they are merged in the normal form a wall update writes (so that a page written in
/// another form by a person does not conflict with the engine's rewrite of it); otherwise as they
/// are. Work and memory are bounded by a multiple of the pages' sizes.
WallMerge mergeWallPages(std::string_view base, std::string_view ours, std::string_view theirs,
                         const WallMergeOptions& options = {});

/// The page without the second and later lines of a block (`removed` counts them); everything
/// else stays byte for byte.
struct WallLinesOnce {
  std::string text;
  std::size_t removed = 0;
};
WallLinesOnce keepEachLineOnce(std::string_view page);

}  // namespace wall_engine
