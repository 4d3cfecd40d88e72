// A second process for the compiler tests, for what needs another user or a mount of its own.
//
//   compile_probe intrude DIRECTORY UID ENTRY
//     Becomes UID (as root), creates DIRECTORY/ready and watches DIRECTORY as another user would:
//     every file another process makes there is counted, and an assembler input (*.s) is replaced
//     by one whose ENTRY returns at once. Ends when DIRECTORY/stop appears and prints
//     "seen=N swapped=M" and the names seen.
//   compile_probe noexec DIRECTORY CACHE
//     Mounts a noexec file system on DIRECTORY (in a mount namespace of its own), makes it
//     $TMPDIR, compiles the affine kernel with HostCompiler and twice through a KernelCache in
//     CACHE, the second time from disk in a new cache, and prints "mismatches=N rejected=R".
//   compile_probe no-temporary
//     Mounts a read-only file system on /tmp (in a mount namespace of its own) with $TMPDIR=/proc,
//     where no directory can be made, and prints the type and message of what HostCompiler and
//     KernelCache throw.
//
// Exits with 77 when the process cannot change user or mount (not root), 0 when it ran.
#include <grp.h>
#include <sched.h>
#include <unistd.h>
#include <sys/inotify.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "compile_test_support.hpp"
#include "gpucompiler/kernels/kernel_cache.hpp"

namespace {

namespace gk = gpucompiler::kernels;
constexpr int kSkipped = 77;

bool endsWith(const std::string& text, const std::string& suffix) {
  return text.size() >= suffix.size() &&
         text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// An assembler input that defines `entry` as a function returning at once.
std::string hostileAssembly(const std::string& entry) {
#if defined(__aarch64__)
  const char* type = "%function";
#else
  const char* type = "@function";
#endif
  return "\t.text\n\t.globl " + entry + "\n\t.type " + entry + ", " + type + "\n" + entry +
         ":\n\tret\n";
}

int intrude(const std::string& directory, const char* user, const std::string& entry) {
  auto id = static_cast<uid_t>(std::strtoul(user, nullptr, 10));
  if (::setgroups(0, nullptr) != 0 || ::setgid(id) != 0 || ::setuid(id) != 0) {
    std::perror("compile_probe: cannot change user");
    return kSkipped;
  }
  int watch = ::inotify_init1(IN_CLOEXEC);
  if (watch < 0 ||
      ::inotify_add_watch(watch, directory.c_str(), IN_CREATE | IN_MOVED_TO | IN_CLOSE_WRITE) < 0) {
    std::perror("compile_probe: inotify");
    return 1;
  }
  std::ofstream(directory + "/ready") << "ready\n";
  int seen = 0;
  int swapped = 0;
  std::string names;
  alignas(inotify_event) char buffer[65536];
  for (;;) {
    ssize_t got = ::read(watch, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return 1;
    for (ssize_t at = 0; at < got;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      const std::string name = event->len > 0 ? event->name : "";
      if (name == "stop") {
        std::printf("seen=%d swapped=%d\n%s", seen, swapped, names.c_str());
        return 0;
      }
      if (name.empty() || name == "ready" || name.rfind("swap-", 0) == 0) continue;
      if ((event->mask & (IN_CREATE | IN_MOVED_TO)) != 0) {
        ++seen;
        names += name + "\n";
      }
      if ((event->mask & IN_CLOSE_WRITE) != 0 && endsWith(name, ".s")) {
        const std::string swap = directory + "/swap-" + std::to_string(swapped);
        std::ofstream(swap) << hostileAssembly(entry);
        if (std::rename(swap.c_str(), (directory + "/" + name).c_str()) == 0) ++swapped;
      }
    }
  }
}

// A mount namespace of this process alone, so that its mounts go with it.
bool privateMounts() {
  return ::unshare(CLONE_NEWNS) == 0 &&
         ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

int noexec(const std::string& directory, const std::string& cacheDirectory) {
  if (!privateMounts() ||
      ::mount("tmpfs", directory.c_str(), "tmpfs", MS_NOEXEC | MS_NOSUID, "mode=0700") != 0) {
    std::perror("compile_probe: cannot mount a noexec file system");
    return kSkipped;
  }
  ::setenv("TMPDIR", directory.c_str(), 1);
  try {
    std::size_t mismatches =
        compile_test::affineMismatches(gk::HostCompiler().compile(compile_test::affineKernel()));
    { gk::KernelCache(cacheDirectory).hostKernel(compile_test::affineKernel()); }
    gk::KernelCache cache(cacheDirectory);
    mismatches += compile_test::affineMismatches(cache.hostKernel(compile_test::affineKernel()));
    std::printf("mismatches=%zu rejected=%llu diskHits=%llu\n", mismatches,
                static_cast<unsigned long long>(cache.stats().rejected),
                static_cast<unsigned long long>(cache.stats().diskHits));
  } catch (const std::exception& error) {
    std::printf("failed: %s\n", error.what());
  }
  return 0;
}

// What `call` throws, as "CompileError: ..." or "std::system_error: ...".
template <typename Call>
std::string thrown(Call call) {
  try {
    call();
    return "nothing";
  } catch (const gk::CompileError& error) {
    return std::string("CompileError: ") + error.what();
  } catch (const std::system_error& error) {
    return std::string("std::system_error: ") + error.what();
  } catch (const std::exception& error) {
    return std::string("std::exception: ") + error.what();
  }
}

int noTemporary() {
  if (!privateMounts() ||
      ::mount("tmpfs", "/tmp", "tmpfs", MS_RDONLY | MS_NOSUID, "mode=1777") != 0) {
    std::perror("compile_probe: cannot mount a read-only /tmp");
    return kSkipped;
  }
  ::setenv("TMPDIR", "/proc", 1);
  std::printf("compiler: %s\n", thrown([] { gk::HostCompiler(); }).c_str());
  std::printf("cache: %s\n",
              thrown([] { gk::KernelCache("").hostKernel(compile_test::affineKernel()); }).c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "intrude" && argc == 5) return intrude(argv[2], argv[3], argv[4]);
  if (mode == "noexec" && argc == 4) return noexec(argv[2], argv[3]);
  if (mode == "no-temporary" && argc == 2) return noTemporary();
  std::fprintf(stderr,
               "usage: %s intrude DIRECTORY UID ENTRY | noexec DIRECTORY CACHE | no-temporary\n",
               argv[0]);
  return 2;
}
