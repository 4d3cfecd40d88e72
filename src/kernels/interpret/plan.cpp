#include "kernels/interpret/plan.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "codegen/statement.hpp"
#include "expression/address_table.hpp"
#include "expression/input_access.hpp"
#include "expression/node_identity.hpp"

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
#define GPUCOMPILER_INTERPRET_NAME_UNARY(name, object) \
  made[#name].unary = static_cast<int>(UnaryOp::object);
#define GPUCOMPILER_INTERPRET_NAME_BINARY(name, object) \
  made[#name].binary = static_cast<int>(BinaryOp::object);
    GPUCOMPILER_INTERPRET_UNARY_OPS(GPUCOMPILER_INTERPRET_NAME_UNARY)
    GPUCOMPILER_INTERPRET_BINARY_OPS(GPUCOMPILER_INTERPRET_NAME_BINARY)
#undef GPUCOMPILER_INTERPRET_NAME_UNARY
#undef GPUCOMPILER_INTERPRET_NAME_BINARY
    return made;
  }();
  const auto found = table.find(name);
  return found == table.end() ? nullptr : &found->second;
}

// The kind of a class and complexity as the C++ kernel types it (a logical value has one type);
// false for a type the reference library does not have.
bool kindOf(hvClassID classID, hvComplexity complexity, Kind& kind) {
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
    const std::size_t bytes = sizeOfKind(kind);
    for (auto free = free_.begin(); free != free_.end(); ++free) {
      if (free->first == bytes) {
        const std::uint32_t at = free->second;
        free_.erase(free);
        return at;
      }
    }
    const auto at = static_cast<std::uint32_t>(size_);
    size_ += bytes;
    return at;
  }
  void give(Kind kind, std::uint32_t at) { free_.emplace_back(sizeOfKind(kind), at); }
  std::size_t size() const { return size_; }

 private:
  std::vector<std::pair<std::size_t, std::uint32_t>> free_;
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

// What the run keeps per thread: scratch bytes and the buffers' addresses for the block at hand.
struct RunScratch {
  std::vector<unsigned char> bytes;
  std::vector<const unsigned char*> inputAt;
  std::vector<unsigned char*> outputAt;
  std::vector<std::size_t> staged;  // per input: 0, or 1 + its staging offset in bytes
  std::vector<std::size_t> cuts;    // the segments' ends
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
      if (!kindOf(data.classID, data.complexity, value.kind)) return refuse("a class has no type");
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
      if (!kindOf(f_.outputs[o]->resultClass, f_.outputs[o]->resultComplexity, kind)) {
        return refuse("a class has no type");
      }
      plan_.outputKinds_.push_back(kind);
    }
    if (!markLive()) return false;
    for (std::size_t k = 0; k < f_.closures.size(); ++k) {
      if (!statement(dataCount + k, *f_.closures[k])) return false;
    }
    // Blocks as long as the scratch allows, in whole cache lines of every value.
    if (slots_.size() > 0) {
      const std::size_t fits = Plan::kScratchLimit / slots_.size() / 64 * 64;
      plan_.block_ = std::max<std::size_t>(64, std::min(Plan::kBlock, fits));
    }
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
  LoopEntry binary(BinaryOp op, Plan::Place& a, Plan::Place& b) {
    const bool scalarA = isScalar(a), scalarB = isScalar(b);
    if (scalarA && scalarB) {
      // One element of each: any form will do.
      for (const Form form : {Form::scalarSecond, Form::scalarFirst, Form::vectors}) {
        const LoopEntry entry = binaryLoop(op, form, a.kind, b.kind);
        if (entry.loop != nullptr) return entry;
      }
      return {};
    }
    if (!scalarA && !scalarB) return binaryLoop(op, Form::vectors, a.kind, b.kind);
    const LoopEntry entry =
        binaryLoop(op, scalarB ? Form::scalarSecond : Form::scalarFirst, a.kind, b.kind);
    if (entry.loop != nullptr) return entry;
    const LoopEntry vectors = binaryLoop(op, Form::vectors, a.kind, b.kind);
    if (vectors.loop == nullptr) return {};
    Plan::Place& scalar = scalarB ? b : a;
    const Plan::Place spread = newBlock(scalar.kind);  // kept for the whole run
    plan_.spreads_.push_back({spread, scalar});
    scalar = spread;
    return vectors;
  }

  bool statement(std::size_t self, const Closure& closure) {
    Value& value = values_[self];
    if (!kindOf(closure.resultClass, closure.resultComplexity, value.kind)) {
      return refuse("a class has no type");
    }
    const bool cast = gpucompiler::detail::isConversion(closure);
    const std::size_t count = readCount(closure);
    const Operations* operations = cast ? nullptr : operationsNamed(closure.operation.name);
    const bool known = cast || (operations != nullptr && count >= 1 && count <= 2 &&
                                (count == 1 ? operations->unary : operations->binary) >= 0);
    if (!known || count == 0) {
      return refuse("\"" + closure.operation.name + "\" of " + std::to_string(count) +
                    " inputs is not an operation of the element library");
    }
    if (!value.live) return true;  // checked, but nothing reads it

    Plan::Place operand[2];
    value.scalar = true;
    for (std::size_t i = 0; i < count; ++i) {
      std::ptrdiff_t number = 0;
      numberOf(closure.inputs[i], self, number);
      if (number < 0) {
        const Literal* literal = gpucompiler::detail::literalOf(closure.inputs[i]);
        if (literal == nullptr) return refuse("an input is an empty handle");
        operand[i] = constant(literal->value);
      } else {
        const Value& read = values_[static_cast<std::size_t>(number)];
        operand[i] = read.place;
        value.scalar = value.scalar && read.scalar;
      }
    }
    const Kind kinds[2] = {operand[0].kind, operand[count - 1].kind};

    LoopEntry entry;
    if (cast) {
      entry = castLoop(value.kind, operand[0].kind);
    } else if (count == 1) {
      entry = unaryLoop(static_cast<UnaryOp>(operations->unary), operand[0].kind);
    } else {
      entry = binary(static_cast<BinaryOp>(operations->binary), operand[0], operand[1]);
    }
    if (entry.loop == nullptr) {
      std::string what = kindName(kinds[0]);
      if (count == 2) what += std::string(" and ") + kindName(kinds[1]);
      return refuse("the element library's \"" + closure.operation.name + "\" does not take " +
                    what);
    }

    // The statement's value initialises its variable, or is assigned to its output.
    const bool output = value.output >= 0;
    Loop conversion = nullptr;
    if (entry.result != value.kind) {
      conversion = implicitConversion(value.kind, entry.result, output);
      if (conversion == nullptr) {
        return refuse(std::string("a ") + kindName(entry.result) + " value of \"" +
                      closure.operation.name + "\" does not convert to " + kindName(value.kind));
      }
    }

    std::vector<Plan::Step>& steps = value.scalar ? plan_.scalarSteps_ : plan_.vectorSteps_;
    if (value.scalar) {
      value.place = newValue(value.kind);
      if (output) {
        plan_.scalarOutputs_.push_back(
            {{Plan::Place::output, value.kind, static_cast<std::uint32_t>(value.output)},
             value.place});
      }
    } else {
      // Taken before the inputs' scratch is given back: a loop never writes what it reads.
      value.place = output ? Plan::Place{Plan::Place::output, value.kind,
                                         static_cast<std::uint32_t>(value.output)}
                           : newBlock(value.kind);
    }
    if (conversion == nullptr) {
      steps.push_back({entry.loop, value.place, operand[0], operand[1]});
    } else {
      const Plan::Place temporary = value.scalar ? newValue(entry.result) : newBlock(entry.result);
      steps.push_back({entry.loop, temporary, operand[0], operand[1]});
      steps.push_back({conversion, value.place, temporary, {}});
      if (!value.scalar) slots_.give(entry.result, temporary.at);
    }
    release(self, closure, count);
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
};

std::shared_ptr<const Plan> Plan::make(const SimpleFunction& function, const KernelSource& source,
                                       std::string& why) {
  std::shared_ptr<Plan> plan(new Plan());
  PlanBuilder builder(function, *plan, why);
  if (!builder.build(source)) return nullptr;
  return plan;
}

// One run's view of the buffers and scratch, for elements [begin, end).
struct Plan::Segment {
  std::size_t begin = 0;
  std::size_t end = 0;
  void* const* outputs = nullptr;
  const void* const* inputs = nullptr;
  RunScratch* scratch = nullptr;
  unsigned char* values = nullptr;
  unsigned char* block = nullptr;
  unsigned char* staging = nullptr;
};

void Plan::run(std::size_t n, void* const* outputs, const void* const* inputs) const {
  if (n == 0) return;
  thread_local RunScratch scratch;
  const std::size_t inputCount = inputKinds_.size();
  scratch.inputAt.assign(inputCount, nullptr);
  scratch.outputAt.assign(outputKinds_.size(), nullptr);
  scratch.staged.assign(inputCount, 0);
  scratch.cuts.clear();

  // An input that shares bytes with an output is read from a copy, made before the block's
  // statements write; a scalar one is read again after each element that writes it, as the
  // kernel reads it anew for every element.
  std::size_t staging = 0;
  for (std::size_t j = 0; j < inputCount; ++j) {
    const auto* in = static_cast<const unsigned char*>(inputs[j]);
    const std::size_t size = sizeOfKind(inputKinds_[j]);
    const std::size_t inBytes = scalarInputs_[j] ? size : n * size;
    for (std::size_t o = 0; o < outputKinds_.size(); ++o) {
      const auto* out = static_cast<const unsigned char*>(outputs[o]);
      const std::size_t outSize = sizeOfKind(outputKinds_[o]);
      if (in >= out + n * outSize || out >= in + inBytes) continue;
      if (scratch.staged[j] == 0) {
        scratch.staged[j] = 1 + staging;
        staging += (scalarInputs_[j] ? 16 : block_ * size + 63) / 64 * 64;
      }
      if (scalarInputs_[j]) {
        const auto first = static_cast<std::size_t>(std::max(in, out) - out) / outSize;
        const auto last =
            static_cast<std::size_t>(std::min(in + size, out + n * outSize) - 1 - out) / outSize;
        for (std::size_t k = first; k <= last && k + 1 < n; ++k) scratch.cuts.push_back(k + 1);
      }
    }
  }
  scratch.cuts.push_back(n);
  std::sort(scratch.cuts.begin(), scratch.cuts.end());
  scratch.cuts.erase(std::unique(scratch.cuts.begin(), scratch.cuts.end()), scratch.cuts.end());

  const std::size_t valueBytes = (valueBytes_ + 63) / 64 * 64;
  const std::size_t blockBytes = blockBytes_ * block_;
  const std::size_t constantsEnd = valueBytes + blockBytes;
  if (scratch.bytes.size() < constantsEnd + staging + 64) {
    scratch.bytes.resize(constantsEnd + staging + 64);
  }
  auto* base = scratch.bytes.data();
  base += (64 - reinterpret_cast<std::uintptr_t>(base) % 64) % 64;

  Segment segment;
  segment.outputs = outputs;
  segment.inputs = inputs;
  segment.scratch = &scratch;
  segment.values = base;
  segment.block = base + valueBytes;
  segment.staging = base + constantsEnd;
  for (const std::size_t cut : scratch.cuts) {
    segment.end = cut;
    runSegment(segment);
    segment.begin = cut;
  }
}

void Plan::runSegment(Segment& segment) const {
  RunScratch& scratch = *segment.scratch;
  const auto* constants = reinterpret_cast<const unsigned char*>(constants_.data());
  const auto at = [&](const Place& place) -> unsigned char* {
    switch (place.where) {
      case Place::input:
        return const_cast<unsigned char*>(scratch.inputAt[place.at]);
      case Place::output:
        return scratch.outputAt[place.at];
      case Place::block:
        return segment.block + place.at * block_;
      case Place::value:
        return segment.values + place.at;
      case Place::constant:
        break;
    }
    return const_cast<unsigned char*>(constants + place.at);
  };
  // The buffers' addresses for the elements from `first` on.
  const auto point = [&](std::size_t first, std::size_t count) {
    for (std::size_t j = 0; j < inputKinds_.size(); ++j) {
      const std::size_t size = sizeOfKind(inputKinds_[j]);
      const auto* in = static_cast<const unsigned char*>(segment.inputs[j]);
      if (scratch.staged[j] != 0) {
        unsigned char* copy = segment.staging + scratch.staged[j] - 1;
        if (scalarInputs_[j]) {
          if (first == segment.begin) std::memcpy(copy, in, size);
        } else {
          std::memcpy(copy, in + first * size, count * size);
        }
        scratch.inputAt[j] = copy;
      } else {
        scratch.inputAt[j] = scalarInputs_[j] ? in : in + first * size;
      }
    }
    for (std::size_t o = 0; o < outputKinds_.size(); ++o) {
      scratch.outputAt[o] =
          static_cast<unsigned char*>(segment.outputs[o]) + first * sizeOfKind(outputKinds_[o]);
    }
  };

  point(segment.begin, 0);
  for (const Step& step : scalarSteps_) step.loop(1, at(step.out), at(step.a), at(step.b));
  for (const Fill& spread : spreads_) {
    fillElements(at(spread.to), block_, at(spread.from), sizeOfKind(spread.from.kind));
  }
  for (std::size_t first = segment.begin; first < segment.end; first += block_) {
    const std::size_t count = std::min(block_, segment.end - first);
    point(first, count);
    for (const Step& step : vectorSteps_) step.loop(count, at(step.out), at(step.a), at(step.b));
  }
  point(segment.begin, 0);
  for (const Fill& output : scalarOutputs_) {
    fillElements(at(output.to), segment.end - segment.begin, at(output.from),
                 sizeOfKind(output.to.kind));
  }
}

}  // namespace gpucompiler::kernels::detail::interpret
