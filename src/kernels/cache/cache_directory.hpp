// Internal: the kernel cache's directory, opened so that no other user has a hand in it, with the
// counters it keeps, its size limit, and the sweep of what killed writers left.
//
//   CacheDirectory directory(wanted, true);               // made with mode 0700 when missing
//   if (!directory) keepInMemory(directory.problem());
//   CacheEntry entry = directory.read(name, digest);
//   if (entry.state != CacheEntry::found) directory.write(name, bytes, source, digest, limit);
//
// The directory is opened by openHeldPath (owned_paths.hpp): component by component from "/"
// (O_NOFOLLOW), every directory on the way held to the ownership rule and a symbolic link on the
// way followed only under it; the directory itself must not be a symbolic link and must be the
// user's alone (not root's, writable by no one else even with the sticky bit), as must its
// folders. Everything in it is reached from that descriptor, so that renaming or replacing a
// component of the path later changes nothing.
//
// Layout: <directory>/stats holds the counters, and the entry <name> is the pair
// <xy>/<name>.kernel and <xy>/<name>.source (see cache_files.hpp), xy the first two hex digits of
// the name, so that 256 folders share the entries; the record <name> is <name>.compiler in the
// directory itself, outside the entries' size and trims. A write that takes the entries past the
// limit removes the least recently used ones (written or read last) down to 90% of it; files of
// writers that are gone are removed by the next write to their folder and by every scan: a file
// whose writer's tag names a process of this pid namespace once that process is gone, any other
// (another namespace's, an older library's bare pid, mkstemp's names) once it is an hour old.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kernels/cache/cache_files.hpp"
#include "kernels/system/file_descriptor.hpp"

namespace gpucompiler::kernels::detail {

// The bytes a size names: digits, then optionally K, M, G, T, P or E (powers of 1024, either
// case), then optionally "iB" or "B": "300M", "2GiB", "65536". None for anything else (a sign,
// a space, a fraction, an exponent) or from 2^64 on; `problem`, when given, then says why.
std::optional<std::uint64_t> parseSize(std::string_view text, std::string* problem = nullptr);

// The size limit of the directory's entries, and why $GPUCOMPILER_CACHE_MAX_SIZE was not taken.
//
//   ConfiguredSize limit = configuredMaxSize();
//   if (!limit.problem.empty()) warn(limit.problem);  // "GPUCOMPILER_CACHE_MAX_SIZE '1.5G': ..."
struct ConfiguredSize {
  std::uint64_t bytes = 0;
  std::string problem;  // empty when the variable is taken, unset or empty
};

// $GPUCOMPILER_CACHE_MAX_SIZE when it is a size above 0, else KernelCache::defaultMaxSize with
// the variable's text and what is wrong with it in `problem`.
ConfiguredSize configuredMaxSize();

// $GPUCOMPILER_CACHE_DIR, else $XDG_CACHE_HOME/gpucompiler, else ~/.cache/gpucompiler (the home
// directory from $HOME, else the password database). Empty when there is no home.
std::filesystem::path defaultCacheDirectory();

// The counters of a directory, shared by every process that uses it.
struct CacheCounters {
  std::uint64_t hits = 0;      // entries read and used
  std::uint64_t misses = 0;    // entries looked for and made, found missing or unusable
  std::uint64_t rejected = 0;  // entries found unusable
  std::uint64_t size = 0;      // bytes of the entries as last counted, plus those written since
};

struct CacheEntryInfo {
  std::string name;          // 32 hex digits
  std::string folder;        // its folder; empty for an entry of the earlier, flat layout
  std::uint64_t size = 0;    // of its files
  std::int64_t lastUse = 0;  // nanoseconds since 1970: when it was last written or read
};

struct CacheRemoved {
  std::uint64_t entries = 0;
  std::uint64_t bytes = 0;
  std::uint64_t failed = 0;  // entries chosen for removal that are still there
};

// What a look for an entry came to, for the directory's counters.
enum class CacheEvent {
  hit,       // found and used
  miss,      // not found: made
  rejected,  // found unusable: made again (a miss too)
};

class CacheDirectory {
 public:
  // Opens `path` (made absolute). With `create`, missing components are made with mode 0700 and
  // the directory must be writable (a file is made and removed in it). An empty path opens
  // nothing and leaves problem() empty.
  CacheDirectory(const std::filesystem::path& path, bool create);
  ~CacheDirectory() = default;
  CacheDirectory(const CacheDirectory&) = delete;
  CacheDirectory& operator=(const CacheDirectory&) = delete;

  // True when the directory is open for use.
  explicit operator bool() const noexcept { return static_cast<bool>(directory_); }
  // The directory as an absolute path, also when it is not open.
  const std::filesystem::path& path() const noexcept { return path_; }
  // Why it is not open: "<path>: owned by another user", "<path>: a symbolic link", ...
  const std::string& problem() const noexcept { return problem_; }
  // True when it is not open because it does not exist (and was not to be made).
  bool missing() const noexcept { return missing_; }

  // The entry `name` when it is whole, trusted and made from the source of `sourceDigest`; a
  // hit is marked as used now.
  CacheEntry read(const std::string& name, const std::string& sourceDigest) const;
  // Writes the entry (its source first, then the bytes, each renamed into place when whole) and
  // keeps the entries within `maxSize`. Failures leave the entry out.
  void write(const std::string& name, const std::vector<char>& bytes, const std::string& source,
             const std::string& sourceDigest, std::uint64_t maxSize) noexcept;

  // The record `name` (32 hex digits) when whole and trusted, as an entry is read.
  CacheEntry readRecord(const std::string& name) const;
  // Writes the record under a temporary name and renames it into place, replacing what was there.
  // Failures leave it out.
  void writeRecord(const std::string& name, std::string_view bytes) noexcept;

  // Counts the event in the directory's counters. Failures are ignored.
  void count(CacheEvent event) noexcept;
  // The counters; zero where the directory keeps none.
  CacheCounters counters() const;

  // Every entry, least recently used first, after removing the files of killed writers.
  std::vector<CacheEntryInfo> entries();
  // Removes least recently used entries until the entries, with the files being written, take at
  // most `size` bytes; trim(0) clears the cache. What the trim chose is the entries it found: one
  // that vanished meanwhile counts as removed, and one written since is not its business.
  CacheRemoved trim(std::uint64_t size);

 private:
  struct Scan;
  class Locked;

  FileDescriptor openFolder(const std::string& folder, bool create) const;
  Scan scan() const;  // with the lock held
  CacheRemoved trimLocked(std::uint64_t size, std::uint64_t& remaining) const;
  CacheCounters readCounters() const;
  void writeCounters(const CacheCounters& counters) const;

  std::filesystem::path path_;
  std::string problem_;
  bool missing_ = false;
  FileDescriptor directory_;
  FileDescriptor stats_;      // the counters' file, also the lock between processes
  mutable std::mutex mutex_;  // the lock between threads, which share stats_
};

}  // namespace gpucompiler::kernels::detail
