#pragma once

#include <cstddef>
#include <exception>
#include <stdexcept>
#include <string>
#include <string_view>

namespace wall_engine {

/// A setting from the environment is malformed.
class SettingsError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

/// The progress file is missing, unreadable or holds no height.
class ProgressFileError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

/// A pass of the poll cycle cannot go on: a time stamp beyond the local calendar, or a height
/// range beyond the signed 64-bit range.
class PollCycleError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

/// A page of momentums cannot be read for wall messages (it holds no momentum list), or one
/// block's data cannot be read as a wall message.
class WallMessageError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

/// A WallMessage record text cannot be rendered as a message line.
class WallFormatError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

/// The wall page cannot be read, has no marker, or cannot be written.
class WallUpdateError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

/// A command of a script failed or could not be started. Its text form is
/// "ScriptRunnerError(" + message + ")".
class ScriptRunnerError : public std::runtime_error {
public:
  explicit ScriptRunnerError(const std::string& message)
      : std::runtime_error("ScriptRunnerError(" + message + ")"), message_(message) {}
  const std::string& message() const { return message_; }

private:
  std::string message_;
};

/// A script line cannot be split into words (a quote without its closing partner).
class ScriptSyntaxError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

/// A publishing step cannot go on with the site's working copy: a merge, rebase, cherry-pick or
/// revert in progress, unmerged files, new commits of the remote that conflict with the engine's,
/// or an exclude file that cannot be written. The step prints "Git error: " + what().
class PublishError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

/// The working copy `site` has `operation` ("a merge", "a rebase", ...) in progress.
PublishError operationInProgress(std::string_view operation, std::string_view site);

/// The working copy `site` holds unmerged files; `files` names them (", " between them).
PublishError unmergedFiles(std::string_view files, std::string_view site);

/// The remote's new commits conflict with the local commit `commit` (described: "the engine's
/// commit 1a2b3c4 ...") in `files` (", " between them; none when the rebase stopped without a
/// conflicted file); the integration was undone.
PublishError integrationConflict(std::string_view commit, std::string_view files, std::string_view site);

/// The line that gives the wall page its merge driver cannot be added to the attributes file `path`.
PublishError attributesFileFailure(std::string_view path, std::string_view reason);

/// The line that keeps the wall page's temporary files out of the commits cannot be added to the
/// exclude file `path`.
PublishError excludeFileFailure(std::string_view path, std::string_view reason);

/// The output of the git command `command` is not what git writes.
PublishError unreadableGitOutput(std::string_view command);

/// The take-down list cannot be read or added to, or holds a malformed line; an entry given to
/// be added is malformed.
class TakedownListError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

/// `text` is neither a block hash nor a ledger address.
TakedownListError notATakedownEntry(std::string_view text);

/// Line `line` of the take-down list `path` is malformed: `what`.
TakedownListError malformedTakedownLine(std::string_view path, std::size_t line, std::string_view what);

/// The take-down list `path` cannot be read.
TakedownListError takedownListUnreadable(std::string_view path, std::string_view reason);

/// The take-down list `path` (or its folder) cannot be written.
TakedownListError takedownListUnwritable(std::string_view path, std::string_view reason);

/// A reason that would break the list's lines.
TakedownListError takedownReasonRefused(std::string_view reason);

/// The text of the exception `error` holds: what() of a std::exception, "unknown error" for
/// anything else. `error` must not be null.
std::string describe(const std::exception_ptr& error);

}  // namespace wall_engine
