// Internal: what the files of the kernel cache are named and what they hold.
//
//   std::string header = entryHeader(name, payload, quickDigest(sourceText));
//   CacheEntry entry = parseEntry(std::move(fileBytes), name, quickDigest(sourceText));
//   std::string temporary = temporaryName(name + ".kernel", writerTag(), 7);
//
// An entry <name>.kernel is a header and the stored bytes:
//   gpucompiler kernel cache 2
//   <name>
//   <size of the bytes> <digest of the bytes>
//   <quick digest of the source text the bytes were made from>
// and <name>.source beside it holds that source text. A record <name>.compiler (what a compiler
// said of itself, kept so that it need not be asked again) is a header and the record's bytes:
//   gpucompiler compiler record 1
//   <name>
//   <size of the bytes> <digest of the bytes>
// Files being written are named .<file>.<pid namespace>-<pid>.<n> until they are renamed into
// place, so that what a killed writer left can be told from what a running one is writing.
//
// The kernel cache's layout (KernelCache, cache_directory.hpp): the entry <digest> is the pair
// <xy>/<digest>.kernel and <xy>/<digest>.source, <digest> that of the entry's memory key and xy its
// first two hex digits; both files are written under a temporary name and renamed into place, so
// readers see a whole file, and two processes filling the same entry both succeed. The quick
// digest of the source (XXH3, 128 bits) in the header makes an entry serve only the text it was
// made from. Entries are reached from the directory's descriptor, never by a path that could be
// swapped, and one is used only when it is intact, owned by the current user and not writable by
// group or others. Shared objects read from an entry are loaded from a sealed memory file
// (host_objects.hpp), so nothing is left behind when the process is killed. The record
// <digest>.compiler holds what the C++ compiler said of itself (--version and -###), keyed as
// host_probe.hpp says (the compiler file's device, inode, size and times, the flags, $PATH,
// $LD_LIBRARY_PATH and the processor), and is checked as entries are. What killed writers left is
// removed by the next write to their folder and by every scan.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "kernels/system/writer_tag.hpp"

namespace gpucompiler::kernels::detail {

struct CacheEntry {
  enum State { missing, rejected, found };
  State state = missing;
  std::vector<char> bytes;  // when found
};

// The header of the entry `name` holding `payload`, made from the source of `sourceDigest`.
std::string entryHeader(std::string_view name, std::string_view payload,
                        std::string_view sourceDigest);

// The stored bytes of an entry file's contents: found when the header names `name` and the
// source of `sourceDigest`, and the bytes have the size and the digest it gives; rejected
// otherwise.
CacheEntry parseEntry(std::vector<char> contents, std::string_view name,
                      std::string_view sourceDigest);

// The header of the record `name` holding `payload`.
std::string recordHeader(std::string_view name, std::string_view payload);

// The bytes of a record file's contents: found when the header names `name` and the bytes have
// the size and the digest it gives; rejected otherwise.
CacheEntry parseRecord(std::vector<char> contents, std::string_view name);

// "<32 hex digits>.compiler": the file of a record.
bool isRecordFile(std::string_view file);

// "<32 hex digits>.kernel" or ".source": a file of an entry; `name` is set to the digits.
bool isEntryFile(std::string_view file, std::string& name);

// The name of a file being written: ".<file>.<writer>.<n>", the writer's tag (writer_tag.hpp).
std::string temporaryName(std::string_view file, std::string_view writer, std::uint64_t n);

// What a dot file of the cache is. A writer's file names its process by its tag; an older
// library's named it by its pid alone (".<file>.<pid>.<n>"), and files made by mkstemp in an
// earlier layout (".<file>.XXXXXX") name none.
struct Temporary {
  enum Form {
    none,     // not a file being written
    tagged,   // ".<file>.<pid namespace>-<pid>.<n>"
    barePid,  // ".<file>.<pid>.<n>": the pid of a namespace the name does not say
    unnamed,  // ".<file>.XXXXXX"
  };
  Form form = none;
  WriterTag writer;  // tagged: the writer; barePid: its pid alone
};
Temporary parseTemporaryName(std::string_view file);

}  // namespace gpucompiler::kernels::detail
