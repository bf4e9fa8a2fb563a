// Return, break and continue.
//
// break and continue are one jump each, after the disarms of the try bodies
// they leave (the loops and the switch keep the try depth of their
// targets). return stores the function's value where the caller and the
// function's exit find it, in the thread context: 24 (0x18) for scalars
// and pointers, 72 (0x48) for variants, 40 (0x28) for objects, 0 for
// strings; a narrow C integer is widened there to 64 bits. In native code a
// struct returned by value is copied to where the C convention expects it:
// the caller's buffer (through the hidden result pointer), or a copy area
// of the frame from which the exit loads the result registers. Then the
// complete return sequence follows.
#include "codegen/compile_context.h"
#include "codegen/lowering/backend_records.h"
#include "codegen/statements/walk.h"
#include "codegen/target.h"
#include "codegen/functions/functions.h"
#include "codegen/operands/operand_services.h"
#include "frontend/frontend.h"
#include "memory/memory.h"
#include "text/text.h"

namespace zav {

namespace {

// ExprOp of an assignment, and of the address of an operand.
constexpr int64_t kOpAssign = 7;
constexpr int64_t kOpAddressOf = 37;
constexpr uint64_t kIntRegsCopyArea = 16;
constexpr uint64_t kHfaCopyArea = 32;

// The place of the function's value by its type.
int64_t ReturnSlot(int64_t type) {
  switch (type) {
    case TypeCode::Variant: return kCtxVariantResult;
    case TypeCode::String: return kCtxStrResultLen;
    case TypeCode::Object: return kCtxResultAux;
    default: return kCtxResult;
  }
}

// ReturnVar and ReturnOperand for the function's value: a variable kept in
// the thread context at its place, named by a run-time operand.
void PrepareReturnOperand(TYantCompiler* c, const FuncRecord* f) {
  VarRecord& v = c->ReturnVar;
  v = VarRecord{};
  v.type = f->returnType == TypeCode::Cycle ? TypeCode::Int : f->returnType;
  v.threadLocal = 1;  // lives in the thread context
  SetVarFlag(&v, VarFlag::ContextResident);  // at its offset there, not in module data
  v.offset = ReturnSlot(v.type);
  if (v.type == TypeCode::Object) v.classRecord = f->returnClass;
  ExprOperand& op = c->ReturnOperand;
  op = ExprOperand{};
  op.base.kind = op.base.parsedKind = ItemNamed;
  op.valueKind = op.operandKind = OperandKind::Global;
  op.valueWords[0] = reinterpret_cast<uint64_t>(&v);
  ItemRecord(&op) = reinterpret_cast<uint64_t>(&v);
}

// Native: the struct value V copied to where the convention returns it.
// 0, or StmtResult::Failed after a report.
int64_t ReturnStruct(TYantCompiler* c, FuncRecord* f, ExprOperand* value) {
  FunctionState& s = c->Context->Lowering->FunctionState;
  const int64_t cls = StructReturnClass(f);
  const uint64_t size = f->returnClass->size;
  if (cls == StructReturn::Unsupported) {
    c->ReportError(kMsgStructReturnSse);
    return StmtResult::Failed;
  }
  if (cls == StructReturn::Memory && s.HiddenSlotOff == 0) {
    c->ReportError(kMsgStructReturnNoHiddenSlot);
    return StmtResult::Failed;
  }
  if (c->UnaryOp(kOpAddressOf, value) == 0) return StmtResult::Failed;
  if (OperandKindOf(value) != OperandKind::FrameTemp) {
    c->ReportError(kMsgStructReturnNoTemporary);
    return StmtResult::Failed;
  }
  const auto* temp = reinterpret_cast<const TempVarRecord*>(OperandValue(value));
  StructReturnCopy copy{cls, size, static_cast<uint64_t>(temp->offset), s.HiddenSlotOff, 0};
  if (cls == StructReturn::IntRegs || cls == StructReturn::Hfa) {
    const uint64_t area = cls == StructReturn::IntRegs ? kIntRegsCopyArea : kHfaCopyArea;
    copy.copyArea = FuncStackSize(f);
    FuncStackSize(f) += area;
    FuncOwnFrameSize(f) += area;
  }
  if (!CodeTarget(c).ReturnStructCopy(c, f, copy)) return StmtResult::Failed;
  return 0;
}

// A narrow C integer in the result word reloaded with its extension and
// stored back as 64 bits.
void WidenResultWord(TYantCompiler* c, int64_t type) {
  if (c->ReturnVar.offset != kCtxResult || !IsNarrowInteger(type)) return;
  const uint64_t n = CodeTarget(c).CReturnExtend(c->InstrBuf, type);
  AppendCode(c, c->InstrBuf, n);
}

// Whether a statement of the body, at any depth, is a return, or an
// assembler block (which may leave the result itself).
bool HoldsReturnOrAsm(const BlockNode* first) {
  return AnyBodyStatement(first, [](const BlockNode* n) {
    const int64_t kind = n->kind;
    return kind == BlockKind::Return || kind == BlockKind::Asm || kind == BlockKind::AsmCompanion;
  });
}

const char* ResultTypeText(const FuncRecord* f) {
  switch (f->returnType) {
    case TypeCode::Int: return "int";
    case TypeCode::Int64: return "int64";
    case TypeCode::Float: return "float";
    case TypeCode::String: return "string";
    case TypeCode::Object: return IsRecord(f->returnClass) && f->returnClass->name != nullptr ? f->returnClass->name : "object";
    default: return nullptr;
  }
}

}  // namespace

void WarnMissingReturn(const TYantCompiler* c, const FuncRecord* f, const BlockNode* body) {
  // A compile that failed already says what is wrong: a body cut short by
  // an error is no missing return.
  if (NativeForm(c) || c->MeasurePass == 1 || c->errorSeen != 0 || body == nullptr || !IsRecord(f) ||
      f->name == nullptr) {
    return;
  }
  const char* type = ResultTypeText(f);
  if (type == nullptr || HoldsReturnOrAsm(body)) return;
  auto* text = static_cast<char*>(PgAllocSized(kReportBufferBytes));
  if (text == nullptr) return;
  const char* file = body->sourceFile != nullptr ? body->sourceFile : "";
  PrintfToString(text,
                 "%m'4000'Warning: function %s is declared %s but has no return statement: its calls set no "
                 "result, File: %s, String: %d\n",
                 f->name, type, file, f->declLine);
  CompilerPrint(text);
  (void)PgFreeSized(text);  // our own block
}

int64_t CompileBreakStatement(TYantCompiler* c, StmtWalk* w) {
  if (c->BreakLabel == kNoBreakLabel) {
    if (!w->failed) return StmtResult::NoTarget;
    c->ReportError("Unexpected 'break'");
    return StmtResult::Failed;
  }
  EmitTryExitDisarms(c, c->BreakTryDepth);
  EmitJumpToLabel(c, static_cast<uint64_t>(c->BreakLabel));
  return 0;
}

// A switch outside every loop gives continue no target.
int64_t CompileContinueStatement(TYantCompiler* c, StmtWalk* w) {
  if (c->BreakLabel == kNoBreakLabel) {
    if (!w->failed) return StmtResult::NoTarget;
    c->ReportError("Unexpected 'continue'");
    return StmtResult::Failed;
  }
  if (c->ContinueLabel == kNoBreakLabel) {
    c->ReportError("Unexpected 'continue'");
    return StmtResult::Failed;
  }
  EmitTryExitDisarms(c, c->ContinueTryDepth);
  if (c->ContinueIsAddr == 1) {
    EmitJumpTo(c, static_cast<uint64_t>(c->ContinueLabel));
  } else {
    EmitJumpToLabel(c, static_cast<uint64_t>(c->ContinueLabel));
  }
  return 0;
}

int64_t CompileReturnStatement(TYantCompiler* c, StmtWalk*, BlockNode* node, int64_t b) {
  if (!InFunction(c) || ReturnBarred(c) == 1) {
    c->ReportError("Unexpected 'return'");
    return StmtResult::Failed;
  }
  FuncRecord* f = c->currentFunction;
  BlockNode* child = node->firstChild;
  if (child != nullptr) {
    // The value's statement runs at the return's own line, stored just now.
    KeepLineForNextStatement(c, child->line);
    (void)CompileStatements(c, child, b, 0);  // a failing expression has reported itself
    if (f->returnType != TypeCode::Void) {
      PrepareReturnOperand(c, f);
      ExprOperand* first = child->items;
      ExprOperand* value = CurExprOf(c) != nullptr && CurExprOf(c) != first ? CurExprOf(c) : first;
      if (value != nullptr) {
        if (NativeForm(c) && ReturnsStructByValue(f) == 1) {
          const int64_t r = ReturnStruct(c, f, value);
          if (r != 0) return r;
        } else {
          FunctionState& s = c->Context->Lowering->FunctionState;
          s.ReturnMoveCandidate = ReturnMovableLocal(c, value);
          // The scalar result word is read by the caller alone: nothing
          // after the store reads the address it was stored through.
          c->ValueUnused = !NativeForm(c) && c->ReturnVar.offset == kCtxResult && !IsNarrowInteger(f->returnType) ? 1 : 0;
          (void)c->BinaryOp(kOpAssign, &c->ReturnOperand, value);                 // reports its errors
          c->ValueUnused = 0;
          s.ReturnMoveCandidate = nullptr;
        }
        WidenResultWord(c, f->returnType);
      }
    }
  }
  (void)CompileReturnSequence(c);
  return 0;
}

}  // namespace zav
