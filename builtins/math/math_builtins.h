// The numeric built-ins of scripts: the random generator RandGen (an
// MT19937 of the 1998 reference form with the noise tables built from its
// own draws), the shared generator behind random, setseed and the noise
// built-ins, the vector, point and colour built-ins, the colour-space
// conversions, the matrices (a handle is the address of a MatrixRecord)
// and the Sobol generators (a handle is the address of a TSobolI4).
//
// Every Bi_ routine is a built-in entry: the array of the arguments'
// addresses, the argument count and the caller's result record (a float,
// int or address in word 3, a vector in words 3 to 5, a string in words 0
// and 1). None of them reports an error: the compiler has matched the call
// against the signature, and handles are taken as they come.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/cpu.h"

namespace zav {

// ---- The random generator ------------------------------------------------

constexpr uint64_t kMtWords = 624;
constexpr uint64_t kMtUnseeded = 625;         // mtIndex of a state never seeded
constexpr uint64_t kMtDefaultSeed = 4357;     // what an unseeded state seeds itself with
constexpr uint64_t kBuiltinRandSeed = 3455;   // the seed of the shared generator
constexpr double kMtFloatScale = 2.3283064370807974e-10;  // nearest double to 1/4294967295

// The generator record: plain data, zero-filled when made; the noise fields
// stay 0 until the first noise kernel runs on it.
struct RandGen {
  uint64_t mtState[kMtWords];  // 32-bit values in 64-bit words
  uint64_t mtIndex;            // next word to hand out; 624 regenerate, 625 unseeded
  int64_t gridWidth;
  int64_t gridHeight;
  uint64_t gridCellsX;
  uint64_t gridCellsY;
  double gridCellWidth;
  double gridCellHeight;
  uint32_t* gridCells;  // (gridCellsX + 1) x (gridCellsY + 1) cells, S heap
  uint8_t gridPresent;
  double curvePoints[4];
  double curveCell;  // 0: no control values drawn yet
  uint32_t seed;     // low 32 bits of the last seed
  double curveFactor;
  void* noiseBlock;  // the page block of the six noise tables
  uint64_t* perm1;
  uint64_t* perm2;
  uint64_t* perm3;
  double* grad1;
  double* grad2;  // pairs
  double* grad3;  // triples
  int64_t noiseReady;
};

void MtRandInit(RandGen* g);
void MtRandSeed(RandGen* g, uint64_t s);
uint64_t MtRandNext(RandGen* g);
double MtRandFloat(RandGen* g);
// Returns the noise block to the page allocator and retires the object.
void RandGenFree(RandGen* g);

// The random grid: (trunc(width / cellWidth) + 1) x (trunc(height /
// cellHeight) + 1) cells of one draw each; a sample is the cell's value
// scaled to [0, range], 0 while no grid is built. The interpolated form
// blends the four cells around the point (mode 1 shapes the weights with a
// cosine).
void RandGridBuild(RandGen* g, int64_t width, int64_t height, double cellWidth, double cellHeight);
double RandGridValue(RandGen* g, double x, double y, double range);
double RandGridInterpolated(RandGen* g, int64_t mode, double x, double y, double range);
void RandGridFree(RandGen* g);
// A random curve in [0, amplitude] for increasing x, new control values per
// cell of the given step: mode 0 linear, 1 cosine, 2 cubic, 3 and 4
// quadratic Bezier.
double RandCurve(RandGen* g, int64_t mode, double x, double amplitude, double step);
// The process-wide LCG of no RandGen: -1 seeds from the clock (seconds), 0
// becomes 257; SimpleRand gives 0 to 32767 and seeds from the clock first
// when never seeded.
void SimpleSrand(int64_t seed);
int64_t SimpleRand();

// ---- Noise (kernels of a RandGen) -----------------------------------------

constexpr uint64_t kNoiseTableEntries = 514;
constexpr uint64_t kNoiseBlockBytes = 37008;
constexpr uint64_t kNoiseBuildDraws = 2301;

void NoiseBuildTables(RandGen* g);
double Noise1(RandGen* g, const double* x);
double Noise2(RandGen* g, const double* xy);
double Noise3(RandGen* g, const double* xyz);
void VNoise1(RandGen* g, const double* x, double* out);
void VNoise2(RandGen* g, const double* xy, double* out);
void VNoise3(RandGen* g, const double* xyz, double* out);
double CellNoise1(RandGen* g, const double* x);
double CellNoise2(RandGen* g, const double* xy);
double CellNoise3(RandGen* g, const double* xyz);
void VCellNoise1(RandGen* g, const double* x, double* out);
void VCellNoise2(RandGen* g, const double* xy, double* out);
void VCellNoise3(RandGen* g, const double* xyz, double* out);
// The periodic forms: each coordinate reduced by fmod with its period first.
double PNoise1(RandGen* g, const double* x, const double* period);
double PNoise2(RandGen* g, const double* xy, double periodX, double periodY);
double PNoise3(RandGen* g, const double* xyz, const double* periods);
void VPNoise1(RandGen* g, const double* x, double* out, const double* period);
void VPNoise2(RandGen* g, const double* xy, double* out, double periodX, double periodY);
void VPNoise3(RandGen* g, const double* xyz, double* out, const double* periods);
// Points the tables at one fixed set with classic signed gradients, six
// decimals each, instead of building them from the generator's draws.
void NoiseUseFixedTables(RandGen* g);

// The shared generator of the script built-ins: null until the first
// random, setseed or noise call makes it.
extern RandGen* g_BuiltinRandGen;

// ---- Matrices ---------------------------------------------------------------

// One S-heap block: the counts, then rows x columns doubles row by row.
struct MatrixRecord {
  int64_t columns;
  int64_t rows;
  double elements[];
};
static_assert(sizeof(MatrixRecord) == 16 && offsetof(MatrixRecord, elements) == 16);

// The 4x4 routines work on 16 elements row by row, with row vectors: a
// point v is transformed as v . M, so translation lies in row 3.
void MAT_Identity(double* m);
void MAT_Transpose(double* m);
void MAT_Mult(const double* a, const double* b, double* result);  // result = a . b
void MAT_Copy(double* destination, const double* source);
double MAT_Det4(const double* m);
// destination = the inverse of source; 0 and destination unchanged when
// source is singular.
int64_t MAT_Inverse(double* destination, const double* source);
// m = m . T for the translation, scaling or rotation T (angles in radians,
// about x, then y, then z).
void TR_Translate(double* m, double x, double y, double z);
void TR_Scale(double* m, double x, double y, double z);
void TR_Rotate(double* m, double x, double y, double z);
// v = (v, 1) . M; the W form also divides by the resulting w when it is not 0.
void VEC_MultMatrix2(const double* m, double* v);
void VEC_MultMatrix2W(const double* m, double* v);
// Rotates the three doubles at v about x, then y, then z (radians).
void VEC_Rotate(double* v, double ax, double ay, double az);

// ---- Colour spaces ----------------------------------------------------------

// Components and hue in [0, 1] (the hue a fraction of the circle). The
// from-RGB routines deliver (h, s, v) or (h, s, l) as results 1 to 3; the
// to-RGB routines deliver green, red and blue, which the built-ins' write
// back (result 2 to component 0, result 1 to component 1) puts in order.
void dblRgbToHsv(double r, double g, double b, double* h, double* s, double* v);
void dblHsvToRgb(double h, double s, double v, double* green, double* red, double* blue);
void RGB_to_HSL(double r, double g, double b, double* h, double* s, double* l);
void HSL_to_RGB(double h, double s, double l, double* green, double* red, double* blue);

// ---- Sobol generators -------------------------------------------------------

constexpr uint64_t kSobolMaxDimensions = 16;
constexpr uint64_t kSobolBits = 30;

// The generator's direction numbers, then the three fields the built-ins use.
struct TSobolI4 {
  uint32_t direction[kSobolMaxDimensions][kSobolBits];
  uint64_t dimensions;  // 2 to kSobolMaxDimensions
  int64_t seed;         // index of the next point
  double* point;        // one double per dimension: the last point

  void Construct();
  // The point of index *seed into point (one per dimension), then *seed + 1.
  void i4_sobol(int64_t* seedField, double* out);
  void Destructor();
};

}  // namespace zav

extern "C" {

#define ZAV_MATH_BUILTIN(name) \
  PLATFORM_REALIGN_STACK int64_t name(uint64_t* const* args, int64_t count, uint64_t* result)

// Random numbers and Sobol.
ZAV_MATH_BUILTIN(Bi_random);
ZAV_MATH_BUILTIN(Bi_setseed);
ZAV_MATH_BUILTIN(Bi_sobol_init);
ZAV_MATH_BUILTIN(Bi_sobol_get);
ZAV_MATH_BUILTIN(Bi_sobol_free);
// Noise.
ZAV_MATH_BUILTIN(Bi_noise1);
ZAV_MATH_BUILTIN(Bi_noise2);
ZAV_MATH_BUILTIN(Bi_noise3);
ZAV_MATH_BUILTIN(Bi_snoise1);
ZAV_MATH_BUILTIN(Bi_snoise2);
ZAV_MATH_BUILTIN(Bi_snoise3);
ZAV_MATH_BUILTIN(Bi_vnoise1);
ZAV_MATH_BUILTIN(Bi_vnoise2);
ZAV_MATH_BUILTIN(Bi_vnoise3);
ZAV_MATH_BUILTIN(Bi_cellnoise1);
ZAV_MATH_BUILTIN(Bi_cellnoise2);
ZAV_MATH_BUILTIN(Bi_cellnoise3);
ZAV_MATH_BUILTIN(Bi_vcellnoise1);
ZAV_MATH_BUILTIN(Bi_vcellnoise2);
ZAV_MATH_BUILTIN(Bi_vcellnoise3);
// Vectors, points and colours.
ZAV_MATH_BUILTIN(Bi_mixColor);
ZAV_MATH_BUILTIN(Bi_mix);
ZAV_MATH_BUILTIN(Bi_step);
ZAV_MATH_BUILTIN(Bi_distance);
ZAV_MATH_BUILTIN(Bi_distance2);
ZAV_MATH_BUILTIN(Bi_clamp);
ZAV_MATH_BUILTIN(Bi_xcomp);
ZAV_MATH_BUILTIN(Bi_ycomp);
ZAV_MATH_BUILTIN(Bi_zcomp);
ZAV_MATH_BUILTIN(Bi_rgbcomp);
ZAV_MATH_BUILTIN(Bi_setx);
ZAV_MATH_BUILTIN(Bi_sety);
ZAV_MATH_BUILTIN(Bi_setz);
ZAV_MATH_BUILTIN(Bi_setvector);
ZAV_MATH_BUILTIN(Bi_get_m_double);
ZAV_MATH_BUILTIN(Bi_i2f);
ZAV_MATH_BUILTIN(Bi_f2i);
ZAV_MATH_BUILTIN(Bi_i2s);
ZAV_MATH_BUILTIN(Bi_f2c);
ZAV_MATH_BUILTIN(Bi_length);
ZAV_MATH_BUILTIN(Bi_length2);
ZAV_MATH_BUILTIN(Bi_pow);
ZAV_MATH_BUILTIN(Bi_v_rotate);
ZAV_MATH_BUILTIN(Bi_v_translate);
ZAV_MATH_BUILTIN(Bi_vv_rotate);
ZAV_MATH_BUILTIN(Bi_normalize);
ZAV_MATH_BUILTIN(Bi_atan2);
ZAV_MATH_BUILTIN(Bi_ScaleImg);
ZAV_MATH_BUILTIN(Bi_min2vec);
ZAV_MATH_BUILTIN(Bi_VRAD);
// Colour spaces.
ZAV_MATH_BUILTIN(Bi_Hsv_to_Rgb);
ZAV_MATH_BUILTIN(Bi_Rgb_to_Hsv);
ZAV_MATH_BUILTIN(Bi_Hsl_to_Rgb);
ZAV_MATH_BUILTIN(Bi_Rgb_to_Hsl);
// Matrices.
ZAV_MATH_BUILTIN(Bi_M_Alloc);
ZAV_MATH_BUILTIN(Bi_M_Free);
ZAV_MATH_BUILTIN(Bi_M_GetAdr);
ZAV_MATH_BUILTIN(Bi_M_Perspective);
ZAV_MATH_BUILTIN(Bi_M_Transpose);
ZAV_MATH_BUILTIN(Bi_M_Rotate);
ZAV_MATH_BUILTIN(Bi_M_Scale);
ZAV_MATH_BUILTIN(Bi_M_Translate);
ZAV_MATH_BUILTIN(Bi_M_Identity);
ZAV_MATH_BUILTIN(Bi_M_PerspMinus);
ZAV_MATH_BUILTIN(Bi_M_Inverse);
ZAV_MATH_BUILTIN(Bi_M_MulMat);
ZAV_MATH_BUILTIN(Bi_M_Copy);
ZAV_MATH_BUILTIN(Bi_M_Det);
ZAV_MATH_BUILTIN(Bi_M_MulVec);
ZAV_MATH_BUILTIN(Bi_M_MulVecW);
ZAV_MATH_BUILTIN(Bi_M_Calc);
ZAV_MATH_BUILTIN(Bi_M_Init);
ZAV_MATH_BUILTIN(Bi_M_Set);
ZAV_MATH_BUILTIN(Bi_M_Get);

}  // extern "C"
