/*
 * Checks wall_engine's atomic file writing, using real files in temporary folders. The tests cover
 * the mode of a new or replaced file under different umasks, error messages naming the path and
 * the reason, content given in many pieces, writes through a symbolic link, and clean-up of
 * temporaries left by writers that are gone. Several tests end by listing the folder, to show that
 * no temporary file is left behind. The AtomicFileWriter tests check that the target stays
 * untouched until commit, and that an abandoned writer removes its temporary.
 */
#include "wall_engine/AtomicFile.hpp"

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <csignal>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/TempSite.hpp"
#include "support/TestPaths.hpp"

namespace {

namespace fs = std::filesystem;
using test_support::readFile;
using test_support::TempDir;
using test_support::writeTextFile;
using testing::StrEq;
using testing::ThrowsMessage;
using wall_engine::createFileAtomically;
using wall_engine::writeFileAtomically;

mode_t modeOf(const fs::path& path) {
  struct stat status {};
  EXPECT_EQ(::stat(path.c_str(), &status), 0);
  // The mask keeps the permission and special bits and drops the file-type bits.
  return status.st_mode & 07777;
}

std::set<std::string> namesIn(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
}



// Selects which of the two functions a table row exercises, so both share the same rows.
enum class Call { write, create };

void call(Call how, const fs::path& file, std::string_view content) {
  if (how == Call::write)
    writeFileAtomically(file, content);
  else
    EXPECT_TRUE(createFileAtomically(file, content));
}

TEST(AtomicFile, givesANewFileTheModeOfTheUmaskAndKeepsTheModeOfAReplacedOne) {
  struct Row {
    const char* name;
    Call how;
    std::optional<mode_t> existingMode;  // none: no file yet
    mode_t umask;
    const char* content;
    mode_t mode;
  };
  // A new file gets 0666 less the umask: 0666 & ~027 = 0640 and 0666 & ~022 = 0644. A replaced
  // file keeps 0604 whatever the umask is.
  const Row rows[] = {
      {"written anew", Call::write, std::nullopt, 027, "new", 0640},
      {"created", Call::create, std::nullopt, 022, "new", 0644},
      {"replaced, its content longer than the new", Call::write, 0604, 027, "new", 0604},
      {"replaced by nothing", Call::write, 0604, 027, "", 0604},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const TempDir dir;
    const fs::path file = dir.path() / "page.html";
    if (row.existingMode) {
      writeTextFile(file, "old content that is longer than the new one");
      ::chmod(file.c_str(), *row.existingMode);
    }
    const mode_t old = ::umask(row.umask);
    call(row.how, file, row.content);
    ::umask(old);
    EXPECT_EQ(readFile(file), row.content);
    EXPECT_EQ(modeOf(file), row.mode);
    EXPECT_EQ(namesIn(dir.path()), std::set<std::string>{"page.html"});
  }
}

TEST(AtomicFile, namesPathAndReasonOnFailure) {
  struct Row {
    const char* name;
    Call how;
    const char* path;       // below the test's folder
    const char* plainFile;  // a file made first, below the test's folder; empty: none
    const char* message;    // after the full path
  };
  const Row rows[] = {
      {"write into a missing folder", Call::write, "missing/page.html", "",
       "cannot create a temporary file for {}: No such file or directory"},
      {"write below a file", Call::write, "plain/page.html", "plain", "cannot write file {}: Not a directory"},
      {"creation in a missing folder", Call::create, "missing/lastMomentum.txt", "",
       "cannot create a temporary file for {}: No such file or directory"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const TempDir dir;
    if (*row.plainFile != '\0') writeTextFile(dir.path() / row.plainFile, "a file, not a folder");
    const fs::path path = dir.path() / row.path;
    std::string message = row.message;
    // The "{}" in the message is replaced with the full path the call was given.
    message.replace(message.find("{}"), 2, path.string());
    EXPECT_THAT([&] { call(row.how, path, "x"); }, ThrowsMessage<std::system_error>(StrEq(message)));
  }
}

TEST(AtomicFile, writesPiecesInOrder) {
  const TempDir dir;
  const fs::path file = dir.path() / "page.html";
  struct Case {
    const char* name;
    std::vector<std::string> pieces;
    std::string content;
  };
  // More pieces than one writev call takes (IOV_MAX, 1024 on Linux), empty ones among them.
  std::vector<std::string> many;
  std::string manyContent;
  // Every third piece (i = 0, 3, 6, ...) is empty, which gives 834 empty pieces among 2500.
  for (int i = 0; i < 2500; ++i) {
    many.push_back(i % 3 == 0 ? "" : "<p>" + std::to_string(i) + "</p>\n");
    manyContent += many.back();
  }
  const Case cases[] = {
      {"none", {}, ""},
      {"only empty pieces", {"", ""}, ""},
      {"three", {"<div>", "\n", "</div>"}, "<div>\n</div>"},
      {"many", many, manyContent},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The same file is reused for each case, so it is reset to "old" every time.
    writeTextFile(file, "old");
    const std::vector<std::string_view> views(c.pieces.begin(), c.pieces.end());
    writeFileAtomically(file, views);
    EXPECT_EQ(readFile(file), c.content);
    EXPECT_EQ(namesIn(dir.path()), std::set<std::string>{"page.html"});
  }
}

TEST(AtomicFile, replacesTheFileBehindALink) {
  const TempDir dir;
  fs::create_directories(dir.path() / "real");
  writeTextFile(dir.path() / "real/page.html", "old");
  // The link target is relative, so it resolves against the link's own folder.
  fs::create_symlink("real/page.html", dir.path() / "link.html");
  writeFileAtomically(dir.path() / "link.html", "new");
  EXPECT_TRUE(fs::is_symlink(dir.path() / "link.html"));
  EXPECT_EQ(readFile(dir.path() / "real/page.html"), "new");
  EXPECT_EQ(namesIn(dir.path() / "real"), std::set<std::string>{"page.html"});
}

TEST(AtomicFile, removesOnlyTemporariesOfDeadWriters) {
  const TempDir dir;
  const fs::path folder = dir.path();
  // The temporary names used here are a dot, the file name, ".tmp-" and six characters.
  writeTextFile(folder / ".page.html.tmp-Ab12Cd", "left by a crash");
  writeTextFile(folder / ".page.html.tmp-Live01", "a writer still at work");
  // This name has seven characters after "tmp-", so it must be left alone.
  writeTextFile(folder / ".page.html.tmp-toolong", "not a temporary name");
  writeTextFile(folder / ".other.html.tmp-Ab12Cd", "another file's temporary");
  const int live = ::open((folder / ".page.html.tmp-Live01").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(live, 0);
  // The exclusive lock stands for a writer that is still alive; its temporary must survive.
  ASSERT_EQ(::flock(live, LOCK_EX), 0);
  writeFileAtomically(folder / "page.html", "new");
  ::close(live);
  EXPECT_EQ(namesIn(folder), (std::set<std::string>{"page.html", ".page.html.tmp-Live01", ".page.html.tmp-toolong",
                                                     ".other.html.tmp-Ab12Cd"}));
}


// A writer puts what it was given in several calls in place at its commit, and not before.
TEST(AtomicFileWriter, writesPiecesOverSeveralCallsAndReplacesAtCommit) {
  const TempDir dir;
  const fs::path file = dir.path() / "page.html";
  writeTextFile(file, "old");
  ::chmod(file.c_str(), 0640);
  wall_engine::AtomicFileWriter writer(file);
  const std::string_view first[] = {"<p>", "a"};
  const std::string_view second[] = {"", "</p>\n"};
  writer.write(first);
  writer.write(second);
  EXPECT_EQ(readFile(file), "old");
  // There are two entries: the untouched file and the writer's temporary.
  EXPECT_EQ(namesIn(dir.path()).size(), 2u);
  writer.commit();
  EXPECT_EQ(readFile(file), "<p>a</p>\n");
  // The replaced file keeps its 0640 mode across the commit.
  EXPECT_EQ(modeOf(file), 0640u);
  EXPECT_EQ(namesIn(dir.path()), std::set<std::string>{"page.html"});
}

TEST(AtomicFileWriter, leavesTheFileAsItWasWithoutACommit) {
  const TempDir dir;
  const fs::path file = dir.path() / "page.html";
  writeTextFile(file, "old");
  {
    wall_engine::AtomicFileWriter writer(file);
    const std::string_view pieces[] = {"new content"};
    writer.write(pieces);
  }
  EXPECT_EQ(readFile(file), "old");
  EXPECT_EQ(namesIn(dir.path()), std::set<std::string>{"page.html"});
}

// A write that the system refuses (here: beyond the process's file size limit) throws with the
// path and the reason, and the abandoned writer leaves no temporary file.
TEST(AtomicFileWriter, namesPathAndReasonWhenAWriteFails) {
  const TempDir dir;
  const fs::path file = dir.path() / "page.html";
  writeTextFile(file, "old");
  // The size limit and the ignored SIGXFSZ stay in the child, so the test process is unaffected.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{4096, 4096};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    try {
      wall_engine::AtomicFileWriter writer(file);
      const std::string big(10000, 'x');
      const std::string_view pieces[] = {big};
      // Writing 10000 bytes passes the 4096-byte limit.
      writer.write(pieces);
      // The writer is a local of the try block, so it is destroyed during unwinding before the
      // handler runs; that is what should remove its temporary.
      writer.commit();
    } catch (const std::system_error& error) {
      ::_exit(error.what() == "cannot write file " + file.string() + ": File too large" ? 0 : 2);
    }
    ::_exit(1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(readFile(file), "old");
  EXPECT_EQ(namesIn(dir.path()), std::set<std::string>{"page.html"});
}


TEST(AtomicFile, neverCreatesOverSomethingThatStandsThere) {
  const TempDir dir;
  const fs::path name = dir.path() / "lastMomentum.txt";
  const struct {
    const char* name;
    void (*make)(const fs::path&);
  } cases[] = {
      {"a file", [](const fs::path& p) { writeTextFile(p, "77"); }},
      {"an empty file", [](const fs::path& p) { writeTextFile(p, ""); }},
      {"a folder", [](const fs::path& p) { fs::create_directory(p); }},
      {"a dangling link", [](const fs::path& p) { fs::create_symlink("nowhere.txt", p); }},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    // Whatever the previous case made is removed first.
    fs::remove_all(name);
    row.make(name);
    const std::set<std::string> before = namesIn(dir.path());
    // symlink_status does not follow the link, so a dangling link is seen as a link.
    const fs::file_status status = fs::symlink_status(name);
    EXPECT_FALSE(createFileAtomically(name, "1234"));
    EXPECT_EQ(namesIn(dir.path()), before);
    EXPECT_EQ(fs::symlink_status(name).type(), status.type());
    // This shows that creation did not go through the dangling link to its missing target.
    EXPECT_FALSE(fs::exists(dir.path() / "nowhere.txt"));
    // is_regular_file follows links, so only the two file cases reach the content check.
    if (fs::is_regular_file(name)) {
      EXPECT_EQ(readFile(name), row.name == std::string("a file") ? "77" : "");
    }
  }
}


}  // namespace
