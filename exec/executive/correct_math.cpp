// The correctly rounded elementary functions (exec/executive/correct_math.h).
//
// Why the first evaluation may be trusted: hypot's is three correctly
// rounded extended operations, within 2.5 units of the 64-bit
// significand's last place by construction; the C library's
// extended-format sin, cos, tan, asin, acos, atan and atan2 are accurate
// to about 1.5 such units over all of binary64 (checked against MPFR on
// large samples). The bound taken here is 32 units, more than 12 times
// either, and 6 bits short of the binary64 spacing, so about one call in
// 32 falls within it of a rounding boundary and is computed by MPFR
// instead. Compiled code runs the x87 unit at 53-bit precision, which
// would cut the extended results short: the first evaluation switches it
// to 64-bit precision and back.
//
// MPFR is bound at its first use, not when the process starts: most runs
// never need it, and a library the loader maps costs every start.
#include "exec/executive/correct_math.h"

#include <mpfr.h>

#include <cmath>
#include <cstdint>

#include "platform/platform.h"

namespace zav {
namespace {

constexpr int kSignificandBits = 64;   // of the x87 extended format
constexpr int kErrorBoundUlps = 32;    // the bound of the first evaluation, in its last places
constexpr int kErrorBoundShift = 5;    // log2 of kErrorBoundUlps
static_assert(1 << kErrorBoundShift == kErrorBoundUlps);

// The binary64 exponent range in MPFR's terms (significands in [1/2, 1)):
// 2^-1074 has exponent -1073, the largest finite value exponent 1024.
constexpr mpfr_exp_t kDoubleEmin = -1073;
constexpr mpfr_exp_t kDoubleEmax = 1024;

// The x87 control word for the scope: precision control 64 bits (bits 8
// and 9 set), rounding to nearest (bits 10 and 11 clear), the exception
// masks as they were. The caller's word comes back at the end. On AArch64
// long double is binary128 in software, always at full precision, so the
// scope has nothing to set.
class ExtendedPrecision {
 public:
#if defined(__x86_64__)
  ExtendedPrecision() {
    __asm__ volatile("fnstcw %0" : "=m"(saved_));
    const uint16_t word = static_cast<uint16_t>((saved_ & ~0x0F00u) | 0x0300u);
    __asm__ volatile("fldcw %0" : : "m"(word));
  }
  ~ExtendedPrecision() { __asm__ volatile("fldcw %0" : : "m"(saved_)); }
#else
  ExtendedPrecision() = default;
#endif
  ExtendedPrecision(const ExtendedPrecision&) = delete;
  ExtendedPrecision& operator=(const ExtendedPrecision&) = delete;

 private:
  uint16_t saved_ = 0;
};

// hypot from three correctly rounded extended operations: the squares and
// their sum are each within half a unit of 2^-64 relative, the square root
// halves that error and adds its own half unit, so the result is within
// 2.5 units of its last place; the squares of binary64 values neither
// overflow nor underflow the extended range. An infinity wins over a NaN.
long double ExtendedHypot(double a, double b) {
  if (std::isinf(a) || std::isinf(b)) return HUGE_VALL;
  const long double x = a;
  const long double y = b;
  return sqrtl(x * x + y * y);
}

// The MPFR entries the exact evaluation calls, looked up once.
struct MpfrEntries {
  mpfr_exp_t (*get_emin)();
  mpfr_exp_t (*get_emax)();
  int (*set_emin)(mpfr_exp_t);
  int (*set_emax)(mpfr_exp_t);
  int (*set_d)(mpfr_ptr, double, mpfr_rnd_t);
  int (*unary[6])(mpfr_ptr, mpfr_srcptr, mpfr_rnd_t);  // sin, cos, tan, asin, acos, atan
  int (*atan2)(mpfr_ptr, mpfr_srcptr, mpfr_srcptr, mpfr_rnd_t);
  int (*hypot)(mpfr_ptr, mpfr_srcptr, mpfr_srcptr, mpfr_rnd_t);
  int (*subnormalize)(mpfr_ptr, int, mpfr_rnd_t);
  double (*get_d)(mpfr_srcptr, mpfr_rnd_t);
  void (*free_cache2)(mpfr_free_cache_t);
};

template <class Fn>
void Bind(void* library, const char* name, Fn* entry) {
  void* address = library != nullptr ? DlSymbol(library, name) : nullptr;
  if (address == nullptr) {
    platform_fprintf(platform_stderr, "zav: the correctly rounded functions need %s from %s, which cannot be loaded\n",
                     name, ZAV_MPFR_SONAME);
    platform_fflush(platform_stderr);
    platform_exit(1);
  }
  *entry = reinterpret_cast<Fn>(address);
}

MpfrEntries LoadMpfr() {
  void* library = DlOpen(ZAV_MPFR_SONAME);
  MpfrEntries e{};
  Bind(library, "mpfr_get_emin", &e.get_emin);
  Bind(library, "mpfr_get_emax", &e.get_emax);
  Bind(library, "mpfr_set_emin", &e.set_emin);
  Bind(library, "mpfr_set_emax", &e.set_emax);
  Bind(library, "mpfr_set_d", &e.set_d);
  const char* const unary[6] = {"mpfr_sin", "mpfr_cos", "mpfr_tan", "mpfr_asin", "mpfr_acos", "mpfr_atan"};
  for (int i = 0; i < 6; ++i) Bind(library, unary[i], &e.unary[i]);
  Bind(library, "mpfr_atan2", &e.atan2);
  Bind(library, "mpfr_hypot", &e.hypot);
  Bind(library, "mpfr_subnormalize", &e.subnormalize);
  Bind(library, "mpfr_get_d", &e.get_d);
  Bind(library, "mpfr_free_cache2", &e.free_cache2);
  return e;
}

const MpfrEntries& Mpfr() {
  static const MpfrEntries entries = LoadMpfr();
  return entries;
}

// MPFR keeps the constants it computed (pi for the trigonometric
// reductions) in caches of the calling thread; a thread that used them
// gives them back when it ends.
class ThreadCacheRelease {
 public:
  void Note() { used_ = true; }
  ~ThreadCacheRelease() {
    if (used_) Mpfr().free_cache2(MPFR_FREE_LOCAL_CACHE);
  }

 private:
  bool used_ = false;
};
thread_local ThreadCacheRelease t_cacheRelease;

long double Approx(CrFunction f, double a, double b) {
  switch (f) {
    case CrFunction::Sin: return sinl(a);
    case CrFunction::Cos: return cosl(a);
    case CrFunction::Tan: return tanl(a);
    case CrFunction::Asin: return asinl(a);
    case CrFunction::Acos: return acosl(a);
    case CrFunction::Atan: return atanl(a);
    case CrFunction::Atan2: return atan2l(a, b);
    case CrFunction::Hypot: return ExtendedHypot(a, b);
  }
  return 0.0L;
}

}  // namespace

// The bound is a multiple of the approximation's last place, so both ends
// are exact in the extended format; the conversions round to nearest and
// give subnormals and overflow as binary64 has them. Zeros, infinities and
// NaNs are the functions' exact special values.
bool CrRoundApprox(long double approx, double* out) {
  if (approx == 0.0L || !std::isfinite(approx)) {
    *out = static_cast<double>(approx);
    return true;
  }
  int exponent = 0;
  (void)std::frexp(approx, &exponent);  // approx = m * 2^exponent, m in [1/2, 1)
  const long double bound = std::ldexp(1.0L, exponent - kSignificandBits + kErrorBoundShift);
  const double low = static_cast<double>(approx - bound);
  const double high = static_cast<double>(approx + bound);
  if (low != high) return false;
  *out = low;
  return true;
}

double CrEvaluateExact(CrFunction f, double a, double b) {
  const MpfrEntries& m = Mpfr();
  t_cacheRelease.Note();
  const mpfr_exp_t emin = m.get_emin();
  const mpfr_exp_t emax = m.get_emax();
  (void)m.set_emin(kDoubleEmin);
  (void)m.set_emax(kDoubleEmax);
  MPFR_DECL_INIT(x, 53);
  MPFR_DECL_INIT(y, 53);
  MPFR_DECL_INIT(r, 53);
  (void)m.set_d(x, a, MPFR_RNDN);  // exact: both are binary64 values
  (void)m.set_d(y, b, MPFR_RNDN);
  int inexact = 0;
  switch (f) {
    case CrFunction::Sin: inexact = m.unary[0](r, x, MPFR_RNDN); break;
    case CrFunction::Cos: inexact = m.unary[1](r, x, MPFR_RNDN); break;
    case CrFunction::Tan: inexact = m.unary[2](r, x, MPFR_RNDN); break;
    case CrFunction::Asin: inexact = m.unary[3](r, x, MPFR_RNDN); break;
    case CrFunction::Acos: inexact = m.unary[4](r, x, MPFR_RNDN); break;
    case CrFunction::Atan: inexact = m.unary[5](r, x, MPFR_RNDN); break;
    case CrFunction::Atan2: inexact = m.atan2(r, x, y, MPFR_RNDN); break;
    case CrFunction::Hypot: inexact = m.hypot(r, x, y, MPFR_RNDN); break;
  }
  (void)m.subnormalize(r, inexact, MPFR_RNDN);
  const double result = m.get_d(r, MPFR_RNDN);
  (void)m.set_emin(emin);
  (void)m.set_emax(emax);
  return result;
}

double CrEvaluate(CrFunction f, double a, double b) {
  double result = 0.0;
  {
    ExtendedPrecision scope;
    if (CrRoundApprox(Approx(f, a, b), &result)) return result;
  }
  return CrEvaluateExact(f, a, b);
}

double CrSin(double x) { return CrEvaluate(CrFunction::Sin, x, 0.0); }
double CrCos(double x) { return CrEvaluate(CrFunction::Cos, x, 0.0); }
double CrTan(double x) { return CrEvaluate(CrFunction::Tan, x, 0.0); }
double CrAsin(double x) { return CrEvaluate(CrFunction::Asin, x, 0.0); }
double CrAcos(double x) { return CrEvaluate(CrFunction::Acos, x, 0.0); }
double CrAtan(double x) { return CrEvaluate(CrFunction::Atan, x, 0.0); }
double CrAtan2(double y, double x) { return CrEvaluate(CrFunction::Atan2, y, x); }
double CrHypot(double x, double y) { return CrEvaluate(CrFunction::Hypot, x, y); }

}  // namespace zav
