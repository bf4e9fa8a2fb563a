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
#include <cctype>
#include <string_view>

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
    case TypeCode::Int: return f->boolResult == 1 ? "bool" : "int";
    case TypeCode::Int64: return "int64";
    case TypeCode::Float: return "float";
    case TypeCode::String: return "string";
    case TypeCode::Object: return IsRecord(f->returnClass) && f->returnClass->name != nullptr ? f->returnClass->name : "object";
    default: return nullptr;
  }
}

// How a statement (or a list of them) may end, as far as a walk that
// knows no values can tell: whether it may run on to what follows, and
// whether a break or a continue of it may reach the loop or switch around
// it. A statement whose ends the walk cannot tell (a call, which may exit;
// a directive; a loop that it cannot see run out) counts as one that does
// not run on: the walk answers "may run off" only where it surely may.
struct Flow {
  bool runsOn = true;
  bool breaks = false;
  bool continues = false;
};

constexpr int kFlowDepthLimit = 200;  // deeper nesting is left untold

Flow FlowOfList(const BlockNode* first, int depth, bool* untold);

Flow Ended() {
  Flow f;
  f.runsOn = false;
  return f;
}

// The source text the parser marked for a node (the statements' items are
// made only as they compile): empty when it marked none.
std::string_view NodeText(const BlockNode* n) {
  constexpr uint64_t kLongestText = 4096;  // a mark farther apart is no statement's text
  if (n->textStart == nullptr || n->textPos == nullptr || n->textPos <= n->textStart ||
      static_cast<uint64_t>(n->textPos - n->textStart) > kLongestText) {
    return {};
  }
  return std::string_view(n->textStart, static_cast<uint64_t>(n->textPos - n->textStart));
}

// Whether a statement may call something (its text holds a round bracket;
// a text that cannot be read counts as one that may).
bool MayCall(const BlockNode* n) {
  const std::string_view text = NodeText(n);
  return text.empty() || text.find('(') != std::string_view::npos;
}

// Whether a loop's condition is a value that changes: it names a variable
// or calls something. An absent or constant condition (while (true),
// for (;;)) runs the loop until a break; so does one whose text cannot be
// read plainly. fromBracket: the text begins with the keyword, the
// condition after its bracket.
bool ConditionVaries(const BlockNode* n, bool fromBracket) {
  std::string_view text = NodeText(n);
  if (fromBracket) {
    const uint64_t open = text.find('(');
    text = open == std::string_view::npos ? std::string_view{} : text.substr(open + 1);
  }
  if (text.find(';') != std::string_view::npos) return false;  // not the condition's own text
  bool named = false;
  for (uint64_t i = 0; i < text.size();) {
    const unsigned char ch = static_cast<unsigned char>(text[i]);
    if (std::isalpha(ch) == 0 && ch != '_') {
      ++i;
      continue;
    }
    uint64_t end = i;
    while (end < text.size() && (std::isalnum(static_cast<unsigned char>(text[end])) != 0 || text[end] == '_')) ++end;
    const std::string_view word = text.substr(i, end - i);
    // A letter right after a digit is part of a number (0x10, 1e3).
    const bool inNumber = i > 0 && std::isdigit(static_cast<unsigned char>(text[i - 1])) != 0;
    if (!inNumber && word != "true" && word != "TRUE") named = true;
    i = end;
  }
  return named;
}

// A loop runs on when its condition may turn false (a foreach always may)
// or when a break leaves it; its continues stay inside it.
Flow LoopFlow(bool varies, const Flow& body) {
  Flow f;
  f.runsOn = varies || body.breaks;
  return f;
}

// One statement; *n moves to the last node it takes (an if takes its else
// parts, a do its while).
Flow FlowOfStatement(const BlockNode** at, int depth, bool* untold) {
  const BlockNode* n = *at;
  switch (n->kind) {
    case BlockKind::Statement:
      if (n->firstChild != nullptr) return FlowOfList(n->firstChild, depth + 1, untold);
      // A call may not come back (exit): where it is the last of its
      // statements the path is taken to end there. One before others
      // comes back to them, or nothing after it runs at all.
      return n->next == nullptr && MayCall(n) ? Ended() : Flow{};
    case BlockKind::Return: return Ended();
    case BlockKind::Break: {
      Flow f = Ended();
      f.breaks = true;
      return f;
    }
    case BlockKind::Continue: {
      Flow f = Ended();
      f.continues = true;
      return f;
    }
    case BlockKind::Label: return Flow{};
    // The brace-less body of a loop that starts with for, if or while:
    // its statements, as braces would hold them.
    case BlockKind::LoopBody: return FlowOfList(n->firstChild, depth + 1, untold);
    case BlockKind::If: {
      // Without an else some round takes none of the parts.
      Flow f = FlowOfList(n->firstChild, depth + 1, untold);
      bool otherwise = false;
      while (n->next != nullptr && (n->next->kind == BlockKind::ElseIf || n->next->kind == BlockKind::Else)) {
        n = n->next;
        Flow part;
        if (n->firstChild != nullptr) {
          part = FlowOfList(n->firstChild, depth + 1, untold);
        } else if (MayCall(n)) {
          part = Ended();  // a brace-less else of one call
        }
        f.runsOn = f.runsOn || part.runsOn;
        f.breaks = f.breaks || part.breaks;
        f.continues = f.continues || part.continues;
        if (n->kind == BlockKind::Else) otherwise = true;
      }
      *at = n;
      if (!otherwise) f.runsOn = true;
      return f;
    }
    case BlockKind::While: return LoopFlow(ConditionVaries(n, true), FlowOfList(n->firstChild, depth + 1, untold));
    case BlockKind::Foreach: return LoopFlow(true, FlowOfList(n->firstChild, depth + 1, untold));
    case BlockKind::For: {
      // The children: the start, the condition and the step statements,
      // then the body.
      const BlockNode* start = n->firstChild;
      const BlockNode* cond = start != nullptr ? start->next : nullptr;
      const BlockNode* step = cond != nullptr ? cond->next : nullptr;
      if (step == nullptr || step->next == nullptr) return Ended();
      return LoopFlow(ConditionVaries(cond, false), FlowOfList(step->next, depth + 1, untold));
    }
    case BlockKind::Do: {
      const Flow body = FlowOfList(n->firstChild, depth + 1, untold);
      if (n->next == nullptr || n->next->kind != BlockKind::DoWhile) return Ended();
      *at = n->next;
      return LoopFlow((body.runsOn || body.continues) && ConditionVaries(n->next, true), body);
    }
    case BlockKind::Switch: {
      // The value picks any section (or none without a default); a section
      // that runs on falls into the next, the last one out of the switch.
      Flow f;
      bool hasDefault = false;
      Flow last;
      for (const BlockNode* section = n->firstChild; section != nullptr; section = section->next) {
        if (section->kind != BlockKind::Case && section->kind != BlockKind::Default) return Ended();
        if (section->kind == BlockKind::Default) hasDefault = true;
        last = FlowOfList(section->firstChild, depth + 1, untold);
        f.breaks = f.breaks || last.breaks;
        f.continues = f.continues || last.continues;
      }
      f.runsOn = !hasDefault || f.breaks || last.runsOn;
      f.breaks = false;
      return f;
    }
    case BlockKind::Try: {
      // A fault anywhere in the body goes on in the catch.
      Flow f = FlowOfList(n->firstChild, depth + 1, untold);
      if (n->next != nullptr && n->next->kind == BlockKind::Catch) {
        n = n->next;
        *at = n;
        const Flow handler = FlowOfList(n->firstChild, depth + 1, untold);
        f.runsOn = f.runsOn || handler.runsOn;
        f.breaks = f.breaks || handler.breaks;
        f.continues = f.continues || handler.continues;
      }
      return f;
    }
    default:
      *untold = true;  // a goto, an asm block, a directive: their ends are not told here
      return Ended();
  }
}

Flow FlowOfList(const BlockNode* first, int depth, bool* untold) {
  Flow f;
  if (depth > kFlowDepthLimit) {
    *untold = true;
    return Ended();
  }
  for (const BlockNode* n = first; n != nullptr && f.runsOn; n = n->next) {
    const Flow one = FlowOfStatement(&n, depth, untold);
    f.runsOn = one.runsOn;
    f.breaks = f.breaks || one.breaks;
    f.continues = f.continues || one.continues;
  }
  return f;
}

}  // namespace

bool MayRunOffEnd(const BlockNode* body) {
  bool untold = false;
  const Flow f = FlowOfList(body, 0, &untold);
  return !untold && f.runsOn;
}

void WarnMissingReturn(const TYantCompiler* c, const FuncRecord* f, const BlockNode* body, bool runsOff,
                       const char* emptyBodyFile) {
  // A compile that failed already says what is wrong: a body cut short by
  // an error is no missing return. An empty body ({ }) has no statement to
  // name its file: the caller names it.
  if (NativeForm(c) || c->MeasurePass == 1 || c->errorSeen != 0 || !IsRecord(f) || f->name == nullptr ||
      (body == nullptr && (f->withoutBody != 0 || emptyBodyFile == nullptr))) {
    return;
  }
  const char* type = ResultTypeText(f);
  if (type == nullptr) return;
  const bool returns = body != nullptr && HoldsReturnOrAsm(body);
  if (returns && !runsOff) return;
  auto* text = static_cast<char*>(PgAllocSized(kReportBufferBytes));
  if (text == nullptr) return;
  const char* file = body == nullptr ? emptyBodyFile : body->sourceFile != nullptr ? body->sourceFile : "";
  if (returns) {
    PrintfToString(text,
                   "%m'4000'Warning: function %s is declared %s but does not return on every path: where it "
                   "runs off its end its calls set no result, File: %s, String: %d\n",
                   f->name, type, file, f->declLine);
  } else {
    PrintfToString(text,
                   "%m'4000'Warning: function %s is declared %s but has no return statement: its calls set no "
                   "result, File: %s, String: %d\n",
                   f->name, type, file, f->declLine);
  }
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
    KeepLineForNextStatement(c, StatementLineWord(c, child));
    (void)CompileStatements(c, child, b, 0);  // a failing expression has reported itself
    if (f->returnType != TypeCode::Void) {
      PrepareReturnOperand(c, f);
      ExprOperand* first = child->items;
      ExprOperand* value = CurExprOf(c) != nullptr && CurExprOf(c) != first ? CurExprOf(c) : first;
      // A void function that returns the call of another void function
      // gives back nothing: the call is its statement, and no value is
      // stored.
      const bool voidCall = value != nullptr && f->voidResult == 1 && value->valueKind == kCallResultKind &&
                            IsRecord(c->LastCallee) && c->LastCallee->voidResult == 1;
      if (value != nullptr && !voidCall) {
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
