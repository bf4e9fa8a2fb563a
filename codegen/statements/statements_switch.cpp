// The switch statement: a chain of equality comparisons, one per case in
// source order, then the bodies in source order. No jump table and no range
// test: every case compared costs one evaluation of the switch expression,
// one of the case value, one == and one conditional jump.
//
// Labels: the end of the switch (the break target) is B, the statement's
// label base. The body labels of the children (i = 1 .. n, every child
// counted) and the default label are n + 1 consecutive fresh label numbers
// (NewStatementLabels): a statement nested in a case body numbers its
// labels from its own code position, which can lie within n + 1 bytes of B
// when the chain folds to little code, so B + i could meet them.
//
//   native:  chain, jump to default; L1: body 1; ...; default label: body d
//            in its source position; ...; B
//   default form: the same, but the default body after the last case body
//
// Bodies follow one another without jumps: a body that does not end in
// break falls through into the next one.
//
// Labels stacked on one statement ("case 1: case 2: s;", default among
// them) make sections without statements: the comparison of such a label
// jumps where the next label's would, so every label of the run reaches
// the statement that follows them, also in the default form, where the
// default body does not stay in its source position.
#include <cstring>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "codegen/operators/materialize.h"
#include "codegen/statements/walk.h"
#include "codegen/statements/statements.h"
#include "frontend/frontend.h"
#include "memory/memory.h"
#include "text/text.h"

namespace zav {

namespace {

constexpr int64_t kOpEqual = 14;

// "Warning: switch on the unresolved name ..." on standard output.
void WarnUnresolvedName(const BlockNode* node, const ExprOperand* v) {
  const char* name = UnresolvedNameText(v);
  if (name == nullptr || !HasRealName(name)) name = "?";
  const char* file = node->sourceFile != nullptr ? node->sourceFile : "";
  auto* text = static_cast<char*>(PgAllocSized(kReportBufferBytes));
  if (text == nullptr) return;
  PrintfToString(text,
                 "%m'4000'Warning: switch on the unresolved name %s (undeclared: its value is "
                 "undefined at run time), File: %s, String: %d\n",
                 name, file, static_cast<int64_t>(static_cast<int32_t>(node->line)));
  CompilerPrint(text);
  (void)PgFreeSized(text);  // our own block
}

// A case whose constant another case of the switch already has: the
// comparisons run in source order, so its body is reached only by falling
// into it. "Warning: case VALUE repeats the case of string N ..." on
// standard output, as the unresolved name's warning is printed.
struct SeenCase {
  bool text;
  uint64_t number;
  const char* bytes;
  uint64_t length;
  int64_t line;
};
void WarnRepeatedCase(const BlockNode* ch, const ExprOperand* v, int64_t firstLine) {
  const char* file = ch->sourceFile != nullptr ? ch->sourceFile : "";
  auto* text = static_cast<char*>(PgAllocSized(kReportBufferBytes));
  if (text == nullptr) return;
  const int64_t line = static_cast<int64_t>(static_cast<int32_t>(ch->line));
  if (v->valueKind == TypeCode::String) {
    char shown[44];
    const uint64_t n = v->valueWords[1] < 40 ? v->valueWords[1] : 40;
    if (n != 0) std::memcpy(shown, reinterpret_cast<const char*>(v->valueWords[0]), n);
    shown[n] = 0;
    PrintfToString(text,
                   "%m'4000'Warning: case \"%s\" repeats the case of string %d in this switch and is "
                   "never chosen, File: %s, String: %d\n",
                   shown, firstLine, file, line);
  } else {
    PrintfToString(text,
                   "%m'4000'Warning: case %i repeats the case of string %d in this switch and is never "
                   "chosen, File: %s, String: %d\n",
                   static_cast<int64_t>(v->valueWords[0]), firstLine, file, line);
  }
  CompilerPrint(text);
  (void)PgFreeSized(text);
}
// The constants of a switch's cases so far, each with the line of the
// first case that had it: a list while it is short, from then on looked
// up by value.
class CaseConstants {
 public:
  // True, with the line of the earlier case that had the constant in
  // *first; false after noting it with this case's line.
  bool Note(bool text, uint64_t number, const char* bytes, uint64_t length, int64_t line, int64_t* first) {
    if (numbers_.empty() && texts_.empty()) {
      for (const SeenCase& s : seen_) {
        const bool same = text ? (s.text && s.length == length && (length == 0 || std::memcmp(s.bytes, bytes, length) == 0))
                               : (!s.text && s.number == number);
        if (same) {
          *first = s.line;
          return true;
        }
      }
      seen_.push_back({text, number, bytes, length, line});
      if (seen_.size() < kListed) return false;
      for (const SeenCase& s : seen_) (void)Index(s.text, s.number, s.bytes, s.length, s.line, first);
      seen_.clear();
      return false;
    }
    return Index(text, number, bytes, length, line, first);
  }

 private:
  static constexpr size_t kListed = 16;
  bool Index(bool text, uint64_t number, const char* bytes, uint64_t length, int64_t line, int64_t* first) {
    if (text) return Placed(texts_.emplace(std::string_view(length == 0 ? "" : bytes, length), line), first);
    return Placed(numbers_.emplace(number, line), first);
  }
  template <typename Emplaced>
  static bool Placed(const Emplaced& placed, int64_t* first) {
    if (placed.second) return false;
    *first = placed.first->second;
    return true;
  }
  std::vector<SeenCase> seen_;
  std::unordered_map<uint64_t, int64_t> numbers_;
  std::unordered_map<std::string_view, int64_t> texts_;
};

// Notes the constant of a case (an integer or a text) and warns when an
// earlier case of the same switch had it.
void NoteCaseConstant(CaseConstants& seen, const BlockNode* ch, const ExprOperand* v) {
  if (v == nullptr || v->base.kind != 0) return;  // a constant operand only
  const int64_t k = v->valueKind;
  const bool text = k == TypeCode::String;
  if (!text && k != TypeCode::Int && k != TypeCode::Int64) return;
  const char* bytes = text ? reinterpret_cast<const char*>(v->valueWords[0]) : nullptr;
  const uint64_t length = text ? v->valueWords[1] : 0;
  if (text && bytes == nullptr && length != 0) return;
  int64_t first = 0;
  if (seen.Note(text, text ? 0 : v->valueWords[0], bytes, length, static_cast<int64_t>(static_cast<int32_t>(ch->line)),
                &first)) {
    WarnRepeatedCase(ch, v, first);
  }
}

bool IsLabelKind(const BlockNode* n) {
  return n != nullptr && (n->kind == BlockKind::Case || n->kind == BlockKind::Default);
}

bool IsTempKind(const ExprOperand* v) {
  return OperandKindOf(v) == OperandKind::StaticTemp || OperandKindOf(v) == OperandKind::FrameTemp;
}

// A case or default body with break reaching the end of the switch.
int64_t CompileCaseBody(TYantCompiler* c, BlockNode* child, int64_t b) {
  const int64_t r = CompileBody(c, child->firstChild, b, b);
  if (r == StmtResult::NoTarget) EmitJumpToLabel(c, static_cast<uint64_t>(b));
  return r;
}

}  // namespace

int64_t CompileSwitchStatement(TYantCompiler* c, StmtWalk* w, BlockNode* node, int64_t b) {
  uint64_t n = 0;
  for (BlockNode* ch = node->firstChild; ch != nullptr; ch = ch->next) ++n;
  // Label of child i is first + i - 1; the default label follows them.
  const uint64_t first = NewStatementLabels(c, n + 1);
  const auto bodyLabel = [first](uint64_t i) { return first + i - 1; };
  const uint64_t defaultLabel = bodyLabel(n + 1);
  const bool native = NativeForm(c);
  // Where the label of child i leads: past the sections without statements
  // to the first label that has some (or to the last label of the run).
  const auto target = [&](BlockNode* ch, uint64_t i) {
    while (ch->firstChild == nullptr && IsLabelKind(ch->next)) {
      ch = ch->next;
      ++i;
    }
    return ch->kind == BlockKind::Default ? defaultLabel : bodyLabel(i);
  };
  uint64_t noMatch = defaultLabel;

  bool warned = false;
  CaseConstants seen;
  BlockNode* deflt = nullptr;
  uint64_t i = 0;
  for (BlockNode* ch = node->firstChild; ch != nullptr; ch = ch->next) {
    ++i;
    if (ch->kind == BlockKind::Case) {
      SetCurExpr(c, node);
      c->CurrentNode = node;
      uint64_t scratch = 0;
      if (CompileNodeExpr(c, &scratch) == 0) w->failed = true;
      if (node->items == nullptr) return StmtResult::Failed;
      ExprOperand* v = CurExprOf(c);
      if (v == nullptr) return StmtResult::Failed;
      if (OperandKindOf(v) == OperandKind::Unresolved) {
        if (native) {
          if (LookupVariable(c, v) == 0) w->failed = true;
        } else if (!warned) {
          warned = true;
          WarnUnresolvedName(node, v);
        }
      }
      if (!IsTempKind(v)) (void)MaterializeOperand(c, v, InFunction(c) ? 1 : 0, 0);
      SetCurExpr(c, ch);
      c->CurrentNode = ch;
      if (CompileNodeExpr(c, &scratch) == 0) w->failed = true;
      NoteCaseConstant(seen, ch, CurExprOf(c));
      if (CurExprOf(c) != nullptr) (void)c->BinaryOp(kOpEqual, v, CurExprOf(c));
      // The comparison took the value of a call in it: left pending, the
      // value's next compile (the next case) spilled its own call's operand
      // and lost the call's object.
      c->CallResultOperand = nullptr;
      // The comparison's value lies in a temporary of its own: what the
      // value's calls and new left counted goes back on either way on
      // (switch (make().kind), evaluated for every case), after the test:
      // the comparison's result may lie in a variant that the release
      // empties (a variant parameter's copy), which the test would then
      // read as no match.
      ConditionHold hold;
      if (OperandKindOf(v) == OperandKind::FrameTemp || OperandKindOf(v) == OperandKind::StaticTemp) {
        TakeConditionHold(c, &hold);
      }
      if (hold.Any()) {
        const uint64_t miss = NewStatementLabels(c, 1);
        if (JumpIfFalseToLabel(c, v, miss) == 0) return StmtResult::Failed;
        ReleaseConditionHold(c, hold);
        EmitJumpToLabel(c, target(ch, i));
        ResolveJumpsHere(c, miss);
        ReleaseConditionHold(c, hold);
        DoneConditionHold(c, &hold);
      } else {
        DoneConditionHold(c, &hold);
        if (JumpIfTrueToLabel(c, v, target(ch, i)) == 0) return StmtResult::Failed;
      }
      if (IsTempKind(v)) ReleaseTemporary(c, reinterpret_cast<TempVarRecord*>(OperandValue(v)));
    } else if (ch->kind == BlockKind::Default) {
      if (deflt != nullptr) return StmtResult::Failed;
      deflt = ch;
      noMatch = target(ch, i);
    } else {
      w->failed = true;
      c->CurrentNode = ch;
      c->ReportError("Syntax Error");
    }
  }
  EmitJumpToLabel(c, noMatch);

  i = 0;
  uint64_t reached = n + 1;
  for (BlockNode* ch = node->firstChild; ch != nullptr; ch = ch->next) {
    ++i;
    if (ch->kind == BlockKind::Case || (native && ch->kind == BlockKind::Default)) {
      ResolveJumpsHere(c, ch->kind == BlockKind::Case ? bodyLabel(i) : defaultLabel);
      if (CompileCaseBody(c, ch, b) == StmtResult::Failed) return StmtResult::Failed;
    } else if (ch->kind != BlockKind::Default) {
      reached = i;
      break;
    }
  }

  if (!native) {
    ResolveJumpsHere(c, bodyLabel(reached));
    if (reached != n + 1) ResolveJumpsHere(c, defaultLabel);  // the chain's last jump still lands
    if (deflt != nullptr && CompileCaseBody(c, deflt, b) == StmtResult::Failed) c->errorSeen = 1;
  } else if (deflt == nullptr) {
    ResolveJumpsHere(c, defaultLabel);
  }
  ResolveJumpsHere(c, static_cast<uint64_t>(b));
  return 0;
}

}  // namespace zav
