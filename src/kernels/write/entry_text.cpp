#include "kernels/write/entry_text.hpp"

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "kernels/elements/element_library.hpp"
#include "kernels/elements/reduction_lines.hpp"
#include "kernels/write/kernel_checks.hpp"
#include "kernels/write/opencl_types.hpp"

namespace gpucompiler::kernels::detail {

namespace {

using gpucompiler::detail::TypeNameLookup;

// The number of arguments from arguments[i] on that are `like` it.
template <class Like>
std::size_t runOf(const std::vector<Argument>& arguments, std::size_t i, const Like& like) {
  std::size_t j = i + 1;
  while (j < arguments.size() && like(arguments[j])) ++j;
  return j - i;
}

// What the parameters of one class and complexity need, looked up and checked when the type
// changes from one parameter to the next: mostly they share it.
class ParameterTypes {
 public:
  ParameterTypes(TypeNameLookup typeName, bool reference)
      : typeName_(typeName), reference_(reference) {}

  struct Type {
    std::string_view name;
    std::size_t elementSize = 0;
    unsigned kind = 0;  // TypeKind
  };
  // The type of dataInputs[j], checked as checkData checks it.
  const Type& ofData(std::size_t j, const Data& data) {
    if (!same(data.classID, data.complexity)) {
      checkData(j, &data, reference_);
      set(data.classID, data.complexity);
    }
    return type_;
  }
  const Type& of(hvClassID classID, hvComplexity complexity) {
    if (!same(classID, complexity)) set(classID, complexity);
    return type_;
  }

 private:
  bool same(hvClassID classID, hvComplexity complexity) const {
    return known_ && classID == classID_ && complexity == complexity_;
  }
  void set(hvClassID classID, hvComplexity complexity) {
    classID_ = classID;
    complexity_ = complexity;
    const OpenClType* type = openClType(classID, complexity);
    type_ = {typeName_(classID, complexity), type != nullptr ? type->size : 0,
             typeKind(classID, complexity)};
    known_ = true;
  }

  TypeNameLookup typeName_;
  bool reference_;
  bool known_ = false;
  hvClassID classID_{};
  hvComplexity complexity_{};
  Type type_;
};

// Writes a line for each run of arguments of one kind and type: `write(a, first, count)` for
// the run of `count` from `a` on, numbered from `first` among the outputs or the data inputs.
template <class Write>
void forEachTypeRun(const std::vector<Argument>& arguments, const Write& write) {
  std::size_t outputs = 0;
  std::size_t inputs = 0;
  for (std::size_t i = 0; i < arguments.size();) {
    const Argument& a = arguments[i];
    const std::size_t run = runOf(arguments, i, [&a](const Argument& b) {
      return b.isOutput == a.isOutput && b.typeName == a.typeName;
    });
    write(a, a.isOutput ? outputs : inputs, run);
    (a.isOutput ? outputs : inputs) += run;
    i += run;
  }
}

}  // namespace

// GCC 12 fuses the products of complex arithmetic, where the vectoriser puts the real and the
// imaginary part in neighbouring lanes, into fused multiply-add-subtracts even under
// -ffp-contract=off; without FMA and AVX-512 instructions every product is rounded, as IEEE
// arithmetic has it.
constexpr std::string_view kUnfusedComplexArithmetic =
    "#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__)\n"
    "#pragma GCC target(\"no-fma\", \"no-avx512f\")\n"
    "#endif\n";

Prefix makePrefix(const PrefixChoice& choice, std::string_view hostLibrary) {
  Prefix prefix;
  std::string& text = prefix.text;
  text += "// Kernel ";
  prefix.namePositions[0] = text.size();
  text += kNamePlaceholder;
  text += ", written by libqzgpucompiler_kernels.\n";
  if (choice.target == Target::cpp) {
    // A host's library may count on the header; the reference library needs none, and the
    // header would cost a small kernel's compile a tenth.
    if (!hostLibrary.empty()) text += "#include <cstddef>\n";
    text += "namespace gpucompiler_elements {\ntypedef decltype(sizeof 0) size_t;\n}\n";
    // The C++ element library includes <complex> only for kernels that need it.
    if (choice.anyComplex) {
      text += "#define GPUCOMPILER_KERNEL_USES_COMPLEX 1\n";
      text += kUnfusedComplexArithmetic;
    }
    if (choice.fastMath) text += "#define GPUCOMPILER_KERNEL_FAST_MATH 1\n";
  }
  if (hostLibrary.empty()) {
    text += needsDefinitions(choice.needs);
    text += detail::referenceLibrary(choice.target);
  } else {
    // A host's library is guarded too, so that several kernels can share a translation unit.
    const std::string guard = "GPUCOMPILER_KERNEL_LIBRARY_" + detail::kernelKey(hostLibrary);
    text += "#ifndef " + guard + "\n#define " + guard + "\n";
    text += hostLibrary;
    text += "\n#endif\n";
  }
  // The function has internal linkage and a namespace of its own, inside the library's
  // namespace so that its calls find the library's operations before any global name.
  text += "\nnamespace gpucompiler_elements {\nnamespace {\nnamespace ";
  prefix.namePositions[1] = text.size();
  text += kNamePlaceholder;
  text += " {\n";
  XXH3_128bits_reset(&prefix.hashed);
  XXH3_128bits_update(&prefix.hashed, text.data(), text.size());
  return prefix;
}

const Prefix& referencePrefix(const PrefixChoice& choice) {
  struct Kept {
    PrefixChoice choice;
    std::unique_ptr<Prefix> prefix;
  };
  thread_local Kept kept[kKeptPrefixes];
  thread_local std::size_t next = 0;
  for (Kept& k : kept) {
    if (k.prefix && k.choice == choice) return *k.prefix;
  }
  Kept& made = kept[next++ % kKeptPrefixes];
  made.choice = choice;
  made.prefix = std::make_unique<Prefix>(makePrefix(choice, {}));
  return *made.prefix;
}

// The parameters of the kernel, in its order: the outputs, then the data inputs, which are
// checked on the way (none is an empty handle). Tells the TypeKinds of the data and whether an
// output is complex.
std::vector<Argument> argumentsOf(
    const SimpleFunction& f, TypeNameLookup typeName, const std::vector<bool>& scalar,
    bool reference,
    unsigned& dataKinds,  // NOLINT(bugprone-easily-swappable-parameters)
    bool& complexOutput) {
  std::vector<Argument> arguments;
  arguments.reserve(f.outputs.size() + f.dataInputs.size());
  ParameterTypes types(typeName, reference);
  for (const auto& output : f.outputs) {
    const ParameterTypes::Type& type = types.of(output->resultClass, output->resultComplexity);
    complexOutput = complexOutput || (type.kind & kComplexValue) != 0;
    arguments.push_back({true, Input(output), std::string(type.name), type.elementSize, false});
  }
  for (std::size_t j = 0; j < f.dataInputs.size(); ++j) {
    const auto& data = f.dataInputs[j];
    const ParameterTypes::Type& type = types.ofData(j, *data);
    dataKinds |= type.kind;
    arguments.push_back({false, Input(data), std::string(type.name), type.elementSize, scalar[j]});
  }
  return arguments;
}

namespace {

// The locals before a loop of a function with scalar terms: term<k> for each output of the
// terms, set by one call of scalarTerms, and s<j> for each scalar input the element function
// reads, so that the loop reads no scalar through a pointer an output might alias.
void writeTerms(EntryText& out, const std::vector<Argument>& arguments, const ScalarTerms& split,
                TypeNameLookup typeName, bool cuda) {
  std::size_t dataStart = 0;
  while (dataStart < arguments.size() && arguments[dataStart].isOutput) ++dataStart;
  for (std::size_t k = 0; k < split.terms.outputs.size(); ++k) {
    const Closure& value = *split.terms.outputs[k];
    out << "  " << typeName(value.resultClass, value.resultComplexity) << " term"
        << std::to_string(k) << "{};\n";
  }
  if (cuda) {
    out << "  gpucompiler_elements::";
    out.appendName() << "::scalarTerms(";
  } else {
    out << "  scalarTerms(";
  }
  for (std::size_t k = 0; k < split.terms.outputs.size(); ++k) {
    out << (k == 0 ? "term" : ", term") << std::to_string(k);
  }
  for (std::size_t j = 0; j < split.termSources.size(); ++j) {
    out << (j == 0 && split.terms.outputs.empty() ? "in" : ", in")
        << std::to_string(split.termSources[j]) << "[0]";
  }
  out << ");\n";
  const std::size_t data = arguments.size() - dataStart;
  for (const std::size_t source : split.elementSources) {
    if (source >= data || !arguments[dataStart + source].scalar) continue;
    const std::string j = std::to_string(source);
    out << "  const " << arguments[dataStart + source].typeName << " s" << j << " = in" << j
        << "[0];\n";
  }
}

// The call of the element function of a split function for element i: the outputs at i, the
// data inputs at i, the scalar inputs and the terms from their locals.
void writeTermsCall(EntryText& out, const std::vector<Argument>& arguments,
                    const ScalarTerms& split, bool cuda) {
  std::size_t dataStart = 0;
  while (dataStart < arguments.size() && arguments[dataStart].isOutput) ++dataStart;
  const std::size_t data = arguments.size() - dataStart;
  if (cuda) {
    out << "    gpucompiler_elements::";
    out.appendName() << "::aggregateClosureKernel(";
  } else {
    out << "    aggregateClosureFcn(";
  }
  std::string_view separator;
  for (std::size_t o = 0; o < dataStart; ++o) {
    out << separator << "out" << std::to_string(o) << "[i]";
    separator = ", ";
  }
  for (const std::size_t source : split.elementSources) {
    out << separator;
    separator = ", ";
    if (source >= data) {
      out << "term" << std::to_string(source - data);
    } else if (arguments[dataStart + source].scalar) {
      out << "s" << std::to_string(source);
    } else {
      out << "in" << std::to_string(source) << "[i]";
    }
  }
  out << ");\n";
}

}  // namespace

// The CUDA entry's head and its grid-stride loop.
void writeCudaEntry(EntryText& out, const std::vector<Argument>& arguments,
                    const KernelOptions& options, const ScalarTerms* split,
                    TypeNameLookup typeName) {
  out << "extern \"C\" __global__ void ";
  out.appendName() << "(size_t n";
  forEachTypeRun(arguments, [&out](const Argument& a, std::size_t first, std::size_t count) {
    out.numbered(first, count, [&a](EntryText& parameter, std::string_view number) {
      parameter << (a.isOutput ? ", " : ", const ") << a.typeName
                << (a.isOutput ? "* __restrict__ out" : "* __restrict__ in");
      parameter.number(number);
    });
  });
  out << ") {\n";
  if (split != nullptr) writeTerms(out, arguments, *split, typeName, true);
  if (options.index32) {
    // The step stops at the end instead of wrapping around when n is close to 2^32.
    out << "  const unsigned int count = static_cast<unsigned int>(n);\n"
           "  const unsigned int stride = blockDim.x * gridDim.x;\n"
           "  for (unsigned int i = blockIdx.x * blockDim.x + threadIdx.x; i < count;\n"
           "       i = count - i > stride ? i + stride : count) {\n";
  } else {
    out << "  for (size_t i = blockIdx.x * static_cast<size_t>(blockDim.x) + threadIdx.x; i < n;\n"
           "       i += static_cast<size_t>(blockDim.x) * gridDim.x) {\n";
  }
  if (split != nullptr) {
    writeTermsCall(out, arguments, *split, true);
  } else {
    writeCall(out, arguments, true, "    ");
  }
  out << "  }\n}\n";
}

// The C++ kernel's loop, in the function's namespace: its typed buffers and the loop over
// [begin, end) of the call. Its one call of the function lets the compiler inline it whatever its
// size; the entry calls the loop on the range it is given.
void writeCppLoop(EntryText& out, const std::vector<Argument>& arguments) {
  out << "void elements(size_t begin, size_t end, void* const* outputs, const void* const* "
         "inputs) {\n";
  forEachTypeRun(arguments, [&out](const Argument& a, std::size_t first, std::size_t count) {
    if (a.isOutput) {
      out.numbered(first, count, [&a](EntryText& line, std::string_view number) {
        line << "  " << a.typeName << "* const out";
        line.number(number) << " = static_cast<" << a.typeName << "*>(outputs[";
        line.number(number) << "]);\n";
      });
    } else {
      out.numbered(first, count, [&a](EntryText& line, std::string_view number) {
        line << "  const " << a.typeName << "* const in";
        line.number(number) << " = static_cast<const " << a.typeName << "*>(inputs[";
        line.number(number) << "]);\n";
      });
    }
  });
  const bool anyOutput = !arguments.empty() && arguments.front().isOutput;
  const bool anyInput = !arguments.empty() && !arguments.back().isOutput;
  if (!anyOutput) out << "  (void)outputs;\n";
  if (!anyInput) out << "  (void)inputs;\n";
  out << "#pragma omp simd\n"
         "  for (size_t i = begin; i < end; ++i) {\n";
  writeCall(out, arguments, false, "    ");
  out << "  }\n}\n";
}

void writeCppTermsLoop(EntryText& out, const std::vector<Argument>& arguments,
                       const ScalarTerms& split, TypeNameLookup typeName) {
  out << "void elements(size_t begin, size_t end, void* const* outputs, const void* const* "
         "inputs) {\n";
  writeTypedBuffers(out, arguments, true);
  if (arguments.empty() || !arguments.front().isOutput) out << "  (void)outputs;\n";
  writeTerms(out, arguments, split, typeName, false);
  out << "#pragma omp simd\n"
         "  for (size_t i = begin; i < end; ++i) {\n";
  writeTermsCall(out, arguments, split, false);
  out << "  }\n}\n";
}

// The typed buffers of the C++ loop, each a line; the outputs too unless `outputs` is false.
void writeTypedBuffers(EntryText& out, const std::vector<Argument>& arguments, bool outputs) {
  forEachTypeRun(
      arguments, [&out, outputs](const Argument& a, std::size_t first, std::size_t count) {
        if (a.isOutput && !outputs) return;
        out.numbered(first, count, [&a](EntryText& line, std::string_view number) {
          line << (a.isOutput ? "  " : "  const ") << a.typeName
               << (a.isOutput ? "* const out" : "* const in");
          line.number(number) << (a.isOutput ? " = static_cast<" : " = static_cast<const ")
                              << a.typeName << (a.isOutput ? "*>(outputs[" : "*>(inputs[");
          line.number(number) << "]);\n";
        });
      });
}

namespace {

std::size_t dataCountOf(const std::vector<Argument>& arguments) {
  std::size_t count = 0;
  for (const Argument& a : arguments) count += a.isOutput ? 0 : 1;
  return count;
}

// The name of an argument's buffer: out<k> or in<k>.
std::string bufferName(const std::vector<Argument>& arguments, std::size_t a) {
  const std::size_t outputs = arguments.size() - dataCountOf(arguments);
  return a < outputs ? "out" + std::to_string(a) : "in" + std::to_string(a - outputs);
}

}  // namespace

// The shaped loop: [begin, end) of the index space in loop order, a row of the innermost
// dimension at a time, each array at its own offset and read along the row as its inner stride
// says: [j], [0] or [j * step].
// Stores that bypass the caches, for an output that does not fit in them: 16-byte non-temporal
// stores where the compiler has them (GCC's and Clang's builtins, no header), plain copies
// elsewhere; streamFence orders them before the chunk is reported done.
constexpr std::string_view kStreamText =
    R"(enum : size_t { kStreamBlock = 512, kStreamBytes = 64ULL << 20 };
template <class = void>
inline void streamStore(void* to, const void* from, size_t bytes) {
  unsigned char* out = static_cast<unsigned char*>(to);
  const unsigned char* in = static_cast<const unsigned char*>(from);
#if defined(__SSE2__) && (defined(__clang__) || defined(__GNUC__))
  typedef long long Word __attribute__((vector_size(16)));
  size_t head = (16 - reinterpret_cast<size_t>(out) % 16) % 16;
  if (head > bytes) head = bytes;
  __builtin_memcpy(out, in, head);
  size_t k = head;
  for (; k + 16 <= bytes; k += 16) {
    Word w;
    __builtin_memcpy(&w, in + k, 16);
#if defined(__clang__)
    __builtin_nontemporal_store(w, reinterpret_cast<Word*>(out + k));
#else
    __builtin_ia32_movntdq(reinterpret_cast<Word*>(out + k), w);
#endif
  }
  __builtin_memcpy(out + k, in + k, bytes - k);
#else
  __builtin_memcpy(out, in, bytes);
#endif
}
template <class = void>
inline void streamFence() {
#if defined(__SSE2__) && (defined(__clang__) || defined(__GNUC__))
  __builtin_ia32_sfence();
#endif
}
)";

// NOLINTNEXTLINE(readability-function-cognitive-complexity): one text, written in its order
void writeCppShapedLoop(EntryText& out, const std::vector<Argument>& arguments,
                        const KernelLayout& layout) {
  const std::string rank = std::to_string(layout.rank);
  const std::string arrays = std::to_string(arguments.size());
  if (arguments.front().isOutput) out << kStreamText;
  out << "void elements(size_t begin, size_t end, void* const* outputs, const void* const* "
         "inputs) {\n";
  writeTypedBuffers(out, arguments, true);
  if (!arguments.front().isOutput) out << "  (void)outputs;\n";
  out << "  const size_t* const extent = static_cast<const size_t*>(inputs["
      << std::to_string(dataCountOf(arguments)) << "]);\n"
      << "  const size_t* const stride = extent + " << rank << ";\n"
      << "  size_t index[" << rank << "];\n"
      << "  size_t rest = begin;\n"
      << "  for (size_t d = 0; d < " << rank
      << "; ++d) {\n    index[d] = rest % extent[d];\n    rest /= extent[d];\n  }\n";
  for (std::size_t a = 0; a < arguments.size(); ++a) {
    if (layout.innerStride(a) != InnerStride::other) continue;
    out << "  const size_t step" << std::to_string(a) << " = stride[" << std::to_string(a) << " * "
        << rank << "];\n";
  }
  if (arguments.front().isOutput) {
    out << "  size_t total = 1;\n  for (size_t d = 0; d < " << rank
        << "; ++d) total *= extent[d];\n"
           "  const bool large = total * sizeof *"
        << bufferName(arguments, 0) << " >= kStreamBytes;\n";
  }
  out << "  for (size_t i = begin; i < end;) {\n"
      << "    size_t at[" << arrays << "] = {};\n"
      << "    for (size_t a = 0; a < " << arrays << "; ++a) {\n"
      << "      for (size_t d = 0; d < " << rank << "; ++d) at[a] += index[d] * stride[a * " << rank
      << " + d];\n    }\n"
      << "    const size_t run = extent[0] - index[0] < end - i ? extent[0] - index[0] : end - "
         "i;\n";
  for (std::size_t a = 0; a < arguments.size(); ++a) {
    const Argument& arg = arguments[a];
    const std::string name = bufferName(arguments, a);
    out << (arg.isOutput ? "    " : "    const ") << arg.typeName << "* const row"
        << std::to_string(a) << " = " << name << " + at[" << std::to_string(a) << "];\n";
  }
  // The call for element j of the run, the outputs at `output` (row<a> or a block's own).
  const auto call = [&](std::string_view j, bool blocked) {
    out << "#pragma omp simd\n    for (size_t j = 0; j < " << (blocked ? "count" : "run")
        << "; ++j) {\n      aggregateClosureFcn(";
    for (std::size_t a = 0; a < arguments.size(); ++a) {
      if (a != 0) out << ", ";
      const std::string number = std::to_string(a);
      if (blocked && arguments[a].isOutput) {
        out << "block" << number << "[j]";
        continue;
      }
      out << "row" << number;
      switch (layout.innerStride(a)) {
        case InnerStride::one:
          out << "[" << j << "]";
          break;
        case InnerStride::zero:
          out << "[0]";
          break;
        case InnerStride::other:
          out << "[(" << j << ") * step" << number << "]";
          break;
      }
    }
    out << ");\n    }\n";
  };
  bool streams = arguments.front().isOutput;
  for (std::size_t a = 0; a < arguments.size(); ++a) {
    if (arguments[a].isOutput && layout.innerStride(a) != InnerStride::one) streams = false;
  }
  if (streams) {
    // An output larger than the caches is written by blocks around them (streamStore): a
    // store that first reads its line costs twice the traffic.
    out << "    if (large) {\n    for (size_t start = 0; start < run; start += kStreamBlock) {\n"
           "    const size_t count = run - start < kStreamBlock ? run - start : kStreamBlock;\n";
    for (std::size_t a = 0; a < arguments.size() && arguments[a].isOutput; ++a) {
      out << "    " << arguments[a].typeName << " block" << std::to_string(a)
          << "[kStreamBlock];\n";
    }
    call("start + j", true);
    for (std::size_t a = 0; a < arguments.size() && arguments[a].isOutput; ++a) {
      const std::string number = std::to_string(a);
      out << "    streamStore(row" << number << " + start, block" << number
          << ", count * sizeof *block" << number << ");\n";
    }
    out << "    }\n    } else {\n";
    call("j", false);
    out << "    }\n";
  } else {
    call("j", false);
  }
  out << "    i += run;\n"
         "    index[0] = 0;\n"
         "    for (size_t d = 1; d < "
      << rank
      << "; ++d) {\n      if (++index[d] < extent[d]) break;\n      index[d] = 0;\n    }\n"
         "  }\n"
      << (streams ? "  streamFence();\n" : "") << "}\n";
}

// The reduction's accumulator in the text: its type, how it starts, how a value is added and how
// a chunk's partial ends; where `block` is set, the adds store the values of a block of at most
// kSumBlock elements, which `block` then adds at once.
struct Accumulator {
  std::string type, start, add, end, block;
};

// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): the value's type, then the result's
Accumulator accumulatorOf(const Reduction& reduction, std::string_view valueType,
                          std::string_view resultType, bool cuda) {
  const std::string value(valueType);
  const std::string result(resultType);
  const bool integer = value != "double" && value != "float";
  const bool max = reduction.kind == ReductionKind::max;
  if (reduction.index && (max || reduction.kind == ReductionKind::min)) {
    // k: the element's position in its line, which the index counts.
    return {"ExtremeAt<" + value + ">", "Reduce::clearExtremeAt(acc);",
            std::string("Reduce::addExtremeAt(acc, v0, k, ") + (max ? "true" : "false") + ");", "",
            ""};
  }
  switch (reduction.kind) {
    case ReductionKind::sum:
      if (reduction.sequential) {
        return {"Running<" + result + ">", "acc.value = 0;",
                "acc.value += static_cast<" + result + ">(v0);", "", ""};
      }
      if (cuda) {
        return {"ExactSum", "Reduce::clearSum(acc);\n    SumRun run;\n    Reduce::startRun(run);",
                "Reduce::addRun(acc, run, static_cast<double>(v0));",
                "Reduce::flushRun(acc, run);\n    Reduce::carrySum(acc);", ""};
      }
      return {"ExactSum",
              "Reduce::clearSum(acc);\n    SumRun run;\n    Reduce::startRun(run);\n"
              "    double block[kSumBlock];",
              "block[j] = static_cast<double>(v0);",
              "Reduce::flushRun(acc, run);\n    Reduce::carrySum(acc);",
              "Reduce::addBlock(acc, run, block, count);"};
    case ReductionKind::prod:
      // An integer value is hidden from the optimiser before it is widened: GCC turns the
      // widening of a value it has just rounded from a double into trunc of that double, whose
      // zero keeps the sign (-0.25 to int8 and back gives -0, which a product carries).
      return {"Running<" + result + ">", "acc.value = 1;",
              std::string(integer && !cuda ? "__asm__(\"\" : \"+r\"(v0));\n        " : "") +
                  "acc.value *= static_cast<" + result + ">(v0);",
              "", ""};
    case ReductionKind::max:
      return {"Extreme<" + value + ">", "Reduce::clearExtreme(acc);", "Reduce::addMax(acc, v0);",
              "", ""};
    case ReductionKind::min:
      return {"Extreme<" + value + ">", "Reduce::clearExtreme(acc);", "Reduce::addMin(acc, v0);",
              "", ""};
    case ReductionKind::any:
      return {"Truth", "acc.value = 0;", "Reduce::addAny(acc, v0);", "", ""};
    case ReductionKind::all:
      return {"Truth", "acc.value = 1;", "Reduce::addAll(acc, v0);", "", ""};
    case ReductionKind::none:
      break;
  }
  return {};
}

// The accumulator of complex values of type `valueType`, parts of `partType`: sum (exact per
// part, or sequential), max and min, any and all, the parts read through the element library's
// Elem.
// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): the value's type, then its part's
Accumulator complexAccumulatorOf(const Reduction& reduction, std::string_view valueType,
                                 std::string_view partType) {
  const std::string parts =
      "Elem<" + std::string(valueType) + ">::re(v0), Elem<" + std::string(valueType) + ">::im(v0)";
  const std::string part(partType);
  switch (reduction.kind) {
    case ReductionKind::sum:
      if (reduction.sequential) {
        return {"RunningPair<" + part + ">", "acc.re = 0;\n    acc.im = 0;",
                "acc.re += Elem<" + std::string(valueType) + ">::re(v0);\n      acc.im += Elem<" +
                    std::string(valueType) + ">::im(v0);",
                "", ""};
      }
      return {"ComplexSum",
              "Reduce::clearSum(acc.re);\n    Reduce::clearSum(acc.im);\n    SumRun run, runIm;\n"
              "    Reduce::startRun(run);\n    Reduce::startRun(runIm);",
              "Reduce::addRun(acc.re, run, static_cast<double>(Elem<" + std::string(valueType) +
                  ">::re(v0)));\n      Reduce::addRun(acc.im, runIm, static_cast<double>(Elem<" +
                  std::string(valueType) + ">::im(v0)));",
              "Reduce::flushRun(acc.re, run);\n    Reduce::flushRun(acc.im, runIm);\n"
              "    Reduce::carrySum(acc.re);\n    Reduce::carrySum(acc.im);",
              ""};
    case ReductionKind::max:
    case ReductionKind::min:
      // k: the element's position in its line, which the index counts.
      return {"ComplexExtreme<" + part + ">", "Reduce::clearComplexExtreme(acc);",
              "Reduce::addComplexExtreme(acc, " + parts + ", k, " +
                  (reduction.kind == ReductionKind::max ? "true" : "false") + ");",
              "", ""};
    case ReductionKind::prod:
      // The element library's complex product, with C99's infinities, from 1 in line order.
      return {"RunningPair<" + part + ">", "acc.re = 1;\n    acc.im = 0;",
              "{\n        const Cx<" + part + "> p = CxMath<" + part + ">::mul(Cx<" + part +
                  ">{acc.re, acc.im}, Cx<" + part + ">{" + parts +
                  "});\n        acc.re = p.re;\n        acc.im = p.im;\n      }",
              "", ""};
    case ReductionKind::any:
      return {"Truth", "acc.value = 0;", "Reduce::addAnyOfParts(acc, " + parts + ");", "", ""};
    case ReductionKind::all:
      return {"Truth", "acc.value = 1;", "Reduce::addAllOfParts(acc, " + parts + ");", "", ""};
    default:
      return {};  // refused by parameterLayout
  }
}

// Chunk r's partial stored, and the function's other outputs ORed over it into its flags.
void writePartialStore(EntryText& out, std::size_t outputs, std::string_view indent) {
  out << indent << "partial[r] = acc;\n";
  for (std::size_t o = 1; o < outputs; ++o) {
    out << indent << "flags[r * " << std::to_string(outputs - 1) << " + " << std::to_string(o - 1)
        << "] = f" << std::to_string(o) << ";\n";
  }
}

// The reduction's loop over tiles of lines lying `inner` > 1 apart (reduction_lines.hpp), a
// function `tiles` the C++ entry calls where the words give tiles: units [begin, end), each one
// chunk of a tile's lines, which lie side by side in memory, so that the inner loop runs across
// them contiguously while each line takes its elements in order. `element(add)` writes one
// element's values at i, the add and the flags ORed into f<o>.
template <class Element>
void writeCppTiledReduction(EntryText& out, const std::vector<Argument>& arguments,
                            const Accumulator& acc, const Element& element) {
  const std::size_t outputs = arguments.size() - dataCountOf(arguments);
  const int runs = acc.type == "ExactSum" ? 1 : acc.type == "ComplexSum" ? 2 : 0;
  const bool blocks = !acc.block.empty();
  std::string simd = "#pragma omp simd";
  out << "static void tiles(size_t begin, size_t end, void* const* outputs, "
         "const void* const* inputs) {\n";
  writeTypedBuffers(out, arguments, false);
  out << "  const size_t* const line = static_cast<const size_t*>(inputs["
      << std::to_string(dataCountOf(arguments)) << "]);\n"
      << "  const size_t inner = line[0], length = line[1], chunk = line[2], chunks = line[3];\n"
         "  const size_t tile = line[5], tiles = line[6];\n"
      << "  " << acc.type << "* const partial = static_cast<" << acc.type << "*>(outputs[0]);\n";
  if (outputs > 1) {
    out << "  unsigned long long* const flags = static_cast<unsigned long long*>(outputs[1]);\n";
  }
  out << "  for (size_t u = begin; u < end; ++u) {\n"
         "    const size_t c = u % chunks, t = u / chunks % tiles, slab = u / chunks / tiles;\n"
         "    const size_t m0 = slab * inner + t * tile;\n"
         "    const size_t width = inner - t * tile < tile ? inner - t * tile : tile;\n"
         "    const size_t first = c * chunk;\n"
         "    const size_t last = length - first < chunk ? length : first + chunk;\n"
         "    const size_t base = slab * inner * length + t * tile;\n"
         "    "
      << acc.type << " accs[kLineTile];\n";
  if (runs > 0) out << "    SumRun runs[kLineTile];\n";
  if (runs > 1) out << "    SumRun runsIm[kLineTile];\n";
  if (blocks) out << "    double tileBlock[kLineTile * kLineBlock];\n";
  for (std::size_t o = 1; o < outputs; ++o) {
    out << "    unsigned long long fl" << std::to_string(o) << "[kLineTile];\n";
  }
  // Each line's own names, as the one-line loop has them.
  const auto lineNames = [&](std::string_view indent) {
    out << indent << acc.type << "& acc = accs[b];\n";
    if (runs > 0) out << indent << "SumRun& run = runs[b];\n";
    if (runs > 1) out << indent << "SumRun& runIm = runsIm[b];\n";
    for (std::size_t o = 1; o < outputs; ++o) {
      out << indent << "unsigned long long& f" << std::to_string(o) << " = fl" << std::to_string(o)
          << "[b];\n";
    }
  };
  out << "    for (size_t b = 0; b < width; ++b) {\n";
  lineNames("      ");
  if (runs == 1) {
    out << "      Reduce::clearSum(acc);\n      Reduce::startRun(run);\n";
  } else if (runs == 2) {
    out << "      Reduce::clearSum(acc.re);\n      Reduce::clearSum(acc.im);\n"
           "      Reduce::startRun(run);\n      Reduce::startRun(runIm);\n";
  } else {
    out << "      " << acc.start << "\n";
  }
  for (std::size_t o = 1; o < outputs; ++o) out << "      f" << std::to_string(o) << " = 0;\n";
  out << "    }\n";
  if (blocks) {
    out << "    for (size_t start = first; start < last; start += kLineBlock) {\n"
           "     const size_t count = last - start < kLineBlock ? last - start : kLineBlock;\n"
           "     for (size_t j = 0; j < count; ++j) {\n"
           "      const size_t k = start + j;\n"
        << simd << "\n      for (size_t b = 0; b < width; ++b) {\n";
    for (std::size_t o = 1; o < outputs; ++o) {
      out << "      unsigned long long& f" << std::to_string(o) << " = fl" << std::to_string(o)
          << "[b];\n";
    }
    element("base + b + k * inner", "tileBlock[j * kLineTile + b] = static_cast<double>(v0);");
    out << "      }\n     }\n     Reduce::addLineBlock(accs, runs, tileBlock, width, count);\n"
           "    }\n";
  } else {
    out << "    for (size_t k = first; k < last; ++k) {\n"
        << simd << "\n     for (size_t b = 0; b < width; ++b) {\n";
    lineNames("      ");
    element("base + b + k * inner", acc.add);
    out << "     }\n    }\n";
  }
  out << "    for (size_t b = 0; b < width; ++b) {\n";
  lineNames("      ");
  if (!acc.end.empty()) out << "      " << acc.end << "\n";
  out << "      const size_t r = (m0 + b) * chunks + c;\n";
  writePartialStore(out, outputs, "      ");
  out << "    }\n  }\n}\n";
}

// What a reduction's loop starts with: CUDA's macros, the reductions' text, the line the key tells
// the reduction by, and the accumulator of the value's class.
Accumulator writeReductionPreamble(EntryText& out, const std::vector<Argument>& arguments,
                                   const Reduction& reduction, std::string_view resultType,
                                   bool cuda) {
  if (cuda) {
    out << "#if !defined(GPUCOMPILER_RD_FN)\n#define GPUCOMPILER_RD_FN __device__ static\n"
           "#define GPUCOMPILER_RD_BITS(bits, value) \\\n"
           "  ((bits) = static_cast<unsigned long long>(__double_as_longlong(value)))\n#endif\n"
           "#if !defined(GPUCOMPILER_RD_HYPOT)\n#define GPUCOMPILER_RD_HYPOT(x, y) hypot(x, y)\n"
           "#define GPUCOMPILER_RD_HYPOTF(x, y) hypotf(x, y)\n"
           "#define GPUCOMPILER_RD_ATAN2(y, x) atan2(y, x)\n"
           "#define GPUCOMPILER_RD_ATAN2F(y, x) atan2f(y, x)\n#endif\n";
  }
  out << referenceReductionText();
  // The run reads the reduction from the source, so that the key must tell them apart.
  static constexpr std::string_view kinds[] = {"none", "sum", "prod", "max", "min", "any", "all"};
  out << "// " << kinds[static_cast<std::size_t>(reduction.kind)] << " along dimension "
      << std::to_string(reduction.dimension) << (reduction.sequential ? ", sequential" : "")
      << (reduction.index ? ", with the index\n" : "\n");
  const bool complex = gpucompiler::getInputClass(arguments.front().node) != hvLogical &&
                       gpucompiler::getInputComplexity(arguments.front().node) != hvReal;
  Accumulator acc = complex
                        ? complexAccumulatorOf(reduction, arguments.front().typeName, resultType)
                        : accumulatorOf(reduction, arguments.front().typeName, resultType, cuda);
  return acc;
}

// The reduction's loop: chunks [begin, end), chunk c of line m at partial m * chunks + c, the
// function's other outputs ORed into flags[chunk * (outputs - 1) + k].
// NOLINTNEXTLINE(readability-function-cognitive-complexity): one text, written in its order
void writeCppReductionLoop(EntryText& out, const std::vector<Argument>& arguments,
                           const Reduction& reduction, std::string_view resultType, bool cuda) {
  const std::size_t outputs = arguments.size() - dataCountOf(arguments);
  const Accumulator acc = writeReductionPreamble(out, arguments, reduction, resultType, cuda);
  // One element k at i: its values, the add, the flags.
  const auto element = [&](std::string_view index, std::string_view add) {
    out << "      const size_t i = " << index << ";\n";
    for (std::size_t o = 0; o < outputs; ++o) {
      out << "      " << arguments[o].typeName << " v" << std::to_string(o) << ";\n";
    }
    out << (cuda ? "      aggregateClosureKernel(" : "      aggregateClosureFcn(");
    for (std::size_t a = 0; a < arguments.size(); ++a) {
      if (a != 0) out << ", ";
      if (arguments[a].isOutput) {
        out << "v" << std::to_string(a);
      } else {
        out << bufferName(arguments, a) << (arguments[a].scalar ? "[0]" : "[i]");
      }
    }
    out << ");\n      " << add << "\n";
    for (std::size_t o = 1; o < outputs; ++o) {
      const std::string k = std::to_string(o);
      out << "      f" << k << " |= static_cast<unsigned long long>(v" << k << ");\n";
    }
  };
  if (!cuda) writeCppTiledReduction(out, arguments, acc, element);
  out << (cuda ? "__device__ inline void elements(size_t begin, size_t end, size_t step, "
               : "void elements(size_t begin, size_t end, ")
      << "void* const* outputs, const void* const* inputs) {\n";
  writeTypedBuffers(out, arguments, false);
  out << "  const size_t* const line = static_cast<const size_t*>(inputs["
      << std::to_string(dataCountOf(arguments)) << "]);\n"
      << (cuda
              ? ""
              : "  if (line[5] > 1) {\n    tiles(begin, end, outputs, inputs);\n    return;\n  }\n")
      << "  const size_t inner = line[0], length = line[1], chunk = line[2], chunks = line[3];\n"
      << "  " << acc.type << "* const partial = static_cast<" << acc.type << "*>(outputs[0]);\n";
  if (outputs > 1) {
    out << "  unsigned long long* const flags = static_cast<unsigned long long*>(outputs[1]);\n";
  }
  out << (cuda ? "  for (size_t r = begin; r < end; r += step) {\n"
               : "  for (size_t r = begin; r < end; ++r) {\n")
      << "    const size_t m = r / chunks;\n"
         "    const size_t first = r % chunks * chunk;\n"
         "    const size_t last = length - first < chunk ? length : first + chunk;\n"
         "    const size_t base = m % inner + m / inner * inner * length;\n"
         "    "
      << acc.type << " acc;\n    " << acc.start << "\n";
  for (std::size_t o = 1; o < outputs; ++o) {
    out << "    unsigned long long f" << std::to_string(o) << " = 0;\n";
  }
  if (acc.block.empty()) {
    out << "    for (size_t k = first; k < last; ++k) {\n";
    element("base + k * inner", acc.add);
    out << "    }\n";
  } else {
    // The values of a block are stored, then added at once; a contiguous line's loop is
    // vectorised, the flags ORed across lanes.
    std::string simd = "#pragma omp simd";
    for (std::size_t o = 1; o < outputs; ++o) {
      simd += (o == 1 ? " reduction(| : f" : ", f") + std::to_string(o);
      if (o + 1 == outputs) simd += ")";
    }
    out << "    for (size_t start = first; start < last; start += kSumBlock) {\n"
           "     const size_t count = last - start < kSumBlock ? last - start : "
           "kSumBlock;\n"
           "     if (inner == 1) {\n"
        << simd
        << "\n     for (size_t j = 0; j < count; ++j) {\n"
           "      const size_t k = start + j;\n";
    element("base + k", acc.add);
    out << "     }\n     } else {\n     for (size_t j = 0; j < count; ++j) {\n"
           "      const size_t k = start + j;\n";
    element("base + k * inner", acc.add);
    out << "     }\n     }\n     " << acc.block << "\n    }\n";
  }
  if (!acc.end.empty()) out << "    " << acc.end << "\n";
  writePartialStore(out, outputs, "    ");
  out << "  }\n}\n";
}

// The loop of a reduction whose inputs broadcast: line m is positions [m * length, (m + 1) *
// length) of the index space reductionShapes describes, after the seven line words: its
// `rank` extents, then each input's strides. A chunk's first position is taken apart into the
// dimensions once; then a row of the first dimension at a time, each input `stride` apart, and
// the next row by carrying. The elements, their order and the partials are the flat loop's.
// NOLINTNEXTLINE(readability-function-cognitive-complexity): one text, written in its order
void writeCppBroadcastReductionLoop(EntryText& out, const std::vector<Argument>& arguments,
                                    const Reduction& reduction, std::string_view resultType,
                                    bool cuda, std::size_t rank) {
  const std::size_t outputs = arguments.size() - dataCountOf(arguments);
  const std::string data = std::to_string(dataCountOf(arguments));
  const std::string r = std::to_string(rank);
  const Accumulator acc = writeReductionPreamble(out, arguments, reduction, resultType, cuda);
  out << "// over a broadcast of rank " << r << "\n"
      << (cuda ? "__device__ inline void elements(size_t begin, size_t end, size_t step, "
               : "void elements(size_t begin, size_t end, ")
      << "void* const* outputs, const void* const* inputs) {\n";
  writeTypedBuffers(out, arguments, false);
  out << "  const size_t* const line = static_cast<const size_t*>(inputs[" << data << "]);\n"
      << "  const size_t length = line[1], chunk = line[2], chunks = line[3];\n"
      << "  const size_t* const extent = line + " << std::to_string(kReductionLineWords) << ";\n"
      << "  const size_t* const stride = extent + " << r << ";\n"
      << "  " << acc.type << "* const partial = static_cast<" << acc.type << "*>(outputs[0]);\n";
  if (outputs > 1) {
    out << "  unsigned long long* const flags = static_cast<unsigned long long*>(outputs[1]);\n";
  }
  out << (cuda ? "  for (size_t r = begin; r < end; r += step) {\n"
               : "  for (size_t r = begin; r < end; ++r) {\n")
      << "    const size_t m = r / chunks;\n"
         "    const size_t first = r % chunks * chunk;\n"
         "    const size_t last = length - first < chunk ? length : first + chunk;\n"
         "    size_t pos["
      << r << "];\n    size_t at[" << data << "];\n"
      << "    for (size_t a = 0; a < " << data << "; ++a) at[a] = 0;\n"
      << "    for (size_t d = 0, rest = m * length + first; d < " << r << "; ++d) {\n"
      << "      pos[d] = rest % extent[d];\n      rest /= extent[d];\n"
      << "      for (size_t a = 0; a < " << data << "; ++a) at[a] += pos[d] * stride[a * " << r
      << " + d];\n    }\n"
      << "    " << acc.type << " acc;\n    " << acc.start << "\n";
  for (std::size_t o = 1; o < outputs; ++o) {
    out << "    unsigned long long f" << std::to_string(o) << " = 0;\n";
  }
  // The elements [k, stop) of the line: a row at a time, then the carry into the next row.
  const auto rows = [&](std::string_view stop, std::string_view slot) {
    out << "    for (size_t k = " << (slot.empty() ? "first" : "start") << "; k < " << stop
        << ";) {\n"
        << "      const size_t span = extent[0] - pos[0] < " << stop
        << " - k ? extent[0] - pos[0] : " << stop << " - k;\n";
    // Each input's row start and step in locals, which the loop over the row keeps in registers.
    for (std::size_t a = outputs; a < arguments.size(); ++a) {
      const std::string j = std::to_string(a - outputs);
      out << "      const " << arguments[a].typeName << "* const row" << j << " = "
          << bufferName(arguments, a) << " + at[" << j << "];\n"
          << "      const size_t step" << j << " = stride[" << std::to_string((a - outputs) * rank)
          << "];\n";
    }
    out << "      for (size_t t = 0; t < span; ++t, ++k) {\n";
    if (!slot.empty()) out << "      " << slot << "\n";
    for (std::size_t o = 0; o < outputs; ++o) {
      out << "      " << arguments[o].typeName << " v" << std::to_string(o) << ";\n";
    }
    out << (cuda ? "      aggregateClosureKernel(" : "      aggregateClosureFcn(");
    for (std::size_t a = 0; a < arguments.size(); ++a) {
      if (a != 0) out << ", ";
      if (arguments[a].isOutput) {
        out << "v" << std::to_string(a);
      } else {
        const std::string j = std::to_string(a - outputs);
        out << "row" << j << "[t * step" << j << "]";
      }
    }
    out << ");\n      " << acc.add << "\n";
    for (std::size_t o = 1; o < outputs; ++o) {
      const std::string k = std::to_string(o);
      out << "      f" << k << " |= static_cast<unsigned long long>(v" << k << ");\n";
    }
    out << "      }\n"
        << "      for (size_t a = 0; a < " << data << "; ++a) at[a] += span * stride[a * " << r
        << "];\n"
        << "      pos[0] += span;\n"
        << "      for (size_t d = 0; d + 1 < " << r << " && pos[d] == extent[d]; ++d) {\n"
        << "        for (size_t a = 0; a < " << data << "; ++a) at[a] += stride[a * " << r
        << " + d + 1] - extent[d] * stride[a * " << r << " + d];\n"
        << "        pos[d] = 0;\n        ++pos[d + 1];\n      }\n    }\n";
  };
  if (acc.block.empty()) {
    rows("last", "");
  } else {
    out << "    for (size_t start = first; start < last; start += kSumBlock) {\n"
           "     const size_t count = last - start < kSumBlock ? last - start : kSumBlock;\n"
           "     const size_t stop = start + count;\n";
    rows("stop", "const size_t j = k - start;");
    out << "     " << acc.block << "\n    }\n";
  }
  if (!acc.end.empty()) out << "    " << acc.end << "\n";
  writePartialStore(out, outputs, "    ");
  out << "  }\n}\n";
}

// The typed data inputs of a CUDA entry, each ", const T* __restrict__ in<j>".
void writeCudaInputs(EntryText& out, const std::vector<Argument>& arguments) {
  for (std::size_t a = 0; a < arguments.size(); ++a) {
    if (arguments[a].isOutput) continue;
    out << ", const " << arguments[a].typeName << "* __restrict__ " << bufferName(arguments, a);
  }
}

constexpr std::string_view kCudaGridStride =
    "blockIdx.x * static_cast<size_t>(blockDim.x) + threadIdx.x";
constexpr std::string_view kCudaGridStep = "static_cast<size_t>(blockDim.x) * gridDim.x";

void writeCudaShapedEntry(EntryText& out, const std::vector<Argument>& arguments,
                          const KernelLayout& layout) {
  const std::string rank = std::to_string(layout.rank);
  const std::string arrays = std::to_string(arguments.size());
  out << "extern \"C\" __global__ void ";
  out.appendName() << "(size_t n";
  for (std::size_t a = 0; a < arguments.size(); ++a) {
    if (!arguments[a].isOutput) continue;
    out << ", " << arguments[a].typeName << "* __restrict__ " << bufferName(arguments, a);
  }
  writeCudaInputs(out, arguments);
  out << ", const size_t* __restrict__ shape) {\n"
      << "  const size_t* const stride = shape + " << rank << ";\n"
      << "  for (size_t i = " << kCudaGridStride << "; i < n; i += " << kCudaGridStep << ") {\n"
      << "    size_t at[" << arrays << "] = {};\n"
      << "    size_t rest = i;\n"
      << "    for (size_t d = 0; d < " << rank << "; ++d) {\n"
      << "      const size_t index = rest % shape[d];\n"
      << "      rest /= shape[d];\n"
      << "      for (size_t a = 0; a < " << arrays << "; ++a) at[a] += index * stride[a * " << rank
      << " + d];\n    }\n"
      << "    gpucompiler_elements::";
  out.appendName() << "::aggregateClosureKernel(";
  for (std::size_t a = 0; a < arguments.size(); ++a) {
    out << (a == 0 ? "" : ", ") << bufferName(arguments, a) << "[at[" << std::to_string(a) << "]]";
  }
  out << ");\n  }\n}\n";
}

void writeCudaReductionEntry(EntryText& out, const std::vector<Argument>& arguments) {
  const std::size_t data = dataCountOf(arguments);
  out << "extern \"C\" __global__ void ";
  out.appendName() << "(size_t n, void* __restrict__ partials, void* __restrict__ flags";
  writeCudaInputs(out, arguments);
  out << ", const size_t* __restrict__ line) {\n"
         "  void* const outputs[2] = {partials, flags};\n"
         "  const void* const inputs["
      << std::to_string(data + 1) << "] = {";
  for (std::size_t a = 0; a < arguments.size(); ++a) {
    if (!arguments[a].isOutput) out << bufferName(arguments, a) << ", ";
  }
  out << "line};\n  gpucompiler_elements::";
  out.appendName() << "::elements(" << kCudaGridStride << ", n, " << kCudaGridStep
                   << ", outputs, inputs);\n}\n";
}

// The C++ entry: the loop on [begin, end). With KernelOptions::openmp the kernel also tells the
// elements per chunk of its work, <name>_chunk, by which CompiledKernel::run hands [0, n) to the
// library's team (system/chunk_team.hpp).
void writeCppEntry(EntryText& out, const KernelOptions& options, std::size_t chunk) {
  const char* visible =
      "extern \"C\"\n#if defined(__GNUC__)\n__attribute__((visibility(\"default\")))\n#endif\n";
  if (options.openmp) {
    out << visible << "const gpucompiler_elements::size_t ";
    out.appendName() << "_chunk = " << std::to_string(chunk) << ";\n";
  }
  out << visible << "void ";
  out.appendName() << "(gpucompiler_elements::size_t begin, gpucompiler_elements::size_t end,\n"
                   << "    void* const* outputs, const void* const* inputs) {\n";
  // An empty range reads no pointer: a caller may pass none for it.
  out << "  if (begin >= end) return;\n";
  out << "  gpucompiler_elements::";
  out.appendName() << "::elements(begin, end, outputs, inputs);\n}\n";
}

// The call of the function for one element: the outputs, then the data inputs, each at index i
// or, for a scalar input, at 0.
void writeCall(EntryText& out, const std::vector<Argument>& arguments, bool cuda,
               std::string_view indent) {
  if (cuda) {
    out << indent << "gpucompiler_elements::";
    out.appendName() << "::aggregateClosureKernel(";
  } else {
    out << indent << "aggregateClosureFcn(";  // in the function's namespace
  }
  std::size_t outputs = 0;
  std::size_t inputs = 0;
  std::string_view separator;
  for (std::size_t i = 0; i < arguments.size();) {
    const Argument& a = arguments[i];
    // The first value has no separator, so it is a run of its own.
    const std::size_t run = separator.empty() ? 1 : runOf(arguments, i, [&a](const Argument& b) {
      return b.isOutput == a.isOutput && b.scalar == a.scalar;
    });
    out.numbered(a.isOutput ? outputs : inputs, run,
                 [&a, separator](EntryText& value, std::string_view number) {
                   value << separator << (a.isOutput ? "out" : "in");
                   value.number(number) << (a.isOutput || !a.scalar ? "[i]" : "[0]");
                 });
    (a.isOutput ? outputs : inputs) += run;
    i += run;
    separator = ", ";
  }
  out << ");\n";
}

}  // namespace gpucompiler::kernels::detail
