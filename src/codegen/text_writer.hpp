// Internal: the cursor through which the builders append their text to the one result string.
//
// A std::string append is a call into the standard library for every piece, and a statement has
// about ten pieces. The writer instead lengthens the string ahead of its cursor, a step at a time
// within the capacity reserved, and copies each piece at the cursor, growing the capacity
// geometrically when it runs out; when the writer goes, the string is cut back to what was
// written, also when an exception passes. Lengthening fills with zeros, so doing it in steps
// leaves room that is never written untouched and writes into lines that are still cached.
//
//   std::string text;
//   text.reserve(5000);
//   {
//     TextWriter out(text);
//     out += "var2 = plus(";
//     out += name;
//   }  // text holds exactly the pieces appended
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>

namespace gpucompiler::detail {

// Copies n characters. Most pieces of text are names, keywords and lines of a few dozen
// characters, for which a call into the C library costs more than the copy: up to 64 characters
// are copied in words of 16, 8 or 4, the last one overlapping the one before.
inline void copyShortText(char* to, const char* from, std::size_t n) noexcept {
  if (n > 64) {
    std::memcpy(to, from, n);
  } else if (n >= 16) {
    for (std::size_t i = 0; i + 16 < n; i += 16) std::memcpy(to + i, from + i, 16);
    std::memcpy(to + n - 16, from + n - 16, 16);
  } else if (n >= 8) {
    std::memcpy(to, from, 8);
    std::memcpy(to + n - 8, from + n - 8, 8);
  } else if (n >= 4) {
    std::memcpy(to, from, 4);
    std::memcpy(to + n - 4, from + n - 4, 4);
  } else {
    for (std::size_t i = 0; i < n; ++i) to[i] = from[i];
  }
}

class TextWriter {
 public:
  // The cursor is taken at the first piece, so that the writer holds no pointer into the text
  // before it writes to it.
  explicit TextWriter(std::string& text) : text_(text), start_(text.size()) {}
  ~TextWriter() { text_.resize(length()); }

  TextWriter(const TextWriter&) = delete;
  TextWriter& operator=(const TextWriter&) = delete;

  // Always inline: a statement has about ten pieces, and where a printer's member writes them,
  // GCC 12 kept some of these calls out of the statement loop (write_cpp in the benchmarks).
  [[gnu::always_inline]] TextWriter& operator+=(std::string_view piece) {
    if (piece.empty()) return *this;
    if (cursor_ == nullptr || piece.size() > static_cast<std::size_t>(limit_ - cursor_)) {
      makeRoom(piece.size());
    }
    copyShortText(cursor_, piece.data(), piece.size());
    cursor_ += piece.size();
    return *this;
  }

  // The characters written so far, those before the writer included.
  std::size_t size() const noexcept { return length(); }

  TextWriter& operator+=(char c) {
    if (cursor_ == nullptr || cursor_ == limit_) makeRoom(1);
    *cursor_++ = c;
    return *this;
  }

 private:
  static constexpr std::size_t kStep = 16384;

  std::size_t length() const noexcept {
    return cursor_ == nullptr ? start_ : static_cast<std::size_t>(cursor_ - text_.data());
  }

  // Makes room for at least `needed` more characters. Throws std::bad_alloc and
  // std::length_error; the text written so far stays.
  void makeRoom(std::size_t needed) {
    const std::size_t length = this->length();
    if (needed > text_.max_size() - length) {
      throw std::length_error("gpucompiler: the text is longer than a string can hold");
    }
    const std::size_t least = length + needed;
    if (least > text_.capacity()) {
      // Only what was written is moved to the new block.
      text_.resize(length);
      cursor_ = limit_ = text_.data() + length;
      const std::size_t capacity = text_.capacity();
      text_.reserve(std::max(least, capacity > text_.max_size() / 2 ? least : 2 * capacity));
    }
    // Within the capacity, so the string keeps its block.
    text_.resize(std::max(least, length + std::min(text_.capacity() - length, kStep)));
    cursor_ = text_.data() + length;
    limit_ = text_.data() + text_.size();
  }

  std::string& text_;
  std::size_t start_;       // the length of the text when the writer came
  char* cursor_ = nullptr;  // where the next piece goes; text_ holds what lies before it
  char* limit_ = nullptr;   // the end of text_; the characters from cursor_ to here are room
};

// The room a function's text starts with: at least 5000 characters, and as much as parameters
// and statements of the usual size take (a type name of a few letters, an operation of a few
// letters on two or three inputs), each name as wide as the widest number. A longer text grows
// the string; room that is not written is never touched (see TextWriter).
enum class TextForm { typed, untyped };

inline std::size_t initialTextRoom(TextForm form, std::size_t parameters, std::size_t statements) {
  std::size_t width = 4;  // "var" and one digit
  for (std::size_t n = parameters + statements; n >= 10; n /= 10) ++width;
  // Beside the names: "double const " and ", " per parameter, "    double const ",
  // " = plus(", the separators and ");\n" per statement; in KORVEX only the separators, the call
  // and the end.
  const std::size_t perParameter = (form == TextForm::typed ? 15 : 2) + width;
  const std::size_t perStatement = (form == TextForm::typed ? 40 : 24) + 3 * width;
  const std::size_t room = 64 + parameters * perParameter + statements * perStatement;
  return std::max<std::size_t>(5000, room);
}

}  // namespace gpucompiler::detail
