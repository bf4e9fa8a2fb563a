// "v = v op e" of a plain number v compiles as "v op= e" where e only reads
// numbers and binds tighter than op (x86-64): a double with +, -, * or /
// and e of ints and doubles, an int with +, - or * and e of ints. Every
// other form keeps its operation and assignment. The probe records the
// binary operations the statement walk asks for, in order.
#include <gtest/gtest.h>

#include <vector>

#include "codegen/codegen.h"
#include "statement_fixture.h"

namespace zav::codegen_test {
namespace {

class OperationProbe : public TYantCompiler {
 public:
  std::vector<int64_t> asked;
  int64_t BinaryOp(int64_t code, ExprNode* left, ExprNode* right) override {
    asked.push_back(code);
    return 1;
  }
};

TEST(SelfOperation, NumbersJoinedWithAQuietRightSideOperateInPlace) {
  using Codes = std::vector<int64_t>;
  enum Other { Double, Int };
  struct Row {
    const char* what;
    int64_t type;     // of v
    int64_t storage;  // of v
    int64_t op;
    // e: m op2 k (op2 0: m alone); m of the kind given, k the constant 2
    Other m;
    int64_t op2;
    Codes asked;
  } rows[] = {
      {"double + product", TypeCode::Float, Storage::Local, ExprOp::Plus, Double, ExprOp::Mul,
       {ExprOp::Mul, ExprOp::PlusEq}},
      {"double / variable", TypeCode::Float, Storage::Global, ExprOp::Div, Double, 0, {ExprOp::DivEq}},
      {"double + int", TypeCode::Float, Storage::Local, ExprOp::Plus, Int, 0, {ExprOp::PlusEq}},
      {"double - difference", TypeCode::Float, Storage::Local, ExprOp::Minus, Double, ExprOp::Minus,
       {ExprOp::Minus, ExprOp::Minus, ExprOp::Eq}},
      {"double * sum", TypeCode::Float, Storage::Local, ExprOp::Mul, Double, ExprOp::Plus,
       {ExprOp::Mul, ExprOp::Plus, ExprOp::Eq}},
      {"double / product", TypeCode::Float, Storage::Local, ExprOp::Div, Double, ExprOp::Mul,
       {ExprOp::Div, ExprOp::Mul, ExprOp::Eq}},
      {"double by reference", TypeCode::Float, Storage::ByRef, ExprOp::Plus, Double, 0,
       {ExprOp::Plus, ExprOp::Eq}},
      {"int - product", TypeCode::Int, Storage::Local, ExprOp::Minus, Int, ExprOp::Mul,
       {ExprOp::Mul, ExprOp::MinusEq}},
      {"int + bits", TypeCode::Int, Storage::Local, ExprOp::Plus, Int, ExprOp::And,
       {ExprOp::Plus, ExprOp::And, ExprOp::Eq}},
      {"int + double", TypeCode::Int, Storage::Local, ExprOp::Plus, Double, 0, {ExprOp::Plus, ExprOp::Eq}},
      {"int / int", TypeCode::Int, Storage::Local, ExprOp::Div, Int, 0, {ExprOp::Div, ExprOp::Eq}},
      {"int64", TypeCode::Int64, Storage::Local, ExprOp::Plus, Int, 0, {ExprOp::Plus, ExprOp::Eq}},
  };
  for (const Row& r : rows) {
    StatementFixtureOf<OperationProbe> t;
    OperationProbe* c = t.c();
    const int64_t kind = r.storage == Storage::Global  ? OperandKind::Global
                         : r.storage == Storage::ByRef ? OperandKind::RefParam
                                                       : OperandKind::Local;
    VarRecord* v = t.Var("v", r.type, r.storage);
    VarRecord* m = t.Var("m", r.m == Double ? TypeCode::Float : TypeCode::Int, Storage::Local);
    ExprOperand* a = t.Operator(ExprOp::Eq);
    ExprOperand* v2 = t.Named(v, kind);
    ExprOperand* p = t.Operator(r.op);
    ExprOperand* e = t.Named(m, OperandKind::Local);
    std::vector<ExprOperand*> items = {t.Named(v, kind), a, v2, p, e};
    if (r.op2 != 0) {
      items.push_back(t.Operator(r.op2));
      items.push_back(t.Const(2));
    }
    (void)t.Walk(t.Node(BlockKind::Statement, items));
    EXPECT_EQ(c->asked, r.asked) << r.what;
    // The items are the parser's again.
    EXPECT_EQ(a->base.code, ExprOp::Eq) << r.what;
    EXPECT_EQ(a->listNext, v2) << r.what;
    EXPECT_EQ(e->listPrev, p) << r.what;
  }
}

}  // namespace
}  // namespace zav::codegen_test
