// Internal: what HostCompiler learns by running its compiler (--version and -###), and the key of
// what decides it, so that a kernel cache's directory can remember the answer for the next
// process instead of starting the compiler twice.
//
//   ProbeMemory memory{recall, remember};           // texts kept under keys, by the cache
//   HostCompiler compiler(options, memory);         // runs the compiler only when none fits
//
// The key holds the program's path as found, the device, inode, size, modification and change
// times of the file it resolves to, the flags of the -### run, $PATH and $LD_LIBRARY_PATH, and
// the processor's identity and features: a new or touched compiler, other flags or another
// processor probe again.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace gpucompiler::kernels::detail {

// Where probes are remembered; a HostCompiler given one with an empty member remembers nothing.
struct ProbeMemory {
  // The text kept under `key`, none when there is none.
  std::function<std::optional<std::string>(const std::string& key)> recall;
  // Keeps `text` under `key`.
  std::function<void(const std::string& key, const std::string& text)> remember;
};

// What the compiler said of itself: HostCompiler::identity() and target(), and whether the
// --version text is GCC's.
struct HostProbe {
  std::string identity;
  std::string target;
  bool gcc = false;
};

struct ProbeKey {
  std::string text;   // empty when the program's file cannot be examined
  std::string stamp;  // the file's device, inode, size and times, which the text holds
  // The file's change time is older than the clock's current tick, so that any later change of
  // it shows in its times: only then may a probe be remembered.
  bool settled = false;
};

// The key of the probe of `program` run with `flags`.
ProbeKey probeKey(const std::string& program, const std::vector<std::string>& flags);

// The device, inode, size and times of the file `program` resolves to; empty when it cannot be
// examined.
std::string fileStamp(const std::string& program);

// The processor's identity and features as the compiler's -march=native reads them (the CPUID
// leaves on x86), else as the kernel reports them (/proc/cpuinfo).
std::string processorIdentity();

// The probe as a remembered text, which names its key; and back, none when the text is not one
// or is of another key.
std::string probeText(const std::string& key, const HostProbe& probe);
std::optional<HostProbe> parseProbeText(std::string_view text, const std::string& key);

}  // namespace gpucompiler::kernels::detail
