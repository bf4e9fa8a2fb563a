// Data references: the address loads of data items, the queues that note
// where a data offset lies in the bytes of the next emission, and the
// relocation step of EmitCode that turns them into relocations.
//
// A queued position counts from the first byte of the next emission; the
// relocation step adds the code offset of that emission and drops every
// position whose 4-byte field does not lie inside it. The compiler's queues
// empty at every emission; so do the compilation's pending lists of extern
// and thread-local references. Nothing is
// queued while a body is only measured.
#include <cstring>

#if defined(__SSE2__)
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#endif

#include "codegen/detail/relocations.h"
#include "codegen/compile_context.h"
#include "codegen/image/image_context.h"
#include "codegen/detail/requests.h"
#include "codegen/code_buffer/code_buffer.h"
#include "codegen/image/placement.h"
#include "codegen/image/relocations.h"
#include "codegen/target.h"
#include "memory/memory.h"
#include "platform/platform.h"
#include "text/text.h"

namespace zav {

void AppendWord(uint64_t** list, uint64_t* count, uint64_t* capacity, uint64_t firstCapacity,
                uint64_t value) {
  if (*count >= *capacity) {
    const uint64_t grown = *capacity == 0 ? firstCapacity : *capacity * 2;
    auto* array = static_cast<uint64_t*>(AllocS(static_cast<int64_t>(grown * sizeof(uint64_t))));
    if (*list != nullptr) {
      CopyBytes(array, *list, *count * sizeof(uint64_t));
      (void)FreeS(*list);  // our own block
    }
    *list = array;
    *capacity = grown;
  }
  (*list)[(*count)++] = value;
}

namespace {

constexpr uint64_t kQueueFirstCapacity = 16;
constexpr uint64_t kT187MessageBytes = 512;

bool Native(const TYantCompiler* c) { return c->nativeMode == kNativeForm; }

// Reached through its symbol: native code, a variable declared extern or
// import.
bool Symbolic(const TYantCompiler* c, const VarRecord* v) {
  return Native(c) && v != nullptr && v->linkage == 1;
}
bool ThreadLocalRef(const TYantCompiler* c, const VarRecord* v) {
  return Native(c) && v != nullptr && v->threadLocal != 0;
}

// Appends to a compiler queue (16 entries, then doubling).
void QueuePush(uint64_t** queue, uint64_t* count, uint64_t* capacity, uint64_t position) {
  AppendWord(queue, count, capacity, kQueueFirstCapacity, position);
}

uint32_t Le32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// ---- The displacement scan ---------------------------------------------------

// The scans look for the rarest byte of their pattern first (the ModRM
// byte, the displacement of the variables' slot): most bytes fail there.

// The first position in [from, to] whose byte has mod 10 and r/m 111, or
// ~0: eight bytes at a time, the lowest zero byte of the masked difference
// being the first such byte.
uint64_t NextModRm87(const uint8_t* b, uint64_t from, uint64_t to) {
  constexpr uint64_t kMask = 0xC7C7C7C7C7C7C7C7ull, kWant = 0x8787878787878787ull;
  constexpr uint64_t kOnes = 0x0101010101010101ull, kHighs = 0x8080808080808080ull;
  uint64_t j = from;
  for (; j + 8 <= to + 1; j += 8) {
    uint64_t w;
    std::memcpy(&w, b + j, 8);
    const uint64_t t = (w & kMask) ^ kWant;
    const uint64_t zero = (t - kOnes) & ~t & kHighs;
    if (zero != 0) return j + static_cast<uint64_t>(__builtin_ctzll(zero)) / 8;
  }
  for (; j <= to; ++j) {
    if ((b[j] & 0xC7) == 0x87) return j;
  }
  return ~uint64_t{0};
}

// mov or lea reg, [r15 + disp32] (REX with B; mod 10, r/m 111).
[[gnu::noinline]] void ScanBaseR15(TYantCompiler* c, const uint8_t* b, uint64_t n) {
  if (n < 7) return;
  const uint64_t end = n - 7;
  const uint64_t bssEnd = c->BssEnd;
  uint64_t i = 0;
  while (i <= end) {
    const uint64_t modrm = NextModRm87(b, i + 2, end + 2);
    if (modrm == ~uint64_t{0}) return;
    i = modrm - 2;
    if ((b[i] & 0xF1) == 0x41 && (b[i + 1] == 0x8B || b[i + 1] == 0x8D) &&
        Le32(b + i + 3) <= bssEnd) {
      QueuePush(&c->RipRelocQueue, &c->RipRelocCount, &c->RipRelocCap, i + 3);
      i += 7;
      continue;
    }
    ++i;
  }
}

// mov reg, [r13 + 0x1E8] (the module's variables), then mov or lea through
// that register with a 32-bit displacement.
[[gnu::noinline]] void ScanModuleDataLoad(TYantCompiler* c, const uint8_t* b, uint64_t n) {
  if (n < 14) return;
  const uint64_t last = n - 14;
  uint64_t i = 0;
  while (i <= last) {
    // The next start whose displacement begins with 0xE8.
    const void* hit = std::memchr(b + i + 3, 0xE8, last - i + 1);
    if (hit == nullptr) return;
    i = static_cast<uint64_t>(static_cast<const uint8_t*>(hit) - b) - 3;
    if (b[i + 4] == 0x01 && (b[i] & 0xF9) == 0x49 && b[i + 1] == 0x8B &&
        (b[i + 2] & 0xC7) == 0x85 && b[i + 5] == 0x00 && b[i + 6] == 0x00) {
      const uint8_t g = (b[i + 2] >> 3) & 7;
      const uint8_t r = (b[i] >> 2) & 1;
      if ((b[i + 7] & 0xF8) == 0x48 && (b[i + 7] & 1) == r &&
          (b[i + 8] == 0x8B || b[i + 8] == 0x8D) && (b[i + 9] >> 6) == 2 && (b[i + 9] & 7) == g &&
          Le32(b + i + 10) <= c->BssEnd) {
        QueuePush(&c->RipRelocQueue, &c->RipRelocCount, &c->RipRelocCap, i + 10);
        i += 14;
        continue;
      }
    }
    ++i;
  }
}

// ---- The scan with room after the emission -----------------------------------

// Where the emission lies in the code buffer with room after it, both
// patterns are looked for by their rarest byte sixteen positions at a
// time, the last step reaching past the emission into the buffer's own
// block (bytes it never wrote, or wrote as code) and masked to it: the
// r15 pattern by its ModRM byte, the module-data pattern by the first byte
// of its displacement (0xE8). Only the marked positions are tried; a scan
// that moves on by one position past a mismatch reaches the next marked
// one, and one that jumps past a match skips those inside it.

// The positions a step covers, and the bytes it reads past its first
// position.
constexpr uint64_t kStep = 16;
constexpr uint64_t kStepReach = kStep + 3;

// Bit k for position i + k: b[i + k + 2] has mod 10 and r/m 111 (modRm),
// b[i + k + 3] is 0xE8 (e8).
struct StepMarks {
  uint32_t modRm;
  uint32_t e8;
};

#if defined(__SSE2__)
// The lanes of v equal to byte, as bits.
uint32_t LanesEqual(__m128i v, uint8_t byte) {
  return static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(byte)))));
}
StepMarks MarksAt(const uint8_t* b, uint64_t i) {
  const __m128i modRm = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i + 2));
  const __m128i disp = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i + 3));
  return {LanesEqual(_mm_and_si128(modRm, _mm_set1_epi8(static_cast<char>(0xC7))), 0x87),
          LanesEqual(disp, 0xE8)};
}
#else
StepMarks MarksAt(const uint8_t* b, uint64_t i) {
  StepMarks m = {0, 0};
  for (uint64_t k = 0; k < kStep; ++k) {
    m.modRm |= static_cast<uint32_t>((b[i + k + 2] & 0xC7) == 0x87) << k;
    m.e8 |= static_cast<uint32_t>(b[i + k + 3] == 0xE8) << k;
  }
  return m;
}
#endif

// The marks of the positions i.. up to last.
uint32_t UpTo(uint32_t bits, uint64_t i, uint64_t last) {
  return last - i < kStep - 1 ? bits & ((uint32_t{1} << (last - i + 1)) - 1) : bits;
}
uint64_t MarkedAt(uint64_t i, uint32_t bits) { return i + static_cast<uint64_t>(__builtin_ctz(bits)); }

// The two patterns at a position.
bool BaseR15At(const uint8_t* b, uint64_t i, uint64_t bssEnd) {
  return (b[i] & 0xF1) == 0x41 && (b[i + 1] == 0x8B || b[i + 1] == 0x8D) &&
         (b[i + 2] & 0xC7) == 0x87 && Le32(b + i + 3) <= bssEnd;
}
bool ModuleDataLoadAt(const uint8_t* b, uint64_t i, uint64_t bssEnd) {
  if (!(b[i + 4] == 0x01 && (b[i] & 0xF9) == 0x49 && b[i + 1] == 0x8B && (b[i + 2] & 0xC7) == 0x85 &&
        b[i + 3] == 0xE8 && b[i + 5] == 0x00 && b[i + 6] == 0x00)) {
    return false;
  }
  const uint8_t g = (b[i + 2] >> 3) & 7;
  const uint8_t r = (b[i] >> 2) & 1;
  return (b[i + 7] & 0xF8) == 0x48 && (b[i + 7] & 1) == r && (b[i + 8] == 0x8B || b[i + 8] == 0x8D) &&
         (b[i + 9] >> 6) == 2 && (b[i + 9] & 7) == g && Le32(b + i + 10) <= bssEnd;
}

// Both scans of an emission of n >= 7 bytes whose last start may be read
// kStepReach bytes past, once a step marked a position.
[[gnu::noinline]] void ScanMarked(TYantCompiler* c, const uint8_t* b, uint64_t n) {
  const uint64_t bssEnd = c->BssEnd;
  const uint64_t last = n - 7;
  uint64_t next = 0;
  for (uint64_t i = 0; i <= last; i += kStep) {
    for (uint32_t bits = UpTo(MarksAt(b, i).modRm, i, last); bits != 0; bits &= bits - 1) {
      const uint64_t at = MarkedAt(i, bits);
      if (at < next || !BaseR15At(b, at, bssEnd)) continue;
      QueuePush(&c->RipRelocQueue, &c->RipRelocCount, &c->RipRelocCap, at + 3);
      next = at + 7;
    }
  }
  if (n < 14) return;
  const uint64_t lastLoad = n - 14;
  next = 0;
  for (uint64_t i = 0; i <= lastLoad; i += kStep) {
    for (uint32_t bits = UpTo(MarksAt(b, i).e8, i, lastLoad); bits != 0; bits &= bits - 1) {
      const uint64_t at = MarkedAt(i, bits);
      if (at < next || !ModuleDataLoadAt(b, at, bssEnd)) continue;
      QueuePush(&c->RipRelocQueue, &c->RipRelocCount, &c->RipRelocCap, at + 10);
      next = at + 14;
    }
  }
}

// Most emissions mark no position at all (a mark past the emission only
// costs the walk of ScanMarked, which masks it).
void ScanWithRoom(TYantCompiler* c, const uint8_t* b, uint64_t n) {
  const uint64_t last = n - 7;
  uint32_t marks = 0;
  for (uint64_t i = 0; i <= last; i += kStep) {
    const StepMarks m = MarksAt(b, i);
    marks |= m.modRm | m.e8;
  }
  if (marks != 0) ScanMarked(c, b, n);
}

// Both scans of an emission: what ScanBaseR15 and then ScanModuleDataLoad
// queue, in their order. The emission is the code buffer's newest bytes;
// where the buffer ends less than kStepReach bytes past its last start,
// the plain scans take it.
void ScanDisplacements(TYantCompiler* c, const uint8_t* b, uint64_t n) {
  if (n < 7) return;
  if (b == c->CodeBuf + c->CodeSize && c->CodeCap - c->CodeSize >= n - 7 + kStepReach) {
    ScanWithRoom(c, b, n);
    return;
  }
  ScanBaseR15(c, b, n);
  ScanModuleDataLoad(c, b, n);
}

// A thread-local global reached through an ordinary data reference.
void CheckTlsReach(TYantCompiler* c, const uint8_t* field) {
  const auto v = static_cast<int32_t>(Le32(field));
  const VarRecord* tls = FindTlsVarAt(c->Context->Image->ModuleState.ActiveGlobalVars, v);
  if (tls == nullptr) return;
  char text[kT187MessageBytes];
  platform_snprintf(text, sizeof text,
                    "T187: the tls variable %s is reached through a non-tls data reference here (an "
                    "emit site without the tls form)",
                    tls->name != nullptr ? tls->name : "");
  c->ReportError(text);
}

void CollectQueue(TYantCompiler* c, const uint8_t* b, uint64_t n, uint64_t base,
                  const uint64_t* queue, uint64_t count, uint32_t kind) {
  for (uint64_t k = 0; k < count; ++k) {
    const uint64_t q = queue[k];
    if (q + 4 > n) continue;
    if (Native(c)) CheckTlsReach(c, b + q);
    RelocAppend(c, base + q, kind);
  }
}

}  // namespace

// ---- Address loads --------------------------------------------------------------

uint64_t EmitArmDataRef(TYantCompiler* c, int64_t reg, uint8_t* buffer, uint64_t position,
                        uint64_t offset, const VarRecord* var) {
  const bool symbolic = Symbolic(c, var);
  const bool tls = ThreadLocalRef(c, var);
  if (symbolic) offset -= static_cast<uint64_t>(var->offset);
  uint8_t* out = buffer + position;
  const bool measuring = c->MeasurePass == 1;

  uint64_t field = 0;
  const uint64_t n = CodeTarget(c).DataRef(out, reg, offset, tls, &field);
  if (tls) {
    if (!measuring) {
      if (symbolic) {
        AddDataReloc(c, position + field, var);
      } else {
        (void)QueueTlsReloc(c, position + field);  // a list that cannot grow drops the site
      }
    }
    return n;
  }
  if (symbolic) {
    AddDataReloc(c, position + field, var);
  } else {
    (void)QueueArmDataReloc(c, position + field);
  }
  return n;
}

// ---- Queues ---------------------------------------------------------------------

uint64_t QueueDataReloc(TYantCompiler* c, uint64_t position) {
  if (c->MeasurePass == 1) return 0;
  if (!CodeTarget(c).ripRelative) {
    if (Native(c)) {
      c->ReportError(
          "internal: an x86 data relocation (QueueDataReloc) in native ARM64 code (an emit site "
          "without the adrp form)");
    }
    return 0;
  }
  QueuePush(&c->RipRelocQueue, &c->RipRelocCount, &c->RipRelocCap, position);
  c->RelocSitesQueued = 1;
  return position;
}

uint64_t QueueArmDataReloc(TYantCompiler* c, uint64_t position) {
  if (c->MeasurePass == 1) return 0;
  QueuePush(&c->ArmRelocQueue, &c->ArmRelocCount, &c->ArmRelocCap, position);
  c->RelocSitesQueued = 1;
  return position;
}

void AddDataReloc(TYantCompiler* c, uint64_t position, const VarRecord* var) {
  if (!Symbolic(c, var)) {
    (void)QueueArmDataReloc(c, position);
    return;
  }
  if (c->MeasurePass == 1) return;
  PendingRefLists& p = c->Context->Image->PendingRefs;
  if (p.ExternCount + 1 > p.ExternCap) {
    const uint64_t grown = p.ExternCap == 0 ? kQueueFirstCapacity : p.ExternCap * 2;
    auto* vars = static_cast<const VarRecord**>(platform_malloc(grown * sizeof(VarRecord*)));
    auto* positions = static_cast<uint64_t*>(platform_malloc(grown * sizeof(uint64_t)));
    if (vars == nullptr || positions == nullptr) {
      platform_free(vars);
      platform_free(positions);
      return;
    }
    if (p.ExternCount != 0) {
      CopyBytes(vars, p.ExternVars, p.ExternCount * sizeof(VarRecord*));
      CopyBytes(positions, p.ExternPos, p.ExternCount * sizeof(uint64_t));
    }
    platform_free(p.ExternVars);
    platform_free(p.ExternPos);
    p.ExternVars = vars;
    p.ExternPos = positions;
    p.ExternCap = grown;
  }
  p.ExternVars[p.ExternCount] = var;
  p.ExternPos[p.ExternCount] = position;
  ++p.ExternCount;
  c->RelocSitesQueued = 1;
}

uint64_t QueueTlsReloc(TYantCompiler* c, uint64_t position) {
  PendingRefLists& p = c->Context->Image->PendingRefs;
  if (p.TlsCount + 1 > p.TlsCap) {
    const uint64_t grown = p.TlsCap == 0 ? kQueueFirstCapacity : p.TlsCap * 2;
    auto* positions = static_cast<uint64_t*>(platform_malloc(grown * sizeof(uint64_t)));
    if (positions == nullptr) return 0;
    if (p.TlsCount != 0) CopyBytes(positions, p.TlsPos, p.TlsCount * sizeof(uint64_t));
    platform_free(p.TlsPos);
    p.TlsPos = positions;
    p.TlsCap = grown;
  }
  p.TlsPos[p.TlsCount++] = position;
  c->RelocSitesQueued = 1;
  return position;
}

const VarRecord* FindTlsVarAt(const VarRecord* first, int64_t value) {
  if (value <= 0) return nullptr;
  for (const VarRecord* v = first; IsRecord(v); v = v->next) {
    const int64_t size = VarTlsSize(v);
    if (v->threadLocal != 0 && v->linkage != 1 && size != 0 && v->offset <= value &&
        value < v->offset + size) {
      return v;
    }
  }
  return nullptr;
}

// ---- The relocation step of an emission ----------------------------------------

namespace {

// The queued sites of an emission that has some.
[[gnu::noinline]] void CollectQueues(TYantCompiler* c, const uint8_t* bytes, uint64_t n) {
  const uint64_t base = c->CodeSize;
  const uint64_t queued = c->RipRelocCount + c->ArmRelocCount;
  if (queued > 0) RelocReserve(c, queued);
  CollectQueue(c, bytes, n, base, c->RipRelocQueue, c->RipRelocCount, RelocKind::DataDisp);
  c->RipRelocCount = 0;
  CollectQueue(c, bytes, n, base, c->ArmRelocQueue, c->ArmRelocCount, RelocKind::RipData);
  c->ArmRelocCount = 0;

  PendingRefLists& p = c->Context->Image->PendingRefs;
  for (uint64_t k = 0; k < p.ExternCount; ++k) {
    if (p.ExternPos[k] + 4 <= n) AddExternDataRef(c, p.ExternVars[k], base + p.ExternPos[k]);
  }
  p.ExternCount = 0;
  if (p.TlsCount != 0) {
    RelocReserve(c, p.TlsCount);
    for (uint64_t k = 0; k < p.TlsCount; ++k) {
      if (p.TlsPos[k] + 4 <= n) RelocAppend(c, base + p.TlsPos[k], RelocKind::TlsLe);
    }
    p.TlsCount = 0;
  }
}

}  // namespace

// Order of the x86-64 queue: the positions the generators queued, then the
// matches of the r15 pattern, then those of the module-data pattern, each in
// ascending order. The scan looks only at x86-64 code: ARM64 words are no
// x86 instructions and could only match by chance.
namespace {

// The relocation step of a compilation that keeps the table (an object is
// written from it) or compiles native code.
[[gnu::noinline]] void CollectKeptRelocations(TYantCompiler* c, const uint8_t* bytes, uint64_t n) {
  if (CodeTarget(c).ripRelative) ScanDisplacements(c, bytes, n);
  // Most emissions leave every queue empty, and then there is nothing to
  // collect.
  const PendingRefLists& pending = c->Context->Image->PendingRefs;
  if ((c->RipRelocCount | c->ArmRelocCount | pending.ExternCount | pending.TlsCount) != 0) {
    CollectQueues(c, bytes, n);
  }
}

}  // namespace

void CollectRelocations(TYantCompiler* c, const uint8_t* bytes, uint64_t n) {
  // Only the object writer reads the relocation table. A compilation that
  // writes no object (the driver's image) neither scans for displacements
  // nor keeps the sites: the queues are emptied as the emission consumes
  // them. Native code keeps the scan, whose sites are checked for
  // thread-local reach (CollectQueue).
  if (c->RelocTableUnread != 1 || Native(c)) {
    CollectKeptRelocations(c, bytes, n);
  } else {
    c->RipRelocCount = 0;
    c->ArmRelocCount = 0;
    const PendingRefLists& p = c->Context->Image->PendingRefs;
    if ((p.ExternCount | p.TlsCount) != 0) CollectQueues(c, bytes, n);
  }
  // Every queue is empty now (RelocationStep).
  c->RelocSitesQueued = 0;
}

}  // namespace zav
