// The html5lib tokenizer tests (tokenizer/*.test): each test runs once per initial state, and the
// token list is compared with the expected one, adjacent character tokens merged. Parse errors
// are not compared: the parser reports none.
#include "Suites.hpp"

#include <cstdint>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include <boost/json.hpp>

#include "html/Tokenizer.hpp"

namespace json = boost::json;

namespace html5lib {

namespace {

// Runs one html5lib tokenizer test file through html::Tokenizer and counts passes, failures and
// skips in a FileResult. runTokenizerFile reads the JSON and undoes the second escaping of
// doubleEscaped tests with unescape and unescapeAll. It then merges adjacent character tokens in
// the expected list with mergeCharacters. For each named initial state it looks the name up in
// initialStates and compares tokenize's output with the expected array. Tests whose input holds a
// lone surrogate are skipped, and xmlViolationTests are counted as skipped without being run.
struct InitialState {
  std::string_view name;
  html::TokenizerState state;
};

// Maps the state names used in the test files to tokenizer states; a name not listed here fails
// the test as an unknown initial state.
constexpr InitialState initialStates[] = {
    {"Data state", html::TokenizerState::data},
    {"PLAINTEXT state", html::TokenizerState::plaintext},
    {"RCDATA state", html::TokenizerState::rcdata},
    {"RAWTEXT state", html::TokenizerState::rawtext},
    {"Script data state", html::TokenizerState::scriptData},
    {"CDATA section state", html::TokenizerState::cdataSection},
};

std::string readWholeFile(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in)
    throw std::runtime_error("cannot open file " + file.string());
  // Binary mode hands the bytes, line endings included, to the JSON parser unchanged.
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The byte count depends on the range of cp. For example 0xE9 is below 0x800, giving 0xC0|0x03 =
// 0xC3 and 0x80|0x29 = 0xA9.
void appendUtf8(std::string& out, std::uint32_t cp) {
  // Surrogates are written in their generalized 3-byte form like any other BMP code point.
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

std::optional<std::uint32_t> hexEscapeAt(std::string_view text, std::size_t i) {
  if (i + 6 > text.size() || text[i] != '\\' || text[i + 1] != 'u')
    return std::nullopt;
  std::uint32_t value = 0;
  for (std::size_t k = i + 2; k < i + 6; ++k) {
    const char c = text[k];
    // Shifting before adding each digit builds the value first digit highest, four digits making
    // 16 bits.
    value <<= 4;
    if (c >= '0' && c <= '9')
      value |= static_cast<std::uint32_t>(c - '0');
    else if (c >= 'a' && c <= 'f')
      value |= static_cast<std::uint32_t>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F')
      value |= static_cast<std::uint32_t>(c - 'A' + 10);
    else
      return std::nullopt;
  }
  return value;
}

// The second round of unescaping of "doubleEscaped" tests: every \uHHHH becomes its code point;
// a surrogate pair becomes one supplementary code point. Sets `loneSurrogate` when a surrogate
// stands alone.
std::string unescape(std::string_view text, bool& loneSurrogate) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    const auto unit = hexEscapeAt(text, i);
    if (!unit) {
      // Any character that does not start a full escape is copied as it is, including a backslash
      // not followed by u and four hex digits.
      out.push_back(text[i++]);
      continue;
    }
    i += 6;
    std::uint32_t cp = *unit;
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      const auto low = hexEscapeAt(text, i);
      if (low && *low >= 0xDC00 && *low <= 0xDFFF) {
        cp = 0x10000 + ((cp - 0xD800) << 10) + (*low - 0xDC00);
        i += 6;
      } else {
        // The unpaired high surrogate is still written in its three-byte form; the flag lets the
        // caller decide what to do.
        loneSurrogate = true;
      }
    } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
      loneSurrogate = true;
    }
    appendUtf8(out, cp);
  }
  return out;
}

// Applies unescape to every string in a JSON value, object keys included, recursing through arrays
// and objects; numbers, booleans and null come back unchanged, and loneSurrogate collects across
// the whole value.
json::value unescapeAll(const json::value& value, bool& loneSurrogate) {
  if (const auto* s = value.if_string())
    return json::string(unescape(*s, loneSurrogate));
  if (const auto* a = value.if_array()) {
    json::array out;
    for (const auto& item : *a)
      out.push_back(unescapeAll(item, loneSurrogate));
    return out;
  }
  if (const auto* o = value.if_object()) {
    json::object out;
    for (const auto& [key, item] : *o)
      out[unescape(key, loneSurrogate)] = unescapeAll(item, loneSurrogate);
    return out;
  }
  return value;
}

// An absent doctype field becomes null in the test notation, while an empty string stands for a
// field that is present but empty.
json::value optionalString(bool present, const std::string& text) {
  if (!present)
    return nullptr;
  return json::string(text);
}

// The tokens of `input` in the tests' notation, adjacent character tokens merged.
json::array tokenize(std::string_view input, html::TokenizerState state,
                     const std::optional<std::string>& lastStartTag) {
  html::Tokenizer tokenizer(input);
  // The state and last start tag are set before the first call to next, so the first token is read
  // in the test's initial state.
  tokenizer.setState(state);
  if (lastStartTag)
    tokenizer.setLastStartTagName(*lastStartTag);
  json::array out;
  html::Token token;
  for (;;) {
    tokenizer.next(token);
    switch (token.kind) {
    case html::TokenKind::endOfFile:
      return out;
    case html::TokenKind::characters:
      // The tokenizer may split a run of text over several tokens, so a characters token directly
      // after a Character entry is appended to it.
      if (!out.empty() && out.back().as_array().at(0).as_string() == "Character") {
        json::string& text = out.back().as_array().at(1).as_string();
        text.append(token.data);
      } else {
        out.push_back(json::array{"Character", json::string(token.data)});
      }
      break;
    case html::TokenKind::comment:
      out.push_back(json::array{"Comment", json::string(token.data)});
      break;
    case html::TokenKind::doctype:
      out.push_back(json::array{"DOCTYPE", optionalString(token.hasName, token.name),
                                optionalString(token.hasPublicId, token.publicId),
                                optionalString(token.hasSystemId, token.systemId), !token.forceQuirks});
      break;
    case html::TokenKind::startTag: {
      json::object attributes;
      for (const auto& attribute : token.attributes)
        attributes[attribute.name] = json::string(attribute.value);
      json::array tag{"StartTag", json::string(token.name), std::move(attributes)};
      // A self-closing tag gets a fourth element true; otherwise the entry has three elements.
      if (token.selfClosing)
        tag.push_back(true);
      out.push_back(std::move(tag));
      break;
    }
    case html::TokenKind::endTag:
      out.push_back(json::array{"EndTag", json::string(token.name)});
      break;
    }
  }
}

// The expected output with adjacent character tokens merged (the files mostly merge them already).
json::array mergeCharacters(const json::array& tokens) {
  json::array out;
  for (const auto& token : tokens) {
    const auto& parts = token.as_array();
    // Only a Character token that follows another Character entry is merged; for example
    // [Character,a] and [Character,b] become [Character,ab].
    if (parts.at(0).as_string() == "Character" && !out.empty() &&
        out.back().as_array().at(0).as_string() == "Character") {
      out.back().as_array().at(1).as_string().append(parts.at(1).as_string());
      continue;
    }
    out.push_back(token);
  }
  return out;
}

}  // namespace

FileResult runTokenizerFile(const std::filesystem::path& file) {
  const json::value root = json::parse(readWholeFile(file));
  FileResult result;
  const json::object& top = root.as_object();
  if (const auto* xml = top.if_contains("xmlViolationTests")) {
    // These expect the coercion of an HTML DOM into an XML infoset, which this parser does not do.
    result.skipped += static_cast<int>(xml->as_array().size());
  }
  const auto* tests = top.if_contains("tests");
  if (tests == nullptr)
    return result;

  for (const auto& item : tests->as_array()) {
    const json::object& test = item.as_object();
    const std::string description(test.at("description").as_string());
    // doubleEscaped counts only when present; a test without it is read as false.
    const bool doubleEscaped = test.contains("doubleEscaped") && test.at("doubleEscaped").as_bool();
    std::optional<std::string> lastStartTag;
    // lastStartTag is used only when it is a string; any other value leaves it unset.
    if (const auto* tag = test.if_contains("lastStartTag"); tag != nullptr && tag->is_string())
      lastStartTag = std::string(tag->as_string());

    bool inputLoneSurrogate = false;
    bool outputLoneSurrogate = false;
    std::string input(test.at("input").as_string());
    json::array expected = test.at("output").as_array();
    // The input and the expected tokens both go through the second unescaping before they are
    // compared.
    if (doubleEscaped) {
      input = unescape(input, inputLoneSurrogate);
      expected = unescapeAll(expected, outputLoneSurrogate).as_array();
    }
    // Merging after unescaping makes the expected list take the same shape that tokenize produces.
    expected = mergeCharacters(expected);

    json::array stateNames;
    // Without initialStates the test runs once, in the data state.
    if (const auto* states = test.if_contains("initialStates"))
      stateNames = states->as_array();
    else
      stateNames.push_back("Data state");

    for (const auto& stateName : stateNames) {
      // One skip is counted per state name, so a test listing two states adds two skips.
      if (inputLoneSurrogate) {
        // The input is bytes decoded as UTF-8: a lone surrogate cannot occur in it.
        ++result.skipped;
        continue;
      }
      const InitialState* initial = nullptr;
      for (const auto& candidate : initialStates) {
        if (candidate.name == stateName.as_string())
          initial = &candidate;
      }
      if (initial == nullptr) {
        ++result.failed;
        result.failures.push_back(description + ": unknown initial state " + json::serialize(stateName));
        continue;
      }
      const json::array actual = tokenize(input, initial->state, lastStartTag);
      // Array equality compares element by element, so token order, names, text, attributes and
      // the doctype fields must all match.
      if (actual == expected) {
        ++result.passed;
        continue;
      }
      ++result.failed;
      // The message gives the state, and shows the input, expected and actual tokens serialized as
      // JSON so that escapes stay visible.
      result.failures.push_back(description + " [" + std::string(initial->name) +
                                "]\n  input:    " + json::serialize(json::string(input)) +
                                "\n  expected: " + json::serialize(expected) +
                                "\n  actual:   " + json::serialize(actual));
    }
  }
  return result;
}

}  // namespace html5lib
