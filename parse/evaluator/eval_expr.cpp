// The evaluation driver: reduces a parser's flat chain of expression nodes
// in place, operator by operator, in the order that bracket depth and the
// operator ranking give, until one node is left.
//
// The driver knows no types or values: every step goes through a slot of
// the parser. It is not recursive. Every reduction restarts the walk at
// firstNode; the walk keeps a trail of the nodes it stood on, so that the
// restart resumes where a walk from firstNode would first meet a change
// (see Trail), which keeps deep nesting and long chains linear. A rule that
// needs a node that is not there refuses the expression (result 0) instead
// of reaching past the chain.
#include "memory/memory.h"
#include "parse/evaluator/evaluator.h"

namespace zav {

namespace {

namespace Op = ExprOp;

inline bool IsValue(const ExprNode* n) {
  return n != nullptr && (n->kind == KindValue || n->kind == KindValue2);
}
inline bool IsOperator(const ExprNode* n) { return n != nullptr && n->kind == KindOperator; }
inline bool IsUnary(const ExprNode* n) { return n != nullptr && n->unary == 1; }
inline bool IsBinaryOperator(const ExprNode* n) { return IsOperator(n) && n->unary == 0; }
inline bool IsAssignment(int64_t c) {
  return (c >= Op::MulEq && c <= Op::Eq) || (c >= Op::ModEq && c <= Op::RShiftEq);
}
inline bool Native(const ExprGlobals& words) { return words.NativeCodeFlag != 0; }

// N's neighbours are joined.
void Unlink(TExprParser* p, ExprNode* n) {
  if (n->prev != nullptr) {
    n->prev->next = n->next;
  } else {
    p->firstNode = n->next;
  }
  if (n->next != nullptr) n->next->prev = n->prev;
}

// Node v takes the place that starts at node at: v's prev becomes at's prev,
// and that node's next (or firstNode) becomes v.
void TakePlace(TExprParser* p, ExprNode* v, ExprNode* at) {
  v->prev = at->prev;
  if (at->prev != nullptr) {
    at->prev->next = v;
  } else {
    p->firstNode = v;
  }
}

// TestOperand under one of the two process-wide words, which is 1 only
// for the length of the call.
void TestUnder(TExprParser* p, uint64_t* word, ExprNode* operand) {
  if (word != nullptr) *word = 1;
  p->TestOperand(operand);
  if (word != nullptr) *word = 0;
}

int64_t Rank(const ExprGlobals& words, const ExprNode* n) {
  int64_t c = n->code;
  if (Native(words) && c >= Op::ModEq && c <= Op::RShiftEq) return Op::PlusEq;
  return c;
}

bool BothIn(int64_t a, int64_t b, int64_t lo, int64_t hi) {
  return a >= lo && a <= hi && b >= lo && b <= hi;
}

// The nodes the walk has stood on since its last restart, in chain order.
// Where the walk goes from a node is decided by that node, the one before
// it and the two after it (an opening bracket's scan reads on to the node
// it stops at, which is the next node of the trail). A reduction or a slot
// call changes nodes only near the node the walk stands on: from the one
// two before it on. A walk from firstNode would therefore stand on the
// same trail nodes, with the same moves and no step of its own (their
// short-circuit states are set), at least up to the last trail node that
// lies more than kReach nodes before that node: the restart stands on that
// node again (and decides its move afresh), or on firstNode when there is
// none. The trail starts in the frame and grows in the S heap; when it
// cannot grow, every restart is one at firstNode.
class Trail {
 public:
  Trail() = default;
  Trail(const Trail&) = delete;
  Trail& operator=(const Trail&) = delete;
  ~Trail() {
    if (nodes_ != local_) (void)FreeS(nodes_);
  }

  void Push(ExprNode* n) {
    if (size_ == capacity_ && !Grow()) return;
    nodes_[size_++] = n;
  }

  // A slot changed nodes near the node the walk stands on, n, and the walk
  // goes on: the next restart resumes before them.
  void Touch(ExprNode* n) {
    const size_t kept = Kept(n);
    if (kept < floor_) floor_ = kept;
  }

  // The walk restarts after a reduction at n (which may have left the
  // chain; its prev still leads to the nodes before it): the node to
  // stand on next.
  ExprNode* Restart(TExprParser* p, ExprNode* n) {
    size_t kept = Kept(n);
    if (floor_ < kept) kept = floor_;
    floor_ = SIZE_MAX;
    if (kept == 0) {
      size_ = 0;
      return p->firstNode;
    }
    size_ = kept - 1;  // the node is pushed again when the walk stands on it
    return nodes_[kept - 1];
  }

 private:
  static constexpr int kReach = 6;
  static constexpr size_t kLocal = 64;

  // How many trail nodes a walk from firstNode stands on unchanged after a
  // change near n.
  size_t Kept(ExprNode* n) const {
    if (broken_) return 0;
    ExprNode* near[kReach + 1];
    int count = 0;
    for (ExprNode* x = n; x != nullptr && count <= kReach; x = x->prev) near[count++] = x;
    // Near nodes that reach the head of the chain are all the nodes before
    // n: whatever the trail holds, the walk starts afresh (the end's test,
    // taken before the trail is compared; short expressions end here).
    if (count > 0 && count <= kReach && near[count - 1]->prev == nullptr) return 0;
    size_t kept = size_;
    while (kept > 0) {
      ExprNode* last = nodes_[kept - 1];
      bool isNear = false;
      for (int i = 0; i < count && !isNear; ++i) isNear = near[i] == last;
      if (!isNear) break;
      --kept;
    }
    // Near nodes that reach the head of the chain are all the nodes
    // before n: a trail node that is none of them is no node of the
    // chain's, and the walk starts afresh.
    if (count <= kReach && kept > 0 && near[count - 1]->prev == nullptr) return 0;
    return kept;
  }

  bool Grow() {
    if (broken_) return false;
    const size_t capacity = capacity_ * 2;
    auto* grown = static_cast<ExprNode**>(AllocS(static_cast<int64_t>(capacity * sizeof(ExprNode*))));
    if (grown == nullptr) {
      broken_ = true;
      size_ = 0;
      return false;
    }
    for (size_t i = 0; i < size_; ++i) grown[i] = nodes_[i];
    if (nodes_ != local_) (void)FreeS(nodes_);
    nodes_ = grown;
    capacity_ = capacity;
    return true;
  }

  ExprNode* local_[kLocal];
  ExprNode** nodes_ = local_;
  size_t size_ = 0;
  size_t capacity_ = kLocal;
  size_t floor_ = SIZE_MAX;
  bool broken_ = false;
};

}  // namespace

int64_t CompareOperators(const ExprGlobals& words, ExprNode* first, ExprNode* second) {
  if (second == nullptr) return 2;
  if (first->depth != second->depth) return first->depth > second->depth ? 0 : 1;
  const bool secondOp = IsOperator(second);
  const int64_t a = first->code;
  const int64_t b = second->code;
  if (Native(words) && a == 2 && first->aux == words.NativePrefixMark && first->unary == 1 &&
      secondOp) {
    return Rank(words, second) > 32 && b != Op::CondQuest && b != Op::CondColon ? 1 : 2;
  }
  if (secondOp && b == Op::CondColon && second->count == 0) return 2;
  if (secondOp && (b == Op::CondQuest || b == Op::CondColon)) {
    if (a == Op::CondQuest || a == Op::CondColon) return 1;
    return first->unary == 0 && Rank(words, first) <= 7 ? 1 : 2;
  }
  if (a == Op::CondQuest || a == Op::CondColon) return !secondOp || b == Op::Comma ? 2 : 1;
  if (a == Op::Subscript && b == Op::Member) return 0;
  if (BothIn(a, b, Op::Minus, Op::Plus) || BothIn(a, b, Op::RShift, Op::LShift) ||
      BothIn(a, b, Op::MoreEq, Op::Less) || BothIn(a, b, Op::NotEq, Op::EqEq) ||
      BothIn(a, b, Op::Mod, Op::Div)) {
    return 0;
  }
  if (first->unary == 0 && second->unary == 0 && secondOp && IsAssignment(a) && IsAssignment(b)) {
    return 1;
  }
  const int64_t ra = Rank(words, first);
  const int64_t rb = Rank(words, second);
  if (ra == rb) return 0;
  return ra < rb ? 1 : 2;
}

int64_t InAndChain(ExprNode* first, ExprNode* op) {
  // Inside a bracket (a call's argument, a group) the operator gives a
  // value: its false exit is no exit of the condition.
  uint64_t outer = op->depth;
  for (ExprNode* n = first; n != nullptr; n = n->next) {
    if (n->depth < outer) outer = n->depth;
  }
  if (op->depth > outer) return 0;
  for (ExprNode* n = first; n != nullptr; n = n->next) {
    if (n == op || !IsOperator(n) || !(n->depth < op->depth)) continue;
    if (n->unary == 1 || n->code != Op::LogAnd) return 0;
  }
  return 1;
}

int64_t EvalSimpleCondition(TExprParser* p, ExprNode* f) {
  // A condition without its own brackets (the middle part of a for) that
  // is one comparison of two values is compiled as the bracketed one is.
  if (IsValue(f) && IsOperator(f->next) && f->next->unary == 0 && f->next->code >= Op::NotEq &&
      f->next->code <= Op::Less && IsValue(f->next->next) && f->next->next->next == nullptr) {
    ExprNode* v = f;
    ExprNode* w = f->next->next;
    p->evalMode = 2;
    if (p->BinaryOp(f->next->code, v, w) == 0) return 2;
    p->firstNode = v->kind != KindValue2 && w->kind != KindValue2 ? w : v;
    return 1;
  }
  if (f == nullptr || f->kind != KindOpen || f->next == nullptr || f->next->next == nullptr) return 0;
  // A call's bracket (a for condition has no bracket of its own) holds the
  // call's arguments: the call is made, and its value tested.
  if (p->IsCallBracket(f) != 0) return 0;
  ExprNode* v = f->next;
  if (!IsValue(v)) return 0;
  ExprNode* after = v->next;
  if (after->kind == KindClose) {
    if (after->next != nullptr) return 0;
    p->evalMode = 2;
    if (p->ReduceCondBracket(v) != 0) {
      p->firstNode = v;
      return 1;
    }
    return 2;
  }
  if (!IsOperator(after)) return 0;
  ExprNode* o = after;
  if (p->IsLogicalOp(o) == 0) return 0;
  ExprNode* w = o->next;
  if (!IsValue(w) || w->next == nullptr || o->count == -2) return 0;
  // The bracket must close the condition: "(a && b) + 1" is no logical
  // operation of a and b as a whole.
  if (w->next->kind != KindClose || w->next->next != nullptr) return 0;
  p->evalMode = 2;
  if (o->code == Op::LogAnd && o->count == 0) p->TestOperand(v);
  ExprGlobals& words = *p->exprWords;
  if (words.OrConditionTest == 0 && Native(words) && o->code == Op::LogOr && o->count == 0) {
    TestUnder(p, &words.OrConditionTest, v);
  }
  if (p->BinaryOp(o->code, v, w) == 0) return 2;
  p->firstNode = v->kind != KindValue2 && w->kind != KindValue2 ? w : v;
  return 1;
}

int64_t EvalExpression(TExprParser* p, uint64_t* result) {
  ExprGlobals& g = *p->exprWords;
  p->ResetExprItems();
  if (p->firstNode == nullptr) return 1;
  for (ExprNode* n = p->firstNode; n != nullptr; n = n->next) {
    if (IsOperator(n) && (n->code == Op::LogAnd || n->code == Op::LogOr ||
                          n->code == Op::CondQuest || n->code == Op::CondColon)) {
      n->count = 0;
    }
  }

  ExprNode* prefixNode = nullptr;  // the kind-6 node whose argument group is ready
  ExprNode* cur = p->firstNode;
  Trail trail;
  for (;;) {
    if (cur == nullptr) return 0;
    trail.Push(cur);
    if (cur->prev == nullptr && cur->next == nullptr) {
      *result = p->NodeValue(cur);
      return 1;
    }
    if (p->evalMode == 1) {
      int64_t r = EvalSimpleCondition(p, p->firstNode);
      if (r == 1) return 1;
      if (r == 2) return 0;
    }
    const uint64_t kind = cur->kind;
    if (kind == KindClose || kind == KindValue || kind == KindValue2) {
      cur = cur->next;
      continue;
    }

    if (kind == KindOpen) {
      // The bracket rule.
      ExprNode* b = cur;
      if (b->next == nullptr) return 0;
      int64_t items = 0;
      ExprNode* stop = nullptr;
      bool closed = false;
      for (ExprNode* x = b->next; x != nullptr; x = x->next) {
        if (x->kind == KindValue || x->kind == KindListItem || x->kind == KindValue2) {
          ++items;
        } else if (x->kind == KindClose) {
          closed = true;
          break;
        } else {
          stop = x;
          break;
        }
      }
      if (stop != nullptr) {
        cur = stop;
        if (!IsOperator(stop)) continue;
        // An operator: rules 7 to 10 for it in this iteration.
        trail.Push(stop);
      } else {
        if (!closed) ++items;
        if (b->count != -1 && b->count != items) return 0;
        if (b->aux == 1) {
          b->kind = KindArgGroup;
          cur = trail.Restart(p, b);
          continue;
        }
        int64_t r = p->CallNode(b);
        if (r == 0) return 0;
        for (;;) {
          ExprNode* x = b->next;
          if (x == nullptr) return 0;
          if (x->kind == KindClose && p->evalMode != 0 && p->firstNode->next != nullptr && r == 2) {
            p->AfterCall();
          }
          b->next = x->next;
          if (x->next != nullptr) x->next->prev = b;
          if (x->kind == KindClose) break;
        }
        cur = trail.Restart(p, b);
        continue;
      }
    } else if (kind == KindPrefix) {
      ExprNode* operand = cur->next;
      ExprNode* group = operand != nullptr ? operand->next : nullptr;
      if (group == nullptr) return 0;
      if (group->kind != KindArgGroup) {
        cur = group;
        continue;
      }
      prefixNode = cur;
    }

    ExprNode* n = cur;
    const int64_t code = n->code;
    const bool native = Native(g);
    const bool condMode = p->evalMode != 0;
    const bool orOnly = g.OrOnlyCondition != 0;

    // 7. The short-circuit pre-step.
    if (IsBinaryOperator(n) && n->count == 0 && IsUnary(n->next)) {
      const bool caseA = !native && !condMode && (code == Op::LogOr || code == Op::LogAnd);
      const bool caseB = !native && condMode && code == Op::LogAnd;
      if (native || code == Op::CondQuest || caseA || caseB) {
        if (code == Op::CondQuest) {
          if (n->prev == nullptr) return 0;
          if (p->ShortCircuit(n, n->prev, nullptr) == 0) return 0;
          n->count = -1;
          trail.Touch(n);
        } else if (caseA || (code == Op::LogOr && !(orOnly && condMode)) ||
                   (code == Op::LogAnd && !condMode) ||
                   (code == Op::LogAnd && InAndChain(p->firstNode, n) == 0)) {
          if (p->ShortCircuit(n, n->prev, nullptr) == 0) return 0;
          n->count = -2;
          trail.Touch(n);
        } else if (code == Op::LogAnd) {
          if (n->prev == nullptr) return 0;
          TestUnder(p, &g.AndChainTest, n->prev);
          n->count = -1;
          trail.Touch(n);
        } else if (code == Op::LogOr) {
          if (n->prev == nullptr) return 0;
          TestUnder(p, &g.OrConditionTest, n->prev);
          n->count = -1;
          trail.Touch(n);
        }
      }
    }

    // 8. The unary rules.
    if (IsUnary(n) || IsUnary(n->next)) {
      ExprNode* next = n->next;
      if ((next != nullptr && next->kind == KindOpen) || code == Op::Comma) {
        cur = next;
        continue;
      }
      const bool noValueBefore = !IsValue(n->prev);
      if (native && IsUnary(n) && code != Op::Inc && code != Op::Dec && next != nullptr &&
          next->kind == KindValue2 && IsUnary(next->next) && IsOperator(next->next) &&
          (next->next->code == Op::Inc || next->next->code == Op::Dec) && noValueBefore) {
        cur = next;
        continue;
      }
      if (native && IsUnary(n) && IsValue(next) && IsOperator(next->next) &&
          next->next->depth > n->depth && noValueBefore) {
        cur = next;
        continue;
      }
      if (!IsValue(next)) {
        const bool prefixCode = code == Op::UnMinus || code == Op::UnNot || code == Op::LogNot ||
                                code == Op::UnPlus || code == Op::Deref || code == Op::AddrOf ||
                                code == 32 || (code == 2 && n->aux == g.NativePrefixMark);
        // Outside native code a prefix operator, and a keyword operator
        // ("print -a", "!-a", "(int)-a"), waits only for a unary operator
        // after it: anything else after it is an error the postfix
        // application below reports.
        const bool waitsForUnary = !native && IsUnary(n) && IsUnary(next) && (prefixCode || code == 2);
        const bool prefixCapable = (native && prefixCode) || waitsForUnary;
        if (prefixCapable && noValueBefore) {
          cur = next;
          continue;
        }
        if (IsUnary(n)) {
          // Applied as a postfix operator to the node before it.
          if (n->prev == nullptr) return 0;
          p->unaryAux = n->aux;
          if (p->UnaryOp(code, n->prev) == 0) return 0;
          Unlink(p, n);
          cur = trail.Restart(p, n);
          continue;
        }
        cur = next;
        continue;
      }
      // The next node is a value: a prefix reduction, unless the operator
      // after the value goes first.
      ExprNode* v = next;
      ExprNode* after = v->next;
      if (IsOperator(after) && CompareOperators(g, n, after) == 1) {
        cur = after;
        continue;
      }
      const bool pending = prefixNode == n;
      p->unaryAux = n->aux;
      if (pending) {
        n->kind = KindOperator;
      } else {
        Unlink(p, n);
      }
      p->unaryNode = n;
      if (p->UnaryOp(code, v) == 0) return 0;
      if (pending) {
        TakePlace(p, v, n);
        ExprNode* close = v->next;
        while (close != nullptr && close->kind != KindClose) close = close->next;
        if (close == nullptr) return 0;
        v->next = close->next;
        if (close->next != nullptr) close->next->prev = v;
        prefixNode = nullptr;
      }
      cur = trail.Restart(p, n);
      continue;
    }

    // 9. The comma rule (and a trailing operator).
    if (code == Op::Comma || n->next == nullptr) {
      if (n->prev == nullptr) return 0;
      n->prev->kind = KindListItem;
      Unlink(p, n);
      cur = trail.Restart(p, n);
      continue;
    }

    // 10. The binary rules.
    const bool isOp = IsOperator(n);
    if (isOp && n->count == 0 &&
        ((native && ((code == Op::LogOr && !(orOnly && condMode)) ||
                     (code == Op::LogAnd && !condMode))) ||
         (!native && !condMode && (code == Op::LogOr || code == Op::LogAnd)))) {
      if (p->ShortCircuit(n, n->prev, nullptr) == 0) return 0;
      n->count = -2;
      trail.Touch(n);
    }
    if (code == Op::CondQuest) {
      if (n->prev == nullptr) return 0;
      if (n->count == 0) {
        if (p->ShortCircuit(n, n->prev, nullptr) == 0) return 0;
        n->count = -1;
        trail.Touch(n);
      }
      ExprNode* v = n->next;
      if (IsValue(v) && IsOperator(v->next) && v->next->code == Op::CondColon &&
          v->next->count == 0) {
        if (p->ShortCircuit(n, nullptr, v) == 0) return 0;
        v->next->count = -1;
        TakePlace(p, v, n->prev);
        cur = trail.Restart(p, n);
        continue;
      }
    }
    bool memberBracket = false;
    if (n->next->kind == KindOpen) {
      if (!(isOp && code == Op::Member)) {
        if (condMode && isOp && code == Op::LogAnd && n->count == 0) {
          if (InAndChain(p->firstNode, n) == 0) {
            if (p->ShortCircuit(n, n->prev, nullptr) == 0) return 0;
            n->count = -2;
          } else {
            if (n->prev == nullptr) return 0;
            TestUnder(p, &g.AndChainTest, n->prev);
            n->count = -1;
          }
          trail.Touch(n);
        }
        if (native && orOnly && condMode && isOp && code == Op::LogOr && n->count == 0) {
          if (n->prev == nullptr) return 0;
          TestUnder(p, &g.OrConditionTest, n->prev);
          n->count = -1;
          trail.Touch(n);
        }
        cur = n->next;
        continue;
      }
      memberBracket = true;
    }
    if (condMode && isOp && code == Op::LogAnd && n->count == 0) {
      if (n->prev == nullptr) return 0;
      TestUnder(p, nullptr, n->prev);
      n->count = -1;
      trail.Touch(n);
    } else if (native && orOnly && condMode && isOp && code == Op::LogOr && n->count == 0) {
      if (n->prev == nullptr) return 0;
      TestUnder(p, &g.OrConditionTest, n->prev);
      n->count = -1;
      trail.Touch(n);
    }
    if (!memberBracket) {
      ExprNode* two = n->next->next;
      if (CompareOperators(g, n, two) == 1) {
        cur = two;
        continue;
      }
    }
    // Reduce N: left and N leave the chain, right takes their place.
    ExprNode* left = n->prev;
    ExprNode* right = n->next;
    TakePlace(p, right, left != nullptr ? left : n);
    if (left == nullptr) right->prev = nullptr;
    if (code == 0 || code == Op::CondColon || n->count == -2) {
      if (p->ShortCircuit(n, left, right) == 0) return 0;
    } else {
      g.BinaryAux = n->aux;
      g.ChainedAssign = left != nullptr && IsBinaryOperator(left->prev) && IsAssignment(code) &&
                                IsAssignment(left->prev->code)
                            ? 1
                            : 0;
      int64_t r = p->BinaryOp(code, left, right);
      g.BinaryAux = 0;
      g.ChainedAssign = 0;
      if (r == 0) return 0;
    }
    cur = trail.Restart(p, n);
  }
}

}  // namespace zav
