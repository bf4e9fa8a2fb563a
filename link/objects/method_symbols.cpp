// Method symbols, the code-start table and the add-rsp-8-ret test.
#include "link/objects/method_symbols.h"

#include "codegen/classes/symbol_names.h"
#include "codegen/module/module.h"
#include "codegen/records.h"
#include "link/link_io.h"
#include "memory/heaps.h"

namespace zav::link {
namespace {

constexpr uint64_t kComposedBytes = 256;
constexpr uint64_t kSymbolNameBytes = 1152;
constexpr uint8_t kAddRsp8Ret[] = {0x81, 0xC4, 0x08, 0x00, 0x00, 0x00, 0xC3};
constexpr uint64_t kShortRange = 16;

uint64_t CodeStart(const FuncRecord* f) { return static_cast<uint64_t>(FuncCodeOffset(f)); }

// The first start above the method's, or the code size when none is.
uint64_t MethodSize(const uint64_t* starts, uint64_t n, uint64_t start, uint64_t codeSize) {
  if (starts == nullptr) return 0;
  uint64_t i = 0;
  while (i < n && starts[i] <= start) ++i;
  const uint64_t next = i < n ? starts[i] : codeSize;
  return next > start ? next - start : 0;
}

}  // namespace

bool FuncMarkedExternal(const FuncRecord* f) {
  return FuncIsExtern(f) || FuncWordOf(f, FuncWord::Imported) == 1;
}

int64_t FuncHasOwnCode(const FuncRecord* f) {
  return Present(f) && FuncCodeOffset(f) != 0 && (f->kind == 1 || f->kind == 4) ? 1 : 0;
}

int64_t MethodGetsSymbol(const FuncRecord* m) {
  return FuncHasOwnCode(m) == 1 && Present(m->name) && !FuncMarkedExternal(m) ? 1 : 0;
}

uint64_t CountMethodSymbols(const TYantCompiler* compiler) {
  uint64_t n = 0;
  for (const ClassRecord* cls = compiler->classList; Present(cls); cls = cls->nextClass) {
    if (!Present(cls->name)) continue;
    for (const FuncRecord* m = cls->methods; Present(m); m = m->next) n += MethodGetsSymbol(m);
  }
  return n;
}

uint64_t CollectCodeStarts(const TYantCompiler* compiler, uint64_t* out) {
  uint64_t n = 0;
  auto take = [&](const FuncRecord* f) {
    if (FuncHasOwnCode(f) == 0) return;
    if (out != nullptr) out[n] = CodeStart(f);
    ++n;
  };
  for (const FuncRecord* f = compiler->funcList; Present(f); f = f->next) take(f);
  for (const ClassRecord* cls = compiler->classList; Present(cls); cls = cls->nextClass) {
    for (const FuncRecord* m = cls->methods; Present(m); m = m->next) take(m);
  }
  return n;
}

void SortCodeStarts(uint64_t* starts, uint64_t count) {
  for (uint64_t gap = count / 2; gap > 0; gap /= 2) {
    for (uint64_t i = gap; i < count; ++i) {
      const uint64_t v = starts[i];
      uint64_t j = i;
      for (; j >= gap && starts[j - gap] > v; j -= gap) starts[j] = starts[j - gap];
      starts[j] = v;
    }
  }
}

uint64_t AddMethodSymbols(TYantCompiler* compiler, SbinSymbol* symbols, uint64_t count,
                          SbinStrTab* strtab) {
  uint64_t* starts = nullptr;
  const uint64_t n = CollectCodeStarts(compiler, nullptr);
  if (n > 0) {
    starts = static_cast<uint64_t*>(AllocSFill(static_cast<int64_t>(n * sizeof(uint64_t)), 0));
    if (starts != nullptr) {
      (void)CollectCodeStarts(compiler, starts);
      SortCodeStarts(starts, n);
    }
  }
  const uint64_t codeSize = compiler->CodeSize;
  auto* composed = static_cast<char*>(PgAllocSized(kComposedBytes));
  auto* symbolName = static_cast<char*>(PgAllocSized(kSymbolNameBytes));
  if (composed != nullptr && symbolName != nullptr) {
    for (const ClassRecord* cls = compiler->classList; Present(cls); cls = cls->nextClass) {
      if (!Present(cls->name)) continue;
      const uint64_t classLength = SbinStrLen(cls->name);
      for (const FuncRecord* m = cls->methods; Present(m); m = m->next) {
        if (MethodGetsSymbol(m) == 0) continue;
        const uint64_t start = CodeStart(m);
        const uint64_t size = MethodSize(starts, n, start, codeSize);
        const uint64_t methodLength = SbinStrLen(m->name);
        if (classLength + 2 + methodLength >= kComposedBytes) continue;
        LinkMemCpy(composed, cls->name, classLength);
        composed[classLength] = ':';
        composed[classLength + 1] = ':';
        LinkMemCpy(composed + classLength + 2, m->name, methodLength + 1);
        MakeNativeSymbolName(compiler, composed, m, symbolName, kSymbolNameBytes);
        symbols[count] = SbinSymbol{StrTabAdd(strtab, symbolName), kSbinKindFunction, kSbinGlobal,
                                    kSbinSectionCode, start, size};
        ++count;
      }
    }
  }
  if (composed != nullptr) (void)PgFreeSized(composed);
  if (symbolName != nullptr) (void)PgFreeSized(symbolName);
  if (starts != nullptr) (void)FreeS(starts);
  return count;
}

int64_t HasAddRsp8Ret(const uint8_t* code, uint64_t start, uint64_t length, uint64_t codeSize) {
  if (length > kShortRange || start + 15 > codeSize || code == nullptr) return 0;
  for (uint64_t i = 0; i + sizeof kAddRsp8Ret <= length; ++i) {
    uint64_t k = 0;
    while (k < sizeof kAddRsp8Ret && start + i + k < codeSize && code[start + i + k] == kAddRsp8Ret[k]) ++k;
    if (k == sizeof kAddRsp8Ret) return 1;
  }
  return 0;
}

uint64_t SbinStrLen(const char* s) { return LinkStrLen(s); }

}  // namespace zav::link
