// The form index of the x86-64 encoder: for each mnemonic record, which of
// its forms an instruction with given operand kinds can reach, and the facts
// of its name that matching and the byte writer ask for.
//
// Matching takes the first form in table order that passes every rule
// (form_match.cpp). The index changes only which forms it visits, never the
// order: a form is left out only where its slots refuse the operands' kinds
// (so it can never be chosen) and none of its rules writes the working
// state. The result, the bytes and the state after a refusal are therefore
// those of the walk over the whole chain.
//
// Records are found by address in an open-addressed table of the assembler
// object. An entry remembers the record's name and the ends of its chain and
// is built anew when they differ (a record handed in by a caller that reuses
// the address); the table loader drops the whole index, since a load can
// lengthen a chain. An entry also holds the choices matching made for the
// operand shapes it met (form_match.cpp), so a rebuilt or dropped entry
// forgets them with it, and so does the index's memo of keyed requests.
#include <cstring>

#include "asm/detail/x64.h"
#include "memory/memory.h"

namespace zav::x64 {
namespace {

// Names whose string form has a 64-bit twin, and the mnemonics whose
// operand defaults to 64 bits in 64-bit assembler mode.
const char* const kString64Names[] = {"movsq", "stosq", "lodsq", "scasq", "cmpsq"};
const char* const kDefault64Names[] = {"push", "pop", "call", "jmp"};

constexpr uint64_t kFirstCapacity = 64;

bool NameIn(const char* name, const char* const* list, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    if (SameNameFold(name, list[i])) return true;
  }
  return false;
}

uint32_t NameFlags(const AsmMnemonic* m) {
  const char* name = m->Name;
  uint32_t flags = 0;
  if (SameNameFold(name, "ret")) flags |= kMnemonicRet;
  if (SameNameFold(name, "push")) flags |= kMnemonicPush;
  if (SameNameFold(name, "movzx")) flags |= kMnemonicMovzx;
  if (SameNameFold(name, "movsxd")) flags |= kMnemonicSource32;
  if (SameNameFold(name, "fnstsw")) flags |= kMnemonicStatusWord;
  if (SameNameFold(name, "movq")) flags |= kMnemonicGeneral64;
  if (NameIn(name, kDefault64Names, sizeof kDefault64Names / sizeof kDefault64Names[0]))
    flags |= kMnemonicDefault64;
  if (NameIn(name, kString64Names, sizeof kString64Names / sizeof kString64Names[0]))
    flags |= kMnemonicString64;
  for (const AsmCmd* f = m->FirstForm.X86; f != nullptr; f = f->NextForm) {
    if (f->Op1Kind == KindRel && f->Op1Size != 8) flags |= kMnemonicLongRelative;
  }
  return flags;
}

// Fills the entry from the record's chain.
void Build(MnemonicForms* e, const AsmMnemonic* m) {
  memset(e, 0, sizeof *e);
  e->record = m;
  e->name = m->Name;
  e->first = m->FirstForm.X86;
  e->last = m->LastForm;
  e->flags = NameFlags(m);
  uint32_t count = 0;
  for (AsmCmd* f = m->FirstForm.X86; f != nullptr; f = f->NextForm) ++count;
  e->count = count;
  e->indexed = count <= kIndexedForms;
  if (!e->indexed) return;
  uint32_t i = 0;
  for (AsmCmd* f = m->FirstForm.X86; f != nullptr; f = f->NextForm, ++i) {
    const uint64_t bit = uint64_t{1} << i;
    e->forms[i] = f;
    if (f->OperandCount >= 0 && f->OperandCount < 4) e->byCount[f->OperandCount] |= bit;
    for (int k = 0; k < kOperandKinds; ++k) {
      if (SlotFitsA(k, f)) e->fitsA[k] |= bit;
      if (SlotFitsB(k, f)) e->fitsB[k] |= bit;
    }
    if (f->Op1Kind == KindRel) e->relativeA |= bit;
    if (!f->HasFixedImm) {
      e->freeImmediate |= bit;
    } else if (e->fixedImmCount <= kFixedImmValues) {
      bool known = false;
      for (uint32_t k = 0; k < e->fixedImmCount && k < kFixedImmValues; ++k) {
        if (e->fixedImms[k] == f->FixedImm) known = true;
      }
      if (!known) {
        if (e->fixedImmCount < kFixedImmValues) e->fixedImms[e->fixedImmCount] = f->FixedImm;
        ++e->fixedImmCount;
      }
    }
  }
}

MnemonicForms* NewEntry(const AsmMnemonic* m) {
  auto* e = static_cast<MnemonicForms*>(AllocS(sizeof(MnemonicForms)));
  Build(e, m);
  return e;
}

MnemonicForms** NewSlots(uint64_t capacity) {
  auto** slots = static_cast<MnemonicForms**>(AllocS(static_cast<int64_t>(capacity * sizeof(void*))));
  memset(slots, 0, capacity * sizeof(void*));
  return slots;
}

// Doubles the table once it is half full, so that probes stay short.
void Grow(X86FormIndex* ix) {
  MnemonicForms** old = ix->slots;
  const uint64_t oldCapacity = ix->capacity;
  ix->capacity = oldCapacity * 2;
  ix->slots = NewSlots(ix->capacity);
  for (uint64_t i = 0; i < oldCapacity; ++i) {
    MnemonicForms* e = old[i];
    if (e == nullptr) continue;
    uint64_t s = FormSlot(ix, e->record);
    while (ix->slots[s] != nullptr) s = (s + 1) & (ix->capacity - 1);
    ix->slots[s] = e;
  }
  FreeS(old);
}

X86FormIndex* IndexOf(TAsmBinZAV* a) {
  if (a->formIndex == nullptr) {
    auto* ix = static_cast<X86FormIndex*>(AllocS(sizeof(X86FormIndex)));
    ix->capacity = kFirstCapacity;
    ix->used = 0;
    ix->slots = NewSlots(kFirstCapacity);
    ix->walkChains = false;
    ix->messages = 0;
    ix->sites = ValueSites{};
    ix->operandsReset = false;
    ix->keyed = nullptr;
    a->formIndex = ix;
  }
  return a->formIndex;
}

}  // namespace

MnemonicForms* FormsOfSlow(TAsmBinZAV* a, const AsmMnemonic* m) {
  X86FormIndex* ix = IndexOf(a);
  uint64_t s = FormSlot(ix, m);
  for (;;) {
    MnemonicForms* e = ix->slots[s];
    if (e == nullptr) break;
    if (e->record == m) {
      if (e->name != m->Name || e->first != m->FirstForm.X86 || e->last != m->LastForm) {
        DropKeyed(ix);
        DropTemplates(e);
        Build(e, m);
      }
      return e;
    }
    s = (s + 1) & (ix->capacity - 1);
  }
  MnemonicForms* e = NewEntry(m);
  ix->slots[s] = e;
  if (++ix->used * 2 > ix->capacity) Grow(ix);
  return e;
}

void DropFormIndex(TAsmBinZAV* a) {
  X86FormIndex* ix = a->formIndex;
  if (ix == nullptr) return;
  for (uint64_t i = 0; i < ix->capacity; ++i) {
    if (ix->slots[i] == nullptr) continue;
    DropTemplates(ix->slots[i]);
    FreeS(ix->slots[i]);
  }
  FreeS(ix->slots);
  DropKeyed(ix);
  FreeS(ix);
  a->formIndex = nullptr;
}

void DropTemplates(MnemonicForms* e) {
  if (e->templates != nullptr) FreeS(e->templates);
  e->templates = nullptr;
  e->lastTemplate = nullptr;
}

void DropKeyed(X86FormIndex* ix) {
  if (ix->keyed != nullptr) FreeS(ix->keyed);
  ix->keyed = nullptr;
}

void SetFormIndexWalk(TAsmBinZAV* a, bool walk) {
  X86FormIndex* ix = IndexOf(a);
  ix->walkChains = walk;
  DropKeyed(ix);
}

}  // namespace zav::x64
