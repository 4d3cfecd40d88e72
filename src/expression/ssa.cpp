#include "expression/input_access.hpp"
#include "gpucompiler/closure.hpp"

namespace gpucompiler {

bool Closure::isSSAForm() const {
  for (const Input& input : inputs) {
    const detail::ValueType type = detail::valueTypeOf(input, "Closure::isSSAForm");
    if (type.classID != operation.requiredClass) return false;
    if (type.complexity != operation.requiredComplexity) return false;
  }
  return true;
}

// Each replacement is stored only once its closure is complete, and storing a handle cannot
// throw, so an allocation failure leaves every position either converted or untouched. Nothing is
// stored for an input that already matches, so normalising a closure in SSA form only reads it:
// other threads may read or assemble it meanwhile.
void Closure::ensureSSAForm() {
  const hvClassID requiredClass = operation.requiredClass;
  const hvComplexity requiredComplexity = operation.requiredComplexity;
  for (Input& entry : inputs) {
    const auto [inputClass, inputComplexity] = detail::valueTypeOf(entry, "Closure::ensureSSAForm");
    if (inputClass != requiredClass) {
      entry = build(Operation("cast", inputClass, inputComplexity), entry, requiredClass,
                    inputComplexity, false);
      hasOnlyLeafInputs = false;
    }
    if (inputComplexity != requiredComplexity) {
      entry = build(Operation("complex", requiredClass, inputComplexity), entry, requiredClass,
                    requiredComplexity, false);
      hasOnlyLeafInputs = false;
    }
  }
}

}  // namespace gpucompiler
