// The Debian package as the build makes it (cmake --build build --target package), inspected with
// dpkg-deb and lintian, unpacked into a temporary root, its programs and maintainer scripts run
// there.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/TempSite.hpp"
#include "support/TestPaths.hpp"
#include "wall-tool/EnvironmentFile.hpp"
#include "wall_engine/Settings.hpp"

namespace {

using test_support::linesOf;

namespace fs = std::filesystem;
using test_support::readFile;
using test_support::runChecked;
using test_support::runProgram;
using test_support::TempDir;

// The package file, made after the programs it holds; fails the test when it is missing or stale.
fs::path packageFile() {
  // WALL_PACKAGE_FILE is the package path the build hands to the test.
  const fs::path package = WALL_PACKAGE_FILE;
  if (!fs::exists(package))
    throw std::runtime_error(package.string() + " is missing: cmake --build build --target package");
  // A program written after the package makes the package stale, so the tests stop instead of
  // inspecting old binaries; equal times pass.
  for (const fs::path& program : {test_support::binaryDir() / "src/wall_engine/wall-engine",
                                 test_support::binaryDir() / "tools/wall-tool/wall-tool"}) {
    if (fs::last_write_time(program) > fs::last_write_time(package))
      throw std::runtime_error(package.string() + " is older than " + program.string() +
                               ": cmake --build build --target package");
  }
  return package;
}

// The package unpacked with dpkg-deb -x: the files below root(), the control files below control().
class UnpackedPackage {
public:
  // packageFile() runs first, so a missing or stale package fails before anything is unpacked.
  // root() is created before -x, and -e is given the control path to fill.
  UnpackedPackage() {
    const fs::path package = packageFile();
    fs::create_directories(root());
    runChecked({"dpkg-deb", "-x", package.string(), root().string()}, folder_.path());
    runChecked({"dpkg-deb", "-e", package.string(), control().string()}, folder_.path());
  }
  fs::path root() const { return folder_.path() / "root"; }
  fs::path control() const { return folder_.path() / "control"; }

private:
  // Both root() and control() are derived from this folder, so their paths are valid only while
  // the object lives.
  TempDir folder_;
};

// Masking with 07777 keeps the permission, setuid, setgid and sticky bits and drops the file type,
// so a result compares directly with literals such as 0755. A failing stat throws.
mode_t modeOf(const fs::path& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) throw std::runtime_error("cannot stat " + path.string());
  return status.st_mode & 07777;
}

TEST(Package, holdsTheProgramsServiceSettingsAndDocumentation) {
  const std::string listing = runChecked({"dpkg-deb", "--contents", packageFile().string()}, fs::current_path());
  // "-rw-r--r-- root/root 1989 2026-12-17 05:16 ./etc/default/wall-engine"
  static const std::regex entry(R"(^(\S+) (\S+)\s+\d+ \S+ \S+ (\S+)$)");
  std::set<std::string> files;
  // Each listing line splits into permissions, owner/group and path; the size, date and time are
  // matched but not kept.
  for (const auto& line : linesOf(listing)) {
    std::smatch parts;
    ASSERT_TRUE(std::regex_match(line, parts, entry)) << line;
    // Directories are only checked for mode and owner and are not collected, so the expected set
    // below names only files.
    if (parts[1].str().starts_with("d")) {
      EXPECT_EQ(parts[1].str() + " " + parts[2].str(), "drwxr-xr-x root/root") << line;
      continue;
    }
    // The key joins permissions, owner and path, so a wrong mode or owner shows up as a missing
    // and an extra entry.
    files.insert(parts[1].str() + " " + parts[2].str() + " " + parts[3].str());
  }
  const std::set<std::string> expected{
      "-rwxr-xr-x root/root ./usr/bin/wall-engine",
      "-rwxr-xr-x root/root ./usr/bin/wall-tool",
      "-rw-r--r-- root/root ./lib/systemd/system/wall-engine.service",
      "-rw-r--r-- root/root ./etc/default/wall-engine",
      "-rw-r--r-- root/root ./usr/lib/sysusers.d/wall-engine.conf",
      "-rw-r--r-- root/root ./usr/lib/tmpfiles.d/wall-engine.conf",
      "-rw-r--r-- root/root ./usr/share/doc/wall-engine/changelog.gz",
      "-rw-r--r-- root/root ./usr/share/doc/wall-engine/copyright",
      "-rw-r--r-- root/root ./usr/share/doc/wall-engine/operators.md",
      "-rw-r--r-- root/root ./usr/share/man/man1/wall-engine.1.gz",
      "-rw-r--r-- root/root ./usr/share/man/man1/wall-tool.1.gz",
  };
  // Set equality fails on any missing file and on any file the package holds beyond this list.
  EXPECT_EQ(files, expected);
}

TEST(Package, declaresItsControlFieldsAndDependencies) {
  const std::string package = packageFile().string();
  // dpkg-deb prints the field with a newline, which is stripped so the value compares with plain
  // strings.
  const auto field = [&](const std::string& name) {
    std::string value = runChecked({"dpkg-deb", "--field", package, name}, fs::current_path());
    if (!value.empty() && value.back() == '\n') value.pop_back();
    return value;
  };
  // The name that the service, its settings file and its documentation folder carry. The form
  // of the other fields is lintian's to judge.
  EXPECT_EQ(field("Package"), "wall-engine");
  // The whole field is compared, so the order of the recommended packages matters.
  EXPECT_EQ(field("Recommends"), "jekyll, ca-certificates");
  std::string architecture = runChecked({"dpkg", "--print-architecture"}, fs::current_path());
  // Drops the newline that ends dpkg's output.
  architecture.pop_back();
  EXPECT_EQ(field("Architecture"), architecture);
  // The version is the one of the newest entry of the changelog that the package holds, and the
  // file is named after it as Debian names package files.
  const UnpackedPackage unpacked;
  const std::string changelog = runChecked(
      {"gzip", "-dc", (unpacked.root() / "usr/share/doc/wall-engine/changelog.gz").string()}, fs::current_path());
  std::smatch newest;
  // Without the multiline flag ^ matches only at the start of the text, so this takes the first
  // changelog entry, the newest one, and captures the text between its parentheses.
  ASSERT_TRUE(std::regex_search(changelog, newest, std::regex(R"(^wall-engine \(([^)]+)\) )"))) << changelog;
  EXPECT_EQ(field("Version"), newest[1].str());
  // The file name must be the package name, the version and the architecture joined by
  // underscores, with .deb at the end.
  EXPECT_EQ(fs::path(package).filename().string(), "wall-engine_" + newest[1].str() + "_" + architecture + ".deb");
  // The shared libraries' packages with the versions dpkg-shlibdeps found; compared by name.
  std::set<std::string> depends;
  static const std::regex version(R"( \([^)]*\))");
  const std::string all = field("Depends");
  // Splits on ", " and strips every parenthesised version, so "libc6 (>= 1), a (>= 1) | b" yields
  // "libc6" and "a | b"; alternatives stay one entry. The last piece ends at size(), which moves
  // start past the end and stops the loop.
  for (std::size_t start = 0; start <= all.size();) {
    const std::size_t end = std::min(all.find(", ", start), all.size());
    depends.insert(std::regex_replace(all.substr(start, end - start), version, ""));
    start = end + 2;
  }
  const std::set<std::string> expected{"git",         "systemd | systemd-sysusers", "systemd | systemd-tmpfiles",
                                       "libboost-json1.81.0", "libboost-url1.81.0", "libc6",
                                       "libgcc-s1",   "libssl3",
                                       "libstdc++6"};
  EXPECT_EQ(depends, expected) << all;
  // The conffiles control file must list exactly the settings file, so dpkg keeps an operator's
  // edits to it on upgrade.
  EXPECT_EQ(runChecked({"dpkg-deb", "--info", package, "conffiles"}, fs::current_path()), "/etc/default/wall-engine\n");
}

TEST(Package, runsItsProgramsFromAnUnpackedRoot) {
  const UnpackedPackage unpacked;
  const fs::path tool = unpacked.root() / "usr/bin/wall-tool";
  const fs::path engine = unpacked.root() / "usr/bin/wall-engine";
  // The input goes in on standard input; the expected output drops the script element and the
  // onerror attribute and quotes the src value.
  const auto sanitized = runProgram({tool.string(), "sanitize"}, unpacked.root(),
                                    "\"<img src=x onerror=alert(1)><b>bold</b><script>alert(1)</script>\"\n");
  EXPECT_EQ(sanitized.exitCode, 0) << sanitized.standardError;
  EXPECT_EQ(sanitized.standardOutput, "\"<img src=\\\"x\\\" /><b>bold</b>\"\n");
  // env sets the variable for the engine alone. The exit code 2 for a bad setting is the one the
  // unit below names in RestartPreventExitStatus, so systemd does not restart the engine on a
  // setting it refuses.
  const auto malformed = runProgram({"env", "WALL_SLEEP_SECONDS=soon", engine.string()}, unpacked.root());
  EXPECT_EQ(malformed.exitCode, 2);
  EXPECT_EQ(malformed.standardError,
            "wall-engine: invalid WALL_SLEEP_SECONDS \"soon\": expected a positive whole number of seconds\n");
  // Called without a command, the tool must print its usage and exit with 2.
  const auto usage = runProgram({tool.string()}, unpacked.root());
  EXPECT_EQ(usage.exitCode, 2);
  EXPECT_TRUE(usage.standardError.starts_with("usage: wall-tool sanitize")) << usage.standardError;
}

TEST(Package, startsTheServiceAsItsUserWithTheSettingsFile) {
  const UnpackedPackage unpacked;
  const std::string unit = readFile(unpacked.root() / "lib/systemd/system/wall-engine.service");
  // Each line is searched with a newline on both sides, so it must stand as a whole line of the
  // unit and not as part of a longer one.
  for (const char* line : {"\nExecStart=/usr/bin/wall-engine\n", "\nEnvironmentFile=/etc/default/wall-engine\n",
                           "\nUser=wall\n", "\nGroup=wall\n", "\nWorkingDirectory=/var/lib/wall-engine\n",
                           "\nRestart=on-failure\n", "\nRestartPreventExitStatus=2\n",
                           "\nReadWritePaths=/var/lib/wall-engine\n", "\nWantedBy=multi-user.target\n"}) {
    EXPECT_NE(unit.find(line), std::string::npos) << line;
  }
  // systemd's own reading of the unit, in the unpacked root beside the system's targets.
  for (const auto& target : fs::directory_iterator("/lib/systemd/system")) {
    if (target.path().extension() == ".target")
      fs::copy(target.path(), unpacked.root() / "lib/systemd/system", fs::copy_options::skip_existing);
  }
  const auto verified = runProgram(
      {"systemd-analyze", "verify", "--man=no", "--root=" + unpacked.root().string(), "wall-engine.service"},
      unpacked.root());
  EXPECT_EQ(verified.exitCode, 0) << verified.standardError;
  // Both streams must be empty, so a warning fails the test even when verify exits with 0.
  EXPECT_EQ(verified.standardOutput + verified.standardError, "");
}

TEST(Package, listsEverySettingWithTheEnginesDefault) {
  const UnpackedPackage unpacked;
  const std::string text = readFile(unpacked.root() / "etc/default/wall-engine");
  std::map<std::string, std::string> listed;
  std::string uncommented;
  // Only commented lines that start with "#WALL_" count; the name runs from after the "#" to the
  // "=", the value from after it.
  for (const auto& line : linesOf(text)) {
    if (!line.starts_with("#WALL_")) continue;
    const std::size_t equals = line.find('=');
    listed[line.substr(1, equals - 1)] = line.substr(equals + 1);
    // The same lines without their "#", as an operator would get by enabling them all.
    uncommented += line.substr(1) + "\n";
  }
  const std::map<std::string, std::string> expected{
      {"WALL_NODE_URL", "ws://127.0.0.1:35998"},
      {"WALL_NODE_CA_FILE", "/etc/ssl/certs/wall-node-ca.pem"},
      {"WALL_SITE_DIRECTORY", "/var/lib/wall-engine/site/"},
      {"WALL_JEKYLL", "jekyll"},
      {"WALL_EXPLORER_URL", "https://explorer.zenon.network/transaction/"},
      {"WALL_SLEEP_SECONDS", "120"},
      {"WALL_PUBLISH_TIMEOUT", "900"},
      {"WALL_REQUEST_TIMEOUT", "300"},
      {"WALL_MAX_LINES_PER_SENDER", "20"},
      {"WALL_MAX_MESSAGE_LENGTH", "2000"},
  };
  EXPECT_EQ(listed, expected);
  // Every setting that is active when its "#" goes reads as the service manager reads it, and the
  // engine takes it, with the value it has without it.
  const TempDir dir;
  test_support::writeTextFile(dir.path() / "uncommented", uncommented);
  std::map<std::string, std::string> values;
  // Reading the enabled lines back must give the very values listed, so the quoting in the file
  // does not change them.
  for (const auto& [name, value] : wall_tool::readEnvironmentFile(dir.path() / "uncommented")) values[name] = value;
  EXPECT_EQ(values, expected);
  // The CA file and the flood bounds have no default: their lines show examples.
  values.erase("WALL_NODE_CA_FILE");
  values.erase("WALL_MAX_LINES_PER_SENDER");
  values.erase("WALL_MAX_MESSAGE_LENGTH");
  // loadSettings asks for each setting by name; the map answers, and a name it lacks reads as
  // unset.
  const wall_engine::EngineSettings settings = wall_engine::loadSettings([&](const char* name) -> std::optional<std::string> {
    const auto found = values.find(name);
    if (found == values.end()) return std::nullopt;
    return found->second;
  });
  // A default-constructed EngineSettings holds the engine's own defaults; the listed values must
  // match them field by field.
  const wall_engine::EngineSettings defaults;
  EXPECT_EQ(settings.nodeUrl, defaults.nodeUrl);
  EXPECT_EQ(settings.siteDirectory, defaults.siteDirectory);
  EXPECT_EQ(settings.jekyll, defaults.jekyll);
  EXPECT_EQ(settings.explorerTransactionUrl, defaults.explorerTransactionUrl);
  EXPECT_EQ(settings.sleepSeconds, defaults.sleepSeconds);
  // An unset flood bound loads as 0.
  EXPECT_EQ(settings.maxLinesPerSender, 0);
  EXPECT_EQ(settings.maxMessageLength, 0);
}

TEST(Package, manPageDescribesEverySettingWithItsDefault) {
  const UnpackedPackage unpacked;
  const std::string page =
      runChecked({"zcat", (unpacked.root() / "usr/share/man/man1/wall-engine.1.gz").string()}, unpacked.root());
  // The section ENVIRONMENT: ".TP", ".B NAME", then the lines that describe it.
  std::map<std::string, std::string> described;
  std::string section;
  std::string* current = nullptr;
  // The section name comes from each ".SH" line. Inside ENVIRONMENT a ".B WALL_" line opens a
  // setting, any other request closes it, and plain text lines are appended to the open setting
  // with a space.
  for (const auto& line : linesOf(page)) {
    if (line.starts_with(".SH ")) section = line.substr(4);
    if (section != "ENVIRONMENT") continue;
    if (line.starts_with(".B WALL_")) {
      // substr(3) drops ".B ", leaving the setting's name as the key.
      current = &described[line.substr(3)];
    } else if (line.starts_with(".")) {
      current = nullptr;
    } else if (current != nullptr) {
      *current += line + " ";
    }
  }
  const std::map<std::string, std::string> defaults{
      {"WALL_NODE_URL", "(default ws://127.0.0.1:35998)"},
      {"WALL_NODE_CA_FILE", "system's trust store"},
      {"WALL_SITE_DIRECTORY", "(default /var/lib/wall-engine/site/)"},
      {"WALL_JEKYLL", "(default jekyll)"},
      {"WALL_EXPLORER_URL", "(default https://explorer.zenon.network/transaction/)"},
      {"WALL_SLEEP_SECONDS", "(default 120)"},
      {"WALL_PUBLISH_TIMEOUT", "(default 900)"},
      {"WALL_REQUEST_TIMEOUT", "(default 300)"},
      {"WALL_MAX_LINES_PER_SENDER", "Not set by default: no bound"},
      {"WALL_MAX_MESSAGE_LENGTH", "Not set by default: no bound"},
  };
  std::set<std::string> names;
  for (const auto& [name, text] : described) names.insert(name);
  std::set<std::string> expected;
  for (const auto& [name, phrase] : defaults) expected.insert(name);
  // Names are compared first, so a missing or extra setting is reported once; the loop below then
  // skips names the page lacks.
  EXPECT_EQ(names, expected);
  for (const auto& [name, phrase] : defaults) {
    SCOPED_TRACE(name);
    const auto found = described.find(name);
    if (found == described.end()) continue;
    EXPECT_NE(found->second.find(phrase), std::string::npos) << found->second;
  }
  // man renders it without a warning.
  const auto rendered = runProgram({"env", "MANWIDTH=80", "man", "--warnings", "-l", "-Tutf8",
                                    (unpacked.root() / "usr/share/man/man1/wall-engine.1.gz").string()},
                                   unpacked.root());
  EXPECT_EQ(rendered.exitCode, 0);
  EXPECT_EQ(rendered.standardError, "");
}

TEST(Package, hasMaintainerScriptsThatParse) {
  const UnpackedPackage unpacked;
  // Each maintainer script must be executable by all, start with a /bin/sh line and parse under sh
  // -n, which reads the script without running it.
  for (const char* script : {"postinst", "prerm", "postrm"}) {
    SCOPED_TRACE(script);
    const fs::path path = unpacked.control() / script;
    EXPECT_EQ(modeOf(path), 0755u);
    EXPECT_TRUE(readFile(path).starts_with("#!/bin/sh\n"));
    const auto parsed = runProgram({"sh", "-n", path.string()}, unpacked.control());
    EXPECT_EQ(parsed.exitCode, 0) << parsed.standardError;
  }
}

// The line of `name` in an /etc/passwd text, or "".
std::string passwdLine(const std::string& passwd, const std::string& name) {
  for (const auto& line : linesOf(passwd))
    if (line.starts_with(name + ":")) return line;
  return "";
}

TEST(Package, maintainerScriptsMakeTheUserAndKeepItsFolderOnPurge) {
  // Handing the folder to the user wall needs chown, which only root may do.
  if (::geteuid() != 0) GTEST_SKIP() << "giving the folder to the user wall in a temporary root needs root";
  const UnpackedPackage unpacked;
  const fs::path root = unpacked.root();
  // DPKG_ROOT points the scripts at the unpacked root instead of the running system, and
  // DPKG_MAINTSCRIPT_PACKAGE names the package as dpkg would.
  const auto script = [&](const std::string& name, const std::vector<std::string>& arguments) {
    std::vector<std::string> words{"env", "DPKG_ROOT=" + root.string(), "DPKG_MAINTSCRIPT_PACKAGE=wall-engine",
                                   (unpacked.control() / name).string()};
    words.insert(words.end(), arguments.begin(), arguments.end());
    return runProgram(words, root);
  };

  // "configure" with an empty previous version is a first install.
  const auto installed = script("postinst", {"configure", ""});
  ASSERT_EQ(installed.exitCode, 0) << installed.standardOutput << installed.standardError;
  const std::string user = passwdLine(readFile(root / "etc/passwd"), "wall");
  // The user's id and group id are captured for the checks below; the name, comment, home and
  // shell are fixed.
  static const std::regex systemUser(R"(^wall:x:(\d+):(\d+):wall engine:/var/lib/wall-engine:/usr/sbin/nologin$)");
  std::smatch ids;
  ASSERT_TRUE(std::regex_match(user, ids, systemUser)) << user;
  // Ids below 1000 belong to system users on Debian.
  EXPECT_LT(std::stoi(ids[1]), 1000) << "a system user";
  EXPECT_NE(passwdLine(readFile(root / "etc/group"), "wall"), "");
  struct stat folder {};
  ASSERT_EQ(::stat((root / "var/lib/wall-engine").c_str(), &folder), 0);
  EXPECT_TRUE(S_ISDIR(folder.st_mode));
  // The folder is 0750 and owned by the new user and its group, so only the service and its group
  // can enter it.
  EXPECT_EQ(folder.st_mode & 07777, 0750u);
  EXPECT_EQ(std::to_string(folder.st_uid), ids[1].str());
  EXPECT_EQ(std::to_string(folder.st_gid), ids[2].str());

  // What the operator and the engine put there.
  test_support::writeTextFile(root / "var/lib/wall-engine/lastMomentum.txt", "12345");
  fs::create_directories(root / "var/lib/wall-engine/site");
  test_support::writeTextFile(root / "var/lib/wall-engine/site/wall.html", "<div class=\"excerpt\">\n</div>\n");

  // An upgrade runs the postinst again: the same user, the same folder.
  const auto upgraded = script("postinst", {"configure", "0.1.0"});
  EXPECT_EQ(upgraded.exitCode, 0) << upgraded.standardError;
  EXPECT_EQ(passwdLine(readFile(root / "etc/passwd"), "wall"), user);

  // prerm then postrm, the order in which dpkg runs them on removal.
  for (const auto& [name, arguments] : std::vector<std::pair<std::string, std::vector<std::string>>>{
           {"prerm", {"remove"}}, {"postrm", {"remove"}}}) {
    const auto removed = script(name, arguments);
    EXPECT_EQ(removed.exitCode, 0) << name << removed.standardError;
  }
  const auto purged = script("postrm", {"purge"});
  EXPECT_EQ(purged.exitCode, 0) << purged.standardError;
  // Purge keeps the data and the user and says so on standard error.
  EXPECT_EQ(purged.standardError,
            "wall-engine: kept /var/lib/wall-engine and the user wall; remove them by hand when no longer needed\n");
  EXPECT_EQ(readFile(root / "var/lib/wall-engine/lastMomentum.txt"), "12345");
  EXPECT_EQ(readFile(root / "var/lib/wall-engine/site/wall.html"), "<div class=\"excerpt\">\n</div>\n");
  EXPECT_EQ(passwdLine(readFile(root / "etc/passwd"), "wall"), user);
}

TEST(Package, passesLintianWithoutErrorsOrWarnings) {
  // --fail-on makes lintian exit nonzero on any error or warning tag, and the empty output
  // requires that it prints no tag at all.
  const auto checked = runProgram({"lintian", "--fail-on", "error,warning", packageFile().string()}, fs::current_path());
  EXPECT_EQ(checked.exitCode, 0) << checked.standardOutput << checked.standardError;
  EXPECT_EQ(checked.standardOutput, "");
}

}  // namespace
