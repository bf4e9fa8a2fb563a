// The common prelude: the small functions every module carries and the
// default bodies of the base classes' method-table slots (the 25-slot
// general base, the two-slot base, the expression-parser base), plus the
// scanner-hook trio.
//
// Engine objects keep their method table in their second word, so these
// bodies are plain functions that take the object first; the tables below
// are this module's method tables of those bases.
#include "memory/memory.h"
#include "platform/platform.h"
#include "text/text.h"

namespace {

using zav::PreludeObject;

// The default slot bodies of the 25-slot base, by the number of arguments
// after the object: every one gives 0.
uint64_t Slot1(PreludeObject*, uint64_t) { return 0; }
uint64_t Slot0(PreludeObject*) { return 0; }
uint64_t Slot2(PreludeObject*, uint64_t, uint64_t) { return 0; }
uint64_t Slot3(PreludeObject*, uint64_t, uint64_t, uint64_t) { return 0; }
uint64_t Slot4(PreludeObject*, uint64_t, uint64_t, uint64_t, uint64_t) { return 0; }

// The expression-parser defaults.
uint64_t ParserTrue(void*) { return 1; }
uint64_t ParserTwo(void*) { return 2; }
uint64_t ParserTwo1(void*, uint64_t) { return 2; }
uint64_t ParserZero3(void*, uint64_t, uint64_t, uint64_t) { return 0; }
void ParserNothing1(void*, uint64_t) {}

uint64_t ReadHookWord(const void* scanner) {
  uint64_t hook = 0;
  if (scanner != nullptr) {
    hook = *reinterpret_cast<const uint64_t*>(static_cast<const char*>(scanner) +
                                              PreludeScannerHookOffset);
  }
  // The second result word, right behind ThreadContext::Result.
  zav::platform_current_tc()->pad020 = hook;
  return hook;
}

template <class F>
const void* Fn(F f) {
  return reinterpret_cast<const void*>(f);
}

}  // namespace

namespace zav {

const void* const PreludeBaseTable[25] = {
    Fn(Slot1), Fn(Slot1), Fn(Slot0), Fn(Slot1), Fn(Slot0),             // 0-4
    Fn(Slot0), Fn(Slot0), Fn(PreludeFreeSelf), Fn(Slot1), Fn(Slot2),   // 5-9
    Fn(Slot2), Fn(Slot2), Fn(Slot0), Fn(Slot1), Fn(Slot3),             // 10-14
    Fn(Slot3), Fn(Slot3), Fn(Slot3), Fn(Slot1), Fn(Slot4),             // 15-19
    Fn(Slot3), Fn(Slot3), Fn(Slot1), Fn(Slot1), Fn(Slot1),             // 20-24
};

const void* const PreludeSecondBaseTable[2] = {Fn(Slot2), Fn(Slot0)};

const void* const PreludeParserSlotPair[2] = {Fn(Slot2), Fn(Slot4)};

const void* const PreludeExprParserTable[26] = {
    Fn(ParserTrue),  nullptr,         Fn(ParserTrue), Fn(ParserTrue),  Fn(ParserTrue),   // 0-4
    Fn(ParserTrue),  Fn(ParserTrue),  Fn(ParserTrue), Fn(ParserTrue),  Fn(ParserTrue),   // 5-9
    Fn(ParserTrue),  Fn(ParserTrue),  Fn(ParserTrue), Fn(ParserTrue),  Fn(ParserTwo),    // 10-14
    Fn(ParserTwo),   nullptr,         nullptr,        Fn(ParserTwo1),  nullptr,          // 15-19
    nullptr,         nullptr,         Fn(ParserZero3), nullptr,        nullptr,          // 20-24
    Fn(ParserNothing1),                                                                  // 25
};

}  // namespace zav

extern "C" {

volatile uint64_t PreludeScannerHookOffset = 0;

// Type codes, in order: 31; 0-9; 10-34; 768 and up; 260, 261; otherwise
// the low four bits (0: 1 byte, 1: 2, 2: 4, else 8).
uint64_t PreludeTypeSize(uint64_t t) {
  static const uint8_t kSmall[10] = {24, 24, 24, 8, 8, 8, 16, 24, 16, 8};
  if (t == 31) return 8;
  if (t <= 9) return kSmall[t];
  if (t <= 34) return 8;
  if (t >= 768) return 8;
  if (t == 260) return 4;
  if (t == 261) return 8;
  switch (t & 0xF) {
    case 0: return 1;
    case 1: return 2;
    case 2: return 4;
    default: return 8;
  }
}

uint64_t PreludeStrLen(const char* text) {
  uint64_t n = 0;
  while (text[n] != 0) ++n;
  return n;
}

uint64_t PreludePlaceholder2(uint64_t, uint64_t) { return 0; }
uint64_t PreludePlaceholder7(uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t,
                             uint64_t) {
  return 0;
}
uint64_t PreludePlaceholder4(uint64_t, uint64_t, uint64_t, uint64_t) { return 0; }
uint64_t PreludePlaceholder3(uint64_t, uint64_t, uint64_t) { return 0; }
uint64_t PreludePlaceholder0a() { return 0; }
uint64_t PreludePlaceholder0b() { return 0; }
uint64_t PreludePlaceholder0c() { return 0; }

void PreludeObjectInit(PreludeObject* self, const void* const* table) {
  self->MethodTable = table;
  for (uint64_t& f : self->Fields) f = 0;
}

uint64_t PreludeFreeSelf(PreludeObject* self, uint64_t) {
  return static_cast<uint64_t>(FreeS(self));
}

uint8_t* PreludeItems(const PreludeObject* self) { return self->Items; }

uint8_t* PreludeItemAt(const PreludeObject* self, uint64_t i) {
  return self->Items + zav::kPreludeItemSize * i;
}

uint64_t PreludeSetWidthCode(PreludeObject* self, uint64_t v) {
  self->WidthCode = v < 9 ? 0x84 : 0xA4;
  return 0;
}

void PreludeEmpty0a() {}
void PreludeEmpty0b() {}
void PreludeEmpty1(uint64_t) {}
void PreludeEmpty2(uint64_t, uint64_t) {}
void PreludeEmpty3(uint64_t, uint64_t, uint64_t) {}

uint64_t PreludeScannerHook(const void* scanner) { return ReadHookWord(scanner); }
uint64_t PreludeScannerHook2(const void* scanner) { return ReadHookWord(scanner); }
uint64_t PreludeScannerHook3(const void* scanner) { return ReadHookWord(scanner); }

}  // extern "C"
