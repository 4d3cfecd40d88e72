/*
 * Builds and checks the text headers in front of the cache's stored bytes, and sorts file names
 * into entries, records and temporaries. It works on strings and byte buffers alone and opens no
 * file. Each header builder has a parser that takes the lines in the same order, so the two must
 * change together. Both parsers finish in a shared check of size and digest, and report found or
 * rejected, never missing.
 */
#include "kernels/cache/cache_files.hpp"

#include <charconv>
#include <cstddef>
#include <limits>
#include <optional>
#include <utility>

#include "kernels/system/digest.hpp"

namespace gpucompiler::kernels::detail {

namespace {

// Compared as a whole line, so changing this text makes every file written with the old one
// rejected.
constexpr std::string_view kMagic = "gpucompiler kernel cache 2";
constexpr std::string_view kRecordMagic = "gpucompiler compiler record 1";
constexpr std::string_view kRecordSuffix = ".compiler";
constexpr std::size_t kDigestSize = 32;
constexpr std::size_t kMkstempSuffix = 6;

// The next line of `rest` without its '\n', which is consumed; false when there is none.
bool takeLine(std::string_view& rest, std::string_view& line) {
  std::size_t end = rest.find('\n');
  // Text without a final newline is no line, so a header cut short is rejected even if its last
  // characters would match.
  if (end == std::string_view::npos) return false;
  line = rest.substr(0, end);
  rest.remove_prefix(end + 1);
  return true;
}

// Lower case only: a name with "A" to "F" is not taken for a cache file.
bool isHexDigest(std::string_view text) {
  if (text.size() != kDigestSize) return false;
  for (const char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

bool allDigits(std::string_view text) {
  if (text.empty()) return false;
  for (const char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

}  // namespace

// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): in the order the header has them
std::string entryHeader(std::string_view name, std::string_view payload,
                        std::string_view sourceDigest) {
  // Neither the name nor the source digest may contain a newline: the parser splits on it and
  // would see other lines.
  std::string header(kMagic);
  (header += '\n') += name;
  ((header += '\n') += std::to_string(payload.size())) += ' ';
  header += digest(payload);
  (header += '\n') += sourceDigest;
  header += '\n';
  return header;
}

namespace {

// The entry of `contents` whose header ended before `rest`, which `sizeAndSum` describes: found
// when the bytes have that size and digest.
CacheEntry checkedBytes(std::vector<char> contents, std::string_view rest,
                        std::string_view sizeAndSum) {
  CacheEntry entry;
  entry.state = CacheEntry::rejected;
  std::size_t size = 0;
  auto [end, error] =
      std::from_chars(sizeAndSum.data(), sizeAndSum.data() + sizeAndSum.size(), size);
  // The end is tested before it is dereferenced, since the view need not be followed by a readable
  // character. A size too large for the type sets the error, and a payload cut short or with bytes
  // added fails the comparison.
  if (error != std::errc() || end == sizeAndSum.data() + sizeAndSum.size() || *end != ' ' ||
      size != rest.size())
    return entry;
  std::string_view sum = sizeAndSum.substr(static_cast<std::size_t>(end - sizeAndSum.data()) + 1);
  if (sum != digest(rest)) return entry;

  entry.state = CacheEntry::found;
  // For 100 bytes of contents with 20 left in the view, the header is 80. It is taken before the
  // erase, which shifts the buffer under the view; the view must not be read afterwards.
  std::size_t header = contents.size() - rest.size();
  contents.erase(contents.begin(), contents.begin() + static_cast<std::ptrdiff_t>(header));
  entry.bytes = std::move(contents);
  return entry;
}

}  // namespace

CacheEntry parseEntry(std::vector<char> contents, std::string_view name,
                      std::string_view sourceDigest) {
  std::string_view rest(contents.data(), contents.size());
  std::string_view magic;
  std::string_view entryName;
  std::string_view sizeAndSum;
  std::string_view source;
  if (!takeLine(rest, magic) || magic != kMagic || !takeLine(rest, entryName) ||
      entryName != name || !takeLine(rest, sizeAndSum) || !takeLine(rest, source) ||
      source != sourceDigest) {
    CacheEntry entry;
    entry.state = CacheEntry::rejected;
    return entry;
  }
  // Moving a vector hands over its buffer, so the views taken above still point at live bytes
  // inside the call.
  return checkedBytes(std::move(contents), rest, sizeAndSum);
}

// A record's name, then its bytes: the order of the header and of parseRecord.
// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): two texts of distinct roles
std::string recordHeader(std::string_view name, std::string_view payload) {
  std::string header(kRecordMagic);
  (header += '\n') += name;
  ((header += '\n') += std::to_string(payload.size())) += ' ';
  header += digest(payload);
  header += '\n';
  return header;
}

CacheEntry parseRecord(std::vector<char> contents, std::string_view name) {
  std::string_view rest(contents.data(), contents.size());
  std::string_view magic;
  std::string_view recordName;
  std::string_view sizeAndSum;
  if (!takeLine(rest, magic) || magic != kRecordMagic || !takeLine(rest, recordName) ||
      recordName != name || !takeLine(rest, sizeAndSum)) {
    CacheEntry entry;
    entry.state = CacheEntry::rejected;
    return entry;
  }
  return checkedBytes(std::move(contents), rest, sizeAndSum);
}

bool isRecordFile(std::string_view file) {
  // The length, 32 + 9 = 41, is tested first: substr throws when its start lies past the end.
  return file.size() == kDigestSize + kRecordSuffix.size() &&
         file.substr(kDigestSize) == kRecordSuffix && isHexDigest(file.substr(0, kDigestSize));
}

bool isEntryFile(std::string_view file, std::string& name) {
  for (std::string_view suffix : {std::string_view(".kernel"), std::string_view(".source")}) {
    if (file.size() == kDigestSize + suffix.size() && file.substr(kDigestSize) == suffix &&
        isHexDigest(file.substr(0, kDigestSize))) {
      // Set only on a match; otherwise the caller's string keeps what it had.
      name.assign(file.substr(0, kDigestSize));
      return true;
    }
  }
  return false;
}

// The writer must hold no dot, because parsing finds it between the last two dots.
std::string temporaryName(std::string_view file, std::string_view writer, std::uint64_t n) {
  std::string name = ".";
  ((name += file) += '.') += writer;
  (name += '.') += std::to_string(n);
  return name;
}

Temporary parseTemporaryName(std::string_view file) {
  Temporary temporary;
  if (file.size() < 2 || file[0] != '.') return temporary;
  // The file it was to become: an entry's file, a record, or the probe of a directory being
  // opened.
  const auto isCacheFile = [](std::string_view text) {
    std::string name;
    return text == "probe" || isEntryFile(text, name) || isRecordFile(text);
  };
  // Split from the right, as the file's own name may contain a dot: ".<digits>.kernel.123.7" gives
  // counter "7", writer "123" and file "<digits>.kernel".
  std::string_view rest = file.substr(1);
  std::size_t last = rest.rfind('.');
  if (last == std::string_view::npos) return temporary;
  std::string_view counter = rest.substr(last + 1);
  std::string_view before = rest.substr(0, last);
  std::size_t second = before.rfind('.');
  if (allDigits(counter) && second != std::string_view::npos &&
      isCacheFile(before.substr(0, second))) {
    const std::string_view writer = before.substr(second + 1);
    if (std::optional<WriterTag> tag = parseWriterTag(writer)) {
      temporary.form = Temporary::tagged;
      temporary.writer = std::move(*tag);
      return temporary;
    }
    long long pid = 0;
    auto [end, error] = std::from_chars(writer.data(), writer.data() + writer.size(), pid);
    // from_chars accepts a minus sign, which the digit test refuses; the upper bound keeps the
    // cast to pid_t from changing the value.
    if (allDigits(writer) && error == std::errc() && end == writer.data() + writer.size() &&
        pid > 0 && pid <= std::numeric_limits<pid_t>::max()) {
      temporary.form = Temporary::barePid;
      temporary.writer.pid = static_cast<pid_t>(pid);
    }
    // An all-digit mkstemp suffix gets past this: in ".<digits>.kernel.123456" the part before the
    // second dot from the right is the bare digits, no cache file, so the form is still none.
    if (temporary.form != Temporary::none) return temporary;
  }
  // mkstemp's six letters and digits after the name of the file it was to become.
  if (counter.size() == kMkstempSuffix && isCacheFile(before)) temporary.form = Temporary::unnamed;
  return temporary;
}

}  // namespace gpucompiler::kernels::detail
