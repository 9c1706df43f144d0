/*
 * Checks how loadSettings turns environment variables into EngineSettings: the defaults when
 * nothing is set, values taken as given, secure node URLs with a certificate file, and the exact
 * SettingsError text for each malformed value. Every test goes through load, which serves a
 * std::map as the environment through the lookup callback that loadSettings takes, so the real
 * process environment is neither read nor changed. The refusal table pairs one variable and one
 * bad value with the whole expected message, and each row runs under SCOPED_TRACE so that a
 * failure names its row.
 */
#include "wall_engine/Settings.hpp"

#include <map>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/TestCertificates.hpp"
#include "wall_engine/Errors.hpp"

namespace wall_engine {
namespace {

using ::testing::StrEq;
using ::testing::ThrowsMessage;

using Environment = std::map<std::string, std::string>;

EngineSettings load(const Environment& environment) {
  // The lookup returns nullopt for an unset name and the text, possibly empty, for a set one.
  // Because of that, an empty value reaches loadSettings as given, which the empty-value rows
  // below rely on.
  return loadSettings([&](const char* name) -> std::optional<std::string> {
    const auto found = environment.find(name);
    if (found == environment.end()) return std::nullopt;
    return found->second;
  });
}

TEST(Settings, defaultsWithoutEnvironment) {
  const EngineSettings settings = load({});
  EXPECT_EQ(settings.nodeUrl, "ws://127.0.0.1:35998");
  EXPECT_EQ(settings.nodeCaFile, "");
  EXPECT_EQ(settings.jekyll, "jekyll");
  EXPECT_EQ(settings.sleepSeconds, 120);
  EXPECT_EQ(settings.wallFileName, "wall.html");
  EXPECT_EQ(settings.progressFileName, "lastMomentum.txt");
  EXPECT_EQ(settings.pageSize, 200);
  EXPECT_EQ(settings.catchUpThreshold, 200);
  EXPECT_EQ(settings.wallMarker, "<div class=\"excerpt\">");
  EXPECT_EQ(settings.publishTimeoutSeconds, 900);
  EXPECT_EQ(settings.requestTimeoutSeconds, 300);
  // Only the scheme of the default explorer prefix is pinned.
  EXPECT_EQ(settings.explorerTransactionUrl.substr(0, 8), "https://");
  // The default site directory is absolute and ends in a slash, like a given one after loading.
  EXPECT_EQ(settings.siteDirectory.front(), '/');
  EXPECT_EQ(settings.siteDirectory.back(), '/');
}

TEST(Settings, takesValuesFromEnvironment) {
  const EngineSettings settings = load({{"WALL_NODE_URL", "ws://node.example:35998"},
                                        {"WALL_SITE_DIRECTORY", "/srv/site"},
                                        {"WALL_JEKYLL", "/usr/local/bin/jekyll"},
                                        {"WALL_EXPLORER_URL", "https://explorer.example/transaction/"},
                                        {"WALL_SLEEP_SECONDS", "5"},
                                        {"WALL_PUBLISH_TIMEOUT", "60"},
                                        {"WALL_REQUEST_TIMEOUT", "2147483647"}});
  EXPECT_EQ(settings.nodeUrl, "ws://node.example:35998");
  // /srv/site is stored with a trailing slash added.
  EXPECT_EQ(settings.siteDirectory, "/srv/site/");
  EXPECT_EQ(settings.jekyll, "/usr/local/bin/jekyll");
  EXPECT_EQ(settings.explorerTransactionUrl, "https://explorer.example/transaction/");
  EXPECT_EQ(settings.sleepSeconds, 5);
  EXPECT_EQ(settings.publishTimeoutSeconds, 60);
  // 2147483647, the largest 32-bit signed int, is accepted; the table below shows 2147483648
  // refused for WALL_PUBLISH_TIMEOUT.
  EXPECT_EQ(settings.requestTimeoutSeconds, 2147483647);
}

TEST(Settings, takesSecureNodeUrlsAndAFileOfTrustedCertificates) {
  // A temporary authority whose certificate file loadSettings can read; the table shows that an
  // unreadable or empty file is refused.
  test_support::TestCertificateAuthority ca;
  struct Row {
    const char* url;
  };
  // An upper-case scheme, a path, a port, and a bracketed IPv6 host are all accepted. nodeUrl
  // keeps the text exactly as given.
  const Row rows[] = {{"wss://node.example"}, {"wss://node.example:35998/ws"}, {"WSS://[::1]:443/"}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.url);
    const EngineSettings settings =
        load({{"WALL_NODE_URL", row.url}, {"WALL_NODE_CA_FILE", ca.certificateFile()}});
    EXPECT_EQ(settings.nodeUrl, row.url);
    EXPECT_EQ(settings.nodeCaFile, ca.certificateFile());
  }
}

TEST(Settings, keepsTrailingSlashOfSiteDirectory) {
  // A slash already present is not doubled.
  EXPECT_EQ(load({{"WALL_SITE_DIRECTORY", "/srv/site/"}}).siteDirectory, "/srv/site/");
}

TEST(Settings, refusesMalformedValues) {
  struct Row {
    const char* name;
    const char* variable;
    const char* value;
    const char* message;
  };
  // All WALL_NODE_URL refusals share one message, and a URL with user information is echoed with
  // that part shown as ***. An empty value is refused rather than replaced by the default. A
  // number must be plain digits: a sign, a blank, a unit, a fraction, zero, or a too-large value
  // is refused. Certificate file errors carry the system's error text.
  const Row rows[] = {
      {"http scheme", "WALL_NODE_URL", "http://127.0.0.1:35998",
       "invalid WALL_NODE_URL \"http://127.0.0.1:35998\": expected a ws or wss URL such as "
       "ws://127.0.0.1:35998 or wss://node.example"},
      {"no host", "WALL_NODE_URL", "ws://:35998",
       "invalid WALL_NODE_URL \"ws://:35998\": expected a ws or wss URL such as "
       "ws://127.0.0.1:35998 or wss://node.example"},
      {"port not a number", "WALL_NODE_URL", "ws://a:b/",
       "invalid WALL_NODE_URL \"ws://a:b/\": expected a ws or wss URL such as "
       "ws://127.0.0.1:35998 or wss://node.example"},
      {"port out of range", "WALL_NODE_URL", "ws://a:70000",
       "invalid WALL_NODE_URL \"ws://a:70000\": expected a ws or wss URL such as "
       "ws://127.0.0.1:35998 or wss://node.example"},
      {"user information, not shown: it may hold a password", "WALL_NODE_URL", "ws://alice:s3cret@127.0.0.1:1/",
       "invalid WALL_NODE_URL \"ws://***@127.0.0.1:1/\": expected a ws or wss URL such as "
       "ws://127.0.0.1:35998 or wss://node.example"},
      {"wss without host", "WALL_NODE_URL", "wss:///ws",
       "invalid WALL_NODE_URL \"wss:///ws\": expected a ws or wss URL such as "
       "ws://127.0.0.1:35998 or wss://node.example"},
      {"wss with port 0", "WALL_NODE_URL", "wss://node.example:0",
       "invalid WALL_NODE_URL \"wss://node.example:0\": expected a ws or wss URL such as "
       "ws://127.0.0.1:35998 or wss://node.example"},
      {"https scheme", "WALL_NODE_URL", "https://node.example",
       "invalid WALL_NODE_URL \"https://node.example\": expected a ws or wss URL such as "
       "ws://127.0.0.1:35998 or wss://node.example"},
      {"missing CA file", "WALL_NODE_CA_FILE", "/nonexistent/ca.pem",
       "invalid WALL_NODE_CA_FILE: cannot read certificate file \"/nonexistent/ca.pem\": No such "
       "file or directory"},
      {"empty CA file name", "WALL_NODE_CA_FILE", "",
       "invalid WALL_NODE_CA_FILE: cannot read certificate file \"\": No such file or directory"},
      {"CA file without certificate", "WALL_NODE_CA_FILE", "/dev/null",
       "invalid WALL_NODE_CA_FILE: certificate file \"/dev/null\" holds no certificate"},
      {"not a URL", "WALL_NODE_URL", "127.0.0.1:35998",
       "invalid WALL_NODE_URL \"127.0.0.1:35998\": expected a ws or wss URL such as "
       "ws://127.0.0.1:35998 or wss://node.example"},
      {"relative site directory", "WALL_SITE_DIRECTORY", "site/",
       "invalid WALL_SITE_DIRECTORY \"site/\": expected an absolute directory path"},
      {"empty site directory", "WALL_SITE_DIRECTORY", "",
       "invalid WALL_SITE_DIRECTORY \"\": expected an absolute directory path"},
      {"blank jekyll", "WALL_JEKYLL", " ",
       "invalid WALL_JEKYLL \" \": expected the path or name of the jekyll program"},
      {"jekyll with line break", "WALL_JEKYLL", "jekyll\nrm -rf /",
       "invalid WALL_JEKYLL \"jekyll\nrm -rf /\": expected the path or name of the jekyll program"},
      {"explorer with quote", "WALL_EXPLORER_URL", "https://e.example/\"onmouseover=x/",
       "invalid WALL_EXPLORER_URL \"https://e.example/\"onmouseover=x/\": expected an http(s) URL "
       "prefix such as https://explorer.zenon.network/transaction/"},
      {"explorer javascript", "WALL_EXPLORER_URL", "javascript:alert(1)//",
       "invalid WALL_EXPLORER_URL \"javascript:alert(1)//\": expected an http(s) URL prefix such as "
       "https://explorer.zenon.network/transaction/"},
      {"zero pause", "WALL_SLEEP_SECONDS", "0",
       "invalid WALL_SLEEP_SECONDS \"0\": expected a positive whole number of seconds"},
      {"negative pause", "WALL_SLEEP_SECONDS", "-5",
       "invalid WALL_SLEEP_SECONDS \"-5\": expected a positive whole number of seconds"},
      {"fractional pause", "WALL_SLEEP_SECONDS", "1.5",
       "invalid WALL_SLEEP_SECONDS \"1.5\": expected a positive whole number of seconds"},
      {"pause with blank", "WALL_SLEEP_SECONDS", " 5",
       "invalid WALL_SLEEP_SECONDS \" 5\": expected a positive whole number of seconds"},
      {"pause with a unit", "WALL_SLEEP_SECONDS", "2s",
       "invalid WALL_SLEEP_SECONDS \"2s\": expected a positive whole number of seconds"},
      {"huge pause", "WALL_SLEEP_SECONDS", "99999999999999999999",
       "invalid WALL_SLEEP_SECONDS \"99999999999999999999\": expected a positive whole number of seconds"},
      {"zero publish time limit", "WALL_PUBLISH_TIMEOUT", "0",
       "invalid WALL_PUBLISH_TIMEOUT \"0\": expected a positive whole number of seconds"},
      {"publish time limit with a unit", "WALL_PUBLISH_TIMEOUT", "15m",
       "invalid WALL_PUBLISH_TIMEOUT \"15m\": expected a positive whole number of seconds"},
      {"publish time limit beyond the clock", "WALL_PUBLISH_TIMEOUT", "2147483648",
       "invalid WALL_PUBLISH_TIMEOUT \"2147483648\": expected a positive whole number of seconds"},
      {"empty request time limit", "WALL_REQUEST_TIMEOUT", "",
       "invalid WALL_REQUEST_TIMEOUT \"\": expected a positive whole number of seconds"},
      {"negative request time limit", "WALL_REQUEST_TIMEOUT", "-300",
       "invalid WALL_REQUEST_TIMEOUT \"-300\": expected a positive whole number of seconds"},
      {"request time limit with a unit", "WALL_REQUEST_TIMEOUT", "5m",
       "invalid WALL_REQUEST_TIMEOUT \"5m\": expected a positive whole number of seconds"},
      {"request time limit with a plus sign", "WALL_REQUEST_TIMEOUT", "+300",
       "invalid WALL_REQUEST_TIMEOUT \"+300\": expected a positive whole number of seconds"},
  };
  for (const Row& row : rows) {
    // Names the row in any failure that follows.
    SCOPED_TRACE(row.name);
    // The lambda discards the settings. ThrowsMessage with StrEq requires a SettingsError whose
    // message matches the row exactly, so another exception type or any other wording fails.
    EXPECT_THAT([&] { load({{row.variable, row.value}}); },
                ThrowsMessage<SettingsError>(StrEq(row.message)));
  }
}

}  // namespace
}  // namespace wall_engine
