/*
 * Turns an Octave argument into what a kernel reads: a class tag and a plain pointer to its
 * elements. classOf comes first and refuses values without a tag; elementsOf then uses that tag to
 * pick the array accessor and passes the array to hold. The pointer is good only while the entry
 * that hold appends to the caller's vector exists, so that vector must outlive the run.
 */
#include "arguments.h"

#include <utility>

namespace gpufuse {

bool classOf(const octave_value& v, Cls& cls) {
  // Tested before the classes, because a sparse matrix can also answer true to is_double_type or
  // islogical although its elements are not stored as one full block.
  if (v.issparse()) return false;
  if (v.is_double_type())
    cls = Cls::kDouble;
  else if (v.is_single_type())
    cls = Cls::kSingle;
  else if (v.islogical())
    cls = Cls::kLogical;
  else if (v.is_char_matrix() || v.is_string())
    cls = Cls::kChar;
  else if (v.is_int8_type())
    cls = Cls::kInt8;
  else if (v.is_uint8_type())
    cls = Cls::kUInt8;
  else if (v.is_int16_type())
    cls = Cls::kInt16;
  else if (v.is_uint16_type())
    cls = Cls::kUInt16;
  else if (v.is_int32_type())
    cls = Cls::kInt32;
  else if (v.is_uint32_type())
    cls = Cls::kUInt32;
  else if (v.is_int64_type())
    cls = Cls::kInt64;
  else if (v.is_uint64_type())
    cls = Cls::kUInt64;
  else
    return false;
  return true;
}

namespace {

// The elements of an argument, without copying an ordinary array: the returned array shares
// the value's memory, and `keep` holds it for the run.
template <class A>
const void* hold(std::vector<std::shared_ptr<void>>& keep, A&& array) {
  // The array handle moves to the heap; shared_ptr<void> hides its type but still runs the right
  // destructor, so one vector can hold arrays of different classes.
  auto p = std::make_shared<std::decay_t<A>>(std::forward<A>(array));
  keep.push_back(p);
  return p->data();
}

}  // namespace

const void* elementsOf(const octave_value& v, Cls cls, bool complex,
                       std::vector<std::shared_ptr<void>>& keep) {
  switch (cls) {
    // The complex flag matters for double and single only; the other classes ignore it.
    case Cls::kDouble:
      if (complex) return hold(keep, v.complex_array_value());
      return hold(keep, v.array_value());
    case Cls::kSingle:
      if (complex) return hold(keep, v.float_complex_array_value());
      return hold(keep, v.float_array_value());
    case Cls::kLogical:
      return hold(keep, v.bool_array_value());
    case Cls::kChar:
      return hold(keep, v.char_array_value());
    case Cls::kInt8:
      return hold(keep, v.int8_array_value());
    case Cls::kUInt8:
      return hold(keep, v.uint8_array_value());
    case Cls::kInt16:
      return hold(keep, v.int16_array_value());
    case Cls::kUInt16:
      return hold(keep, v.uint16_array_value());
    case Cls::kInt32:
      return hold(keep, v.int32_array_value());
    case Cls::kUInt32:
      return hold(keep, v.uint32_array_value());
    case Cls::kInt64:
      return hold(keep, v.int64_array_value());
    case Cls::kUInt64:
      return hold(keep, v.uint64_array_value());
  }
  return nullptr;
}

}  // namespace gpufuse
