/*
 * Finds the OpenCL type of a class by subtracting the logical class's number and reading that row
 * of a constant table, then choosing its real or complex half. The pointer returned refers to
 * static storage, so it stays valid for the whole run and must not be freed.
 */
#include "kernels/write/opencl_types.hpp"

#include <cstdint>
#include <iterator>

namespace gpucompiler::kernels::detail {

namespace {

// Rows by class; the logical class has one type whatever the complexity.
struct TypeRow {
  OpenClType real;
  OpenClType complex;
};
// The position of a row is its meaning: row = class number minus hvLogical. The two empty rows
// keep the later ones aligned, so that double, three above logical, lands on row 3.
const TypeRow kTypes[] = {
    {{"uchar", "logical", 1, false, false, false}, {"uchar", "logical", 1, false, false, false}},
    {{}, {}},
    {{}, {}},
    {{"double", "double", 8, true, false, false}, {"double2", "cdouble", 16, true, true, false}},
    {{"float", "single", 4, false, false, false}, {"float2", "csingle", 8, false, true, false}},
    {{"char", "int8", 1, false, false, true}, {"char2", "cint8", 2, false, true, true}},
    {{"uchar", "uint8", 1, false, false, true}, {"uchar2", "cuint8", 2, false, true, true}},
    {{"short", "int16", 2, false, false, true}, {"short2", "cint16", 4, false, true, true}},
    {{"ushort", "uint16", 2, false, false, true}, {"ushort2", "cuint16", 4, false, true, true}},
    {{"int", "int32", 4, false, false, true}, {"int2", "cint32", 8, false, true, true}},
    {{"uint", "uint32", 4, false, false, true}, {"uint2", "cuint32", 8, false, true, true}},
    {{"long", "int64", 8, false, false, true}, {"long2", "cint64", 16, false, true, true}},
    {{"ulong", "uint64", 8, false, false, true}, {"ulong2", "cuint64", 16, false, true, true}},
};
constexpr std::int32_t kFirstClass = hvLogical;

}  // namespace

const OpenClType* openClType(hvClassID classID, hvComplexity complexity) noexcept {
  const std::int32_t row = static_cast<std::int32_t>(classID) - kFirstClass;
  // The row is signed, so a class below logical gives a negative number and is refused here.
  if (row < 0 || row >= static_cast<std::int32_t>(std::size(kTypes))) return nullptr;
  const TypeRow& types = kTypes[row];
  const OpenClType& type = complexity == hvReal ? types.real : types.complex;
  // An empty name marks a row that only fills a gap.
  return type.name.empty() ? nullptr : &type;
}

}  // namespace gpucompiler::kernels::detail
