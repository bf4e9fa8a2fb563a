// Private pieces of the x86-64 encoders shared between their files.
#pragma once

#include <cstddef>
#include <cstdint>

#include "asm/asm.h"

namespace zav::x64 {

// Longest operand word of a table line that the loader takes; a longer word
// fails its line.
constexpr int64_t kOperandWordMax = 31;

// Classifies one operand word of a table line (cut, NUL-terminated) into the
// line's form. False for a word the table notation does not know.
bool ClassifyOperandWord(AsmCmd* form, const char* word);
// The same for a word whose length (the bytes before its NUL) is known.
bool ClassifyOperandWord(AsmCmd* form, const char* word, size_t length);

// Case-insensitive equality of two whole texts (ASCII letters).
bool SameNameFold(const char* a, const char* b);

// Clears the request groups of a code generator (mem1 ... imm2, the wide
// flags and the index flag).
void ClearRequest(TAsmBinZAV* a);

// ---------------------------------------------------------------------------
// The form index
// ---------------------------------------------------------------------------

// What matching and the byte writer need to know of a mnemonic's name,
// settled once per record instead of by text comparisons per instruction.
enum MnemonicFlag : uint32_t {
  kMnemonicRet = 1u << 0,          // ret
  kMnemonicPush = 1u << 1,         // push
  kMnemonicMovzx = 1u << 2,        // movzx
  kMnemonicDefault64 = 1u << 3,    // push, pop, call, jmp: 64-bit without REX.W
  kMnemonicString64 = 1u << 4,     // movsq, stosq, lodsq, scasq, cmpsq
  kMnemonicLongRelative = 1u << 5, // the chain has a relative form wider than 8 bits
  // Instructions whose 32-bit (or accumulator) slots stand for one size
  // only, where the 32-bit slots of the others also take 64 bits: the
  // source of movsxd is 32 bits, the register of fnstsw ax, the general
  // operand of movq 64 bits.
  kMnemonicSource32 = 1u << 6,     // movsxd
  kMnemonicStatusWord = 1u << 7,   // fnstsw
  kMnemonicGeneral64 = 1u << 8,    // movq
};

// Operand kinds run from KindNone to KindMem; a kind outside that range
// (or a chain longer than the masks hold) makes matching walk the chain.
constexpr int kOperandKinds = KindMem + 1;
constexpr int kIndexedForms = 64;

// The choice cache of a mnemonic: matching's result for one operand shape
// (everything the form rules read: kinds, sizes, registers, the mode and
// size flags, the classes of immediate values the rules tell apart),
// remembered so that the chain and its rules are walked once per shape.
// A choice lives in the record's index entry, so a rebuilt entry (a changed
// chain) or a dropped index (a load) forgets it with the entry.
struct FormChoice {
  uint64_t shapeLo;  // 0 and 0: an empty slot
  uint64_t shapeHi;
  int64_t opSize;    // the operation size that matching left
  uint32_t form;     // the chosen form: its bit in the masks
  uint32_t pad;
};
constexpr int kChoiceSlots = 32;
// Literal numbers of a chain's forms that a shape's immediates are told
// apart by; a chain with more distinct ones takes no immediates in its cache.
constexpr int kFixedImmValues = 6;

// The bytes a code generator's request of one shape encodes to, remembered
// after the first encoding: the same mnemonic, class, operand registers,
// size words and code mode, and values in the same class by every range the
// encoder tests (so the same form, prefixes, ModRM, SIB and value widths
// follow); only the displacement or immediate bytes differ, and they are the
// request's own values written at the same places.
constexpr int kTemplateBytes = 24;
struct RequestTemplate {
  uint64_t shapeLo;  // 0 and 0: an empty slot
  uint64_t shapeHi;
  uint8_t bytes[kTemplateBytes];
  uint8_t length;
  uint8_t valueAAt, valueACount;  // where operand 1's value goes (count 0: none)
  uint8_t valueBAt, valueBCount;  // operand 2's
  uint8_t modMod;                 // what the encoding left in modMod and sibByte
  uint8_t sibByte;
  uint8_t wrote;                  // bit 0 modMod, bit 1 sibByte
};
static_assert(sizeof(RequestTemplate) == 48);
constexpr int kTemplateSlots = 128;
struct RequestTemplates {
  RequestTemplate slots[kTemplateSlots];
};

// The remembered bytes of a keyed request (AsmEmitKeyed) found by its key
// alone: the key with its operation, the code mode it was met in (over an
// szA of 0: a request over another szA is sought every time), and for
// each value the run of values around the one met whose class is the same
// (value - from <= span, unsigned), so that the mnemonic's entry, the
// classes and the remembered slot are not sought again. The bytes are a
// copy, which outlives a slot that Remember reuses; the entry of the forms
// vouches for the chain. Kept in the index and forgotten whenever an entry
// of the forms is built anew, the walk is switched, or the index is dropped.
struct MnemonicForms;
struct KeyedRequest {
  uint64_t keyLo, keyHi;  // 0 and 0: an empty slot
  uint64_t from1, span1;  // the values of operand 1 it stands for
  uint64_t from2, span2;  // operand 2's
  int64_t b32, bDisp32;
  uint64_t spare;          // keeps the entry two cache lines
  const MnemonicForms* forms;
  RequestTemplate bytes;
};
static_assert(sizeof(KeyedRequest) == 128);
constexpr int kKeyedSlots = 512;  // pairs of two ways
struct KeyedRequests {
  KeyedRequest slots[kKeyedSlots];
};
// The run of values of v's class by the ranges that ValueClass tells apart
// and the chain's literal numbers: from and to inclusive, v among them.
void ValueRun(const MnemonicForms* mf, int64_t v, int64_t* from, int64_t* to);

// Where the byte writer put the values of the instruction it wrote last.
struct ValueSites {
  bool written;      // an instruction was written since the sites were cleared
  uint8_t aAt, aCount, bAt, bCount;
  bool modMod, sibByte;  // the writer set these fields
  int64_t aValue, bValue;
};

// The forms of one mnemonic record, indexed by the operand kinds of an
// instruction. Bit i of a mask stands for the chain's form i (table order),
// so the forms that matching must visit for an instruction are
//
//   byCount[numOper] & (fitsA[opA] & fitsB[opB] | forms whose rules change
//                       the working state on the way: relative forms for an
//                       immediate A, forms without a fixed immediate for a
//                       register A with an immediate B)
//
// visited lowest bit first, which is table order. Every other form of the
// chain can neither be chosen (its slots refuse the operands' kinds) nor
// leave a trace, so skipping it gives the walk's result exactly.
struct MnemonicForms {
  const AsmMnemonic* record;  // the record, its name and the ends of the chain
  const char* name;           // it was built from: a record whose chain was
  const AsmCmd* first;        // replaced is indexed anew
  const AsmCmd* last;
  uint32_t flags;             // MnemonicFlag bits
  uint32_t count;             // forms in the chain
  bool indexed;               // count <= kIndexedForms: the masks below hold
  uint64_t byCount[4];        // OperandCount 0 to 3
  uint64_t fitsA[kOperandKinds];
  uint64_t fitsB[kOperandKinds];
  uint64_t relativeA;         // Op1Kind is a relative target
  uint64_t freeImmediate;     // no operand of the form is a literal number
  AsmCmd* forms[kIndexedForms];
  uint32_t fixedImmCount;     // distinct literal numbers of the forms (above kFixedImmValues: too many)
  int64_t fixedImms[kFixedImmValues];
  FormChoice choices[kChoiceSlots];
  RequestTemplates* templates;  // made on the first request remembered
  const RequestTemplate* lastTemplate;  // the slot the latest remembered request used (or null)
};

// The index of one assembler object: its mnemonic records by address.
struct X86FormIndex {
  uint64_t capacity;        // slots, a power of two
  uint64_t used;
  MnemonicForms** slots;
  bool walkChains;          // match by walking the chains (the index's own tests)
  uint64_t messages;        // errors and warnings the object reported
  ValueSites sites;
  // The encoder's working state (the operand kinds, registers, values,
  // sizes, prefixes and ModRM/SIB fields) holds what AsmResetOperands leaves:
  // set there, cleared where an encoding begins to write it (the reader,
  // EncodeX86, EncodeX86Memory, AsmEncodeRecord). A new index starts false.
  bool operandsReset;
  KeyedRequests* keyed;     // made on the first keyed request remembered
};
// Forgets every keyed request of the index.
void DropKeyed(X86FormIndex* ix);

// The working state may hold anything from here until the next reset.
inline void MarkOperandsWritten(TAsmBinZAV* a) {
  if (a->formIndex != nullptr) a->formIndex->operandsReset = false;
}

// The indexed forms of the record (built on first use and again when the
// record's chain changed). Never null for a record.
MnemonicForms* FormsOfSlow(TAsmBinZAV* a, const AsmMnemonic* m);
// The home slot of a record: its address hashed, cut to the table.
inline uint64_t FormSlot(const X86FormIndex* ix, const AsmMnemonic* m) {
  const uint64_t h = (reinterpret_cast<uintptr_t>(m) >> 4) * 0x9E3779B97F4A7C15ull;
  return (h >> 32) & (ix->capacity - 1);
}
inline MnemonicForms* FormsOf(TAsmBinZAV* a, const AsmMnemonic* m) {
  const X86FormIndex* ix = a->formIndex;
  if (ix != nullptr) {
    const MnemonicForms* e = ix->slots[FormSlot(ix, m)];
    if (e != nullptr && e->record == m && e->name == m->Name && e->first == m->FirstForm.X86 &&
        e->last == m->LastForm) {
      return const_cast<MnemonicForms*>(e);
    }
  }
  return FormsOfSlow(a, m);
}
// Forgets the object's index (the table loader changes chains).
void DropFormIndex(TAsmBinZAV* a);
// Forgets the entry's remembered requests.
void DropTemplates(MnemonicForms* e);
// Matching by walking every chain instead of the index, for comparing the
// two; the index is kept.
void SetFormIndexWalk(TAsmBinZAV* a, bool walk);

// Does an operand A of this kind fit the form's slot 1, or an operand B
// slot 2? A literal number of the form fits an immediate of any value here;
// its value is matched when the form is tried.
inline bool SlotFitsA(int64_t opA, const AsmCmd* f) {
  const int64_t kind = f->Op1Kind;
  if (kind == KindImm && f->HasFixedImm) return opA == KindImm;
  switch (opA) {
    case KindReg:
      return kind == KindRegMem || kind == KindReg;
    case KindRegMem:
      return kind == KindRegMem || kind == KindRealMem || kind == KindMem || kind == KindMmxMem ||
             kind == KindXmmMem || kind == KindFarMem;
    default:
      break;
  }
  if (kind == KindMmxMem) return opA == KindMmx;
  if (kind == KindXmmMem) return opA == KindXmm;
  if (kind == KindRel) return true;
  return opA == kind;
}

inline bool SlotFitsB(int64_t opB, const AsmCmd* f) {
  const int64_t kind = f->Op2Kind;
  if (kind == KindImm && f->HasFixedImm) return opB == KindImm;
  switch (opB) {
    case KindReg:
      return kind == KindRegMem || kind == KindReg;
    case KindRegMem:
      return kind == KindRegMem || kind == KindFarMem || kind == KindMem || kind == KindMmxMem ||
             kind == KindXmmMem;
    default:
      break;
  }
  if (kind == KindMmxMem) return opB == KindMmx;
  if (kind == KindXmmMem) return opB == KindXmm;
  return opB == kind;
}

// ---------------------------------------------------------------------------
// Matching
// ---------------------------------------------------------------------------

// The working values of one EncodeX86 call that matching hands to the byte
// writer.
struct MatchState {
  int64_t immSize = 0;  // the instruction's immediate size in bits
  bool isRet = false;   // the mnemonic is ret
  int stPair = 0;       // two FPU registers: 1 ST(i),ST(0); 2 ST(0),ST(i)
  bool sizeWordVsRegister = false;  // a sized memory A against a register of another size
};

// The checks and size decisions on the operand state before matching. 1 to
// go on, 2 refused (reported, but for a pair of FPU stack registers
// without ST(0), which is refused without a message).
int64_t PrepareOperands(TAsmBinZAV* a, const MnemonicForms* mf, int64_t cls, MatchState* st);
// The first form of the record that fits the operand state, or null.
// A choice is remembered in the entry's cache and taken from it for the same
// shape; matching by walking the chains neither reads nor fills it.
AsmCmd* SelectForm(TAsmBinZAV* a, MnemonicForms* mf, int64_t cls, MatchState* st);
// True when the class lets a 32-bit form stand for a 64-bit operand.
inline bool Promotable(const TAsmBinZAV* a, int64_t cls) {
  return cls == 1 || cls == 3 || cls == 5 || a->bAsm64 != 0;
}

// Writes the byte sequence of an encoded instruction: the byte count so far.
struct ByteOut {
  uint8_t* base;
  int64_t length;
  void Put(uint8_t b) { base[length++] = b; }
  // value little-endian in count bytes (1, 2, 4 or 8)
  void PutLe(uint64_t value, int count) {
    for (int i = 0; i < count; ++i) Put(static_cast<uint8_t>(value >> (8 * i)));
  }
};

}  // namespace zav::x64
