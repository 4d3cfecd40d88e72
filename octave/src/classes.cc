/*
 * Maps the class tag to its names, its storage in the kernel and its integer properties. The
 * functions are stateless switches and comparisons, and some lean on others: typeName builds
 * integer names from className, and bytes is computed from digits. A new enumerator needs a look
 * at each of them, since several have a fallback that would accept it silently.
 */
#include "classes.h"

namespace gpufuse {

namespace gc = gpucompiler;

const char* className(Cls c) {
  switch (c) {
    case Cls::kLogical:
      return "logical";
    case Cls::kChar:
      return "char";
    case Cls::kDouble:
      return "double";
    case Cls::kSingle:
      return "single";
    case Cls::kInt8:
      return "int8";
    case Cls::kUInt8:
      return "uint8";
    case Cls::kInt16:
      return "int16";
    case Cls::kUInt16:
      return "uint16";
    case Cls::kInt32:
      return "int32";
    case Cls::kUInt32:
      return "uint32";
    case Cls::kInt64:
      return "int64";
    case Cls::kUInt64:
      return "uint64";
  }
  return "?";
}

// Relies on the order of the enumerators: the integer classes start at kInt8 and nothing else
// follows them. A non-integer class added after kInt8 would count as an integer.
bool isInteger(Cls c) { return c >= Cls::kInt8; }
bool isFloat(Cls c) { return c == Cls::kDouble || c == Cls::kSingle; }

gc::hvClassID storageClass(Cls c) {
  switch (c) {
    case Cls::kLogical:
      return gc::hvLogical;
    // Characters are read as unsigned bytes, so a byte with its top bit set is a value from 128 to
    // 255, not a negative one.
    case Cls::kChar:
      return gc::hvUInt8;
    case Cls::kDouble:
      return gc::hvDouble;
    case Cls::kSingle:
      return gc::hvSingle;
    case Cls::kInt8:
      return gc::hvInt8;
    case Cls::kUInt8:
      return gc::hvUInt8;
    case Cls::kInt16:
      return gc::hvInt16;
    case Cls::kUInt16:
      return gc::hvUInt16;
    case Cls::kInt32:
      return gc::hvInt32;
    case Cls::kUInt32:
      return gc::hvUInt32;
    case Cls::kInt64:
      return gc::hvInt64;
    case Cls::kUInt64:
      return gc::hvUInt64;
  }
  return gc::hvDouble;
}

// The complex flag changes the name only for double and single, and a char is sq_string whatever
// its shape. For example, a complex single array gives "float complex matrix" and an int8 scalar
// "int8 scalar".
std::string typeName(Cls cls, bool complex, bool scalar) {
  const std::string shape = scalar ? "scalar" : "matrix";
  switch (cls) {
    case Cls::kDouble:
      return complex ? "complex " + shape : shape;
    case Cls::kSingle:
      return complex ? "float complex " + shape : "float " + shape;
    case Cls::kLogical:
      return scalar ? "bool" : "bool matrix";
    case Cls::kChar:
      return "sq_string";
    default:
      return std::string(className(cls)) + " " + shape;
  }
}

bool isSigned(Cls c) {
  return c == Cls::kInt8 || c == Cls::kInt16 || c == Cls::kInt32 || c == Cls::kInt64;
}
bool is64(Cls c) { return c == Cls::kInt64 || c == Cls::kUInt64; }
int digits(Cls c) {  // bits of the magnitude, as std::numeric_limits<T>::digits
  switch (c) {
    case Cls::kInt8:
      return 7;
    case Cls::kUInt8:
      return 8;
    case Cls::kInt16:
      return 15;
    case Cls::kUInt16:
      return 16;
    case Cls::kInt32:
      return 31;
    case Cls::kUInt32:
      return 32;
    case Cls::kInt64:
      return 63;
    // Serves kUInt64, but the non-integer classes land here too, so the result has a meaning only
    // where isInteger holds.
    default:
      return 64;
  }
}
// Adding 1 counts the sign bit of a signed class and is lost in the division for an unsigned one:
// int16 gives (15 + 1) / 8 = 2, uint16 gives (16 + 1) / 8 = 2.
int bytes(Cls c) { return (digits(c) + 1) / 8; }

}  // namespace gpufuse
