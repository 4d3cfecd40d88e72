// Reference element library, C++ target, part 0: the rounded math functions from SLEEF, a vector
// math library, when HostCompiler has found it (it defines GPUCOMPILER_EL_VECTOR_MATH and links
// the library). SLEEF is taken rather than polynomials of our own: it is kept up by others,
// packaged by Debian, and states a bound for every function (1 ulp for the ones used by
// default, 3.5 for the faster ones of GPUCOMPILER_KERNEL_FAST_MATH), which is the accuracy the
// README promises.
//
// A function is declared once for one element, with GCC's simd attribute: the vectoriser then
// calls its variants of 2 to 16 lanes, which are defined here by the vector ABI's names over
// SLEEF's functions of that width. Its deterministic functions are used, which give the same
// number for an element whatever the width, so an element's value does not depend on where the
// loop puts it: Sleef_finz_ (with FMA) where the target has FMA and AVX2, Sleef_cinz_ otherwise.
// Clang 14 does not vectorise through such declarations on x86, so it keeps the builtins.
#if !defined(GPUCOMPILER_ELEMENTS_CPP_VECTOR_MATH)
#define GPUCOMPILER_ELEMENTS_CPP_VECTOR_MATH
#if defined(GPUCOMPILER_EL_VECTOR_MATH) && defined(__x86_64__) && defined(__GNUC__) && \
    !defined(__clang__)
#define GPUCOMPILER_EL_USES_VECTOR_MATH 1

#if defined(GPUCOMPILER_KERNEL_FAST_MATH)
#define GPUCOMPILER_EL_VM_ACCURACY(normal, fast) fast
#else
#define GPUCOMPILER_EL_VM_ACCURACY(normal, fast) normal
#endif

// The SLEEF function of a width: Sleef_<family>_<name><type><lanes>_<accuracy><extension>.
#if defined(__FMA__) && defined(__AVX2__)
#define GPUCOMPILER_EL_VM_NAME(name, width, accuracy, fma, nofma) \
  Sleef_finz_##name##width##_##accuracy##fma
#else
#define GPUCOMPILER_EL_VM_NAME(name, width, accuracy, fma, nofma) \
  Sleef_cinz_##name##width##_##accuracy##nofma
#endif
#define GPUCOMPILER_EL_VM_STRING(name) #name
#define GPUCOMPILER_EL_VM_LABEL(name) GPUCOMPILER_EL_VM_STRING(name)
#define GPUCOMPILER_EL_VM_PASTE(a, b) a##b
#define GPUCOMPILER_EL_VM_CLONE(abi, scalar) GPUCOMPILER_EL_VM_PASTE(abi, scalar)

// One variant: the function `clone`, named by the vector ABI, jumps to the SLEEF function of its
// width, which takes and returns its vectors in the same registers. A jump written as assembly
// costs the compiler nothing, where a function per variant would cost it about a millisecond.
#define GPUCOMPILER_EL_VM_VARIANT(clone, sleef) \
  __asm__(".text\n.p2align 4\n.globl " GPUCOMPILER_EL_VM_LABEL(clone) "\n.hidden "           \
          GPUCOMPILER_EL_VM_LABEL(clone) "\n.type " GPUCOMPILER_EL_VM_LABEL(                 \
              clone) ", @function\n" GPUCOMPILER_EL_VM_LABEL(clone) ":\n  jmp "              \
          GPUCOMPILER_EL_VM_LABEL(sleef) "@PLT\n.size " GPUCOMPILER_EL_VM_LABEL(             \
              clone) ", . - " GPUCOMPILER_EL_VM_LABEL(clone) "\n");
// Only the variants the target can run are defined; the vectoriser picks no other.
#if defined(__AVX__)
#define GPUCOMPILER_EL_VM_AVX(clone, sleef) GPUCOMPILER_EL_VM_VARIANT(clone, sleef)
#else
#define GPUCOMPILER_EL_VM_AVX(clone, sleef)
#endif
#if defined(__AVX2__)
#define GPUCOMPILER_EL_VM_AVX2(clone, sleef) GPUCOMPILER_EL_VM_VARIANT(clone, sleef)
#else
#define GPUCOMPILER_EL_VM_AVX2(clone, sleef)
#endif
#if defined(__AVX512F__)
#define GPUCOMPILER_EL_VM_AVX512(clone, sleef) GPUCOMPILER_EL_VM_VARIANT(clone, sleef)
#else
#define GPUCOMPILER_EL_VM_AVX512(clone, sleef)
#endif

// The function for one element, named gpucompiler_el_vm_<name><t> (t: d or f) in the text and
// by its SLEEF function of one lane for the linker, and its variants for SSE2 (b), AVX (c), AVX2
// (d) and AVX-512 (e) of b, c and e lanes (AVX2 has AVX's); `v` is "v" or "vv" by arity.
#define GPUCOMPILER_EL_VM_FUNCTION(parameters, v, name, accuracy, T, t, b, c, e)               \
  extern "C" __attribute__((simd("notinbranch"), const, nothrow))                              \
  T gpucompiler_el_vm_##name##t parameters noexcept __asm__(                                   \
      GPUCOMPILER_EL_VM_LABEL(GPUCOMPILER_EL_VM_NAME(name, t##1, accuracy, purecfma, purec))); \
  GPUCOMPILER_EL_VM_VARIANT(                                                                   \
      GPUCOMPILER_EL_VM_CLONE(_ZGVbN##b##v##_,                                                 \
                              GPUCOMPILER_EL_VM_NAME(name, t##1, accuracy, purecfma, purec)),  \
      GPUCOMPILER_EL_VM_NAME(name, t##b, accuracy, avx2128, sse2))                             \
  GPUCOMPILER_EL_VM_AVX(                                                                       \
      GPUCOMPILER_EL_VM_CLONE(_ZGVcN##c##v##_,                                                 \
                              GPUCOMPILER_EL_VM_NAME(name, t##1, accuracy, purecfma, purec)),  \
      GPUCOMPILER_EL_VM_NAME(name, t##c, accuracy, avx2, avx))                                 \
  GPUCOMPILER_EL_VM_AVX2(                                                                      \
      GPUCOMPILER_EL_VM_CLONE(_ZGVdN##c##v##_,                                                 \
                              GPUCOMPILER_EL_VM_NAME(name, t##1, accuracy, purecfma, purec)),  \
      GPUCOMPILER_EL_VM_NAME(name, t##c, accuracy, avx2, avx))                                 \
  GPUCOMPILER_EL_VM_AVX512(                                                                    \
      GPUCOMPILER_EL_VM_CLONE(_ZGVeN##e##v##_,                                                 \
                              GPUCOMPILER_EL_VM_NAME(name, t##1, accuracy, purecfma, purec)),  \
      GPUCOMPILER_EL_VM_NAME(name, t##e, accuracy, avx512f, avx512fnofma))

// The function of double and float, and the overloads of rounded::<name> that call them.
#define GPUCOMPILER_EL_VM_UNARY(name, normal, fast)                                                \
  GPUCOMPILER_EL_VM_FUNCTION((double), v, name, GPUCOMPILER_EL_VM_ACCURACY(normal, fast), double,  \
                             d, 2, 4, 8)                                                           \
  GPUCOMPILER_EL_VM_FUNCTION((float), v, name, GPUCOMPILER_EL_VM_ACCURACY(normal, fast), float, f, \
                             4, 8, 16)                                                             \
  namespace gpucompiler_elements {                                                                 \
  namespace {                                                                                      \
  namespace rounded {                                                                              \
  inline double name(double x) { return gpucompiler_el_vm_##name##d(x); }                          \
  inline float name(float x) { return gpucompiler_el_vm_##name##f(x); }                            \
  }                                                                                                \
  }                                                                                                \
  }
#define GPUCOMPILER_EL_VM_BINARY(name, normal, fast)                                               \
  GPUCOMPILER_EL_VM_FUNCTION((double, double), vv, name, GPUCOMPILER_EL_VM_ACCURACY(normal, fast), \
                             double, d, 2, 4, 8)                                                   \
  GPUCOMPILER_EL_VM_FUNCTION((float, float), vv, name, GPUCOMPILER_EL_VM_ACCURACY(normal, fast),   \
                             float, f, 4, 8, 16)                                                   \
  namespace gpucompiler_elements {                                                                 \
  namespace {                                                                                      \
  namespace rounded {                                                                              \
  inline double name(double x, double y) { return gpucompiler_el_vm_##name##d(x, y); }             \
  inline float name(float x, float y) { return gpucompiler_el_vm_##name##f(x, y); }                \
  }                                                                                                \
  }                                                                                                \
  }

// The functions the kernel calls (GPUCOMPILER_KERNEL_MATH_<name>, which writeKernel defines),
// with their accuracy by default and the faster one: SLEEF's u10 is 1 ulp, u05 0.5, u35 3.5.
#if defined(GPUCOMPILER_KERNEL_MATH_exp)
GPUCOMPILER_EL_VM_UNARY(exp, u10, u10)
#endif
#if defined(GPUCOMPILER_KERNEL_MATH_log)
GPUCOMPILER_EL_VM_UNARY(log, u10, u35)
#endif
#if defined(GPUCOMPILER_KERNEL_MATH_log2)
GPUCOMPILER_EL_VM_UNARY(log2, u10, u35)
#endif
#if defined(GPUCOMPILER_KERNEL_MATH_log10)
GPUCOMPILER_EL_VM_UNARY(log10, u10, u10)
#endif
#if defined(GPUCOMPILER_KERNEL_MATH_sin)
GPUCOMPILER_EL_VM_UNARY(sin, u10, u35)
#endif
#if defined(GPUCOMPILER_KERNEL_MATH_cos)
GPUCOMPILER_EL_VM_UNARY(cos, u10, u35)
#endif
#if defined(GPUCOMPILER_KERNEL_MATH_tan)
GPUCOMPILER_EL_VM_UNARY(tan, u10, u35)
#endif
#if defined(GPUCOMPILER_KERNEL_MATH_asin)
GPUCOMPILER_EL_VM_UNARY(asin, u10, u35)
#endif
#if defined(GPUCOMPILER_KERNEL_MATH_acos)
GPUCOMPILER_EL_VM_UNARY(acos, u10, u35)
#endif
#if defined(GPUCOMPILER_KERNEL_MATH_atan)
GPUCOMPILER_EL_VM_UNARY(atan, u10, u35)
#endif
#if defined(GPUCOMPILER_KERNEL_MATH_sinh)
GPUCOMPILER_EL_VM_UNARY(sinh, u10, u35)
#endif
#if defined(GPUCOMPILER_KERNEL_MATH_cosh)
GPUCOMPILER_EL_VM_UNARY(cosh, u10, u35)
#endif
#if defined(GPUCOMPILER_KERNEL_MATH_tanh)
GPUCOMPILER_EL_VM_UNARY(tanh, u10, u35)
#endif
#if defined(GPUCOMPILER_KERNEL_MATH_atan2)
GPUCOMPILER_EL_VM_BINARY(atan2, u10, u35)
#endif
#if defined(GPUCOMPILER_KERNEL_MATH_hypot)
GPUCOMPILER_EL_VM_BINARY(hypot, u05, u35)
#endif
#if defined(GPUCOMPILER_KERNEL_MATH_pow)
GPUCOMPILER_EL_VM_BINARY(pow, u10, u10)
#endif

#endif
#endif
