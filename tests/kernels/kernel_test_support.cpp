#include "kernel_test_support.hpp"

#include <dlfcn.h>
#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace kerneltest {

const Tools& tools() {
  static const Tools found = [] {
    Tools t{GPUCOMPILER_TEST_CXX, GPUCOMPILER_TEST_NVCC, GPUCOMPILER_TEST_PTXAS, {}};
    std::istringstream flags(GPUCOMPILER_TEST_SANITIZER_FLAGS);
    for (std::string flag; flags >> flag;) t.sanitizerFlags.push_back(flag);
    return t;
  }();
  return found;
}

Scratch::Scratch() {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") +
                        "/gpucompiler-kernel-test.XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("mkdtemp failed for " + pattern);
  }
  directory_ = pattern;
}

Scratch::~Scratch() {
  std::error_code ignored;
  std::filesystem::remove_all(directory_, ignored);
}

std::string Scratch::path(const std::string& name) const { return directory_ + "/" + name; }

void Scratch::write(const std::string& name, const std::string& text) const {
  std::ofstream out(path(name), std::ios::binary);
  out << text;
  if (!out) throw std::runtime_error("cannot write " + path(name));
}

RunResult run(const std::vector<std::string>& argv, const Scratch& scratch) {
  const std::string log = scratch.path("run.log");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  std::vector<char*> args;
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  const int started =
      posix_spawn(&pid, argv.at(0).c_str(), &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (started != 0) return {-1, argv[0] + ": " + std::strerror(started)};
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  std::ifstream in(log, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return {code, text.str()};
}

RunResult compileShared(const Scratch& scratch, const std::string& source,
                        const std::vector<std::string>& flags, const std::string& object) {
  std::vector<std::string> argv = {tools().cxx, "-std=c++17", "-O2",    "-Wall",
                                   "-Werror",   "-fPIC",      "-shared"};
  argv.insert(argv.end(), flags.begin(), flags.end());
  argv.insert(argv.end(), tools().sanitizerFlags.begin(), tools().sanitizerFlags.end());
  argv.insert(argv.end(), {"-o", scratch.path(object), scratch.path(source)});
  return run(argv, scratch);
}

SharedObject::SharedObject(const std::string& path, bool keepLoaded)
    : handle_(dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | (keepLoaded ? RTLD_NODELETE : 0))) {
  if (handle_ == nullptr) throw std::runtime_error(std::string("dlopen: ") + dlerror());
}

SharedObject::~SharedObject() { dlclose(handle_); }

void* SharedObject::symbol(const std::string& name) const {
  void* address = dlsym(handle_, name.c_str());
  if (address == nullptr) throw std::runtime_error("no symbol " + name);
  return address;
}

}  // namespace kerneltest
