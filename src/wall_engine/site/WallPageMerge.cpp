#include "wall_engine/site/WallPageMerge.hpp"

#include <array>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "wall_engine/detail/Utf8.hpp"
#include "wall_engine/site/detail/PagePieces.hpp"
#include "wall_engine/site/detail/SequenceMatch.hpp"
#include "wall_engine/site/detail/WallPageText.hpp"

namespace wall_engine {

namespace {

using detail::PagePiece;

constexpr std::size_t npos = static_cast<std::size_t>(-1);

// The three pages, in this order everywhere below.
enum Side : std::size_t { base = 0, ours = 1, theirs = 2 };

// A page cut into pieces, each with an id: equal text has equal ids, and a message line's id
// stands for its block, whatever its text.
struct Page {
  std::string_view text;
  std::vector<PagePiece> pieces;
  std::vector<std::uint32_t> ids;
};

bool isLineId(std::uint32_t id) { return (id & 1U) != 0; }
std::size_t lineIndex(std::uint32_t id) { return id >> 1U; }

// A part of one page: its pieces [from, to).
struct Part {
  const Page* page;
  std::size_t from;
  std::size_t to;

  std::size_t size() const { return to - from; }
  const PagePiece& piece(std::size_t i) const { return page->pieces[from + i]; }
  std::uint32_t id(std::size_t i) const { return page->ids[from + i]; }
  std::span<const std::uint32_t> ids() const { return std::span(page->ids).subspan(from, size()); }
};

bool sameIds(const Part& a, const Part& b) {
  const auto x = a.ids();
  const auto y = b.ids();
  return std::equal(x.begin(), x.end(), y.begin(), y.end());
}

// The ids of a part's text that is neither a message line nor blank, and where each stands.
struct PartText {
  std::vector<std::uint32_t> ids;
  std::vector<std::size_t> at;
};

PartText textOf(const Part& part) {
  PartText text;
  for (std::size_t i = 0; i < part.size(); ++i) {
    const PagePiece& piece = part.piece(i);
    if (piece.isMessageLine() || piece.isBlank()) continue;
    text.ids.push_back(part.id(i));
    text.at.push_back(i);
  }
  return text;
}

// One piece of the merged page, before the message lines are settled: a page's piece (a message
// line by its block), or the text of a conflict.
struct Out {
  enum class Kind { text, blank, line, conflict } kind;
  std::string_view text;  // text, blank and conflict
  std::size_t line = 0;   // line: its block's index
};

class Merger {
public:
  Merger(std::array<std::string_view, 3> texts, const WallMergeOptions& options) : options_(options) {
    for (std::size_t side = 0; side < 3; ++side) {
      Page& page = pages_[side];
      page.text = texts[side];
      // A block's second and later lines on one page are dropped before the pages are compared:
      // with each block once on each page, every line that a side keeps stands in a part that
      // the merge writes.
      // As when a line is taken down, a blank line that meets another one where the line stood
      // goes with it.
      std::unordered_set<std::string_view> seen;
      bool dropped = false;
      for (const PagePiece& piece : detail::pagePieces(page.text)) {
        if (piece.isMessageLine() && !seen.insert(piece.hash).second) {
          dropped = true;
          continue;
        }
        if (dropped && piece.isBlank() && !page.pieces.empty() && page.pieces.back().isBlank()) continue;
        dropped = false;
        page.pieces.push_back(piece);
        page.ids.push_back(idOf(piece, side));
      }
    }
  }

  WallMerge run() {
    const std::vector<std::size_t> inOurs = matchedIn(pages_[ours]);
    const std::vector<std::size_t> inTheirs = matchedIn(pages_[theirs]);
    const std::size_t baseSize = pages_[base].pieces.size();
    std::size_t o = 0;
    std::size_t a = 0;
    std::size_t b = 0;
    for (;;) {
      // A stretch that neither side changed.
      std::size_t same = 0;
      while (o + same < baseSize && inOurs[o + same] == a + same && inTheirs[o + same] == b + same) ++same;
      for (std::size_t i = 0; i < same; ++i) emit(Part{&pages_[base], o + i, o + i + 1}, 0);
      o += same;
      a += same;
      b += same;
      if (o == baseSize && a == pages_[ours].pieces.size() && b == pages_[theirs].pieces.size()) break;
      if (same > 0) continue;
      // A stretch that one side or both changed: up to the next piece of the base that both kept.
      std::size_t next = o;
      while (next < baseSize && (inOurs[next] == npos || inTheirs[next] == npos)) ++next;
      const std::size_t aEnd = next < baseSize ? inOurs[next] : pages_[ours].pieces.size();
      const std::size_t bEnd = next < baseSize ? inTheirs[next] : pages_[theirs].pieces.size();
      resolve(Part{&pages_[base], o, next}, Part{&pages_[ours], a, aEnd}, Part{&pages_[theirs], b, bEnd});
      o = next;
      a = aEnd;
      b = bEnd;
    }
    return WallMerge{render(), conflicts_};
  }

private:
  std::uint32_t idOf(const PagePiece& piece, std::size_t side) {
    if (piece.isMessageLine()) {
      const auto [found, added] = lineIds_.try_emplace(piece.hash, lines_.size());
      if (added) lines_.emplace_back();
      Line& line = lines_[found->second];
      if (!line.text[side]) line.text[side] = piece.text;
      return static_cast<std::uint32_t>(found->second << 1U) | 1U;
    }
    const auto [found, added] = textIds_.try_emplace(piece.text, textIds_.size());
    return static_cast<std::uint32_t>(found->second << 1U);
  }

  // For each piece of the base, the piece of `page` that a diff sees it unchanged in, or npos.
  std::vector<std::size_t> matchedIn(const Page& page) const {
    std::vector<std::size_t> matched(pages_[base].pieces.size(), npos);
    for (const auto& [inBase, inPage] : detail::matchSequences(pages_[base].ids, page.ids)) matched[inBase] = inPage;
    return matched;
  }

  void emit(const Part& part, std::size_t i) {
    const PagePiece& piece = part.piece(i);
    if (piece.isMessageLine())
      out_.push_back(Out{Out::Kind::line, {}, lineIndex(part.id(i))});
    else
      out_.push_back(Out{piece.isBlank() ? Out::Kind::blank : Out::Kind::text, piece.text, 0});
  }

  void resolve(const Part& o, const Part& a, const Part& b) {
    if (sameIds(a, o)) return emitAll(b);
    if (sameIds(b, o)) return emitAll(a);
    if (sameIds(a, b)) return emitAll(a);
    const PartText baseText = textOf(o);
    const PartText oursText = textOf(a);
    const PartText theirsText = textOf(b);
    // The side whose text changed (if one did) gives the text; the other side's new lines go in.
    if (theirsText.ids != baseText.ids && oursText.ids == baseText.ids) return place(b, a);
    if (oursText.ids == baseText.ids || oursText.ids == theirsText.ids) return place(a, b);
    if (theirsText.ids == baseText.ids) return place(a, b);
    conflict(a, b);
  }

  void emitAll(const Part& part) {
    for (std::size_t i = 0; i < part.size(); ++i) emit(part, i);
  }

  // The pieces of `frame` with the message lines of `other` that `frame` lacks put in. `other`'s
  // text (blank lines aside) is the base's, cut into stretches by its text lines; each stretch
  // that brings a line goes in right after `frame`'s copy of the last text line before it that
  // `frame` still has (in front of `frame`'s own pieces there), the first stretch at the start.
  void place(const Part& frame, const Part& other) {
    const PartText frameText = textOf(frame);
    const PartText otherText = textOf(other);
    std::vector<std::size_t> inFrame(otherText.ids.size(), npos);
    for (const auto& [inOther, inFrameText] : detail::matchSequences(otherText.ids, frameText.ids))
      inFrame[inOther] = frameText.at[inFrameText];
    std::unordered_set<std::uint32_t> frameLines;
    for (std::size_t i = 0; i < frame.size(); ++i)
      if (isLineId(frame.id(i))) frameLines.insert(frame.id(i));

    // Before each piece of the frame (and at its end), what of `other` goes there.
    std::vector<std::vector<std::size_t>> before(frame.size() + 1);
    std::optional<std::size_t> afterLastKept;  // right after the frame's copy of the last text line
    for (std::size_t t = 0; t <= otherText.at.size(); ++t) {
      const std::size_t stretchFrom = t == 0 ? 0 : otherText.at[t - 1] + 1;
      const std::size_t stretchTo = t < otherText.at.size() ? otherText.at[t] : other.size();
      std::vector<std::size_t> taken;
      bool bringsLine = false;
      for (std::size_t i = stretchFrom; i < stretchTo; ++i) {
        const std::uint32_t id = other.id(i);
        if (isLineId(id)) {
          if (frameLines.contains(id)) continue;
          bringsLine = true;
        }
        taken.push_back(i);
      }
      if (bringsLine) {
        // The first stretch goes to the start; a later one whose text lines the frame has all
        // replaced, to the end.
        auto& slot = before[t == 0 ? 0 : afterLastKept.value_or(frame.size())];
        slot.insert(slot.end(), taken.begin(), taken.end());
      }
      if (t < otherText.at.size() && inFrame[t] != npos) afterLastKept = inFrame[t] + 1;
    }
    for (std::size_t f = 0; f <= frame.size(); ++f) {
      for (const std::size_t i : before[f]) emit(other, i);
      if (f < frame.size()) emit(frame, f);
    }
  }

  // Both sides changed the same text: their message lines first (settled with the others, each
  // with the blank lines right behind it), then the two texts between conflict markers.
  void conflict(const Part& a, const Part& b) {
    const auto textOfSide = [this](const Part& part) {
      std::string text;
      bool afterLine = false;
      for (std::size_t i = 0; i < part.size(); ++i) {
        const PagePiece& piece = part.piece(i);
        if (piece.isMessageLine() || (afterLine && piece.isBlank())) {
          emit(part, i);
          afterLine = true;
          continue;
        }
        afterLine = false;
        text += piece.text;
      }
      if (!text.empty() && text.back() != '\n') text += '\n';
      return text;
    };
    std::string block = std::string(options_.markerSize, '<') + " " + options_.oursLabel + "\n";
    block += textOfSide(a);
    block += std::string(options_.markerSize, '=') + "\n";
    block += textOfSide(b);
    block += std::string(options_.markerSize, '>') + " " + options_.theirsLabel + "\n";
    conflictTexts_.push_back(std::move(block));
    out_.push_back(Out{Out::Kind::conflict, conflictTexts_.back(), 0});
    ++conflicts_;
  }

  // The merged text: each message line once (where it comes first), unless a side took it down;
  // a blank line that a removed line leaves next to another blank line goes with it. Every piece
  // but a page's last ends with a line feed, so no two pieces join into a link head.
  std::string render() const {
    std::vector<bool> written(lines_.size(), false);
    std::string text;
    bool lastBlank = false;
    bool droppedSince = false;
    for (const Out& piece : out_) {
      switch (piece.kind) {
        case Out::Kind::line: {
          const std::optional<std::string_view> line = settled(lines_[piece.line]);
          if (!line || written[piece.line]) {
            droppedSince = true;
            continue;
          }
          written[piece.line] = true;
          // A message line begins its line of text (a page's last text may lack its line feed).
          if (!text.empty() && text.back() != '\n') text += '\n';
          text += *line;
          lastBlank = false;
          break;
        }
        case Out::Kind::blank:
          if (lastBlank && droppedSince) continue;
          text += piece.text;
          lastBlank = true;
          break;
        case Out::Kind::conflict:
          if (!text.empty() && text.back() != '\n') text += '\n';
          text += piece.text;
          lastBlank = false;
          break;
        case Out::Kind::text:
          text += piece.text;
          lastBlank = false;
          break;
      }
      droppedSince = false;
    }
    return text;
  }

  // A block's line as it ends up: kept when both sides have it, or when one side added it; its
  // text the side's that changed it. Nothing when a side removed it from the base.
  struct Line {
    std::array<std::optional<std::string_view>, 3> text;
  };
  static std::optional<std::string_view> settled(const Line& line) {
    const auto& [inBase, inOurs, inTheirs] = line.text;
    if (inOurs && inTheirs) return inBase && *inOurs == *inBase ? inTheirs : inOurs;
    if (inBase) return std::nullopt;
    return inOurs ? inOurs : inTheirs;
  }

  const WallMergeOptions& options_;
  std::array<Page, 3> pages_;
  std::unordered_map<std::string_view, std::size_t> lineIds_;
  std::unordered_map<std::string_view, std::size_t> textIds_;
  std::vector<Line> lines_;
  std::vector<Out> out_;
  std::deque<std::string> conflictTexts_;
  std::size_t conflicts_ = 0;
};

bool isUtf8(std::string_view text) {
  detail::Utf8Check check;
  return check.add(text) && check.finish();
}

}  // namespace

WallMerge mergeWallPages(std::string_view basePage, std::string_view oursPage, std::string_view theirsPage,
                         const WallMergeOptions& options) {
  // The normal form of all three, or none: pages in two forms would differ where nobody changed them.
  std::array<std::string_view, 3> texts{basePage, oursPage, theirsPage};
  std::array<std::optional<std::string>, 3> forms;
  bool allInForm = true;
  for (std::size_t side = 0; side < 3 && allInForm; ++side) {
    if (isUtf8(texts[side])) forms[side] = detail::wallPageForm(std::string(texts[side]), options.marker);
    allInForm = forms[side].has_value();
  }
  if (allInForm)
    for (std::size_t side = 0; side < 3; ++side) texts[side] = *forms[side];
  return Merger(texts, options).run();
}

WallLinesOnce keepEachLineOnce(std::string_view page) {
  WallLinesOnce result;
  result.text.reserve(page.size());
  std::unordered_set<std::string_view> seen;
  for (const PagePiece& piece : detail::pagePieces(page)) {
    if (piece.isMessageLine() && !seen.insert(piece.hash).second) {
      ++result.removed;
      continue;
    }
    result.text += piece.text;
  }
  return result;
}

}  // namespace wall_engine
