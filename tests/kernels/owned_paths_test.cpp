// The ownership rule and the walk from "/" that holds every component to it.
#include <fcntl.h>
#include <unistd.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "kernels/system/owned_paths.hpp"
#include "kernels/system/process.hpp"
#include "kernels/system/trusted_files.hpp"

namespace {

namespace gk = gpucompiler::kernels;
namespace fs = std::filesystem;

// The calls to lchown and chown use this id directly, and they run only when the effective user is
// root, so there it always differs from the user running the test.
constexpr uid_t kOther = 65534;  // nobody

// Gives an id that is never the caller's own: run as 65534, it returns 65533. Without the switch,
// the rows about another user would describe the user's own files and be held.
uid_t otherUser() { return ::geteuid() == kOther ? kOther - 1 : kOther; }

// Compares device and inode, which identify a file whatever name led to it. stat follows symbolic
// links, so a descriptor opened through a link matches the path of its target. If either call
// fails the answer is false.
bool sameFile(int fd, const fs::path& path) {
  struct stat opened {};
  struct stat named {};
  return ::fstat(fd, &opened) == 0 && ::stat(path.c_str(), &named) == 0 &&
         opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}

TEST(OwnershipRule, OnlyTheUserOrRootMayChangeIt) {
  const uid_t user = ::geteuid();
  const uid_t other = otherUser();
  struct Case {
    const char* name;
    uid_t owner;
    mode_t mode;
    // Passed on as the second argument of ownershipProblem. It can matter only for an owner of uid
    // 0 when the test itself is not run by root.
    bool rootMayOwn;
    const char* expected;  // empty: held
  };
  // The table keeps this string's c_str(), so the string must be declared before the table and
  // stay unchanged while the rows are read.
  const std::string otherOwner = "owned by another user (uid " + std::to_string(other) + ")";
  // The write bits of group and others decide the mode: 0664 & 022 leaves 020 and 0646 & 022
  // leaves 02, so both are refused. The sticky bit excuses them on a directory (01777) but not on
  // a regular file (01666). A link's 0777 is ignored and its owner alone counts.
  const Case cases[] = {
      {"own file", user, S_IFREG | 0644, true, ""},
      {"own program", user, S_IFREG | 0755, false, ""},
      {"group-writable file", user, S_IFREG | 0664, true,
       "writable by group or others (mode 0664)"},
      {"world-writable file", user, S_IFREG | 0646, true,
       "writable by group or others (mode 0646)"},
      {"sticky file", user, S_IFREG | 01666, true, "writable by group or others (mode 1666)"},
      {"another user's file", other, S_IFREG | 0644, true, otherOwner.c_str()},
      {"own directory", user, S_IFDIR | 0700, true, ""},
      {"open directory", user, S_IFDIR | 0777, true, "writable by group or others (mode 0777)"},
      {"sticky directory", user, S_IFDIR | 01777, true, ""},
      {"root's sticky directory", 0, S_IFDIR | 01777, true, ""},
      {"another user's sticky directory", other, S_IFDIR | 01777, true, otherOwner.c_str()},
      {"own link", user, S_IFLNK | 0777, true, ""},
      {"another user's link", other, S_IFLNK | 0777, true, otherOwner.c_str()},
  };
  for (const Case& c : cases) {
    // No file is made on disk. The zeroed structure gets just the two fields the rows vary, which
    // lets the test describe owners that an ordinary user could not create.
    struct stat status {};
    status.st_uid = c.owner;
    status.st_mode = c.mode;
    EXPECT_EQ(c.expected, gk::detail::ownershipProblem(status, c.rootMayOwn)) << c.name;
  }
  // Root's file: held when root may own it, and otherwise only for root itself.
  struct stat rootFile {};
  // The owner is left at the zero of the initializer, and that is what makes this root's file.
  rootFile.st_mode = S_IFREG | 0755;
  EXPECT_EQ("", gk::detail::ownershipProblem(rootFile, true));
  // Run by root, the file is the user's own, so refusing root as a separate owner changes nothing.
  // For another user the same status is a foreign file.
  EXPECT_EQ(user == 0 ? "" : "owned by another user (uid 0)",
            gk::detail::ownershipProblem(rootFile, false));
}

// The rule for a directory that must be the user's alone (the cache's): not root's, and writable by
// no one else even with the sticky bit, under which others could still fill it.
TEST(OwnershipRule, TheUsersAloneRefusesRootAndTheStickyBit) {
  const uid_t user = ::geteuid();
  using gk::detail::Ownership;
  struct Case {
    const char* name;
    uid_t owner;
    mode_t mode;
    Ownership expected;
  };
  // Reading by others is allowed, since 0755 & 022 is 0. The sticky bit excuses nothing here:
  // 01777 leaves 022 and 01770 leaves 020, and both give othersWrite.
  const Case cases[] = {
      {"own closed directory", user, S_IFDIR | 0700, Ownership::held},
      {"own directory others read", user, S_IFDIR | 0755, Ownership::held},
      {"own sticky directory open to all", user, S_IFDIR | 01777, Ownership::othersWrite},
      {"own sticky directory open to the group", user, S_IFDIR | 01770, Ownership::othersWrite},
      {"another user's directory", otherUser(), S_IFDIR | 0700, Ownership::foreignOwner},
      {"root's directory", 0, S_IFDIR | 0755,
       user == 0 ? Ownership::held : Ownership::foreignOwner},
  };
  for (const Case& c : cases) {
    struct stat status {};
    status.st_uid = c.owner;
    status.st_mode = c.mode;
    // Both allowances are off: neither a sticky directory nor root as a separate owner is
    // accepted.
    EXPECT_EQ(c.expected, gk::detail::ownershipOf(status, false, false)) << c.name;
    // The shared rule differs only in the sticky bit and in root.
    const bool sticky = (c.mode & S_ISVTX) != 0;
    // Rows the two allowances could affect are left out, and the rest must give the same answer
    // with them on. For an ordinary user three rows remain; for root, whose own rows have uid 0,
    // just the other user's directory does.
    if (!sticky && c.owner != 0) {
      EXPECT_EQ(c.expected, gk::detail::ownershipOf(status, true, true)) << c.name;
    }
  }
}

class Walk : public ::testing::Test {
 protected:
  gk::detail::PrivateDirectory scratch_{"owned-paths-test"};
  // Initialized from scratch_, so it has to stay declared after it. Each test has a fixture of its
  // own and so starts from an empty tree.
  fs::path base_ = scratch_.path();

  // Makes the directory if needed and then sets its mode explicitly, because the mode given at
  // creation is cut by the umask and 0777 would seldom survive it. Just the last component gets
  // the mode; parents made on the way keep what the umask leaves. Calling it on an existing
  // directory resets its mode.
  fs::path directory(const std::string& name, fs::perms mode = fs::perms::owner_all) {
    fs::create_directories(base_ / name);
    fs::permissions(base_ / name, mode);
    return base_ / name;
  }
};

TEST_F(Walk, OpensAPathOfHeldDirectories) {
  const fs::path inner = directory("a/b/c");
  // The result converts to true only for a completed walk. The ASSERT that follows stops the test
  // before the descriptor of a failed one is used.
  gk::detail::OpenedPath opened = gk::detail::openHeldPath(inner);
  ASSERT_TRUE(opened) << opened.problem;
  EXPECT_TRUE(sameFile(opened.fd.get(), inner));
  // "." and ".." are components as any other; ".." is opened and checked too.
  opened = gk::detail::openHeldPath(base_ / "a/./b/c/../c");
  ASSERT_TRUE(opened) << opened.problem;
  EXPECT_TRUE(sameFile(opened.fd.get(), inner));
}

TEST_F(Walk, RefusesAComponentOthersCanChangeAndSaysWhich) {
  const fs::path open = directory("open", fs::perms::all);
  // The mode is 0700 | 0020, which the expected message shows as 0720.
  const fs::path group = directory("group", fs::perms::owner_all | fs::perms::group_write);
  // Sets the mode of inner alone and leaves open at 0777. As inner itself is 0700, a refusal can
  // come only from its parent.
  directory("open/inner");
  struct Case {
    fs::path path;
    std::string expected;
    bool missing;
  };
  // The message names the component where the walk stopped, not the path asked for: absent/x is
  // reported as absent, and open/inner as open. A relative path is refused as a whole, so it
  // appears complete.
  const Case cases[] = {
      {open / "inner", open.string() + ": writable by group or others (mode 0777)", false},
      {group, group.string() + ": writable by group or others (mode 0720)", false},
      {base_ / "absent" / "x", (base_ / "absent").string() + ": does not exist", true},
      {"relative/path", "relative/path: not an absolute path", false},
  };
  for (const Case& c : cases) {
    gk::detail::OpenedPath opened = gk::detail::openHeldPath(c.path);
    EXPECT_FALSE(opened) << c.path;
    EXPECT_EQ(c.expected, opened.problem) << c.path;
    // The flag separates a path that is not there from one that is refused, so a caller need not
    // read the message to tell them apart.
    EXPECT_EQ(c.missing, opened.missing) << c.path;
  }
}

TEST_F(Walk, FollowsHeldLinksUnderTheSameRule) {
  const fs::path target = directory("target");
  const fs::path open = directory("open", fs::perms::all);
  directory("open/inner");
  // An absolute target is resolved from "/", while the relative one below starts at the directory
  // holding the link. Both must arrive at the same inode.
  fs::create_directory_symlink(target, base_ / "absolute");
  fs::create_directory_symlink("target", base_ / "relative");
  fs::create_directory_symlink("open/inner", base_ / "through-open");
  // The link names itself, so following it would never end without a limit on the number of links.
  fs::create_directory_symlink("loop", base_ / "loop");
  for (const char* name : {"absolute", "relative"}) {
    gk::detail::OpenedPath opened = gk::detail::openHeldPath(base_ / name);
    ASSERT_TRUE(opened) << name << ": " << opened.problem;
    EXPECT_TRUE(sameFile(opened.fd.get(), target)) << name;
  }
  // The target is walked as any path: a directory others can write on its way is refused.
  EXPECT_EQ(open.string() + ": writable by group or others (mode 0777)",
            gk::detail::openHeldPath(base_ / "through-open").problem);
  EXPECT_EQ((base_ / "loop").string() + ": too many symbolic links",
            gk::detail::openHeldPath(base_ / "loop").problem);
  // The option concerns the final component only: relative is refused as a link, but in relative/x
  // the link stands in the middle and is followed to target/x.
  gk::detail::WalkOptions noLastLink;
  noLastLink.followLastLink = false;
  EXPECT_EQ((base_ / "relative").string() + ": a symbolic link",
            gk::detail::openHeldPath(base_ / "relative", noLastLink).problem);
  // A link on the way is still followed.
  directory("target/x");
  EXPECT_TRUE(gk::detail::openHeldPath(base_ / "relative" / "x", noLastLink));
}

// Where a walk stopped and why, for callers that word it their own way (the cache's directory):
// the component's name as the path has it, and whether it was the last.
TEST_F(Walk, SaysWhereItStoppedAndWhy) {
  using gk::detail::Refusal;
  directory("open", fs::perms::all);
  directory("held");
  gk::detail::writeNewFile(base_ / "file", "");
  fs::create_directory_symlink("held", base_ / "link");
  fs::create_directory_symlink("loop", base_ / "loop");
  gk::detail::WalkOptions noLastLink;
  noLastLink.followLastLink = false;
  struct Case {
    fs::path path;
    Refusal refusal;
    std::string component;
    bool last;
  };
  // The pairs differ in what is left of the path. For absent/x the walk stops with x still to
  // come, so last is false; for held/absent it stops at the end, so last is true. A regular file
  // is refused even as the last component, because these options ask for a directory there.
  const Case cases[] = {
      {base_ / "absent" / "x", Refusal::missing, "absent", false},
      {base_ / "held" / "absent", Refusal::missing, "absent", true},
      {base_ / "file" / "x", Refusal::notDirectory, "file", false},
      {base_ / "file", Refusal::notDirectory, "file", true},
      {base_ / "open" / "x", Refusal::othersWrite, "open", false},
      {base_ / "open", Refusal::othersWrite, "open", true},
      {base_ / "link", Refusal::link, "link", true},
      {base_ / "loop" / "x", Refusal::tooManyLinks, "loop", false},
      {"relative", Refusal::notAbsolute, "relative", true},
  };
  for (const Case& c : cases) {
    gk::detail::OpenedPath opened = gk::detail::openHeldPath(c.path, noLastLink);
    EXPECT_FALSE(opened) << c.path;
    EXPECT_EQ(c.refusal, opened.refusal) << c.path << ": " << opened.problem;
    EXPECT_EQ(c.component, opened.component) << c.path;
    EXPECT_EQ(c.last, opened.last) << c.path;
    // The older flag and the refusal must agree on every row: missing is set for that one reason
    // and no other.
    EXPECT_EQ(c.refusal == Refusal::missing, opened.missing) << c.path;
  }
  // The walk uses the default options here, and a completed one reports none.
  EXPECT_EQ(Refusal::none, gk::detail::openHeldPath(base_ / "link" / ".").refusal);
  // Everything above has already been checked by now; the skip leaves out just the part that has
  // to change owners.
  if (::geteuid() != 0) GTEST_SKIP() << "a link or a directory of another user needs root (chown)";
  // lchown changes the link itself. chown would follow it and change held, and the refusal would
  // then be about the directory instead of the link.
  ASSERT_EQ(0, ::lchown((base_ / "link").c_str(), kOther, kOther));
  gk::detail::OpenedPath link = gk::detail::openHeldPath(base_ / "link" / "x");
  EXPECT_EQ(Refusal::linkOfOthers, link.refusal) << link.problem;
  EXPECT_EQ("link", link.component);
  // Both levels are made before the owner changes, and x stays the user's own. The walk must
  // therefore stop at theirs, which is not the last component.
  directory("theirs/x");
  ASSERT_EQ(0, ::chown((base_ / "theirs").c_str(), kOther, kOther));
  gk::detail::OpenedPath theirs = gk::detail::openHeldPath(base_ / "theirs" / "x");
  EXPECT_EQ(Refusal::foreignOwner, theirs.refusal) << theirs.problem;
  EXPECT_EQ("theirs", theirs.component);
  EXPECT_FALSE(theirs.last);
}

// A library is loaded only through the walk: every directory above it holds to the rule, and the
// file is not a symbolic link; the reason names the directory, or says what the file is.
TEST_F(Walk, LoadsALibraryOnlyWhereNoOtherUserCanChangeIt) {
  const fs::path held = directory("held");
  const fs::path open = directory("open", fs::perms::all);
  // The same library goes into both directories, so a different outcome can come only from the
  // directory around it.
  for (const fs::path& where : {held, open})
    fs::copy_file(GPUCOMPILER_FAKE_CUDA, where / "libcuda.so.1");
  fs::copy_file(held / "libcuda.so.1", held / "writable.so");
  fs::permissions(held / "writable.so", fs::perms::others_write, fs::perm_options::add);
  // The link points to the copy that the first row loads, so its refusal is due to the link and
  // not to what it leads to.
  fs::create_symlink("libcuda.so.1", held / "link.so");
  struct Case {
    fs::path path;
    std::string reason;  // empty: loaded
  };
  // A fault in a directory on the way is reported with that directory's path, while a fault in the
  // file itself gives the reason without a path.
  const Case cases[] = {
      {held / "libcuda.so.1", ""},
      {open / "libcuda.so.1", open.string() + ": writable by group or others (mode 0777)"},
      {held / "writable.so", "writable by group or others"},
      {held / "link.so", "cannot be opened (or is a symbolic link)"},
      {held / "absent.so", "not found"},
      {held, "not a regular file"},
  };
  for (const Case& c : cases) {
    std::string reason;
    void* handle = gk::detail::loadSystemLibrary(c.path, reason);
    // A handle and a reason exclude each other: the handle is null exactly on the rows that expect
    // a reason.
    EXPECT_EQ(c.reason.empty(), handle != nullptr) << c.path << ": " << reason;
    EXPECT_EQ(c.reason, reason) << c.path;
  }
}

TEST_F(Walk, MakesMissingDirectoriesPrivateWhenAsked) {
  gk::detail::WalkOptions create;
  create.create = true;
  // Two levels are missing, so creation has to work for a component in the middle of the path as
  // well as for the last.
  const fs::path made = base_ / "new" / "deeper";
  gk::detail::OpenedPath opened = gk::detail::openHeldPath(made, create);
  ASSERT_TRUE(opened) << opened.problem;
  EXPECT_TRUE(sameFile(opened.fd.get(), made));
  // Each new level is compared with 0700 over all permission bits, so a parent left open or a
  // stray special bit fails as well.
  for (const fs::path& path : {base_ / "new", made})
    EXPECT_EQ(fs::perms::owner_all, fs::status(path).permissions() & fs::perms::mask) << path;
}

TEST_F(Walk, ChecksTheFileAtTheEnd) {
  const fs::path bin = directory("bin");
  for (const auto& [name, mode] : {std::pair<const char*, fs::perms>{"held", fs::perms::owner_all},
                                   {"open", fs::perms::all}}) {
    gk::detail::writeNewFile(bin / name, "#!/bin/sh\n");
    // Set after writing, so the umask has no say in it. The directory bin is 0700, which leaves
    // the file's own mode as the one thing that can be refused.
    fs::permissions(bin / name, mode);
  }
  gk::detail::WalkOptions program;
  // Replaces the flags for the last component, which by default must be a directory. O_PATH opens
  // the file without access to its contents, yet fstat still works on the descriptor, as sameFile
  // needs.
  program.lastFlags = O_PATH;
  gk::detail::OpenedPath held = gk::detail::openHeldPath(bin / "held", program);
  ASSERT_TRUE(held) << held.problem;
  EXPECT_TRUE(sameFile(held.fd.get(), bin / "held"));
  EXPECT_EQ((bin / "open").string() + ": writable by group or others (mode 0777)",
            gk::detail::openHeldPath(bin / "open", program).problem);
}

// A component renamed away and replaced by a symbolic link: a new walk refuses it when another
// user owns the link (or when its target fails), and what the first walk holds is still the
// directory it checked.
TEST_F(Walk, RefusesAComponentSwappedForALink) {
  const fs::path inner = directory("swapped/inner");
  // Has an inner of its own, so the old path still resolves after the swap and cannot fail merely
  // as missing.
  const fs::path elsewhere = directory("elsewhere/inner");
  gk::detail::OpenedPath before = gk::detail::openHeldPath(inner);
  ASSERT_TRUE(before) << before.problem;
  // A rename keeps the inode, so the descriptor from the first walk now belongs to moved/inner,
  // while the old name leads through the link to elsewhere/inner.
  fs::rename(base_ / "swapped", base_ / "moved");
  fs::create_directory_symlink("elsewhere", base_ / "swapped");
  EXPECT_TRUE(sameFile(before.fd.get(), base_ / "moved" / "inner"));
  if (::geteuid() == 0) {
    ASSERT_EQ(0, ::lchown((base_ / "swapped").c_str(), kOther, kOther));
    EXPECT_EQ((base_ / "swapped").string() + ": a symbolic link owned by another user (uid " +
                  std::to_string(kOther) + ")",
              gk::detail::openHeldPath(inner).problem);
  } else {
    // An ordinary user cannot give a link away, so the link stays their own and is followed.
    // Opening its target to all makes the walk fail one step later, at elsewhere.
    fs::permissions(base_ / "elsewhere", fs::perms::all);
    EXPECT_EQ((base_ / "elsewhere").string() + ": writable by group or others (mode 0777)",
              gk::detail::openHeldPath(inner).problem);
    GTEST_SKIP() << "the link of another user needs root to make (lchown); checked the link's "
                    "target only";
  }
}

}  // namespace
