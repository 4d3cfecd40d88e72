// Internal: the C++ and CUDA kernel's text around the core's text of the function: the prefix
// before it (the first line, the element library, the opening of its namespaces) and the entry
// after it (the parameters, the loop over the elements and the call of the function).
//
//   EntryText out(text);
//   writeCppEntry(out, arguments, options);
//   writeCall(out, arguments, false);
#pragma once

#include <charconv>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "codegen/typed_function_writer.hpp"
#include "gpucompiler/kernels/kernel_source.hpp"
#include "gpucompiler/simple_function.hpp"
#include "kernels/write/kernel_key.hpp"
#include "kernels/write/kernel_text.hpp"

namespace gpucompiler::kernels::detail {

// The text before the function: the first line, the element library and the opening of the
// function's namespaces, and the hash state after it. With the reference library it is the same
// for every kernel of a target, so that a kernel copies it and hashes only what follows.
struct Prefix {
  std::string text;
  std::size_t names[2] = {};  // where the name's placeholder stands in text
  XXH3_state_t hashed{};
};

// The prefix for the reference library (`hostLibrary` empty) or for a host's library.
Prefix makePrefix(Target target, bool anyComplex, std::string_view hostLibrary);

// The prefix with the reference library, made once per target and complexity.
const Prefix& referencePrefix(Target target, bool anyComplex);

// The decimal digits of a number.
class Digits {
 public:
  explicit Digits(std::size_t number)
      : size_(static_cast<std::size_t>(
            std::to_chars(digits_, digits_ + sizeof digits_, number).ptr - digits_)) {}
  std::string_view text() const { return {digits_, size_}; }

 private:
  char digits_[24] = {};
  std::size_t size_;
};

// The kernel's text after the function, the entry and the call, and where the name stands in it,
// to put it in once the key is known.
class EntryText {
 public:
  explicit EntryText(std::string& text) : text_(text) {}

  EntryText& operator<<(std::string_view piece) {
    text_ += piece;
    return *this;
  }
  EntryText& name() {
    names_[nameCount_++] = text_.size();
    return *this << kNamePlaceholder;
  }
  const std::size_t* names() const { return names_; }
  std::size_t nameCount() const { return nameCount_; }

  // Appends a line for each number from `first` to `first + count - 1`, which
  // `writeLine(*this, digits)` writes.
  template <class WriteLine>
  void numbered(std::size_t first, std::size_t count, const WriteLine& writeLine) {
    for (std::size_t number = first; number < first + count; ++number) {
      writeLine(*this, Digits(number).text());
    }
  }

 private:
  std::string& text_;
  std::size_t names_[4] = {};
  std::size_t nameCount_ = 0;
};

// The parameters of the kernel, in its order: the outputs, then the data inputs, which are
// checked on the way (none is an empty handle). Tells the TypeKinds of the data and whether an
// output is complex.
std::vector<Argument> argumentsOf(
    const SimpleFunction& f, gpucompiler::detail::TypeNameLookup typeName,
    const std::vector<bool>& scalar, bool reference,
    unsigned& dataKinds,  // NOLINT(bugprone-easily-swappable-parameters)
    bool& complexOutput);

// The CUDA entry's head and its grid-stride loop.
void writeCudaEntry(EntryText& out, const std::vector<Argument>& arguments,
                    const KernelOptions& options);

// The C++ entry's head, its typed buffers and its loop over [begin, end).
void writeCppEntry(EntryText& out, const std::vector<Argument>& arguments,
                   const KernelOptions& options);

// The call of the function for one element: the outputs, then the data inputs, each at index i
// or, for a scalar input, at 0.
void writeCall(EntryText& out, const std::vector<Argument>& arguments, bool cuda);

}  // namespace gpucompiler::kernels::detail
