// Internal: the tag that names the process writing a temporary file or directory, so that a sweep
// of what killed processes left can tell a writer that is gone from one that runs: the process id
// with the pid namespace in which it means that process.
//
//   std::string name = "gpucompiler-cxx-" + writerTag() + "-AbC123";  // "...-4026531836-812-..."
//   std::optional<WriterTag> writer = parseWriterTag("4026531836-812");
//   if (writer && writerState(*writer) == WriterState::gone) removeWhatItLeft();
//
// A pid alone says nothing across containers that share a directory: each has its own pid
// namespace, and a pid that is free in one may be a running writer in the other.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

namespace gpucompiler::kernels::detail {

// The inode number of this process's pid namespace, from /proc/self/ns/pid; "0" where /proc
// does not say (then no writer's state can be told).
const std::string& pidNamespace();

// "<pid namespace>-<pid>" of this process (the pid read at each call: a forked child has its
// own).
std::string writerTag();

struct WriterTag {
  std::string pidNamespace;  // digits
  pid_t pid = 0;             // above 0
};

// The tag `text` is, "<digits>-<digits>" with a pid above 0 that a pid_t holds; none otherwise.
std::optional<WriterTag> parseWriterTag(std::string_view text);

enum class WriterState {
  running,  // of this pid namespace, and a process of that pid exists
  gone,     // of this pid namespace, and no process of that pid exists
  unknown,  // of another pid namespace, or this one's cannot be told
};

// Whether the writer of `tag` runs: kill(pid, 0) says ESRCH only when no process of that pid
// exists (EPERM: it runs as another user).
WriterState writerState(const WriterTag& tag);

}  // namespace gpucompiler::kernels::detail
