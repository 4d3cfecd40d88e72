// Internal: the files of the kernel cache's directory.
//
//   auto directory = prepareCacheDirectory(wanted);     // empty: memory only
//   auto entry = readCacheEntry(directory, name);
//   if (entry.state == CacheEntry::missing) writeCacheEntry(directory, name, bytes, source);
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace gpucompiler::kernels::detail {

// Makes the directory with mode 0700 (its missing parents too) and checks that a file can be
// made in it. Returns the directory as an absolute path, or an empty path when it cannot be used.
std::filesystem::path prepareCacheDirectory(const std::filesystem::path& directory);

struct CacheEntry {
  enum State { missing, rejected, found };
  State state = missing;
  std::vector<char> bytes;  // when found
};

// Reads <name>.kernel: found when it is a trusted file (see trusted_files.hpp) whose header names
// `name` and whose bytes have the size and the check sum the header gives; rejected otherwise.
CacheEntry readCacheEntry(const std::filesystem::path& directory, const std::string& name);

// Writes <name>.source and then <name>.kernel, each under a temporary name renamed into place.
// Failures are ignored: the cache then holds the entry in memory only.
void writeCacheEntry(const std::filesystem::path& directory, const std::string& name,
                     const std::vector<char>& bytes, const std::string& source) noexcept;

}  // namespace gpucompiler::kernels::detail
