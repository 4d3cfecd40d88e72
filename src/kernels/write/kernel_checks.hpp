// Internal: writeKernel's checks of a function. survey checks it whole, in the order of its
// lists; QuickChecks makes the same checks closure by closure as the writer meets them, and hands
// what it cannot decide to survey.
//
//   Surveyed surveyed = Surveyed::no;
//   surveyOnce(function, reference, surveyed);  // throws for the first fault
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "gpucompiler/nodes.hpp"
#include "gpucompiler/simple_function.hpp"
#include "kernels/elements/operations.hpp"

namespace gpucompiler::kernels::detail {

// Rejects the first fault of the function, in the order of its lists: an empty handle, an input
// or output missing from the lists, a conversion without an input, a class without a type and,
// with the reference library (`reference`), a call the library does not define.
void survey(const SimpleFunction& f, bool reference);

// Whether survey has run for a function, which the quick checks and writeKernel both may ask:
// once is enough. `started` once survey has returned means that it threw.
enum class Surveyed { no, started, passed };
void surveyOnce(const SimpleFunction& f, bool reference, Surveyed& surveyed);

// The checks of dataInputs[j].
void checkData(std::size_t j, const Data* data, bool reference);

// True if no list of the function holds an empty handle; the writer reads every node they hold.
bool handlesPresent(const SimpleFunction& f);

// What a node's class and complexity tell the quick checks below: bits of kinds of values.
constexpr unsigned kRealFloat = 0;  // real floating point or logical: no bit
constexpr unsigned kInteger = 1;
constexpr unsigned kComplexValue = 2;
constexpr unsigned kUntyped = 4;  // no type in the kernel's language
unsigned typeKind(hvClassID classID, hvComplexity complexity);

// Looks operation names up, remembering the last: neighbouring closures often share theirs.
class NameLookup {
 public:
  const detail::NameInfo& operator()(const std::string& name) {
    if (!valid_ || name != last_) {
      info_ = detail::lookUpName(name);
      last_ = name;
      valid_ = true;
    }
    return info_;
  }

 private:
  std::string last_;
  detail::NameInfo info_{};
  bool valid_ = false;
};

// The Word at text[at], read without regard to alignment.
template <class Word>
Word wordAt(std::string_view text, std::size_t at) {
  Word word;
  std::memcpy(&word, text.data() + at, sizeof word);
  return word;
}

// The checks of survey, made closure by closure as the writer meets them, in a quick form that
// accepts only what survey accepts and may refuse more; what it refuses, survey decides, once for
// the whole function (it throws for the first fault, and when it finds none the rest need no
// test). The writer itself fails on every input it writes that is an empty handle or missing from
// the function's lists, which writeKernel then hands to survey too; a conversion writes its first
// input only, so one with none or more goes to survey. While every node met so far is real floating
// point or logical, the types of a closure's inputs need no test where every result of such values
// converts exactly to the closure's declared type: they are such nodes or literals; if an integer
// or complex node turns up later, survey checks what was let through. A closure whose verdict
// depends on its inputs' types has them read, and its verdict is kept with them.
class QuickChecks {
 public:
  QuickChecks(const SimpleFunction& f, bool reference, unsigned dataKinds, Surveyed& surveyed)
      : f_(f), reference_(reference), kinds_(dataKinds), surveyed_(surveyed) {}

  // True if the closure's operation name is written with a "_". A closure of the shape of one
  // that passed before, while the inputs' types need no test or are those it passed with, gets
  // its verdict at once; the rest is out of the writer's loop.
  bool operator()(const Closure& closure) {
    const Shape shape = shapeOf(closure);
    std::uint64_t inputs = kNoInputTypes;
    for (std::size_t i = 0; i < shapeCount_; ++i) {
      if (!(shapes_[i].shape == shape)) continue;
      if (shapes_[i].inputs == kAnyInputTypes) return shapes_[i].reserved;
      if (inputs == kNoInputTypes) inputs = inputTypes(closure);
      if (shapes_[i].inputs == inputs) return shapes_[i].reserved;
    }
    return check(closure, shape);
  }

  // A closure's shape: what the checks of a call read of the closure itself. Its operation name
  // is told apart by two words from its ends and its length (a name of 1 to 16 characters), with
  // the class, the complexity and the number of inputs beside; `sizes` 0 stands for no shape.
  struct Shape {
    std::uint64_t head = 0;
    std::uint64_t tail = 0;
    std::uint64_t type = 0;   // class and complexity
    std::uint64_t sizes = 0;  // the name's length and the number of inputs
    bool operator==(const Shape& other) const {
      return head == other.head && tail == other.tail && type == other.type && sizes == other.sizes;
    }
  };
  static Shape shapeOf(const Closure& closure) {
    const std::string_view name = closure.operation.name;
    const std::size_t n = name.size();
    if (n - 1 > 15) return {};  // none, or longer than 16
    Shape shape;
    if (n >= 8) {
      shape.head = wordAt<std::uint64_t>(name, 0);
      shape.tail = wordAt<std::uint64_t>(name, n - 8);
    } else if (n >= 4) {
      shape.head = wordAt<std::uint32_t>(name, 0);
      shape.tail = wordAt<std::uint32_t>(name, n - 4);
    } else if (n >= 2) {
      shape.head = wordAt<std::uint16_t>(name, 0);
      shape.tail = wordAt<std::uint16_t>(name, n - 2);
    } else {
      shape.head = static_cast<unsigned char>(name[0]);
    }
    shape.type = static_cast<std::uint32_t>(closure.resultClass) |
                 std::uint64_t{static_cast<std::uint32_t>(closure.resultComplexity)} << 32;
    shape.sizes = n | std::uint64_t{closure.inputs.size()} << 8;
    return shape;
  }

  // The quick checks of a closure whose verdict is not known yet; keeps its shape's verdict where
  // that holds for every closure of the shape.
  [[gnu::noinline]] bool check(const Closure& closure, const Shape& shape);

  // The classes and complexities of a closure's first two inputs, packed, which with its shape
  // decide a verdict of the row's rules and result; kNoInputTypes for an empty handle.
  static std::uint64_t inputTypes(const Closure& closure);
  static constexpr std::uint64_t kNoInputTypes = ~std::uint64_t{0};
  static constexpr std::uint64_t kAnyInputTypes = ~std::uint64_t{0} - 1;

  // Keeps a verdict for every closure of the shape, or for those whose inputs have these types.
  void remember(const Shape& shape, bool reserved, std::uint64_t inputs = kAnyInputTypes) {
    if (shape.sizes == 0 || inputs == kNoInputTypes) return;
    shapes_[shapeCount_ < kShapes ? shapeCount_++ : nextShape_++ % kShapes] = {shape, reserved,
                                                                               inputs};
  }

  // Ends the checks once the function is written.
  void finish();
  bool anyComplex() const { return (kinds_ & kComplexValue) != 0; }
  // What the closures met need of the reference library, with the needs of their classes.
  LibraryNeeds libraryNeeds() const {
    return needs_ | (anyComplex() ? complexNeeds_ | kComplexNeeds : 0) |
           ((kinds_ & kInteger) != 0 ? kIntegerNeeds : 0);
  }

 private:
  [[gnu::noinline]] void confirm();
  bool surveyed() const { return surveyed_ == Surveyed::passed; }

  // A node's kind has a type in the kernel's language, and with the reference library it is not
  // a complex integer.
  bool typed(unsigned kind) const {
    return kind != kUntyped && (!reference_ || kind != (kInteger | kComplexValue));
  }

  // The rules of the row and its result for the closure's inputs; survey decides a fault.
  [[gnu::noinline]] void checkInputs(const Closure& closure, const OperationRow& row);
  // checkInputs, and the verdict kept for the closures of the shape with inputs of these types.
  bool checkAndRemember(const Closure& closure, const OperationRow& row, const Shape& shape,
                        bool reserved);
  // True if every result the row gives for real floating-point or logical inputs converts
  // exactly to the closure's declared type.
  static bool declaresAnyRealResult(const Closure& closure, const OperationRow& row);

  const SimpleFunction& f_;
  bool reference_;
  unsigned kinds_;                 // the TypeKinds of the data and of the closures met so far
  bool unchecked_ = false;         // some closure's inputs were let through untested
  Surveyed& surveyed_;             // passed: every closure is known good
  LibraryNeeds needs_ = 0;         // of the operations met, for real values
  LibraryNeeds complexNeeds_ = 0;  // and more for complex ones
  NameLookup names_;
  // The verdicts of shapes met last: whether the name is written with a "_".
  static constexpr std::size_t kShapes = 4;
  struct Verdict {
    Shape shape;
    bool reserved = false;
    std::uint64_t inputs = kAnyInputTypes;  // the types of the inputs it holds for
  };
  Verdict shapes_[kShapes];
  std::size_t shapeCount_ = 0;
  std::size_t nextShape_ = 0;
};

}  // namespace gpucompiler::kernels::detail
