#include <algorithm>
#include <cstddef>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "codegen/type_tables.hpp"
#include "codegen/typed_function_writer.hpp"
#include "codegen/typed_function_writer_impl.hpp"
#include "gpucompiler/kernels/kernel_source.hpp"
#include "kernels/elements/element_library.hpp"
#include "kernels/system/chunk_team.hpp"
#include "kernels/write/entry_text.hpp"
#include "kernels/write/kernel_checks.hpp"
#include "kernels/write/kernel_key.hpp"
#include "kernels/write/kernel_layout.hpp"
#include "kernels/write/kernel_text.hpp"
#include "kernels/write/opencl_writer.hpp"
#include "kernels/write/scalar_terms.hpp"

namespace gpucompiler::kernels {

namespace {

using detail::EntryText;
using detail::kComplexValue;
using detail::kNamePrefix;
using detail::kRealFloat;
using detail::Prefix;
using detail::QuickChecks;
// Names a thread keeps formatted between calls; larger functions format the rest each time.
constexpr std::size_t kKeptNames = std::size_t{1} << 18;

// Appends the core's text of the function, with a "cast" calling convert and reserved operation
// names suffixed, checking each closure on the way. Each thread keeps its formatted names between
// calls, up to kKeptNames.
// `terms` writes the function of a kernel's scalar terms instead (scalar_terms.hpp).
void appendFunction(std::string& text, const SimpleFunction& f, bool cuda, QuickChecks& checks,
                    bool terms = false) {
  thread_local std::vector<std::string> names;
  gpucompiler::detail::TypedTextStyle style;
  style.conversion = "convert<";
  if (cuda) {
    gpucompiler::detail::appendTypedFunctionChecked(
        text, f, names,
        terms ? "__device__ inline void scalarTerms("
              : "__device__ inline void aggregateClosureKernel(",
        gpucompiler::detail::cudaTypeName, style, checks);
  } else {
    gpucompiler::detail::appendTypedFunctionChecked(
        text, f, names, terms ? "void scalarTerms(" : "void aggregateClosureFcn(",
        gpucompiler::detail::cppTypeName, style, checks);
  }
  if (names.size() > kKeptNames) {
    names.resize(kKeptNames);
    names.shrink_to_fit();
  }
}

// The loop over the elements inside the namespace of the function: a reduction's over its
// lines, a shaped or a flat one; a CUDA kernel has one only for a reduction.
void appendLoop(EntryText& out, const KernelSource& source, const SimpleFunction& function,
                bool cuda, const detail::ScalarTerms* split) {
  const Reduction& reduction = source.layout.reduction;
  if (reduction.kind != ReductionKind::none) {
    const hvClassID result = reductionClass(reduction.kind, function.outputs.front()->resultClass);
    if (source.layout.rank > 1) {
      detail::writeCppBroadcastReductionLoop(out, source.arguments, reduction,
                                             gpucompiler::detail::cppTypeName(result, hvReal), cuda,
                                             source.layout.rank);
    } else {
      detail::writeCppReductionLoop(out, source.arguments, reduction,
                                    gpucompiler::detail::cppTypeName(result, hvReal), cuda);
    }
  } else if (cuda) {
  } else if (source.layout.shaped()) {
    detail::writeCppShapedLoop(out, source.arguments, source.layout);
  } else if (split != nullptr) {
    detail::writeCppTermsLoop(out, source.arguments, *split, gpucompiler::detail::cppTypeName);
  } else {
    detail::writeCppLoop(out, source.arguments);
  }
}

// The entry point the host calls: CUDA's for a reduction, a shaped or a flat kernel, or the
// C++ one with the chunk its elements are split into.
void appendEntry(EntryText& out, const KernelSource& source, const SimpleFunction& function,
                 const KernelOptions& options, const detail::PrefixChoice& needed,
                 const detail::ScalarTerms* split) {
  const bool cuda = source.target == Target::cuda;
  const Reduction& reduction = source.layout.reduction;
  if (cuda && reduction.kind != ReductionKind::none) {
    detail::writeCudaReductionEntry(out, source.arguments);
  } else if (cuda && source.layout.shaped()) {
    detail::writeCudaShapedEntry(out, source.arguments, source.layout);
  } else if (cuda) {
    detail::writeCudaEntry(out, source.arguments, options, split,
                           gpucompiler::detail::cudaTypeName);
  } else {
    // What an element costs sets the chunks, so they depend on the function alone; an index of a
    // reduction's range is a chunk of its own (kernel_layout.hpp), each one a piece of work.
    const bool math = (needed.needs & detail::kMathNeeds) != 0;
    std::size_t units = function.closures.size() * (needed.anyComplex ? 12 : 4) + (math ? 64 : 0);
    for (const Argument& a : source.arguments) units += a.scalar ? 0 : a.elementSize;
    detail::writeCppEntry(out, options,
                          reduction.kind == ReductionKind::none ? detail::chunkElements(units) : 1);
  }
}

// The key of the text as written, then the text with the name put in, moved into `source`.
void nameKernel(KernelSource& source, std::string& text, const Prefix& prefix,
                const EntryText& out) {
  XXH3_state_t state = prefix.hashed;
  XXH3_128bits_update(&state, text.data() + prefix.text.size(), text.size() - prefix.text.size());
  source.key = detail::keyText(XXH3_128bits_digest(&state));
  source.name = std::string(kNamePrefix) + source.key;
  for (const std::size_t position : prefix.namePositions) {
    std::memcpy(&text[position], source.name.data(), source.name.size());
  }
  for (std::size_t i = 0; i < out.nameCount(); ++i) {
    std::memcpy(&text[out.namePositions()[i]], source.name.data(), source.name.size());
  }
  source.text = std::move(text);
}

// The kernel, checked on the way; what fails is checked again by writeKernel.
KernelSource writeChecked(const SimpleFunction& function, Target target,
                          const KernelOptions& options, detail::Surveyed& surveyed) {
  const bool cuda = target == Target::cuda;
  const bool reference = options.elementLibrary.empty();
  // survey rejects the first empty handle.
  if (!detail::handlesPresent(function)) detail::surveyOnce(function, reference, surveyed);

  KernelSource source;
  source.target = target;
  source.openmp = !cuda && options.openmp;
  unsigned dataKinds = kRealFloat;
  bool complexOutput = false;
  const detail::ParameterLayout layout = detail::parameterLayout(function, options);
  source.layout = layout.layout;
  source.arguments = detail::argumentsOf(
      function, cuda ? gpucompiler::detail::cudaTypeName : gpucompiler::detail::cppTypeName,
      layout.scalar, reference, dataKinds, complexOutput);
  const bool complexData = (dataKinds & kComplexValue) != 0;
  // Closures of scalar inputs only are computed once before the loop: the split needs a function
  // that passed the checks, which then need no more work while it is written.
  detail::ScalarTerms split;
  bool splitTerms = false;
  if (std::find(layout.scalar.begin(), layout.scalar.end(), true) != layout.scalar.end() &&
      !source.layout.shaped() && source.layout.reduction.kind == ReductionKind::none) {
    detail::surveyOnce(function, reference, surveyed);
    splitTerms = detail::splitScalarTerms(function, layout.scalar, split);
  }

  // What the kernel needs of the reference library (and whether the C++ library needs
  // <complex>) is known once the function is written: it is first written after the prefix this
  // thread chose last, which for kernels written one after another is mostly the one they need.
  thread_local detail::PrefixChoice last;
  detail::PrefixChoice choice = last;
  choice.target = target;
  choice.anyComplex = !cuda && (complexData || complexOutput);
  choice.fastMath = !cuda && options.fastMath;
  Prefix hostPrefix;
  const auto prefixFor = [&](const detail::PrefixChoice& wanted) -> const Prefix& {
    if (reference) return detail::referencePrefix(wanted);
    hostPrefix = detail::makePrefix(wanted, options.elementLibrary);
    return hostPrefix;
  };
  const Prefix* prefix = &prefixFor(choice);
  std::string text;
  // Room for the function as the core reserves it, and about 160 characters a parameter.
  text.reserve(prefix->text.size() +
               gpucompiler::detail::initialTextRoom(gpucompiler::detail::TextForm::typed,
                                                    source.arguments.size(),
                                                    function.closures.size()) +
               2048 + 160 * source.arguments.size());
  text = prefix->text;
  QuickChecks checks(function, reference, dataKinds, surveyed);
  if (splitTerms) {
    appendFunction(text, split.terms, cuda, checks, true);
    appendFunction(text, split.elements, cuda, checks);
  } else {
    appendFunction(text, function, cuda, checks);
  }
  checks.finish();
  detail::PrefixChoice needed = choice;
  needed.anyComplex = !cuda && checks.anyComplex();
  needed.needs =
      reference ? checks.libraryNeeds() & ~(options.vectorMath ? 0 : detail::kMathNeeds) : 0;
  if (!(needed == choice)) {
    const std::size_t written = prefix->text.size();
    prefix = &prefixFor(needed);
    text.replace(0, written, prefix->text);
  }
  if (reference) last = needed;

  EntryText out(text);
  appendLoop(out, source, function, cuda, splitTerms ? &split : nullptr);
  out << "}  // namespace ";
  out.appendName() << "\n}  // namespace\n}  // namespace gpucompiler_elements\n\n";
  appendEntry(out, source, function, options, needed, splitTerms ? &split : nullptr);
  nameKernel(source, text, *prefix, out);
  return source;
}

// Throws for a value outside the enumeration, which would otherwise be taken for some target.
void checkTarget(Target target, const char* function) {
  if (target != Target::cpp && target != Target::cuda && target != Target::opencl) {
    throw std::invalid_argument(std::string("gpucompiler::kernels::") + function + ": target " +
                                std::to_string(static_cast<int>(target)) + " is not a Target");
  }
}

}  // namespace

KernelSource writeKernel(const SimpleFunction& function, Target target,
                         const KernelOptions& options) {
  checkTarget(target, "writeKernel");
  const bool reference = options.elementLibrary.empty();
  if (target == Target::opencl) {
    detail::survey(function, reference);
    const detail::ParameterLayout layout = detail::parameterLayout(function, options);
    return detail::writeOpenClKernel(function, options, layout.scalar, layout.layout);
  }
  detail::Surveyed surveyed = detail::Surveyed::no;
  try {
    return writeChecked(function, target, options, surveyed);
  } catch (...) {
    // The writing checks the parameters first and each closure as it meets it: the checks run
    // again in the order of the lists, so that of several faults the first is reported. What the
    // writer itself found follows when they pass. A survey that threw has reported the first.
    if (surveyed == detail::Surveyed::started) throw;
    detail::surveyOnce(function, reference, surveyed);
    detail::scalarFlags(function, options);
    throw;
  }
}

std::string_view elementLibrary(Target target) {
  checkTarget(target, "elementLibrary");
  return detail::referenceLibrary(target);
}

}  // namespace gpucompiler::kernels
