// Gradient and cell noise over the tables of a RandGen. The gradient noise
// is Perlin's classic lattice noise (period 256, a permutation hash, the
// s-curve 3t^2 - 2t^3) with gradients drawn in [0, 1]: every gradient
// points into the positive quadrant or octant. The tables are built from
// the generator's own draws (2,301 of them) at the first kernel call and
// are never rebuilt, so reseeding later changes random but not the field.
//
// Table block, in order: perm1, perm2, perm3 (514 words each), grad1 (514
// doubles), grad2 (514 pairs), grad3 (514 triples); entries 256 to 513
// repeat 0 to 257 so that a table value plus a lattice index needs no wrap.
#include <cmath>
#include <cstring>
#include <mutex>

#include "builtins/math/math_args.h"
#include "memory/memory.h"
#include "platform/base/large_data.h"

namespace zav {
namespace {

constexpr uint64_t kLatticeMask = 0xFF;
constexpr uint64_t kLattice = 256;
constexpr double kGradientShift = 4096.0;
constexpr double kCellShift = 256.0;
constexpr uint64_t kCellShift1 = 2048;

// Saturating truncation, so every mask below gives a valid index.
int64_t Trunc(double v) { return math_detail::SaturatingTrunc(v); }

void Ready(RandGen* g) {
  if (g->noiseReady == 0) NoiseBuildTables(g);
}

struct Lattice {
  uint64_t b0, b1;
  double r0, r1;
};
Lattice Setup(double c) {
  const double t = c + kGradientShift;
  const int64_t k = Trunc(t);
  Lattice l;
  l.b0 = static_cast<uint64_t>(k) & kLatticeMask;
  l.b1 = (l.b0 + 1) & kLatticeMask;
  l.r0 = t - static_cast<double>(k);
  l.r1 = l.r0 - 1.0;
  return l;
}
double SCurve(double r) { return r * r * (3.0 - 2.0 * r); }
double Lerp(double w, double a, double b) { return a + w * (b - a); }

double L1(const RandGen* g, const uint64_t* p, double x) {
  const Lattice lx = Setup(x);
  const double u = lx.r0 * g->grad1[p[lx.b0]];
  const double v = lx.r1 * g->grad1[p[lx.b1]];
  return Lerp(SCurve(lx.r0), u, v);
}

double Dot2(const double* q, double a, double b) { return q[0] * a + q[1] * b; }
double Dot3(const double* q, double a, double b, double c) { return q[0] * a + q[1] * b + q[2] * c; }

double L2(const RandGen* g, const uint64_t* p, const double* xy) {
  const Lattice lx = Setup(xy[0]);
  const Lattice ly = Setup(xy[1]);
  const uint64_t i = p[lx.b0], j = p[lx.b1];
  const uint64_t b00 = p[i + ly.b0], b10 = p[j + ly.b0], b01 = p[i + ly.b1], b11 = p[j + ly.b1];
  const double sx = SCurve(lx.r0);
  const double* q = g->grad2;
  const double a = Lerp(sx, Dot2(q + 2 * b00, lx.r0, ly.r0), Dot2(q + 2 * b10, lx.r1, ly.r0));
  const double b = Lerp(sx, Dot2(q + 2 * b01, lx.r0, ly.r1), Dot2(q + 2 * b11, lx.r1, ly.r1));
  return Lerp(SCurve(ly.r0), a, b);
}

double L3(const RandGen* g, const uint64_t* p, const double* xyz) {
  const Lattice lx = Setup(xyz[0]);
  const Lattice ly = Setup(xyz[1]);
  const Lattice lz = Setup(xyz[2]);
  const uint64_t i = p[lx.b0], j = p[lx.b1];
  const uint64_t b00 = p[i + ly.b0], b10 = p[j + ly.b0], b01 = p[i + ly.b1], b11 = p[j + ly.b1];
  const double sx = SCurve(lx.r0), sy = SCurve(ly.r0);
  const double* q = g->grad3;
  auto plane = [&](uint64_t bz, double rz) {
    const double a = Lerp(sx, Dot3(q + 3 * (b00 + bz), lx.r0, ly.r0, rz), Dot3(q + 3 * (b10 + bz), lx.r1, ly.r0, rz));
    const double b = Lerp(sx, Dot3(q + 3 * (b01 + bz), lx.r0, ly.r1, rz), Dot3(q + 3 * (b11 + bz), lx.r1, ly.r1, rz));
    return Lerp(sy, a, b);
  };
  const double c0 = plane(lz.b0, lz.r0);
  const double c1 = plane(lz.b1, lz.r1);
  return Lerp(SCurve(lz.r0), c0, c1);
}

double Kernel(double l) { return (1.0 + l) * 0.5; }

uint64_t CellIndex(double c) { return static_cast<uint64_t>(Trunc(c + kCellShift)) & kLatticeMask; }
uint64_t H1(const RandGen* g, double x) {
  // Added as unsigned: a saturated cell (a huge or infinite x) wraps before the mask
  // instead of overflowing.
  return g->perm1[(static_cast<uint64_t>(Trunc(x)) + kCellShift1) & kLatticeMask];
}
uint64_t H2(const RandGen* g, const double* xy) {
  const uint64_t* p = g->perm1;
  return p[(p[CellIndex(xy[0])] + p[CellIndex(xy[1])]) & kLatticeMask];
}
uint64_t H3(const RandGen* g, const double* xyz) {
  const uint64_t* p = g->perm1;
  return p[(p[CellIndex(xyz[0])] + p[CellIndex(xyz[1])] + p[CellIndex(xyz[2])]) & kLatticeMask];
}
void CellVector(const RandGen* g, uint64_t h, double* out) {
  for (int k = 0; k < 3; ++k) out[k] = (g->grad3[3 * h + k] + 1.0) * 0.5;
}

// Scales a pair or triple to unit length.
void Unit(double* v, int n) {
  double sum = 0;
  for (int k = 0; k < n; ++k) sum += v[k] * v[k];
  const double len = std::sqrt(sum);
  for (int k = 0; k < n; ++k) v[k] = v[k] / len;
}

}  // namespace

namespace {

// Points the six table pointers into block, in the block's order.
void LayOut(RandGen* g, uint8_t* block) {
  constexpr uint64_t kWords = kNoiseTableEntries * 8;
  g->perm1 = reinterpret_cast<uint64_t*>(block);
  g->perm2 = reinterpret_cast<uint64_t*>(block + kWords);
  g->perm3 = reinterpret_cast<uint64_t*>(block + 2 * kWords);
  g->grad1 = reinterpret_cast<double*>(block + 3 * kWords);
  g->grad2 = reinterpret_cast<double*>(block + 4 * kWords);
  g->grad3 = reinterpret_cast<double*>(block + 6 * kWords);
}

// Lays the six tables out in block and fills them from g's draws (steps 2
// to 4 of the build); signed gradients (the fixed set) take each draw d as
// 2d - 1 and are rounded to six decimals after scaling.
void FillTables(RandGen* g, uint8_t* block, bool signedGradients) {
  LayOut(g, block);
  auto draw = [&]() { return signedGradients ? 2.0 * MtRandFloat(g) - 1.0 : MtRandFloat(g); };
  auto six = [&](double* v, int n) {
    if (signedGradients)
      for (int k = 0; k < n; ++k) v[k] = std::round(v[k] * 1e6) / 1e6;
  };
  // Identity permutations and the gradients, six draws per entry.
  for (uint64_t i = 0; i < kLattice; ++i) {
    g->perm1[i] = g->perm2[i] = g->perm3[i] = i;
    g->grad1[i] = draw();
    six(g->grad1 + i, 1);
    for (int k = 0; k < 2; ++k) g->grad2[2 * i + k] = draw();
    Unit(g->grad2 + 2 * i, 2);
    six(g->grad2 + 2 * i, 2);
    for (int k = 0; k < 3; ++k) g->grad3[3 * i + k] = draw();
    Unit(g->grad3 + 3 * i, 3);
    six(g->grad3 + 3 * i, 3);
  }
  // Shuffle the three permutations together, a draw of 1.0 counting as 255.
  uint64_t* perms[3] = {g->perm1, g->perm2, g->perm3};
  for (uint64_t i = kLattice - 1; i >= 1; --i) {
    for (uint64_t* p : perms) {
      uint64_t j = static_cast<uint64_t>(MtRandFloat(g) * 256.0);
      if (j > kLatticeMask) j = kLatticeMask;
      const uint64_t t = p[i];
      p[i] = p[j];
      p[j] = t;
    }
  }
  // The repeated upper halves.
  for (uint64_t i = 0; i < kNoiseTableEntries - kLattice; ++i) {
    for (uint64_t* p : perms) p[kLattice + i] = p[i];
    g->grad1[kLattice + i] = g->grad1[i];
    for (int k = 0; k < 2; ++k) g->grad2[2 * (kLattice + i) + k] = g->grad2[2 * i + k];
    for (int k = 0; k < 3; ++k) g->grad3[3 * (kLattice + i) + k] = g->grad3[3 * i + k];
  }
}

// The fixed set: made once, from a generator of its own, and never freed.
alignas(16) uint8_t g_FixedTables[kNoiseBlockBytes] ZAV_LARGE_ZEROED;
std::once_flag g_FixedTablesOnce;

}  // namespace

void NoiseBuildTables(RandGen* g) {
  // One page block for the six tables (the count in 4096-byte units).
  auto* block = static_cast<uint8_t*>(PgMemoryAlloc(static_cast<int64_t>((kNoiseBlockBytes + 4095) / 4096)));
  g->noiseBlock = block;
  FillTables(g, block, false);
  g->noiseReady = 1;
}

void NoiseUseFixedTables(RandGen* g) {
  std::call_once(g_FixedTablesOnce, [] {
    RandGen maker;
    std::memset(&maker, 0, sizeof maker);
    MtRandSeed(&maker, 1);
    FillTables(&maker, g_FixedTables, true);
  });
  LayOut(g, g_FixedTables);
  g->noiseReady = 1;
}

double Noise1(RandGen* g, const double* x) {
  Ready(g);
  return Kernel(L1(g, g->perm1, x[0]));
}
double Noise2(RandGen* g, const double* xy) {
  Ready(g);
  return Kernel(L2(g, g->perm1, xy));
}
double Noise3(RandGen* g, const double* xyz) {
  Ready(g);
  return Kernel(L3(g, g->perm1, xyz));
}
void VNoise1(RandGen* g, const double* x, double* out) {
  Ready(g);
  const uint64_t* perms[3] = {g->perm1, g->perm2, g->perm3};
  for (int k = 0; k < 3; ++k) out[k] = Kernel(L1(g, perms[k], x[0]));
}
void VNoise2(RandGen* g, const double* xy, double* out) {
  Ready(g);
  const uint64_t* perms[3] = {g->perm1, g->perm2, g->perm3};
  for (int k = 0; k < 3; ++k) out[k] = Kernel(L2(g, perms[k], xy));
}
void VNoise3(RandGen* g, const double* xyz, double* out) {
  Ready(g);
  const uint64_t* perms[3] = {g->perm1, g->perm2, g->perm3};
  for (int k = 0; k < 3; ++k) out[k] = Kernel(L3(g, perms[k], xyz));
}
double CellNoise1(RandGen* g, const double* x) {
  Ready(g);
  return (g->grad1[H1(g, x[0])] + 1.0) * 0.5;
}
double CellNoise2(RandGen* g, const double* xy) {
  Ready(g);
  return (g->grad1[H2(g, xy)] + 1.0) * 0.5;
}
double CellNoise3(RandGen* g, const double* xyz) {
  Ready(g);
  return (g->grad1[H3(g, xyz)] + 1.0) * 0.5;
}
void VCellNoise1(RandGen* g, const double* x, double* out) {
  Ready(g);
  CellVector(g, H1(g, x[0]), out);
}
void VCellNoise2(RandGen* g, const double* xy, double* out) {
  Ready(g);
  CellVector(g, H2(g, xy), out);
}
void VCellNoise3(RandGen* g, const double* xyz, double* out) {
  Ready(g);
  CellVector(g, H3(g, xyz), out);
}

double PNoise1(RandGen* g, const double* x, const double* period) {
  const double r = std::fmod(*x, *period);
  return Noise1(g, &r);
}
double PNoise2(RandGen* g, const double* xy, double periodX, double periodY) {
  const double r[2] = {std::fmod(xy[0], periodX), std::fmod(xy[1], periodY)};
  return Noise2(g, r);
}
double PNoise3(RandGen* g, const double* xyz, const double* periods) {
  const double r[3] = {std::fmod(xyz[0], periods[0]), std::fmod(xyz[1], periods[1]), std::fmod(xyz[2], periods[2])};
  return Noise3(g, r);
}
void VPNoise1(RandGen* g, const double* x, double* out, const double* period) {
  const double r = std::fmod(*x, *period);
  VNoise1(g, &r, out);
}
void VPNoise2(RandGen* g, const double* xy, double* out, double periodX, double periodY) {
  const double r[2] = {std::fmod(xy[0], periodX), std::fmod(xy[1], periodY)};
  VNoise2(g, r, out);
}
void VPNoise3(RandGen* g, const double* xyz, double* out, const double* periods) {
  const double r[3] = {std::fmod(xyz[0], periods[0]), std::fmod(xyz[1], periods[1]), std::fmod(xyz[2], periods[2])};
  VNoise3(g, r, out);
}

}  // namespace zav

using namespace zav;
using namespace zav::math_detail;

namespace {

// The coordinates of a two-float call lie in two variables: gather them.
void Pair(uint64_t* const* args, double* xy) {
  xy[0] = ArgD(args, 0);
  xy[1] = ArgD(args, 1);
}

// The n coordinates of argument 0, copied out of the caller's storage
// (a constant's doubles may sit at any byte of its argument area).
void Point(uint64_t* const* args, double* at, int n) {
  for (int k = 0; k < n; ++k) at[k] = ArgD(args, 0, k);
}

template <double (*K)(RandGen*, const double*)>
double Scalar(const double* at) {
  std::lock_guard<std::mutex> hold(BuiltinRandLock());
  return K(SharedRandGen(true), at);
}
template <void (*K)(RandGen*, const double*, double*)>
int64_t Vector(const double* at, uint64_t* result) {
  double out[3];
  {
    std::lock_guard<std::mutex> hold(BuiltinRandLock());
    K(SharedRandGen(true), at, out);
  }
  return PutV(result, out[0], out[1], out[2]);
}

}  // namespace

extern "C" {

ZAV_MATH_BUILTIN(Bi_noise1) {
  (void)count;
  double at[1];
  Point(args, at, 1);
  return PutD(result, Scalar<Noise1>(at));
}
ZAV_MATH_BUILTIN(Bi_noise2) {
  (void)count;
  double xy[2];
  Pair(args, xy);
  return PutD(result, Scalar<Noise2>(xy));
}
ZAV_MATH_BUILTIN(Bi_noise3) {
  (void)count;
  double at[3];
  Point(args, at, 3);
  return PutD(result, Scalar<Noise3>(at));
}
ZAV_MATH_BUILTIN(Bi_snoise1) {
  (void)count;
  double at[1];
  Point(args, at, 1);
  return PutD(result, 2.0 * Scalar<Noise1>(at) - 1.0);
}
ZAV_MATH_BUILTIN(Bi_snoise2) {
  (void)count;
  double xy[2];
  Pair(args, xy);
  return PutD(result, 2.0 * Scalar<Noise2>(xy) - 1.0);
}
ZAV_MATH_BUILTIN(Bi_snoise3) {
  (void)count;
  double at[3];
  Point(args, at, 3);
  return PutD(result, 2.0 * Scalar<Noise3>(at) - 1.0);
}
ZAV_MATH_BUILTIN(Bi_vnoise1) {
  (void)count;
  double at[1];
  Point(args, at, 1);
  return Vector<VNoise1>(at, result);
}
ZAV_MATH_BUILTIN(Bi_vnoise2) {
  (void)count;
  double xy[2];
  Pair(args, xy);
  return Vector<VNoise2>(xy, result);
}
ZAV_MATH_BUILTIN(Bi_vnoise3) {
  (void)count;
  double at[3];
  Point(args, at, 3);
  return Vector<VNoise3>(at, result);
}
ZAV_MATH_BUILTIN(Bi_cellnoise1) {
  (void)count;
  double at[1];
  Point(args, at, 1);
  return PutD(result, Scalar<CellNoise1>(at));
}
ZAV_MATH_BUILTIN(Bi_cellnoise2) {
  (void)count;
  double xy[2];
  Pair(args, xy);
  return PutD(result, Scalar<CellNoise2>(xy));
}
ZAV_MATH_BUILTIN(Bi_cellnoise3) {
  (void)count;
  double at[3];
  Point(args, at, 3);
  return PutD(result, Scalar<CellNoise3>(at));
}
ZAV_MATH_BUILTIN(Bi_vcellnoise1) {
  (void)count;
  double at[1];
  Point(args, at, 1);
  return Vector<VCellNoise1>(at, result);
}
ZAV_MATH_BUILTIN(Bi_vcellnoise2) {
  (void)count;
  double xy[2];
  Pair(args, xy);
  return Vector<VCellNoise2>(xy, result);
}
ZAV_MATH_BUILTIN(Bi_vcellnoise3) {
  (void)count;
  double at[3];
  Point(args, at, 3);
  return Vector<VCellNoise3>(at, result);
}

}  // extern "C"
