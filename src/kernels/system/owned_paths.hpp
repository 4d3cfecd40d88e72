// Internal: the one rule for "no other user can change it", and the walk that opens a path from
// "/" holding every component to that rule, so that what was checked is what is used.
//
//   OpenedPath tmp = openHeldPath("/home/me/tmp");  // a directory, every component checked
//   if (!tmp) skip(tmp.problem);                      // "/home/me: owned by another user (uid
//   1001)"
//   ::mkdirat(tmp.fd.get(), "work", 0700);            // everything later relative to tmp.fd
//
// A check by path (stat, then open) can be raced: a user who can rename any directory on the way
// can put another in its place between the two. A component that passes the rule can be changed
// by no one but the current user and root, and every component of a walk is checked on the
// descriptor the walk goes on from, so the whole path stays as it was checked.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "kernels/system/file_descriptor.hpp"

namespace gpucompiler::kernels::detail {

// What the rule found of a file, a directory or a link.
enum class Ownership {
  held,          // only the user (and root, where it may own) can change it
  foreignOwner,  // owned by another user
  othersWrite,   // writable by group or others (a directory without the sticky bit, or any file)
};

// The rule: it must belong to the user (or root, with rootMayOwn), and no one else may write it:
// a directory may be writable by others only with the sticky bit (with stickyShared, as /tmp
// is), under which no one can remove or rename what another owns. A symbolic link's mode means
// nothing (its owner alone is checked): whoever can change the directory holding it can replace
// it, so that directory must pass too. Group write is refused even for a group of one: the mode
// bits also carry the mask of an access control list that may name other users. Without
// stickyShared a directory must be the user's alone: what others add to a sticky directory is
// still theirs to fill it with.
Ownership ownershipOf(const struct stat& status, bool rootMayOwn = true, bool stickyShared = true);

// The rule's finding as a reason; empty when held, else "owned by another user (uid 65534)",
// "writable by group or others (mode 0777)".
std::string ownershipProblem(const struct stat& status, bool rootMayOwn = true,
                             bool stickyShared = true);

// Where a walk stopped and why, for a caller that words it its own way.
enum class Refusal {
  none,
  notAbsolute,
  missing,         // the component does not exist
  notDirectory,    // a component before the last, or a last one that had to be, is not a directory
  cannotOpen,      // open failed otherwise (`error`)
  cannotMake,      // mkdir failed (`error`)
  foreignOwner,    // the component fails the rule: owned by another user
  othersWrite,     // the component fails the rule: writable by group or others
  link,            // the last component is a symbolic link, and links there are refused
  linkOfOthers,    // a symbolic link owned by another user
  unreadableLink,  // a symbolic link whose target cannot be read
  tooManyLinks,    // more than 40 symbolic links followed
};

struct OpenedPath {
  FileDescriptor fd;     // open when every component passed
  std::string problem;   // else "<component>: <why>"
  bool missing = false;  // a component does not exist
  Refusal refusal = Refusal::none;
  std::string component;  // the name the walk stopped at, as the path or a link's target has it
  bool last = false;      // that name was the last of the walk
  int error = 0;          // errno of a failed open or mkdir

  explicit operator bool() const noexcept { return static_cast<bool>(fd); }
};

struct WalkOptions {
  // How the last component is opened, besides O_NOFOLLOW | O_CLOEXEC: O_DIRECTORY for a
  // directory, O_PATH to check a program without reading it.
  int lastFlags = O_DIRECTORY;
  // Whether the last component may be a symbolic link (followed under the same rule) or is then
  // refused, "a symbolic link".
  bool followLastLink = true;
  // Whether missing directories are made with mode 0700 (all but the last, when lastFlags does
  // not ask for a directory).
  bool create = false;
};

// Opens the absolute `path` component by component from "/": each directory with O_DIRECTORY |
// O_NOFOLLOW, then checked with ownershipProblem (root may own) by fstat on that descriptor before
// the walk goes on from it, the last component as options say and checked the same way. A
// symbolic link is followed only when it passes the rule (owned by the user or root; the directory
// holding it has passed), its target walked under the same rule from "/" or from that directory,
// at most 40 links. ".." is opened and checked as any other component. Never throws.
OpenedPath openHeldPath(const std::filesystem::path& path, const WalkOptions& options = {});

}  // namespace gpucompiler::kernels::detail
