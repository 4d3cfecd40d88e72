// From a tree to a running C++ kernel: y = exp(x) .* w + 2 on doubles, with x an int32 array.
// The kernel is compiled by the system's C++ compiler (c++ on PATH, or the path in $CXX) in a
// private temporary directory, loaded, and run over the elements in two halves.
//
//   build/release/examples/gpucompiler_kernel_demo
#include <dlfcn.h>
#include <spawn.h>
#include <unistd.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gpucompiler/gpucompiler.hpp>
#include <gpucompiler/kernels.hpp>

extern char** environ;

namespace {

// Runs the compiler without a shell; true if it succeeded.
bool compile(const std::string& source, const std::string& object) {
  const char* cxx = std::getenv("CXX");
  std::string compiler = cxx != nullptr && *cxx != '\0' ? cxx : "c++";
  std::vector<std::string> args = {compiler,  "-std=c++17", "-O2",  "-fPIC",
                                   "-shared", "-o",         object, source};
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, compiler.c_str(), nullptr, nullptr, argv.data(), environ) != 0) {
    return false;
  }
  int status = 0;
  return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

int main() {
  using namespace gpucompiler;
  namespace gk = gpucompiler::kernels;
  auto x = Data::build(hvInt32, hvReal, true);
  auto w = Data::build(hvDouble, hvReal, true);
  auto e = Closure::build(Operation("exp", hvDouble, hvReal), Input(x), hvDouble, hvReal, false);
  auto t = Closure::build(Operation("times", hvDouble, hvReal), std::vector<Input>{e, w}, hvDouble,
                          hvReal, false);
  auto y = Closure::build(Operation("plus", hvDouble, hvReal),
                          std::vector<Input>{t, Literal::build(2)}, hvDouble, hvReal, true);
  const std::vector<boost::shared_ptr<Closure>> roots{y};
  gk::normalizeAll(roots);  // exp needs a double: cast(x) goes in before it
  const SimpleFunction f(roots);
  const gk::KernelSource kernel = gk::writeKernel(f, gk::Target::cpp);
  std::printf("kernel %s, arguments:", kernel.name.c_str());
  for (const auto& a : kernel.arguments) {
    std::printf(" %s %s", a.isOutput ? "out" : "in", a.typeName.c_str());
  }
  std::printf("\n");

  char pattern[] = "/tmp/gpucompiler-kernel-demo.XXXXXX";
  if (mkdtemp(pattern) == nullptr) return 1;
  const std::string dir = pattern, source = dir + "/kernel.cpp", object = dir + "/kernel.so";
  std::ofstream(source) << kernel.text;
  const bool compiled = compile(source, object);
  void* library = compiled ? dlopen(object.c_str(), RTLD_NOW | RTLD_LOCAL) : nullptr;
  std::filesystem::remove_all(dir);
  if (library == nullptr) {
    std::fprintf(stderr, "the kernel did not compile or load\n");
    return 1;
  }
  const auto run = reinterpret_cast<gk::HostKernelEntry>(dlsym(library, kernel.name.c_str()));

  const std::vector<int> xs = {0, 1, 2, -1, 3, 0};
  const std::vector<double> ws = {1, 1, 0.5, 2, 0, -1};
  std::vector<double> ys(xs.size());
  void* outputs[] = {ys.data()};
  const void* inputs[] = {xs.data(), ws.data()};
  run(0, 3, outputs, inputs);  // a host may split the range across its threads
  run(3, xs.size(), outputs, inputs);
  for (std::size_t i = 0; i < ys.size(); ++i) {
    std::printf("exp(%d) * %g + 2 = %.6f\n", xs[i], ws[i], ys[i]);
  }
  dlclose(library);
  return 0;
}
