#include "library_types.h"

#include <initializer_list>

namespace gpufuse {

LibType typeOf(const Input& in) {
  return {gc::getInputClass(in), gc::getInputComplexity(in) != gc::hvReal};
}

bool isLiteral(const Input& in) { return in.which() == 2; }

bool libInteger(hvClassID c) { return c >= gc::hvInt8 && c <= gc::hvUInt64; }

// The library's class of an arithmetic result: an integer class wins, then single.
hvClassID libArith(hvClassID a, hvClassID b) {
  if (libInteger(a)) return a;
  if (libInteger(b)) return b;
  return (a == gc::hvSingle || b == gc::hvSingle) ? gc::hvSingle : gc::hvDouble;
}

hvClassID libFloat(hvClassID c) { return c == gc::hvSingle ? gc::hvSingle : gc::hvDouble; }

namespace {

bool isOneOf(std::string_view name, std::initializer_list<std::string_view> names) {
  for (const std::string_view n : names) {
    if (n == name) return true;
  }
  return false;
}

}  // namespace

// The class and complexity of what the library's operation gives for these inputs.
LibType libResult(std::string_view op, const std::vector<Input>& in) {
  if (isOneOf(op, {"eq", "ne", "lt", "le", "gt", "ge", "and", "or", "xor", "not", "isnan", "isinf",
                   "isfinite"})) {
    return {gc::hvLogical, false};
  }
  const LibType a = typeOf(in[0]);
  if (op == "complex") {
    if (in.size() == 2) return {libFloat(libArith(a.cls, typeOf(in[1]).cls)), true};
    if (a.complex || a.cls == gc::hvLogical) return {a.cls, false};
    return {a.cls, true};
  }
  if (in.size() == 2) {
    const LibType b = typeOf(in[1]);
    return {libArith(a.cls, b.cls), a.complex || b.complex};
  }
  if (a.complex) return {a.cls, !isOneOf(op, {"abs", "real", "imag", "angle"})};
  if (libInteger(a.cls)) return {a.cls, false};
  return {libFloat(a.cls), false};
}

}  // namespace gpufuse
