#include "gpucompiler/closure.hpp"

namespace gpucompiler {

bool Closure::isSSAForm() const {
  for (const Input& input : inputs) {
    if (getInputClass(input) != operation.requiredClass) return false;
    if (getInputComplexity(input) != operation.requiredComplexity) return false;
  }
  return true;
}

// Each replacement is stored only once its closure is complete, and storing a handle cannot
// throw, so an allocation failure leaves every position either converted or untouched.
void Closure::ensureSSAForm() {
  const hvClassID requiredClass = operation.requiredClass;
  const hvComplexity requiredComplexity = operation.requiredComplexity;
  for (Input& entry : inputs) {
    const hvClassID inputClass = getInputClass(entry);
    const hvComplexity inputComplexity = getInputComplexity(entry);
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
