// The engine's random generator: MT19937 as its 1998 reference release
// has it. The state is seeded by Knuth's recurrence (x * 69069), a state
// never seeded seeds itself with 4357 on its first draw, and the float draw
// covers [0, 1] closed (one draw times the double nearest 1/4294967295).
// The words are 64 bits wide but every value stays within 32 bits.
//
// The shared generator of the script built-ins lives here too, behind one
// lock: its creation, every draw of random and setseed, and (in noise.cpp)
// every noise call, so that concurrent scripts never see a half-built
// table and one thread alone sees the specified sequence.
#include <mutex>

#include "builtins/math/math_args.h"
#include "memory/memory.h"
#include "platform/platform.h"

namespace zav {

RandGen* g_BuiltinRandGen = nullptr;

namespace {
constexpr uint64_t kMtMiddle = 397;
constexpr uint64_t kMtMatrix = 0x9908B0DF;
constexpr uint64_t kMtUpper = 0x80000000;
constexpr uint64_t kMtLower = 0x7FFFFFFF;
constexpr uint64_t kLow32 = 0xFFFFFFFF;

// One pass over the whole state, the last word taking word 0 as its neighbour.
void MtRegenerate(RandGen* g) {
  uint64_t* mt = g->mtState;
  for (uint64_t k = 0; k < kMtWords; ++k) {
    const uint64_t y = (mt[k] & kMtUpper) | (mt[(k + 1) % kMtWords] & kMtLower);
    mt[k] = mt[(k + kMtMiddle) % kMtWords] ^ (y >> 1) ^ ((y & 1) != 0 ? kMtMatrix : 0);
  }
  g->mtIndex = 0;
}
}  // namespace

void MtRandInit(RandGen* g) {
  g->mtIndex = kMtUnseeded;
  g->curveCell = 0;
  for (double& p : g->curvePoints) p = 0;
  g->gridPresent = 0;
  g->gridCells = nullptr;
  g->curveFactor = 0.25;
  MtRandSeed(g, static_cast<uint64_t>(MonotonicMs()));
}

void MtRandSeed(RandGen* g, uint64_t s) {
  g->seed = static_cast<uint32_t>(s & kLow32);
  g->mtState[0] = s & kLow32;
  for (uint64_t i = 1; i < kMtWords; ++i) g->mtState[i] = (69069 * g->mtState[i - 1]) & kLow32;
  g->mtIndex = kMtWords;
}

uint64_t MtRandNext(RandGen* g) {
  if (g->mtIndex >= kMtWords) {
    if (g->mtIndex == kMtUnseeded) MtRandSeed(g, kMtDefaultSeed);
    MtRegenerate(g);
  }
  uint64_t y = g->mtState[g->mtIndex++];
  y ^= y >> 11;
  y ^= (y << 7) & 0x9D2C5680;
  y ^= (y << 15) & 0xEFC60000;
  y ^= y >> 18;
  return y;
}

double MtRandFloat(RandGen* g) { return static_cast<double>(MtRandNext(g)) * kMtFloatScale; }

void RandGenFree(RandGen* g) {
  if (g == nullptr) return;
  if (g->noiseBlock != nullptr) (void)PgMemoryFree(g->noiseBlock);  // a refusal is reported by the allocator
  (void)DeleteS(g);
}

namespace math_detail {

std::mutex& BuiltinRandLock() {
  static std::mutex lock;
  return lock;
}

// Called under the lock.
RandGen* SharedRandGen(bool seedDefault) {
  if (g_BuiltinRandGen == nullptr) {
    auto* g = static_cast<RandGen*>(AllocSFill(sizeof(RandGen), 0));
    std::memset(g, 0, sizeof(RandGen));
    MtRandInit(g);
    g_BuiltinRandGen = g;
    if (seedDefault) MtRandSeed(g, kBuiltinRandSeed);
  }
  return g_BuiltinRandGen;
}

}  // namespace math_detail
}  // namespace zav

using namespace zav;
using namespace zav::math_detail;

extern "C" {

ZAV_MATH_BUILTIN(Bi_random) {
  (void)args;
  (void)count;
  std::lock_guard<std::mutex> hold(BuiltinRandLock());
  return PutD(result, MtRandFloat(SharedRandGen(true)));
}

// The seed 0 (which would give an all-zero sequence) becomes 123, also in
// the caller's variable. No result is stored.
ZAV_MATH_BUILTIN(Bi_setseed) {
  (void)count;
  (void)result;
  int64_t s = ArgI(args, 0);
  if (s == 0) {
    s = 123;
    StoreWordAt(args[0], 123);  // at any byte, as a constant's
  }
  std::lock_guard<std::mutex> hold(BuiltinRandLock());
  MtRandSeed(SharedRandGen(false), static_cast<uint64_t>(s));
  return 0;
}

}  // extern "C"
