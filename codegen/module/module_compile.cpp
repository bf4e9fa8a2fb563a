// The module compilation (CompileLL) and the completion of the calls whose
// callee had no code position when they were compiled.
//
// CompileLL's stages, in order, each with its reason:
//   1. code position and size 0, the code watch anew: the module code starts
//      empty;
//   2. the target (none chosen: Linux x86-64) and its C argument registers,
//      which every call generator reads;
//   3.-8. class layout and the placement of globals, library slots and
//      external variables: every offset exists before any code refers to it;
//   9. the side file's header word;
//   10. the start code at offset 0, with the file-scope statements; once
//       it stands, the plain file-scope statements go (nothing reads them
//       again) and the pages they filled with them;
//   11.-14. the global functions, then the methods class by class;
//   15. the trace report;
//   16. the call records, now that every callee's code position is known;
//   17. the file-scope labels;
//   18. the side file's global-variable records.
//
// A call is completed from the callee's code offset, or left to the linker
// when native code calls a function this module only declares. A call that
// can be neither is a compile error: it is never pointed at some other code.
#include <cstring>

#include "codegen/code_buffer/code_buffer.h"
#include "codegen/compile_context.h"
#include "codegen/lowering/backend_records.h"
#include "codegen/image/image_context.h"
#include "codegen/module/module_context.h"
#include "codegen/operators/operators_context.h"
#include "codegen/detail/requests.h"
#include "codegen/module/module.h"
#include "codegen/statements/statements.h"
#include "codegen/target.h"
#include "codegen/image/relocations.h"
#include "frontend/front_context.h"
#include "memory/memory.h"
#include "platform/platform.h"
#include "text/text.h"

namespace zav {

namespace {

constexpr int64_t kMaxDeclarationWalk = 64;
constexpr uint64_t kSideFileGlobalKind = 10;

bool Native(const TYantCompiler* c) { return c->nativeMode == kNativeForm; }

bool SameName(const char* candidate, const char* wanted) {
  if (!HasRealName(candidate) || !HasRealName(wanted)) return false;
  const char* cursor = candidate;
  return g_StrUtil.MatchWord(&cursor, wanted, nullptr) == 1;
}

// The bytes of the module code that are settled: what both the position
// and the buffer hold.
uint64_t CodeLimit(const TYantCompiler* c) {
  if (c->CodeBuf == nullptr) return 0;
  return c->CodePos < c->CodeSize ? c->CodePos : c->CodeSize;
}

bool InCode(const TYantCompiler* c, int64_t site, uint64_t n) {
  return c->CodeBuf != nullptr && site >= 0 && static_cast<uint64_t>(site) + n <= c->CodeSize;
}

void PutLe(uint8_t* at, uint64_t value, uint64_t n) {
  for (uint64_t i = 0; i < n; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}

// Where the first instruction of code at offset lies: past a trace record.
uint64_t FirstInstruction(const TYantCompiler* c, uint64_t offset, uint64_t limit) {
  if (offset >= limit) return offset;
  const auto length = CodeTarget(c).TraceRecordLength;
  return length == nullptr ? offset : offset + length(c->CodeBuf + offset, limit - offset);
}

// 0: the code at offset is no function body; 1: it is; 2: too little code
// to tell.
int BodyStartsAt(const TYantCompiler* c, uint64_t offset) {
  const uint64_t limit = CodeLimit(c);
  const uint64_t start = FirstInstruction(c, offset, limit);
  const uint64_t available = start < limit ? limit - start : 0;
  return CodeTarget(c).BodyStartsAt(c->CodeBuf + start, available);
}

bool HasBodyByName(const TYantCompiler* c, FuncRecord* f, const char* name) {
  const int64_t offset = FuncCodeOffset(f);
  return HasRealName(f->name) && offset > 0 && SameName(f->name, name) &&
         BodyStartsAt(c, static_cast<uint64_t>(offset)) == 1;
}

// The first function of that name whose code is a function body: the
// methods of the classes in list order, then the global functions.
FuncRecord* FindCompiledByName(TYantCompiler* c, const char* name) {
  if (!HasRealName(name)) return nullptr;
  for (ClassRecord* cls = c->classList; IsRecord(cls); cls = cls->nextClass) {
    for (FuncRecord* m = cls->methods; IsRecord(m); m = m->next) {
      if (HasBodyByName(c, m, name)) return m;
    }
  }
  for (FuncRecord* f = c->funcList; IsRecord(f); f = f->next) {
    if (HasBodyByName(c, f, name)) return f;
  }
  return nullptr;
}

void ReportUnresolved(TYantCompiler* c, const CallRecord* r, const FuncRecord* callee) {
  const char* name = HasRealName(r->Name) ? r->Name
                     : (IsRecord(callee) && HasRealName(callee->name)) ? callee->name
                                                                       : "?";
  auto* text = static_cast<char*>(PgAllocSized(kReportBufferBytes));
  PrintfToString(text, "%m'4000'The call of %s cannot be resolved: no function of that name has code "
                 "in this module", name);
  c->ReportError(text);
  (void)PgFreeSized(text);  // our own block
}

void ReportOutsideCode(TYantCompiler* c) {
  c->ReportError("internal: a call site lies outside the module code");
}

// The ARM64 call: the bl word aimed at the callee, then its frame sizes
// into the two placeholders.
void PatchArmCall(TYantCompiler* c, const CallRecord* r, FuncRecord* callee) {
  if (r->Site != 0) {
    if (!InCode(c, r->Site, 4)) {
      ReportOutsideCode(c);
      return;
    }
    const int64_t distance = FuncCodeOffset(callee) - r->Site;
    CompileTarget().AimDirectCall(c->CodeBuf + r->Site, distance);
  }
  if (r->StackSizeSite == 0 || r->StackSizeSite == -1) return;
  if (!InCode(c, r->StackSizeSite, 16) || !InCode(c, r->LocVarSizeSite, 8)) {
    ReportOutsideCode(c);
    return;
  }
  const uint64_t stack = static_cast<uint64_t>(r->StackSizeAddend + FuncFrameSize(callee));
  if (PatchArmMovImm(c->CodeBuf + r->StackSizeSite, 4, stack) == 0 ||
      PatchArmMovImm(c->CodeBuf + r->LocVarSizeSite, 2,
                     static_cast<uint32_t>(FuncLocVarSize(callee))) == 0) {
    c->ReportError(kMsgArmPlaceholder);
  }
}

// The callee becomes an import of the object file: it has no body here.
void MarkExternal(TYantCompiler* c, const CallRecord* r, FuncRecord* callee) {
  (void)c;
  if (!HasRealName(callee->name) && HasRealName(r->Name)) {
    const uint64_t n = static_cast<uint64_t>(g_StrUtil.StrLen(r->Name));
    char* copy = AllocCh(reinterpret_cast<uint64_t*>(&callee->name), static_cast<int64_t>(n + 1));
    CopyBytes(copy, r->Name, n);
    copy[n] = 0;
  }
  FuncCodeOffset(callee) = -1;
}

// Follows the declarations towards the record that carries the body.
FuncRecord* FollowDeclarations(const TYantCompiler* c, FuncRecord* f) {
  for (int64_t steps = 0; steps < kMaxDeclarationWalk; ++steps) {
    // A method a derived class took over from its base runs the base's code.
    FuncRecord* base = FuncOverrides(f);
    if (FuncCodeOffset(f) == 0 && FuncInheritedCopy(f) == 1 && IsRecord(base) && base != f) {
      f = base;
      continue;
    }
    if (FuncCodeOffset(f) != 0 || !IsRecord(f->declLink) || f->declLink == f) break;
    if (Native(c) && FuncIsExtern(f) &&
        reinterpret_cast<uintptr_t>(FuncImportSource(f)) >= kNameFloor) {
      break;
    }
    f = f->declLink;
  }
  return f;
}

// The ARM64 function address: the callee's code offset into the movz/movk
// pair at the site.
void PatchArmCodeOffset(TYantCompiler* c, const CallRecord* r, const FuncRecord* callee) {
  const int64_t offset = FuncCodeOffset(callee);
  if (offset <= 0) {
    ReportUnresolved(c, r, callee);
    return;
  }
  if (!InCode(c, r->Site, 8)) {
    ReportOutsideCode(c);
    return;
  }
  if (PatchArmMovImm(c->CodeBuf + r->Site, 2, static_cast<uint64_t>(offset)) == 0) {
    c->ReportError("internal: a function address placeholder is not a movz/movk pair");
  }
}

// ARM64 rules (the site is a bl word, or the pair of a function address;
// 0: only the frame placeholders).
void ResolveArm(TYantCompiler* c, CallRecord* r, FuncRecord* callee) {
  if (Native(c)) r->Callee = callee;
  if (r->SiteWidth == kArmCodeOffsetSite) {
    PatchArmCodeOffset(c, r, callee);
    return;
  }
  const int64_t offset = FuncCodeOffset(callee);
  if (offset != 0 && offset != -1) {
    PatchArmCall(c, r, callee);
    return;
  }
  if (r->Site == 0) return;  // no call to complete
  if (Native(c) && FuncIsExtern(callee)) return;  // the linker binds it
  if (FuncRecord* byName = FindCompiledByName(c, r->Name)) {
    if (Native(c)) r->Callee = byName;
    PatchArmCall(c, r, byName);
    return;
  }
  if (Native(c) && HasRealName(r->Name)) {  // an external function: the bl stays for the linker
    MarkExternal(c, r, callee);
    return;
  }
  ReportUnresolved(c, r, callee);
}

// x86-64 rules (the site is a 4- or 8-byte address field).
void ResolveX86(TYantCompiler* c, CallRecord* r, FuncRecord* callee) {
  if (Native(c)) r->Callee = callee;
  FuncRecord* target = callee;
  bool found = FuncCodeOffset(target) != 0 &&
               BodyStartsAt(c, static_cast<uint64_t>(FuncCodeOffset(target))) != 0;
  if (!found && HasRealName(r->Name)) {
    if (FuncRecord* byName = FindCompiledByName(c, r->Name)) {
      target = byName;
      found = true;
    }
  }
  if (r->SiteWidth != 1 && found && r->Site != 0) {  // offset 0 is the start code, never a site
    if (!InCode(c, r->Site, 4)) {
      ReportOutsideCode(c);
      return;
    }
    PutLe(c->CodeBuf + r->Site, static_cast<uint64_t>(FuncCodeOffset(target)), 4);
    if (r->Site != 0) AddRelocation(c, static_cast<uint64_t>(r->Site), RelocKind::CodeBase, 0, 0);
  }
  // A native call of a function with no body here (a prototype, extern or
  // not) becomes an import of the object file: the linker binds it.
  const bool named = HasRealName(r->Name) || (IsRecord(callee) && HasRealName(callee->name));
  if (!found && named && r->Site > 0 && r->SiteWidth == 0 && Native(c)) {
    if (!InCode(c, r->Site, 4)) {
      ReportOutsideCode(c);
      return;
    }
    MarkExternal(c, r, target);
    PutLe(c->CodeBuf + r->Site, 0, 4);
    AddRelocation(c, static_cast<uint64_t>(r->Site), RelocKind::CodeBase, 0, 0);
    found = true;
  }
  if (!found) {
    if (r->Site != 0) ReportUnresolved(c, r, callee);
    return;
  }
  if (r->SiteWidth == 0 && r->Site > 0 && static_cast<uint64_t>(r->Site) < c->CodePos &&
      FuncCodeOffset(target) != 0) {
    AddRelocation(c, static_cast<uint64_t>(r->Site), RelocKind::CodeBase, 0, 0);
  }
  if (r->StackSizeSite != 0 && r->StackSizeSite != -1 && r->LocVarSizeSite != 0 &&
      r->LocVarSizeSite != -1) {
    if (!InCode(c, r->StackSizeSite, 8) || !InCode(c, r->LocVarSizeSite, 4)) {
      ReportOutsideCode(c);
      return;
    }
    const auto size = static_cast<uint64_t>(r->StackSizeAddend + FuncFrameSize(target));
    PutLe(c->CodeBuf + r->StackSizeSite, size, 8);
    const TargetOps& t = CodeTarget(c);
    const auto past = static_cast<uint64_t>(r->StackSizeSite) + 8;
    // A callee whose frame may live on the machine stack gets it there
    // where the call's pair is in line; every other call keeps the stack
    // block's frame, made for the size.
    bool onMachineStack = false;
    if (t.MachineStackFrame != nullptr && r->GiveBackAfter > 8 && !Native(c)) {
      onMachineStack = t.MachineStackFrame(c->CodeBuf + past, c->CodeSize - past, r->GiveBackAfter - 8, size,
                                           FuncWordOf(target, FuncWord::LeafFrame) == 1);
    }
    bool sized = false;
    if (!onMachineStack && t.FixFrameTakeSize != nullptr) {
      sized = t.FixFrameTakeSize(c->CodeBuf + past, c->CodeSize - past, size);
    }
    // Its give-back then lowers the top by the frame it made (for any
    // other take, the give-back as written reads the trailer).
    if (!onMachineStack && t.giveBackKnowsFrameSize && t.FixFrameGiveBackSize != nullptr && r->GiveBackAfter > 8 &&
        !Native(c)) {
      const uint64_t give = past + r->GiveBackAfter - 8;
      if (give < c->CodeSize) (void)t.FixFrameGiveBackSize(c->CodeBuf + give, c->CodeSize - give, sized ? size : 0);
    }
    // The argument pointer's move past the callee's locals goes into the
    // argument stores where they allow it, else the placeholder takes it.
    const auto locals = static_cast<uint64_t>(FuncLocVarSize(target));
    const auto add = static_cast<uint64_t>(r->LocVarSizeSite) - t.frameOffsetPlaceholderAt;
    const bool folded = t.FoldArgumentOffset != nullptr && !Native(c) && r->LocVarSizeSite >= 3 &&
                        t.FoldArgumentOffset(c->CodeBuf + add, c->CodeSize - add, locals);
    if (!folded) PutLe(c->CodeBuf + r->LocVarSizeSite, locals, 4);
    // With the stores in their final form, the take leaves out the
    // argument words they write before the callee is entered, and the
    // frame is linked in r14 alone.
    if (sized && folded && t.TrimDirectCallEntry != nullptr) {
      (void)t.TrimDirectCallEntry(c->CodeBuf + past, c->CodeSize - past, size);
    }
  }
}

// Writes the whole buffer to the side file; false after a short write.
bool SideWrite(TYantCompiler* c, const void* bytes, uint64_t n) {
  return FileWrite(c->DgFile, bytes, n) == static_cast<int64_t>(n);
}

// The kind-10 record of every global variable: six words, the name's
// length (2 bytes in native code, 8 in the default form), the name.
bool WriteGlobalRecords(TYantCompiler* c) {
  bool ok = true;
  for (const VarRecord* v = c->globalVars; IsRecord(v); v = v->next) {
    const uint64_t head[6] = {kSideFileGlobalKind, static_cast<uint64_t>(v->type),
                              static_cast<uint64_t>(v->storage), static_cast<uint64_t>(v->offset),
                              0, 0};
    ok = SideWrite(c, head, sizeof head) && ok;
    const uint64_t length = static_cast<uint64_t>(g_StrUtil.StrLen(v->name));
    if (Native(c)) {
      const auto shortLength = static_cast<uint16_t>(length);
      ok = SideWrite(c, &shortLength, 2) && ok;
    } else {
      ok = SideWrite(c, &length, 8) && ok;
    }
    const uint64_t n = (length & 0xFFFF) + 1;
    if (v->name != nullptr) {
      ok = SideWrite(c, v->name, n) && ok;
    } else {
      const uint8_t zero = 0;
      ok = SideWrite(c, &zero, 1) && ok;
    }
  }
  return ok;
}

void ReportSideFile(TYantCompiler* c) {
  c->ReportError("the debug side file could not be written");
}

// Native code: a global function named like a method gets that method's
// class as the source of its body (the first class of the list that has
// such a method, or, bound by parameter names, a member of a parameter's
// name).
void BindToClass(TYantCompiler* c, FuncRecord* f) {
  if (reinterpret_cast<uintptr_t>(FuncImportSource(f)) >= kNameFloor) return;
  const bool byParams = FuncCallByParams(f) == 1;
  if ((c->frontContext->Decl.cppClassSemantics != 1 || byParams) && HasRealName(f->name)) {
    for (ClassRecord* cls = c->classList; IsRecord(cls); cls = cls->nextClass) {
      if (cls->kind == 2) continue;
      for (FuncRecord* m = cls->methods; IsRecord(m); m = m->next) {
        if (SameName(m->name, f->name)) {
          SetFuncImportSource(f, cls);
          return;
        }
      }
    }
  }
  if (!byParams) return;
  for (VarRecord* p = f->params; IsRecord(p); p = p->next) {
    for (ClassRecord* cls = c->classList; IsRecord(cls); cls = cls->nextClass) {
      for (VarRecord* m = cls->membersFirst; IsRecord(m); m = m->next) {
        if (SameName(m->name, p->name)) {
          SetFuncImportSource(f, cls);
          return;
        }
      }
    }
  }
}

// A function's tree, once its code stands: what follows reads none of its
// statements (its calls are completed from the call records, its jumps
// are resolved), so it goes now and the parse's pages with it, and so do
// its locals' records (a call reads the callee's parameters alone). A body
// left inside a statement waits for the release, and its locals with it.
// The statement the emitters still name is kept as a copy.
void DropCompiledBody(TYantCompiler* c, FuncRecord* f) {
  if (c->CurrentNode != nullptr || f->bodyFirst == nullptr) return;
  BlockNode*& statement = c->Context->CodeBuffer->EmitState.CurStatement;
  if (statement != nullptr) {
    BlockNode& copy = c->Context->Module->LastStatement;
    copy = *statement;
    copy.items = copy.itemsLast = nullptr;
    copy.firstChild = copy.lastChild = nullptr;
    copy.savedParentFirst = copy.savedParentNode = nullptr;
    copy.prev = copy.next = nullptr;
    statement = &copy;
  }
  c->firstNode = c->lastNode = nullptr;
  DropFunctionBody(c, f);
  // A compile that writes the debug side file keeps them, as it keeps
  // every record that the file's rows were made from.
  if (c->DgFile == 0) ReleaseFunctionLocals(c, f);
}

// Whether the statement's items hold the one the parser's item chain
// begins or ends with.
bool HoldsChainItem(const TYantCompiler* c, const BlockNode* n) {
  for (const ExprOperand* item = n->items; item != nullptr; item = item->listNext) {
    if (item == c->ItemFirst() || item == c->ItemLast()) return true;
  }
  return false;
}

// The file-scope statements once the main code stands. What follows reads
// none of a plain statement's node or items: the functions and methods
// read their own bodies and the records, the calls are completed from the
// call records (which keep copies of the names they need), and the
// file-scope jumps from their own entries. The levels (a body may wait
// inside one), the other kinds of statement and the last statement (the
// one the reports and the emitters name until the first function's) stay
// for the release. The walk must have compiled every statement.
void DropWalkedFileScope(TYantCompiler* c) {
  const BlockNode* named = c->Context->CodeBuffer->EmitState.CurStatement;
  BlockNode* dropped = nullptr;
  BlockNode* droppedLast = nullptr;
  BlockNode* kept = nullptr;  // the last node that stays, before n
  for (BlockNode* n = c->levelFirst; n != nullptr && n != c->levelLast;) {
    BlockNode* next = n->next;
    if (n->kind != BlockKind::Statement || n->firstChild != nullptr || n == c->CurrentNode || n == named ||
        HoldsChainItem(c, n)) {
      kept = n;
      n = next;
      continue;
    }
    if (kept != nullptr) {
      kept->next = next;
    } else {
      c->levelFirst = next;
    }
    next->prev = kept;
    n->prev = droppedLast;
    n->next = nullptr;
    if (droppedLast != nullptr) {
      droppedLast->next = n;
    } else {
      dropped = n;
    }
    droppedLast = n;
    n = next;
  }
  DropStatementChain(c, dropped);
}

// The body's nodes as the parse left them, before anything reads it; its
// statements are read back as the walk reaches them.
void ReadBodyBack(TYantCompiler* c, FuncRecord* f) {
  if (OpenFunctionBody(c, f) != 0) return;
  c->ReportError(kMsgBodyNotReadBack);
  c->errorSeen = 1;
}

void SetTarget(TYantCompiler* c) {
  CompilerProcessState& s = g_CompilerState;
  if (s.TargetArch == 0) s.TargetArch = 2;  // the host's target
  int64_t* regs = c->Context->Lowering->CArgRegs;
  switch (s.TargetArch) {
    case 1:  // Windows x86-64: rcx, rdx, r8, r9
      regs[0] = 2, regs[1] = 3, regs[2] = 21, regs[3] = 22;
      break;
    case 3:  // ARM64: x0 to x3
      regs[0] = kArmRegBase, regs[1] = kArmRegBase + 1, regs[2] = kArmRegBase + 2,
      regs[3] = kArmRegBase + 3;
      EncodeArm64(c);
      break;
    default:  // Linux x86-64: rdi, rsi, rdx, rcx
      regs[0] = 8, regs[1] = 7, regs[2] = 3, regs[3] = 2;
      break;
  }
}

}  // namespace

namespace {

constexpr int kOverrideSteps = 64;  // far longer than any chain of overrides

// Whether m is f or overrides it, up m's chain.
bool OverridesOrIs(const FuncRecord* m, const FuncRecord* f) {
  for (int steps = 0; IsRecord(m) && steps < kOverrideSteps; ++steps, m = FuncOverrides(m)) {
    if (m == f) return true;
  }
  return false;
}

// The method whose code serves m: m, or the first up its chain with code;
// null where none has. *elsewhere: the one that serves it has its body in
// another module.
const FuncRecord* ServingMethod(const FuncRecord* m, bool* elsewhere) {
  for (int steps = 0; IsRecord(m) && steps < kOverrideSteps; ++steps, m = FuncOverrides(m)) {
    const int64_t code = FuncCodeOffset(m);
    if (code == -1) *elsewhere = true;
    if (code != 0) return m;
  }
  return nullptr;
}

// The smallest and largest frame sizes so far (lo -1: none yet); false
// where an imported method, or one whose body is in another module, may be
// named.
bool MeetOverrides(const ClassRecord* list, const FuncRecord* f, int64_t* lo, int64_t* hi) {
  for (const ClassRecord* cls = list; IsRecord(cls); cls = cls->nextClass) {
    for (const FuncRecord* m = cls->methods; IsRecord(m); m = m->next) {
      if (!FuncIsVirtual(m) || !OverridesOrIs(m, f)) continue;
      bool elsewhere = false;
      const FuncRecord* serving = ServingMethod(m, &elsewhere);
      if (serving == nullptr) continue;  // no body anywhere up the chain: no table names it
      if (elsewhere || FuncWordOf(m, FuncWord::Imported) == 1 || FuncWordOf(serving, FuncWord::Imported) == 1) {
        return false;
      }
      const int64_t frame = FuncWordOf(serving, FuncWord::FrameSize);
      if (*lo == -1 || frame < *lo) *lo = frame;
      if (frame > *hi) *hi = frame;
    }
    if (!MeetOverrides(cls->nested, f, lo, hi)) return false;
  }
  return true;
}

// A virtual call's in-line take (its record's StackSizeSite, no offset
// placeholder): made for the frame form of its method.
void CompleteVirtualTake(TYantCompiler* c, CallRecord* r, const FuncRecord* callee) {
  const TargetOps& t = CodeTarget(c);
  if (t.GuardedFrameTake == nullptr || Native(c) || !InCode(c, r->StackSizeSite, 1)) return;
  const int64_t frame = OverrideFrameForm(c, callee);
  const int64_t size = frame < 0 ? -1 : frame + r->StackSizeAddend;
  const auto at = static_cast<uint64_t>(r->StackSizeSite);
  (void)t.GuardedFrameTake(c->CodeBuf + at, c->CodeSize - at, size < 0 ? 0 : static_cast<uint64_t>(size));
}

}  // namespace

int64_t OverrideFrameForm(const TYantCompiler* c, const FuncRecord* f) {
  if (!IsRecord(f) || !FuncIsVirtual(f)) return -1;
  int64_t lo = -1;
  int64_t hi = -1;
  if (!MeetOverrides(c->classList, f, &lo, &hi) || lo < 0 || hi - lo > kOverrideFrameSpread) return -1;
  return hi;
}

void ResolveCallRecords(TYantCompiler* c) {
  c->CurrentNode = nullptr;  // the reports belong to no statement
  for (CallRecord* r = c->ImportRefList; r != nullptr; r = r->Next) {
    FuncRecord* callee = r->Callee;
    if (IsRecord(callee) && r->TrialPass == 0 && r->LocVarSizeSite == -1 && r->StackSizeSite > 0 &&
        FuncIsVirtual(callee)) {
      CompleteVirtualTake(c, r, callee);
    }
    if (!IsRecord(callee) || r->Site == -1 || r->Settled == 1 || r->TrialPass != 0) continue;
    if (FuncCodeOffset(callee) == -1) {  // its body is not in this module
      if (!Native(c)) {  // no linker completes a default-form call
        if (r->Site != 0) ReportUnresolved(c, r, callee);
        continue;
      }
      if (HasRealName(callee->name) && r->Site != 0 && !CompileTarget().callSiteWords) {
        const uint64_t width = r->SiteWidth == 1 ? 8 : 4;
        if (!InCode(c, r->Site, width)) {
          ReportOutsideCode(c);
          continue;
        }
        AddRelocation(c, static_cast<uint64_t>(r->Site), RelocKind::CodeBase, 0, 0);
        PutLe(c->CodeBuf + r->Site, 0, width);
      }
      continue;
    }
    if (c->DgFile != 0) {
      (void)FileWriteDwordNAt(c->DgFile, r->DgPos + 16, static_cast<uint32_t>(FuncDefLine(callee)), 1);
      (void)FileWriteDwordNAt(c->DgFile, r->DgPos + 32,
                              static_cast<uint32_t>(FuncCodeOffset(callee)), 1);
    }
    callee = FollowDeclarations(c, callee);
    if (CompileTarget().callSiteWords) {
      ResolveArm(c, r, callee);
    } else {
      ResolveX86(c, r, callee);
    }
  }
  // Last, once every site holds its callee's offset and every frame's code
  // is final: a direct call reaches its callee without the code base, where
  // the code runs in the executive from this compile's image. An object's
  // code (OutsideExecutive) keeps the form: its linker reads the site's
  // relocation and may point the call elsewhere. A site is made so once:
  // its bytes are then no longer the code base's load.
  const TargetOps& t = CodeTarget(c);
  if (Native(c) || c->Context->OutsideExecutive || t.CallCalleeDirectly == nullptr || c->errorSeen != 0) return;
  for (CallRecord* r = c->ImportRefList; r != nullptr; r = r->Next) {
    if (r->Site <= 0 || r->SiteWidth == 1 || r->TrialPass != 0 || !InCode(c, r->Site, 4)) continue;
    const auto site = static_cast<uint64_t>(r->Site);
    (void)t.CallCalleeDirectly(c->CodeBuf, c->CodeSize, site, LoadLe32(c->CodeBuf + site));
  }
}

void ReleaseCallRecords(TYantCompiler* c) {
  for (CallRecord* r = c->ImportRefList; r != nullptr;) {
    CallRecord* next = r->Next;
    if (r->Name != nullptr) (void)FreeCh(reinterpret_cast<uint64_t*>(&r->Name));
    (void)FreeS(r);  // our own block: a refusal is reported there
    r = next;
  }
  c->ImportRefList = nullptr;
}

void CompileClassMethods(TYantCompiler* c, ClassRecord* first) {
  for (ClassRecord* cls = first; IsRecord(cls); cls = cls->nextClass) {
    if (cls->kind != 2) (void)c->OnClassBegin(cls, 0, 0, cls->name);
    c->CurClass = cls;
    for (FuncRecord* m = cls->methods; IsRecord(m); m = m->next) {
      c->currentFunction = m;
      if (!FuncIsBuiltin(m) && FuncCodeOffset(m) != -1 && FuncInheritedCopy(m) == 0) {
        ReadBodyBack(c, m);
        (void)CompileFunction(c, m->bodyFirst);  // its errors are reported and flagged there
        DropCompiledBody(c, m);
      }
    }
    CompileClassMethods(c, cls->nested);
    if (cls->kind != 2) (void)c->OnClassEnd(cls, IsRecord(c->CurClass) ? c->CurClass->name : nullptr);
  }
}

int64_t CompileLL(TYantCompiler* c) {
  c->CodePos = 0;
  c->CodeSize = 0;
  c->Context->Operators->FloatHeldTemp = nullptr;
  c->Context->Operators->KeptMemberVar = 0;
  c->Context->CodeBuffer->EmitState.WatchFired = 0;
  SetTarget(c);

  const bool native = Native(c);
  c->Context->Image->ModuleState.ActiveGlobalVars = c->globalVars;
  // The compilation reaches the globals through their records: the index
  // of their names goes back and leaves its pages to the code being made
  // (a look-up by name, as an asm block's, indexes the list again).
  ForgetListIndex(c, &c->globalVars);
  c->BssEnd = 0;
  c->Context->Image->ModuleState.BssAreaSize = 0;
  if (native) LayoutClassParents(c, c->classList, 0);
  if (PlaceGlobalVars(c) == 0) return 0;
  PlaceLibraryTables(c);
  if (!native) LayoutClassParents(c, c->classList, 0);
  c->ExternVarCount = 0;
  PlaceExternVars(c, c->externVars, &c->ExternVarCount);
  // The library slots and the external variables lie behind the globals:
  // they join the zero data, so later data is placed after them.
  if (native) SealVariableSpace(c);

  bool sideFileOk = true;
  if (c->DgFile != 0) {
    const uint64_t line = GetScanLine(c->scanner);
    sideFileOk = SideWrite(c, &line, sizeof line);
  }

  c->currentFunction = nullptr;
  c->FunctionPass = 0;
  c->LoopStartPos = -1;
  c->BreakLabel = kNoBreakLabel;
  c->ContinueLabel = kNoBreakLabel;
  EmitStartEntry(c);
  EmitLoaderBlocks(c);
  const int64_t walked = CompileStatements(c, GlobalStatements(c), -1, 1);
  if (walked == StmtResult::NoTarget && c->CurrentNode != nullptr) {
    // A break or continue outside every loop of the main code, reported at
    // its statement as in a function.
    c->ReportError(c->CurrentNode->kind == BlockKind::Continue ? "Unexpected 'continue'"
                                                                      : "Unexpected 'break'");
  }
  if (walked != 1) c->errorSeen = 1;
  EmitStartExit(c);
  if (walked == StmtResult::Done) DropWalkedFileScope(c);

  c->FunctionPass = 1;
  (void)c->OnFunctionPhase();
  for (FuncRecord* f = c->funcList; IsRecord(f); f = f->next) {
    c->currentFunction = f;
    if (native) BindToClass(c, f);
    if (FuncIsBuiltin(f) || (native && FuncIsExtern(f))) continue;
    ReadBodyBack(c, f);
    (void)CompileFunction(c, f->bodyFirst);  // its errors are reported and flagged there
    DropCompiledBody(c, f);
  }
  CompileClassMethods(c, c->classList);

  if (c->TraceMapHandle != 0) {
    c->TraceMapHandle = 0;
    c->Context->TraceNumbersMapped = true;  // handed back with the compiler's release
    platform_fprintf(platform_stderr, "Trace: %lu functions mapped to trace.map\n",
                     static_cast<unsigned long>(c->NextTraceNumber - 1));
    platform_fflush(platform_stderr);
  }

  ResolveCallRecords(c);
  c->CurrentNode = nullptr;
  (void)ResolveLabels(c, c->GotoList, c->LabelList);  // unresolved jumps are reported there
  if (c->DgFile != 0) sideFileOk = WriteGlobalRecords(c) && sideFileOk;
  if (!sideFileOk) ReportSideFile(c);
  return 1;
}

}  // namespace zav
