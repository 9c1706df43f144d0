/*
 * Builds the engine's error values, each a fixed sentence with the caller's site, path, file list
 * or reason spliced in, so that every caller reports the same case in the same words. The
 * publishing and take-down helpers return their error rather than throw it, leaving the throw to
 * the caller, and describe turns any captured exception back into its text.
 */
#include "wall_engine/Errors.hpp"

namespace wall_engine {

PublishError operationInProgress(std::string_view operation, std::string_view site) {
  return PublishError(std::string(operation) + " is in progress in " + std::string(site) +
                      ": finish it or abort it by hand; nothing was staged");
}

PublishError unmergedFiles(std::string_view files, std::string_view site) {
  return PublishError("unmerged files in " + std::string(site) + ": " + std::string(files) +
                      ": integrate them by hand; nothing was staged");
}

PublishError integrationConflict(std::string_view commit, std::string_view files, std::string_view site) {
  // An empty `files` means the rebase stopped with no conflicted file, so the text names only the
  // commit and the site; otherwise it names the commit, the files and the site.
  const std::string where = files.empty() ? "the integration of the remote's new commits stopped at " +
                                                std::string(commit) + " in " + std::string(site)
                                          : "the remote's new commits conflict with " + std::string(commit) + " in " +
                                                std::string(files) + " in " + std::string(site);
  return PublishError(where + ": they must be integrated by hand; the rebase was undone, the local commits are kept");
}

PublishError attributesFileFailure(std::string_view path, std::string_view reason) {
  return PublishError("cannot give the wall page its merge driver in " + std::string(path) + ": " +
                      std::string(reason));
}

PublishError excludeFileFailure(std::string_view path, std::string_view reason) {
  return PublishError("cannot keep the wall page's temporary files out of the commits in " + std::string(path) +
                      ": " + std::string(reason));
}

PublishError unreadableGitOutput(std::string_view command) {
  return PublishError("cannot read the output of " + std::string(command));
}

TakedownListError notATakedownEntry(std::string_view text) {
  return TakedownListError("\"" + std::string(text) +
                           "\" is neither a block hash (64 hexadecimal digits) nor a ledger address (z1...)");
}

TakedownListError malformedTakedownLine(std::string_view path, std::size_t line, std::string_view what) {
  return TakedownListError("take-down list " + std::string(path) + " line " + std::to_string(line) + ": " +
                           std::string(what));
}

TakedownListError takedownListUnreadable(std::string_view path, std::string_view reason) {
  return TakedownListError("cannot read the take-down list " + std::string(path) + ": " + std::string(reason));
}

TakedownListError takedownListUnwritable(std::string_view path, std::string_view reason) {
  return TakedownListError("cannot add to the take-down list " + std::string(path) + ": " + std::string(reason));
}

// The refused reason itself is left out of the text; only the rule it broke is given.
TakedownListError takedownReasonRefused(std::string_view) {
  return TakedownListError("a reason cannot hold a line break or another control character");
}

// Rethrowing is the way to reach the exception held by an exception_ptr: a std::exception yields
// its what(), and anything else thrown (an int, a plain string) falls to the catch-all.
std::string describe(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown error";
  }
}

}  // namespace wall_engine
