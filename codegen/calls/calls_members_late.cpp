// Late-bound member access through a variant (default form): the
// executive's get_obj_off finds the member by name in the class of the
// object the variant holds at run time, and leaves either the member in a
// result temporary (a value access) or the method in the thread's own twin
// of the site's cache (a method call; the declaration check reads it from
// the thread's function-pointer table at the cache's offset). A variant that holds no object reaches
// the executive's error routine, which reports "Incorrect function call"
// with the statement's line.
#include "codegen/classes/classify.h"
#include "codegen/calls/call_args.h"
#include "codegen/calls/call_forms.h"
#include "codegen/code_buffer/code_buffer.h"
#include "codegen/detail/requests.h"
#include "codegen/lowering/backend_records.h"
#include "codegen/operands/operand_services.h"
#include "codegen/operators/jumps.h"
#include "codegen/operands/operands.h"
#include "codegen/calls/members.h"
#include "codegen/records.h"
#include "codegen/shared_layout.h"
#include "codegen/target.h"
#include "memory/memory.h"

namespace zav {

using namespace callseq;

namespace {

constexpr uint64_t kCalledMember = 2;
constexpr int64_t kIdentifierName = 1283;
constexpr int64_t kErrorIncorrectCall = 2;    // "Incorrect function call"
constexpr int64_t kObjectTypeWord = 10;
constexpr int64_t kLateMethodKind = 6;        // the callee kind of a method found at run time
constexpr uint64_t kMethodCache = 32;
constexpr uint64_t kValueCache = 16;
constexpr int64_t kArmX4 = 64 + 4;

constexpr int64_t kLookupLineShift = 32;     // the site's source line, above the kind and type
constexpr uint64_t kLookupLineMask = 0xFFFFFFFF;
constexpr int64_t kLookupOwnEmpty = int64_t{1} << 31;
constexpr uint64_t kEmptyValueBytes = 24;     // the site's empty value: room for any member

// The type a script states for a member read through a variant, as in
// v.(int)x: the cast's type, which travels in the name's second value word;
// any type code (all lie below 0x10000), so that the C types of members
// (double, char, DWORD, ...) can be stated too.
int64_t StatedType(const ExprOperand* right) {
  if (right->valueKind != kIdentifierName) return 0;
  const auto type = static_cast<int64_t>(right->valueWords[1]);
  return type >= 1 && type <= 0xFFFF ? type : 0;
}

int64_t AccessCode(TYantCompiler* c, const ExprOperand* right, bool called) {
  if (called) {
    int64_t type = 0;
    int64_t storage = 0;
    OperandElementType(c, right, &type, &storage);
    if (type == TypeCode::Int) return 3;
    if (type == TypeCode::Variant) return 4;
    return 1;
  }
  // A member with a stated type is looked up with that type, which the
  // lookup checks; without one the lookup hands a variant member over and
  // reports any other (code 2), instead of a member of another type being
  // read as a variant.
  if (right->valueKind == kIdentifierName || c->RightType == kIdentifierName) return StatedType(right) << 8;
  return 2;
}

// The request word: the access code, the mark of a result that the site
// preset with its own empty value (which the lookup then leaves when it
// finds no member of the right kind), and the statement's source line,
// which the lookup's reports name.
int64_t LookupRequest(int64_t code, int64_t line) {
  return code | kLookupOwnEmpty |
         static_cast<int64_t>((static_cast<uint64_t>(line) & kLookupLineMask) << kLookupLineShift);
}

// The member's name when the source spells it as a word after the dot:
// the symbol the expression compiler left, or the text of the name operand
// the front end made (a called member keeps it in its parsed words only).
const char* SourceWord(const ExprOperand* right) {
  const auto* name = reinterpret_cast<const char*>(right->Sym);
  if (AtLeastPage(name)) return name;
  const auto* word = reinterpret_cast<const char*>(right->origWords[0]);
  if (right->operandKind == TypeCode::String && AtLeastPage(word)) return word;
  return nullptr;
}

// The member's name when the source spells it: a word, or the text of a
// string constant.
const char* ConstantName(const ExprOperand* right) {
  if (const char* word = SourceWord(right)) return word;
  if (right->valueKind == kIdentifierName) {
    const char* text = UnresolvedNameText(right);
    return text != nullptr ? text : "";
  }
  if (right->valueKind != TypeCode::String && right->valueKind != kIdentifierName) return nullptr;
  const auto* text = reinterpret_cast<const char*>(right->valueWords[0]);
  return right->valueKind == TypeCode::String && AtLeastPage(text) ? text : "";
}

}  // namespace

int64_t CompileLateBoundMember(TYantCompiler* c, ExprOperand* left, ExprOperand* right) {
  // A number after the point (v.t.3 reads .3 as one) names no member; its
  // word is the number, no text to evaluate.
  if (SourceWord(right) == nullptr && right->valueKind > TypeCode::None && right->valueKind < TypeCode::String) {
    c->ReportError("A number names no member of a variant");
    return 0;
  }
  const bool called = right->base.kind == kCalledMember;
  const bool inFunction = InFunction(c);
  const TargetOps& t = CompileTarget();
  const int64_t target = CallTargetCode();
  const CArgRegs a = TargetArgRegs();
  const int64_t s = t.routineReg;
  const int64_t code = AccessCode(c, right, called);
  const int64_t stated = called ? 0 : StatedType(right);
  const int64_t line = c->CurrentNode != nullptr ? static_cast<int64_t>(c->CurrentNode->line) : 0;
  // Only member reads are reported by the lookup: a method call passes its
  // access code alone.
  const int64_t request = called ? code : LookupRequest(code, line);
  MemberAccessState& st = MemberStateOf(c);

  const uint64_t cache = ReserveBssSpace(c, called ? kMethodCache : kValueCache);
  // What a value access reads and writes when no member is found: a zeroed
  // value of the site's own, never a value that other sites share. In a
  // function it is a slot of the frame, so that every call (recursive, or
  // on another thread) has its own; it is never handed back, and the
  // function's clean-up releases what a write left in it. At file scope it
  // lies in the static data.
  uint64_t empty = 0;
  TempVarRecord* emptySlot = nullptr;
  if (!called && inFunction) {
    emptySlot = GetLocalTemp(c, TypeCode::Variant);
    if (emptySlot == nullptr) {
      c->ReportError("Out of memory");
      return 0;
    }
    empty = static_cast<uint64_t>(emptySlot->offset);
  } else if (!called) {
    empty = ReserveBssSpace(c, kEmptyValueBytes);
  }
  TempVarRecord* result = nullptr;
  if (!called) {
    result = inFunction ? GetLocalTemp(c, OperandKind::StaticMemberTemp)
                        : GetStaticTemp(c, OperandKind::StaticMemberTemp);
    auto* node = static_cast<StatementTempNode*>(AllocSFill(sizeof(StatementTempNode), 0));
    if (result == nullptr || node == nullptr) {
      if (node != nullptr) FreeBlock(node);
      c->ReportError("Out of memory");
      return 0;
    }
    result->type = inFunction ? OperandKind::FrameMemberTemp : OperandKind::StaticMemberTemp;
    node->Temp = result;
    node->Next = st.StmtTemps;
    st.StmtTemps = node;
  }
  const int64_t resultBase = inFunction ? R14 : Rcx;

  uint64_t n = 0;
  Seq q(c, &n);
  c->SkipNextIndexCheck = 1;
  c->bArgLoad = 1;  // the variant itself, not what it holds
  GetIOpr(c, left, &n, 0, 0);
  q.MemReg(OpMov, R13, kCtxVariantAddr, Rax);
  if (!called) {
    // The result starts as the site's empty value, made afresh whatever an
    // earlier write left there: the error path leaves it, and so does a
    // lookup that finds no member of the right kind. A variant reads as
    // the int 0, as the lookup's own empty cell does; a member of a stated
    // type as its zero.
    const int64_t emptyBase = emptySlot != nullptr ? R14 : Rcx;
    if (emptySlot == nullptr) q.RegMem(OpMov, Rcx, R13, kCtxModuleData);
    for (uint64_t w = 0; w < kEmptyValueBytes; w += 8) {
      const int64_t word = w == 0 && stated == 0 ? int64_t{TypeCode::Int} : 0;
      q.MemImm(OpMov, emptyBase, static_cast<int64_t>(empty + w), word, 64);
    }
    q.RegMem(OpLea, Rdx, emptyBase, static_cast<int64_t>(empty));
    q.MemReg(OpMov, resultBase, result->offset, Rdx);
  }
  q.RegImm(OpMov, Rcx, kObjectTypeWord);
  q.Op({.op = OpCmp, .operands = 2, .reg1 = Rax, .mem1 = 1, .reg2 = Rcx, .size = 32});
  const uint64_t toLookup = n;
  n += EmitCondJumpShort(c, n, 0x74);

  // The error path: the error routine with the statement's line (the
  // result keeps the empty value: the routine's value is no address), then
  // on to the end. The site's cell in the module data, which every thread
  // running the site shares, is not written: the answers go to each
  // thread's own twin of it.
  q.RegImm(OpMov, a.a[1], line);
  q.RegImm(OpMov, a.a[0], kErrorIncorrectCall);
  // The service table goes through rcx, or through the routine's register
  // where rcx carries the line (ARM64's x1).
  const int64_t table = a.a[0] == Rcx || a.a[1] == Rcx ? s : Rcx;
  q.RegMem(OpMov, table, R12, kEftServiceTable);
  q.RegMem(OpMov, s, table, kSvcReportServiceError);
  if (ShadowSpace()) q.RegImm(OpSub, Rsp, 32);
  (void)c->OnRuntimeRoutine("error", q.CodeOffset(), 1);
  q.Reg(OpCall, s);
  if (ShadowSpace()) q.RegImm(OpAdd, Rsp, 32);
  // A method call skips the whole call from here: its value is typed at
  // run time by the word a made or refused call leaves, which would still
  // name the type of an earlier call. The call that is not made leaves no
  // value.
  if (called) q.MemImm(OpMov, R12, CallTable::SavedWord, 0, 64);
  // A sequence's jump, so that the end is reached whatever the length of
  // the lookup behind it.
  const uint64_t toEnd = n;
  q.Fixed(t.SequenceJump);
  PatchJumpTarget(c, toLookup, n);

  if (target == 2) q.RegImm(OpMov, R8, request);
  if (target == 1 && request == static_cast<int32_t>(request)) {
    q.PushImm(request);
  } else if (target == 1) {  // wider than a pushed immediate
    q.RegImm(OpMov, R11, request);
    q.Reg(OpPush, R11);
  }
  q.RegMem(OpMov, a.a[3], R13, kCtxModuleData);
  q.RegMem(OpLea, a.a[3], a.a[3], static_cast<int64_t>(cache));
  if (called) {
    q.RegImm(OpMov, a.a[2], 0);
  } else {
    if (!inFunction) q.RegMem(OpMov, a.a[2], R13, kCtxModuleData);
    q.RegMem(OpLea, a.a[2], inFunction ? R14 : a.a[2], result->offset);
  }

  if (const char* name = ConstantName(right)) {
    const uint64_t text = InternMemberName(c, name);
    q.RegMem(OpMov, R15, R13, kCtxConstBase);
    q.RegMem(OpLea, a.a[1], R15, static_cast<int64_t>(text));
    q.RegMem(OpMov, a.a[0], R13, kCtxVariantAddr);
  } else {
    // The name's evaluation may use every scratch register: the argument
    // registers loaded so far are kept on the stack around it.
    q.RegReg(OpMov, a.a[0], Rax);
    st.MemberNameEval = 1;
    if (t.KeepLookupArgs != nullptr) {
      q.Fixed(t.KeepLookupArgs);
    } else {
      q.Reg(OpPush, a.a[0]);
      q.Reg(OpPush, a.a[2]);
      q.Reg(OpPush, a.a[3]);
      if (target == 2) q.Reg(OpPush, R8);
    }
    if (called && code != 1) c->SkipNextIndexCheck = 1;
    if (c->RightType == TypeCode::Variant) c->bArgLoad = 1;  // the variant, whose word 1 is the text
    GetIOpr(c, right, &n, 0, 0);
    st.MemberNameEval = 0;
    if (code != 3 && code != 4) q.RegMem(OpMov, Rax, Rax, 8);  // the text of the string value
    if (t.TakeLookupArgs != nullptr) {
      q.RegReg(OpMov, a.a[1], Rax);
      q.Fixed(t.TakeLookupArgs);
    } else {
      q.RegReg(OpMov, R11, Rax);
      if (target == 2) q.Reg(OpPop, R8);
      q.Reg(OpPop, a.a[3]);
      q.Reg(OpPop, a.a[2]);
      q.Reg(OpPop, a.a[0]);
      q.RegReg(OpMov, a.a[1], R11);
    }
  }

  q.RegMem(OpMov, Rbx, R12, kEftServiceTable);
  (void)c->OnRuntimeRoutine("get_obj_off", q.CodeOffset(), 1);
  q.RegMem(OpMov, s, Rbx, kSvcGetObjMemberByName);
  if (target == 1) q.RegImm(OpSub, Rsp, 32);
  if (target == 3) q.RegImm(OpMov, kArmX4, request);
  q.Reg(OpCall, s);
  if (target == 1) q.RegImm(OpAdd, Rsp, 40);

  PatchSequenceJump(c, toEnd, n);

  if (called) {
    auto* f = static_cast<FuncRecord*>(AllocSFill(sizeof(FuncRecord), 0));
    if (f == nullptr) {
      c->ReportError("Out of memory");
      return 0;
    }
    f->returnType = TypeCode::Variant;
    f->kind = kLateMethodKind;
    FuncCodeOffset(f) = static_cast<int64_t>(cache);
    right->valueWords[0] = reinterpret_cast<uint64_t>(f);
    right->MmbrVar = reinterpret_cast<uint64_t>(left);
  } else {
    result->type = stated != 0 ? stated : TypeCode::Variant;
    right->valueWords[0] = reinterpret_cast<uint64_t>(result);
    right->MmbrVar = kMemberAccessTemp;
    right->valueKind = inFunction ? OperandKind::FrameMemberTemp : OperandKind::StaticMemberTemp;
    right->base.kind = kOperandBound;
  }
  if (called) {
    auto* skip = static_cast<LateCallSkip*>(AllocSFill(sizeof(LateCallSkip), 0));
    if (skip != nullptr) {  // without one the error path ends at the lookup's end
      skip->Callee = reinterpret_cast<const FuncRecord*>(right->valueWords[0]);
      skip->Site = c->CodePos + toEnd;
      skip->Next = st.Skips;
      st.Skips = skip;
    }
  }
  FlushMemberCode(c, &n);
  return 1;
}

void FinishLateBoundCall(TYantCompiler* c, const FuncRecord* callee) {
  MemberAccessState& st = MemberStateOf(c);
  for (LateCallSkip** at = &st.Skips; *at != nullptr; at = &(*at)->Next) {
    LateCallSkip* skip = *at;
    if (skip->Callee != callee) continue;
    *at = skip->Next;
    const uint64_t site = skip->Site;
    FreeBlock(skip);
    if (c->CodeBuf == nullptr || site + 5 > c->CodeSize || c->CodePos != c->CodeSize) return;  // measured only
    uint8_t* jump = c->CodeBuf + site;
    CompileTarget().AimJumpAt(jump, static_cast<int64_t>(c->CodePos - site));
    NoteJumpLanding(c, c->CodePos);
    return;
  }
}

}  // namespace zav
