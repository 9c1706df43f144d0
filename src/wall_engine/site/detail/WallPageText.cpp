#include "wall_engine/site/detail/WallPageText.hpp"

#include <utility>

#include "html/Node.hpp"

namespace wall_engine::detail {
namespace {

// What the document serialisation wraps around body content, removed again from the page.
constexpr std::string_view openingWrapper = "<html><head></head><body>";
constexpr std::string_view closingWrapper = "</body></html>";
constexpr std::string_view byteOrderMark = "\xEF\xBB\xBF";

void appendEscapedAttributeValue(std::string& out, std::string_view value) {
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] == '&') {
      out += "&amp;";
    } else if (value[i] == '"') {
      out += "&quot;";
    } else if (value[i] == '\r') {
      out += "&#13;";
    } else if (value[i] == '\xC2' && i + 1 < value.size() && value[i + 1] == '\xA0') {
      out += "&nbsp;";
      ++i;
    } else {
      out += value[i];
    }
  }
}

// True when the start tag of `element` serialises exactly to `marker`.
bool startTagIs(const html::Node& element, std::string_view marker) {
  std::string tag = "<" + element.name;
  for (const auto& attribute : element.attributes) {
    if (attribute.ns != html::Namespace::none) return false;
    tag += ' ';
    tag += attribute.name;
    tag += "=\"";
    appendEscapedAttributeValue(tag, attribute.value);
    tag += '"';
  }
  tag += '>';
  return tag == marker;
}

// The first HTML element in tree order whose start tag serialises to `marker`, or null. Template
// contents are visited where the serialiser writes them, in place of the template's children.
const html::Node* findMarkerElement(const html::Node& root, std::string_view marker) {
  if (marker.size() < 3 || marker.front() != '<') return nullptr;
  const std::string_view name = marker.substr(1, marker.find_first_of(" >") - 1);
  const auto firstChildOf = [](const html::Node* node) {
    return node->templateContents != nullptr ? node->templateContents->firstChild : node->firstChild;
  };
  std::vector<const html::Node*> pending{firstChildOf(&root)};
  while (!pending.empty()) {
    const html::Node* node = pending.back();
    pending.pop_back();
    if (node == nullptr) continue;
    if (node->kind == html::NodeKind::element && node->ns == html::Namespace::html && node->name == name &&
        startTagIs(*node, marker))
      return node;
    pending.push_back(node->nextSibling);
    pending.push_back(firstChildOf(node));
  }
  return nullptr;
}

// Appends the parts of `text` around every occurrence of `removed`.
void appendWithout(std::vector<std::string_view>& pieces, std::string_view text, std::string_view removed) {
  for (;;) {
    const std::size_t at = text.find(removed);
    if (at == std::string_view::npos) break;
    pieces.push_back(text.substr(0, at));
    text.remove_prefix(at + removed.size());
  }
  pieces.push_back(text);
}

}  // namespace

std::string serializedWallPage(std::string page, std::string_view marker) {
  std::string_view source = page;
  if (source.substr(0, byteOrderMark.size()) == byteOrderMark) source.remove_prefix(byteOrderMark.size());
  const html::Document document = html::parseDocument(source);
  // The tree holds copies of the text it needs: a large page is not held three times over.
  page.clear();
  page.shrink_to_fit();
  html::PageSerializeOptions options;
  options.braceGuard = findMarkerElement(*document.root(), marker);
  return html::serializePage(*document.root(), options);
}

std::optional<std::vector<std::string_view>> updatedWallPieces(std::string_view serialized,
                                                               const std::vector<std::string>& lines,
                                                               std::string_view marker) {
  const std::size_t at = serialized.find(marker);
  if (at == std::string_view::npos) return std::nullopt;
  std::vector<std::string_view> pieces;
  pieces.reserve(lines.size() + 8);
  appendWithout(pieces, serialized.substr(0, at), openingWrapper);
  pieces.push_back(marker);
  pieces.push_back("\n");
  for (const auto& line : lines) pieces.push_back(line);
  appendWithout(pieces, serialized.substr(at + marker.size()), closingWrapper);
  return pieces;
}

std::optional<std::string> updatedWallText(std::string page, const std::vector<std::string>& lines,
                                           std::string_view marker) {
  const std::string serialized = serializedWallPage(std::move(page), marker);
  const std::optional<std::vector<std::string_view>> pieces = updatedWallPieces(serialized, lines, marker);
  if (!pieces) return std::nullopt;
  std::size_t size = 0;
  for (const std::string_view piece : *pieces) size += piece.size();
  std::string updated;
  updated.reserve(size);
  for (const std::string_view piece : *pieces) updated += piece;
  return updated;
}

}  // namespace wall_engine::detail
