#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "html/Node.hpp"

namespace html {

/// A readable part of a text: `text` holds the text's bytes from the offset `offset` on.
struct TextWindow {
  std::string_view text;
  std::size_t offset = 0;
};

/// A document's text handed out piece by piece, for text too large to hold whole. The text is
/// already preprocessed (valid UTF-8; line feeds only, no carriage return).
class TextSource {
public:
  virtual ~TextSource() = default;
  /// Makes the text up to at least `position` + `wanted` readable (less at the end of the text)
  /// and returns the readable part: it begins at the byte before `position` or earlier (at the
  /// first byte when `position` is 0) and ends where the readable part ends, so a window that
  /// ends where the last one did means the end of the text. The text before the byte before
  /// `position` is never read again, and no window handed out before is read after this call:
  /// the source may reuse their memory.
  virtual TextWindow readable(std::size_t position, std::size_t wanted) = 0;
  /// The size of the text as it was before it was preprocessed, without a byte-order mark at its
  /// start: the size of what parseDocument would be given for it. It bounds the parser's work on
  /// hostile input as the input's size does in parseDocument, so both give the same tree.
  virtual std::size_t size() = 0;
};

/// Takes a serialised page piece by piece, in order.
class PageSink {
public:
  virtual ~PageSink() = default;
  virtual void write(std::string_view text) = 0;
  /// Called once, when the text written so far ends right after the start tag of the element
  /// that `braceGuardStartTag` names (the first one, as PageGuardPlace tells it), with the name of
  /// its unguarded ancestor (empty when there is none). Does nothing unless overridden.
  virtual void guardStartTagWritten([[maybe_unused]] std::string_view unguardedAncestor) {}
};

/// Why streamPage gave a page up part way. What the sink got is then not the page: throw it
/// away and serialise the whole tree instead.
enum class PageGivenUp : std::uint8_t {
  no,
  /// The html or the body element gained an attribute (from a later html or body start tag)
  /// after its start tag had been written.
  rootAttributes,
  /// The tree was not as the rules of what is final say it must be. A safety net that no input
  /// is known to reach.
  unexpectedTree,
};

/// How a streamPage call went.
struct PageStreamResult {
  PageGivenUp givenUp = PageGivenUp::no;
  /// The most nodes that were in memory at once.
  std::size_t peakNodes = 0;
  /// Where the page form holds the element that `braceGuardStartTag` names (when not given up).
  PageGuardPlace guard;
  /// The parse used up its bound on the work that markup can multiply (Document::workExhausted):
  /// what the sink got is not the page that the standard's algorithm builds.
  bool workExhausted = false;
};

/// Parses the document that `source` hands out, as parseDocument does, and writes to `sink` the
/// text that serializePage with `options` gives for it (`options.braceGuard` is not used: there
/// is no tree to point into; `braceGuardStartTag` is). It writes while it parses: each node
/// that the rest of the document can no longer change is written and its memory reused, so that
/// only the open part of the tree is held. Exceptions of the source and the sink pass through.
PageStreamResult streamPage(TextSource& source, PageSink& sink, const PageSerializeOptions& options);

}  // namespace html
