// The run-time lookup of a callee by name (default form): a call of a name
// that no declaration binds, or a call through a string or variant
// variable that holds a function's name. Every execution asks the
// executive's ResolveFuncByName with the two cells of the call site's static
// data (the callee's descriptor and the module index): it leaves the answer
// in the thread's pair at the same offset of the thread's function-pointer
// table, and keeps a callee found outside the first module in the cells,
// which answer the site's later executions. Then the declaration check of
// every call found at run time: the executive builds the callee's frame from
// the thread's pair and the pushed arguments and leaves the target in the
// thread's function-pointer table, through which the call compiler calls.
#include "codegen/calls/call_args.h"
#include "codegen/calls/call_forms.h"
#include "codegen/calls/members.h"
#include "codegen/records.h"
#include "codegen/shared_layout.h"
#include "codegen/target.h"
#include "codegen/image/relocations.h"
#include "codegen/operators/materialize.h"
#include "memory/memory.h"
#include "text/prelude.h"
#include "text/text.h"

namespace zav {

using namespace callseq;

namespace {

constexpr uint64_t kCallSiteCells = 32;
constexpr int64_t kModuleCell = 8;
constexpr char kContextMark = 1;  // between the called name and its calling context

uint64_t TextLength(const char* text) { return static_cast<uint64_t>(g_StrUtil.StrLen(text)); }

// The called name, the mark and the calling context ("Class::function" in
// a method of an imported class, else the function's name), placed anew
// for this call site; its data offset.
uint64_t PlaceNameWithContext(TYantCompiler* c, const char* name, const FuncRecord* f) {
  const ClassRecord* cls = FuncImportSource(f);
  const char* className = AtLeastPage(cls) && AtLeastPage(cls->name) ? cls->name : nullptr;
  const uint64_t n = TextLength(name);
  const uint64_t cl = className != nullptr ? TextLength(className) : 0;
  const uint64_t fl = TextLength(f->name);
  const uint64_t total = n + 1 + (cl != 0 ? cl + 2 : 0) + fl + 1;
  ReserveDataSpace(c, total);
  const uint64_t offset = c->DataSize;
  uint8_t* out = c->DataBuf + offset;
  CopyBytes(out, name, n);
  out += n;
  *out++ = kContextMark;
  if (cl != 0) {
    CopyBytes(out, className, cl);
    out += cl;
    *out++ = ':';
    *out++ = ':';
  }
  CopyBytes(out, f->name, fl);
  out[fl] = 0;
  c->DataSize += total;
  return offset;
}

}  // namespace

uint64_t InternMemberName(TYantCompiler* c, const char* name) {
  MemberAccessState& st = MemberStateOf(c);
  const uint64_t n = TextLength(name);
  for (const MemberNameNode* node = st.Names; node != nullptr; node = node->Next) {
    const auto* text = reinterpret_cast<const char*>(c->DataBuf + node->DataOffset);
    if (TextLength(text) == n && MemberTextsEqual(text, name)) return node->DataOffset;
  }
  ReserveDataSpace(c, n + 1);
  const uint64_t offset = c->DataSize;
  CopyBytes(c->DataBuf + offset, name, n);
  c->DataBuf[offset + n] = 0;
  c->DataSize += n + 1;
  auto* node = static_cast<MemberNameNode*>(AllocSFill(sizeof(MemberNameNode), 0));
  if (node != nullptr) {  // without a node the name is placed again at its next use
    node->DataOffset = offset;
    node->Next = st.Names;
    st.Names = node;
  }
  return offset;
}

uint64_t EmitGetFuncOff(TYantCompiler* c, ExprOperand* calleeOperand, FuncRecord* callee,
                        CallRecord* record, uint64_t* pending, VarRecord* calleeVar) {
  SpillWaitingCallResult(c);  // before the lookup writes its pending code, which the move would overwrite
  uint64_t p = *pending;
  const uint64_t cells = ReserveBssSpace(c, kCallSiteCells);
  callee->returnType = TypeCode::Variant;
  FuncCodeOffset(callee) = static_cast<int64_t>(cells);
  if (record != nullptr) {
    record->Site = -1;
    record->SiteWidth = 1;
  }
  const CArgRegs a = TargetArgRegs();
  const int64_t routine = CompileTarget().routineReg;
  const bool byValue = calleeVar != nullptr;
  if (byValue) {
    int64_t type = 0;
    int64_t storage = 0;
    OperandElementType(c, calleeOperand, &type, &storage);
    if (type != TypeCode::String && type != TypeCode::Variant) {
      c->ReportError(
          "Incorrect syntax\n"
          "Hint: a function is called through a string or a variant that holds its name, as in "
          "string fp = \"add\"; fp(2, 3)");
      return 0;
    }
  }
  Seq q(c, &p);
  q.RegMem(OpMov, Rax, R13, kCtxModuleData);
  q.RegMem(OpLea, Rax, Rax, static_cast<int64_t>(cells) + kModuleCell);
  const int64_t line = c->CurrentNode != nullptr ? static_cast<int64_t>(c->CurrentNode->line) : 0;
  q.RegImm(OpMov, a.a[3], line);
  q.RegReg(OpMov, a.a[2], Rax);
  q.RegImm(OpSub, Rax, kModuleCell);
  q.RegReg(OpMov, a.a[1], Rax);
  if (byValue) {
    GetIOpr(c, calleeOperand, &p, 0, 0);
    q.RegMem(OpMov, a.a[0], Rax, 8);  // the text of the string or variant
  } else {
    const char* name = record != nullptr && AtLeastPage(record->Name) ? record->Name : "";
    const FuncRecord* f = c->currentFunction;
    const uint64_t text = IsRecord(f) && AtLeastPage(f->name) && f->name[0] != 0
                              ? PlaceNameWithContext(c, name, f)
                              : InternMemberName(c, name);
    q.RegMem(OpMov, R15, R13, kCtxConstBase);
    q.RegMem(OpLea, a.a[0], R15, static_cast<int64_t>(text));
  }
  q.RegMem(OpMov, routine, R12, kEftServiceTable);
  (void)c->OnRuntimeRoutine("GetFuncOff", c->CodePos + p, 1);
  q.RegMem(OpMov, routine, routine, kSvcResolveGlobalFuncByName);
  if (ShadowSpace()) q.RegImm(OpSub, Rsp, 32);
  q.Reg(OpCall, routine);
  if (ShadowSpace()) q.RegImm(OpAdd, Rsp, 32);
  *pending = p;
  return p;
}

// ---------------------------------------------------------------------------
// The declaration check before a call whose target is found at run time
// ---------------------------------------------------------------------------
//
// The lookup by name left the callee's descriptor (word 0) and the module
// index (word 8) in the thread's pair, at the call site's offset in the
// thread's function-pointer table; a method found through a variant has its
// descriptor in word 8 of that pair. check_func_decl builds the callee's
// frame from the arguments pushed as {type, value} pairs and leaves the
// code address and the callee module's ExecFuncTable in the thread's
// function-pointer table at the same offset + 16 and + 24, where the call
// target loads them. When it refuses, "Incorrect function call" is reported
// with the line and the call is skipped.

namespace {

constexpr int64_t kErrorIncorrectCall = 2;
// The farthest a copied block's scaled loads reach from sp.
constexpr int64_t kMaxBlockReach = 32760;

}  // namespace

bool RuntimeDeclarationCheck(CallState& s) {
  TYantCompiler* c = s.c;
  FuncRecord* f = s.callee;
  const bool byName = f->kind == zav::CallKind::RunTime;
  const int64_t k = byName ? 1 : 0;
  const auto n = static_cast<int64_t>(s.argCount);
  const int64_t e = FuncCodeOffset(f);
  const int64_t target = CallTargetCode();
  const TargetOps& t = CompileTarget();
  const bool copied = t.lookupBlockCopied;
  const CArgRegs a = TargetArgRegs();
  const int64_t line = c->CurrentNode != nullptr ? static_cast<int64_t>(c->CurrentNode->line) : 0;
  const int64_t area = static_cast<int64_t>(f->paramBytesFinal + s.extraBytes);
  ExprOperand* object = byName ? nullptr : CallRequestObject(s.call);
  Seq q(c, &s.len);

  // 1. The module word (the module's own data in native code).
  if (!CallIsNative(c)) {
    q.RegMem(OpMov, Rcx, R13, kCtxModuleData);
  } else {
    s.len += EmitArmDataRef(c, Rcx, c->InstrBuf, s.len, 0, nullptr);
  }
  q.MemReg(OpMov, R13, kCtxModuleData, Rcx);

  // 2. The words pushed for the service, below the argument pairs.
  if (byName) {
    q.RegMem(OpMov, Rax, R13, kCtxFptPtr);
    q.RegMem(OpMov, Rax, Rax, e + 8);
    q.Reg(OpPush, Rax);
  }
  q.RegMem(OpMov, Rax, R13, kCtxFptPtr);
  q.RegMem(OpLea, Rax, Rax, e + 24);
  q.Reg(OpPush, Rax);
  if (target == 1) q.RegReg(OpMov, Rdi, Rsp);
  if (target != 2) {
    q.PushImm(line);
    q.PushImm(n);
  }
  if (copied && !byName) {
    GetIOpr(c, object, &s.len, 0, 0);
    s.len += t.PushResult(c->InstrBuf + s.len);
  }

  // 3. The argument registers. The object is evaluated before the other
  // registers are loaded, so that its evaluation cannot overwrite them.
  if (!byName && !copied) {
    GetIOpr(c, object, &s.len, 0, 0);
    q.RegReg(OpMov, a.a[0], Rax);
  }
  // The line and the count in registers, after the object: an element's
  // object is reached through a call of the executive that uses them.
  if (target == 2) {
    q.RegImm(OpMov, R9, line);
    q.RegImm(OpMov, R8, n);
  }
  q.RegMem(OpMov, a.a[3], R13, kCtxFptPtr);
  q.RegMem(OpMov, a.a[3], a.a[3], byName ? e : e + 8, 32);
  q.RegMem(OpMov, a.a[2], R13, kCtxFptPtr);
  q.RegMem(OpLea, a.a[2], a.a[2], e + 16);
  q.RegImm(OpMov, a.a[1], area);
  if (byName) {
    q.RegImm(OpMov, a.a[0], 0);
  } else if (copied) {
    s.len += t.PopResult(c->InstrBuf + s.len);
  }
  q.RegMem(OpMov, Rbx, R12, kEftServiceTable);
  if (!copied) q.RegReg(OpXor, Rax, Rax);
  if (target == 1) q.RegImm(OpSub, Rsp, 32);

  // 4. Where the pushes keep 16 bytes each: the pushed words copied into
  // one block of 8-byte words (the argument registers first).
  uint64_t block = 0;
  if (copied) {
    const int64_t w = 7 + k + 2 * n;
    const int64_t frame = ((8 * w + 15) & ~int64_t{15}) + 16;
    if (frame + 16 * (3 + k + 2 * n) + 16 > kMaxBlockReach) {
      c->ReportError("Too many operands for a run-time resolved call (AArch64)");
    }
    block = static_cast<uint64_t>(frame);
    t.ReserveArgArea(c->InstrBuf, &s.len, block);
    s.len += t.LookupBlockCopy(c->InstrBuf + s.len, w, frame);
  }

  // 5. The check, the release of what was pushed for it, the prepared
  // frame, and the test of the answer.
  q.Note("check_func_decl");
  q.Mem(OpCall, Rbx, kSvcCheckFuncDecl, 32);
  if (copied) {
    s.len += t.ReleaseArgs(c->InstrBuf + s.len, static_cast<uint32_t>(block + static_cast<uint64_t>(16 * (3 + k + 2 * n))));
  } else {
    int64_t release = (byName ? 64 : 56) + 16 * n;
    if (target == 2) release -= 48;
    q.RegImm(OpAdd, Rsp, release);
  }
  q.RegMem(OpMov, R15, R12, kEftPreparedFrame);
  q.RegImm(OpCmp, Rax, 0);
  const uint64_t toCall = s.len;
  s.len += EmitCondJumpShort(c, s.len, 0x75);

  // 6. Refused: the error routine with the line, the two words the code
  // after the call pops (the saved thread-context word and r12), and a
  // jump past the call.
  const int64_t routine = t.routineReg;
  q.RegImm(OpMov, a.a[1], line);
  q.RegImm(OpMov, a.a[0], kErrorIncorrectCall);
  q.RegMem(OpMov, routine, R12, kEftServiceTable);
  q.Note("error");
  if (target == 1) q.RegImm(OpSub, Rsp, 32);
  q.Mem(OpCall, routine, kSvcReportServiceError, 32);
  if (target == 1) q.RegImm(OpAdd, Rsp, 32);
  // The code after the call pops these two words as it pops those of the
  // call: the saved thread-context word goes back where it came from.
  q.RegMem(OpMov, Rcx, R13, kCtxCalleeRetType);
  q.Reg(OpPush, Rcx);
  q.Reg(OpPush, R12);
  s.skipJumpSite = s.len;
  s.hasSkipJump = true;
  s.len += t.SequenceJump(c->InstrBuf + s.len);  // the call sequence may be longer than a short jump reaches
  PatchJumpTarget(c, toCall, s.len);

  // 7. The words saved across the call.
  q.RegMem(OpMov, Rcx, R13, kCtxCalleeRetType);
  q.Reg(OpPush, Rcx);
  q.Reg(OpPush, R12);
  return true;
}

void PatchRunTimeSkip(CallState& s) {
  if (!s.hasSkipJump) return;
  s.hasSkipJump = false;
  PatchSequenceJump(s.c, s.skipJumpSite, s.len);
}

}  // namespace zav
