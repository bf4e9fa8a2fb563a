// A fixture of the folding and interpreter tests: integer handlers put into
// the process-wide numeric folding table for the length of a test (the
// tables' own handlers belong to the folding routines), and the cell of a
// variable by name.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "frontend/folding/fold_operators.h"
#include "frontend/frontend.h"

namespace zav::frontend_test {

// Integer handlers with the tables' protocol: the result in the right
// operand; the assignment family writes the cell of the named left one.
struct IntFolds {
  static ValueCell* Cell(ExprOperand* item) { return AssignedCell(item); }
  static int64_t V(const ExprOperand* e) { return static_cast<int64_t>(e->valueWords[0]); }
  static int64_t Set(ExprOperand* r, int64_t v) {
    r->valueWords[0] = static_cast<uint64_t>(v);
    return 1;
  }
  static int64_t Plus(ExprOperand* l, ExprOperand* r) { return Set(r, V(l) + V(r)); }
  static int64_t Minus(ExprOperand* l, ExprOperand* r) { return Set(r, V(l) - V(r)); }
  static int64_t Mul(ExprOperand* l, ExprOperand* r) { return Set(r, V(l) * V(r)); }
  static int64_t Less(ExprOperand* l, ExprOperand* r) { return Set(r, V(l) < V(r) ? 1 : 0); }
  static int64_t EqEq(ExprOperand* l, ExprOperand* r) { return Set(r, V(l) == V(r) ? 1 : 0); }
  static int64_t Eq(ExprOperand* l, ExprOperand* r) {
    ValueCell* c = Cell(l);
    for (int i = 0; i < 3; ++i) c->words[i] = r->valueWords[i];
    return 1;
  }
  static int64_t PlusEq(ExprOperand* l, ExprOperand* r) {
    Cell(l)->words[0] = static_cast<uint64_t>(V(l) + V(r));
    return 1;
  }
  static int64_t Inc(ExprOperand* l, ExprOperand*) {
    ++Cell(l)->words[0];
    return 1;
  }
};

class FoldTableScope {
 public:
  FoldTableScope() {
    BuildFoldTables();
    for (uint64_t i = 0; i < kFoldTableEntries; ++i) saved_[i] = g_FrontEnd.foldTable[i].handler;
    Put(ExprOp::Plus, &IntFolds::Plus);
    Put(ExprOp::Minus, &IntFolds::Minus);
    Put(ExprOp::Mul, &IntFolds::Mul);
    Put(ExprOp::Less, &IntFolds::Less);
    Put(ExprOp::EqEq, &IntFolds::EqEq);
    Put(ExprOp::Eq, &IntFolds::Eq);
    Put(ExprOp::PlusEq, &IntFolds::PlusEq);
    Put(ExprOp::Inc, &IntFolds::Inc);
  }
  ~FoldTableScope() {
    for (uint64_t i = 0; i < kFoldTableEntries; ++i) g_FrontEnd.foldTable[i].handler = saved_[i];
  }
  FoldTableScope(const FoldTableScope&) = delete;
  FoldTableScope& operator=(const FoldTableScope&) = delete;
  static void Put(int64_t code, FoldHandler h) { g_FrontEnd.foldTable[code].handler = h; }

 private:
  FoldHandler saved_[kFoldTableEntries];
};

// The variable record a named item of the tree gives the name, or null.
inline VarRecord* FindNamedVar(const BlockNode* first, const char* name) {
  for (const BlockNode* n = first; n != nullptr; n = n->next) {
    for (ExprOperand* e = n->items; e != nullptr; e = e->listNext) {
      auto* v = reinterpret_cast<VarRecord*>(e->origWords[0]);
      if (e->base.parsedKind == ItemNamed && IsRecord(v) && v->name != nullptr &&
          std::strcmp(v->name, name) == 0) {
        return v;
      }
      if (e == n->itemsLast) break;
    }
    if (VarRecord* v = FindNamedVar(n->firstChild, name)) return v;
  }
  return nullptr;
}

}  // namespace zav::frontend_test
