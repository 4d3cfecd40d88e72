
/* gpucompiler reference element library for OpenCL C 1.2 */
#pragma OPENCL FP_CONTRACT OFF
#ifdef GPUCOMPILER_FP64
#pragma OPENCL EXTENSION cl_khr_fp64 : enable
#endif

/* Constants the function texts write as words, doubles as in C++ where the kernel has them.
   Some compilers define the built-in nan() as a macro; the library calls no nan(). */
#undef nan
#ifdef GPUCOMPILER_FP64
#define inf ((double)INFINITY)
#define nan ((double)NAN)
#else
#define inf INFINITY
#define nan NAN
#endif

#define GC_FN static inline

/* ---- operations of every class ---------------------------------------------------------- */

/* Comparisons and logical operations of a real class: results 0 or 1. */
#define GC_COMPARE(T, C) \
  GC_FN uchar eq_##C##_##C(T a, T b) { return a == b; } \
  GC_FN uchar ne_##C##_##C(T a, T b) { return a != b; } \
  GC_FN uchar lt_##C##_##C(T a, T b) { return a < b; } \
  GC_FN uchar le_##C##_##C(T a, T b) { return a <= b; } \
  GC_FN uchar gt_##C##_##C(T a, T b) { return a > b; } \
  GC_FN uchar ge_##C##_##C(T a, T b) { return a >= b; } \
  GC_FN uchar and_##C##_##C(T a, T b) { return a != 0 && b != 0; } \
  GC_FN uchar or_##C##_##C(T a, T b) { return a != 0 || b != 0; } \
  GC_FN uchar xor_##C##_##C(T a, T b) { return (a != 0) != (b != 0); } \
  GC_FN uchar not_##C(T a) { return a == 0; }

/* ---- logical ---------------------------------------------------------------------------- */

GC_COMPARE(uchar, logical)
GC_FN uchar isnan_logical(uchar a) { return 0; }
GC_FN uchar isinf_logical(uchar a) { return 0; }
GC_FN uchar isfinite_logical(uchar a) { return 1; }
GC_FN uchar signbit_logical(uchar a) { return 0; }

/* ---- integer classes: exact results rounded half away from zero, then saturated --------- */

/* The operations that are the same for signed and unsigned classes. */
#define GC_INTEGER(T, C) \
  GC_COMPARE(T, C) \
  GC_FN T plus_##C##_##C(T a, T b) { return add_sat(a, b); } \
  GC_FN T minus_##C##_##C(T a, T b) { return sub_sat(a, b); } \
  GC_FN T ldivide_##C##_##C(T a, T b) { return rdivide_##C##_##C(b, a); } \
  GC_FN T max_##C##_##C(T a, T b) { return max(a, b); } \
  GC_FN T min_##C##_##C(T a, T b) { return min(a, b); } \
  GC_FN T uplus_##C(T a) { return a; } \
  GC_FN T floor_##C(T a) { return a; } \
  GC_FN T ceil_##C(T a) { return a; } \
  GC_FN T round_##C(T a) { return a; } \
  GC_FN T fix_##C(T a) { return a; } \
  GC_FN T real_##C(T a) { return a; } \
  GC_FN T imag_##C(T a) { return 0; } \
  GC_FN T conj_##C(T a) { return a; } \
  GC_FN uchar isnan_##C(T a) { return 0; } \
  GC_FN uchar isinf_##C(T a) { return 0; } \
  GC_FN uchar isfinite_##C(T a) { return 1; } \
  /* The bit functions on the two's-complement bits. */ \
  GC_FN T bitand_##C##_##C(T a, T b) { return a & b; } \
  GC_FN T bitor_##C##_##C(T a, T b) { return a | b; } \
  GC_FN T bitxor_##C##_##C(T a, T b) { return a ^ b; } \
  /* Exact powers by repeated squaring: once a product saturates, every later one does, with \
     the sign of the exact value. */ \
  GC_FN T gc_power_##C(T a, T b) { \
    T result = 1; \
    T base = a; \
    while (b != 0) { \
      if ((b & 1) != 0) result = times_##C##_##C(result, base); \
      b /= 2; \
      if (b != 0) base = times_##C##_##C(base, base); \
    } \
    return result; \
  }

/* Signed classes; UT is the unsigned type of the same width. */
#define GC_SIGNED(T, C, UT, TMIN, TMAX) \
  GC_FN T rdivide_##C##_##C(T a, T b) { \
    if (b == 0) return a > 0 ? TMAX : (a < 0 ? TMIN : 0); \
    const UT ua = a < 0 ? (UT)((UT)0 - (UT)a) : (UT)a; \
    const UT ub = b < 0 ? (UT)((UT)0 - (UT)b) : (UT)b; \
    UT q = ua / ub; \
    const UT r = ua % ub; \
    if (r >= (UT)(ub - r)) ++q; /* a remainder of half the divisor or more rounds away */ \
    if ((a < 0) != (b < 0)) return q > (UT)TMAX ? TMIN : (T)(-(T)q); \
    return q > (UT)TMAX ? TMAX : (T)q; \
  } \
  GC_FN T mod_##C##_##C(T a, T b) { \
    if (b == 0) return a; \
    if (b == -1) return 0; \
    T r = a % b; \
    if (r != 0 && (r < 0) != (b < 0)) r += b; \
    return r; \
  } \
  GC_FN T rem_##C##_##C(T a, T b) { return b == 0 || b == -1 ? 0 : a % b; } \
  GC_FN T uminus_##C(T a) { return sub_sat((T)0, a); } \
  GC_FN T abs_##C(T a) { return a < 0 ? sub_sat((T)0, a) : a; } \
  GC_FN T sign_##C(T a) { return a > 0 ? 1 : (a < 0 ? -1 : 0); } \
  GC_FN T angle_##C(T a) { return a < 0 ? 3 : 0; } /* pi, rounded */ \
  GC_FN uchar signbit_##C(T a) { return a < 0; } \
  GC_INTEGER(T, C) \
  GC_FN T power_##C##_##C(T a, T b) { \
    if (b >= 0) return gc_power_##C(a, b); \
    /* A negative power of a whole number other than 0 and +-1 is at most a half in \
       magnitude: a half (+-2 to the -1) rounds away from zero, anything smaller to 0. */ \
    if (a == 0) return TMAX; \
    if (a == 1) return 1; \
    if (a == -1) return (b & 1) != 0 ? -1 : 1; \
    if (b == -1 && (a == 2 || a == -2)) return a / 2; \
    return 0; \
  }

/* Unsigned classes. */
#define GC_UNSIGNED(T, C, TMAX) \
  GC_FN T rdivide_##C##_##C(T a, T b) { \
    if (b == 0) return a > 0 ? TMAX : 0; \
    T q = a / b; \
    const T r = a % b; \
    if (r >= (T)(b - r)) ++q; \
    return q; \
  } \
  GC_FN T mod_##C##_##C(T a, T b) { return b == 0 ? a : a % b; } \
  GC_FN T rem_##C##_##C(T a, T b) { return b == 0 ? 0 : a % b; } \
  GC_FN T uminus_##C(T a) { return 0; } \
  GC_FN T abs_##C(T a) { return a; } \
  GC_FN T sign_##C(T a) { return a > 0 ? 1 : 0; } \
  GC_FN T angle_##C(T a) { return 0; } \
  GC_FN uchar signbit_##C(T a) { return 0; } \
  GC_INTEGER(T, C) \
  GC_FN T power_##C##_##C(T a, T b) { return gc_power_##C(a, b); }

/* Products of the narrow classes in a type that holds every exact product. */
#define GC_TIMES_WIDE(T, C, W) \
  GC_FN T times_##C##_##C(T a, T b) { return convert_##T##_sat((W)a * (W)b); }

GC_TIMES_WIDE(char, int8, long)
GC_TIMES_WIDE(uchar, uint8, ulong)
GC_TIMES_WIDE(short, int16, long)
GC_TIMES_WIDE(ushort, uint16, ulong)
GC_TIMES_WIDE(int, int32, long)
GC_TIMES_WIDE(uint, uint32, ulong)

/* 64-bit products: the high half tells whether the exact product fits. */
GC_FN long times_int64_int64(long a, long b) {
  const ulong low = (ulong)a * (ulong)b;
  const long high = mul_hi(a, b);
  if (high == ((long)low >> 63)) return (long)low;
  return (a < 0) != (b < 0) ? LONG_MIN : LONG_MAX;
}
GC_FN ulong times_uint64_uint64(ulong a, ulong b) {
  return mul_hi(a, b) != 0 ? ULONG_MAX : a * b;
}

/* Floating point to an integer class: rounded half away from zero, saturated, NaN gives 0. The
   NaN test comes first: compilers fold a saturating conversion of a constant NaN unreliably. */
#define GC_FROM_FLOATING(T, C, F, FC) \
  GC_FN T gc_##C##_of_##FC(F x) { return isnan(x) ? (T)0 : convert_##T##_sat(round(x)); }
#define GC_FROM_SINGLE(T, C) GC_FROM_FLOATING(T, C, float, single)
GC_FROM_SINGLE(char, int8)
GC_FROM_SINGLE(uchar, uint8)
GC_FROM_SINGLE(short, int16)
GC_FROM_SINGLE(ushort, uint16)
GC_FROM_SINGLE(int, int32)
GC_FROM_SINGLE(uint, uint32)
GC_FROM_SINGLE(long, int64)
GC_FROM_SINGLE(ulong, uint64)

GC_SIGNED(char, int8, uchar, CHAR_MIN, CHAR_MAX)
GC_UNSIGNED(uchar, uint8, UCHAR_MAX)
GC_SIGNED(short, int16, ushort, SHRT_MIN, SHRT_MAX)
GC_UNSIGNED(ushort, uint16, USHRT_MAX)
GC_SIGNED(int, int32, uint, INT_MIN, INT_MAX)
GC_UNSIGNED(uint, uint32, UINT_MAX)
GC_SIGNED(long, int64, ulong, LONG_MIN, LONG_MAX)
GC_UNSIGNED(ulong, uint64, ULONG_MAX)

/* ---- floating point: IEEE ------------------------------------------------------------- */

#define GC_FLOATING(T, C, T2, T3, CC) \
  GC_COMPARE(T, C) \
  GC_FN T plus_##C##_##C(T a, T b) { return a + b; } \
  GC_FN T minus_##C##_##C(T a, T b) { return a - b; } \
  GC_FN T times_##C##_##C(T a, T b) { return a * b; } \
  GC_FN T rdivide_##C##_##C(T a, T b) { return a / b; } \
  GC_FN T ldivide_##C##_##C(T a, T b) { return b / a; } \
  GC_FN T power_##C##_##C(T a, T b) { return pow(a, b); } \
  /* The whole number nearest a, halves rounded up, as the host rounds the quotients of mod and \
     rem. */ \
  GC_FN T gc_nearest_whole_##C(T a) { return floor(a + (T)0.5); } \
  /* mod (down) and rem as the host computes them: a - n * b with n the quotient rounded down or \
     toward zero, with the sign of b (mod) or of a (rem). A quotient within round-off of a whole \
     number k (|q - k| < eps |k|) gives an exact zero where b is not whole; a dividend equal to \
     the divisor gives +0; an infinite divisor gives NaN. */ \
  GC_FN T gc_remainder_##C(T a, T b, bool down) { \
    const T q = a / b; \
    if (q == 1) return 0; \
    const T sign = down ? b : a; \
    if (gc_nearest_whole_##C(b) != b) { \
      const T k = gc_nearest_whole_##C(q); \
      if (fabs(q - k) < GC_EPS_##C * fabs(k)) return copysign((T)0, sign); \
    } \
    return copysign(a - (down ? floor(q) : trunc(q)) * b, sign); \
  } \
  /* mod(a, 0) is a, rem(a, 0) NaN. */ \
  GC_FN T mod_##C##_##C(T a, T b) { return b == 0 ? a : gc_remainder_##C(a, b, true); } \
  GC_FN T rem_##C##_##C(T a, T b) { return b == 0 ? (T)NAN : gc_remainder_##C(a, b, false); } \
  /* A NaN loses to a number. */ \
  GC_FN T max_##C##_##C(T a, T b) { return isnan(a) ? b : (isnan(b) ? a : (a > b ? a : b)); } \
  GC_FN T min_##C##_##C(T a, T b) { return isnan(a) ? b : (isnan(b) ? a : (a < b ? a : b)); } \
  GC_FN T atan2_##C##_##C(T a, T b) { return atan2(a, b); } \
  GC_FN T hypot_##C##_##C(T a, T b) { return hypot(a, b); } \
  GC_FN T uminus_##C(T a) { return -a; } \
  GC_FN T uplus_##C(T a) { return a; } \
  GC_FN T abs_##C(T a) { return fabs(a); } \
  GC_FN T sign_##C(T a) { return a > 0 ? (T)1 : (a < 0 ? (T)-1 : a); } /* 0, -0, NaN stay */ \
  GC_FN T sqrt_##C(T a) { return sqrt(a); } \
  GC_FN T exp_##C(T a) { return exp(a); } \
  GC_FN T log_##C(T a) { return log(a); } \
  GC_FN T log2_##C(T a) { return log2(a); } \
  GC_FN T log10_##C(T a) { return log10(a); } \
  GC_FN T sin_##C(T a) { return sin(a); } \
  GC_FN T cos_##C(T a) { return cos(a); } \
  GC_FN T tan_##C(T a) { return tan(a); } \
  GC_FN T asin_##C(T a) { return asin(a); } \
  GC_FN T acos_##C(T a) { return acos(a); } \
  GC_FN T atan_##C(T a) { return atan(a); } \
  GC_FN T sinh_##C(T a) { return sinh(a); } \
  GC_FN T cosh_##C(T a) { return cosh(a); } \
  GC_FN T tanh_##C(T a) { return tanh(a); } \
  GC_FN T floor_##C(T a) { return floor(a); } \
  GC_FN T ceil_##C(T a) { return ceil(a); } \
  GC_FN T round_##C(T a) { return round(a); } \
  GC_FN T fix_##C(T a) { return trunc(a); } \
  GC_FN T real_##C(T a) { return a; } \
  GC_FN T imag_##C(T a) { return 0; } \
  GC_FN T conj_##C(T a) { return a; } \
  GC_FN T angle_##C(T a) { return atan2((T)0, a); } \
  GC_FN uchar isnan_##C(T a) { return isnan(a) != 0; } \
  GC_FN uchar isinf_##C(T a) { return isinf(a) != 0; } \
  GC_FN uchar isfinite_##C(T a) { return isfinite(a) != 0; } \
  GC_FN uchar signbit_##C(T a) { return signbit(a) != 0; } \
  /* gamma as the host gives it: infinite at the poles and at -inf, where tgamma gives NaN */ \
  GC_FN T gamma_##C(T a) { return a < 0 && floor(a) == a ? (T)INFINITY : tgamma(a); } \
  GC_FN T gammaln_##C(T a) { return lgamma(a); } \
  GC_FN T erf_##C(T a) { return erf(a); } \
  GC_FN T erfc_##C(T a) { return erfc(a); } \
  GC_FN T log1p_##C(T a) { return log1p(a); } \
  GC_FN T expm1_##C(T a) { return expm1(a); } \
  GC_FN T asinh_##C(T a) { return asinh(a); } \
  GC_FN T acosh_##C(T a) { return acosh(a); } \
  GC_FN T atanh_##C(T a) { return atanh(a); } \
  GC_FN T cbrt_##C(T a) { return cbrt(a); } \
  /* The inverse error functions: Halley's steps on erf(y) = p, or on log(erfc(y)) = log(p) \
     near 1, from Winitzki's approximation; w is log(1 - x^2). */ \
  GC_FN T gc_erf_solve_##C(T p, T w, bool upper) { \
    const T b = (T)4.330746750799873 + w / 2; \
    T y = sqrt(sqrt(b * b - w / (T)0.147) - b); \
    const T logP = upper ? log(p) : 0; \
    for (int step = 0; step < 3; ++step) { \
      const T slope = (upper ? (T)-1.1283791670955126 : (T)1.1283791670955126) * exp(-(y * y)); \
      if (upper) { \
        const T e = erfc(y); \
        const T g = log(e) - logP; \
        const T r = slope / e; \
        y = e > 0 ? y - 2 * g / (2 * r + g * (2 * y + r)) : y; \
      } else { \
        const T f = erf(y) - p; \
        y = y - f / (slope + y * f); \
      } \
    } \
    return y; \
  } \
  GC_FN T erfinv_##C(T a) { \
    const T m = fabs(a); \
    if (!(m < 1)) return m == 1 ? copysign((T)INFINITY, a) : (T)NAN; \
    if (m <= (T)0.5) return copysign(gc_erf_solve_##C(m, log1p(-(m * m)), false), a); \
    const T q = 1 - m; \
    return copysign(gc_erf_solve_##C(q, log(q) + log(2 - q), true), a); \
  } \
  GC_FN T erfcinv_##C(T a) { \
    if (!(a > 0 && a < 2)) return a == 0 ? (T)INFINITY : (a == 2 ? (T)-INFINITY : (T)NAN); \
    if (a >= (T)0.5 && a <= (T)1.5) return erfinv_##C(1 - a); \
    const T p = a < 1 ? a : 2 - a; \
    const T y = gc_erf_solve_##C(p, log(p) + log(2 - p), true); \
    return a < 1 ? y : -y; \
  } \
  GC_FN T2 complex_##C(T a) { return (T2)(a, 0); } \
  GC_FN T2 complex_##C##_##C(T a, T b) { return (T2)(a, b); } \
  GC_COMPLEX(T, C, T2, T3, CC)

/* ---- complex: two components, real part first ------------------------------------------- */

/* Products and quotients get the infinities and zeros of C99's Annex G where the formula gives
   NaN + NaN i: an infinite operand is boxed to parts of magnitude 1 or 0 with their signs, NaN
   parts of the other operand become zeros of their sign, and the formula is computed again,
   scaled. */
#define GC_COMPLEX(T, C, T2, T3, CC) \
  GC_FN T2 plus_##CC##_##CC(T2 a, T2 b) { return a + b; } \
  GC_FN T2 minus_##CC##_##CC(T2 a, T2 b) { return a - b; } \
  GC_FN bool gc_infinite_##CC(T2 a) { return isinf(a.x) || isinf(a.y); } \
  GC_FN bool gc_finite_##CC(T2 a) { return isfinite(a.x) && isfinite(a.y); } \
  GC_FN bool gc_both_nan_##CC(T2 a) { return isnan(a.x) && isnan(a.y); } \
  GC_FN T2 gc_box_##CC(T2 a) { \
    return (T2)(copysign(isinf(a.x) ? (T)1 : (T)0, a.x), copysign(isinf(a.y) ? (T)1 : (T)0, a.y)); \
  } \
  GC_FN T2 gc_no_nan_##CC(T2 a) { \
    return (T2)(isnan(a.x) ? copysign((T)0, a.x) : a.x, isnan(a.y) ? copysign((T)0, a.y) : a.y); \
  } \
  GC_FN T2 gc_product_##CC(T2 a, T2 b) { \
    return (T2)(a.x * b.x - a.y * b.y, a.x * b.y + a.y * b.x); \
  } \
  /* A product that is NaN + NaN i: infinite where a factor is infinite or a partial product \
     overflowed. */ \
  GC_FN T2 gc_product_recovered_##CC(T2 a, T2 b, T2 nan2) { \
    const bool ai = gc_infinite_##CC(a); \
    const bool bi = gc_infinite_##CC(b); \
    if (!ai && !bi) { \
      if (!isinf(a.x * b.x) && !isinf(a.y * b.y) && !isinf(a.x * b.y) && !isinf(a.y * b.x)) \
        return nan2; \
      a = gc_no_nan_##CC(a); \
      b = gc_no_nan_##CC(b); \
    } \
    if (ai) { \
      a = gc_box_##CC(a); \
      b = gc_no_nan_##CC(b); \
    } \
    if (bi) { \
      b = gc_box_##CC(b); \
      a = gc_no_nan_##CC(a); \
    } \
    return (T)INFINITY * gc_product_##CC(a, b); \
  } \
  GC_FN T2 times_##CC##_##CC(T2 a, T2 b) { \
    const T2 p = gc_product_##CC(a, b); \
    return gc_both_nan_##CC(p) ? gc_product_recovered_##CC(a, b, p) : p; \
  } \
  /* A real factor scales each part. */ \
  GC_FN T2 gc_scale_##CC(T2 a, T b) { return (T2)(a.x * b, a.y * b); } \
  /* A quotient that is NaN + NaN i: a / 0 is infinite, an infinite dividend over a finite \
     divisor infinite, a finite dividend over an infinite divisor zero. */ \
  GC_FN T2 gc_quotient_recovered_##CC(T2 a, T2 b, T2 nan2) { \
    if (b.x == 0 && b.y == 0 && !gc_both_nan_##CC(a)) return copysign((T)INFINITY, b.x) * a; \
    if (gc_infinite_##CC(a) && gc_finite_##CC(b)) { \
      a = gc_box_##CC(a); \
      return (T)INFINITY * (T2)(a.x * b.x + a.y * b.y, a.y * b.x - a.x * b.y); \
    } \
    if (gc_infinite_##CC(b) && gc_finite_##CC(a)) { \
      b = gc_box_##CC(b); \
      return (T)0 * (T2)(a.x * b.x + a.y * b.y, a.y * b.x - a.x * b.y); \
    } \
    return nan2; \
  } \
  /* Smith's division, which keeps the quotient of large parts finite. */ \
  GC_FN T2 rdivide_##CC##_##CC(T2 a, T2 b) { \
    T2 q; \
    if (fabs(b.x) >= fabs(b.y)) { \
      const T r = b.y / b.x; \
      const T d = b.x + b.y * r; \
      q = (T2)((a.x + a.y * r) / d, (a.y - a.x * r) / d); \
    } else { \
      const T r = b.x / b.y; \
      const T d = b.x * r + b.y; \
      q = (T2)((a.x * r + a.y) / d, (a.y * r - a.x) / d); \
    } \
    return gc_both_nan_##CC(q) ? gc_quotient_recovered_##CC(a, b, q) : q; \
  } \
  GC_FN T2 ldivide_##CC##_##CC(T2 a, T2 b) { return rdivide_##CC##_##CC(b, a); } \
  /* A real divisor divides each part. */ \
  GC_FN T2 gc_divide_parts_##CC(T2 a, T b) { return (T2)(a.x / b, a.y / b); } \
  GC_FN T2 uminus_##CC(T2 a) { return (T2)(-a.x, -a.y); } \
  GC_FN T2 uplus_##CC(T2 a) { return a; } \
  GC_FN T abs_##CC(T2 a) { return hypot(a.x, a.y); } \
  GC_FN T2 sign_##CC(T2 a) { \
    const T m = hypot(a.x, a.y); \
    return m == 0 ? a : (T2)(a.x / m, a.y / m); \
  } \
  GC_FN T real_##CC(T2 a) { return a.x; } \
  GC_FN T imag_##CC(T2 a) { return a.y; } \
  GC_FN T2 conj_##CC(T2 a) { return (T2)(a.x, -a.y); } \
  GC_FN T angle_##CC(T2 a) { return atan2(a.y, a.x); } \
  GC_FN T complex_##CC(T2 a) { return a.x; } /* a complex value becomes real: its real part */ \
  GC_FN T2 floor_##CC(T2 a) { return (T2)(floor(a.x), floor(a.y)); } \
  GC_FN T2 ceil_##CC(T2 a) { return (T2)(ceil(a.x), ceil(a.y)); } \
  GC_FN T2 round_##CC(T2 a) { return (T2)(round(a.x), round(a.y)); } \
  GC_FN T2 fix_##CC(T2 a) { return (T2)(trunc(a.x), trunc(a.y)); } \
  /* sqrt as the C library computes it: of finite parts sqrt((|x| + |z|) / 2) and the other part \
     from Im z / 2, of a quarter of z (then doubled) where a part passes a quarter of the largest \
     value, and of z scaled up where both parts are below twice the least normal one */ \
  GC_FN T2 sqrt_##CC(T2 a) { \
    if (isinf(a.y)) return (T2)(INFINITY, a.y); /* any real part */ \
    if (a.x == 0 && a.y == 0) return (T2)(0, a.y); \
    if (!isfinite(a.x) || isnan(a.y)) { \
      const T t = sqrt((fabs(a.x) + hypot(a.x, a.y)) / 2); \
      if (a.x >= 0) return (T2)(t, a.y / (2 * t)); \
      return (T2)(fabs(a.y) / (2 * t), copysign(t, a.y)); \
    } \
    if (a.y == 0) return a.x < 0 ? (T2)(0, copysign(sqrt(-a.x), a.y)) : (T2)(sqrt(a.x), a.y); \
    if (a.x == 0) { \
      const T ay = fabs(a.y); \
      const T r = ay >= 2 * (T)GC_MIN_##C ? sqrt((T)0.5 * ay) : (T)0.5 * sqrt(2 * ay); \
      return (T2)(r, copysign(r, a.y)); \
    } \
    T x = a.x; \
    T y = a.y; \
    T back = 1; /* the factor of the result: 2 after a quarter, or the scale up's inverse */ \
    int down = 0; \
    if (fabs(x) > (T)GC_MAX_##C / 4) { \
      down = 1; \
      x *= (T)0.25; \
      y *= (T)0.25; \
    } \
    if (fabs(y) > (T)GC_MAX_##C / 4) { \
      down = 1; \
      x = fabs(x) >= 4 * (T)GC_MIN_##C ? x * (T)0.25 : 0; \
      y *= (T)0.25; \
    } else if (fabs(x) < 2 * (T)GC_MIN_##C && fabs(y) < 2 * (T)GC_MIN_##C) { \
      x *= (T)GC_SQRT_SCALE_UP_##C; \
      y *= (T)GC_SQRT_SCALE_UP_##C; \
      back = (T)GC_SQRT_SCALE_BACK_##C; \
    } \
    if (down) back = 2; \
    const T d = hypot(x, y); \
    T r; \
    T s; \
    if (x > 0) { \
      r = sqrt((T)0.5 * (d + x)); \
      if (down && fabs(y) < 1) { /* y / 2r would lose digits below the least normal */ \
        s = y / r; \
        r *= 2; \
        back = 1; \
      } else { \
        s = (T)0.5 * (y / r); \
      } \
    } else { \
      s = sqrt((T)0.5 * (d - x)); \
      if (down && fabs(y) < 1) { \
        r = fabs(y / s); \
        s *= 2; \
        back = 1; \
      } else { \
        r = fabs((T)0.5 * (y / s)); \
      } \
    } \
    return (T2)(r * back, copysign(s * back, y)); \
  } \
  GC_FN T2 exp_##CC(T2 a) { \
    /* e^-inf is 0 whatever the angle */ \
    if (isinf(a.x) && !isfinite(a.y)) \
      return a.x < 0 ? (T2)(0, copysign((T)0, a.y)) : (T2)(a.x, NAN); \
    const T m = exp(a.x); \
    if (a.y == 0) return (T2)(m, a.y); \
    return (T2)(m * cos(a.y), m * sin(a.y)); \
  } \
  /* x^2 as hi + lo exactly (Veltkamp's split, Dekker's product), a + b as the sum and its error, \
     and x^2 + y^2 - 1 for |x| >= |y|, |x| <= 2 as the rounded sum of the exact parts */ \
  GC_FN T gc_square_lo_##CC(T x, T hi) { \
    const T c = (T)GC_SPLIT_##C * x; \
    const T h = c - (c - x); \
    const T l = x - h; \
    return ((h * h - hi) + 2 * (h * l)) + l * l; \
  } \
  GC_FN T gc_two_sum_##CC(T a, T b, T* e) { \
    const T s = a + b; \
    const T bb = s - a; \
    *e = (a - (s - bb)) + (b - bb); \
    return s; \
  } \
  GC_FN T gc_norm_square_minus_one_##CC(T x, T y) { \
    const T xh = x * x; \
    const T yh = y * y; \
    T e1, e2, e3, e4; \
    T s = gc_two_sum_##CC(xh, -1, &e1); \
    s = gc_two_sum_##CC(s, yh, &e2); \
    s = gc_two_sum_##CC(s, gc_square_lo_##CC(x, xh), &e3); \
    s = gc_two_sum_##CC(s, gc_square_lo_##CC(y, yh), &e4); \
    return s + ((e1 + e2) + (e3 + e4)); \
  } \
  /* log |z|: by log1p of |z|^2 - 1 near |z| = 1, scaled where |z| would overflow or lose \
     digits below the least normal number */ \
  GC_FN T gc_log_abs_##CC(T x, T y) { \
    x = fabs(x); \
    y = fabs(y); \
    const T m = x > y ? x : y; \
    const T n = x > y ? y : x; \
    if (m <= (T)1.4) { \
      const T h = hypot(x, y); \
      if (h >= (T)0.7 && h <= (T)1.4) return (T)0.5 * log1p(gc_norm_square_minus_one_##CC(m, n)); \
    } \
    if (m > (T)GC_SCALE_DOWN_ABOVE_##C) \
      return log(hypot(x * (T)0.25, y * (T)0.25)) + 2 * (T)GC_LN2_##C; \
    if (m < (T)GC_SCALE_UP_BELOW_##C) \
      return log(hypot(x * (T)GC_SCALE_UP_##C, y * (T)GC_SCALE_UP_##C)) - (T)GC_LOG_SCALE_UP_##C; \
    return log(hypot(x, y)); \
  } \
  GC_FN T2 log_##CC(T2 a) { return (T2)(gc_log_abs_##CC(a.x, a.y), atan2(a.y, a.x)); } \
  /* log z with each part divided by log 2 or log 10, as the host computes it */ \
  GC_FN T2 log2_##CC(T2 a) { return log_##CC(a) / (T)GC_LN2_##C; } \
  GC_FN T2 log10_##CC(T2 a) { return log_##CC(a) / (T)GC_LN10_##C; } \
  /* e^|x| / 2 times the cosine and sine in c, for |x| beyond t, where sinh x and cosh x \
     overflow before their products do: e^t / 2, e^t again while |x| - t passes t, then \
     e^(|x| - kt), or the largest finite value beyond 3t, in the C library's order */ \
  GC_FN T2 gc_times_half_exp_##CC(T ax, T2 c) { \
    const T t = (T)GC_EXP_STEP_##C; \
    const T et = exp(t); \
    ax -= t; \
    c *= et / 2; \
    if (ax > t) { \
      ax -= t; \
      c *= et; \
    } \
    const T m = ax > t ? (T)GC_MAX_##C : exp(ax); \
    return m * c; \
  } \
  /* sinh and cosh with the C library's values (C99's Annex G, and its choices where the annex \
     leaves a sign open): sinh x cos y + i cosh x sin y, scaled beyond t; sin z = -i sinh(iz) and \
     cos z = cosh(iz), as the annex defines them */ \
  GC_FN T2 sinh_##CC(T2 a) { \
    const T x = a.x; \
    const T y = a.y; \
    if (isfinite(y) && !isnan(x)) { \
      T2 cs = (T2)(cos(y), sin(y)); /* in one block, where they become one sincos */ \
      if (!(fabs(x) > (T)GC_EXP_STEP_##C)) return (T2)(sinh(x) * cs.x, cosh(x) * cs.y); \
      if (!isinf(x)) \
        cs = gc_times_half_exp_##CC(fabs(x), cs); \
      else if (y == 0) \
        return a; \
      else \
        cs = copysign((T2)(INFINITY, INFINITY), cs); \
      return (T2)(x < 0 ? -cs.x : cs.x, cs.y); \
    } \
    if (isinf(x)) return (T2)(INFINITY, NAN); /* y infinite or NaN */ \
    if (isnan(x)) return (T2)(NAN, y == 0 ? y : NAN); \
    return (T2)(x == 0 ? x : NAN, NAN); /* a finite x, y infinite or NaN */ \
  } \
  GC_FN T2 cosh_##CC(T2 a) { \
    const T x = a.x; \
    const T y = a.y; \
    if (isfinite(y) && !isnan(x)) { \
      T2 cs = (T2)(cos(y), sin(y)); \
      if (!(fabs(x) > (T)GC_EXP_STEP_##C)) return (T2)(cosh(x) * cs.x, sinh(x) * cs.y); \
      if (!isinf(x)) \
        cs = gc_times_half_exp_##CC(fabs(x), cs); \
      else if (y == 0) \
        return (T2)(INFINITY, x < 0 ? -y : y); \
      else \
        cs = copysign((T2)(INFINITY, INFINITY), cs); \
      return (T2)(cs.x, x < 0 ? -cs.y : cs.y); \
    } \
    if (isinf(x)) return (T2)(INFINITY, NAN); /* y infinite or NaN */ \
    if (isnan(x)) return (T2)(NAN, y == 0 ? y : NAN); \
    return (T2)(NAN, x == 0 ? (T)0 : NAN); /* a finite x, y infinite or NaN */ \
  } \
  GC_FN T2 sin_##CC(T2 a) { \
    /* where the annex leaves the sign open, +inf */ \
    if (isinf(a.y) && !isfinite(a.x)) return (T2)(NAN, INFINITY); \
    const T2 w = sinh_##CC((T2)(-a.y, a.x)); \
    return (T2)(w.y, -w.x); \
  } \
  GC_FN T2 cos_##CC(T2 a) { return cosh_##CC((T2)(-a.y, a.x)); } \
  /* tanh z = (sinh 2x + i sin 2y) / (cosh 2x + cos 2y) = d, its real part 1 - (e^-2x + cos 2y) \
     / d for x >= 1, and near the poles, where d cancels, as 2 (sinh^2 x + cos^2 y); far from \
     the imaginary axis +-1 + 4 sin y cos y e^-2|x| i; infinite and NaN parts as C99's Annex G \
     gives them */ \
  GC_FN T2 tanh_##CC(T2 a) { \
    if (!isfinite(a.x) || !isfinite(a.y)) { \
      if (isinf(a.x)) \
        return (T2)(copysign((T)1, a.x), copysign((T)0, isfinite(a.y) ? sin(a.y) * cos(a.y) : a.y)); \
      if (a.x == 0) return (T2)(a.x, NAN); \
      if (a.y == 0) return (T2)(NAN, a.y); \
      return (T2)(NAN, NAN); \
    } \
    if (fabs(a.x) > (T)GC_TANH_IS_ONE_##C) \
      return (T2)(copysign((T)1, a.x), 4 * sin(a.y) * cos(a.y) * exp(-2 * fabs(a.x))); \
    T c2y, s2y; /* cos 2y and sin 2y, of y itself where 2y would overflow */ \
    if (fabs(a.y) < (T)GC_SCALE_DOWN_ABOVE_##C) { \
      c2y = cos(2 * a.y); \
      s2y = sin(2 * a.y); \
    } else { \
      const T sy = sin(a.y); \
      const T cy = cos(a.y); \
      c2y = (cy - sy) * (cy + sy); \
      s2y = 2 * (sy * cy); \
    } \
    if (fabs(a.x) >= 1) { /* the real part as 1 - (e^-2|x| + cos 2y) / d, nearly 1 */ \
      const T d = cosh(2 * a.x) + c2y; \
      return (T2)(copysign(1 - (exp(-2 * fabs(a.x)) + c2y) / d, a.x), s2y / d); \
    } \
    const T s = sinh(a.x); \
    if (c2y >= (T)-0.5) { /* cosh 2x + cos 2y does not cancel; near x = 0 as 1 + 2 sinh^2 x */ \
      const T d = fabs(a.x) < (T)0.25 ? (1 + c2y) + 2 * (s * s) : cosh(2 * a.x) + c2y; \
      return (T2)(sinh(2 * a.x) / d, s2y / d); \
    } \
    const T cy = cos(a.y); \
    const T d = s * s + cy * cy; \
    return (T2)((T)0.5 * sinh(2 * a.x) / d, (T)0.5 * s2y / d); \
  } \
  /* tan z = -i tanh(i z) */ \
  GC_FN T2 tan_##CC(T2 a) { \
    const T2 t = tanh_##CC((T2)(-a.y, a.x)); \
    return (T2)(t.y, -t.x); \
  } \
  /* Of x, y >= 0: the real parts of asin(x + iy) and acos(x + iy) and the magnitude of their \
     imaginary parts (x, y, z of the result), by the algorithm of Hull, Fairgrieve and Tang; \
     asymptotically -i log(2iz) where z^2 would overflow */ \
  GC_FN T3 gc_arc_##CC(T x, T y) { \
    if (isinf(y)) { \
      if (isnan(x)) return (T3)(NAN, NAN, INFINITY); \
      return isinf(x) ? (T3)(GC_PI_4_##C, GC_PI_4_##C, INFINITY) : (T3)(0, GC_PI_2_##C, INFINITY); \
    } \
    if (isinf(x)) return isnan(y) ? (T3)(NAN, NAN, INFINITY) : (T3)(GC_PI_2_##C, 0, INFINITY); \
    if (isnan(x) || isnan(y)) return x == 0 ? (T3)(0, GC_PI_2_##C, NAN) : (T3)(NAN, NAN, NAN); \
    if (x > (T)GC_ASYMPTOTIC_##C || y > (T)GC_ASYMPTOTIC_##C) \
      return (T3)(atan2(x, y), atan2(y, x), gc_log_abs_##CC(x, y) + (T)GC_LN2_##C); \
    const T xp1 = x + 1; \
    const T xm1 = x - 1; \
    const T r = hypot(xp1, y); \
    const T s = hypot(xm1, y); \
    const T a = (T)0.5 * (r + s); \
    const T b = x / a; \
    const T yy = y * y; \
    T3 arc; \
    if (b <= (T)0.6417) { \
      arc.x = asin(b); \
      arc.y = acos(b); \
    } else { \
      const T apx = a + x; \
      const T d = x <= 1 ? sqrt((T)0.5 * apx * (yy / (r + xp1) + (s + (1 - x)))) \
                         : y * sqrt((T)0.5 * (apx / (r + xp1) + apx / (s + xm1))); \
      arc.x = atan(x / d); \
      arc.y = atan(d / x); \
    } \
    if (y < (T)GC_TINY_##C) { /* y^2 underflows: acosh a of its limits */ \
      if (x < 1) \
        arc.z = y / sqrt((1 - x) * xp1); \
      else \
        arc.z = x == 1 ? sqrt(y) : log1p(xm1 + sqrt(xm1 * xp1)); \
    } else if (a <= (T)1.5) { \
      const T am1 = x < 1 ? (T)0.5 * (yy / (r + xp1) + yy / (s + (1 - x))) \
                          : (T)0.5 * (yy / (r + xp1) + (s + xm1)); \
      arc.z = log1p(am1 + sqrt(am1 * (a + 1))); \
    } else { \
      arc.z = log(a + sqrt(a * a - 1)); \
    } \
    return arc; \
  } \
  /* C99's asin and acos (acos(-z) = pi - acos(z)); the host's take the other side of the cut \
     beyond 1 for a zero imaginary part of either sign, the conjugate */ \
  GC_FN T2 gc_asin_c99_##CC(T2 a) { \
    const T3 arc = gc_arc_##CC(fabs(a.x), fabs(a.y)); \
    return (T2)(copysign(arc.x, a.x), copysign(arc.z, a.y)); \
  } \
  GC_FN T2 gc_acos_c99_##CC(T2 a) { \
    const T3 arc = gc_arc_##CC(fabs(a.x), fabs(a.y)); \
    return (T2)(signbit(a.x) ? (T)GC_PI_##C - arc.y : arc.y, -copysign(arc.z, a.y)); \
  } \
  GC_FN T2 asin_##CC(T2 a) { \
    const T2 w = gc_asin_c99_##CC(a); \
    return a.y == 0 && a.x > 1 ? (T2)(w.x, -w.y) : w; \
  } \
  GC_FN T2 acos_##CC(T2 a) { \
    const T2 w = gc_acos_c99_##CC(a); \
    return a.y == 0 && a.x > 1 ? (T2)(w.x, -w.y) : w; \
  } \
  /* asinh z = -i asin(i z); acosh z = +-i acos z, of the sign that makes the real part >= 0 */ \
  GC_FN T2 asinh_##CC(T2 a) { \
    const T2 w = gc_asin_c99_##CC((T2)(-a.y, a.x)); \
    return (T2)(w.y, -w.x); \
  } \
  GC_FN T2 acosh_##CC(T2 a) { \
    const T2 w = gc_acos_c99_##CC(a); \
    return (T2)(fabs(w.y), copysign(w.x, a.y)); \
  } \
  /* atanh z = 1/4 log1p(4x / ((1 - x)^2 + y^2)) + i/2 atan2(2y, 1 - x^2 - y^2), with 1 - |z|^2 \
     without cancellation near |z| = 1, the log of a quotient where its divisor underflows, and \
     1/z + i pi/2 where |z| is so large that pi/2 is the imaginary part's value */ \
  GC_FN T2 atanh_##CC(T2 a) { \
    const T x = fabs(a.x); \
    const T y = fabs(a.y); \
    T re, im; \
    if (isinf(x) || isinf(y)) { \
      re = 0; \
      im = isnan(y) ? (T)NAN : (T)GC_PI_2_##C; \
    } else if (isnan(x) || isnan(y)) { \
      re = x == 0 ? (T)0 : (T)NAN; \
      im = NAN; \
    } else if (x > (T)GC_ATANH_ASYMPTOTIC_##C || y > (T)GC_ATANH_ASYMPTOTIC_##C) { \
      const T h = hypot(x * (T)0.5, y * (T)0.5); \
      re = x * (T)0.5 / h / h * (T)0.5; \
      im = GC_PI_2_##C; \
    } else { \
      const T t = 1 - x; \
      const T th = t * t; \
      const T yh = y * y; \
      const T d = (th + yh) + (gc_square_lo_##CC(t, th) + gc_square_lo_##CC(y, yh)); \
      if (fabs(t) < (T)GC_TINY_##C && y < (T)GC_TINY_##C) \
        re = (T)0.5 * (log(hypot(1 + x, y)) - log(hypot(t, y))); \
      else \
        re = (T)0.25 * log1p(4 * x / d); \
      const T q = x <= 2 && y <= 2 ? 0 - gc_norm_square_minus_one_##CC(x, y) : t * (1 + x) - y * y; \
      im = (T)0.5 * atan2(2 * y, q); \
    } \
    return (T2)(copysign(re, a.x), copysign(im, a.y)); \
  } \
  /* log1p and expm1 by the host's own formulas: log1p for |x|, |y| < 1/2 as log1p(u / (1 + \
     sqrt(1 + u))) + i atan2(y, 1 + x) with u = 2x + x^2 + y^2, else log(1 + z), a -0 imaginary \
     part becoming +0; expm1 for |z| < 1 as u v + u + v + i (u + 1) sin y with u = expm1 x, \
     v = -2 sin^2(y/2), else exp(z) - 1 */ \
  GC_FN T2 log1p_##CC(T2 a) { \
    if (fabs(a.x) < (T)0.5 && fabs(a.y) < (T)0.5) { \
      const T u = (2 * a.x + a.x * a.x) + a.y * a.y; \
      return (T2)(log1p(u / (1 + sqrt(u + 1))), atan2(a.y, 1 + a.x)); \
    } \
    return log_##CC((T2)(1 + a.x, 0 + a.y)); \
  } \
  GC_FN T2 expm1_##CC(T2 a) { \
    if (hypot(a.x, a.y) < 1) { \
      const T u = expm1(a.x); \
      const T w = sin(a.y / 2); \
      const T v = (-2 * w) * w; \
      return (T2)((u * v + u) + v, (u + 1) * sin(a.y)); \
    } \
    const T2 e = exp_##CC(a); \
    return (T2)(e.x - 1, e.y - 0); \
  } \
  /* atan z = -i atanh(i z) */ \
  GC_FN T2 atan_##CC(T2 a) { \
    const T2 w = atanh_##CC((T2)(-a.y, a.x)); \
    return (T2)(w.y, -w.x); \
  } \
  GC_FN T2 power_##CC##_##CC(T2 a, T2 b) { \
    if (b.y == 0 && b.x == trunc(b.x) && fabs(b.x) <= 64) { \
      /* whole exponents by repeated squaring, exact where the parts are whole; an odd power \
         starts from the base itself, since 1 * (inf + 1i) would be inf + NaN i */ \
      int m = (int)fabs(b.x); \
      T2 square = a; \
      T2 result = (m & 1) != 0 ? a : (T2)(1, 0); \
      while ((m >>= 1) != 0) { \
        square = times_##CC##_##CC(square, square); \
        if ((m & 1) != 0) result = times_##CC##_##CC(result, square); \
      } \
      return b.x < 0 ? rdivide_##CC##_##CC((T2)(1, 0), result) : result; \
    } \
    /* 0 ^ b: 0 for b.x > 0, inf + NaN i below, NaN for an imaginary b */ \
    return exp_##CC(times_##CC##_##CC(b, log_##CC(a))); \
  } \
  /* max and min pass over a NaN; complex values compare by magnitude, then by angle */ \
  GC_FN T2 max_##CC##_##CC(T2 a, T2 b) { \
    if (isnan(a.x) || isnan(a.y)) return b; \
    if (isnan(b.x) || isnan(b.y)) return a; \
    const T ma = hypot(a.x, a.y); \
    const T mb = hypot(b.x, b.y); \
    if (ma == mb) return atan2(a.y, a.x) > atan2(b.y, b.x) ? a : b; \
    return ma > mb ? a : b; \
  } \
  GC_FN T2 min_##CC##_##CC(T2 a, T2 b) { \
    if (isnan(a.x) || isnan(a.y)) return b; \
    if (isnan(b.x) || isnan(b.y)) return a; \
    const T ma = hypot(a.x, a.y); \
    const T mb = hypot(b.x, b.y); \
    if (ma == mb) return atan2(a.y, a.x) < atan2(b.y, b.x) ? a : b; \
    return ma < mb ? a : b; \
  } \
  GC_FN uchar eq_##CC##_##CC(T2 a, T2 b) { return a.x == b.x && a.y == b.y; } \
  GC_FN uchar ne_##CC##_##CC(T2 a, T2 b) { return a.x != b.x || a.y != b.y; } \
  /* Ordered comparisons look at the real parts. */ \
  GC_FN uchar lt_##CC##_##CC(T2 a, T2 b) { return a.x < b.x; } \
  GC_FN uchar le_##CC##_##CC(T2 a, T2 b) { return a.x <= b.x; } \
  GC_FN uchar gt_##CC##_##CC(T2 a, T2 b) { return a.x > b.x; } \
  GC_FN uchar ge_##CC##_##CC(T2 a, T2 b) { return a.x >= b.x; } \
  GC_FN uchar and_##CC##_##CC(T2 a, T2 b) { \
    return (a.x != 0 || a.y != 0) && (b.x != 0 || b.y != 0); \
  } \
  GC_FN uchar or_##CC##_##CC(T2 a, T2 b) { \
    return a.x != 0 || a.y != 0 || b.x != 0 || b.y != 0; \
  } \
  GC_FN uchar xor_##CC##_##CC(T2 a, T2 b) { \
    return (a.x != 0 || a.y != 0) != (b.x != 0 || b.y != 0); \
  } \
  GC_FN uchar not_##CC(T2 a) { return a.x == 0 && a.y == 0; } \
  GC_FN uchar isnan_##CC(T2 a) { return isnan(a.x) || isnan(a.y); } \
  GC_FN uchar isinf_##CC(T2 a) { return isinf(a.x) || isinf(a.y); } \
  GC_FN uchar isfinite_##CC(T2 a) { return isfinite(a.x) && isfinite(a.y); }

#define GC_LN2_single M_LN2_F
#define GC_LN10_single M_LN10_F
#define GC_PI_2_single M_PI_2_F
#define GC_EPS_single FLT_EPSILON
#define GC_LN2_double M_LN2
#define GC_LN10_double M_LN10
#define GC_PI_2_double M_PI_2
#define GC_EPS_double DBL_EPSILON
#define GC_PI_single M_PI_F
#define GC_PI_4_single M_PI_4_F
#define GC_PI_double M_PI
#define GC_PI_4_double M_PI_4
/* The complex functions' constants: Veltkamp's splitting factor 2^(digits/2) + 1; the square root
   of the least normal number, below which a square underflows; where log |z| scales z down or
   up, the factor up and its log; beyond which |x| tanh is 1 in every digit; beyond which |z| asin
   and acos take their asymptotic form, and atanh. */
#define GC_SPLIT_single 4097.0f
#define GC_TINY_single 1.08420217e-19f
#define GC_SCALE_DOWN_ABOVE_single 2.12676479e+37f
#define GC_SCALE_UP_BELOW_single 7.88860905e-31f
#define GC_SCALE_UP_single 1073741824.0f
#define GC_LOG_SCALE_UP_single 20.7944154f
#define GC_TANH_IS_ONE_single 10.0f
#define GC_ASYMPTOTIC_single 8192.0f
#define GC_ATANH_ASYMPTOTIC_single 67108864.0f
#define GC_SPLIT_double 134217729.0
#define GC_TINY_double 1.4916681462400413e-154
#define GC_SCALE_DOWN_ABOVE_double 1.1235582092889474e+307
#define GC_SCALE_UP_BELOW_double 9.3326361850321888e-302
#define GC_SCALE_UP_double 1152921504606846976.0
#define GC_LOG_SCALE_UP_double 41.588830833596716
#define GC_TANH_IS_ONE_double 22.0
#define GC_ASYMPTOTIC_double 268435456.0
#define GC_ATANH_ASYMPTOTIC_double 72057594037927936.0
/* The step t = (the largest exponent) log 2 by which sinh and cosh scale e^|x| beyond it; the
   largest finite and the least normal values; the factors by which sqrt scales up parts both
   below twice the least normal value, 2^(digits + 1), and back. */
#define GC_EXP_STEP_single 88.0f
#define GC_MAX_single FLT_MAX
#define GC_MIN_single FLT_MIN
#define GC_SQRT_SCALE_UP_single 16777216.0f
#define GC_SQRT_SCALE_BACK_single 2.44140625e-04f
#define GC_EXP_STEP_double 709.0
#define GC_MAX_double DBL_MAX
#define GC_MIN_double DBL_MIN
#define GC_SQRT_SCALE_UP_double 18014398509481984.0
#define GC_SQRT_SCALE_BACK_double 7.4505805969238281e-09

/* The bit functions of floating-point values: on the values as uint64 (rounded, saturated, NaN
   giving 0), the result converted back. */
#define GC_FLOATING_BITS(T, C) \
  GC_FN T bitand_##C##_##C(T a, T b) { return (T)(gc_uint64_of_##C(a) & gc_uint64_of_##C(b)); } \
  GC_FN T bitor_##C##_##C(T a, T b) { return (T)(gc_uint64_of_##C(a) | gc_uint64_of_##C(b)); } \
  GC_FN T bitxor_##C##_##C(T a, T b) { return (T)(gc_uint64_of_##C(a) ^ gc_uint64_of_##C(b)); }

/* bitshift(a, n) as the host computes it: a shift of at least the class's digits gives 0, a left
   shift wraps in the class, a right shift is arithmetic and counts modulo 32 for a class of up to
   32 bits (promoted to int, P) and modulo 64 above; n comes as an int32 count (gc_count_*:
   truncated, INT_MIN, which counts no places, for a NaN or a value beyond int, as the host
   converts). */
#define GC_BITSHIFT(T, C, UT, P, DIGITS, COUNT_MASK) \
  GC_FN T bitshift_##C##_int32(T a, int n) { \
    if (n >= DIGITS) return 0; \
    if (n > 0) return (T)((UT)a << n); \
    if (n == 0) return a; \
    return (T)((P)a >> ((0u - (uint)n) & COUNT_MASK)); \
  } \
  GC_FN int gc_count_##C(T n) { return (long)n < INT_MIN || (long)n > INT_MAX ? INT_MIN : (int)n; }
GC_BITSHIFT(char, int8, uchar, int, 7, 31u)
GC_BITSHIFT(uchar, uint8, uchar, int, 8, 31u)
GC_BITSHIFT(short, int16, ushort, int, 15, 31u)
GC_BITSHIFT(ushort, uint16, ushort, int, 16, 31u)
GC_BITSHIFT(int, int32, uint, int, 31, 31u)
GC_BITSHIFT(uint, uint32, uint, uint, 32, 31u)
GC_BITSHIFT(long, int64, ulong, long, 63, 63u)
GC_FN ulong bitshift_uint64_int32(ulong a, int n) {
  if (n >= 64) return 0;
  if (n > 0) return a << n;
  if (n == 0) return a;
  return a >> ((0u - (uint)n) & 63u);
}
GC_FN int gc_count_uint64(ulong n) { return n > (ulong)INT_MAX ? INT_MIN : (int)n; }
GC_FN int gc_count_logical(uchar n) { return n; }
/* Of a floating-point value: its magnitude as long (a NaN, an infinity or a value beyond the range
   as the least long, as the host's conversion gives them), masked to the significand's digits,
   the sign restored. */
#define GC_FLOATING_BITSHIFT(T, C, BITS, MASK) \
  GC_FN T bitshift_##C##_int32(T a, int n) { \
    const bool negative = a < 0; \
    const T m = negative ? -a : a; \
    const long v = m < (T)9223372036854775808.0 ? (long)m : LONG_MIN; \
    long r; \
    if (n >= BITS) \
      r = 0; \
    else if (n > 0) \
      r = (long)((ulong)v << n) & MASK; \
    else if (n == 0) \
      r = v & MASK; \
    else \
      r = (v >> ((0u - (uint)n) & 63u)) & MASK; \
    return (T)(negative ? -r : r); \
  } \
  GC_FN int gc_count_##C(T n) { return n > (T)-2147483649.0 && n < (T)2147483648.0 ? (int)n : INT_MIN; }

GC_FLOATING(float, single, float2, float3, csingle)
GC_FLOATING_BITS(float, single)
GC_FLOATING_BITSHIFT(float, single, 32, 16777215L)

/* ---- exact comparisons across classes --------------------------------------------------- */

/* The order of two values: -1, 0 or 1 as a is below, equal to or above b; 2 when unordered. The
   values come as long (signed integer classes, logical values, whole constants), ulong
   (unsigned classes) or double (floating point; a complex value's real part). */
GC_FN int gc_order_ll(long a, long b) { return a < b ? -1 : (a > b ? 1 : 0); }
GC_FN int gc_order_uu(ulong a, ulong b) { return a < b ? -1 : (a > b ? 1 : 0); }
GC_FN int gc_order_lu(long a, ulong b) { return a < 0 ? -1 : gc_order_uu((ulong)a, b); }
GC_FN int gc_order_ul(ulong a, long b) { return -gc_order_lu(b, a); }
GC_FN uchar gc_lt(int order) { return order == -1; }
GC_FN uchar gc_le(int order) { return order == -1 || order == 0; }
GC_FN uchar gc_gt(int order) { return order == 1; }
GC_FN uchar gc_ge(int order) { return order == 1 || order == 0; }
GC_FN uchar gc_eq(int order) { return order == 0; }
GC_FN uchar gc_ne(int order) { return order != 0; }

#ifdef GPUCOMPILER_FP64
GC_FLOATING(double, double, double2, double3, cdouble)

#define GC_FROM_DOUBLE(T, C) GC_FROM_FLOATING(T, C, double, double)
GC_FROM_DOUBLE(char, int8)
GC_FROM_DOUBLE(uchar, uint8)
GC_FROM_DOUBLE(short, int16)
GC_FROM_DOUBLE(ushort, uint16)
GC_FROM_DOUBLE(int, int32)
GC_FROM_DOUBLE(uint, uint32)
GC_FROM_DOUBLE(long, int64)
GC_FROM_DOUBLE(ulong, uint64)
GC_FLOATING_BITS(double, double)
GC_FLOATING_BITSHIFT(double, double, 64, 9007199254740991L)

GC_FN int gc_order_dd(double a, double b) {
  return a < b ? -1 : (a > b ? 1 : (a == b ? 0 : 2));
}
/* An integer of sign `negative` and magnitude m against a double, exact even where the integer
   has more digits than a double holds. */
GC_FN int gc_order_md(bool negative, ulong m, double d) {
  if (isnan(d)) return 2;
  if (d >= 18446744073709551616.0) return -1;
  if (d <= -18446744073709551616.0) return 1;
  const double whole = trunc(d);
  const bool wholeNegative = whole < 0;
  const ulong w = (ulong)fabs(whole);
  if (m != 0 || w != 0) {
    if (negative != wholeNegative) return negative ? -1 : 1;
    if (m != w) return (m < w) != negative ? -1 : 1;
  }
  return d > whole ? -1 : (d < whole ? 1 : 0);
}
GC_FN int gc_order_ld(long a, double d) {
  return gc_order_md(a < 0, a < 0 ? (ulong)0 - (ulong)a : (ulong)a, d);
}
GC_FN int gc_order_ud(ulong a, double d) { return gc_order_md(false, a, d); }
GC_FN int gc_order_dl(double d, long a) {
  const int o = gc_order_ld(a, d);
  return o == 2 ? 2 : -o;
}
GC_FN int gc_order_du(double d, ulong a) {
  const int o = gc_order_ud(a, d);
  return o == 2 ? 2 : -o;
}
#endif
