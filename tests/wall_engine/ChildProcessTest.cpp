#include "wall_engine/site/ChildProcess.hpp"

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/TestPaths.hpp"

namespace {

namespace fs = std::filesystem;
using test_support::TempDir;
using wall_engine::ChildOptions;
using wall_engine::StartedChild;
using wall_engine::reapChild;
using wall_engine::startChild;

// The script runner and wall-tool's timed command start and reap their commands here: the process
// group or session and the exit code of a command that a signal ended are tested once, here.
TEST(ChildProcess, leadsAProcessGroupAndOptionallyASessionOfItsOwn) {
  struct Case {
    const char* name;
    bool ownSession;
  };
  const Case cases[] = {{"process group only", false}, {"session of its own", true}};
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    const TempDir dir;
    const fs::path outputFile = dir.path() / "output";
    const int output = ::open(outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(output, 0);
    ChildOptions options;
    options.output = output;
    options.ownSession = row.ownSession;
    // The shell prints its process id, its process group and session (fields 5 and 6 of its stat),
    // what its standard input is, and the descriptors ls inherits (0, 1 and 2; 3 is the folder ls
    // reads); the line to standard error lands in the same file.
    const std::vector<std::string> arguments{
        "sh", "-c",
        "echo $$ $(cut -d' ' -f5,6 /proc/$$/stat) $(readlink /proc/self/fd/0) $(ls /proc/self/fd | tr '\\n' ,); "
        "echo to-error >&2"};
    const StartedChild child = startChild("sh", true, arguments, dir.path(), options);
    ::close(output);
    ASSERT_EQ(child.error, 0);
    ASSERT_GT(child.pid, 0);
    EXPECT_EQ(reapChild(child.pid), 0);

    std::istringstream in(test_support::readFile(outputFile));
    long pid = 0;
    long group = 0;
    long session = 0;
    std::string input;
    std::string descriptors;
    std::string errorLine;
    in >> pid >> group >> session >> input >> descriptors >> errorLine;
    EXPECT_EQ(pid, static_cast<long>(child.pid));
    EXPECT_EQ(group, pid);
    EXPECT_NE(group, static_cast<long>(::getpgrp()));
    if (row.ownSession)
      EXPECT_EQ(session, pid);
    else
      EXPECT_EQ(session, static_cast<long>(::getsid(0)));
    EXPECT_EQ(input, "/dev/null");
    EXPECT_EQ(descriptors, "0,1,2,3,");
    EXPECT_EQ(errorLine, "to-error");
  }
}

TEST(ChildProcess, yieldsTheExitCodeOr128PlusTheSignal) {
  struct Case {
    const char* name;
    const char* script;
    int exitCode;
  };
  const Case cases[] = {
      {"exit 0", "exit 0", 0},
      {"exit 3", "exit 3", 3},
      {"SIGTERM", "kill -TERM $$", 143},
      {"SIGKILL", "kill -KILL $$", 137},
  };
  const TempDir dir;
  for (const Case& row : cases)
  for (const bool ownSession : {false, true}) {
    SCOPED_TRACE(std::string(row.name) + (ownSession ? ", session of its own" : ", process group only"));
    ChildOptions options;
    options.ownSession = ownSession;
    const StartedChild child = startChild("/bin/sh", false, {"sh", "-c", row.script}, dir.path(), options);
    ASSERT_EQ(child.error, 0);
    EXPECT_EQ(reapChild(child.pid), row.exitCode);
  }
}

TEST(ChildProcess, reportsAStartThatFails) {
  const TempDir dir;
  const fs::path plainFile = dir.path() / "plain";
  std::ofstream(plainFile) << "#!/bin/sh\n";
  struct Case {
    const char* name;
    std::string program;
    bool searchPath;
    fs::path workingDirectory;
    int error;
  };
  const Case cases[] = {
      {"no such program on PATH", "wall-engine-no-such-program", true, dir.path(), ENOENT},
      {"no such program path", "./missing", false, dir.path(), ENOENT},
      {"no working directory", "/bin/sh", false, dir.path() / "missing", ENOENT},
      {"not executable", plainFile.string(), false, dir.path(), EACCES},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    const StartedChild child = startChild(row.program, row.searchPath, {row.program}, row.workingDirectory);
    EXPECT_EQ(child.error, row.error);
    EXPECT_EQ(child.pid, -1);
  }
}

}  // namespace
