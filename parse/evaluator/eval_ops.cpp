// The evaluator's three built-in operation tables.
//
// The tables hold the executive's typed operations of the INT, FLOAT and
// STRING columns: signed 64-bit integers that wrap on overflow (a zero
// divisor leaves the left operand), doubles (a zero divisor divides by
// 1e-8) and 16-byte string slots. The arithmetic ones combine into the left
// operand, the comparisons and the logical ones store the integer 1 or 0
// into the left operand's first 8 bytes, the unary ones work in place. The
// binary arithmetic codes share the routines of the compound assignments.
//
// The evaluator calls a table word with its own arguments (left, right,
// evaluator) or (data, unaryContext); each word is a one-jump adapter that
// passes the operands on to the executive's routine and drops the rest.
#include "exec/exec.h"
#include "parse/evaluator/evaluator.h"

namespace zav {

EvalOpTable IntOpTable = {};
EvalOpTable FloatOpTable = {};
EvalOpTable StringOpTable = {};

namespace {

namespace Op = ExprOp;

using NumericBinary = void (*)(void* left, const void* right);
using NumericUnary = void (*)(void* operand);
using StringBinary = int64_t (*)(StringSlot* left, const StringSlot* right);

template <NumericBinary F>
void Binary(void* left, void* right, TEvaluator*) {
  F(left, right);
}

template <NumericUnary F>
void Unary(void* data, uint64_t) {
  F(data);
}

template <StringBinary F>
void String(void* left, void* right, TEvaluator*) {
  F(static_cast<StringSlot*>(left), static_cast<const StringSlot*>(right));
}

template <NumericUnary F>
BinaryEvalOp UnaryWord() {
  return reinterpret_cast<BinaryEvalOp>(reinterpret_cast<AnyHandler>(&Unary<F>));
}

}  // namespace

void FillIntOpTable(EvalOpTable* t) {
  BinaryEvalOp* o = t->op;
  o[Op::MulEq] = o[Op::Mul] = &Binary<COP_ExecMulEq_INT>;
  o[Op::DivEq] = o[Op::Div] = &Binary<ExecDivEq_INT>;
  o[Op::MinusEq] = o[Op::Minus] = &Binary<COP_ExecMinusEq_INT>;
  o[Op::PlusEq] = o[Op::Plus] = &Binary<COP_ExecPlusEq_INT>;
  o[Op::Eq] = &Binary<COP_ExecEq_INT>;
  o[Op::LogOr] = &Binary<ExecLogOr_INT>;
  o[Op::LogAnd] = &Binary<ExecLogAnd_INT>;
  o[Op::Bior] = &Binary<ExecBior_INT>;
  o[Op::Beor] = &Binary<ExecBeor_INT>;
  o[Op::And] = &Binary<ExecAnd_INT>;
  o[Op::NotEq] = &Binary<ExecNotEq_INT>;
  o[Op::EqEq] = &Binary<ExecEqEq_INT>;
  o[Op::MoreEq] = &Binary<ExecMoreEq_INT>;
  o[Op::NotMore] = &Binary<ExecNotMore_INT>;
  o[Op::More] = &Binary<COP_ExecMore_INT>;
  o[Op::LessEq] = &Binary<ExecLessEq_INT>;
  o[Op::NotLess] = &Binary<ExecNotLess_INT>;
  o[Op::Less] = &Binary<COP_ExecLess_INT>;
  o[Op::RShift] = &Binary<ExecRShift_INT>;
  o[Op::LShift] = &Binary<ExecLShift_INT>;
  o[Op::Mod] = &Binary<ExecMod_INT>;
  o[Op::UnPlus] = UnaryWord<ExecUnPlus_INT>();
  o[Op::Dec] = UnaryWord<ExecDec_INT>();
  o[Op::Inc] = UnaryWord<ExecInc_INT>();
  o[Op::LogNot] = UnaryWord<ExecLogNot_INT>();
  o[Op::UnNot] = UnaryWord<ExecUnNot_INT>();
  o[Op::UnMinus] = UnaryWord<ExecUnMinus_INT>();
}

void FillFloatOpTable() {
  BinaryEvalOp* o = FloatOpTable.op;
  o[Op::MulEq] = o[Op::Mul] = &Binary<ExecMulEq_FLOAT>;
  o[Op::DivEq] = o[Op::Div] = &Binary<ExecDivEq_FLOAT>;
  o[Op::MinusEq] = o[Op::Minus] = &Binary<ExecMinusEq_FLOAT>;
  o[Op::PlusEq] = o[Op::Plus] = &Binary<ExecPlusEq_FLOAT>;
  o[Op::Eq] = &Binary<COP_ExecEq_FLOAT>;
  o[Op::LogOr] = &Binary<ExecLogOr_FLOAT>;
  o[Op::LogAnd] = &Binary<ExecLogAnd_FLOAT>;
  o[Op::NotEq] = &Binary<ExecNotEq_FLOAT>;
  o[Op::EqEq] = &Binary<ExecEqEq_FLOAT>;
  o[Op::MoreEq] = &Binary<ExecMoreEq_FLOAT>;
  o[Op::NotMore] = &Binary<ExecNotMore_FLOAT>;
  o[Op::More] = &Binary<ExecMore_FLOAT>;
  o[Op::LessEq] = &Binary<ExecLessEq_FLOAT>;
  o[Op::NotLess] = &Binary<ExecNotLess_FLOAT>;
  o[Op::Less] = &Binary<ExecLess_FLOAT>;
  o[Op::Mod] = &Binary<ExecMod_FLOAT>;
  o[Op::UnPlus] = UnaryWord<ExecUnPlus_FLOAT>();
  o[Op::Dec] = UnaryWord<ExecDec_FLOAT>();
  o[Op::Inc] = UnaryWord<ExecInc_FLOAT>();
  o[Op::LogNot] = UnaryWord<ExecLogNot_FLOAT>();
  o[Op::UnNot] = UnaryWord<ExecUnNot_FLOAT>();
  o[Op::UnMinus] = UnaryWord<ExecUnMinus_FLOAT>();
}

void FillStringOpTable() {
  BinaryEvalOp* o = StringOpTable.op;
  o[Op::PlusEq] = &String<ExecPlusEq_STRING>;
  o[Op::Eq] = &String<ExecEq_STRING>;
  o[Op::NotEq] = &String<ExecNotEq_STRING>;
  o[Op::EqEq] = &String<ExecEqEq_STRING>;
}

}  // namespace zav
