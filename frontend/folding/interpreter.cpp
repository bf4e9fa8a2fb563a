// The statement-tree interpreter: runs a parsed tree of block nodes with
// the expression walker and the parser's folds, without compiling it.
//
// It runs expression statements, if chains, for, while, do, switch, break
// and continue; any other node kind fails the run. A loop takes the break
// and the continue of its body: a break ends that loop and the walk goes on
// after it, a continue ends the pass (a for runs its step first). A switch
// takes a break; a continue in a switch body fails the run.
#include "frontend/folding/fold_operators.h"
#include "frontend/pardex.h"
#include "memory/memory.h"

namespace zav {

namespace {

int64_t RunChain(TPardex* p, BlockNode* first);

// Evaluates the node's items as the parser's current list, as an ordinary
// expression (no condition mode); the value (the first item left) goes to
// *value, null for a node without items.
bool Evaluate(TPardex* p, BlockNode* node, ExprOperand** value) {
  p->evalMode = 0;
  p->firstNode = node->items != nullptr ? &node->items->base : nullptr;
  p->lastNode = node->itemsLast != nullptr ? &node->itemsLast->base : nullptr;
  uint64_t result = 0;
  if (EvalExpression(p, &result) == 0) return false;
  if (value != nullptr) *value = p->ItemFirst();
  return true;
}

// A condition node: its value is true. A node without items (the empty
// condition of a for) counts as true.
int64_t Condition(TPardex* p, BlockNode* node, bool* holds) {
  if (node->items == nullptr) {
    *holds = true;
    return kRunEnd;
  }
  ExprOperand* value = nullptr;
  if (!Evaluate(p, node, &value)) return kRunFailed;
  *holds = IsValueTrue(p, value) == 1;
  return kRunEnd;
}

// A body: the node's children, or its items when it has none.
int64_t RunBody(TPardex* p, BlockNode* node) {
  if (node->firstChild != nullptr) return RunChain(p, node->firstChild);
  return Evaluate(p, node, nullptr) ? kRunEnd : kRunFailed;
}

// What a loop does with its body's result: true to go on with the next
// pass; *out is the loop's own result when it stops.
bool LoopGoesOn(int64_t body, int64_t* out) {
  if (body == kRunBreak) {
    *out = kRunEnd;
    return false;
  }
  if (body == kRunFailed) {
    *out = kRunFailed;
    return false;
  }
  return true;  // the end of the body or a continue
}

int64_t RunFor(TPardex* p, BlockNode* node) {
  BlockNode* init = node->firstChild;
  BlockNode* cond = init != nullptr ? init->next : nullptr;
  BlockNode* step = cond != nullptr ? cond->next : nullptr;
  BlockNode* body = step != nullptr ? step->next : nullptr;
  if (body == nullptr) return kRunFailed;
  if (!Evaluate(p, init, nullptr)) return kRunFailed;
  for (;;) {
    bool holds = false;
    if (Condition(p, cond, &holds) != kRunEnd) return kRunFailed;
    if (!holds) return kRunEnd;
    int64_t out = kRunEnd;
    if (!LoopGoesOn(RunBody(p, body), &out)) return out;
    if (!Evaluate(p, step, nullptr)) return kRunFailed;
  }
}

int64_t RunWhile(TPardex* p, BlockNode* node) {
  for (;;) {
    bool holds = false;
    if (Condition(p, node, &holds) != kRunEnd) return kRunFailed;
    if (!holds) return kRunEnd;
    if (node->firstChild == nullptr) continue;
    int64_t out = kRunEnd;
    if (!LoopGoesOn(RunChain(p, node->firstChild), &out)) return out;
  }
}

int64_t RunDo(TPardex* p, BlockNode* node, BlockNode* tail) {
  for (;;) {
    int64_t out = kRunEnd;
    if (!LoopGoesOn(RunBody(p, node), &out)) return out;
    bool holds = false;
    if (Condition(p, tail, &holds) != kRunEnd) return kRunFailed;
    if (!holds) return kRunEnd;
  }
}

// The switch value for one comparison: a copy, so that the conversions of
// a fold leave the value itself as it is; a text gets its own chunk.
void CopySwitchValue(ExprOperand* copy, const ExprOperand* value) {
  *copy = *value;
  copy->base.prev = nullptr;
  copy->base.next = nullptr;
  if (value->valueKind == TypeCode::String) {
    copy->valueWords[0] = 0;
    const uint64_t length = value->valueWords[1];
    const uint64_t room = (value->valueWords[2] > length ? value->valueWords[2] : length) + 1;
    char* text = AllocCh(&copy->valueWords[0], static_cast<int64_t>(room));
    const auto* from = reinterpret_cast<const char*>(value->valueWords[0]);
    if (from != nullptr) PrsCopyBytes(text, from, length);
  }
}

void DropSwitchValue(ExprOperand* copy) {
  if (copy->valueKind == TypeCode::String && copy->valueWords[0] != 0) {
    FreeCh(&copy->valueWords[0]);
  }
}

// 1 when the case's value equals the switch value, 0 when not, -1 when
// the comparison fails.
int64_t CaseMatches(TPardex* p, const ExprOperand* value, BlockNode* label) {
  ExprOperand* caseValue = nullptr;
  if (label->items == nullptr || !Evaluate(p, label, &caseValue) || caseValue == nullptr) return -1;
  ExprOperand copy;
  CopySwitchValue(&copy, value);
  const int64_t folded = p->BinaryOp(ExprOp::EqEq, &copy, caseValue);
  DropSwitchValue(&copy);
  if (folded == 0) return -1;
  return IsValueTrue(p, caseValue);
}

int64_t RunSwitch(TPardex* p, BlockNode* node) {
  if (node->items == nullptr) return kRunFailed;
  ExprOperand* evaluated = nullptr;
  if (!Evaluate(p, node, &evaluated) || evaluated == nullptr) return kRunFailed;
  if (evaluated->base.kind == ItemNamed &&
      ResolveNamedOperand(p, ExprOp::EqEq, evaluated, 1) == 0) {
    return kRunFailed;
  }
  // The case values are evaluated with the parser's list pointed at their
  // own items, so the value is kept apart first.
  ExprOperand value;
  CopySwitchValue(&value, evaluated);

  BlockNode* matched = nullptr;
  BlockNode* fallback = nullptr;
  int64_t result = kRunEnd;
  for (BlockNode* child = node->firstChild; child != nullptr; child = child->next) {
    if (child->kind == BlockKind::Default) {
      if (fallback != nullptr) {
        result = kRunFailed;
        break;
      }
      fallback = child;
    } else if (child->kind == BlockKind::Case) {
      const int64_t m = CaseMatches(p, &value, child);
      if (m < 0) {
        result = kRunFailed;
        break;
      }
      if (m == 1) {
        matched = child;
        break;
      }
    } else {
      result = kRunFailed;
      break;
    }
  }
  DropSwitchValue(&value);
  if (result == kRunFailed) return kRunFailed;

  if (matched != nullptr) {
    for (BlockNode* section = matched; section != nullptr; section = section->next) {
      if (section->kind != BlockKind::Case && section->kind != BlockKind::Default) continue;
      const int64_t r =
          section->firstChild != nullptr ? RunChain(p, section->firstChild) : kRunEnd;
      if (r == kRunFailed) return kRunFailed;
      if (section == matched && r == kRunContinue) return kRunFailed;
      if (r == kRunBreak || r == kRunContinue) return kRunEnd;
    }
    return kRunEnd;
  }
  if (fallback != nullptr && fallback->firstChild != nullptr) {
    const int64_t r = RunChain(p, fallback->firstChild);
    if (r == kRunFailed) return kRunFailed;
  }
  return kRunEnd;
}

// An if with the else-if and else nodes that follow it; *last is the last
// node of the chain.
int64_t RunIf(TPardex* p, BlockNode* node, BlockNode** last) {
  BlockNode* end = node;
  while (end->next != nullptr &&
         (end->next->kind == BlockKind::ElseIf || end->next->kind == BlockKind::Else)) {
    end = end->next;
    if (end->kind == BlockKind::Else) break;
  }
  *last = end;
  for (BlockNode* branch = node;; branch = branch->next) {
    if (branch->kind == BlockKind::Else) return RunBody(p, branch);
    bool holds = false;
    if (Condition(p, branch, &holds) != kRunEnd || branch->items == nullptr) return kRunFailed;
    if (holds) {
      return branch->firstChild != nullptr ? RunChain(p, branch->firstChild) : kRunEnd;
    }
    if (branch == end) return kRunEnd;
  }
}

int64_t RunChain(TPardex* p, BlockNode* first) {
  for (BlockNode* node = first; node != nullptr; node = node->next) {
    int64_t r = kRunEnd;
    switch (node->kind) {
      case BlockKind::Statement:
        // A plain nested block has children and no items.
        if (node->items == nullptr && node->firstChild != nullptr) {
          r = RunChain(p, node->firstChild);
        } else {
          r = Evaluate(p, node, nullptr) ? kRunEnd : kRunFailed;
        }
        break;
      case BlockKind::LoopBody:
        r = node->firstChild != nullptr ? RunChain(p, node->firstChild) : kRunEnd;
        break;
      case BlockKind::Break:
        return kRunBreak;
      case BlockKind::Continue:
        return kRunContinue;
      case BlockKind::If: {
        BlockNode* last = node;
        r = RunIf(p, node, &last);
        node = last;
        break;
      }
      case BlockKind::For:
        r = RunFor(p, node);
        break;
      case BlockKind::While:
        r = RunWhile(p, node);
        break;
      case BlockKind::Do:
        if (node->next == nullptr || node->next->kind != BlockKind::DoWhile) return kRunFailed;
        r = RunDo(p, node, node->next);
        node = node->next;
        break;
      case BlockKind::Switch:
        r = RunSwitch(p, node);
        break;
      default:
        return kRunFailed;
    }
    if (r != kRunEnd) return r;
  }
  return kRunEnd;
}

}  // namespace

// The parser's item list is the one it had when the run began.
int64_t RunStatementList(TPardex* p, BlockNode* first) {
  ExprNode* savedFirst = p->firstNode;
  ExprNode* savedLast = p->lastNode;
  const int64_t r = RunChain(p, first);
  p->firstNode = savedFirst;
  p->lastNode = savedLast;
  return r;
}

int64_t IsValueTrue(TPardex* parser, ExprOperand* item) {
  if (item == nullptr) return 0;
  int64_t kind = item->valueKind;
  const uint64_t* words = item->valueWords;
  if (item->base.kind == ItemNamed) {
    const ValueCell* cell = NamedOperandCell(parser, item);
    if (cell == nullptr) return 0;
    kind = cell->type;
    words = cell->words;
  }
  auto isZeroDouble = [](uint64_t w) { return (w << 1) == 0; };  // 0.0 and -0.0
  switch (kind) {
    case TypeCode::Int:
    case TypeCode::Int64:
      return words[0] != 0 ? 1 : 0;
    case TypeCode::Float:
      return isZeroDouble(words[0]) ? 0 : 1;
    case TypeCode::Int64x3:
      return words[0] != 0 && words[1] != 0 && words[2] != 0 ? 1 : 0;
    case TypeCode::Color:
    case TypeCode::Vector:
      return !isZeroDouble(words[0]) && !isZeroDouble(words[1]) && !isZeroDouble(words[2]) ? 1
                                                                                            : 0;
    case TypeCode::String:
      return words[1] != 0 ? 1 : 0;
    default:
      return 1;
  }
}

// A run starts with new cells.
int64_t TPardex::WalkBlockTree() {
  ReleaseValueCells(this);
  const int64_t r = RunStatementList(this, levelFirst);
  return r == kRunBreak || r == kRunContinue ? 0 : 1;
}

}  // namespace zav
