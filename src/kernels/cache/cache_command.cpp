// gpucompiler-cache: shows, lists, trims and clears the directory of the kernel cache.
//
//   gpucompiler-cache --stats                        # the default directory
//   gpucompiler-cache --dir /scratch/cache --trim 100M
//
// Output is plain lines for scripts: "name value" facts (--stats, --trim, --clear) or one line
// per entry (--list); messages go to standard error. The directory is opened as the library
// opens it (ours, not writable by others, no symbolic link another user can change) but never
// made: a missing directory is an empty cache. Exit status: 0 done, 1 the directory cannot be
// used or an entry the trim chose could not be removed, 2 a wrong command line.
#include <ctime>
#include <exception>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gpucompiler/kernels/kernel_cache.hpp"
#include "kernels/cache/cache_directory.hpp"

namespace {

namespace gk = gpucompiler::kernels;
namespace detail = gpucompiler::kernels::detail;

constexpr int kDone = 0;
constexpr int kFailed = 1;
constexpr int kUsage = 2;
// Nanoseconds in one second.
constexpr std::int64_t kNanoseconds = 1000000000;

constexpr const char* kHelp =
    "usage: gpucompiler-cache [--dir DIR] ACTION\n"
    "\n"
    "Shows and tidies the directory where the gpucompiler kernels library keeps compiled\n"
    "kernels.\n"
    "\n"
    "Actions:\n"
    "  --stats       the directory, its entries and their size in bytes, the size limit,\n"
    "                and the hits, misses and rejected entries counted in the directory,\n"
    "                one \"name value\" line each\n"
    "  --list        one line per entry, least recently used first: its name, its size in\n"
    "                bytes and when it was last used (UTC)\n"
    "  --trim SIZE   removes the least recently used entries until the entries take at most\n"
    "                SIZE bytes (a number, or with K, M, G, T, P or E: 500M, 2G)\n"
    "  --clear       removes every entry\n"
    "  --help        shows this text\n"
    "  --version     shows the version\n"
    "\n"
    "Options:\n"
    "  --dir DIR     the cache directory; by default $GPUCOMPILER_CACHE_DIR, else\n"
    "                $XDG_CACHE_HOME/gpucompiler, else ~/.cache/gpucompiler\n"
    "\n"
    "The limit is $GPUCOMPILER_CACHE_MAX_SIZE, else the library's default of ";
constexpr const char* kHelpAfterDefault =
    "M. --trim\n"
    "and --clear print what they removed (removed, freed) and what remains (entries, size,\n"
    "with what was written meanwhile).\n"
    "\n"
    "Exit status: 0 done, 1 the directory cannot be used or an entry chosen for removal\n"
    "could not be removed, 2 a wrong command line.\n";

// Returns the status, so that a caller can report a problem and leave in one return statement.
int usageError(const std::string& problem) {
  std::cerr << "gpucompiler-cache: " << problem << "\nTry 'gpucompiler-cache --help'.\n";
  return kUsage;
}

// "2024-05-01T12:00:00Z".
std::string utcTime(std::int64_t nanoseconds) {
  // Whole seconds only, the fraction is dropped: 1714564800123456789 becomes 1714564800, which
  // prints as 2024-05-01T12:00:00Z.
  const auto seconds = static_cast<std::time_t>(nanoseconds / kNanoseconds);
  std::tm parts{};
  char text[32] = "";
  // A time that cannot be converted or formatted becomes "-", so that a line of --list still has
  // its three fields.
  if (::gmtime_r(&seconds, &parts) == nullptr ||
      std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts) == 0)
    return "-";
  return text;
}

struct Totals {
  std::uint64_t entries = 0;
  std::uint64_t bytes = 0;
};

// Sums a fresh listing of the directory, in which an entry's size covers both its kernel and its
// source file. No entries give two zeros.
Totals totals(const std::vector<detail::CacheEntryInfo>& entries) {
  Totals sum;
  for (const detail::CacheEntryInfo& entry : entries) {
    ++sum.entries;
    sum.bytes += entry.size;
  }
  return sum;
}

// What parse collects and run carries out. An empty action means that none has been given yet, and
// an unset directory means the default one; trimTo counts only with --trim.
struct Command {
  std::string action;  // "--stats", "--list", "--trim", "--clear"
  std::uint64_t trimTo = 0;
  std::optional<std::filesystem::path> directory;
};

// Applies one option and its value to `command`; returns an exit status when the program ends
// here.
std::optional<int> apply(std::string_view option, std::optional<std::string_view> value,
                         Command& command) {
  if (option == "--help" || option == "-h") {
    // The shift turns bytes into units of 1024 * 1024, matching the M that follows: 1073741824
    // would print as 1024M.
    std::cout << kHelp << (gk::KernelCache::defaultMaxSize >> 20U) << kHelpAfterDefault;
    return kDone;
  }
  if (option == "--version") {
    std::cout << "gpucompiler-cache " GPUCOMPILER_VERSION_STRING "\n";
    return kDone;
  }
  if (option == "--dir") {
    if (command.directory) return usageError("--dir given twice");
    // Reading the value without a test relies on parse, which passes one with each --dir and
    // --trim. It can still be empty, as in "--dir=".
    if (value->empty()) return usageError("--dir needs a directory");
    command.directory = std::filesystem::path(std::string(*value));
    return std::nullopt;
  }
  if (option != "--stats" && option != "--list" && option != "--trim" && option != "--clear")
    return usageError("unknown argument '" + std::string(option) + "'");
  // Naming the same action twice is refused as well, since only the presence of an earlier one is
  // tested.
  if (!command.action.empty())
    return usageError("one action at a time, not " + command.action + " and " +
                      std::string(option));
  command.action = option;
  if (option == "--trim") {
    // "100M" gives 100 << 20 = 104857600 bytes. "1.5G" is refused, because the digits stop at the
    // point and ".5G" is no unit, and so is a size that overflows 64 bits.
    std::optional<std::uint64_t> size = detail::parseSize(*value);
    if (!size) return usageError("--trim: '" + std::string(*value) + "' is not a size");
    command.trimTo = *size;
  }
  return std::nullopt;
}

// Reads the command line into `command`; returns an exit status when the program ends here.
std::optional<int> parse(const std::vector<std::string_view>& arguments, Command& command) {
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    std::string_view option = arguments[i];
    std::optional<std::string_view> value;
    // Splits "--trim=100M" into option and value at the first equals sign, so "--dir=a=b" names
    // the directory "a=b". An argument without the two leading dashes stays whole and is later
    // refused as unknown.
    if (const std::size_t equals = option.find('=');
        option.substr(0, 2) == "--" && equals != std::string_view::npos) {
      value = option.substr(equals + 1);
      option = option.substr(0, equals);
    }
    // Decided before apply checks the name, so "--other=1" is reported as taking no value rather
    // than as unknown.
    const bool takesValue = option == "--dir" || option == "--trim";
    if (takesValue && !value) {
      if (i + 1 == arguments.size()) return usageError(std::string(option) + " needs a value");
      // Steps past the value, so that the loop does not read it as an option. The next argument is
      // taken whatever it looks like, even with leading dashes.
      value = arguments[++i];
    } else if (!takesValue && value) {
      return usageError(std::string(option) + " takes no value");
    }
    // Tests whether a status is held, not its number: kDone is 0 and still ends the program.
    // Arguments after --help or --version are therefore never looked at.
    if (std::optional<int> status = apply(option, value, command)) return status;
  }
  if (command.action.empty()) return usageError("no action given");
  return std::nullopt;
}

int run(const Command& command) {
  const std::filesystem::path path =
      command.directory ? *command.directory : detail::defaultCacheDirectory();
  if (path.empty()) {
    std::cerr << "gpucompiler-cache: no cache directory: there is no home directory and no "
                 "$GPUCOMPILER_CACHE_DIR (or give --dir)\n";
    return kFailed;
  }
  detail::CacheDirectory directory(path, false);
  if (!directory && !directory.missing()) {
    std::cerr << "gpucompiler-cache: " << directory.problem() << "\n";
    return kFailed;
  }
  // A missing directory is an empty cache: entries() and trim() find nothing in it.
  if (command.action == "--stats") {
    const Totals sum = totals(directory.entries());
    const detail::CacheCounters counters = directory.counters();
    const detail::ConfiguredSize limit = detail::configuredMaxSize();
    if (!limit.problem.empty()) std::cerr << "gpucompiler-cache: " << limit.problem << "\n";
    std::cout << "directory " << directory.path().string() << "\n"
              << "entries " << sum.entries << "\n"
              << "size " << sum.bytes << "\n"
              << "limit " << limit.bytes << "\n"
              << "hits " << counters.hits << "\n"
              << "misses " << counters.misses << "\n"
              << "rejected " << counters.rejected << "\n";
    return kDone;
  }
  if (command.action == "--list") {
    for (const detail::CacheEntryInfo& entry : directory.entries())
      std::cout << entry.name << " " << entry.size << " " << utcTime(entry.lastUse) << "\n";
    return kDone;
  }
  const std::uint64_t size = command.action == "--clear" ? 0 : command.trimTo;
  const detail::CacheRemoved removed = directory.trim(size);
  const Totals left = totals(directory.entries());
  std::cout << "removed " << removed.entries << "\n"
            << "freed " << removed.bytes << "\n"
            << "entries " << left.entries << "\n"
            << "size " << left.bytes << "\n";
  // Entries written since the trim looked are not a failure: writers may be running.
  if (removed.failed > 0) {
    std::cerr << "gpucompiler-cache: " << directory.path().string() << ": " << removed.failed
              << (removed.failed == 1 ? " entry" : " entries") << " could not be removed\n";
    return kFailed;
  }
  return kDone;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    // The views point into argv, which lasts as long as the program; the program's own name is
    // skipped.
    const std::vector<std::string_view> arguments(argv + 1, argv + argc);
    Command command;
    if (std::optional<int> status = parse(arguments, command)) return *status;
    return run(command);
  } catch (const std::exception& error) {
    std::cerr << "gpucompiler-cache: " << error.what() << "\n";
    return kFailed;
  }
}
