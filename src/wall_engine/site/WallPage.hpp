#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "wall_engine/Settings.hpp"

namespace wall_engine {

/// How an update with message lines went.
struct WallUpdate {
  /// The page was replaced: some of the lines were not on it yet.
  bool written = false;
  /// Message lines left out because their block's line already stands on the page (or earlier in
  /// the same batch).
  std::size_t leftOut = 0;
  /// Why nothing was written at all: the work a person left half done in the site's working copy
  /// ("a rebase is in progress in ...").
  std::optional<std::string> halfDone;
};

/// addMessageLines on the wall page: `siteDirectory` followed directly by `wallFileName`, with the
/// marker `wallMarker` and the links of `explorerTransactionUrl`. Throws WallUpdateError.
WallUpdate updateWall(const std::vector<std::string>& lines, const EngineSettings& settings);

/// updateWallPage for a batch of message lines as the engine renders them (a line begins with its
/// indentation and its link `<a href="` + `explorerTransactionUrl` + block hash + `">` and the
/// grey time stamp; the batch is one text cut into pieces anywhere): each block's line goes on
/// the page at most once. While the page is checked, the links of the batch's blocks are looked
/// for on it; a line whose block is linked there, or on a line before it in the batch, is left
/// out. The page is left untouched when nothing is left. So a batch made again after a stop
/// between the wall update and the record of the height doubles nothing. Throws WallUpdateError
/// as updateWallPage does.
WallUpdate addMessageLines(const std::filesystem::path& page, const std::vector<std::string>& lines,
                           std::string_view marker, std::string_view explorerTransactionUrl);

/// Puts `lines` (message lines, each ending in a line feed) directly behind the start tag of the
/// page's marker element, the first element of the document at `page` (a template's contents not
/// counted) whose start tag in the page's normal form is `marker`: the page is parsed as an HTML
/// document and serialised again (the wrapper "<html><head></head><body>" ... "</body></html>"
/// removed), then "\n" and the lines are inserted; inside the marker element "{{" and "{%" are
/// written with "&#123;" so the site generator's templates cannot form there. The page is
/// replaced atomically and keeps its mode. Throws WallUpdateError naming the page and the reason
/// when the page cannot be read, is not valid UTF-8, needs more parser work than its size allows
/// (html::Document::workExhausted: the page written back would not be the one a browser reads),
/// holds no marker, holds it inside an element that cannot keep the lines inside the marker
/// (html::unguardedAncestor, named), or cannot be written; the page is then left untouched.
void updateWallPage(const std::filesystem::path& page, const std::vector<std::string>& lines,
                    std::string_view marker);

/// The blocks of `hashes` (lower-case hash texts) whose message lines stand on the wall page at
/// `page` (lines as detail::pagePieces finds them), in page order, each once. Throws
/// WallUpdateError when the page cannot be read or is not valid UTF-8.
std::vector<std::string> messageLinesOnPage(const std::filesystem::path& page, const std::vector<std::string>& hashes);

/// Removes the message lines of the blocks `hashes` from the wall page at `page`, each from its
/// indentation to the line feed behind its line break, and keeps every other byte as it is; the
/// page is replaced atomically (keeping its mode) when a line went, and left alone otherwise.
/// Yields the blocks whose lines went, in page order, each once. Throws WallUpdateError when the
/// page cannot be read or written or is not valid UTF-8.
std::vector<std::string> takeDownMessageLines(const std::filesystem::path& page,
                                              const std::vector<std::string>& hashes);

/// How many elements of the page at `page` have `marker` as their start tag in the page's normal
/// form, a template's contents not counted (read as updateWallPage reads it, never written).
/// Throws WallUpdateError when the page cannot be read, is not valid UTF-8, needs more parser work
/// than its size allows, or holds its (first) marker inside an element that cannot keep the lines
/// inside it, with the texts of updateWallPage.
std::size_t countWallMarkers(const std::filesystem::path& page, std::string_view marker);

}  // namespace wall_engine
