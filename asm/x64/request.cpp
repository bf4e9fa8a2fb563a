// The x86 request reader: turns a code generator's request (numOper, the two
// operand groups, bWP/PtrSz) into the operand description of EncodeX86,
// runs it, clears the request and hands the bytes to the listing callback
// while the listing is on (the object's listing flag: one test, and no call
// at all when no listing was asked for).
// A request handed over whole (AsmEmitRequest: its words, and a key of its
// shape that the generator's site computes inline) is written from the
// remembered bytes of its shape without the object's request fields, or
// else written into the fields and read as any other.
//
// A request names registers by number (1 to 8 rax ... rdi, 21 to 28 r8 to
// r15, 0 none): mov rax, [rbp+16] is reg1 1, mem2 1, reg2 6, imm2 16; an
// operand with neither the memory flag nor a register is an immediate.
#include <cstddef>
#include <cstring>

#include "asm/detail/x64.h"
#include "memory/memory.h"

namespace zav {
namespace x64 {

void ClearRequest(TAsmBinZAV* a) {
  a->mem1 = a->reg1 = a->r1b = a->wide1 = a->imm1 = 0;
  a->mem2 = a->reg2 = a->r2b = a->imm2 = a->wide2 = 0;
  a->wideIndex = 0;
}

namespace {

// The request groups are the ten words from mem1 to imm2, the wide flags
// among them.
constexpr size_t kGroupsAt = offsetof(TAsmBinZAV, mem1);
constexpr size_t kGroupsEnd = offsetof(TAsmBinZAV, imm2) + sizeof(int64_t);
static_assert(kGroupsEnd - kGroupsAt == 10 * sizeof(int64_t));
static_assert(offsetof(TAsmBinZAV, wide1) > kGroupsAt && offsetof(TAsmBinZAV, wide2) < kGroupsEnd);
static_assert(offsetof(TAsmBinZAV, byteCount) == kGroupsEnd);

// ClearRequest after a request written from its remembered bytes: the wide
// flags were zero (StateIsReset), so the ten words are cleared as one block
// and wideIndex, zero as well, is left as it stands.
// The block goes in five 16-byte moves (a plain memset of it becomes a
// string store).
[[gnu::always_inline]] inline void ClearRememberedRequest(TAsmBinZAV* a) {
  using Pair = int64_t __attribute__((vector_size(16)));
  const Pair zero = {0, 0};
  uint8_t* at = reinterpret_cast<uint8_t*>(a) + kGroupsAt;
  for (size_t k = 0; k < kGroupsEnd - kGroupsAt; k += sizeof(Pair)) memcpy(at + k, &zero, sizeof(Pair));
}

// A memory operand's base and index. An index of r8 to r15 sets the index
// flag (REX.X); the index is always scaled by 1.
void ReadMemory(TAsmBinZAV* a, int64_t reg, int64_t index) {
  if (reg == 0) return;
  a->baseCode = X86RegCode(a, reg);
  if (index > 20) {
    a->indexCode = index - 21;
    a->wideIndex = 1;
  } else if (index != 0) {
    a->indexCode = X86RegCode(a, index);
  }
}

inline uint64_t U(int64_t v) { return static_cast<uint64_t>(v); }

// The class of a request's value by every range the encoder tests of a
// displacement or an immediate (zero; 0x7F, 255, 0xFFFF unsigned; the byte,
// word and doubleword ranges of the value checks; the sign-extended
// doubleword) and which of the chain's fixed literal numbers (at most
// kFixedImmValues of them) it equals.
inline int64_t ValueClass(const MnemonicForms* mf, uint32_t fixed, int64_t v) {
  // 1 to 0x7F pass every range test but the zero test, -128 to -1 the
  // signed ones only, zero every one.
  int64_t c = 0x1FE;
  // The offsets are taken in unsigned arithmetic: v may be any word.
  if (U(v) + 128 <= 128) {
    c = v == 0 ? 0x1FF : 0x1E0;
  } else if (__builtin_expect(U(v) - 1 >= 0x7F, 0)) {
    c = (v == 0 ? 1 : 0) | (U(v) <= 0x7F ? 2 : 0) | (U(v) <= 255 ? 4 : 0) | (U(v) < 0xFFFF ? 8 : 0) |
        (U(v) <= 0xFFFF ? 16 : 0) | (v >= -128 && v <= 255 ? 32 : 0) |
        (v >= -32768 && v <= 65535 ? 64 : 0) | (v >= INT32_MIN && v <= INT32_MAX ? 128 : 0) |
        (v >= -2147483648LL && v <= 4294967295LL ? 256 : 0);
  }
  if (fixed == 0) return c;
  for (uint32_t k = 0; k < fixed; ++k) {
    if (mf->fixedImms[k] == v) return c | static_cast<int64_t>(k + 1) << 9;
  }
  return c;
}

// The operand words a written request leaves as AsmResetOperands would
// leave a state that StateIsReset let through; the keyed road's hit, the
// line store and a kept run each end with them.
inline void LeaveOperandsReset(TAsmBinZAV* a) {
  a->numOper = 0;
  a->bWP = 0;
  a->PtrSz = 0;
  a->szA = a->szB = 0;
  a->b32Op = 0;
}

}  // namespace

// The runs start where one of ValueClass's range tests changes its answer;
// the last run goes on to the largest value. Below the first doubleword
// range and above the unsigned one the values class alike (as nothing)
// but lie apart: each is a run of its own.
void ValueRun(const MnemonicForms* mf, int64_t v, int64_t* from, int64_t* to) {
  static constexpr int64_t kRunStarts[] = {INT64_MIN, -2147483648LL, -32768, -128, 0, 1, 128,
                                           256, 0xFFFF, 0x10000, 0x80000000LL, 0x100000000LL};
  constexpr size_t kRuns = sizeof kRunStarts / sizeof kRunStarts[0];
  size_t k = 0;
  while (k + 1 < kRuns && kRunStarts[k + 1] <= v) ++k;
  int64_t lo = kRunStarts[k];
  int64_t hi = k + 1 < kRuns ? kRunStarts[k + 1] - 1 : INT64_MAX;
  // A literal number of the chain is a class of its own, and cuts the run
  // of any other value short of it.
  const uint32_t fixed = mf->fixedImmCount < static_cast<uint32_t>(kFixedImmValues)
                             ? mf->fixedImmCount
                             : static_cast<uint32_t>(kFixedImmValues);
  for (uint32_t i = 0; i < fixed; ++i) {
    const int64_t f = mf->fixedImms[i];
    if (f == v) {
      lo = hi = v;
      break;
    }
    if (f >= lo && f < v) lo = f + 1;
    if (f <= hi && f > v) hi = f - 1;
  }
  *from = lo;
  *to = hi;
}

namespace {

// The operand state between requests, as the last encoding's reset left it:
// a request over any other state (a refused instruction's leftovers, the
// assembler language's prefixes and sizes) is encoded the whole way. The
// encoder's working state is vouched for by the index's reset mark; the
// fields a caller writes besides the request groups (the prefix and mode
// flags, bImm, the wide flags) are tested here, and the output place.
inline bool StateIsReset(const TAsmBinZAV* a, const uint8_t* out) {
  const X86FormIndex* ix = a->formIndex;
  const int64_t caller = a->bFar | a->repLock | a->bImm | a->bAsm64 | a->bVar | a->bRel | a->wide1 |
                         a->wide2 | a->wideIndex;
  return ix != nullptr && ix->operandsReset && caller == 0 && out != nullptr;
}

// The whole shape of a request from the part its own fields settle (key,
// see AsmRequestShapeOf): the code mode (b32, bDisp32), the class, szA and
// the classes of both values. False for a request that is not remembered:
// its fields outside the packed ranges, a relative target, values of a
// chain with too many literal numbers. Every request field the whole way
// reads is in the shape; the state it reads is StateIsReset's.
inline bool CompleteShape(const TAsmBinZAV* a, const MnemonicForms* mf, int64_t cls,
                          AsmRequestKey key, int64_t imm1, int64_t imm2, uint64_t* lo, uint64_t* hi) {
  const uint64_t b32 = U(a->b32), bDisp32 = U(a->bDisp32), szA = U(a->szA);
  if (key.lo == 0 || ((b32 | bDisp32) >> 1 | szA >> 8 | U(cls) >> 3) != 0) return false;
  // Operand 1 an immediate: numOper 1 or 2, neither a register nor memory.
  if ((key.lo & 6) != 0 && (key.lo & 0x1F8) == 0 && mf->relativeA != 0) return false;
  // Both values are classed whatever the count: a value the instruction
  // does not use only makes the shape narrower.
  const uint32_t fixed = mf->fixedImmCount;
  if (fixed > static_cast<uint32_t>(kFixedImmValues)) return false;
  const int64_t class1 = ValueClass(mf, fixed, imm1), class2 = ValueClass(mf, fixed, imm2);
  *lo = key.lo | b32 << 27 | bDisp32 << 28 | U(cls) << 29 | U(class1) << 32 | U(class2) << 44;
  *hi = key.hi | szA << 8;
  return true;
}

// The shape of the request in the object's fields. Every field is read
// once, before anything is stored: the words the shape goes to could
// otherwise be taken for fields of the object.
inline bool RequestShape(const TAsmBinZAV* a, const MnemonicForms* mf, int64_t cls, uint64_t* lo,
                         uint64_t* hi) {
  AsmRequestWords w;
  w.numOper = a->numOper;
  w.reg1 = a->reg1;
  w.mem1 = a->mem1;
  w.r1b = a->r1b;
  w.reg2 = a->reg2;
  w.mem2 = a->mem2;
  w.r2b = a->r2b;
  w.bWP = a->bWP;
  w.PtrSz = a->PtrSz;
  w.b32Op = a->b32Op;
  w.szB = a->szB;
  const int64_t imm1 = a->imm1, imm2 = a->imm2;
  return CompleteShape(a, mf, cls, AsmRequestShapeOf(w), imm1, imm2, lo, hi);
}

inline uint64_t TemplateSlot(uint64_t lo, uint64_t hi) {
  return ((lo ^ (hi * 0x9E3779B97F4A7C15ull)) * 0xC2B2AE3D27D4EB4Full) >> 57;  // 128 slots
}
static_assert(kTemplateSlots == 128, "TemplateSlot keeps seven bits");
constexpr uint64_t kTemplateProbes = 4;

// A value little-endian in count bytes (0, 1, 2, 4 or 8).
[[gnu::always_inline]] inline void PutValue(uint8_t* at, int64_t value, uint8_t count) {
  switch (count) {
    case 0: return;
    case 1: *at = static_cast<uint8_t>(value); return;
    case 2: { const uint16_t v = static_cast<uint16_t>(value); memcpy(at, &v, 2); return; }
    case 4: { const uint32_t v = static_cast<uint32_t>(value); memcpy(at, &v, 4); return; }
    case 8: memcpy(at, &value, 8); return;
    default:
      for (uint8_t i = 0; i < count; ++i) at[i] = static_cast<uint8_t>(U(value) >> (8 * i));
  }
}

// Copies n bytes (1 to kTemplateBytes) in a few word moves, never past the
// n bytes of out.
[[gnu::always_inline]] inline void CopyShort(uint8_t* out, const uint8_t* from, uint8_t n) {
  static_assert(kTemplateBytes <= 24);
  if (n >= 8) {
    uint64_t x, y;
    memcpy(&x, from, 8);
    memcpy(&y, from + n - 8, 8);
    if (n > 16) {
      uint64_t u;
      memcpy(&u, from + 8, 8);
      memcpy(out + 8, &u, 8);
    }
    memcpy(out, &x, 8);
    memcpy(out + n - 8, &y, 8);
  } else if (n >= 4) {
    uint32_t x, y;
    memcpy(&x, from, 4);
    memcpy(&y, from + n - 4, 4);
    memcpy(out, &x, 4);
    memcpy(out + n - 4, &y, 4);
  } else if (n >= 2) {
    uint16_t x, y;
    memcpy(&x, from, 2);
    memcpy(&y, from + n - 2, 2);
    memcpy(out, &x, 2);
    memcpy(out + n - 2, &y, 2);
  } else {
    *out = *from;
  }
}

// The slot of the shape in the mnemonic's remembered requests: the slot
// the mnemonic's latest one used first, then the probes from its home.
inline const RequestTemplate* FindTemplate(MnemonicForms* mf, uint64_t lo, uint64_t hi) {
  const RequestTemplate* last = mf->lastTemplate;
  if (last != nullptr && last->shapeLo == lo && last->shapeHi == hi) return last;
  const RequestTemplates* t = mf->templates;
  if (t == nullptr) return nullptr;
  const uint64_t home = TemplateSlot(lo, hi);
  for (uint64_t k = 0; k < kTemplateProbes; ++k) {
    const RequestTemplate& e = t->slots[(home + k) & (kTemplateSlots - 1)];
    if (e.shapeLo == lo && e.shapeHi == hi) {
      mf->lastTemplate = &e;
      return &e;
    }
    if (e.shapeLo == 0) break;
  }
  return nullptr;
}

// The remembered bytes of a shape with the request's own values at out, and
// the state the whole encoding leaves (but the request groups, which the
// caller clears). The state passed StateIsReset: the reset mark vouches for
// x86Marker at -1 and both cleared words at 0 (only AsmResetOperands and the
// whole encoding write them, with those values), so they are not stored.
[[gnu::always_inline]] inline void WriteRemembered(TAsmBinZAV* a, const RequestTemplate& e,
                                                  uint8_t* out, int64_t imm1, int64_t imm2) {
  CopyShort(out, e.bytes, e.length);
  if (e.valueACount != 0) PutValue(out + e.valueAAt, imm1, e.valueACount);
  if (e.valueBCount != 0) PutValue(out + e.valueBAt, imm2, e.valueBCount);
  if ((e.wrote & 1) != 0) a->modMod = e.modMod;
  if ((e.wrote & 2) != 0) a->sibByte = e.sibByte;
  AsmListLine(a, e.length, a->locCounter);
  a->locCounter += e.length;
  a->byteCount = e.length;
  LeaveOperandsReset(a);
}

// Remembers what the whole encoding of a request wrote, when its values were
// written as the request gave them (not masked, not replaced) and it
// reported nothing.
void Remember(TAsmBinZAV* a, MnemonicForms* mf, uint64_t lo, uint64_t hi, int64_t imm1,
              int64_t imm2) {
  const ValueSites& s = a->formIndex->sites;
  if (!s.written || a->byteCount <= 0 || a->byteCount > kTemplateBytes) return;
  if (s.aCount != 0 && s.aValue != imm1) return;
  if (s.bCount != 0 && s.bValue != imm2) return;
  if (mf->templates == nullptr) {
    mf->templates = static_cast<RequestTemplates*>(AllocS(sizeof(RequestTemplates)));
    memset(mf->templates, 0, sizeof(RequestTemplates));
  }
  const uint64_t home = TemplateSlot(lo, hi);
  RequestTemplate* slot = &mf->templates->slots[home];
  for (uint64_t k = 0; k < kTemplateProbes; ++k) {
    RequestTemplate* e = &mf->templates->slots[(home + k) & (kTemplateSlots - 1)];
    if (e->shapeLo == 0) {
      slot = e;
      break;
    }
  }
  RequestTemplate e{};
  e.shapeLo = lo;
  e.shapeHi = hi;
  memcpy(e.bytes, a->outPtr, static_cast<size_t>(a->byteCount));
  e.length = static_cast<uint8_t>(a->byteCount);
  e.valueAAt = s.aAt;
  e.valueACount = s.aCount;
  e.valueBAt = s.bAt;
  e.valueBCount = s.bCount;
  e.modMod = a->modMod;
  e.sibByte = a->sibByte;
  e.wrote = static_cast<uint8_t>((s.modMod ? 1 : 0) | (s.sibByte ? 2 : 0));
  *slot = e;
}

}  // namespace
}  // namespace x64

int64_t X86RegCode(TAsmBinZAV*, int64_t number) { return number - 1; }

namespace x64 {
namespace {

// A request's shape, when it has one the encoder may remember.
struct Shape {
  MnemonicForms* mf = nullptr;
  uint64_t lo = 0, hi = 0;
  bool remembered = false;
};

// The listing callback of a request written, and its result: a call the
// remembered way ends with, so that it keeps no frame of its own.
[[gnu::noinline]] int64_t ListWritten(TAsmBinZAV* a, uint8_t* out) {
  a->listCallback(out, a->byteCount, a->compiler);
  return 1;
}

// The request the whole way: the reader, EncodeX86, and the bytes
// remembered for the shape when they may be. Kept out of line, so that the
// way of a remembered shape stays short.
__attribute__((noinline)) int64_t EncodeWhole(TAsmBinZAV* a, AsmMnemonic* record, int64_t cls,
                                              const Shape& shape) {
  const int64_t imm1 = a->imm1, imm2 = a->imm2;
  uint64_t messages = 0;
  MarkOperandsWritten(a);
  if (shape.remembered) {
    a->formIndex->sites.written = false;
    messages = a->formIndex->messages;
  }
  a->baseCode = a->indexCode = a->scale = a->regA = a->regB = -1;
  a->x86Marker = -1;
  // The extension flags are the request's own: whatever an instruction
  // before it left in them (the assembler language sets them as it brings
  // r8 to r15 down) would extend this request's registers.
  a->wide1 = a->wide2 = a->wideIndex = 0;
  if (a->numOper >= 1 && a->reg1 > 20) {
    a->wide1 = 1;
    a->reg1 -= 20;
  }
  if (a->numOper == 2 && a->reg2 > 20) {
    a->wide2 = 1;
    a->reg2 -= 20;
  }
  if (a->numOper >= 1) {
    if (a->mem1 != 0) {
      a->opA = KindRegMem;
      ReadMemory(a, a->reg1, a->r1b);
      if (a->imm1 != 0) {
        a->valA = a->imm1;
        a->bValA = 1;
      }
    } else if (a->reg1 != 0) {
      a->opA = KindReg;
      a->regA = X86RegCode(a, a->reg1);
    } else {
      a->opA = KindImm;
      a->valA = a->imm1;
      a->bValA = 1;
    }
  }
  if (a->numOper == 2) {
    if (a->mem2 != 0) {
      a->opB = KindRegMem;
      ReadMemory(a, a->reg2, a->r2b);
      if (a->imm2 != 0) {
        a->valB = a->imm2;
        a->bImm = 1;
      }
    } else if (a->reg2 == 0 && a->r2b == 0) {
      a->opB = KindImm;
      a->valB = a->imm2;
      a->bImm = 1;
    } else {
      a->opB = KindReg;
      a->regB = X86RegCode(a, a->reg2);
    }
  }
  if (a->bWP != 0) {
    a->szA = a->opSize = a->PtrSz;
  } else if (a->szA != 0) {
    a->opSize = a->szA;
  } else {
    a->szA = a->opSize = 32;
  }
  // movzx: the size word names the source, the destination is full width.
  if (a->bWP != 0 && record != nullptr && (FormsOf(a, record)->flags & kMnemonicMovzx) != 0) {
    a->szA = a->opSize = 32;
  }
  const int64_t result = EncodeX86(a, record, cls);
  if (shape.remembered && result == 1 && a->formIndex->messages == messages) {
    Remember(a, shape.mf, shape.lo, shape.hi, imm1, imm2);
  }
  return result;
}

}  // namespace
}  // namespace x64

// Reads the request in the order of its operands: a memory operand's zero
// displacement is no displacement (a base of rbp or r13 still gets its byte
// from EncodeX86Memory); sizes come from bWP/PtrSz, else 32. The request is
// cleared and the callback runs whatever the result; a suppressed request
// (bSkip) writes nothing and counts as done. A shape met before is written
// from its remembered bytes.
int64_t EncodeX86Op(TAsmBinZAV* a, AsmMnemonic* record, int64_t cls) {
  int64_t result;
  if (a->bSkip != 0) {
    AsmResetOperands(a);
    result = 1;
  } else {
    x64::Shape shape;
    if (record != nullptr && x64::StateIsReset(a, a->outPtr)) {
      shape.mf = x64::FormsOf(a, record);
      shape.remembered = shape.mf->indexed && !a->formIndex->walkChains &&
                         x64::RequestShape(a, shape.mf, cls, &shape.lo, &shape.hi);
    }
    const x64::RequestTemplate* remembered =
        shape.remembered ? x64::FindTemplate(shape.mf, shape.lo, shape.hi) : nullptr;
    if (remembered != nullptr) {
      x64::WriteRemembered(a, *remembered, a->outPtr, a->imm1, a->imm2);
      x64::ClearRememberedRequest(a);
      return a->listing != 0 && a->listCallback != nullptr ? x64::ListWritten(a, a->outPtr) : 1;
    }
    result = x64::EncodeWhole(a, record, cls, shape);
  }
  x64::ClearRequest(a);
  if (a->listing != 0 && a->listCallback != nullptr) {
    a->listCallback(a->outPtr, a->byteCount, a->compiler);
  }
  return result;
}

namespace x64 {
namespace {

// A keyed request the field road: its fields, which the key holds, written
// into the object, then AsmEmit.
[[gnu::noinline]] int64_t EmitKeyedByFields(TAsmBinZAV* a, AsmRequestKey key, int64_t imm1,
                                            int64_t imm2, uint8_t* out) {
  const uint64_t lo = key.lo, hi = key.hi;
  a->numOper = static_cast<int64_t>(lo >> 1 & 3);
  a->reg1 = static_cast<int64_t>(lo >> 3 & 31);
  a->mem1 = static_cast<int64_t>(lo >> 8 & 1);
  a->r1b = static_cast<int64_t>(lo >> 9 & 31);
  a->imm1 = imm1;
  a->reg2 = static_cast<int64_t>(lo >> 14 & 31);
  a->mem2 = static_cast<int64_t>(lo >> 19 & 1);
  a->r2b = static_cast<int64_t>(lo >> 20 & 31);
  a->imm2 = imm2;
  a->bImm = 0;
  a->bWP = static_cast<int64_t>(lo >> 25 & 1);
  a->PtrSz = static_cast<uint8_t>(hi);
  a->b32Op = static_cast<int64_t>(lo >> 26 & 1);
  a->szB = static_cast<int64_t>(hi >> 16 & 0xFF);
  a->outPtr = out;
  return AsmEmit(a, static_cast<int64_t>(hi >> 32));
}

}  // namespace
}  // namespace x64

int64_t AsmEmitWords(TAsmBinZAV* a, int64_t op, const AsmRequestWords& r) {
  a->numOper = r.numOper;
  a->reg1 = r.reg1;
  a->mem1 = r.mem1;
  a->r1b = r.r1b;
  a->imm1 = r.imm1;
  a->reg2 = r.reg2;
  a->mem2 = r.mem2;
  a->r2b = r.r2b;
  a->imm2 = r.imm2;
  a->bImm = r.bImm;
  a->bWP = r.bWP;
  a->PtrSz = r.PtrSz;
  a->b32Op = r.b32Op;
  a->szB = r.szB;
  a->outPtr = r.outPtr;
  return AsmEmit(a, op);
}

namespace x64 {
namespace {

// The pair of ways of a key in the index's keyed requests (its first way).
inline uint64_t KeyedSlot(uint64_t lo, uint64_t hi) {
  return ((lo ^ (hi * 0x9E3779B97F4A7C15ull)) * 0xC2B2AE3D27D4EB4Full) >> 56 << 1;
}
static_assert(kKeyedSlots == 512, "KeyedSlot keeps eight bits for the pair");

// Does the keyed request stand for this key, these values and the object's
// code mode (its szA was tested 0 with the caller's fields)?
[[gnu::always_inline]] inline bool KeyedFits(const KeyedRequest& e, const TAsmBinZAV* a,
                                             AsmRequestKey key, int64_t imm1, int64_t imm2) {
  return e.keyLo == key.lo && e.keyHi == key.hi && U(imm1) - e.from1 <= e.span1 &&
         U(imm2) - e.from2 <= e.span2 && ((a->b32 ^ e.b32) | (a->bDisp32 ^ e.bDisp32)) == 0;
}

// Keeps the remembered bytes found for a keyed request under its key, for
// the runs of values its own two values lie in, in the first way of its
// pair (the one there before moves to the second). The object's szA is 0.
void KeepKeyed(TAsmBinZAV* a, X86FormIndex* ix, AsmRequestKey key, const MnemonicForms* mf,
               const RequestTemplate& t, int64_t imm1, int64_t imm2) {
  if (ix->keyed == nullptr) {
    ix->keyed = static_cast<KeyedRequests*>(AllocS(sizeof(KeyedRequests)));
    if (ix->keyed == nullptr) return;  // the request is written all the same
    memset(ix->keyed, 0, sizeof(KeyedRequests));
  }
  KeyedRequest* pair = &ix->keyed->slots[KeyedSlot(key.lo, key.hi)];
  if (pair[0].keyLo != 0) pair[1] = pair[0];
  KeyedRequest& e = pair[0];
  int64_t from, to;
  ValueRun(mf, imm1, &from, &to);
  e.from1 = U(from);
  e.span1 = U(to) - U(from);
  ValueRun(mf, imm2, &from, &to);
  e.from2 = U(from);
  e.span2 = U(to) - U(from);
  e.keyLo = key.lo;
  e.keyHi = key.hi;
  e.b32 = a->b32;
  e.bDisp32 = a->bDisp32;
  e.forms = mf;
  e.bytes = t;
}

// A keyed request that the index's keyed requests do not answer: sought by
// its mnemonic's entry and its shape among the remembered bytes, and kept
// under its key when found; else the field road, which also takes a
// request whose index entry is not at hand (the field road builds it).
[[gnu::noinline]] int64_t EmitKeyedSought(TAsmBinZAV* a, AsmRequestKey key, int64_t imm1,
                                          int64_t imm2, uint8_t* out) {
  const int64_t op = static_cast<int64_t>(key.hi >> 32);
  const AsmMnemonic* record = a->opRecords[op - 1];
  // StateIsReset's test, with the other target's and the suppressed
  // request's flags in the one test of the caller's fields.
  const int64_t caller = a->arm64Code | a->target | a->bSkip | a->bFar | a->repLock | a->bImm |
                         a->bAsm64 | a->bVar | a->bRel | a->wide1 | a->wide2 | a->wideIndex;
  X86FormIndex* ix = a->formIndex;
  if (record == nullptr || caller != 0 || out == nullptr || ix == nullptr || !ix->operandsReset ||
      ix->walkChains) {
    return EmitKeyedByFields(a, key, imm1, imm2, out);
  }
  // FormsOf without its slow way.
  MnemonicForms* mf = ix->slots[FormSlot(ix, record)];
  if (mf == nullptr || mf->record != record || mf->name != record->Name ||
      mf->first != record->FirstForm.X86 || mf->last != record->LastForm || !mf->indexed) {
    return EmitKeyedByFields(a, key, imm1, imm2, out);
  }
  uint64_t lo, hi;
  const AsmRequestKey shape = {key.lo, key.hi & kAsmKeyShapeHi};
  const RequestTemplate* e =
      CompleteShape(a, mf, AsmOpTable[op - 1].Class, shape, imm1, imm2, &lo, &hi)
          ? FindTemplate(mf, lo, hi)
          : nullptr;
  if (e == nullptr) return EmitKeyedByFields(a, key, imm1, imm2, out);
  if (a->szA == 0) KeepKeyed(a, ix, key, mf, *e, imm1, imm2);
  WriteRemembered(a, *e, out, imm1, imm2);
  a->outPtr = out;
  ClearRememberedRequest(a);
  return a->listing != 0 && a->listCallback != nullptr ? ListWritten(a, out) : 1;
}

}  // namespace
}  // namespace x64

// A keyed request whose shape was met before over the reset state is written
// from its remembered bytes and leaves what the field road leaves (the
// request groups cleared, the output place set): first by its key among the
// index's keyed requests, whose forms entry must still be the record's and
// its chain's, else sought (EmitKeyedSought). Every call on the way is its
// last step.
int64_t AsmEmitKeyed(TAsmBinZAV* a, AsmRequestKey key, int64_t imm1, int64_t imm2, uint8_t* out) {
  // StateIsReset's test, with the other target's and the suppressed
  // request's flags in the one test of the caller's fields, and szA, which
  // is 0 for every request kept.
  const int64_t caller = a->arm64Code | a->target | a->bSkip | a->bFar | a->repLock | a->bImm |
                         a->bAsm64 | a->bVar | a->bRel | a->wide1 | a->wide2 | a->wideIndex | a->szA;
  const x64::X86FormIndex* ix = a->formIndex;
  if (caller != 0 || out == nullptr || ix == nullptr || !ix->operandsReset || ix->keyed == nullptr) {
    return x64::EmitKeyedSought(a, key, imm1, imm2, out);
  }
  const x64::KeyedRequest* e = &ix->keyed->slots[x64::KeyedSlot(key.lo, key.hi)];
  if (!x64::KeyedFits(*e, a, key, imm1, imm2)) {
    ++e;
    if (!x64::KeyedFits(*e, a, key, imm1, imm2)) return x64::EmitKeyedSought(a, key, imm1, imm2, out);
  }
  const AsmMnemonic* record = a->opRecords[(key.hi >> 32) - 1];
  const x64::MnemonicForms* mf = e->forms;
  if (mf->record != record || mf->name != record->Name || mf->first != record->FirstForm.X86 ||
      mf->last != record->LastForm) {
    return x64::EmitKeyedSought(a, key, imm1, imm2, out);
  }
  x64::WriteRemembered(a, e->bytes, out, imm1, imm2);
  a->outPtr = out;
  x64::ClearRememberedRequest(a);
  return a->listing != 0 && a->listCallback != nullptr ? x64::ListWritten(a, out) : 1;
}

int64_t AsmStoreImmAt(TAsmBinZAV* a, int64_t base, int64_t disp, int64_t value, uint8_t* out) {
  constexpr int64_t kR8 = 21, kR12 = 25, kR15 = 28;  // the request's numbers
  // AsmEmitKeyed's test of the caller's fields and the code mode its
  // remembered bytes were met in, and the mnemonic's record the field road
  // would need.
  const int64_t caller = a->arm64Code | a->target | a->bSkip | a->bFar | a->repLock | a->bImm |
                         a->bAsm64 | a->bVar | a->bRel | a->wide1 | a->wide2 | a->wideIndex | a->szA;
  const x64::X86FormIndex* ix = a->formIndex;
  if (caller != 0 || out == nullptr || ix == nullptr || !ix->operandsReset || a->b32 != 1 ||
      a->bDisp32 != 0 || a->opRecords[OpMov - 1] == nullptr) {
    return 0;
  }
  // r12 takes a SIB byte; a zero displacement is none (but r13's byte).
  if (base < kR8 || base > kR15 || base == kR12 || disp == 0 || disp < INT32_MIN ||
      disp > INT32_MAX || value < INT32_MIN || value > INT32_MAX) {
    return 0;
  }
  // REX.W and REX.B, C7 /0, the displacement (a byte for 1 to 0x7F), the
  // value's doubleword.
  const bool shortDisp = x64::U(disp) <= 0x7F;
  const uint8_t mod = shortDisp ? 0x40 : 0x80;
  out[0] = 0x49;
  out[1] = 0xC7;
  out[2] = static_cast<uint8_t>(mod | ((base - kR8) & 7));
  int64_t n = 3;
  if (shortDisp) {
    out[n++] = static_cast<uint8_t>(disp);
  } else {
    const auto d = static_cast<uint32_t>(disp);
    memcpy(out + n, &d, 4);
    n += 4;
  }
  const auto v = static_cast<uint32_t>(value);
  memcpy(out + n, &v, 4);
  n += 4;
  // What WriteRemembered and ClearRememberedRequest leave: the encoding
  // wrote modMod (the form has a ModRM byte) and no SIB byte.
  a->modMod = mod;
  AsmListLine(a, n, a->locCounter);
  a->locCounter += n;
  a->byteCount = n;
  x64::LeaveOperandsReset(a);
  a->outPtr = out;
  x64::ClearRememberedRequest(a);
  return a->listing != 0 && a->listCallback != nullptr ? x64::ListWritten(a, out) : 1;
}

bool AsmRunKeepable(const TAsmBinZAV* a) {
  const int64_t caller = a->arm64Code | a->target | a->bSkip | a->bFar | a->repLock | a->bImm |
                         a->bAsm64 | a->bVar | a->bRel | a->wide1 | a->wide2 | a->wideIndex | a->szA;
  const x64::X86FormIndex* ix = a->formIndex;
  return caller == 0 && ix != nullptr && ix->operandsReset && ix->keyed != nullptr &&
         a->asmOutput == 0 && a->listFile == 0 && !(a->listing != 0 && a->listCallback != nullptr);
}

bool AsmKeepRun(TAsmBinZAV* a, AsmKeptRun* run, const uint8_t* start, uint64_t length,
                const int64_t* ops, uint64_t opCount, bool modRm) {
  if (!AsmRunKeepable(a) || length == 0 || length > AsmKeptRun::kBytes || opCount == 0 ||
      opCount > AsmKeptRun::kOps || a->byteCount <= 0 ||
      static_cast<uint64_t>(a->byteCount) > length) {
    return false;
  }
  AsmKeptRun kept{};
  for (uint64_t i = 0; i < opCount; ++i) {
    if (ops[i] < 1 || ops[i] > kAsmOpCount) return false;
    const AsmMnemonic* record = a->opRecords[ops[i] - 1];
    if (record == nullptr) return false;
    kept.records[i] = {ops[i], record, record->Name, record->FirstForm.X86, record->LastForm};
  }
  memcpy(kept.bytes, start, length);
  kept.length = static_cast<uint8_t>(length);
  kept.lastLength = static_cast<uint8_t>(a->byteCount);
  kept.modMod = static_cast<uint8_t>(a->modMod);
  kept.opCount = static_cast<uint8_t>(opCount);
  kept.modRm = modRm ? 1 : 0;
  kept.b32 = a->b32;
  kept.bDisp32 = a->bDisp32;
  kept.formIndex = a->formIndex;
  *run = kept;
  return true;
}

uint64_t AsmWriteKeptRun(TAsmBinZAV* a, const AsmKeptRun& run, uint8_t* out) {
  if (run.length == 0 || out == nullptr || run.formIndex != a->formIndex || run.b32 != a->b32 ||
      run.bDisp32 != a->bDisp32 || !AsmRunKeepable(a)) {
    return 0;
  }
  for (uint64_t i = 0; i < run.opCount; ++i) {
    const AsmKeptRun::Record& r = run.records[i];
    if (a->opRecords[r.op - 1] != r.record || r.record->Name != r.name ||
        r.record->FirstForm.X86 != r.first || r.record->LastForm != r.last) {
      return 0;
    }
  }
  // In word moves, never past the run's bytes at out.
  if (run.length > x64::kTemplateBytes) {
    uint64_t w;
    for (uint64_t k = 0; k + 8 < run.length; k += 8) {
      memcpy(&w, run.bytes + k, 8);
      memcpy(out + k, &w, 8);
    }
    memcpy(&w, run.bytes + run.length - 8, 8);
    memcpy(out + run.length - 8, &w, 8);
  } else {
    x64::CopyShort(out, run.bytes, run.length);
  }
  // What the run's last request leaves (WriteRemembered and
  // ClearRememberedRequest; its form wrote the ModRM byte, or no form of
  // the run wrote one; none wrote a SIB byte).
  if (run.modRm != 0) a->modMod = run.modMod;
  a->locCounter += run.length;
  a->byteCount = run.lastLength;
  x64::LeaveOperandsReset(a);
  a->outPtr = out + (run.length - run.lastLength);
  x64::ClearRememberedRequest(a);
  return run.length;
}

}  // namespace zav
