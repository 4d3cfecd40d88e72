/*
 * Makes, parses and probes writer tags: writerState compares a parsed tag's namespace with the one
 * pidNamespace caches for the process, and only on a match asks the kernel about the pid.
 */
#include "kernels/system/writer_tag.hpp"

#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <csignal>
#include <limits>

namespace gpucompiler::kernels::detail {

namespace {

bool allDigits(std::string_view text) {
  if (text.empty()) return false;
  for (const char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

}  // namespace

const std::string& pidNamespace() {
  static const std::string name = [] {
    char link[64] = {};
    // The link reads like "pid:[4026531836]", of which the digits are kept; on failure length is
    // -1, the loop is skipped and "0" results.
    const ssize_t length = ::readlink("/proc/self/ns/pid", link, sizeof link - 1);
    std::string digits;
    for (ssize_t i = 0; i < length; ++i)
      if (link[i] >= '0' && link[i] <= '9') digits += link[i];
    return digits.empty() ? std::string("0") : digits;
  }();
  return name;
}

std::string writerTag() { return pidNamespace() + "-" + std::to_string(::getpid()); }

std::optional<WriterTag> parseWriterTag(std::string_view text) {
  const std::size_t dash = text.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  const std::string_view space = text.substr(0, dash);
  const std::string_view digits = text.substr(dash + 1);
  // A second dash fails here: "1-2-3" leaves "2-3" as the pid.
  if (!allDigits(space) || !allDigits(digits)) return std::nullopt;
  long long pid = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
  // Bounds are checked before the narrowing cast; kill would take 0 or a negative pid as a process
  // group.
  if (error != std::errc() || end != digits.data() + digits.size() || pid <= 0 ||
      pid > std::numeric_limits<pid_t>::max())
    return std::nullopt;
  return WriterTag{std::string(space), static_cast<pid_t>(pid)};
}

WriterState writerState(const WriterTag& tag) {
  // Two "0" tags match as text without proving a shared namespace.
  if (tag.pidNamespace != pidNamespace() || pidNamespace() == "0") return WriterState::unknown;
  if (::kill(tag.pid, 0) == 0 || errno != ESRCH) return WriterState::running;
  return WriterState::gone;
}

}  // namespace gpucompiler::kernels::detail
