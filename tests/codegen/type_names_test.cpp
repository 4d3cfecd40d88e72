// The type names of every element class in the three targets.
#include <cstdint>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "gpucompiler/type_names.hpp"

namespace gc = gpucompiler;

namespace {

// The cast lets the tables hold plain int32 values, so the tests can also pass ones such as -6, 17
// and the two int32 limits.
gc::hvClassID classOf(std::int32_t value) { return static_cast<gc::hvClassID>(value); }
gc::hvComplexity complexityOf(std::int32_t value) { return static_cast<gc::hvComplexity>(value); }

// One row holds the names expected for a class. The real columns are compared at hvReal, the
// complex ones at each value of kComplexValues.
struct NamedClass {
  std::int32_t classValue;
  // A single column serves both kinds because the KORVEX name does not depend on complexity: class
  // 7 is "single" either way.
  const char* korvex;
  const char* cudaReal;
  const char* cudaComplex;
  const char* cppReal;
  const char* cppComplex;
};

// Class 3 is the one row whose CUDA and C++ names stay the same for complex: "bool", with no
// vector type and no std::complex around it.
const NamedClass kNamedClasses[] = {
    {3, "logical", "bool", "bool", "bool", "bool"},
    {6, "double", "double", "double2", "double", "std::complex<double>"},
    {7, "single", "float", "float2", "float", "std::complex<float>"},
    {8, "int8", "char", "char2", "char", "std::complex<char>"},
    {9, "uint8", "unsigned char", "uchar2", "unsigned char", "std::complex<unsigned char>"},
    {10, "int16", "short", "short2", "short", "std::complex<short>"},
    {11, "uint16", "unsigned short", "ushort2", "unsigned short", "std::complex<unsigned short>"},
    {12, "int32", "int", "int2", "int", "std::complex<int>"},
    {13, "uint32", "unsigned int", "uint2", "unsigned int", "std::complex<unsigned int>"},
    {14, "int64", "long long", "longlong2", "long long", "std::complex<long long>"},
    {15, "uint64", "unsigned long long", "ulonglong2", "unsigned long long",
     "std::complex<unsigned long long>"},
};

// Every non-zero complexity counts as complex, whatever its value.
const std::int32_t kComplexValues[] = {1, 2, -1, std::numeric_limits<std::int32_t>::max(),
                                       std::numeric_limits<std::int32_t>::min()};

TEST(TypeNames, EveryNamedClassInEveryTarget) {
  for (const NamedClass& row : kNamedClasses) {
    SCOPED_TRACE("class " + std::to_string(row.classValue));
    const gc::hvClassID classID = classOf(row.classValue);
    EXPECT_EQ(row.korvex, gc::getKORVEXTypename(classID, gc::hvReal));
    EXPECT_EQ(row.cudaReal, gc::getCUDATypename(classID, gc::hvReal));
    EXPECT_EQ(row.cppReal, gc::getCppTypename(classID, gc::hvReal));
    for (std::int32_t complexity : kComplexValues) {
      // This trace nests inside the class trace, so a failure here reports both values.
      SCOPED_TRACE("complexity " + std::to_string(complexity));
      EXPECT_EQ(row.korvex, gc::getKORVEXTypename(classID, complexityOf(complexity)));
      EXPECT_EQ(row.cudaComplex, gc::getCUDATypename(classID, complexityOf(complexity)));
      EXPECT_EQ(row.cppComplex, gc::getCppTypename(classID, complexityOf(complexity)));
    }
  }
}

TEST(TypeNames, ClassesWithoutANameAreUnknownInEveryTarget) {
  // The values surround the named ones: 2 and 4 sit beside 3, while 5 and 16 bound the run from 6
  // to 15. -6 has the magnitude of a named class, so a lookup that dropped the sign would find a
  // name for it.
  const std::int32_t unnamed[] = {0,
                                  1,
                                  2,
                                  4,
                                  5,
                                  16,
                                  17,
                                  -1,
                                  -6,
                                  std::numeric_limits<std::int32_t>::min(),
                                  std::numeric_limits<std::int32_t>::max()};
  // Each class is paired with each complexity, which shows that a complex value does not wrap the
  // fallback, as in "std::complex<unknown>".
  const std::int32_t complexities[] = {0, 1, 2, -1};
  for (std::int32_t classValue : unnamed) {
    for (std::int32_t complexity : complexities) {
      SCOPED_TRACE("class " + std::to_string(classValue) + ", complexity " +
                   std::to_string(complexity));
      EXPECT_EQ("unknown", gc::getKORVEXTypename(classOf(classValue), complexityOf(complexity)));
      EXPECT_EQ("unknown", gc::getCUDATypename(classOf(classValue), complexityOf(complexity)));
      EXPECT_EQ("unknown", gc::getCppTypename(classOf(classValue), complexityOf(complexity)));
    }
  }
}

}  // namespace
