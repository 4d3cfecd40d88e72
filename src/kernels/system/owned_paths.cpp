#include "kernels/system/owned_paths.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <vector>

namespace gpucompiler::kernels::detail {

namespace {

constexpr int kMaxLinks = 40;  // as the kernel's own lookup allows

std::string errorText(int error) { return std::strerror(error); }  // NOLINT(concurrency-mt-unsafe)

std::string octal(unsigned mode) {
  std::string digits(4, '0');
  for (std::size_t i = 4; i-- > 0; mode >>= 3U) digits[i] = static_cast<char>('0' + (mode & 7U));
  return digits;
}

// The path of `part` in the directory `at`, for messages; ".." taken back by name.
std::string joined(const std::string& at, const std::string& part) {
  if (part == "..") {
    const std::size_t slash = at.find_last_of('/');
    return slash == 0 || slash == std::string::npos ? std::string("/") : at.substr(0, slash);
  }
  return at == "/" ? at + part : at + "/" + part;
}

// The components of a path or of a link's target, the first last, so that the next one is
// popped from the back.
void pushComponents(const std::string& text, std::vector<std::string>& rest) {
  std::vector<std::string> parts;
  for (std::size_t begin = 0; begin <= text.size();) {
    const std::size_t end = std::min(text.find('/', begin), text.size());
    if (end > begin) parts.push_back(text.substr(begin, end - begin));
    begin = end + 1;
  }
  rest.insert(rest.end(), parts.rbegin(), parts.rend());
}

Refusal refusalOf(Ownership found) {
  return found == Ownership::foreignOwner ? Refusal::foreignOwner : Refusal::othersWrite;
}

// Ends the walk at `part` (the path `here`) with the reason `why`.
// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): in the order of the message
void stop(OpenedPath& walk, const std::string& here, const std::string& part, bool last,
          Refusal refusal, const std::string& why, int error = 0) {
  walk.fd.reset();
  walk.problem = here + ": " + why;
  walk.missing = refusal == Refusal::missing;
  walk.refusal = refusal;
  walk.component = part;
  walk.last = last;
  walk.error = error;
}

// "/" opened and checked: the start of every walk, and of every absolute link's target.
bool openRoot(OpenedPath& walk, std::string& at) {
  // NOLINTNEXTLINE(cppcoreguidelines-pro-type-vararg): open is variadic
  FileDescriptor root(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  struct stat status {};
  if (!root || ::fstat(root.get(), &status) != 0) {
    const int error = errno;
    stop(walk, "/", "/", false, Refusal::cannotOpen, "cannot be opened: " + errorText(error),
         error);
    return false;
  }
  if (const Ownership found = ownershipOf(status); found != Ownership::held) {
    stop(walk, "/", "/", false, refusalOf(found), ownershipProblem(status));
    return false;
  }
  walk.fd = std::move(root);
  at = "/";
  return true;
}

// One component of a walk: its name, its path for messages, and whether it is the last.
struct Step {
  std::string part;
  std::string here;
  bool last = false;
};

// Opens `step` in the directory walk.fd holds, making it first as a directory where the walk
// may; false, with the walk stopped, when it cannot be made. `failure` takes the open's errno.
bool openComponent(OpenedPath& walk, const Step& step, const WalkOptions& options,
                   FileDescriptor& next, int& failure) {
  // The last component is known only once the rest is empty: a link's target adds more.
  const bool wantsDirectory = !step.last || (options.lastFlags & O_DIRECTORY) != 0;
  const int flags =
      O_NOFOLLOW | O_CLOEXEC | (step.last ? options.lastFlags : O_RDONLY | O_DIRECTORY);
  // NOLINTNEXTLINE(cppcoreguidelines-pro-type-vararg): openat is variadic
  next = FileDescriptor(::openat(walk.fd.get(), step.part.c_str(), flags));
  if (!next && errno == ENOENT && options.create && wantsDirectory) {
    if (::mkdirat(walk.fd.get(), step.part.c_str(), S_IRWXU) != 0 && errno != EEXIST) {
      const int error = errno;
      stop(walk, step.here, step.part, step.last, Refusal::cannotMake,
           "cannot be made: " + errorText(error), error);
      return false;
    }
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-vararg): openat is variadic
    next = FileDescriptor(::openat(walk.fd.get(), step.part.c_str(), flags));
  }
  failure = errno;
  return true;
}

// Why the link at `step` (its lstat in `status`) is not followed, with `problem` its text, or
// Refusal::none; the link is counted in `links`.
Refusal linkRefusal(const Step& step, const struct stat& status, const WalkOptions& options,
                    int& links, std::string& problem) {
  if (step.last && !options.followLastLink) {
    problem = "a symbolic link";
    return Refusal::link;
  }
  if (std::string why = ownershipProblem(status); !why.empty()) {
    problem = "a symbolic link " + why;
    return Refusal::linkOfOthers;
  }
  if (++links > kMaxLinks) {
    problem = "too many symbolic links";
    return Refusal::tooManyLinks;
  }
  return Refusal::none;
}

// Follows the link at `step`: its target's components go on `rest`, and "/" is reopened for
// an absolute target; false, with the walk stopped, when the link is refused or unreadable.
bool followLink(OpenedPath& walk, std::string& at, const Step& step, const struct stat& status,
                const WalkOptions& options, int& links, std::vector<std::string>& rest) {
  std::string problem;
  Refusal refusal = linkRefusal(step, status, options, links, problem);
  // The directory holding the link passed the rule: only the user or root can change the
  // link between this read and the walk through its target.
  std::string target(PATH_MAX, '\0');
  const ssize_t length =
      problem.empty() ? ::readlinkat(walk.fd.get(), step.part.c_str(), target.data(), target.size())
                      : 0;
  if (problem.empty() && (length <= 0 || static_cast<std::size_t>(length) >= target.size())) {
    refusal = Refusal::unreadableLink;
    problem = "a symbolic link that cannot be read";
  }
  if (!problem.empty()) {
    stop(walk, step.here, step.part, step.last, refusal, problem);
    return false;
  }
  target.resize(static_cast<std::size_t>(length));
  pushComponents(target, rest);
  return target[0] != '/' || openRoot(walk, at);
}

// Ends the walk at `step`, which could not be opened for the reason `failure` (an errno).
void stopUnopened(OpenedPath& walk, const Step& step, int failure) {
  if (failure == ENOENT)
    stop(walk, step.here, step.part, step.last, Refusal::missing, "does not exist");
  else if (failure == ENOTDIR)
    stop(walk, step.here, step.part, step.last, Refusal::notDirectory, "not a directory");
  else
    stop(walk, step.here, step.part, step.last, Refusal::cannotOpen,
         "cannot be opened: " + errorText(failure), failure);
}

}  // namespace

Ownership ownershipOf(const struct stat& status, bool rootMayOwn, bool stickyShared) {
  if (status.st_uid != ::geteuid() && !(rootMayOwn && status.st_uid == 0))
    return Ownership::foreignOwner;
  if (S_ISLNK(status.st_mode)) return Ownership::held;
  const bool othersWrite = (status.st_mode & (S_IWGRP | S_IWOTH)) != 0;
  const bool sticky = stickyShared && S_ISDIR(status.st_mode) && (status.st_mode & S_ISVTX) != 0;
  return othersWrite && !sticky ? Ownership::othersWrite : Ownership::held;
}

std::string ownershipProblem(const struct stat& status, bool rootMayOwn, bool stickyShared) {
  switch (ownershipOf(status, rootMayOwn, stickyShared)) {
    case Ownership::held:
      return {};
    case Ownership::foreignOwner:
      return "owned by another user (uid " + std::to_string(status.st_uid) + ")";
    case Ownership::othersWrite:
      return "writable by group or others (mode " + octal(status.st_mode & 07777U) + ")";
  }
  return {};
}

OpenedPath openHeldPath(const std::filesystem::path& path, const WalkOptions& options) {
  OpenedPath walk;
  if (!path.is_absolute()) {
    stop(walk, path.string(), path.string(), true, Refusal::notAbsolute, "not an absolute path");
    return walk;
  }
  std::string at;  // the directory walk.fd holds, for messages
  if (!openRoot(walk, at)) return walk;
  std::vector<std::string> rest;
  pushComponents(path.string(), rest);
  int links = 0;
  while (!rest.empty()) {
    Step step;
    step.part = std::move(rest.back());
    rest.pop_back();
    if (step.part == ".") continue;
    step.last = rest.empty();
    step.here = joined(at, step.part);
    FileDescriptor next;
    int failure = 0;
    if (!openComponent(walk, step, options, next, failure)) return walk;
    struct stat status {};
    const bool opened = next && ::fstat(next.get(), &status) == 0;
    // O_PATH | O_NOFOLLOW opens a link itself; any other open of one fails.
    const bool isLink =
        opened ? S_ISLNK(status.st_mode)
               : ::fstatat(walk.fd.get(), step.part.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
                     S_ISLNK(status.st_mode);
    if (isLink) {
      if (!followLink(walk, at, step, status, options, links, rest)) return walk;
      continue;
    }
    if (!opened) {
      stopUnopened(walk, step, failure);
      return walk;
    }
    if (const Ownership found = ownershipOf(status); found != Ownership::held) {
      stop(walk, step.here, step.part, step.last, refusalOf(found), ownershipProblem(status));
      return walk;
    }
    walk.fd = std::move(next);
    at = step.here;
  }
  return walk;
}

}  // namespace gpucompiler::kernels::detail
