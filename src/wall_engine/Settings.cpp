#include "wall_engine/Settings.hpp"

#include <algorithm>
#include <charconv>
#include <string_view>

#include <boost/url/parse.hpp>

#include "node/Errors.hpp"
#include "node/TrustedCertificates.hpp"
#include "wall_engine/Errors.hpp"

namespace wall_engine {

namespace urls = boost::urls;

namespace {

// Pauses and time limits beyond this many seconds (about 68 years) would overflow the timer's clock.
constexpr std::int64_t maxSeconds = 2147483647;

SettingsError invalid(const char* variable, std::string_view value, std::string_view expected) {
  return SettingsError("invalid " + std::string(variable) + " \"" + std::string(value) +
                       "\": expected " + std::string(expected));
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

bool isDecimal(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

std::string checkNodeUrl(const std::string& value) {
  constexpr std::string_view expected =
      "a ws or wss URL such as ws://127.0.0.1:35998 or wss://node.example";
  // A refused URL is named without its user information: it may hold a password.
  const std::string shown = node::errors::urlWithoutUserInfo(value);
  const auto url = urls::parse_uri(value);
  if (!url || !(equalsIgnoringCase(url->scheme(), "ws") || equalsIgnoringCase(url->scheme(), "wss")) ||
      !url->has_authority() ||
      url->encoded_host().empty() || url->has_userinfo() || url->has_query() || url->has_fragment())
    throw invalid("WALL_NODE_URL", shown, expected);
  if (url->has_port()) {
    const auto port = url->port();
    std::uint32_t number = 0;
    const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), number);
    if (!isDecimal(port) || ec != std::errc() || end != port.data() + port.size() || number == 0 ||
        number > 65535)
      throw invalid("WALL_NODE_URL", shown, expected);
  }
  return value;
}

// The file is read again at every connect; reading it here refuses a wrong path at start.
std::string checkNodeCaFile(const std::string& value) {
  try {
    node::checkTrustedCertificates(value);
  } catch (const node::CertificateFileError& e) {
    throw SettingsError("invalid WALL_NODE_CA_FILE: " + std::string(e.what()));
  }
  return value;
}

std::string checkSiteDirectory(std::string value) {
  if (value.empty() || value.front() != '/')
    throw invalid("WALL_SITE_DIRECTORY", value, "an absolute directory path");
  if (value.back() != '/') value += '/';
  return value;
}

// The value becomes the first word of a one-line build script: control characters (a line break
// above all) would split it into other commands.
std::string checkJekyll(const std::string& value) {
  const bool hasControl = std::any_of(value.begin(), value.end(), [](char c) {
    return static_cast<unsigned char>(c) < 0x20 || c == 0x7f;
  });
  if (hasControl || value.find_first_not_of(' ') == std::string::npos)
    throw invalid("WALL_JEKYLL", value, "the path or name of the jekyll program");
  return value;
}

// The prefix stands unescaped inside an href attribute of every message line, so it must be a
// plain absolute http(s) URL without characters that mean something in HTML.
std::string checkExplorerUrl(const std::string& value) {
  constexpr std::string_view expected =
      "an http(s) URL prefix such as https://explorer.zenon.network/transaction/";
  const auto url = urls::parse_uri(value);
  if (!url || !(equalsIgnoringCase(url->scheme(), "https") || equalsIgnoringCase(url->scheme(), "http")) ||
      !url->has_authority() || url->encoded_host().empty() ||
      value.find_first_of("\"'<>&") != std::string::npos)
    throw invalid("WALL_EXPLORER_URL", value, expected);
  return value;
}

std::int64_t checkSeconds(const char* variable, const std::string& value) {
  constexpr std::string_view expected = "a positive whole number of seconds";
  std::int64_t seconds = 0;
  const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), seconds);
  if (!isDecimal(value) || ec != std::errc() || end != value.data() + value.size() || seconds <= 0 ||
      seconds > maxSeconds)
    throw invalid(variable, value, expected);
  return seconds;
}

// A bound of the flood settings: a positive whole number (the settings are off when not set).
std::int64_t checkBound(const char* variable, const std::string& value, std::string_view unit) {
  std::int64_t bound = 0;
  const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), bound);
  if (!isDecimal(value) || ec != std::errc() || end != value.data() + value.size() || bound <= 0 ||
      bound > maxSeconds)
    throw invalid(variable, value, "a positive whole number of " + std::string(unit));
  return bound;
}

}  // namespace

EngineSettings loadSettings(const std::function<std::optional<std::string>(const char*)>& getenv) {
  EngineSettings settings;
  if (auto value = getenv("WALL_NODE_URL")) settings.nodeUrl = checkNodeUrl(*value);
  if (auto value = getenv("WALL_NODE_CA_FILE")) settings.nodeCaFile = checkNodeCaFile(*value);
  if (auto value = getenv("WALL_SITE_DIRECTORY")) settings.siteDirectory = checkSiteDirectory(*value);
  if (auto value = getenv("WALL_JEKYLL")) settings.jekyll = checkJekyll(*value);
  if (auto value = getenv("WALL_EXPLORER_URL")) settings.explorerTransactionUrl = checkExplorerUrl(*value);
  if (auto value = getenv("WALL_SLEEP_SECONDS")) settings.sleepSeconds = checkSeconds("WALL_SLEEP_SECONDS", *value);
  if (auto value = getenv("WALL_PUBLISH_TIMEOUT"))
    settings.publishTimeoutSeconds = checkSeconds("WALL_PUBLISH_TIMEOUT", *value);
  if (auto value = getenv("WALL_REQUEST_TIMEOUT"))
    settings.requestTimeoutSeconds = checkSeconds("WALL_REQUEST_TIMEOUT", *value);
  if (auto value = getenv("WALL_MAX_LINES_PER_SENDER"))
    settings.maxLinesPerSender = checkBound("WALL_MAX_LINES_PER_SENDER", *value, "message lines");
  if (auto value = getenv("WALL_MAX_MESSAGE_LENGTH"))
    settings.maxMessageLength = checkBound("WALL_MAX_MESSAGE_LENGTH", *value, "characters");
  return settings;
}

}  // namespace wall_engine
