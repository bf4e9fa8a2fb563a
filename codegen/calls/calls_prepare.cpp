// The call site, before any instruction of the call: pending results saved,
// the arguments bound (or counted), the default form's refusal of
// non-virtual imported methods without a body, the call of the overridden
// version, the call record of calls into imported classes, the call kind
// normalised, the start of the call and its side-file record; then the
// head of the call block: the argument area, the lowering of the arguments
// and the struct results returned by value.
#include <string_view>

#include "codegen/operators/materialize.h"
#include "codegen/calls/call_binding.h"
#include "codegen/classes/classify.h"
#include "codegen/compile_context.h"
#include "codegen/calls/calls_context.h"
#include "codegen/lowering/backend_records.h"
#include "codegen/calls/call_forms.h"
#include "codegen/calls/high_args.h"
#include "codegen/code_buffer/code_buffer.h"
#include "codegen/detail/requests.h"
#include "codegen/shared_layout.h"
#include "codegen/operands/operand_services.h"
#include "codegen/operands/operands.h"
#include "codegen/image/debug_records.h"
#include "codegen/target.h"
#include "memory/memory.h"
#include "platform/platform.h"
#include "text/text.h"

namespace zav {

namespace {

constexpr int64_t kVariantResult = 8;
constexpr int32_t kSharedImport = 4;    // ClassRecord::modifier of an imported shared class
constexpr int64_t kMaxBaseLinks = 64;
constexpr uint64_t kRefusalBuffer = 400;
constexpr int64_t kHomeArea = 32;
constexpr uint64_t kCallDgKind = 8;

inline bool IsValidPointer(const void* p) { return reinterpret_cast<uintptr_t>(p) > 0xFFFF; }

// The variable through which a function is reached (not a DLL block's
// record, which the same word holds for kind 1284).
const void* FuncPointerVariable(const FuncRecord* f) {
  return f->kind == CallKind::DllFunction ? nullptr : f->ownerLink;
}

void SpillPendingArgument(CallState& s) {
  TYantCompiler* c = s.c;
  if (c->LastCallType != kVariantResult) return;
  for (ExprOperand* a = CallRequestArguments(s.call); a != nullptr && a->base.kind != kArgListEnd;
       a = AsOperand(a->base.next)) {
    if (a->valueKind != kCallResultKind) continue;
    if (CallIsNative(c)) {
      (void)MaterializeOperand(c, a, InFunction(c) ? 1 : 0, 0);
      return;
    }
    // The variant moves into its temporary, which the statement's end
    // gives back; it is not spilled again as the pending result (a second
    // temporary the function's exit would give back as well).
    MoveCallVariant(c, a);
    if (c->CallResultOperand == a) c->CallResultOperand = nullptr;  // spilled once
    return;
  }
}

bool BindOrCount(CallState& s) {
  const int64_t kind = s.callee->kind;
  const bool vcall = s.record != nullptr && s.record->VcallFlag == 1;
  if (kind != CallKind::RunTime && kind != CallKind::RunTimeOperand && kind != CallKind::NoBinding && !vcall &&
      !s.builtCallee) {
    if (BindCallParams(s.c, &s.callee, CallRequestArguments(s.call), &s.argCount) == 0) return false;
    if (IsRecord(s.callee) && s.callee != reinterpret_cast<FuncRecord*>(~uintptr_t{0})) {
      s.formatClassWords = AddFormatClasses(s.c, s.callee, CallRequestArguments(s.call), &s.argCount);
    }
  } else {
    s.argCount = 0;
    for (ExprOperand* a = CallRequestArguments(s.call); a != nullptr && a->base.kind != kArgListEnd;
         a = AsOperand(a->base.next)) {
      ++s.argCount;
    }
  }
  return s.callee != reinterpret_cast<FuncRecord*>(~uintptr_t{0}) && s.callee != nullptr;
}

// The default form cannot call a non-virtual method of an imported shared
// class that has no body here (the import left a stub that only returns).
bool RefuseBodilessImport(CallState& s) {
  if (CallIsNative(s.c) || (s.record != nullptr && s.record->VcallFlag == 1)) return true;
  FuncRecord* f = s.callee;
  for (int64_t i = 0; i < kMaxBaseLinks && FuncInheritedCopy(f) == 1 && IsRecord(FuncOverrides(f)); ++i) {
    f = FuncOverrides(f);
  }
  const ClassRecord* owner = FuncImportSource(f);
  if (FuncIsVirtual(f) || FuncCallKind(f) < 1 || f->bodyFirst != nullptr || f->kind != CallKind::Method ||
      !IsValidPointer(owner) || owner->modifier != kSharedImport) {
    return true;
  }
  const char* className = AtLeastPage(owner->name) ? owner->name : "?";
  const char* name = AtLeastPage(f->name) ? f->name : "";
  if (name[0] == '~' || std::string_view(name) == className) return true;
  char text[kRefusalBuffer];
  platform_snprintf(text, sizeof text,
                    "%s::%s is not virtual: a non-virtual method of an imported class has no body in this "
                    "module (a return-only import stub). Declare it virtual in the shared class",
                    className, name);
  s.c->ReportError(text);
  return false;
}

void DetectBaseVersion(CallState& s) {
  TYantCompiler* c = s.c;
  s.baseVersion = 0;
  if (!FuncIsVirtual(s.callee) || !InFunction(c) || s.record == nullptr || s.record->NoExplicitObject != 1) return;
  int64_t steps = 0;
  for (FuncRecord* b = FuncOverrides(c->currentFunction); IsRecord(b) && steps < kMaxBaseLinks * 1024;
       b = FuncOverrides(b), ++steps) {
    if (b != s.callee) continue;
    const ClassRecord* owner = FuncImportSource(b);
    const bool importedCopy = FuncInheritedCopy(b) == 1 && IsValidPointer(owner) && owner->modifier == kSharedImport;
    if (FuncImported(b) != 1 && !importedCopy) s.baseVersion = 1;
    return;
  }
}

}  // namespace

namespace {

bool MakeImportRecord(CallState& s) {
  FuncRecord* f = s.callee;
  const ClassRecord* owner = FuncImportSource(f);
  if (s.record != nullptr || !IsValidPointer(f)) return true;
  if (owner != nullptr && !IsValidPointer(owner)) return true;
  if (FuncPointerVariable(f) != nullptr) return true;
  // A function whose body is being compiled (a recursive call) has its
  // code offset already, but its frame is not final until the body ends:
  // the call's frame sizes are completed with the others.
  const bool ownBody = f == s.c->currentFunction && !CallIsNative(s.c);
  // A function whose frame may lie on the machine stack: its calls are
  // completed too, where the completion makes their frame there.
  const bool leafFrame = FuncWordOf(f, FuncWord::LeafFrame) == 1;
  if (f->kind != CallKind::Method && FuncCodeOffset(f) != 0 && !ownBody &&
      !(owner != nullptr && owner->native == 1) && !leafFrame) {
    return true;
  }
  auto* r = static_cast<CallRecord*>(AllocSFill(sizeof(CallRecord), 0));
  if (r == nullptr) {
    s.c->ReportError("Out of memory for a call");
    return false;
  }
  r->ScopeClass = const_cast<ClassRecord*>(owner);
  s.record = r;
  if (s.c->MeasurePass == 0) {
    r->Next = s.c->ImportRefList;
    if (r->Next != nullptr) r->Next->Prev = r;
    s.c->ImportRefList = r;
    s.recordLinked = true;
  }
  return true;
}

void NormaliseKind(CallState& s) {
  FuncRecord* f = s.callee;
  const ClassRecord* owner = FuncImportSource(f);
  const bool nativeLayout = IsValidPointer(owner) && owner->native == 1;
  if (nativeLayout && (f->kind == CallKind::RunTime || f->kind == CallKind::RunTimeOperand)) f->kind = CallKind::Method;
  if (f->kind != CallKind::Method || nativeLayout) return;
  if (!NamesObject(CallRequestObject(s.call)) && s.record != nullptr) s.record->NoExplicitObject = 1;
  if (FuncIsVirtual(f) && IsRecord(f->twin) && !s.viaForwarding) {
    f = f->twin;
    s.callee = f;
  }
  if (s.record != nullptr && FuncIsVirtual(f) && s.baseVersion == 0) s.record->Site = -1;
  if (FuncCodeOffset(f) == -1 && FuncIsVirtual(f) && FuncHomeAreaAdded(f) == 0 && s.baseVersion == 0) {
    FuncFrameSize(f) += kHomeArea;
    f->paramBytesFinal += kHomeArea;
    FuncEndFrameSize(f) = FuncFrameSize(f);
    FuncHomeAreaAdded(f) = 1;
  }
}

// The operation that ended the code where the call's block begins, noted
// for the call's arguments (TakeArgumentOperation).
void NoteArgumentOperation(TYantCompiler* c, const ExprOperand* call, uint64_t pending) {
  CallsContext& k = *c->Context->Calls;
  k.ArgTempCall = nullptr;
  if (pending != 0 || IsNativeCode(c) || !CodeTarget(c).shortCallSetUp) return;
  TempOperationSite site;
  if (!TakeTempOperationAtEnd(c, &site)) return;
  k.ArgTempOperation = site;
  k.ArgTempCall = call;
}

void RecordCallStart(CallState& s) {
  TYantCompiler* c = s.c;
  if (CallRecord* r = s.record) {
    r->CodePos = static_cast<int64_t>(c->CodePos);
    r->Callee = s.callee;
    r->TrialPass = c->MeasurePass;
    if (c->DgFile != 0) r->DgPos = FileTell(c->DgFile);
  }
  if (c->DgFile == 0 || s.callee->kind == CallKind::RunTime || s.callee->kind == CallKind::RunTimeOperand) return;
  DgRecord d{};
  d.Kind = kCallDgKind;
  d.Line = static_cast<uint64_t>(FuncDefLine(s.callee));
  d.CodeOff = static_cast<uint64_t>(FuncCodeOffset(s.callee));
  if (!WriteDgRecord(c, &d, 40, false)) c->ReportError("The debug side file could not be written");
}

// What a call's block holds besides the arguments: a script function's
// block is its frame, as laid out so far (a call compiled before the
// frame is final has its size completed from the final one, less the
// size counted here); the other callees take their parameter area.
int64_t BlockBase(const TYantCompiler* c, FuncRecord* f) {
  const bool scriptFrame = !CallIsNative(c) && f->kind != CallKind::Library &&
                           f->kind != CallKind::Builtin && f->kind != CallKind::DllFunction &&
                           f->kind != CallKind::RunTime && f->kind != CallKind::RunTimeOperand &&
                           f->kind != CallKind::NoBinding;
  return scriptFrame ? FuncFrameSize(f) : f->paramBytesFinal;
}

}  // namespace

bool TakeArgumentOperation(TYantCompiler* c, const ExprOperand* call, TempOperationSite* site) {
  CallsContext& k = *c->Context->Calls;
  const bool mine = k.ArgTempCall == call && call != nullptr;
  k.ArgTempCall = nullptr;
  if (!mine) return false;
  *site = k.ArgTempOperation;
  return site->bytes != 0;
}

bool PrepareCallSite(CallState& s) {
  SpillPendingArgument(s);
  if (!BindOrCount(s)) return false;
  if (!RefuseBodilessImport(s)) return false;
  DetectBaseVersion(s);
  SpillWaitingCallResult(s.c);
  if (!MakeImportRecord(s)) return false;
  NormaliseKind(s);
  RecordCallStart(s);
  return true;
}

bool EmitCallBlockHead(CallState& s) {
  TYantCompiler* c = s.c;
  FuncRecord* f = s.callee;
  (void)GetCallArgsSize(c, f, s.call, s.argCount, &s.extraBytes, s.formatClassWords);
  ReadNarrowSurplusElements(c, f, s.call, s.argCount);
  if (FuncAbiWord(f) == 0) {
    if (f->kind != CallKind::DllFunction) NoteArgumentOperation(c, s.call, s.len);
    const uint64_t area = static_cast<uint64_t>(BlockBase(c, f)) + s.extraBytes;
    EmitAllocStack(c, f, area, &s.len, s.argCount, s.record, s.call, s.baseVersion);
    const bool passed = f->kind == CallKind::DllFunction || LowerCAbiCall(c, f, s.call, s.argCount, &s.len) != 0;
    // What the arguments did not take is for no other call.
    c->Context->Calls->ArgTempCall = nullptr;
    if (!passed) return false;
  }
  if (CallIsNative(c) && ReturnsStructByValue(f) != 0) {
    if (FuncAbiWord(f) != 0 || s.c->Context->Calls->StructRetTemp == 0) {
      c->ReportError(f->kind == CallKind::DllFunction
                               ? "struct return by value across the C ABI is not supported natively (return a pointer)"
                               : "struct return by value from a machine function is not supported natively");
      return false;
    }
    s.structResult = s.c->Context->Calls->StructRetTemp;
    if (CompileTarget().indirectResultReg && StructReturnClass(f) == 1) {
      s.c->Context->Lowering->CallTransfer.ArmIndirectResultOff = static_cast<uint64_t>(s.structResult);
    }
  }
  if (f->kind == CallKind::DllFunction && s.argCount > 0) PushDllArguments(s);
  return true;
}

}  // namespace zav
