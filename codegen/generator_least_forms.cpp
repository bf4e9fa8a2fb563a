// The routines of the code generator that later work builds, in the least
// form the compiler object and the module compilation need: the expression
// compilers (the call compiler aside) answer 0 with nothing compiled (the
// pointer-operation method hands the steps of ?:, && and || on), the
// listing lists nothing, the inline-assembler block keywords only enter the
// block, native symbol
// names carry the parameter types in a form of their own, and the object
// writer's tables keep what they are handed.
#include "codegen/codegen.h"
#include "codegen/compile_context.h"
#include "codegen/operators/conditional_logic.h"
#include "codegen/statements/statements.h"
#include "platform/platform.h"
#include "text/text.h"

namespace zav {


// Least form: WriteListing (the code listing); lists nothing.
int64_t WriteListing(TYantCompiler*, const uint8_t*, int64_t) { return 0; }

// Least form: MakeNativeSymbolName (native symbol names of the object
// writer); the name, "$$", the parameter count and each parameter's type
// code and pointer level, so that equal texts still mean equal parameter
// types.
void MakeNativeSymbolName(TYantCompiler*, const char* name, const FuncRecord* f, char* buffer,
                          uint64_t size) {
  if (buffer == nullptr || size == 0) return;
  uint64_t count = 0;
  for (const VarRecord* p = f != nullptr ? f->params : nullptr; IsRecord(p); p = p->next) ++count;
  uint64_t at = static_cast<uint64_t>(platform_snprintf(buffer, size, "%s$$%lu:", HasRealName(name) ? name : "",
                                                        static_cast<unsigned long>(count)));
  for (const VarRecord* p = f != nullptr ? f->params : nullptr; IsRecord(p) && at + 1 < size; p = p->next) {
    at += static_cast<uint64_t>(platform_snprintf(buffer + at, size - at, "%ld.%ld,", static_cast<long>(p->level),
                                                  static_cast<long>(p->type)));
  }
}

// Least form: FindGlobalFunction (native symbol names); the first global
// function of exactly that name that is not imported.
FuncRecord* FindGlobalFunction(TYantCompiler* c, const char* name) {
  if (!HasRealName(name)) return nullptr;
  for (FuncRecord* f = c->funcList; IsRecord(f); f = f->next) {
    if (!HasRealName(f->name) || FuncImportSource(f) != nullptr) continue;
    const char* cursor = f->name;
    if (g_StrUtil.MatchWord(&cursor, name, nullptr) == 1) return f;
  }
  return nullptr;
}

namespace {

constexpr uint64_t kExternRefFirstCapacity = 32;

}  // namespace

void AddExternDataRef(TYantCompiler*, const VarRecord* var, uint64_t site) {
  if (var == nullptr) return;
  ExternRefTable& t = Cx().ExternRefs;
  if (t.count + 1 > t.capacity) {
    const uint64_t grown = t.capacity == 0 ? kExternRefFirstCapacity : t.capacity * 2;
    auto* entries = static_cast<ExternDataRef*>(platform_malloc(grown * sizeof(ExternDataRef)));
    if (entries == nullptr) return;
    if (t.count != 0) CopyBytes(entries, t.entries, t.count * sizeof(ExternDataRef));
    platform_free(t.entries);
    t.entries = entries;
    t.capacity = grown;
  }
  t.entries[t.count++] = ExternDataRef{var, site};
}

uint64_t GetExternDataRefCount(const TYantCompiler*) { return Cx().ExternRefs.count; }

const VarRecord* GetExternDataRefVar(const TYantCompiler*, uint64_t i) {
  return i < Cx().ExternRefs.count ? Cx().ExternRefs.entries[i].Var : nullptr;
}

uint64_t GetExternDataRefSite(const TYantCompiler*, uint64_t i) {
  return i < Cx().ExternRefs.count ? Cx().ExternRefs.entries[i].Site : ~uint64_t{0};
}

void ResetExternDataRefs() {
  Cx().ExternRefs.count = 0;
  Cx().PendingRefs.ExternCount = 0;
}

namespace {

// The assembler's owner current, its words matched without regard to
// letter case, and the context in which "{" opens the block.
int64_t EnterAsmBlock(TSyntax* s) {
  TYantCompiler* c = CompilerOf(s);
  if (c->AsmBin == nullptr || c->AsmBin->owner == 0) return ScanPass;
  SelectOwner(s, c->AsmBin->owner);
  s->caseInsensitive = 1;
  PushContext(s, c->AsmBraceCtx, 0);
  return ScanDone;
}

// An inline assembler block is refused with its file and line until the
// blocks are compiled, so that none compiles to nothing and lets the script
// run on as if its instructions had run. The block is still entered, so
// its lines are read as the assembler's and raise no errors of their own.
int64_t RefuseAsmBlock(TSyntax* s) {
  (void)ReportUnexpected(s, "The inline assembler blocks (asm { }, asma { }) are not available yet");
  s->scanOk = 0;
  CompilerOf(s)->errorSeen = 1;
  return EnterAsmBlock(s);
}

}  // namespace

// Least form: the "asm" block keywords (the inline assembler); they refuse
// the block.
int64_t OnInlineAsmBlock(TSyntax* s, IrpNode*) { return RefuseAsmBlock(s); }

// Least form: the "asma" block keywords (the inline assembler); they refuse
// the block.
int64_t OnInlineAsmaBlock(TSyntax* s, IrpNode*) { return RefuseAsmBlock(s); }

}  // namespace zav
