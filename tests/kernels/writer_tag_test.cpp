// The writer tag that names who writes a temporary file or directory, and how the cache's
// temporary names carry it.
#include <unistd.h>
#include <sys/wait.h>

#include <initializer_list>
#include <limits>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "kernels/cache/cache_files.hpp"
#include "kernels/system/writer_tag.hpp"

namespace {

namespace gk = gpucompiler::kernels;

// A pid whose process has ended: a child that has been waited for.
pid_t goneProcess() {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ::waitpid(child, nullptr, 0);
  return child;
}

// Another pid namespace than this process's: its number plus one.
std::string otherNamespace() { return std::to_string(std::stoull(gk::detail::pidNamespace()) + 1); }

TEST(WriterTag, NamesThisProcessInItsPidNamespace) {
  ASSERT_NE("0", gk::detail::pidNamespace()) << "/proc/self/ns/pid does not say";
  EXPECT_EQ(gk::detail::pidNamespace() + "-" + std::to_string(::getpid()), gk::detail::writerTag());
  const std::optional<gk::detail::WriterTag> tag = gk::detail::parseWriterTag("4026531836-812");
  ASSERT_TRUE(tag);
  EXPECT_EQ("4026531836", tag->pidNamespace);
  EXPECT_EQ(812, tag->pid);
  const std::string largest = std::to_string(std::numeric_limits<pid_t>::max());
  EXPECT_TRUE(gk::detail::parseWriterTag("1-" + largest));
  const std::string tooLarge = "1-" + std::to_string(std::numeric_limits<pid_t>::max() + 1LL);
  for (const std::string& text : std::initializer_list<std::string>{
           "812", "-812", "1-", "1-0", "a-1", "1-2-3", "1-+2", " 1-2", "1-2 ", tooLarge})
    EXPECT_FALSE(gk::detail::parseWriterTag(text)) << text;
}

// A pid is judged only in its own namespace: the same number elsewhere may be a running writer.
TEST(WriterTag, WriterIsGoneOnlyInThisPidNamespace) {
  const std::string gone = std::to_string(goneProcess());
  const std::string ours = gk::detail::pidNamespace();
  const struct {
    std::string tag;
    gk::detail::WriterState expected;
  } cases[] = {
      {gk::detail::writerTag(), gk::detail::WriterState::running},
      {ours + "-1", gk::detail::WriterState::running},  // init, another user's process
      {ours + "-" + gone, gk::detail::WriterState::gone},
      {otherNamespace() + "-" + gone, gk::detail::WriterState::unknown},
      {otherNamespace() + "-" + std::to_string(::getpid()), gk::detail::WriterState::unknown},
  };
  for (const auto& c : cases) {
    const std::optional<gk::detail::WriterTag> tag = gk::detail::parseWriterTag(c.tag);
    ASSERT_TRUE(tag) << c.tag;
    EXPECT_EQ(c.expected, gk::detail::writerState(*tag)) << c.tag;
  }
}

// The cache's files being written: the tagged names it writes, and the two earlier forms it
// still sweeps.
TEST(WriterTag, CacheTemporaryNamesCarryTheTag) {
  using Form = gk::detail::Temporary::Form;
  const std::string entry(32, 'a');
  EXPECT_EQ("." + entry + ".kernel.4026531836-812.7",
            gk::detail::temporaryName(entry + ".kernel", "4026531836-812", 7));
  const struct {
    std::string name;
    Form form;
    std::string pidNamespace;
    pid_t pid;
  } cases[] = {
      {"." + entry + ".kernel.4026531836-812.7", Form::tagged, "4026531836", 812},
      {".probe.4026531836-812.0", Form::tagged, "4026531836", 812},
      {"." + entry + ".source.812.7", Form::barePid, "", 812},
      {"." + entry + ".source.Ab12Cd", Form::unnamed, "", 0},
      {"." + entry + ".source.0.7", Form::none, "", 0},    // no pid
      {"." + entry + ".kernel.1-0.7", Form::none, "", 0},  // no pid in the tag
      {"." + entry + ".kernel.812.x", Form::none, "", 0},  // no counter
      {".notes.4026531836-812.7", Form::none, "", 0},      // not a file of the cache
      {"." + entry + ".kernel.Ab12C", Form::none, "", 0},  // not mkstemp's six characters
      {entry + ".kernel", Form::none, "", 0},
  };
  for (const auto& c : cases) {
    const gk::detail::Temporary temporary = gk::detail::parseTemporaryName(c.name);
    EXPECT_EQ(c.form, temporary.form) << c.name;
    EXPECT_EQ(c.pidNamespace, temporary.writer.pidNamespace) << c.name;
    EXPECT_EQ(c.pid, temporary.writer.pid) << c.name;
  }
}

}  // namespace
