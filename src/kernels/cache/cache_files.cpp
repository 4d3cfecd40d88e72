#include "kernels/cache/cache_files.hpp"

#include <fcntl.h>
#include <unistd.h>
#include <sys/stat.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <initializer_list>

#include "kernels/system/digest.hpp"
#include "kernels/system/file_descriptor.hpp"
#include "kernels/system/trusted_files.hpp"

namespace gpucompiler::kernels::detail {

namespace {

constexpr std::string_view kMagic = "gpucompiler kernel cache 1";

// Writes the pieces to a new temporary file in the directory and renames it to `name`.
bool replaceFile(const std::filesystem::path& directory, const std::string& name,
                 std::initializer_list<std::string_view> pieces) {
  std::string temporary = (directory / ("." + name + ".XXXXXX")).string();
  FileDescriptor file(::mkostemp(temporary.data(), O_CLOEXEC));
  if (!file) return false;
  bool written = true;
  for (std::string_view piece : pieces) written = written && writeAll(file.get(), piece);
  written = file.close() && written;
  if (written && ::rename(temporary.c_str(), (directory / name).c_str()) == 0) return true;
  ::unlink(temporary.c_str());
  return false;
}

// The next line of `rest` without its '\n', which is consumed; false when there is none.
bool takeLine(std::string_view& rest, std::string_view& line) {
  std::size_t end = rest.find('\n');
  if (end == std::string_view::npos) return false;
  line = rest.substr(0, end);
  rest.remove_prefix(end + 1);
  return true;
}

}  // namespace

std::filesystem::path prepareCacheDirectory(const std::filesystem::path& directory) {
  if (directory.empty()) return {};
  std::error_code error;
  std::filesystem::path absolute = std::filesystem::absolute(directory, error);
  if (error) return {};
  // Each missing component with mode 0700; create_directories would use 0777 less the umask.
  std::filesystem::path prefix;
  for (const std::filesystem::path& part : absolute) {
    prefix /= part;
    if (::mkdir(prefix.c_str(), S_IRWXU) != 0 && errno != EEXIST) return {};
  }
  struct stat status {};
  if (::stat(absolute.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) return {};
  // Permission bits do not bind root, and a file system may be read-only: a file made and
  // removed is the one sure test of writing.
  std::string probe = (absolute / ".probe.XXXXXX").string();
  FileDescriptor file(::mkostemp(probe.data(), O_CLOEXEC));
  if (!file) return {};
  ::unlink(probe.c_str());
  return absolute;
}

CacheEntry readCacheEntry(const std::filesystem::path& directory, const std::string& name) {
  CacheEntry entry;
  TrustedFile file = readTrustedFile(directory / (name + ".kernel"));
  if (file.verdict == FileVerdict::missing) return entry;
  entry.state = CacheEntry::rejected;
  if (file.verdict != FileVerdict::trusted) return entry;

  std::string_view rest(file.bytes.data(), file.bytes.size());
  std::string_view magic;
  std::string_view entryName;
  std::string_view sizeAndSum;
  if (!takeLine(rest, magic) || magic != kMagic || !takeLine(rest, entryName) ||
      entryName != name || !takeLine(rest, sizeAndSum))
    return entry;
  std::size_t size = 0;
  auto [end, error] =
      std::from_chars(sizeAndSum.data(), sizeAndSum.data() + sizeAndSum.size(), size);
  if (error != std::errc() || end == sizeAndSum.data() + sizeAndSum.size() || *end != ' ' ||
      size != rest.size())
    return entry;
  std::string_view sum = sizeAndSum.substr(static_cast<std::size_t>(end - sizeAndSum.data()) + 1);
  if (sum != digest(rest)) return entry;

  entry.state = CacheEntry::found;
  std::size_t header = file.bytes.size() - rest.size();
  file.bytes.erase(file.bytes.begin(), file.bytes.begin() + static_cast<std::ptrdiff_t>(header));
  entry.bytes = std::move(file.bytes);
  return entry;
}

void writeCacheEntry(const std::filesystem::path& directory, const std::string& name,
                     const std::vector<char>& bytes, const std::string& source) noexcept {
  try {
    std::string_view payload(bytes.data(), bytes.size());
    std::string header = std::string(kMagic) + "\n" + name + "\n" + std::to_string(bytes.size()) +
                         " " + digest(payload) + "\n";
    // The source first: an entry that is in place always has its source beside it.
    if (replaceFile(directory, name + ".source", {source}))
      replaceFile(directory, name + ".kernel", {header, payload});
  } catch (...) {  // NOLINT(bugprone-empty-catch): a failed write leaves the entry in memory only
  }
}

}  // namespace gpucompiler::kernels::detail
