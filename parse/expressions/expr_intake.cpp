// Operator intake: OnOperator with its merge rules, the bracket and comma
// handlers and the operand routine NewOperandItem.
//
// Together they turn the symbols and operands the scan delivers into a flat
// chain of nodes in source order. The chain carries no precedence; what is
// decided here is which symbol sequences are legal, how adjacent symbols
// combine into multi-character operators, which operators are unary, and in
// which context the scanner stands after each symbol.
#include "parse/expressions/expr_parser.h"

namespace zav {

namespace {

namespace Op = ExprOp;

inline TExprParser* ParserOf(TSyntax* record) {
  return static_cast<TExprParser*>(record->receiver);
}

inline bool IsOperand(const ExprNode* n) {
  return n != nullptr && (n->kind == KindValue || n->kind == KindValue2);
}

inline bool IsOperandOrClose(const ExprNode* n) {
  return n != nullptr && (n->kind == KindValue || n->kind == KindValue2 || n->kind == KindClose);
}

// The symbols that may turn unary after an operator: "*", "&", "!", "~", "+".
inline bool UnaryCapable(int64_t c) {
  return c == Op::Mul || c == Op::And || c == Op::LogNot || c == Op::UnNot || c == Op::Plus;
}

// Whether two signs (two "-" or two "+") stand next to each other in the
// source: the scan stands on the second one (or just after it). Only
// touching signs make an increment or a decrement; apart, each is an
// operator of its own.
bool SignsAdjacent(TSyntax* s, char sign) {
  uint64_t at = s->offset;
  const char* buf = s->buffer;
  uint64_t len = s->bufferLength;
  if (at < len && buf[at] != sign && at > 0 && buf[at - 1] == sign) --at;
  if (at < len && buf[at] == sign && at > 0 && buf[at - 1] != sign) return false;
  return true;
}

// What a merge rule asks of the operator routine.
struct MergeOutcome {
  bool unary = false;   // the new symbol becomes a unary operator (a new node)
  bool assign = false;  // an assignment was formed by merging
  bool error = false;   // no rule accepts the pair
};

// Applies the first matching merge rule to the last node; a rule that makes
// the new symbol unary pops operatorContext.
MergeOutcome Merge(TSyntax* s, TExprParser* p, int64_t code) {
  MergeOutcome m;
  ExprNode* last = p->lastNode;
  const int64_t lc = last != nullptr ? last->code : 0;
  const bool native = p->exprWords->NativeCodeFlag != 0;
  auto unary = [&] {
    PopContext(s, 1);
    m.unary = true;
  };
  auto become = [&](int64_t c) {
    if (last != nullptr) last->code = c;
  };
  auto setUnary = [&](uint8_t u) {
    if (last != nullptr) last->unary = u;
  };
  const bool operandBefore = last != nullptr && IsOperand(last->prev);

  if (lc == Op::CondQuest || lc == Op::CondColon) {  // 1
    unary();
  } else if (native && CompoundOf(lc) != 0 && code == Op::Eq) {  // 2
    become(CompoundOf(lc));
    setUnary(0);
    m.assign = true;
  } else if (lc != Op::UnMinus && code == Op::Minus) {  // 3
    if (lc == Op::Minus && SignsAdjacent(s, '-')) {
      become(Op::Dec);
      setUnary(1);
      TExprParser::SettlePostfix(s);
    } else {
      unary();
    }
  } else if (lc == Op::LogNot) {  // 4
    if (code == Op::Eq) {
      become(Op::NotEq);
      setUnary(0);
    } else if (UnaryCapable(code)) {
      unary();
    } else {
      setUnary(0);
      m.error = true;
    }
  } else if (lc == Op::Less || lc == Op::More) {  // 5, 6
    setUnary(0);
    if (code == lc) {
      become(lc == Op::Less ? Op::LShift : Op::RShift);
    } else if (code == Op::Eq) {
      become(lc == Op::Less ? Op::LessEq : Op::MoreEq);
      m.assign = true;
    } else if (UnaryCapable(code)) {
      unary();
    } else {
      m.error = true;
    }
  } else if (lc == Op::And) {  // 7
    setUnary(0);
    if (code == Op::And) {
      become(Op::LogAnd);
    } else if (code == Op::UnNot || code == Op::LogNot || code == Op::Plus) {
      unary();
    } else {
      m.error = true;
    }
  } else if (lc == Op::Bior) {  // 8
    setUnary(0);
    if (code == Op::Bior) {
      become(Op::LogOr);
    } else if (UnaryCapable(code)) {
      unary();
    } else {
      m.error = true;
    }
  } else if (lc == Op::Mul || lc == Op::Div) {  // 9, 10
    setUnary(0);
    if (code == Op::Eq) {
      become(lc == Op::Mul ? Op::MulEq : Op::DivEq);
      m.assign = true;
    } else if (UnaryCapable(code)) {
      unary();
    } else {
      m.error = true;
    }
  } else if (lc == Op::Plus || lc == Op::UnPlus) {  // 11
    if (operandBefore) setUnary(0);
    if (code == Op::UnNot || code == Op::And || code == Op::Mul || code == Op::LogNot) {
      unary();
    } else if (code == Op::Plus && !SignsAdjacent(s, '+')) {
      unary();
    } else if (code == Op::Plus) {
      become(Op::Inc);
      setUnary(1);
      TExprParser::SettlePostfix(s);
    } else if (code == Op::Eq) {
      become(Op::PlusEq);
      m.assign = true;
    } else {
      become(Op::UnPlus);  // the new symbol is dropped
      setUnary(1);
    }
  } else if (lc == Op::Minus || lc == Op::UnMinus) {  // 12
    if (operandBefore) setUnary(0);
    if (code == Op::More) {
      become(Op::Member);
    } else if (code == Op::Plus || code == Op::UnNot || code == Op::And || code == Op::Mul ||
               code == Op::LogNot) {
      unary();
    } else if (code == Op::Minus && !SignsAdjacent(s, '-')) {
      unary();
    } else if (code == Op::Minus) {
      become(Op::Dec);
      setUnary(1);
      TExprParser::SettlePostfix(s);
    } else if (code == Op::Eq) {
      become(Op::MinusEq);
      m.assign = true;
    } else {
      become(Op::UnMinus);  // the new symbol is dropped
      setUnary(1);
    }
  } else if ((lc == Op::EqEq || lc == Op::NotEq || lc == Op::LessEq || lc == Op::MoreEq) &&
             UnaryCapable(code)) {  // 13
    unary();
  } else if (lc == Op::EqEq) {  // 14: absorbed
  } else if (lc == Op::Eq) {    // 15
    if (code == Op::Eq) {
      become(Op::EqEq);
    } else {
      unary();
    }
  } else if (lc == Op::UnNot) {  // 16
    if (UnaryCapable(code)) {
      unary();
    } else {
      m.error = true;
    }
  } else if (lc == 32 || lc == 2) {  // 17
    unary();
  } else if ((lc == Op::Deref || lc == Op::AddrOf) && native && UnaryCapable(code)) {  // 18
    unary();
  } else if ((lc == Op::LogAnd || lc == Op::LogOr) && UnaryCapable(code)) {  // 19
    unary();
  } else if (BinaryOf(lc) != 0 && UnaryCapable(code)) {  // 20
    unary();
  } else if ((lc == Op::Beor || lc == Op::Mod || lc == Op::LShift || lc == Op::RShift) &&
             UnaryCapable(code)) {  // 20a: the operand of a binary operator
    unary();
  } else {  // 21
    m.error = true;
  }
  return m;
}

// Makes a node of the parser's at its depth; null when NewNode gives none.
ExprNode* MakeNode(TExprParser* p, uint64_t kind) {
  ExprNode* n = p->NewNode();
  if (n == nullptr) return nullptr;
  n->depth = p->depth;
  n->kind = n->parsedKind = kind;
  return n;
}

}  // namespace

int64_t TExprParser::OnOperator(TSyntax* s, IrpNode*, int64_t code) {
  TExprParser* p = ParserOf(s);
  bool startError = false;
  bool unary = false;

  // 0. Right after a prefix keyword that pushed the pair context above its
  // operator context ("print -a"), the operator follows that keyword
  // operator: the pair context is dropped, as a value would drop it, and
  // the merge rules read the keyword's node.
  if (p->pairContext != 0 && s->context == p->pairContext) PopContext(s, 1);
  // 1. Context check.
  if (s->context == p->operandContext) {
    if (code == Op::UnNot) startError = true;
  } else if (p->AtOperandStart(s->context)) {
    if (p->pointerPrefixMode != 0) {
      if (code == Op::Mul || code == Op::And) {
        ++p->pointerPrefixCount;
        return 2;
      }
    } else if (code != Op::Plus && code != Op::Minus && code != Op::UnNot && code != Op::LogNot &&
               code != Op::Mul && code != Op::And) {
      startError = true;
    }
    unary = true;
  }
  // 2.
  if (startError) {
    if (p->errorHook != nullptr) p->Report("Unexpected operator at the start of an operand");
    return 3;
  }
  // 3.
  int64_t check = p->CheckOperator(code);
  if (check == 9) {
    unary = true;
  } else if (check != 2) {
    return 3;
  }
  // 4 and 5.
  if (s->context == p->operatorContext) {
    MergeOutcome m = Merge(s, p, code);
    if (m.unary) unary = true;
    if (m.assign) {
      ExprNode* before = p->lastNode != nullptr ? p->lastNode->prev : nullptr;
      // A comparison follows a postfix step as it follows its operand
      // (x++ >= 3).
      const int64_t formed = p->lastNode != nullptr ? p->lastNode->code : 0;
      const bool postfixStep = before != nullptr && (before->code == Op::Inc || before->code == Op::Dec) &&
                               before->kind == KindOperator && IsOperandOrClose(before->prev);
      const bool comparison = formed == Op::LessEq || formed == Op::MoreEq;
      if (!IsOperandOrClose(before) && !(comparison && postfixStep)) m.error = true;
    }
    if (m.error) return p->Report("Unexpected operator after an operator");
    if (!unary) return 2;
  }
  // 6.
  ExprNode* n = MakeNode(p, KindOperator);
  if (n == nullptr) return 3;
  if (unary) {
    n->unary = 1;
    switch (code) {
      case Op::Minus: n->code = Op::UnMinus; break;
      case Op::Plus: n->code = Op::UnPlus; break;
      case Op::UnNot: n->code = Op::UnNot; break;
      case Op::LogNot: n->code = Op::LogNot; break;
      case Op::And: n->code = Op::AddrOf; break;
      case Op::Mul: n->code = Op::Deref; break;
      default: return p->Report("Value expected");  // the node stays in the chain
    }
  } else {
    n->code = code;
  }
  // 7.
  if (s->context == p->operandContext) PopContext(s, 1);
  PushContext(s, p->operatorContext, static_cast<uint64_t>(code));
  return 2;
}

void TExprParser::SettlePostfix(TSyntax* s) {
  TExprParser* p = ParserOf(s);
  ExprNode* last = p->lastNode;
  if (last == nullptr || !IsOperandOrClose(last->prev) || s->context != p->operatorContext) return;
  PopContext(s, 1);
  if (s->context != p->operandContext) PushContext(s, p->operandContext, 0);
}

int64_t TExprParser::HandleOpenBracket(TSyntax* s, IrpNode*) {
  if (s->ignoreNumbers == 1) return 1;
  TExprParser* p = ParserOf(s);
  int64_t r = p->OnLeftRBracket();
  if (r != 1) return r;
  const uint64_t ctx = s->context;
  if (ctx != p->operatorContext && ctx != p->callContext && ctx != p->bracketContext &&
      ctx != p->nativeStartContext && ctx != p->argContext && ctx != 1) {
    return p->Report("Unexpected '('");
  }
  if (ctx == p->callContext) {
    PopContext(s, 1);
    PushContext(s, p->bracketContext, 0);
  } else {
    // A bracket opened where another bracket waits for its first operand
    // keeps that bracket's context under its own: a call's first argument
    // in brackets (f((a), b)) must leave the call's context to its comma.
    const bool nested = p->exprWords->NativeCodeFlag != 0 && ctx == p->bracketContext;
    if (ctx != p->bracketContext) PopContext(s, 1);
    ExprNode* n = MakeNode(p, KindOpen);
    if (n == nullptr) return 3;
    n->count = p->BracketPrecedence();
    PushContext(s, p->bracketContext, nested ? 20039 : 0);
  }
  p->bracketFlag = 1;
  ++p->depth;
  return 2;
}

int64_t TExprParser::HandleCloseBracket(TSyntax* s, IrpNode*) {
  if (s->ignoreNumbers == 1) return 1;
  TExprParser* p = ParserOf(s);
  int64_t r = p->OnRightRBracket();
  if (r != 1) return r;
  // A binary operator whose right operand is missing ("(i +)", a loop
  // step "i+"): nothing may close it. A "*" or "&" there may end a type
  // in a cast that the parser reads later ("(Node*)").
  const ExprNode* last = p->lastNode;
  if (s->context == p->operatorContext &&
      (last == nullptr || (last->unary == 0 && last->code != Op::Mul && last->code != Op::And))) {
    return p->Report("Unexpected ')'");
  }
  if (p->depth == 0 && s->context != p->operandContext && s->context != 1 &&
      s->context != p->bracketContext) {
    return p->Report("Unexpected ')'");
  }
  while (s->context == p->operandContext) PopContext(s, 1);
  if (s->context == p->bracketContext) {
    p->bracketFlag = 0;
    PopContext(s, 1);
    if (s->context == p->argContext) PopContext(s, 1);
  }
  ExprNode* n = MakeNode(p, KindClose);
  if (n == nullptr) return 3;
  p->OnBracketClosed();
  if (s->context != p->operandContext) PushContext(s, p->operandContext, 0);
  --p->depth;
  if (p->depth == 0 && p->conditionFlag != 0) return p->OnHeaderClosed();
  return 2;
}

int64_t TExprParser::HandleComma(TSyntax* s, IrpNode*) {
  TExprParser* p = ParserOf(s);
  int64_t r = p->OnComma();
  if (r != 1) return r;
  if (s->context == p->listContext) {
    PopContext(s, 1);
    return 2;
  }
  if (s->context != p->operandContext) return p->Report("Value expected");
  PopContext(s, 1);
  if (s->context != p->bracketContext) return p->Report("Value expected");
  PushContext(s, p->argContext, 0);
  ExprNode* n = MakeNode(p, KindOperator);
  if (n == nullptr) return 3;
  n->code = Op::Comma;
  return 2;
}

int64_t TExprParser::NewOperandItem(ExprNode** place) {
  *place = nullptr;
  TSyntax* s = scanner;
  auto make = [&]() -> int64_t {
    ExprNode* n = MakeNode(this, KindValue);
    if (n == nullptr) return 3;
    *place = n;
    return 2;
  };

  if (s->context == operatorContext && s->contextData == 0) {
    PopContext(s, 1);
    if (s->context != operandContext) PushContext(s, operandContext, 0);
    return make();
  }
  if (s->context != operatorContext) {
    if (s->context == argContext || (pairContext != 0 && s->context == pairContext)) {
      PopContext(s, s->context == argContext ? 1 : 2);
      PushContext(s, operandContext, 0);
      return make();
    }
    if (s->context == 1 || s->context == bracketContext) {
      PushContext(s, operandContext, 0);
      int64_t r = make();
      if (r == 2 && s->context == 1) PushContext(s, operandContext, 0);
      return r;
    }
    Report("Value unexpected");
    return 3;
  }

  // After an operator.
  ExprNode* last = lastNode;
  const bool incDec = last != nullptr && (last->code == Op::Inc || last->code == Op::Dec);
  if (incDec && IsOperand(last->prev)) return Report("Value unexpected");
  PopContext(s, 1);
  if (s->context == argContext) {
    PopContext(s, 1);
    const bool native = exprWords->NativeCodeFlag != 0;
    // A later argument may begin with a unary operator as the first one
    // may: a sign, a negation, a prefix step.
    if (!incDec && last != nullptr) {
      int64_t c = last->code;
      if (c == Op::Minus || c == Op::Plus || c == Op::AddrOf || c == Op::UnMinus ||
          c == Op::UnPlus || c == Op::LogNot || c == Op::UnNot ||
          (native && (c == Op::Deref || c == 32))) {
        last->unary = 1;
      } else {
        Report("Unexpected operation");
      }
    }
    PushContext(s, operandContext, 0);
  } else if (s->context != operandContext) {
    PushContext(s, operandContext, 0);
  }
  return make();
}

}  // namespace zav
