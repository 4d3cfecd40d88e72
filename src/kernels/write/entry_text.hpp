// Internal: the C++ and CUDA kernel's text around the core's text of the function: the prefix
// before it (the first line, the element library, the opening of its namespaces) and the entry
// after it (the parameters, the loop over the elements and the call of the function).
//
//   EntryText out(text);
//   writeCppLoop(out, arguments);        // in the function's namespace
//   writeCppEntry(out, options, chunk);  // after it
#pragma once

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "codegen/text_writer.hpp"
#include "codegen/typed_function_writer.hpp"
#include "gpucompiler/kernels/kernel_source.hpp"
#include "gpucompiler/simple_function.hpp"
#include "kernels/elements/element_library.hpp"
#include "kernels/write/kernel_key.hpp"
#include "kernels/write/kernel_text.hpp"
#include "kernels/write/scalar_terms.hpp"

namespace gpucompiler::kernels::detail {

// The text before the function: the first line, the element library and the opening of the
// function's namespaces, and the hash state after it. With the reference library it is the same
// for every kernel of a target, so that a kernel copies it and hashes only what follows.
struct Prefix {
  std::string text;
  std::size_t namePositions[2] = {};  // where the name's placeholder stands in text
  XXH3_state_t hashed{};
};

// What decides the prefix besides a host's library: with the reference library, the parts and
// functions the kernel needs of it, and whether it takes the faster math.
struct PrefixChoice {
  Target target = Target::cpp;
  bool anyComplex = false;
  LibraryNeeds needs = 0;
  bool fastMath = false;
  bool operator==(const PrefixChoice& other) const {
    return target == other.target && anyComplex == other.anyComplex && needs == other.needs &&
           fastMath == other.fastMath;
  }
};

// The prefix for the reference library (`hostLibrary` empty) or for a host's library.
Prefix makePrefix(const PrefixChoice& choice, std::string_view hostLibrary);

// The prefix with the reference library. A thread keeps the last few it made: kernels written
// one after another mostly need the same. The reference stays valid until the thread asks for
// kKeptPrefixes others.
constexpr std::size_t kKeptPrefixes = 8;
const Prefix& referencePrefix(const PrefixChoice& choice);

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

// The first number with more than `width` digits, or the largest number.
inline std::size_t widthEnd(std::size_t width) {
  std::size_t end = 1;
  for (std::size_t i = 0; i < width; ++i) {
    if (end > static_cast<std::size_t>(-1) / 10) return static_cast<std::size_t>(-1);
    end *= 10;
  }
  return end;
}

// The kernel's text after the function, the entry and the call, and where the name stands in it,
// to put it in once the key is known.
class EntryText {
 public:
  explicit EntryText(std::string& text) : text_(text) {}

  EntryText& operator<<(std::string_view piece) {
    text_ += piece;
    return *this;
  }
  // Appends the name's placeholder and remembers where it stands.
  EntryText& appendName() {
    namePositions_[nameCount_++] = text_.size();
    return *this << kNamePlaceholder;
  }
  const std::size_t* namePositions() const { return namePositions_; }
  std::size_t nameCount() const { return nameCount_; }

  // Appends a line for each number from `first` to `first + count - 1`, which
  // `writeLine(*this, digits)` writes through << and number(digits). The lines of numbers of one
  // width differ only in their digits: the first is written from its pieces, the next ones are
  // copies of it with their own digits put in, one copy instead of a dozen pieces per line. They
  // are copied from the first, not from the line just written, whose last stores the processor
  // would have to finish before reading it. It pays where parameters are many: BM_WriteKernel
  // (bench/kernels_bench.cpp) on the tree of 1000 closures, about 1.8 of getAsString against 2.6.
  template <class WriteLine>
  void numbered(std::size_t first, std::size_t count, const WriteLine& writeLine) {
    const std::size_t end = first + count;
    while (first < end) {
      const Digits digits(first);
      const std::size_t width = digits.text().size();
      const std::size_t lines = std::min(end, widthEnd(width)) - first;
      lineStart_ = text_.size();
      places_ = 0;
      writeLine(*this, digits.text());
      const std::size_t length = text_.size() - lineStart_;
      text_.resize(lineStart_ + lines * length);
      // The loop's values in locals: the characters it stores might otherwise be taken to
      // change them.
      const char* const model = &text_[lineStart_];
      char* const last = &text_[lineStart_] + (lines - 1) * length;
      const std::size_t at = at_[0];
      const std::size_t secondAt = places_ == 2 ? at_[1] : at;
      char number[sizeof(std::size_t) * 3];
      std::memcpy(number, digits.text().data(), width);
      for (char* line = &text_[lineStart_]; line != last;) {
        line += length;
        gpucompiler::detail::copyShortText(line, model, length);
        // The number counted up and put in, a digit at a time: a wider read of digits just
        // stored one by one would wait for the stores.
        bool carry = true;
        for (std::size_t d = width; d-- > 0;) {
          char digit = number[d];
          if (carry) {
            carry = digit == '9';
            digit = carry ? '0' : static_cast<char>(digit + 1);
          }
          number[d] = digit;
          line[at + d] = digit;
          line[secondAt + d] = digit;
        }
      }
      first += lines;
    }
  }
  // Appends the line's number, in a line of numbered().
  EntryText& number(std::string_view digits) {
    at_[places_++] = text_.size() - lineStart_;  // one or two places a line
    return *this << digits;
  }

 private:
  std::string& text_;
  std::size_t namePositions_[4] = {};  // the namespace's end, the entry and its calls of the loop
  std::size_t nameCount_ = 0;
  std::size_t lineStart_ = 0;  // where the line numbered() writes starts
  std::size_t at_[2] = {};     // where its number stands in it
  std::size_t places_ = 0;
};

// The parameters of the kernel, in its order: the outputs, then the data inputs, which are
// checked on the way (none is an empty handle). Tells the TypeKinds of the data and whether an
// output is complex.
std::vector<Argument> argumentsOf(
    const SimpleFunction& f, gpucompiler::detail::TypeNameLookup typeName,
    const std::vector<bool>& scalar, bool reference,
    unsigned& dataKinds,  // NOLINT(bugprone-easily-swappable-parameters)
    bool& complexOutput);

// The CUDA entry: its head and its grid-stride loop over the call.
// With `split`, each thread computes the terms once before its loop (writeCppTermsLoop).
void writeCudaEntry(EntryText& out, const std::vector<Argument>& arguments,
                    const KernelOptions& options, const ScalarTerms* split = nullptr,
                    gpucompiler::detail::TypeNameLookup typeName = nullptr);

// The C++ kernel's loop function `elements`, in the function's namespace: its typed buffers and
// the loop over [begin, end) of the call.
void writeCppLoop(EntryText& out, const std::vector<Argument>& arguments);

// The C++ loop function `elements` of a function with scalar terms (scalar_terms.hpp): the terms
// computed once before the loop by `scalarTerms` and the scalar inputs read once, then the loop
// over aggregateClosureFcn of the rest.
void writeCppTermsLoop(EntryText& out, const std::vector<Argument>& arguments,
                       const ScalarTerms& split, gpucompiler::detail::TypeNameLookup typeName);

// The C++ entry, after the namespaces: the loop on its range and, with KernelOptions::openmp,
// the constant <name>_chunk = chunk, the elements per chunk CompiledKernel::run schedules.
void writeCppEntry(EntryText& out, const KernelOptions& options, std::size_t chunk);

// The typed buffers of the C++ loop, a line each; the outputs' too unless `outputs` is false.
void writeTypedBuffers(EntryText& out, const std::vector<Argument>& arguments, bool outputs);

// The loop function `elements` of a shaped element-wise kernel (KernelLayout with inner
// strides): [begin, end) of the index space in loop order, reading the run's extents and strides
// at inputs[number of data inputs].
void writeCppShapedLoop(EntryText& out, const std::vector<Argument>& arguments,
                        const KernelLayout& layout);

// The loop function `elements` of a reduction kernel, after the reductions' text: chunks
// [begin, end) of the lines the words at inputs[number of data inputs] describe
// (kernel_layout.hpp), each chunk's partial at outputs[0] and its flags at outputs[1]. `resultType`
// is the C++ type of the result class.
void writeCppReductionLoop(EntryText& out, const std::vector<Argument>& arguments,
                           const Reduction& reduction, std::string_view resultType,
                           bool cuda = false);

// The same loop for inputs that broadcast (kernel_layout.hpp, reductionShapes): each input read
// with its strides over the index space of `rank` dimensions, the elements in the same order.
void writeCppBroadcastReductionLoop(EntryText& out, const std::vector<Argument>& arguments,
                                    const Reduction& reduction, std::string_view resultType,
                                    bool cuda, std::size_t rank);

// The CUDA entries of shaped kernels, with a grid-stride loop and no barrier or shared memory:
//   element-wise  (size_t n, T0* out0, ..., const U0* in0, ..., const size_t* shape), each index
//                 taken apart into the dimensions and every array at its own offset;
//   reduction     (size_t n, void* partials, void* flags, const U0* in0, ..., const size_t* line),
//                 a thread per chunk at a time over the `elements` loop writeCppReductionLoop
//                 wrote for CUDA, whose partials the host combines (shapes.hpp: runShaped).
void writeCudaShapedEntry(EntryText& out, const std::vector<Argument>& arguments,
                          const KernelLayout& layout);
void writeCudaReductionEntry(EntryText& out, const std::vector<Argument>& arguments);

// The call of the function for one element, a line after `indent`: the outputs, then the data
// inputs, each at index i or, for a scalar input, at 0.
void writeCall(EntryText& out, const std::vector<Argument>& arguments, bool cuda,
               std::string_view indent);

}  // namespace gpucompiler::kernels::detail
