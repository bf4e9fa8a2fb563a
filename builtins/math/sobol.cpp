// Sobol quasi-random points in up to 16 dimensions, 30 bits each. The
// direction numbers come from primitive polynomials over GF(2) with odd
// initial values m_k < 2^k (dimension 1 is the van der Corput sequence);
// the point of index n is the XOR of the direction numbers of the set bits
// of n's Gray code, so points are computed in the Antonov-Saleev order and
// any index can be reached directly. Index 0 is the origin.
//
// The built-ins hold a generator by its address. sobol_init computes the
// point of index 0 and never hands it out, so the first sobol_get gives the
// second point of the sequence; a dimension count of 0 or 1 becomes 2 and
// one above 16 is held at 16.
#include <cstring>

#include "builtins/math/math_args.h"
#include "memory/memory.h"

namespace zav {
namespace {

// Dimensions 2 to 16: degree s, the polynomial's inner coefficients a (bit
// s-2 the x^1 term ... bit 0 the x^(s-1) term), the initial m_1 ... m_s.
struct SobolPoly {
  uint32_t degree;
  uint32_t coefficients;
  uint32_t m[6];
};
constexpr SobolPoly kSobolPolys[kSobolMaxDimensions - 1] = {
    {1, 0, {1}},
    {2, 1, {1, 3}},
    {3, 1, {1, 3, 1}},
    {3, 2, {1, 1, 1}},
    {4, 1, {1, 1, 3, 3}},
    {4, 4, {1, 3, 5, 13}},
    {5, 2, {1, 1, 5, 5, 17}},
    {5, 4, {1, 1, 5, 5, 5}},
    {5, 7, {1, 1, 7, 11, 19}},
    {5, 11, {1, 1, 5, 1, 1}},
    {5, 13, {1, 1, 1, 3, 11}},
    {5, 14, {1, 3, 5, 5, 31}},
    {6, 1, {1, 3, 3, 9, 7, 49}},
    {6, 13, {1, 1, 1, 15, 21, 21}},
    {6, 16, {1, 3, 1, 13, 27, 49}},
};

}  // namespace

void TSobolI4::Construct() {
  for (uint32_t k = 0; k < kSobolBits; ++k) direction[0][k] = 1u << (kSobolBits - 1 - k);
  for (uint64_t d = 1; d < kSobolMaxDimensions; ++d) {
    const SobolPoly& p = kSobolPolys[d - 1];
    uint32_t m[kSobolBits];
    for (uint32_t k = 0; k < kSobolBits; ++k) {
      if (k < p.degree) {
        m[k] = p.m[k];
        continue;
      }
      // m_k = 2a_1 m_{k-1} ^ 4a_2 m_{k-2} ^ ... ^ 2^s m_{k-s} ^ m_{k-s}
      uint32_t v = m[k - p.degree] ^ (m[k - p.degree] << p.degree);
      for (uint32_t i = 1; i < p.degree; ++i)
        if ((p.coefficients >> (p.degree - 1 - i)) & 1u) v ^= m[k - i] << i;
      m[k] = v;
    }
    for (uint32_t k = 0; k < kSobolBits; ++k) direction[d][k] = m[k] << (kSobolBits - 1 - k);
  }
  dimensions = 0;
  seed = 0;
  point = nullptr;
}

void TSobolI4::i4_sobol(int64_t* seedField, double* out) {
  const uint64_t n = static_cast<uint64_t>(*seedField);
  const uint64_t gray = n ^ (n >> 1);
  const uint64_t dims = dimensions < kSobolMaxDimensions ? dimensions : kSobolMaxDimensions;
  for (uint64_t d = 0; d < dims; ++d) {
    uint32_t x = 0;
    for (uint32_t k = 0; k < kSobolBits; ++k)
      if ((gray >> k) & 1u) x ^= direction[d][k];
    out[d] = static_cast<double>(x) / static_cast<double>(1u << kSobolBits);
  }
  *seedField = static_cast<int64_t>(n + 1);
}

void TSobolI4::Destructor() { (void)FreeS(this); }

}  // namespace zav

using namespace zav;
using namespace zav::math_detail;

namespace {
// A constant's word in the call's argument area may sit at any byte.
TSobolI4* Sobol(uint64_t* const* args) { return reinterpret_cast<TSobolI4*>(static_cast<uintptr_t>(LoadWordAt(args[0]))); }
}  // namespace

extern "C" {

ZAV_MATH_BUILTIN(Bi_sobol_init) {
  (void)count;
  auto* s = static_cast<TSobolI4*>(AllocSFill(sizeof(TSobolI4), 0));
  s->Construct();
  uint64_t n = LoadWordAt(args[0]);
  if (n < 2) n = 2;
  if (n > kSobolMaxDimensions) n = kSobolMaxDimensions;
  s->dimensions = n;
  s->point = static_cast<double*>(AllocSFill(static_cast<int64_t>(n * 8), 0));
  s->i4_sobol(&s->seed, s->point);
  return PutI(result, static_cast<int64_t>(reinterpret_cast<uintptr_t>(s)));
}

// The next point into the output variables, one per dimension; outputs
// beyond the dimension count are left untouched. No result is stored.
ZAV_MATH_BUILTIN(Bi_sobol_get) {
  (void)result;
  TSobolI4* s = Sobol(args);
  if (s == nullptr) return 0;
  s->i4_sobol(&s->seed, s->point);
  for (int64_t i = 1; i < count && static_cast<uint64_t>(i) <= s->dimensions; ++i)
    std::memcpy(args[i], &s->point[i - 1], sizeof(double));
  return 0;
}

ZAV_MATH_BUILTIN(Bi_sobol_free) {
  (void)count;
  (void)result;
  TSobolI4* s = Sobol(args);
  if (s == nullptr) return 0;
  (void)FreeS(s->point);
  s->Destructor();
  return 0;
}

}  // extern "C"
