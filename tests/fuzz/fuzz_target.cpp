// Fuzz target: reads its bytes as a program of calls to the public API and checks, after every
// call, what the library promises about the result.
//
// The program builds leaves and closures into a pool of nodes (leaves of any class and
// complexity, closures with any operation name and any inputs, none and repeated ones included),
// normalises closures, assembles functions from zero to many roots, and writes every function with
// the three builders, long-lived ones and fresh ones, with and without a pre-filled name cache.
// The checks compare the lists of a function with a plain recursive collection, normalisation
// with the conversion it must insert at each position, the texts of two builders of one target
// with each other, and the variable names of every text with the numbering the lists give. The
// only exceptions expected are std::invalid_argument for a "cast" closure without inputs, and for
// empty handles, which the program makes only where it tests their rejection.
//
// Built with libFuzzer (GPUCOMPILER_BUILD_FUZZERS) this is the fuzzer; built with replay_main.cpp
// it replays the committed corpus and regressions in the normal test suite.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <boost/shared_ptr.hpp>
#include <boost/variant/get.hpp>

#include "gpucompiler/gpucompiler.hpp"
#include "support/nodes.hpp"

namespace {

using gpucompiler::Closure;
using gpucompiler::Data;
using gpucompiler::hvClassID;
using gpucompiler::hvComplexity;
using gpucompiler::Input;
using gpucompiler::Literal;
using gpucompiler::Operation;
using gpucompiler::SimpleFunction;
using test_support::ClosureHandle;
using test_support::DataHandle;
using test_support::LiteralHandle;
using test_support::nodeOf;
using test_support::useCountOf;

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "gpucompiler fuzz target: %s\n", what);
  std::abort();
}

void require(bool condition, const char* what) {
  if (!condition) fail(what);
}

// The input bytes, read front to back; zeros once they run out.
class ByteReader {
 public:
  ByteReader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

  bool empty() const { return position_ >= size_; }

  std::uint8_t byte() { return empty() ? 0 : data_[position_++]; }

  std::uint32_t u32() {
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i) value = (value << 8) | byte();
    return value;
  }

  double f64() {
    std::uint64_t bits = 0;
    for (int i = 0; i < 8; ++i) bits = (bits << 8) | byte();
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
  }

  // A number in [0, bound), bound > 0.
  std::size_t below(std::size_t bound) { return byte() % bound; }

  bool flag() { return (byte() & 1) != 0; }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t position_ = 0;
};

// ---------------------------------------------------------------------------------------------
// Plain views of the nodes, independent of the library's own helpers (nodeOf and useCountOf
// come from the test helpers, which read an Input with Boost.Variant alone).

bool sameNode(const Input& a, const Input& b) {
  return a.which() == b.which() && nodeOf(a) == nodeOf(b);
}

const Closure* closureOf(const Input& input) {
  return input.which() == 0 ? boost::get<ClosureHandle>(input).get() : nullptr;
}

// What normalisation may change of a closure, kept to compare before and after.
struct ClosureState {
  std::vector<Input> inputs;
  bool hasOnlyLeafInputs;
  bool allDataFlagged;
  bool isOutput;
  std::string name;
  hvClassID requiredClass;
  hvComplexity requiredComplexity;
  hvClassID resultClass;
  hvComplexity resultComplexity;

  explicit ClosureState(const Closure& closure)
      : inputs(closure.inputs),
        hasOnlyLeafInputs(closure.hasOnlyLeafInputs),
        allDataFlagged(closure.allDataFlagged),
        isOutput(closure.isOutput),
        name(closure.operation.name),
        requiredClass(closure.operation.requiredClass),
        requiredComplexity(closure.operation.requiredComplexity),
        resultClass(closure.resultClass),
        resultComplexity(closure.resultComplexity) {}

  bool sameMembersBesideInputs(const Closure& closure) const {
    return allDataFlagged == closure.allDataFlagged && isOutput == closure.isOutput &&
           name == closure.operation.name && requiredClass == closure.operation.requiredClass &&
           requiredComplexity == closure.operation.requiredComplexity &&
           resultClass == closure.resultClass && resultComplexity == closure.resultComplexity;
  }

  bool unchanged(const Closure& closure) const {
    if (!sameMembersBesideInputs(closure) || hasOnlyLeafInputs != closure.hasOnlyLeafInputs ||
        inputs.size() != closure.inputs.size()) {
      return false;
    }
    for (std::size_t i = 0; i < inputs.size(); ++i) {
      if (!sameNode(inputs[i], closure.inputs[i])) return false;
    }
    return true;
  }
};

// ---------------------------------------------------------------------------------------------
// Reference results, computed the plain way.

bool referenceMatches(const Input& input, hvClassID requiredClass,
                      hvComplexity requiredComplexity) {
  switch (input.which()) {
    case 0: {
      const Closure& closure = *boost::get<ClosureHandle>(input);
      return closure.resultClass == requiredClass && closure.resultComplexity == requiredComplexity;
    }
    case 1: {
      const Data& data = *boost::get<DataHandle>(input);
      return data.classID == requiredClass && data.complexity == requiredComplexity;
    }
    default:
      return requiredClass == gpucompiler::hvDouble && requiredComplexity == gpucompiler::hvReal;
  }
}

bool referenceIsSSAForm(const Closure& closure) {
  for (const Input& input : closure.inputs) {
    if (!referenceMatches(input, closure.operation.requiredClass,
                          closure.operation.requiredComplexity)) {
      return false;
    }
  }
  return true;
}

// Every Data below the closure has its flag set; memoised per closure, since trees share nodes.
bool referenceAllDataFlagged(const Closure& closure,
                             std::unordered_map<const Closure*, bool>& known) {
  const auto found = known.find(&closure);
  if (found != known.end()) return found->second;
  bool flagged = true;
  for (const Input& input : closure.inputs) {
    if (input.which() == 1) flagged = flagged && boost::get<DataHandle>(input)->flag;
    if (input.which() == 0) flagged = referenceAllDataFlagged(*closureOf(input), known) && flagged;
  }
  known.emplace(&closure, flagged);
  return flagged;
}

void referenceCollect(std::vector<const Closure*>& list, const Closure& closure) {
  if (std::find(list.begin(), list.end(), &closure) != list.end()) return;
  for (const Input& input : closure.inputs) {
    if (input.which() == 0) referenceCollect(list, *closureOf(input));
  }
  list.push_back(&closure);
}

struct ReferenceLists {
  std::vector<const Closure*> closures;
  std::vector<const Data*> dataInputs;
  std::vector<const Closure*> outputs;
};

ReferenceLists referenceLists(const std::vector<ClosureHandle>& roots) {
  ReferenceLists lists;
  for (const ClosureHandle& root : roots) referenceCollect(lists.closures, *root);
  for (const Closure* closure : lists.closures) {
    for (const Input& input : closure->inputs) {
      if (input.which() != 1) continue;
      const Data* data = boost::get<DataHandle>(input).get();
      if (std::find(lists.dataInputs.begin(), lists.dataInputs.end(), data) ==
          lists.dataInputs.end()) {
        lists.dataInputs.push_back(data);
      }
    }
    if (closure->isOutput) lists.outputs.push_back(closure);
  }
  return lists;
}

template <typename Handle>
std::vector<const typename Handle::element_type*> addressesOf(const std::vector<Handle>& list) {
  std::vector<const typename Handle::element_type*> addresses;
  addresses.reserve(list.size());
  for (const Handle& handle : list) addresses.push_back(handle.get());
  return addresses;
}

bool sameLists(const SimpleFunction& a, const SimpleFunction& b) {
  return addressesOf(a.closures) == addressesOf(b.closures) &&
         addressesOf(a.dataInputs) == addressesOf(b.dataInputs) &&
         addressesOf(a.outputs) == addressesOf(b.outputs);
}

// The variable numbers every text must show, in the order it shows them: the output names, the
// data names, then for each closure its own name followed by the names of the inputs its
// statement writes (all inputs, or the first only for a "cast"), literals having none.
std::vector<std::uint64_t> expectedNameSequence(const SimpleFunction& function) {
  std::unordered_map<const void*, std::uint64_t> numbers;
  std::uint64_t counter = 0;
  for (const DataHandle& data : function.dataInputs) numbers.emplace(data.get(), ++counter);
  for (const ClosureHandle& closure : function.closures) numbers.emplace(closure.get(), ++counter);

  std::vector<std::uint64_t> sequence;
  for (const ClosureHandle& output : function.outputs) sequence.push_back(numbers.at(output.get()));
  for (const DataHandle& data : function.dataInputs) sequence.push_back(numbers.at(data.get()));
  for (const ClosureHandle& closure : function.closures) {
    sequence.push_back(numbers.at(closure.get()));
    const bool cast = closure->operation.name == "cast";
    for (const Input& input : closure->inputs) {
      if (input.which() != 2) sequence.push_back(numbers.at(nodeOf(input)));
      if (cast) break;
    }
  }
  return sequence;
}

// The numbers of every "var" followed by digits in a text. Operation names never contain "var"
// (see Program::operationName), and no other part of a text does.
std::vector<std::uint64_t> nameSequenceIn(const std::string& text) {
  std::vector<std::uint64_t> sequence;
  for (std::size_t at = text.find("var"); at != std::string::npos; at = text.find("var", at)) {
    at += 3;
    std::uint64_t number = 0;
    bool digits = false;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
      number = number * 10 + static_cast<std::uint64_t>(text[at] - '0');
      digits = true;
      ++at;
    }
    require(digits, "a text holds \"var\" without a number");
    sequence.push_back(number);
  }
  return sequence;
}

// Every name a builder has cached is "var" followed by its position plus one.
void checkNameCache(const std::vector<std::string>& cache, std::size_t& checkedUpTo) {
  for (; checkedUpTo < cache.size(); ++checkedUpTo) {
    require(cache[checkedUpTo] == "var" + std::to_string(checkedUpTo + 1),
            "a cached variable name is not \"var\" followed by its position");
  }
}

// ---------------------------------------------------------------------------------------------

constexpr std::size_t kPoolSize = 48;
constexpr std::size_t kMaxInputs = 8;
constexpr std::size_t kMaxRoots = 8;
constexpr std::size_t kMaxCachedNames = 4000;
constexpr std::size_t kReferenceLimit = 400;  // closures up to which the reference walk runs

// Each long-lived builder, and how far its cache has been checked.
template <typename Builder>
struct Kept {
  Builder builder;
  std::size_t checked = 0;
};

class Program {
 public:
  explicit Program(ByteReader& bytes) : bytes_(bytes) {}

  void run() {
    while (!bytes_.empty()) step();
  }

 private:
  void step() {
    switch (bytes_.below(11)) {
      case 0:
      case 1:
        addNode(makeData());
        break;
      case 2:
        addNode(Literal::build(literalValue()));
        break;
      case 3:
      case 4:
        buildClosure();
        break;
      case 5:
        buildSingleInputClosure();
        break;
      case 6:
        normalise();
        break;
      case 7:
        assembleOneRoot();
        break;
      case 8:
        assembleRoots();
        break;
      case 9:
        fillNameCache();
        break;
      default:
        rejectEmptyHandles();
        break;
    }
  }

  // --- values ---------------------------------------------------------------------------------

  // An entry of the table, or null for the one choice past its end, which reads a raw value.
  template <typename T, std::size_t N>
  const T* entryOf(const T (&table)[N]) {
    const std::size_t choice = bytes_.below(N + 1);
    return choice < N ? &table[choice] : nullptr;
  }

  hvClassID classValue() {
    static constexpr std::int32_t kClasses[] = {6,
                                                6,
                                                7,
                                                12,
                                                3,
                                                8,
                                                9,
                                                10,
                                                11,
                                                13,
                                                14,
                                                15,
                                                0,
                                                1,
                                                2,
                                                4,
                                                5,
                                                16,
                                                -1,
                                                std::numeric_limits<std::int32_t>::min(),
                                                std::numeric_limits<std::int32_t>::max()};
    const std::int32_t* entry = entryOf(kClasses);
    return static_cast<hvClassID>(entry ? *entry : static_cast<std::int32_t>(bytes_.u32()));
  }

  hvComplexity complexityValue() {
    static constexpr std::int32_t kComplexities[] = {0, 0, 1, 2, -1};
    const std::int32_t* entry = entryOf(kComplexities);
    return static_cast<hvComplexity>(entry ? *entry : static_cast<std::int32_t>(bytes_.u32()));
  }

  double literalValue() {
    static constexpr double kValues[] = {0.0,
                                         -0.0,
                                         3.0,
                                         -3.0,
                                         2.5,
                                         0.1,
                                         -0.5,
                                         1e20,
                                         9007199254740992.0,
                                         9223372036854775808.0,
                                         1e300,
                                         std::numeric_limits<double>::max(),
                                         std::numeric_limits<double>::denorm_min(),
                                         std::numeric_limits<double>::infinity(),
                                         -std::numeric_limits<double>::infinity(),
                                         std::numeric_limits<double>::quiet_NaN(),
                                         -std::numeric_limits<double>::quiet_NaN()};
    const double* entry = entryOf(kValues);
    return entry ? *entry : bytes_.f64();
  }

  // Any name, "cast", "complex" and near misses among them. A "var" inside a name is written
  // "Var", so that every "var" in a text is a variable name.
  std::string operationName() {
    static const char* const kNames[] = {
        "plus",  "cast",        "complex",
        "Cast",  "static_cast", "",
        "times", "cast ",       "anOperationNameLongerThanFifteenCharacters"};
    if (const char* const* entry = entryOf(kNames)) return *entry;
    std::string name(bytes_.below(24), '\0');
    for (char& c : name) c = static_cast<char>(bytes_.byte());
    for (std::size_t at = name.find("var"); at != std::string::npos; at = name.find("var", at)) {
      name[at] = 'V';
    }
    return name;
  }

  // The bytes are read in a fixed order, never as several arguments of one call, whose order of
  // evaluation the compiler chooses: a saved input must mean the same program in every build.
  Operation operation() {
    std::string name = operationName();
    const hvClassID requiredClass = classValue();
    const hvComplexity requiredComplexity = complexityValue();
    return Operation(std::move(name), requiredClass, requiredComplexity);
  }

  // --- pool -----------------------------------------------------------------------------------

  // A full pool gives up one of its nodes, which may free it and whatever only it held.
  void addNode(Input node) {
    if (pool_.size() < kPoolSize) {
      pool_.push_back(std::move(node));
    } else {
      pool_[bytes_.below(pool_.size())] = std::move(node);
    }
  }

  Input poolNode() { return pool_[bytes_.below(pool_.size())]; }

  // A closure of the pool, or none.
  ClosureHandle poolClosure() {
    std::vector<std::size_t> closures;
    for (std::size_t i = 0; i < pool_.size(); ++i) {
      if (pool_[i].which() == 0) closures.push_back(i);
    }
    if (closures.empty()) return ClosureHandle();
    return boost::get<ClosureHandle>(pool_[closures[bytes_.below(closures.size())]]);
  }

  std::vector<Input> inputList() {
    std::vector<Input> inputs;
    const std::size_t count = bytes_.below(kMaxInputs + 1);
    if (pool_.empty()) return inputs;
    for (std::size_t i = 0; i < count; ++i) inputs.push_back(poolNode());
    return inputs;
  }

  DataHandle makeData() {
    const hvClassID classID = classValue();
    const hvComplexity complexity = complexityValue();
    const bool flag = bytes_.flag();
    DataHandle data = Data::build(classID, complexity, flag);
    require(
        data && data->classID == classID && data->complexity == complexity && data->flag == flag,
        "Data::build did not keep its arguments");
    require(gpucompiler::getInputClass(data) == classID &&
                gpucompiler::getInputComplexity(data) == complexity &&
                gpucompiler::inputIsData(data),
            "the queries misreport a Data");
    return data;
  }

  // --- closures -------------------------------------------------------------------------------

  void checkNewClosure(const ClosureHandle& closure, const Operation& operation,
                       const std::vector<Input>& inputs, hvClassID resultClass,
                       hvComplexity resultComplexity, bool isOutput) {
    require(closure != nullptr, "Closure::build returned an empty handle");
    require(closure->operation.name == operation.name &&
                closure->operation.requiredClass == operation.requiredClass &&
                closure->operation.requiredComplexity == operation.requiredComplexity &&
                closure->resultClass == resultClass &&
                closure->resultComplexity == resultComplexity && closure->isOutput == isOutput,
            "Closure::build did not keep its arguments");
    require(closure->inputs.size() == inputs.size(), "a closure's inputs differ in length");
    bool leavesOnly = true;
    for (std::size_t i = 0; i < inputs.size(); ++i) {
      require(sameNode(inputs[i], closure->inputs[i]), "a closure's inputs differ from the list");
      if (inputs[i].which() == 0) leavesOnly = false;
    }
    require(closure->hasOnlyLeafInputs == leavesOnly, "hasOnlyLeafInputs is wrong");
    std::unordered_map<const Closure*, bool> known;
    require(closure->allDataFlagged == referenceAllDataFlagged(*closure, known),
            "allDataFlagged is wrong");
    require(closure->isSSAForm() == referenceIsSSAForm(*closure), "isSSAForm is wrong");
    require(gpucompiler::getInputClass(closure) == resultClass &&
                gpucompiler::getInputComplexity(closure) == resultComplexity &&
                !gpucompiler::inputIsData(closure),
            "the queries misreport a closure");
  }

  void buildClosure() {
    const Operation operation = this->operation();
    const std::vector<Input> inputs = inputList();
    const hvClassID resultClass = classValue();
    const hvComplexity resultComplexity = complexityValue();
    const bool isOutput = bytes_.flag();
    ClosureHandle closure =
        Closure::build(operation, inputs, resultClass, resultComplexity, isOutput);
    checkNewClosure(closure, operation, inputs, resultClass, resultComplexity, isOutput);
    addNode(std::move(closure));
  }

  void buildSingleInputClosure() {
    if (pool_.empty()) return;
    const Operation operation = this->operation();
    const Input input = poolNode();
    const hvClassID resultClass = classValue();
    const hvComplexity resultComplexity = complexityValue();
    const bool isOutput = bytes_.flag();
    ClosureHandle closure =
        Closure::build(operation, input, resultClass, resultComplexity, isOutput);
    checkNewClosure(closure, operation, {input}, resultClass, resultComplexity, isOutput);
    addNode(std::move(closure));
  }

  // --- normalisation --------------------------------------------------------------------------

  // The closure after ensureSSAForm, against its state before: each position holds the very
  // same node if it matched, else complex(cast(x)), cast(x) or complex(x) as it needed.
  static void checkNormalised(const Closure& closure, const ClosureState& before) {
    require(before.sameMembersBesideInputs(closure), "normalisation changed more than the inputs");
    require(closure.inputs.size() == before.inputs.size(),
            "normalisation changed the number of inputs");
    const hvClassID requiredClass = before.requiredClass;
    const hvComplexity requiredComplexity = before.requiredComplexity;
    std::unordered_map<const Closure*, bool> known;
    bool converted = false;
    for (std::size_t i = 0; i < closure.inputs.size(); ++i) {
      const Input& x = before.inputs[i];
      const hvClassID classOfX = gpucompiler::getInputClass(x);
      const hvComplexity complexityOfX = gpucompiler::getInputComplexity(x);
      const bool flagOfX = x.which() == 1   ? boost::get<DataHandle>(x)->flag
                           : x.which() == 0 ? closureOf(x)->allDataFlagged
                                            : true;
      const Input* entry = &closure.inputs[i];
      if (complexityOfX != requiredComplexity) {
        const Closure* complex = closureOf(*entry);
        require(complex != nullptr && complex->operation.name == "complex" &&
                    complex->operation.requiredClass == requiredClass &&
                    complex->operation.requiredComplexity == complexityOfX &&
                    complex->resultClass == requiredClass &&
                    complex->resultComplexity == requiredComplexity && !complex->isOutput &&
                    complex->inputs.size() == 1 && complex->allDataFlagged == flagOfX &&
                    complex->isSSAForm(),
                "a complexity conversion is missing or wrong");
        entry = &complex->inputs[0];
        converted = true;
      }
      if (classOfX != requiredClass) {
        const Closure* cast = closureOf(*entry);
        require(cast != nullptr && cast->operation.name == "cast" &&
                    cast->operation.requiredClass == classOfX &&
                    cast->operation.requiredComplexity == complexityOfX &&
                    cast->resultClass == requiredClass && cast->resultComplexity == complexityOfX &&
                    !cast->isOutput && cast->inputs.size() == 1 &&
                    cast->allDataFlagged == flagOfX &&
                    cast->hasOnlyLeafInputs == (x.which() != 0) && cast->isSSAForm(),
                "a class conversion is missing or wrong");
        entry = &cast->inputs[0];
        converted = true;
      }
      require(sameNode(x, *entry), "normalisation lost or replaced the converted input");
    }
    require(closure.hasOnlyLeafInputs == (before.hasOnlyLeafInputs && !converted),
            "hasOnlyLeafInputs is wrong after normalisation");
    require(closure.isSSAForm(), "a normalised closure is not in SSA form");
    require(closure.allDataFlagged == referenceAllDataFlagged(closure, known),
            "allDataFlagged is wrong after normalisation");
  }

  static void checkSecondNormalisationChangesNothing(Closure& closure) {
    const ClosureState once(closure);
    closure.ensureSSAForm();
    require(once.unchanged(closure), "a second normalisation changed the closure");
  }

  void normalise() {
    const ClosureHandle closure = poolClosure();
    if (!closure) return;
    const ClosureState before(*closure);
    closure->ensureSSAForm();
    checkNormalised(*closure, before);
    checkSecondNormalisationChangesNothing(*closure);
  }

  // --- assembly -------------------------------------------------------------------------------

  void assembleOneRoot() {
    const ClosureHandle root = poolClosure();
    if (!root) return;
    const ClosureState before(*root);
    const SimpleFunction function(root);
    checkNormalised(*root, before);
    checkSecondNormalisationChangesNothing(*root);
    require(!function.closures.empty() && function.closures.back() == root,
            "the root is not the last closure of its function");
    // A vector with the one root does exactly what the one-root constructor does.
    require(sameLists(function, SimpleFunction(std::vector<ClosureHandle>{root})),
            "the two constructors differ on one root");
    checkFunction(function, {root});
  }

  void assembleRoots() {
    std::vector<ClosureHandle> roots;
    const std::size_t count = bytes_.below(kMaxRoots + 1);
    for (std::size_t i = 0; i < count; ++i) {
      ClosureHandle root = poolClosure();
      if (root) roots.push_back(std::move(root));
    }
    std::vector<ClosureState> before;
    for (const ClosureHandle& root : roots) before.emplace_back(*root);
    const SimpleFunction function(roots);
    if (roots.size() == 1) {
      checkNormalised(*roots[0], before[0]);
      checkSecondNormalisationChangesNothing(*roots[0]);
    } else {
      for (std::size_t i = 0; i < roots.size(); ++i) {
        require(before[i].unchanged(*roots[i]), "several roots were normalised");
      }
    }
    checkFunction(function, roots);
  }

  void checkFunction(const SimpleFunction& function, const std::vector<ClosureHandle>& roots) {
    for (const ClosureHandle& closure : function.closures) {
      bool leavesOnly = true;
      for (const Input& input : closure->inputs) leavesOnly = leavesOnly && input.which() != 0;
      require(closure->hasOnlyLeafInputs == leavesOnly, "hasOnlyLeafInputs is wrong");
    }
    if (function.closures.size() <= kReferenceLimit) {
      const ReferenceLists reference = referenceLists(roots);
      require(reference.closures == addressesOf(function.closures),
              "closures differ from the recursive collection");
      require(reference.dataInputs == addressesOf(function.dataInputs),
              "dataInputs differ from the first uses over closures");
      require(reference.outputs == addressesOf(function.outputs),
              "outputs differ from the output closures in order");
    }
    writeAll(function);
  }

  // --- writing --------------------------------------------------------------------------------

  // Writes the function with a builder; returns the text, or "" when the builder rejects a
  // "cast" closure without inputs, which it must do exactly then.
  template <typename Builder>
  static std::string write(const SimpleFunction& function, const Builder& builder, bool rejects) {
    try {
      std::string text = builder.getAsString(function);
      require(!rejects, "a \"cast\" closure without inputs was written");
      return text;
    } catch (const std::invalid_argument&) {
      require(rejects, "getAsString threw std::invalid_argument for a valid function");
    }
    return std::string();
  }

  template <typename Builder>
  std::string writeKept(const SimpleFunction& function, Kept<Builder>& kept, bool rejects) {
    std::string text = write(function, kept.builder, rejects);
    checkNameCache(kept.builder.varNameCache, kept.checked);
    return text;
  }

  // A new builder, with or without a pre-filled cache, writes what the long-lived one wrote.
  template <typename Builder>
  void writeAgain(const SimpleFunction& function, const std::string& text, bool rejects) {
    Builder fresh;
    if (bytes_.flag()) fresh.initVarNameCache();
    require(text == write(function, fresh, rejects),
            "two builders of one target wrote different texts");
  }

  // Every target's long-lived builder writes the function, and a new builder of one target
  // writes it again.
  void writeAll(const SimpleFunction& function) {
    const bool rejects = std::any_of(
        function.closures.begin(), function.closures.end(), [](const ClosureHandle& closure) {
          return closure->operation.name == "cast" && closure->inputs.empty();
        });
    const auto closures = addressesOf(function.closures);
    const auto dataInputs = addressesOf(function.dataInputs);
    const auto outputs = addressesOf(function.outputs);

    const std::string cuda = writeKept(function, cuda_, rejects);
    const std::string cpp = writeKept(function, cpp_, rejects);
    const std::string korvex = writeKept(function, korvex_, rejects);
    switch (bytes_.below(3)) {
      case 0:
        writeAgain<gpucompiler::CodeBuilderForCUDA>(function, cuda, rejects);
        break;
      case 1:
        writeAgain<gpucompiler::CodeBuilderForCPlusPlus>(function, cpp, rejects);
        break;
      default:
        writeAgain<gpucompiler::CodeBuilderForKORVEX>(function, korvex, rejects);
        break;
    }

    require(closures == addressesOf(function.closures) &&
                dataInputs == addressesOf(function.dataInputs) &&
                outputs == addressesOf(function.outputs),
            "writing changed the function");
    if (rejects) return;
    const std::vector<std::uint64_t> names = expectedNameSequence(function);
    require(names == nameSequenceIn(cuda), "the CUDA text names the nodes wrongly");
    require(names == nameSequenceIn(cpp), "the C++ text names the nodes wrongly");
    require(names == nameSequenceIn(korvex), "the KORVEX text names the nodes wrongly");
  }

  void fillNameCache() {
    switch (bytes_.below(3)) {
      case 0:
        fill(cuda_);
        break;
      case 1:
        fill(cpp_);
        break;
      default:
        fill(korvex_);
        break;
    }
  }

  template <typename Builder>
  static void fill(Kept<Builder>& kept) {
    if (kept.builder.varNameCache.size() >= kMaxCachedNames) return;
    const std::size_t size = kept.builder.varNameCache.size();
    kept.builder.initVarNameCache();
    require(kept.builder.varNameCache.size() == size + 1000,
            "initVarNameCache did not append 1000 names");
    checkNameCache(kept.builder.varNameCache, kept.checked);
  }

  // --- empty handles --------------------------------------------------------------------------

  // An empty handle anywhere is rejected with std::invalid_argument, and the nodes that were
  // handed in are held exactly as before.
  void rejectEmptyHandles() {
    std::vector<Input> inputs = inputList();
    std::vector<long> counts;
    for (const Input& input : inputs) counts.push_back(useCountOf(input));
    Input empty;
    switch (bytes_.below(3)) {
      case 0:
        empty = ClosureHandle();
        break;
      case 1:
        empty = DataHandle();
        break;
      default:
        empty = LiteralHandle();
        break;
    }
    const Operation operation = this->operation();
    bool rejected = false;
    switch (bytes_.below(4)) {
      case 0: {
        std::vector<Input> withEmpty = inputs;
        withEmpty.insert(
            withEmpty.begin() + static_cast<std::ptrdiff_t>(bytes_.below(inputs.size() + 1)),
            empty);
        try {
          Closure::build(operation, withEmpty, gpucompiler::hvDouble, gpucompiler::hvReal, true);
        } catch (const std::invalid_argument&) {
          rejected = true;
        }
        break;
      }
      case 1:
        try {
          Closure::build(operation, empty, gpucompiler::hvDouble, gpucompiler::hvReal, true);
        } catch (const std::invalid_argument&) {
          rejected = true;
        }
        break;
      case 2: {
        std::vector<ClosureHandle> roots;
        for (const Input& input : inputs) {
          if (input.which() == 0) roots.push_back(boost::get<ClosureHandle>(input));
        }
        roots.insert(roots.begin() + static_cast<std::ptrdiff_t>(bytes_.below(roots.size() + 1)),
                     ClosureHandle());
        try {
          const SimpleFunction function(roots);
        } catch (const std::invalid_argument&) {
          rejected = true;
        }
        break;
      }
      default:
        try {
          gpucompiler::getInputClass(empty);
        } catch (const std::invalid_argument&) {
          rejected = true;
        }
        break;
    }
    require(rejected, "an empty handle was not rejected");
    for (std::size_t i = 0; i < inputs.size(); ++i) {
      require(counts[i] == useCountOf(inputs[i]), "a rejected call kept a reference");
    }
  }

  ByteReader& bytes_;
  std::vector<Input> pool_;
  Kept<gpucompiler::CodeBuilderForCUDA> cuda_;
  Kept<gpucompiler::CodeBuilderForCPlusPlus> cpp_;
  Kept<gpucompiler::CodeBuilderForKORVEX> korvex_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  ByteReader bytes(data, size);
  Program program(bytes);
  try {
    program.run();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "gpucompiler fuzz target: unexpected exception: %s\n", error.what());
    std::abort();
  }
  return 0;
}
