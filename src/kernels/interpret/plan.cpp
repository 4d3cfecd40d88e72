#include "kernels/interpret/plan.hpp"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstring>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "codegen/statement.hpp"
#include "expression/address_table.hpp"
#include "expression/input_access.hpp"
#include "expression/node_identity.hpp"
#include "kernels/elements/reduction_combine.hpp"

namespace gpucompiler::kernels::detail::interpret {

namespace {

using gpucompiler::detail::addressKey;

// What a name of the text is to the interpreter: an operation of one operand, of two, or both.
struct Operations {
  int unary = -1;
  int binary = -1;
};

const Operations* operationsNamed(std::string_view name) {
  using Table = std::unordered_map<std::string_view, Operations>;
  static const Table table = [] {
    Table made;
    for (std::size_t i = 0; i < kUnaryOps; ++i) {
      made[kOperations[kUnaryRows[i]].name].unary = static_cast<int>(i);
    }
    for (std::size_t i = 0; i < kBinaryOps; ++i) {
      made[kOperations[kBinaryRows[i]].name].binary = static_cast<int>(i);
    }
    return made;
  }();
  const auto found = table.find(name);
  return found == table.end() ? nullptr : &found->second;
}

// The kind of a class and complexity as the C++ kernel types it (a logical value has one type);
// false for a type the reference library does not have.
bool kindOfClass(hvClassID classID, hvComplexity complexity, Kind& kind) {
  const bool complex = complexity != hvReal;
  switch (classID) {
    case hvLogical:
      kind = kLogical;
      return true;
    case hvDouble:
      kind = complex ? kComplexDouble : kDouble;
      return true;
    case hvSingle:
      kind = complex ? kComplexSingle : kSingle;
      return true;
    default:
      break;
  }
  if (complex || classID < hvInt8 || classID > hvUInt64) return false;
  kind = static_cast<Kind>(kInt8 + (classID - hvInt8));
  return true;
}

const char* kindName(Kind kind) {
  static const char* const names[] = {
      "logical",        "double",          "single", "int8",  "uint8",  "int16",
      "uint16",         "int32",           "uint32", "int64", "uint64", "complex double",
      "complex single", "a whole constant"};
  return names[kind];
}

// A constant as the text writes it: a whole number below 2^63 in magnitude other than -0 as an
// integer literal, anything else as a double, every NaN as "nan".
struct Constant {
  Kind kind;
  std::uint64_t bits;
};
Constant constantOf(double value) {
  std::uint64_t bits = 0;
  if (value > -0x1p63 && value < 0x1p63) {
    const auto whole = static_cast<long long>(value);
    if (static_cast<double>(whole) == value && !(whole == 0 && std::signbit(value))) {
      std::memcpy(&bits, &whole, sizeof bits);
      return {kWhole, bits};
    }
  }
  if (std::isnan(value)) value = notANumber();
  std::memcpy(&bits, &value, sizeof bits);
  return {kDouble, bits};
}

// Block scratch, counted in bytes per element: values come and go, and a value that is no longer
// read leaves its bytes to a later one of the same size.
class BlockSlots {
 public:
  std::uint32_t take(Kind kind) {
    std::vector<std::uint32_t>& free = free_[sizeClass(kind)];
    if (!free.empty()) {
      const std::uint32_t at = free.back();
      free.pop_back();
      return at;
    }
    return keep(kind);
  }
  // Bytes of their own for the whole run, never given back and never taken from a value that
  // was: a spread is written once per run, before any block's statements.
  std::uint32_t keep(Kind kind) {
    const auto at = static_cast<std::uint32_t>(size_);
    size_ += sizeOfKind(kind);
    return at;
  }
  void give(Kind kind, std::uint32_t at) { free_[sizeClass(kind)].push_back(at); }
  std::size_t size() const { return size_; }

 private:
  // 0 to 4 for elements of 1, 2, 4, 8 and 16 bytes.
  static std::size_t sizeClass(Kind kind) {
    std::size_t c = 0;
    for (std::size_t bytes = sizeOfKind(kind); bytes > 1; bytes >>= 1) ++c;
    return c;
  }

  std::vector<std::uint32_t> free_[5];
  std::size_t size_ = 0;
};

// Fills `count` elements of `size` bytes at `to` with the element at `from`.
void fillElements(unsigned char* to, std::size_t count, const unsigned char* from,
                  std::size_t size) {
  if (count == 0) return;
  std::memcpy(to, from, size);
  const std::size_t total = count * size;
  for (std::size_t done = size; done < total;) {
    const std::size_t step = std::min(done, total - done);
    std::memcpy(to + done, to, step);
    done += step;
  }
}

// A place of a step as the run finds it: the address of the block's first element is
// base + first * stride, for the block of elements from `first` on (stride 0 for scratch, values,
// constants and scalar buffers).
template <class Byte>
struct Resolved {
  Byte* base = nullptr;
  std::size_t stride = 0;
  Byte* at(std::size_t first) const { return base + first * stride; }
};
struct ResolvedStep {
  Loop loop = nullptr;
  Resolved<unsigned char> out;
  Resolved<const unsigned char> a, b, c;
};
// An input read from a copy, made before each block's statements write over its bytes.
struct Staged {
  const unsigned char* from = nullptr;
  unsigned char* copy = nullptr;
  std::size_t size = 0;  // of an element
  bool scalar = false;
};

// What a run keeps per thread, reused by the next run on the thread so that a run allocates only
// where it needs more than any before it: scratch bytes, the resolved steps and the segments.
struct RunScratch {
  std::vector<unsigned char> bytes;
  std::vector<std::size_t> staged;  // per input: 0, or 1 + its staging offset in bytes
  std::vector<Staged> copies;
  std::vector<ResolvedStep> scalarSteps, vectorSteps;
  std::vector<std::size_t> cuts;  // the segments' ends
  // A shaped run's block of each input and output: the inputs gathered before the statements,
  // the outputs scattered after them.
  std::vector<const unsigned char*> inputAt;
  std::vector<unsigned char*> outputAt;
};

}  // namespace

// Fills a plan from a function, statement by statement.
class PlanBuilder {
 public:
  PlanBuilder(const SimpleFunction& f, Plan& plan, std::string& why)
      : f_(f), plan_(plan), why_(why) {}

  bool build(const KernelSource& source) {
    const std::size_t dataCount = f_.dataInputs.size();
    if (source.arguments.size() != f_.outputs.size() + dataCount) {
      return refuse("the source's arguments are not the function's");
    }
    values_.resize(dataCount + f_.closures.size());
    numbers_.reserve(values_.size());
    for (std::size_t j = 0; j < dataCount; ++j) {
      const Data& data = *f_.dataInputs[j];
      Value& value = values_[j];
      if (!numbers_.tryEmplace(addressKey(&data), j)) return refuse("a Data is listed twice");
      if (!kindOfClass(data.classID, data.complexity, value.kind))
        return refuse("a class has no type");
      value.scalar = source.arguments[f_.outputs.size() + j].scalar;
      value.place = {Plan::Place::input, value.kind, static_cast<std::uint32_t>(j)};
      plan_.inputKinds_.push_back(value.kind);
      plan_.scalarInputs_.push_back(value.scalar);
    }
    for (std::size_t k = 0; k < f_.closures.size(); ++k) {
      if (!numbers_.tryEmplace(addressKey(f_.closures[k].get()), dataCount + k)) {
        return refuse("a closure is listed twice");
      }
    }
    for (std::size_t o = 0; o < f_.outputs.size(); ++o) {
      const std::size_t* number = numbers_.find(addressKey(f_.outputs[o].get()));
      if (number == nullptr || *number < dataCount) return refuse("an output is not a closure");
      Value& value = values_[*number];
      if (value.output >= 0) return refuse("an output is listed twice");
      value.output = static_cast<int>(o);
      Kind kind = kLogical;
      if (!kindOfClass(f_.outputs[o]->resultClass, f_.outputs[o]->resultComplexity, kind)) {
        return refuse("a class has no type");
      }
      plan_.outputKinds_.push_back(kind);
    }
    plan_.layout_ = source.layout;
    if (source.layout.reduction.kind != ReductionKind::none) {
      plan_.valueClass_ = f_.outputs.front()->resultClass;
      plan_.valueComplex_ =
          f_.outputs.front()->resultComplexity != hvReal && plan_.valueClass_ != hvLogical;
    }
    if (!markLive()) return false;
    for (std::size_t k = 0; k < f_.closures.size(); ++k) {
      if (!statement(dataCount + k, *f_.closures[k])) return false;
    }
    plan_.block_ = blockLength();
    plan_.blockBytes_ = slots_.size();
    plan_.valueBytes_ = valueBytes_;
    return true;
  }

 private:
  // What the plan knows of a node of the function.
  struct Value {
    Kind kind = kLogical;
    bool scalar = false;  // the same for every element
    bool live = false;    // an output, or read by a live statement
    int output = -1;      // its number among the outputs
    std::size_t lastRead = 0;
    bool released = false;  // its block scratch given back
    Plan::Place place;      // where it is once computed
  };

  // Blocks whose buffers (the block scratch and the elements of the data inputs and outputs)
  // stay in the first-level cache, between kMinBlock and kBlock elements, in whole cache lines of
  // every value; fewer where the scratch would pass kScratchLimit.
  std::size_t blockLength() const {
    std::size_t bytes = slots_.size();
    for (std::size_t j = 0; j < plan_.inputKinds_.size(); ++j) {
      if (!plan_.scalarInputs_[j]) bytes += sizeOfKind(plan_.inputKinds_[j]);
    }
    for (const Kind kind : plan_.outputKinds_) bytes += sizeOfKind(kind);
    if (bytes == 0) return Plan::kBlock;
    std::size_t block = std::min(Plan::kBlock, Plan::kCachedBytes / bytes / 64 * 64);
    block = std::max(Plan::kMinBlock, block);
    if (slots_.size() > 0) block = std::min(block, Plan::kScratchLimit / slots_.size() / 64 * 64);
    return std::max<std::size_t>(64, block);
  }

  bool refuse(std::string why) {
    why_ = std::move(why);
    return false;
  }

  // The inputs a statement reads: a conversion reads its first only.
  static std::size_t readCount(const Closure& closure) {
    return gpucompiler::detail::isConversion(closure)
               ? std::min<std::size_t>(1, closure.inputs.size())
               : closure.inputs.size();
  }

  // The number of an input's node, -1 for a literal; false for a node not computed before
  // statement `self`.
  bool numberOf(const Input& input, std::size_t self, std::ptrdiff_t& number) {
    if (gpucompiler::detail::kindOf(input) == gpucompiler::detail::kLiteralInput) {
      number = -1;
      return true;
    }
    const std::size_t* found = numbers_.find(addressKey(gpucompiler::detail::addressOf(input)));
    if (found == nullptr || *found >= self) {
      return refuse("a closure reads a value not computed before it");
    }
    number = static_cast<std::ptrdiff_t>(*found);
    return true;
  }

  // Live values, from the outputs back: a statement nothing reads computes nothing the caller
  // sees. Also the last statement that reads each value.
  bool markLive() {
    const std::size_t dataCount = f_.dataInputs.size();
    for (std::size_t k = f_.closures.size(); k-- > 0;) {
      const std::size_t self = dataCount + k;
      Value& value = values_[self];
      if (value.output >= 0) value.live = true;
      const Closure& closure = *f_.closures[k];
      for (std::size_t i = 0; i < readCount(closure); ++i) {
        std::ptrdiff_t number = 0;
        if (!numberOf(closure.inputs[i], self, number)) return false;
        if (number < 0 || !value.live) continue;
        Value& read = values_[static_cast<std::size_t>(number)];
        read.live = true;
        read.lastRead = std::max(read.lastRead, self);
      }
    }
    return true;
  }

  Plan::Place constant(double literal) {
    const Constant c = constantOf(literal);
    plan_.constants_.push_back(c.bits);
    return {Plan::Place::constant, c.kind,
            static_cast<std::uint32_t>((plan_.constants_.size() - 1) * sizeof(std::uint64_t))};
  }

  Plan::Place newValue(Kind kind) {
    valueBytes_ = (valueBytes_ + 15) / 16 * 16;
    const Plan::Place place{Plan::Place::value, kind, static_cast<std::uint32_t>(valueBytes_)};
    valueBytes_ += sizeOfKind(kind);
    return place;
  }

  Plan::Place newBlock(Kind kind) { return {Plan::Place::block, kind, slots_.take(kind)}; }

  bool isScalar(const Plan::Place& place) const {
    switch (place.where) {
      case Plan::Place::constant:
      case Plan::Place::value:
        return true;
      case Plan::Place::input:
        return values_[place.at].scalar;
      default:
        return false;
    }
  }

  // The loop of two operands, a scalar one spread over a block where no loop reads it at [0].
  LoopEntry binary(BinaryOp op, Plan::Place& a, Plan::Place& b, Form& form) {
    const bool scalarA = isScalar(a);
    const bool scalarB = isScalar(b);
    if (scalarA && scalarB) {
      // One element of each: any form will do.
      for (const Form each : {Form::scalarSecond, Form::scalarFirst, Form::vectors}) {
        const LoopEntry entry = binaryLoop(op, each, a.kind, b.kind);
        form = each;
        if (entry.loop != nullptr) return entry;
      }
      return {};
    }
    form = Form::vectors;
    if (!scalarA && !scalarB) return binaryLoop(op, Form::vectors, a.kind, b.kind);
    form = scalarB ? Form::scalarSecond : Form::scalarFirst;
    const LoopEntry entry = binaryLoop(op, form, a.kind, b.kind);
    if (entry.loop != nullptr) return entry;
    form = Form::vectors;
    const LoopEntry vectors = binaryLoop(op, Form::vectors, a.kind, b.kind);
    if (vectors.loop == nullptr) return {};
    Plan::Place& scalar = scalarB ? b : a;
    // Its own bytes: the scratch of a value freed before would be written over by that value's
    // statement in every block, after the spread is filled.
    const Plan::Place spread{Plan::Place::block, scalar.kind, slots_.keep(scalar.kind)};
    plan_.spreads_.push_back({spread, scalar});
    scalar = spread;
    return vectors;
  }

  // What a statement calls: "cast", or an operation of the library of as many inputs as it reads.
  struct Call {
    bool cast = false;
    const Operations* operations = nullptr;
    std::size_t count = 0;  // the inputs it reads
  };
  bool callOf(const Closure& closure, Call& call) {
    call.cast = gpucompiler::detail::isConversion(closure);
    call.count = readCount(closure);
    if (!call.cast) call.operations = operationsNamed(closure.operation.name);
    const int op = call.operations == nullptr ? -1
                   : call.count == 1          ? call.operations->unary
                   : call.count == 2          ? call.operations->binary
                                              : -1;
    if (call.count > 0 && (call.cast || op >= 0)) return true;
    return refuse("\"" + closure.operation.name + "\" of " + std::to_string(call.count) +
                  " inputs is not an operation of the element library");
  }

  // Where the statement's inputs are; the statement is scalar if they all are.
  bool operandsOf(std::size_t self, const Closure& closure, const Call& call,
                  Plan::Place (&operand)[2]) {
    Value& value = values_[self];
    value.scalar = true;
    for (std::size_t i = 0; i < call.count; ++i) {
      std::ptrdiff_t number = 0;
      numberOf(closure.inputs[i], self, number);
      if (number >= 0) {
        const Value& read = values_[static_cast<std::size_t>(number)];
        operand[i] = read.place;
        value.scalar = value.scalar && read.scalar;
        continue;
      }
      const Literal* literal = gpucompiler::detail::literalOf(closure.inputs[i]);
      if (literal == nullptr) return refuse("an input is an empty handle");
      operand[i] = constant(literal->value);
    }
    return true;
  }

  LoopEntry loopOf(const Call& call, Kind kind, Plan::Place (&operand)[2], Form& form) {
    if (call.cast) return castLoop(kind, operand[0].kind);
    if (call.count == 1) {
      return unaryLoop(static_cast<UnaryOp>(call.operations->unary), operand[0].kind);
    }
    return binary(static_cast<BinaryOp>(call.operations->binary), operand[0], operand[1], form);
  }

  // The steps of a statement: its loop into its value's place, through a temporary when the
  // value is converted to its variable's kind.
  void emit(Value& value, const LoopEntry& entry, Loop conversion,
            const Plan::Place (&operand)[2]) {
    std::vector<Plan::Step>& steps = value.scalar ? plan_.scalarSteps_ : plan_.vectorSteps_;
    const bool output = value.output >= 0;
    const Plan::Place outputPlace{Plan::Place::output, value.kind,
                                  static_cast<std::uint32_t>(value.output)};
    if (value.scalar) {
      value.place = newValue(value.kind);
      if (output) plan_.scalarOutputs_.push_back({outputPlace, value.place});
    } else {
      // Taken before the inputs' scratch is given back: a loop never writes what it reads.
      value.place = output ? outputPlace : newBlock(value.kind);
    }
    if (conversion == nullptr) {
      steps.push_back({entry.loop, value.place, operand[0], operand[1], {}});
      return;
    }
    const Plan::Place temporary = value.scalar ? newValue(entry.result) : newBlock(entry.result);
    steps.push_back({entry.loop, temporary, operand[0], operand[1], {}});
    steps.push_back({conversion, value.place, temporary, {}, {}});
    if (!value.scalar) slots_.give(entry.result, temporary.at);
  }

  bool statement(std::size_t self, const Closure& closure) {
    Value& value = values_[self];
    if (!kindOfClass(closure.resultClass, closure.resultComplexity, value.kind)) {
      return refuse("a class has no type");
    }
    Call call;
    if (!callOf(closure, call)) return false;
    if (!value.live) return true;  // checked, but nothing reads it
    Plan::Place operand[2];
    if (!operandsOf(self, closure, call, operand)) return false;
    const Kind kinds[2] = {operand[0].kind, operand[call.count - 1].kind};
    Form form = Form::vectors;
    const LoopEntry entry = loopOf(call, value.kind, operand, form);
    if (entry.loop == nullptr) {
      std::string what = kindName(kinds[0]);
      if (call.count == 2) what += std::string(" and ") + kindName(kinds[1]);
      return refuse("the element library's \"" + closure.operation.name + "\" does not take " +
                    what);
    }
    // The statement's value initialises its variable, or is assigned to its output.
    Loop conversion = nullptr;
    if (entry.result != value.kind) {
      conversion = implicitConversion(value.kind, entry.result, value.output >= 0);
      if (conversion == nullptr) {
        return refuse("the statement of \"" + closure.operation.name + "\" converts a " +
                      kindName(entry.result) + " value to " + kindName(value.kind) +
                      " implicitly, which C++ has no conversion for or leaves undefined out of "
                      "range");
      }
    }
    // A statement of two operands whose value needs no conversion: one loop with the statement
    // before it where that one's value is read by this one alone, else maybe with the next.
    const bool fusable = !call.cast && call.count == 2 && conversion == nullptr && !value.scalar;
    const auto op = static_cast<BinaryOp>(fusable ? call.operations->binary : 0);
    if (!fusable || !fuse(self, op, value, operand)) emit(value, entry, conversion, operand);
    fusable_ = {};
    if (fusable && value.output < 0 && !fused_) {
      fusable_ = {true, op, form, {operand[0], operand[1]}, self};
    }
    fused_ = false;
    release(self, closure, call.count);
    return true;
  }

  static bool samePlace(const Plan::Place& a, const Plan::Place& b) {
    return a.where == b.where && a.at == b.at;
  }

  // Replaces the last step, of the statement fusable_ holds, by one loop of it and of statement
  // `self`, its value's only reader, where such a loop exists (fusedLoop). The first value is
  // never stored: this statement's value takes its scratch.
  bool fuse(std::size_t self, BinaryOp op, Value& value, const Plan::Place (&operand)[2]) {
    if (!fusable_.valid) return false;
    Value& first = values_[fusable_.value];
    const bool readsA = samePlace(operand[0], first.place);
    const bool readsB = samePlace(operand[1], first.place);
    if (first.lastRead != self || readsA == readsB) return false;
    const Plan::Place& c = readsA ? operand[1] : operand[0];
    const LoopEntry entry = fusedLoop(fusable_.op, fusable_.form, fusable_.operand[0].kind,
                                      fusable_.operand[1].kind, op, readsB, isScalar(c), c.kind);
    if (entry.loop == nullptr || entry.result != value.kind) return false;
    if (value.output >= 0) {
      value.place = {Plan::Place::output, value.kind, static_cast<std::uint32_t>(value.output)};
    } else {
      value.place = first.place;
      first.released = true;  // its scratch is this value's now
    }
    plan_.vectorSteps_.back() = {entry.loop, value.place, fusable_.operand[0], fusable_.operand[1],
                                 c};
    fused_ = true;
    return true;
  }

  // Gives back the block scratch of the values statement `self` reads last.
  void release(std::size_t self, const Closure& closure, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
      std::ptrdiff_t number = 0;
      numberOf(closure.inputs[i], self, number);
      if (number < 0) continue;
      Value& read = values_[static_cast<std::size_t>(number)];
      if (read.lastRead == self && read.place.where == Plan::Place::block && !read.released) {
        slots_.give(read.kind, read.place.at);
        read.released = true;
      }
    }
  }

  const SimpleFunction& f_;
  Plan& plan_;
  std::string& why_;
  std::vector<Value> values_;  // the data inputs, then the closures
  gpucompiler::detail::AddressTable<std::size_t> numbers_;
  BlockSlots slots_;
  std::size_t valueBytes_ = 0;
  // The statement of the last vector step, where the next statement may fuse with it.
  struct Fusable {
    bool valid = false;
    BinaryOp op{};
    Form form = Form::vectors;
    Plan::Place operand[2];
    std::size_t value = 0;
  };
  Fusable fusable_;
  bool fused_ = false;  // the statement at hand fused with the one before
};

std::shared_ptr<const Plan> Plan::make(const SimpleFunction& function, const KernelSource& source,
                                       std::string& why) {
  std::shared_ptr<Plan> plan(new Plan());
  PlanBuilder builder(function, *plan, why);
  if (!builder.build(source)) return nullptr;
  return plan;
}

// One run of a plan over elements [begin, end): the caller's buffers, this thread's scratch, and
// where every place is.
class PlanRun {
 public:
  PlanRun(const Plan& plan, std::size_t begin, std::size_t end, void* const* outputs,
          const void* const* inputs)
      : plan_(plan), begin_(begin), end_(end), outputs_(outputs), inputs_(inputs) {}

  void run() {
    thread_local RunScratch scratch;
    scratch_ = &scratch;
    if (plan_.layout_.shaped()) {
      runShaped();
      return;
    }
    scratch.staged.assign(plan_.inputKinds_.size(), 0);
    scratch.cuts.clear();
    const std::size_t staging = findShared();
    scratch.cuts.push_back(end_);
    std::sort(scratch.cuts.begin(), scratch.cuts.end());
    scratch.cuts.erase(std::unique(scratch.cuts.begin(), scratch.cuts.end()), scratch.cuts.end());

    const std::size_t valueBytes = roundUp(plan_.valueBytes_);
    const std::size_t blockBytes = plan_.blockBytes_ * plan_.block_;
    if (scratch.bytes.size() < valueBytes + blockBytes + staging + kLine) {
      scratch.bytes.resize(valueBytes + blockBytes + staging + kLine);
    }
    unsigned char* base = scratch.bytes.data();
    base += (kLine - reinterpret_cast<std::uintptr_t>(base) % kLine) % kLine;
    values_ = base;
    block_ = base + valueBytes;
    staging_ = base + valueBytes + blockBytes;
    resolveAll();
    std::size_t from = begin_;
    for (const std::size_t cut : scratch.cuts) {
      segment(from, cut);
      from = cut;
    }
  }

 private:
  static constexpr std::size_t kLine = 64;
  static std::size_t roundUp(std::size_t bytes) { return (bytes + kLine - 1) / kLine * kLine; }

  // Marks the inputs that share bytes with an output over the run's elements, to be read from a
  // copy made before the block's statements write; a scalar one is read again after each element
  // that writes it, as the kernel reads it anew for every element. Returns the bytes their
  // copies take.
  std::size_t findShared() {
    std::size_t staging = 0;
    for (std::size_t j = 0; j < plan_.inputKinds_.size(); ++j) {
      const auto* in = static_cast<const unsigned char*>(inputs_[j]);
      const std::size_t size = sizeOfKind(plan_.inputKinds_[j]);
      const bool scalar = plan_.scalarInputs_[j];
      const unsigned char* inFirst = scalar ? in : in + begin_ * size;
      const unsigned char* inEnd = scalar ? in + size : in + end_ * size;
      for (std::size_t o = 0; o < plan_.outputKinds_.size(); ++o) {
        const auto* out = static_cast<const unsigned char*>(outputs_[o]);
        const std::size_t outSize = sizeOfKind(plan_.outputKinds_[o]);
        if (inFirst >= out + end_ * outSize || out + begin_ * outSize >= inEnd) continue;
        if (scratch_->staged[j] == 0) {
          scratch_->staged[j] = 1 + staging;
          staging += roundUp(scalar ? size : plan_.block_ * size);
        }
        if (scalar) cutAfterWrites(in, size, out, outSize);
      }
    }
    return staging;
  }

  // Ends a segment after each element of the output at `out` that writes the scalar at `in`.
  void cutAfterWrites(const unsigned char* in, std::size_t size, const unsigned char* out,
                      std::size_t outSize) {
    const unsigned char* first = std::max(in, out + begin_ * outSize);
    const unsigned char* last = std::min(in + size, out + end_ * outSize) - 1;
    for (auto k = static_cast<std::size_t>(first - out) / outSize;
         k <= static_cast<std::size_t>(last - out) / outSize && k + 1 < end_; ++k) {
      scratch_->cuts.push_back(k + 1);
    }
  }

  // A shaped run's places are those of one block from its first element: stride 0 throughout.
  Resolved<unsigned char> written(const Plan::Place& place) const {
    switch (place.where) {
      case Plan::Place::output:
        if (shaped_) return {scratch_->outputAt[place.at], 0};
        return {static_cast<unsigned char*>(outputs_[place.at]),
                sizeOfKind(plan_.outputKinds_[place.at])};
      case Plan::Place::block:
        return {block_ + place.at * plan_.block_, 0};
      default:
        return {values_ + place.at, 0};
    }
  }
  Resolved<const unsigned char> read(const Plan::Place& place) const {
    switch (place.where) {
      case Plan::Place::input: {
        if (shaped_) return {scratch_->inputAt[place.at], 0};
        const std::size_t staged = scratch_->staged[place.at];
        if (staged != 0) return {staging_ + staged - 1, 0};
        return {static_cast<const unsigned char*>(inputs_[place.at]),
                plan_.scalarInputs_[place.at] ? 0 : sizeOfKind(plan_.inputKinds_[place.at])};
      }
      case Plan::Place::constant:
        return {reinterpret_cast<const unsigned char*>(plan_.constants_.data()) + place.at, 0};
      default: {
        const Resolved<unsigned char> at = written(place);
        return {at.base, at.stride};
      }
    }
  }

  static void resolveSteps(const std::vector<Plan::Step>& steps,
                           std::vector<ResolvedStep>& resolved, const PlanRun& run) {
    resolved.clear();
    for (const Plan::Step& step : steps) {
      resolved.push_back(
          {step.loop, run.written(step.out), run.read(step.a), run.read(step.b), run.read(step.c)});
    }
  }

  void resolveAll() {
    resolveSteps(plan_.scalarSteps_, scratch_->scalarSteps, *this);
    resolveSteps(plan_.vectorSteps_, scratch_->vectorSteps, *this);
    scratch_->copies.clear();
    for (std::size_t j = 0; j < plan_.inputKinds_.size(); ++j) {
      if (scratch_->staged[j] == 0) continue;
      scratch_->copies.push_back({static_cast<const unsigned char*>(inputs_[j]),
                                  staging_ + scratch_->staged[j] - 1,
                                  sizeOfKind(plan_.inputKinds_[j]), plan_.scalarInputs_[j]});
    }
  }

  static void runSteps(const std::vector<ResolvedStep>& steps, std::size_t first,
                       std::size_t count) {
    for (const ResolvedStep& s : steps)
      s.loop(count, s.out.at(first), s.a.at(first), s.b.at(first), s.c.at(first));
  }

  void segment(std::size_t begin, std::size_t end) {
    // The scalar inputs that share bytes with an output, as they are at the segment's start.
    for (const Staged& copy : scratch_->copies) {
      if (copy.scalar) std::memcpy(copy.copy, copy.from, copy.size);
    }
    runSteps(scratch_->scalarSteps, begin, 1);
    for (const Plan::Fill& spread : plan_.spreads_) {
      fillElements(written(spread.to).base, plan_.block_, read(spread.from).base,
                   sizeOfKind(spread.from.kind));
    }
    for (std::size_t first = begin; first < end; first += plan_.block_) {
      const std::size_t count = std::min(plan_.block_, end - first);
      for (const Staged& copy : scratch_->copies) {
        if (!copy.scalar) std::memcpy(copy.copy, copy.from + first * copy.size, count * copy.size);
      }
      runSteps(scratch_->vectorSteps, first, count);
    }
    for (const Plan::Fill& output : plan_.scalarOutputs_) {
      fillElements(written(output.to).at(begin), end - begin, read(output.from).base,
                   sizeOfKind(output.to.kind));
    }
  }

  // Copies `count` elements of `size` bytes `stride` elements apart into `to`.
  // NOLINTNEXTLINE(bugprone-easily-swappable-parameters): the stride, count and size of memcpy's
  static void gather(unsigned char* to, const unsigned char* from, std::size_t stride,
                     std::size_t count, std::size_t size) {
    if (stride == 1) {
      std::memcpy(to, from, count * size);
    } else if (stride == 0) {
      fillElements(to, count, from, size);
    } else {
      for (std::size_t t = 0; t < count; ++t)
        std::memcpy(to + t * size, from + t * stride * size, size);
    }
  }

  // The block scratch of a shaped run: its values, statements' scratch and one block per input
  // and output, which the statements read and write.
  void prepareShaped() {
    const std::size_t inputs = plan_.inputKinds_.size();
    const std::size_t outputs = plan_.outputKinds_.size();
    scratch_->inputAt.assign(inputs, nullptr);
    scratch_->outputAt.assign(outputs, nullptr);
    const std::size_t valueBytes = roundUp(plan_.valueBytes_);
    const std::size_t blockBytes = plan_.blockBytes_ * plan_.block_;
    std::size_t staging = 0;
    scratch_->staged.assign(inputs + outputs, 0);
    for (std::size_t a = 0; a < inputs + outputs; ++a) {
      const Kind kind = a < inputs ? plan_.inputKinds_[a] : plan_.outputKinds_[a - inputs];
      scratch_->staged[a] = staging;
      staging += roundUp(plan_.block_ * sizeOfKind(kind));
    }
    if (scratch_->bytes.size() < valueBytes + blockBytes + staging + kLine) {
      scratch_->bytes.resize(valueBytes + blockBytes + staging + kLine);
    }
    unsigned char* base = scratch_->bytes.data();
    base += (kLine - reinterpret_cast<std::uintptr_t>(base) % kLine) % kLine;
    values_ = base;
    block_ = base + valueBytes;
    staging_ = base + valueBytes + blockBytes;
    for (std::size_t j = 0; j < inputs; ++j) {
      scratch_->inputAt[j] = plan_.scalarInputs_[j] ? static_cast<const unsigned char*>(inputs_[j])
                                                    : staging_ + scratch_->staged[j];
    }
    for (std::size_t o = 0; o < outputs; ++o) {
      scratch_->outputAt[o] = staging_ + scratch_->staged[inputs + o];
    }
    resolveSteps(plan_.scalarSteps_, scratch_->scalarSteps, *this);
    resolveSteps(plan_.vectorSteps_, scratch_->vectorSteps, *this);
    runSteps(scratch_->scalarSteps, 0, 1);
    for (const Plan::Fill& spread : plan_.spreads_) {
      fillElements(written(spread.to).base, plan_.block_, read(spread.from).base,
                   sizeOfKind(spread.from.kind));
    }
  }

  // The statements over `count` elements, input j's first at at[j], stride[j] elements apart.
  void shapedBlock(const std::size_t* at, const std::size_t* stride, std::size_t count) {
    for (std::size_t j = 0; j < plan_.inputKinds_.size(); ++j) {
      if (plan_.scalarInputs_[j]) continue;
      const std::size_t size = sizeOfKind(plan_.inputKinds_[j]);
      gather(staging_ + scratch_->staged[j],
             static_cast<const unsigned char*>(inputs_[j]) + at[j] * size, stride[j], count, size);
    }
    runStaged(count);
  }

  // The statements over the `count` elements gathered into the inputs' blocks.
  void runStaged(std::size_t count) {
    runSteps(scratch_->vectorSteps, 0, count);
    for (const Plan::Fill& output : plan_.scalarOutputs_) {
      fillElements(written(output.to).base, count, read(output.from).base,
                   sizeOfKind(output.to.kind));
    }
  }

  // The statements over `rows` rows of `width` elements, row p of input j read at
  // at[j] + p * rowStride: a block of a tile's lines (contiguous) at positions along them.
  // NOLINTNEXTLINE(bugprone-easily-swappable-parameters): the stride, then the block's extents
  void tileBlock(const std::size_t* at, std::size_t rowStride, std::size_t rows,
                 std::size_t width) {
    for (std::size_t j = 0; j < plan_.inputKinds_.size(); ++j) {
      if (plan_.scalarInputs_[j]) continue;
      const std::size_t size = sizeOfKind(plan_.inputKinds_[j]);
      const auto* from = static_cast<const unsigned char*>(inputs_[j]);
      unsigned char* to = staging_ + scratch_->staged[j];
      for (std::size_t p = 0; p < rows; ++p) {
        std::memcpy(to + p * width * size, from + (at[j] + p * rowStride) * size, width * size);
      }
    }
    runSteps(scratch_->vectorSteps, 0, rows * width);
    for (const Plan::Fill& output : plan_.scalarOutputs_) {
      fillElements(written(output.to).base, rows * width, read(output.from).base,
                   sizeOfKind(output.to.kind));
    }
  }

  void runShaped() {
    shaped_ = true;
    prepareShaped();
    if (plan_.layout_.reduction.kind != ReductionKind::none && plan_.layout_.rank > 1) {
      runBroadcastReduction();
    } else if (plan_.layout_.reduction.kind != ReductionKind::none) {
      runReduction();
    } else {
      runBroadcast();
    }
  }

  // Indices [begin, end) of the index space in loop order, a row of the innermost dimension at a
  // time, in blocks.
  void runBroadcast() {
    const std::size_t inputs = plan_.inputKinds_.size();
    const std::size_t outputs = plan_.outputKinds_.size();
    const std::size_t rank = plan_.layout_.rank;
    const std::size_t arrays = inputs + outputs;
    const auto* extent = static_cast<const std::size_t*>(inputs_[inputs]);
    const std::size_t* stride = extent + rank;
    std::vector<std::size_t> index(rank, 0);
    std::vector<std::size_t> at(arrays);
    std::vector<std::size_t> inAt(inputs);
    std::vector<std::size_t> inStride(inputs);
    for (std::size_t j = 0; j < inputs; ++j) inStride[j] = stride[(outputs + j) * rank];
    for (std::size_t d = 0, rest = begin_; d < rank; ++d) {
      index[d] = rest % extent[d];
      rest /= extent[d];
    }
    for (std::size_t i = begin_; i < end_;) {
      for (std::size_t a = 0; a < arrays; ++a) {
        at[a] = 0;
        for (std::size_t d = 0; d < rank; ++d) at[a] += index[d] * stride[a * rank + d];
      }
      const std::size_t run = std::min(extent[0] - index[0], end_ - i);
      for (std::size_t done = 0; done < run; done += plan_.block_) {
        const std::size_t count = std::min(plan_.block_, run - done);
        for (std::size_t j = 0; j < inputs; ++j) inAt[j] = at[outputs + j] + done * inStride[j];
        shapedBlock(inAt.data(), inStride.data(), count);
        for (std::size_t o = 0; o < outputs; ++o) {
          const std::size_t size = sizeOfKind(plan_.outputKinds_[o]);
          const std::size_t s = stride[o * rank];
          unsigned char* to = static_cast<unsigned char*>(outputs_[o]) + (at[o] + done * s) * size;
          const unsigned char* from = scratch_->outputAt[o];
          for (std::size_t t = 0; t < count; ++t)
            std::memcpy(to + t * s * size, from + t * size, size);
        }
      }
      i += run;
      index[0] = 0;
      for (std::size_t d = 1; d < rank; ++d) {
        if (++index[d] < extent[d]) break;
        index[d] = 0;
      }
    }
  }

  // Chunks [begin, end) of a reduction's lines, each chunk's partial at outputs[0] and its flags at
  // outputs[1], as the kernel's loop writes them.
  void runReduction() {
    const Reduction& reduction = plan_.layout_.reduction;
    const std::size_t inputs = plan_.inputKinds_.size();
    const std::size_t outputs = plan_.outputKinds_.size();
    const auto* line = static_cast<const std::size_t*>(inputs_[inputs]);
    if (line[5] > 1) {
      runTiledReduction(line);
      return;
    }
    const std::size_t inner = line[0];
    const std::size_t length = line[1];
    const std::size_t chunk = line[2];
    const std::size_t chunks = line[3];
    const bool complex = plan_.valueComplex_;
    const std::size_t size = partialSize(reduction, plan_.valueClass_, complex);
    auto* partials = static_cast<unsigned char*>(outputs_[0]);
    auto* flags = outputs > 1 ? static_cast<std::uint64_t*>(outputs_[1]) : nullptr;
    std::vector<std::size_t> at(inputs);
    std::vector<std::size_t> stride(inputs, inner);
    std::vector<std::uint64_t> bits;
    for (std::size_t r = begin_; r < end_; ++r) {
      const std::size_t m = r / chunks;
      const std::size_t first = r % chunks * chunk;
      const std::size_t last = std::min(length, first + chunk);
      const std::size_t base = m % inner + m / inner * inner * length;
      void* partial = partials + r * size;
      startPartial(reduction, plan_.valueClass_, partial, complex);
      bits.assign(outputs, 0);
      for (std::size_t k = first; k < last; k += plan_.block_) {
        const std::size_t count = std::min(plan_.block_, last - k);
        for (std::size_t j = 0; j < inputs; ++j) at[j] = base + k * inner;
        shapedBlock(at.data(), stride.data(), count);
        addChunkValues(partial, count, k);
        for (std::size_t o = 1; o < outputs; ++o)
          bits[o] |= orOf(plan_.outputKinds_[o], scratch_->outputAt[o], count);
      }
      endPartial(reduction, plan_.valueClass_, partial, complex);
      for (std::size_t o = 1; o < outputs; ++o) flags[r * (outputs - 1) + o - 1] = bits[o];
    }
  }

  // A block's `count` values, from position k of the line, added to the chunk's partial; prod of
  // complex values by the element library's product, which the combine does not carry.
  void addChunkValues(void* partial, std::size_t count, std::size_t k) const {
    const Reduction& reduction = plan_.layout_.reduction;
    if (plan_.valueComplex_ && reduction.kind == ReductionKind::prod) {
      multiplyComplex(plan_.valueClass_ == hvSingle, partial, scratch_->outputAt[0], count);
      return;
    }
    addValues(reduction, plan_.valueClass_, partial, scratch_->outputAt[0], count, k,
              plan_.valueComplex_);
  }

  // Chunks [begin, end) of a reduction whose inputs broadcast, as the kernel's loop of it reads
  // them: line m is positions [m * length, (m + 1) * length) of the index space whose extents and
  // input strides follow the line words; each block gathered a row of the first dimension at a
  // time.
  // NOLINTNEXTLINE(readability-function-cognitive-complexity): the loop the kernel writes
  void runBroadcastReduction() {
    const Reduction& reduction = plan_.layout_.reduction;
    const std::size_t inputs = plan_.inputKinds_.size();
    const std::size_t outputs = plan_.outputKinds_.size();
    const std::size_t rank = plan_.layout_.rank;
    const auto* line = static_cast<const std::size_t*>(inputs_[inputs]);
    const std::size_t length = line[1];
    const std::size_t chunk = line[2];
    const std::size_t chunks = line[3];
    const std::size_t* extent = line + kReductionLineWords;
    const std::size_t* stride = extent + rank;
    const bool complex = plan_.valueComplex_;
    const std::size_t size = partialSize(reduction, plan_.valueClass_, complex);
    auto* partials = static_cast<unsigned char*>(outputs_[0]);
    auto* flags = outputs > 1 ? static_cast<std::uint64_t*>(outputs_[1]) : nullptr;
    std::vector<std::size_t> pos(rank);
    std::vector<std::size_t> at(inputs);
    std::vector<std::uint64_t> bits;
    for (std::size_t r = begin_; r < end_; ++r) {
      const std::size_t m = r / chunks;
      const std::size_t first = r % chunks * chunk;
      const std::size_t last = std::min(length, first + chunk);
      std::fill(at.begin(), at.end(), 0);
      for (std::size_t d = 0, rest = m * length + first; d < rank; ++d) {
        pos[d] = rest % extent[d];
        rest /= extent[d];
        for (std::size_t j = 0; j < inputs; ++j) at[j] += pos[d] * stride[j * rank + d];
      }
      void* partial = partials + r * size;
      startPartial(reduction, plan_.valueClass_, partial, complex);
      bits.assign(outputs, 0);
      for (std::size_t k = first; k < last; k += plan_.block_) {
        const std::size_t count = std::min(plan_.block_, last - k);
        for (std::size_t done = 0; done < count;) {
          const std::size_t run = std::min(extent[0] - pos[0], count - done);
          for (std::size_t j = 0; j < inputs; ++j) {
            const std::size_t bytes = sizeOfKind(plan_.inputKinds_[j]);
            gather(staging_ + scratch_->staged[j] + done * bytes,
                   static_cast<const unsigned char*>(inputs_[j]) + at[j] * bytes, stride[j * rank],
                   run, bytes);
            at[j] += run * stride[j * rank];
          }
          done += run;
          pos[0] += run;
          for (std::size_t d = 0; d + 1 < rank && pos[d] == extent[d]; ++d) {
            for (std::size_t j = 0; j < inputs; ++j) {
              at[j] += stride[j * rank + d + 1] - extent[d] * stride[j * rank + d];
            }
            pos[d] = 0;
            ++pos[d + 1];
          }
        }
        runStaged(count);
        addChunkValues(partial, count, k);
        for (std::size_t o = 1; o < outputs; ++o)
          bits[o] |= orOf(plan_.outputKinds_[o], scratch_->outputAt[o], count);
      }
      endPartial(reduction, plan_.valueClass_, partial, complex);
      for (std::size_t o = 1; o < outputs; ++o) flags[r * (outputs - 1) + o - 1] = bits[o];
    }
  }

  // Units [begin, end) of a reduction in tiles of lines lying inner > 1 apart, as the kernel's
  // tiles loop writes them: a block is rows of the tile's adjacent lines at positions along
  // them, each line's values then moved together and added in order.
  // NOLINTNEXTLINE(readability-function-cognitive-complexity): the loop the kernel writes
  void runTiledReduction(const std::size_t* line) {
    const Reduction& reduction = plan_.layout_.reduction;
    const std::size_t inputs = plan_.inputKinds_.size();
    const std::size_t outputs = plan_.outputKinds_.size();
    const std::size_t inner = line[0];
    const std::size_t length = line[1];
    const std::size_t chunk = line[2];
    const std::size_t chunks = line[3];
    const std::size_t tile = line[5];
    const std::size_t tiles = line[6];
    const bool complex = plan_.valueComplex_;
    const std::size_t size = partialSize(reduction, plan_.valueClass_, complex);
    const std::size_t valueSize = sizeOfKind(plan_.outputKinds_[0]);
    auto* partials = static_cast<unsigned char*>(outputs_[0]);
    auto* flags = outputs > 1 ? static_cast<std::uint64_t*>(outputs_[1]) : nullptr;
    assert(tile <= plan_.block_ && "a tile's lines fit in one block");
    std::vector<unsigned char> values(plan_.block_ * valueSize);  // one line's values of a block
    std::vector<std::size_t> at(inputs);
    std::vector<std::uint64_t> bits;
    for (std::size_t u = begin_; u < end_; ++u) {
      const std::size_t c = u % chunks;
      const std::size_t t = u / chunks % tiles;
      const std::size_t slab = u / chunks / tiles;
      const std::size_t m0 = slab * inner + t * tile;
      const std::size_t width = std::min(tile, inner - t * tile);
      const std::size_t first = c * chunk;
      const std::size_t last = std::min(length, first + chunk);
      const std::size_t base = slab * inner * length + t * tile;
      const std::size_t rowsAtOnce = std::max<std::size_t>(1, plan_.block_ / width);
      const auto partialOf = [&](std::size_t b) {
        return partials + ((m0 + b) * chunks + c) * size;
      };
      for (std::size_t b = 0; b < width; ++b) {
        startPartial(reduction, plan_.valueClass_, partialOf(b), complex);
      }
      bits.assign(width * outputs, 0);
      for (std::size_t k = first; k < last; k += rowsAtOnce) {
        const std::size_t rows = std::min(rowsAtOnce, last - k);
        for (std::size_t j = 0; j < inputs; ++j) at[j] = base + k * inner;
        tileBlock(at.data(), inner, rows, width);
        const unsigned char* computed = scratch_->outputAt[0];
        for (std::size_t b = 0; b < width; ++b) {
          for (std::size_t p = 0; p < rows; ++p) {
            std::memcpy(values.data() + p * valueSize, computed + (p * width + b) * valueSize,
                        valueSize);
          }
          if (complex && reduction.kind == ReductionKind::prod) {
            // by the element library's product, which the combine does not carry
            multiplyComplex(plan_.valueClass_ == hvSingle, partialOf(b), values.data(), rows);
          } else {
            addValues(reduction, plan_.valueClass_, partialOf(b), values.data(), rows, k, complex);
          }
        }
        for (std::size_t o = 1; o < outputs; ++o) {
          const std::size_t flagSize = sizeOfKind(plan_.outputKinds_[o]);
          for (std::size_t e = 0; e < rows * width; ++e) {
            bits[e % width * outputs + o] |=
                orOf(plan_.outputKinds_[o], scratch_->outputAt[o] + e * flagSize, 1);
          }
        }
      }
      for (std::size_t b = 0; b < width; ++b) {
        endPartial(reduction, plan_.valueClass_, partialOf(b), complex);
        const std::size_t r = (m0 + b) * chunks + c;
        for (std::size_t o = 1; o < outputs; ++o) {
          flags[r * (outputs - 1) + o - 1] = bits[b * outputs + o];
        }
      }
    }
  }

  // The OR of `count` integer or logical elements, each as the 64-bit value C++ converts it to.
  static std::uint64_t orOf(Kind kind, const unsigned char* values, std::size_t count) {
    const auto orAll = [&](auto type) {
      using T = decltype(type);
      std::uint64_t bits = 0;
      for (std::size_t t = 0; t < count; ++t) {
        T v;
        std::memcpy(&v, values + t * sizeof(T), sizeof(T));
        bits |= static_cast<std::uint64_t>(v);
      }
      return bits;
    };
    switch (kind) {
      case kLogical:
        return orAll(bool{});
      case kInt8:
        return orAll(static_cast<signed char>(0));
      case kUInt8:
        return orAll(static_cast<unsigned char>(0));
      case kInt16:
        return orAll(std::int16_t{});
      case kUInt16:
        return orAll(std::uint16_t{});
      case kInt32:
        return orAll(std::int32_t{});
      case kUInt32:
        return orAll(std::uint32_t{});
      case kInt64:
        return orAll(std::int64_t{});
      case kUInt64:
        return orAll(std::uint64_t{});
      default:
        return 0;
    }
  }

  const Plan& plan_;
  std::size_t begin_;
  std::size_t end_;
  void* const* outputs_;
  const void* const* inputs_;
  RunScratch* scratch_ = nullptr;
  unsigned char* values_ = nullptr;
  unsigned char* block_ = nullptr;
  unsigned char* staging_ = nullptr;
  bool shaped_ = false;  // inputs and outputs are the block's gathered scratch
};

void Plan::run(std::size_t n, void* const* outputs, const void* const* inputs) const {
  run(0, n, outputs, inputs);
}

void Plan::run(std::size_t begin, std::size_t end, void* const* outputs,
               const void* const* inputs) const {
  if (begin >= end) return;
  PlanRun(*this, begin, end, outputs, inputs).run();
}

}  // namespace gpucompiler::kernels::detail::interpret
