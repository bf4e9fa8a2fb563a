// The run-time lookup of a callee by name (default form): a call of a name
// that no declaration binds, or a call through a string or variant
// variable that holds a function's name. The executive's ResolveFuncByName
// fills two cells of the call site's static data (the entry address and
// the module index); later executions skip the lookup while the module
// index is not 0. The call through the cells follows (the call compiler).
#include "codegen/detail/call_args.h"
#include "codegen/detail/calls.h"
#include "codegen/members.h"
#include "codegen/records.h"
#include "memory/memory.h"
#include "text/prelude.h"
#include "text/text.h"

namespace zav {

using namespace callseq;

namespace {

constexpr int64_t kServiceResolveByName = 120;  // ExecServiceTable: ResolveFuncByName
constexpr uint64_t kCallSiteCells = 32;
constexpr int64_t kModuleCell = 8;
constexpr uint8_t kJne = 0x75;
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
  uint64_t p = *pending;
  const uint64_t cells = ReserveBssSpace(c, kCallSiteCells);
  callee->returnType = TypeCode::Variant;
  FuncCodeOffset(callee) = static_cast<int64_t>(cells);
  if (record != nullptr) {
    record->Site = -1;
    record->SiteWidth = 1;
  }
  const CArgRegs a = TargetArgRegs();
  const int64_t routine = GlobalArm64() ? R11 : Rax;
  const bool byValue = calleeVar != nullptr;
  if (byValue) {
    int64_t type = 0;
    int64_t storage = 0;
    OperandElementType(c, calleeOperand, &type, &storage);
    if (type != TypeCode::String && type != TypeCode::Variant) {
      (void)c->ReportError("Incorrect syntax");
      return 0;
    }
  }
  Seq q(c, &p);
  q.RegMem(OpMov, Rax, R13, kCtxStaticBase);
  q.RegMem(OpLea, Rax, Rax, static_cast<int64_t>(cells) + kModuleCell);
  q.MemImm(OpCmp, Rax, 0, 0, 32);
  const uint64_t jump = p;
  p += EmitCondJumpShort(c, p, kJne);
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
    q.RegMem(OpMov, R15, R13, kCtxModuleDataBase);
    q.RegMem(OpLea, a.a[0], R15, static_cast<int64_t>(text));
  }
  q.RegMem(OpMov, routine, R12, kEftServiceTable);
  (void)c->OnRuntimeRoutine("GetFuncOff", c->CodePos + p, 1);
  q.RegMem(OpMov, routine, routine, kServiceResolveByName);
  if (ShadowSpace()) q.RegImm(OpSub, Rsp, 32);
  q.Reg(OpCall, routine);
  if (ShadowSpace()) q.RegImm(OpAdd, Rsp, 32);
  PatchJumpTarget(c, jump, p);
  *pending = p;
  return p;
}

}  // namespace zav
