// Elements of every class as the kernels' buffers hold them, written from and read into one
// exact representation, and compared the way the tests need: bit for bit, or within some units
// in the last place.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iomanip>
#include <limits>
#include <sstream>
#include <string>

#include "gpucompiler/nodes.hpp"

namespace element_values {

using gpucompiler::hvClassID;
using gpucompiler::hvComplexity;

// A value of any class: long double holds every int64, uint64, double and float exactly.
struct Number {
  long double re = 0;
  long double im = 0;
};

inline bool isComplex(hvComplexity complexity) { return complexity != gpucompiler::hvReal; }

inline std::size_t realBytes(hvClassID classID) {
  switch (classID) {
    case gpucompiler::hvLogical:
    case gpucompiler::hvInt8:
    case gpucompiler::hvUInt8:
      return 1;
    case gpucompiler::hvInt16:
    case gpucompiler::hvUInt16:
      return 2;
    case gpucompiler::hvSingle:
    case gpucompiler::hvInt32:
    case gpucompiler::hvUInt32:
      return 4;
    default:
      return 8;
  }
}

// Bytes of one element in a host's buffer: a logical is one byte, a complex value two parts.
inline std::size_t elementBytes(hvClassID classID, hvComplexity complexity) {
  const bool twoParts = isComplex(complexity) && classID != gpucompiler::hvLogical;
  return realBytes(classID) * (twoParts ? 2 : 1);
}

template <typename T>
void put(unsigned char* at, T value) {
  std::memcpy(at, &value, sizeof value);
}

template <typename T>
T get(const unsigned char* at) {
  T value;
  std::memcpy(&value, at, sizeof value);
  return value;
}

inline void storeReal(hvClassID classID, long double value, unsigned char* at) {
  switch (classID) {
    case gpucompiler::hvLogical:
      put<std::uint8_t>(at, value != 0 ? 1 : 0);
      break;
    case gpucompiler::hvDouble:
      put(at, static_cast<double>(value));
      break;
    case gpucompiler::hvSingle:
      put(at, static_cast<float>(value));
      break;
    case gpucompiler::hvInt8:
      put(at, static_cast<std::int8_t>(value));
      break;
    case gpucompiler::hvUInt8:
      put(at, static_cast<std::uint8_t>(value));
      break;
    case gpucompiler::hvInt16:
      put(at, static_cast<std::int16_t>(value));
      break;
    case gpucompiler::hvUInt16:
      put(at, static_cast<std::uint16_t>(value));
      break;
    case gpucompiler::hvInt32:
      put(at, static_cast<std::int32_t>(value));
      break;
    case gpucompiler::hvUInt32:
      put(at, static_cast<std::uint32_t>(value));
      break;
    case gpucompiler::hvInt64:
      put(at, static_cast<std::int64_t>(value));
      break;
    default:
      put(at, static_cast<std::uint64_t>(value));
      break;
  }
}

inline long double loadReal(hvClassID classID, const unsigned char* at) {
  switch (classID) {
    case gpucompiler::hvLogical:
      return get<std::uint8_t>(at);
    case gpucompiler::hvDouble:
      return get<double>(at);
    case gpucompiler::hvSingle:
      return get<float>(at);
    case gpucompiler::hvInt8:
      return get<std::int8_t>(at);
    case gpucompiler::hvUInt8:
      return get<std::uint8_t>(at);
    case gpucompiler::hvInt16:
      return get<std::int16_t>(at);
    case gpucompiler::hvUInt16:
      return get<std::uint16_t>(at);
    case gpucompiler::hvInt32:
      return get<std::int32_t>(at);
    case gpucompiler::hvUInt32:
      return get<std::uint32_t>(at);
    case gpucompiler::hvInt64:
      return static_cast<long double>(get<std::int64_t>(at));
    default:
      return static_cast<long double>(get<std::uint64_t>(at));
  }
}

inline void store(hvClassID classID, hvComplexity complexity, const Number& value,
                  unsigned char* at) {
  storeReal(classID, value.re, at);
  if (elementBytes(classID, complexity) != realBytes(classID)) {
    storeReal(classID, value.im, at + realBytes(classID));
  }
}

inline Number load(hvClassID classID, hvComplexity complexity, const unsigned char* at) {
  Number value{loadReal(classID, at), 0};
  if (elementBytes(classID, complexity) != realBytes(classID)) {
    value.im = loadReal(classID, at + realBytes(classID));
  }
  return value;
}

// Units in the last place of `value` in the class's precision.
inline long double ulp(hvClassID classID, long double value) {
  const long double magnitude = std::fabs(value);
  if (classID == gpucompiler::hvSingle) {
    const float f = static_cast<float>(magnitude);
    return std::nextafter(f, std::numeric_limits<float>::infinity()) - f;
  }
  const double d = static_cast<double>(magnitude);
  return std::nextafter(d, std::numeric_limits<double>::infinity()) - d;
}

inline bool sameReal(hvClassID classID, long double expected, long double actual, int ulps) {
  if (std::isnan(expected) || std::isnan(actual)) return std::isnan(expected) && std::isnan(actual);
  if (expected == actual) return std::signbit(expected) == std::signbit(actual);
  if (ulps == 0 || std::isinf(expected) || std::isinf(actual)) return false;
  return std::fabs(expected - actual) <= ulps * ulp(classID, expected);
}

// Equal values: NaN equals NaN, zeros of two signs differ; within `ulps` units in the last place
// of the expected value for floating point.
inline bool same(hvClassID classID, const Number& expected, const Number& actual, int ulps = 0) {
  return sameReal(classID, expected.re, actual.re, ulps) &&
         sameReal(classID, expected.im, actual.im, ulps);
}

inline std::string show(const Number& value) {
  std::ostringstream text;
  text << std::setprecision(21) << value.re;
  if (value.im != 0 || std::signbit(value.im))
    text << (value.im < 0 ? " - " : " + ") << std::fabs(value.im) << "i";
  return text.str();
}

}  // namespace element_values
