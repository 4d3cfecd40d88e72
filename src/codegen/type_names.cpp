/*
 * Turns a class ID and a complexity into a type name for KORVEX, CUDA or C++, all from one
 * constant table. rowOf picks the row, the detail functions pick a column and return a view of
 * static text, and the public functions copy that view into a string the caller owns. A class
 * without a type gives "unknown" in each language instead of an error.
 */
#include <string>
#include <string_view>

#include "codegen/type_tables.hpp"
#include "gpucompiler/type_names.hpp"

namespace gpucompiler {

namespace {

// The rows are filled by position, so the order of these fields must match the columns of kRows.
struct TypeNameRow {
  std::string_view korvex;
  std::string_view cudaReal;
  std::string_view cudaComplex;
  std::string_view cppReal;
  std::string_view cppComplex;
};

constexpr std::string_view kUnknown = "unknown";

// Rows for the class values 3 to 15; 4 and 5 have no type.
constexpr TypeNameRow kRows[] = {
    {"logical", "bool", "bool", "bool", "bool"},
    {kUnknown, kUnknown, kUnknown, kUnknown, kUnknown},
    {kUnknown, kUnknown, kUnknown, kUnknown, kUnknown},
    {"double", "double", "double2", "double", "std::complex<double>"},
    {"single", "float", "float2", "float", "std::complex<float>"},
    {"int8", "char", "char2", "char", "std::complex<char>"},
    {"uint8", "unsigned char", "uchar2", "unsigned char", "std::complex<unsigned char>"},
    {"int16", "short", "short2", "short", "std::complex<short>"},
    {"uint16", "unsigned short", "ushort2", "unsigned short", "std::complex<unsigned short>"},
    {"int32", "int", "int2", "int", "std::complex<int>"},
    {"uint32", "unsigned int", "uint2", "unsigned int", "std::complex<unsigned int>"},
    {"int64", "long long", "longlong2", "long long", "std::complex<long long>"},
    {"uint64", "unsigned long long", "ulonglong2", "unsigned long long",
     "std::complex<unsigned long long>"},
};

constexpr TypeNameRow kUnknownRow = {kUnknown, kUnknown, kUnknown, kUnknown, kUnknown};

// The range check comes before the indexing, so values outside the table get kUnknownRow. With
// hvLogical at 3, value 6 reads kRows[3], the "double" row.
constexpr const TypeNameRow& rowOf(hvClassID classID) noexcept {
  const auto value = static_cast<std::int32_t>(classID);
  return value >= hvLogical && value <= hvUInt64 ? kRows[value - hvLogical] : kUnknownRow;
}

}  // namespace

// Complexity is ignored: real and complex values share one KORVEX name.
std::string_view detail::korvexTypeName(hvClassID classID, hvComplexity) noexcept {
  return rowOf(classID).korvex;
}

std::string_view detail::cudaTypeName(hvClassID classID, hvComplexity complexity) noexcept {
  const TypeNameRow& row = rowOf(classID);
  // Anything other than hvReal takes the complex column, so class value 6 gives "double" or
  // "double2".
  return complexity == hvReal ? row.cudaReal : row.cudaComplex;
}

std::string_view detail::cppTypeName(hvClassID classID, hvComplexity complexity) noexcept {
  const TypeNameRow& row = rowOf(classID);
  return complexity == hvReal ? row.cppReal : row.cppComplex;
}

std::string getKORVEXTypename(hvClassID classID, hvComplexity complexity) {
  return std::string(detail::korvexTypeName(classID, complexity));
}

std::string getCUDATypename(hvClassID classID, hvComplexity complexity) {
  return std::string(detail::cudaTypeName(classID, complexity));
}

std::string getCppTypename(hvClassID classID, hvComplexity complexity) {
  return std::string(detail::cppTypeName(classID, complexity));
}

}  // namespace gpucompiler
