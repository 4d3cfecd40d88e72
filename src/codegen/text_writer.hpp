// Internal: the cursor through which the builders append their text to the one result string.
//
// A std::string append is a call into the standard library for every piece, and a statement has
// about ten pieces. The writer instead keeps the string as long as its capacity and copies each
// piece at its own cursor, growing the string geometrically when a piece does not fit; when the
// writer goes, the string is cut back to what was written, also when an exception passes.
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

class TextWriter {
 public:
  explicit TextWriter(std::string& text) : text_(text), length_(text.size()) {
    text_.resize(text_.capacity());
  }
  ~TextWriter() { text_.resize(length_); }

  TextWriter(const TextWriter&) = delete;
  TextWriter& operator=(const TextWriter&) = delete;

  TextWriter& operator+=(std::string_view piece) {
    if (piece.empty()) return *this;
    if (piece.size() > text_.size() - length_) grow(piece.size());
    std::memcpy(text_.data() + length_, piece.data(), piece.size());
    length_ += piece.size();
    return *this;
  }

  // The characters written so far, those before the writer included.
  std::size_t size() const noexcept { return length_; }

  TextWriter& operator+=(char c) {
    if (length_ == text_.size()) grow(1);
    text_[length_++] = c;
    return *this;
  }

 private:
  // Makes room for at least `needed` more characters. Throws std::bad_alloc and
  // std::length_error; the text written so far stays.
  void grow(std::size_t needed) {
    if (needed > text_.max_size() - length_) {
      throw std::length_error("gpucompiler: the text is longer than a string can hold");
    }
    const std::size_t doubled =
        text_.size() > text_.max_size() / 2 ? text_.max_size() : 2 * text_.size();
    text_.resize(std::max(length_ + needed, doubled));
  }

  std::string& text_;
  std::size_t length_;  // characters written; the rest of text_ is room
};

}  // namespace gpucompiler::detail
