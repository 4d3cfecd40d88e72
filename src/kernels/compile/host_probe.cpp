#include "kernels/compile/host_probe.hpp"

#include <sys/stat.h>

#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <fstream>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace gpucompiler::kernels::detail {

namespace {

constexpr std::string_view kKeyVersion = "host compiler probe 1\n";
constexpr std::int64_t kNanoseconds = 1000000000;
// A change time of whole seconds may come from a file system that keeps no finer ones: it is
// settled only once two seconds older than the clock.
constexpr std::int64_t kWholeSecondsMargin = 2 * kNanoseconds;

std::int64_t nanoseconds(const timespec& time) {
  return static_cast<std::int64_t>(time.tv_sec) * kNanoseconds + time.tv_nsec;
}

void appendField(std::string& text, std::string_view field) {
  ((text += std::to_string(field.size())) += '\n') += field;
}

// The next field of `rest`, which is consumed; none when `rest` does not begin with one.
std::optional<std::string_view> takeField(std::string_view& rest) {
  const std::size_t newline = rest.find('\n');
  if (newline == std::string_view::npos || newline == 0) return std::nullopt;
  std::size_t size = 0;
  auto [end, error] = std::from_chars(rest.data(), rest.data() + newline, size);
  if (error != std::errc() || end != rest.data() + newline || size > rest.size() - newline - 1)
    return std::nullopt;
  const std::string_view field = rest.substr(newline + 1, size);
  rest.remove_prefix(newline + 1 + size);
  return field;
}

#if defined(__x86_64__) || defined(__i386__)
// The CPUID leaves GCC's and Clang's -march=native read: vendor, family, model and stepping,
// the feature bits, the extended state the system enables (XGETBV), the caches and the brand
// string. What differs between the cores of one processor (the APIC id, the count of cores that
// share a cache) is left out.
std::string cpuidIdentity() {
  std::string text = "cpuid";
  const auto add = [&text](unsigned value) { (text += ' ') += std::to_string(value); };
  unsigned a = 0;
  unsigned b = 0;
  unsigned c = 0;
  unsigned d = 0;
  const auto maxLeaf = static_cast<unsigned>(__get_cpuid_max(0, nullptr));
  const auto maxExtended = static_cast<unsigned>(__get_cpuid_max(0x80000000U, nullptr));
  __cpuid(0, a, b, c, d);
  add(a), add(b), add(c), add(d);
  const auto leaf = [&](unsigned number, unsigned sub) { __cpuid_count(number, sub, a, b, c, d); };
  if (maxLeaf >= 1) {
    leaf(1, 0);
    add(a), add(b & 0xffffU), add(c), add(d);  // b: the APIC id and core count left out
    if ((c & bit_OSXSAVE) != 0) {
      unsigned low = 0;
      unsigned high = 0;
      __asm__ volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
      add(low), add(high);
    }
  }
  if (maxLeaf >= 4) {
    for (unsigned sub = 0; sub < 16; ++sub) {
      leaf(4, sub);
      if ((a & 0x1fU) == 0) break;
      add(a & 0x3fffU), add(b), add(c), add(d);  // a: the sharing cores left out
    }
  }
  if (maxLeaf >= 7) {
    leaf(7, 0);
    const unsigned subleaves = a;
    add(b), add(c), add(d);
    for (unsigned sub = 1; sub <= subleaves && sub < 4; ++sub) {
      leaf(7, sub);
      add(a), add(b), add(c), add(d);
    }
  }
  if (maxLeaf >= 0xd) {
    leaf(0xd, 1);
    add(a);
  }
  if (maxLeaf >= 0x14) {
    leaf(0x14, 0);
    add(b), add(c);
  }
  if (maxLeaf >= 0x19) {
    leaf(0x19, 0);
    add(b);
  }
  for (unsigned number = 0x80000001U; number <= maxExtended && number <= 0x80000008U; ++number) {
    leaf(number, 0);
    add(a), add(b), add(c), add(d);
  }
  return text;
}
#endif

std::string stampOf(const struct stat& status) {
  std::string stamp = "file";
  for (const std::int64_t value :
       {static_cast<std::int64_t>(status.st_dev), static_cast<std::int64_t>(status.st_ino),
        static_cast<std::int64_t>(status.st_size), nanoseconds(status.st_mtim),
        nanoseconds(status.st_ctim)})
    (stamp += ' ') += std::to_string(value);
  return stamp;
}

}  // namespace

std::string fileStamp(const std::string& program) {
  struct stat status {};
  return ::stat(program.c_str(), &status) == 0 ? stampOf(status) : std::string();
}

ProbeKey probeKey(const std::string& program, const std::vector<std::string>& flags) {
  ProbeKey key;
  // The clock before the file: a change made after the file is examined falls in this tick or a
  // later one, and so changes its times whenever they are older than this tick.
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
  struct stat status {};
  if (::stat(program.c_str(), &status) != 0) return key;
  key.stamp = stampOf(status);
  const std::int64_t margin = status.st_ctim.tv_nsec == 0 ? kWholeSecondsMargin : 0;
  key.settled = nanoseconds(status.st_ctim) + margin < nanoseconds(now);

  std::string& text = key.text;
  text = kKeyVersion;
  appendField(text, program);
  appendField(text, key.stamp);
  std::string joined;
  for (const std::string& flag : flags) (joined += flag) += '\0';
  appendField(text, joined);
  for (const char* name : {"PATH", "LD_LIBRARY_PATH"}) {
    const char* value = std::getenv(name);  // NOLINT(concurrency-mt-unsafe): read only
    appendField(text, value != nullptr ? std::string("=") + value : std::string());
  }
  appendField(text, processorIdentity());
  return key;
}

std::string processorIdentity() {
#if defined(__x86_64__) || defined(__i386__)
  return cpuidIdentity();
#else
  std::ifstream info("/proc/cpuinfo");
  std::string text = "cpuinfo\n";
  for (std::string line; std::getline(info, line);) {
    // Every line but the ones that change while it runs (the clock rate, the BogoMIPS) or name
    // one core (its numbers).
    static const std::string_view varying[] = {"processor", "cpu MHz", "BogoMIPS",      "bogomips",
                                               "core id",   "apicid",  "initial apicid"};
    bool skip = false;
    for (const std::string_view name : varying)
      skip = skip || line.compare(0, name.size(), name) == 0;
    if (!skip && text.find(line) == std::string::npos) (text += line) += '\n';
  }
  return text;
#endif
}

std::string probeText(const std::string& key, const HostProbe& probe) {
  std::string text;
  appendField(text, key);
  appendField(text, probe.identity);
  appendField(text, probe.target);
  appendField(text, probe.gcc ? "gcc" : "");
  return text;
}

std::optional<HostProbe> parseProbeText(std::string_view text, const std::string& key) {
  const std::optional<std::string_view> ofKey = takeField(text);
  if (!ofKey || *ofKey != key) return std::nullopt;
  const std::optional<std::string_view> identity = takeField(text);
  const std::optional<std::string_view> target = identity ? takeField(text) : std::nullopt;
  const std::optional<std::string_view> gcc = target ? takeField(text) : std::nullopt;
  // A probe always has an identity (the --version text) and a target (at least the processor's).
  if (!gcc || !text.empty() || identity->empty() || target->empty() ||
      (!gcc->empty() && *gcc != "gcc"))
    return std::nullopt;
  return HostProbe{std::string(*identity), std::string(*target), !gcc->empty()};
}

}  // namespace gpucompiler::kernels::detail
