/*
 * Tests the wall engine's progress height handling. parseProgressText turns text into a signed
 * 64-bit height, or throws ProgressFileError with a message that quotes the text.
 * trimmedProgressText gives the text a console line shows. readProgressFile keeps a file's raw
 * bytes next to the parsed height. checkProgressFileReplaceable predicts whether replacing the
 * file by rename can succeed. Table cases run under SCOPED_TRACE so a failing row names itself;
 * the inode-flag cases need test_support::FileFlags and are skipped when it cannot set them, and
 * the cross-user cases need root.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include <linux/fs.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/FileFlags.hpp"
#include "support/TempSite.hpp"
#include "support/TestPaths.hpp"
#include "wall_engine/AtomicFile.hpp"
#include "wall_engine/Errors.hpp"
#include "wall_engine/cycle/ProgressFile.hpp"

namespace {

using testing::StrEq;
using testing::ThrowsMessage;
using wall_engine::parseProgressText;
using wall_engine::ProgressFileError;
using wall_engine::readProgressFile;

// Each allowed form, with the text a console line shows for it (without the white space at
// either end).
TEST(ProgressText, parsesHeightsInEveryAllowedForm) {
  // The shown column keeps the sign, the hexadecimal prefix and leading zeros, so trimming removes
  // only white space at either end and never rewrites the digits.
  struct Case {
    const char* name;
    std::string text;
    std::int64_t height;
    std::string shown;
  };
  // The range edges are given in both bases: "-0x8000000000000000" must parse to INT64_MIN, while
  // "0x8000000000000000" is refused in the next test, so the sign has to count in the range check
  // before the value is stored.
  const Case cases[] = {
      {"plain digits", "12345", 12345, "12345"},
      {"trailing line feed", "12345\n", 12345, "12345"},
      {"plus sign and blanks", "  +17  ", 17, "+17"},
      {"minus sign", "-5", -5, "-5"},
      {"hexadecimal", "0x10", 16, "0x10"},
      {"hexadecimal upper-case prefix and digits", "0X1F", 31, "0X1F"},
      {"signed hexadecimal", "-0x10", -16, "-0x10"},
      {"leading zeros", "000042", 42, "000042"},
      {"tabs and CR LF", "\t 7 \r\n", 7, "7"},
      {"byte order mark",
       "\xEF\xBB\xBF"
       "42",
       42, "42"},
      {"no-break space and ideographic space",
       "\xC2\xA0"
       "8\xE3\x80\x80",
       8, "8"},
      {"line separator and next line",
       "\xE2\x80\xA8"
       "9\xC2\x85",
       9, "9"},
      {"largest height", "9223372036854775807", INT64_MAX, "9223372036854775807"},
      {"smallest height", "-9223372036854775808", INT64_MIN, "-9223372036854775808"},
      {"largest hexadecimal", "0x7fffffffffffffff", INT64_MAX, "0x7fffffffffffffff"},
      {"smallest hexadecimal", "-0x8000000000000000", INT64_MIN, "-0x8000000000000000"},
  };
  // Each case checks the parsed height and the trimmed text from the same input.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parseProgressText(c.text), c.height);
    EXPECT_EQ(wall_engine::trimmedProgressText(c.text), c.shown);
  }
}

// Two message families are expected: "does not hold a height" for text that is no number, and
// "beyond the signed 64-bit range" for a well-formed number that overflows. Both quote the text,
// with control characters shown as escapes: the blanks-only input " \n\t" appears as " \\n\\t".
TEST(ProgressText, refusesTextsThatHoldNoHeight) {
  struct Case {
    const char* name;
    std::string text;
    const char* message;
  };
  // "far above the range", with thirty digits, must be reported as out of range rather than
  // wrapped. "1f" shows that hexadecimal digits count only after a 0x prefix.
  const Case cases[] = {
      {"empty", "", "progress text does not hold a height: \"\""},
      {"blanks only", " \n\t", "progress text does not hold a height: \" \\n\\t\""},
      {"letters", "abc", "progress text does not hold a height: \"abc\""},
      {"digits then a letter", "12a", "progress text does not hold a height: \"12a\""},
      {"blank inside", "1 2", "progress text does not hold a height: \"1 2\""},
      {"sign alone", "+", "progress text does not hold a height: \"+\""},
      {"two signs", "+-1", "progress text does not hold a height: \"+-1\""},
      {"prefix alone", "0x", "progress text does not hold a height: \"0x\""},
      {"hexadecimal digit in decimal", "1f", "progress text does not hold a height: \"1f\""},
      {"bad hexadecimal digit", "0x1g", "progress text does not hold a height: \"0x1g\""},
      {"fraction", "1.0", "progress text does not hold a height: \"1.0\""},
      {"exponent", "1e3", "progress text does not hold a height: \"1e3\""},
      {"full-width digits", "\xEF\xBC\x91\xEF\xBC\x92",
       "progress text does not hold a height: \"\xEF\xBC\x91\xEF\xBC\x92\""},
      {"above the range", "9223372036854775808",
       "progress text holds a height beyond the signed 64-bit range: \"9223372036854775808\""},
      {"below the range", "-9223372036854775809",
       "progress text holds a height beyond the signed 64-bit range: \"-9223372036854775809\""},
      {"hexadecimal above the range", "0x8000000000000000",
       "progress text holds a height beyond the signed 64-bit range: \"0x8000000000000000\""},
      {"far above the range", "123456789012345678901234567890",
       "progress text holds a height beyond the signed 64-bit range: \"123456789012345678901234567890\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // ThrowsMessage checks both the exception type and the exact what() text; the lambda discards
    // the parsed value.
    EXPECT_THAT([&] { parseProgressText(c.text); }, ThrowsMessage<ProgressFileError>(StrEq(c.message)));
  }
}

// The returned ProgressText keeps the file's bytes unchanged, including the leading bytes and the
// CR LF, while height holds the parsed number; trimming applies only to parsing.
TEST(ProgressFile, keepsTheTextExactlyAsRead) {
  test_support::TempDir dir;
  const auto path = dir.path() / "lastMomentum.txt";
  test_support::writeTextFile(path, "\xEF\xBB\xBF 12345\r\n");
  const wall_engine::ProgressText progress = readProgressFile(path);
  EXPECT_EQ(progress.text, "\xEF\xBB\xBF 12345\r\n");
  EXPECT_EQ(progress.height, 12345);
}

// The read fails in two ways. When the file cannot be read, the message is "cannot read progress
// file <path>: <system reason>". When the content is wrong, the parse reason is reworded to name
// the path. The UTF-8 offset counts from zero: in "12\xE9" the two digits come first, so the
// offset is 2.
TEST(ProgressFile, namesThePathAndTheReasonOfAFailedRead) {
  test_support::TempDir dir;
  // Expected messages join this folder and the file name with "/".
  const std::string folder = dir.path().string();
  test_support::writeTextFile(dir.path() / "letters.txt", "abc");
  test_support::writeTextFile(dir.path() / "latin1.txt", "12\xE9");
  test_support::writeTextFile(dir.path() / "overlong.txt", "\xC0\xB1");
  test_support::writeTextFile(dir.path() / "empty.txt", "");
  // A directory at the progress path yields the system's "Is a directory" reason rather than a
  // parse error.
  std::filesystem::create_directory(dir.path() / "folder");
  struct Case {
    const char* name;
    std::string file;
    std::string message;
  };
  const Case cases[] = {
      {"missing", "missing.txt", "cannot read progress file " + folder + "/missing.txt: No such file or directory"},
      {"a folder", "folder", "cannot read progress file " + folder + "/folder: Is a directory"},
      {"letters", "letters.txt", "progress file " + folder + "/letters.txt does not hold a height: \"abc\""},
      {"empty", "empty.txt", "progress file " + folder + "/empty.txt does not hold a height: \"\""},
      {"not UTF-8", "latin1.txt", "progress file " + folder + "/latin1.txt is not valid UTF-8 (byte 2)"},
      {"overlong UTF-8", "overlong.txt", "progress file " + folder + "/overlong.txt is not valid UTF-8 (byte 0)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_THAT([&] { readProgressFile(dir.path() / c.file); }, ThrowsMessage<ProgressFileError>(StrEq(c.message)));
  }
}

// The names in `folder`, sorted.
std::set<std::string> namesIn(const std::filesystem::path& folder) {
  // A set makes the before and after comparison independent of directory order.
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
}

// The check proves a replacement possible or names why it is not, and leaves the folder as it
// found it: the progress file untouched (same inode, same text), no temporary file left.
TEST(ProgressFile, replaceableCheckRefusesAFileThatARenameCannotReplace) {
  struct Case {
    const char* name;
    const char* checked;  // the path checked, in the test's folder
    const char* flagged;  // the file or folder given `flags`, or none
    int flags;
    const char* message;  // after "cannot record heights in the progress file: ", "" when it passes;
                          // "%" stands for the path checked
  };
  // In the link cases, link.txt points to locked/lastMomentum.txt. The messages still name the
  // checked link path, yet they report the target file's flags and the target folder's flags, so
  // the check follows the link before judging.
  const Case cases[] = {
      {"a writable file", "lastMomentum.txt", nullptr, 0, ""},
      {"a missing file in a writable folder", "missing.txt", nullptr, 0, ""},
      {"a link to a writable file", "link.txt", nullptr, 0, ""},
      {"an immutable file", "lastMomentum.txt", "lastMomentum.txt", FS_IMMUTABLE_FL,
       "cannot replace the immutable file %: Operation not permitted"},
      {"an append-only file", "lastMomentum.txt", "lastMomentum.txt", FS_APPEND_FL,
       "cannot replace the append-only file %: Operation not permitted"},
      {"a link to an immutable file", "link.txt", "locked/lastMomentum.txt", FS_IMMUTABLE_FL,
       "cannot replace the immutable file %: Operation not permitted"},
      {"a file in an immutable folder", "locked/lastMomentum.txt", "locked", FS_IMMUTABLE_FL,
       "cannot write in the immutable folder of %: Operation not permitted"},
      {"a missing file in an immutable folder", "locked/missing.txt", "locked", FS_IMMUTABLE_FL,
       "cannot write in the immutable folder of %: Operation not permitted"},
      {"a file in an append-only folder", "locked/lastMomentum.txt", "locked", FS_APPEND_FL,
       "cannot replace files in the append-only folder of %: Operation not permitted"},
      {"a link into an immutable folder", "link.txt", "locked", FS_IMMUTABLE_FL,
       "cannot write in the immutable folder of %: Operation not permitted"},
  };
  // Collects cases whose inode flags could not be set, for example on a filesystem or under
  // privileges that refuse them. Those cases are passed over so the others still run.
  std::vector<std::string> notMade;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a fresh folder so flags and files set by one case cannot affect the next.
    test_support::TempDir dir;
    const std::filesystem::path progress = dir.path() / "lastMomentum.txt";
    const std::filesystem::path locked = dir.path() / "locked";
    test_support::writeTextFile(progress, "990\n");
    std::filesystem::create_directory(locked);
    test_support::writeTextFile(locked / "lastMomentum.txt", "991\n");
    // The relative link target resolves against the link's own folder, so link.txt reaches the
    // file inside locked.
    std::filesystem::create_symlink("locked/lastMomentum.txt", dir.path() / "link.txt");
    // The inode and the name sets taken here are compared after the check, to prove that nothing
    // was renamed over the file and that no temporary file stayed behind.
    struct stat before {};
    ASSERT_EQ(::stat(progress.c_str(), &before), 0);
    const std::set<std::string> names = namesIn(dir.path());
    const std::set<std::string> lockedNames = namesIn(locked);

    std::optional<test_support::FileFlags> flags;
    if (c.flagged != nullptr) {
      flags.emplace(dir.path() / c.flagged, c.flags);
      if (!flags->held()) {
        notMade.push_back(std::string(c.name) + " (" + flags->failure() + ")");
        continue;
      }
    }
    const std::filesystem::path checked = dir.path() / c.checked;
    std::string message = c.message;
    // Only the first "%" is replaced, with the full checked path.
    if (const std::size_t at = message.find('%'); at != std::string::npos) message.replace(at, 1, checked.string());
    // An empty expected message means the check must pass without throwing.
    if (message.empty()) {
      EXPECT_NO_THROW(wall_engine::checkProgressFileReplaceable(checked));
    } else {
      EXPECT_THAT([&] { wall_engine::checkProgressFileReplaceable(checked); },
                  ThrowsMessage<ProgressFileError>(StrEq("cannot record heights in the progress file: " + message)));
    }
    // Drops the FileFlags object before the after-state is compared.
    flags.reset();
    struct stat after {};
    ASSERT_EQ(::stat(progress.c_str(), &after), 0);
    // An unchanged inode proves the check did not rename a new file into place; the unchanged
    // texts prove it wrote nothing.
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(test_support::readFile(progress), "990\n");
    EXPECT_EQ(test_support::readFile(locked / "lastMomentum.txt"), "991\n");
    EXPECT_EQ(namesIn(dir.path()), names);
    EXPECT_EQ(namesIn(locked), lockedNames);
  }
  // Skipping after the loop lets every case that could run still count, while the report lists
  // each missing case with FileFlags' reason.
  if (!notMade.empty()) GTEST_SKIP() << "cases without the inode flags they need: " << testing::PrintToString(notMade);
}

// What the check says and whether the engine's own write then succeeds, for a user other than the
// owner of the folder: both run in a child process as the user "nobody" (uid and gid 65534).
struct CheckAndWrite {
  // Holds the first line of the child's report, up to the first newline, so the check's message is
  // expected to fit on one line.
  std::string check;  // the error text, "" when it passes
  // True only when the child's report ends in "\nwritten", which it appends after
  // writeFileAtomically returns.
  bool written = false;
};

// Forks a child that closes the read end, drops to gid and then uid 65534, runs the check and
// records its message, then always attempts the atomic write of "1000" so its result can be
// compared with the check's verdict. The report goes back through the pipe. The parent closes its
// write end so that read meets end of file when the child exits, reads the whole report, reaps the
// child, and splits the report at the first newline.
CheckAndWrite checkAndWriteAsNobody(const std::filesystem::path& path) {
  int pipe[2];
  if (::pipe(pipe) != 0) throw std::runtime_error("cannot make a pipe");
  const pid_t child = ::fork();
  if (child < 0) throw std::runtime_error("cannot fork");
  if (child == 0) {
    ::close(pipe[0]);
    std::string report;
    // setgid must come first: once the uid is no longer root, the process could not change its
    // gid.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) {
      report = "cannot become nobody";
    } else {
      try {
        wall_engine::checkProgressFileReplaceable(path);
      } catch (const std::exception& e) {
        report = e.what();
      }
      try {
        wall_engine::writeFileAtomically(path, "1000");
        report += "\nwritten";
      } catch (const std::exception&) {
      }
    }
    // A short write exits with 1. The parent does not inspect the status, but a truncated report
    // then fails the expectations. _exit skips destructors and buffered-output flushing in the
    // forked copy of the test process.
    const bool sent = ::write(pipe[1], report.data(), report.size()) == static_cast<ssize_t>(report.size());
    ::_exit(sent ? 0 : 1);
  }
  ::close(pipe[1]);
  std::string report;
  char buffer[512];
  // Reads until read returns 0 at end of file, or a negative value on error.
  for (ssize_t n; (n = ::read(pipe[0], buffer, sizeof buffer)) > 0;) report.append(buffer, static_cast<std::size_t>(n));
  ::close(pipe[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  CheckAndWrite result;
  const std::size_t end = report.find('\n');
  result.check = report.substr(0, end);
  result.written = end != std::string::npos && report.substr(end) == "\nwritten";
  return result;
}

// Folders and files that another user owns: the check's verdict is the outcome of the engine's
// own write, in a folder with the sticky bit too.
TEST(ProgressFile, replaceableCheckAgreesWithTheWriteForAnotherUser) {
  // Root is needed to chown the file and for the child to switch to another uid.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the check as another user";
  struct Case {
    const char* name;
    mode_t folderMode;   // the folder belongs to root
    uid_t fileOwner;
    mode_t fileMode;
    const char* check;   // "" when it passes; "%" stands for the path
  };
  // Rename permissions depend on the folder, not the file: nobody may replace root's read-only
  // file in a folder open to all. The sticky bit forbids replacing another user's file but allows
  // one's own. A 0755 root folder refuses the temporary file.
  const Case cases[] = {
      {"root's read-only file in a folder open to all", 0777, 0, 0444, ""},
      {"root's file in a sticky folder", 01777, 0, 0666,
       "cannot record heights in the progress file: cannot replace another user's file in a folder with the sticky "
       "bit: %: Operation not permitted"},
      {"own file in a sticky folder", 01777, 65534, 0644, ""},
      {"own file in root's read-only folder", 0755, 65534, 0644,
       "cannot record heights in the progress file: cannot create a temporary file for %: Permission denied"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::TempDir dir;
    // Opens the temporary folder to search by everyone, so uid 65534 can reach the folder inside
    // it.
    std::filesystem::permissions(dir.path(), std::filesystem::perms(0755));
    const std::filesystem::path folder = dir.path() / "folder";
    std::filesystem::create_directory(folder);
    ASSERT_EQ(::chmod(folder.c_str(), c.folderMode), 0);
    const std::filesystem::path progress = folder / "lastMomentum.txt";
    test_support::writeTextFile(progress, "990");
    // Sets both the owner and the group to fileOwner.
    ASSERT_EQ(::chown(progress.c_str(), c.fileOwner, c.fileOwner), 0);
    ASSERT_EQ(::chmod(progress.c_str(), c.fileMode), 0);
    std::string check = c.check;
    if (const std::size_t at = check.find('%'); at != std::string::npos) check.replace(at, 1, progress.string());

    const CheckAndWrite result = checkAndWriteAsNobody(progress);
    EXPECT_EQ(result.check, check);
    // The check's verdict must match the write. A passing check means the write succeeded and the
    // file reads "1000"; a refusal means the write failed and "990" stays.
    EXPECT_EQ(result.written, check.empty());
    EXPECT_EQ(test_support::readFile(progress), check.empty() ? "1000" : "990");
  }
}

}  // namespace
