// Correctly rounded elementary functions of binary64 values: sin, cos, tan,
// asin, acos, atan, atan2 and hypot give the binary64 value nearest to the
// exact result (ties to even), with the special values of the C library.
//
// Each first evaluates the function in the x87 extended format (64-bit
// significand), whose error stays far below the bound used here; when the
// whole interval of that bound rounds to one binary64 value, that value is
// the correctly rounded result. Otherwise, near a rounding boundary, the
// result comes from MPFR, which rounds correctly by construction.
//
// Safe on every thread; nothing is kept between calls but MPFR's own
// per-thread constant caches.
#pragma once

namespace zav {

double CrSin(double x);
double CrCos(double x);
double CrTan(double x);
double CrAsin(double x);
double CrAcos(double x);
double CrAtan(double x);
// The angle of the point (x, y): atan2(y, x), the first argument y.
double CrAtan2(double y, double x);
double CrHypot(double x, double y);

// The functions by kind, for the routines and the tests that treat them
// alike. The second argument is read by Atan2 and Hypot only.
enum class CrFunction { Sin, Cos, Tan, Asin, Acos, Atan, Atan2, Hypot };
double CrEvaluate(CrFunction f, double a, double b);
// The multi-precision result alone (what CrEvaluate falls back to).
double CrEvaluateExact(CrFunction f, double a, double b);
// The rounding test of the first evaluation: true, with the binary64 value
// in *out, when every value within the error bound of the extended-format
// approximation rounds to that one value; false when a rounding boundary
// lies within the bound. Expects the x87 unit at 64-bit precision.
bool CrRoundApprox(long double approx, double* out);

}  // namespace zav
