// The operator dispatcher: which generator an operation code (ScrCop) or
// an ExprOp reaches, and with which code.
//
// The table is the whole rule. A row of the typed-operation table starts
// at 1 + 8 x row; its INT64 column is the odd code 4 above the start, the
// INT column the even one after it, FLOAT the code below the pair. Only
// the codes listed have native code (the compiler's NativeOpTable carries
// exactly these); any other code reaches nothing.
#include <initializer_list>

#include "codegen/operators/materialize.h"
#include "codegen/operators/conditional_logic.h"
#include "codegen/operators/operations.h"
#include "codegen/operators/operators_binary.h"

#include "codegen/classes/classify.h"
#include "codegen/operands/operands.h"
namespace zav {

namespace {

using G = OpGenerator;

struct RouteRow {
  uint64_t scrCop;
  OpRoute route;
};

// In the order the dispatcher compares them (no code is in two rows).
constexpr RouteRow kRoutes[] = {
    {38, {G::Binary, 7}},   {37, {G::Binary, 7}},            // Eq INT, INT64
    {54, {G::Logical, 9}},  {53, {G::Logical, 9}},           // LogAnd
    {46, {G::Binary, 8}},   {45, {G::Binary, 8}},            // LogOr
    {94, {G::Binary, 14}},  {93, {G::Binary, 14}},           // EqEq
    {86, {G::Binary, 13}},  {85, {G::Binary, 13}},           // NotEq
    {126, {G::Binary, 18}}, {125, {G::Binary, 18}},          // LessEq
    {102, {G::Binary, 15}}, {101, {G::Binary, 15}},          // MoreEq
    {142, {G::Binary, 20}}, {141, {G::Binary, 20}},          // Less
    {118, {G::Binary, 17}}, {117, {G::Binary, 17}},          // More
    {158, {G::Binary, 22}}, {157, {G::Binary, 22}},          // LShift
    {150, {G::Binary, 21}}, {149, {G::Binary, 21}},          // RShift
    {78, {G::Binary, 12}},  {77, {G::Binary, 12}},           // And
    {70, {G::Binary, 11}},  {69, {G::Binary, 11}},           // Beor
    {62, {G::Binary, 10}},  {61, {G::Binary, 10}},           // Bior
    {30, {G::Binary, 24}},  {29, {G::Binary, 24}},           // PlusEq
    {22, {G::Binary, 23}},  {21, {G::Binary, 23}},           // MinusEq
    {6, {G::MulDivMod, 26}},   {5, {G::MulDivMod, 26}},      // MulEq
    {14, {G::MulDivMod, 27}},  {13, {G::MulDivMod, 27}},     // DivEq
    {166, {G::MulDivMod, 25}}, {165, {G::MulDivMod, 25}},    // Mod
    {106, {G::Unary, 38}},  {105, {G::Unary, 38}},           // logical not
    {198, {G::Unary, 35}},  {197, {G::Unary, 35}},           // Inc
    {206, {G::Unary, 34}},  {205, {G::Unary, 34}},           // Dec
    {182, {G::Unary, 40}},                                   // UnMinus INT
    {174, {G::Unary, 39}},                                   // UnNot INT
    {180, {G::FloatNeg, 0}},                                 // UnMinus FLOAT
    {181, {G::IntNeg, 0}},                                   // UnMinus INT64
    {173, {G::BitNot, 0}},                                   // UnNot INT64
    {204, {G::Operator34, 34}},                              // Dec FLOAT
    {36, {G::FloatAssign, 0}},                               // Eq FLOAT
    {140, {G::FloatRelational, 20}},                         // Less FLOAT
    {116, {G::FloatRelational, 17}},                         // More FLOAT
    {124, {G::FloatRelational, 18}},                         // LessEq FLOAT
    {100, {G::FloatRelational, 15}},                         // MoreEq FLOAT
    {92, {G::FloatEquality, 0}},                             // EqEq FLOAT
    {84, {G::FloatEquality, 1}},                             // NotEq FLOAT
    {28, {G::FloatAdd, 6}},                                  // PlusEq FLOAT
    {20, {G::FloatMulDivSub, 5}},                            // MinusEq FLOAT
    {4, {G::FloatMulDivSub, 3}},                             // MulEq FLOAT
    {12, {G::FloatMulDivSub, 4}},                            // DivEq FLOAT
    {35, {G::VectorAssign, 0}}, {34, {G::VectorAssign, 0}},  // Eq columns 2 and 1
};

// The rows above indexed by their code, so that a dispatch reads one
// cell instead of walking the rows (a materialisation dispatches for every
// temporary it fills). Codes past the last row reach nothing.
constexpr uint64_t kRouteCodes = 256;

struct IndexedRoute {
  OpGenerator generator = G::None;
  int8_t code = 0;
};

struct RouteIndex {
  IndexedRoute routes[kRouteCodes];
};

constexpr RouteIndex BuildRouteIndex() {
  RouteIndex index{};
  for (const RouteRow& row : kRoutes) {
    index.routes[row.scrCop].generator = row.route.generator;
    index.routes[row.scrCop].code = static_cast<int8_t>(row.route.code);
  }
  return index;
}

constexpr bool RoutesFitTheIndex() {
  for (const RouteRow& row : kRoutes) {
    if (row.scrCop >= kRouteCodes || row.route.code < 0 || row.route.code > 127) return false;
    uint64_t rows = 0;
    for (const RouteRow& other : kRoutes) rows += other.scrCop == row.scrCop ? 1 : 0;
    if (rows != 1) return false;
  }
  return true;
}
static_assert(RoutesFitTheIndex(), "every code in one row, every code and handed code within the index");

constexpr RouteIndex kRouteByCode = BuildRouteIndex();

// Calls the generator of a route.
int64_t CallGenerator(TYantCompiler* c, OpRoute r, ExprOperand* left, ExprOperand* right,
                      int64_t storage) {
  switch (r.generator) {
    case G::Binary: return GenBinaryOp(c, r.code, left, right, storage);
    case G::Logical: return GenLogicalOp(c, left, right, storage);
    case G::MulDivMod: return GenMulDivMod(c, r.code, left, right, storage);
    case G::Unary: return GenUnaryGroup(c, r.code, left, storage);
    case G::Operator34: return GenOperator34(c, r.code, left, storage);
    case G::FloatAssign: return GenFloatAssign(c, left, right, storage);
    case G::FloatRelational: return GenFloatRelational(c, r.code, left, right, storage);
    case G::FloatEquality: return GenFloatEquality(c, left, right, storage, r.code);
    case G::FloatAdd: return GenFloatAdd(c, r.code, left, right, storage);
    case G::FloatMulDivSub: return GenFloatMulDivSub(c, r.code, left, right, storage);
    case G::BitNot: return GenBitNot(c, left, storage);
    case G::IntNeg: return GenIntNeg(c, left, storage);
    case G::FloatNeg: return GenFloatNeg(c, left, storage);
    case G::VectorAssign: return GenVectorAssign(c, left, right, storage);
    case G::None: break;
  }
  return 0;
}

template <OpGenerator Gen, int64_t Code>
int64_t Entry(TYantCompiler* c, ExprOperand* left, ExprOperand* right, int64_t storage) {
  return CallGenerator(c, OpRoute{Gen, Code}, left, right, storage);
}

constexpr DirectEntry kDirectEntries[] = {
    {G::Binary, 7, Entry<G::Binary, 7>},     {G::Binary, 8, Entry<G::Binary, 8>},
    {G::Binary, 10, Entry<G::Binary, 10>},   {G::Binary, 11, Entry<G::Binary, 11>},
    {G::Binary, 12, Entry<G::Binary, 12>},   {G::Binary, 13, Entry<G::Binary, 13>},
    {G::Binary, 14, Entry<G::Binary, 14>},   {G::Binary, 15, Entry<G::Binary, 15>},
    {G::Binary, 17, Entry<G::Binary, 17>},   {G::Binary, 18, Entry<G::Binary, 18>},
    {G::Binary, 20, Entry<G::Binary, 20>},   {G::Binary, 21, Entry<G::Binary, 21>},
    {G::Binary, 22, Entry<G::Binary, 22>},   {G::Binary, 23, Entry<G::Binary, 23>},
    {G::Binary, 24, Entry<G::Binary, 24>},
    {G::MulDivMod, 25, Entry<G::MulDivMod, 25>}, {G::MulDivMod, 26, Entry<G::MulDivMod, 26>},
    {G::MulDivMod, 27, Entry<G::MulDivMod, 27>},
    {G::Unary, 34, Entry<G::Unary, 34>},     {G::Unary, 35, Entry<G::Unary, 35>},
    {G::Unary, 38, Entry<G::Unary, 38>},     {G::Unary, 39, Entry<G::Unary, 39>},
    {G::Unary, 40, Entry<G::Unary, 40>},
    {G::Operator34, 34, Entry<G::Operator34, 34>},
    {G::Logical, 9, Entry<G::Logical, 9>},
    {G::FloatAssign, 0, Entry<G::FloatAssign, 0>},
    {G::FloatRelational, 15, Entry<G::FloatRelational, 15>},
    {G::FloatRelational, 17, Entry<G::FloatRelational, 17>},
    {G::FloatRelational, 18, Entry<G::FloatRelational, 18>},
    {G::FloatRelational, 20, Entry<G::FloatRelational, 20>},
    {G::FloatEquality, 0, Entry<G::FloatEquality, 0>},
    {G::FloatAdd, 6, Entry<G::FloatAdd, 6>},
    {G::FloatMulDivSub, 3, Entry<G::FloatMulDivSub, 3>},
    {G::FloatMulDivSub, 4, Entry<G::FloatMulDivSub, 4>},
    {G::FloatMulDivSub, 5, Entry<G::FloatMulDivSub, 5>},
    {G::VectorAssign, 0, Entry<G::VectorAssign, 0>},
};

bool In(int64_t v, std::initializer_list<int64_t> set) {
  for (int64_t s : set) {
    if (s == v) return true;
  }
  return false;
}

}  // namespace

OpRoute DispatchRoute(uint64_t scrCop) {
  if (scrCop >= kRouteCodes) return OpRoute{G::None, 0};
  const IndexedRoute& r = kRouteByCode.routes[scrCop];
  return OpRoute{r.generator, r.code};
}

int64_t DispatchOperator(TYantCompiler* c, uint64_t scrCop, ExprOperand* left, ExprOperand* right,
                         int64_t storage) {
  return CallGenerator(c, DispatchRoute(scrCop), left, right, storage);
}

int64_t ApplyOperator(TYantCompiler* c, int64_t op, ExprOperand* left, ExprOperand* right) {
  // 1. The operand types, from their kinds (a constant's kind is its type).
  c->LeftType = left != nullptr && OperandKindOf(left) != 0 ? OperandKindOf(left) : TypeCode::Int;
  c->RightType = right != nullptr && OperandKindOf(right) != 0 ? OperandKindOf(right) : TypeCode::Int;
  // 2. A right operand of kind 0 has no storage.
  const int64_t storage = right != nullptr && OperandKindOf(right) == 0 ? int64_t{StorageCode::Constant} : 0;
  // 3 to 5. The generator, the ExprOp as it came.
  if (In(op, {7, 24, 23, 6, 5, 14, 13, 20, 17, 18, 15, 8, 12, 11, 10, 22, 21})) {
    (void)GenBinaryOp(c, op, left, right, storage);  // its errors are its own
    return 1;
  }
  if (op == ExprOp::LogAnd) {
    (void)GenLogicalOp(c, left, right, storage);
    return 1;
  }
  if (In(op, {26, 3, 27, 4, 25})) {
    (void)GenMulDivMod(c, op, left, right, storage);
    return 1;
  }
  return 0;
}

const DirectEntry* DirectEntries(uint64_t* count) {
  *count = sizeof kDirectEntries / sizeof kDirectEntries[0];
  return kDirectEntries;
}

}  // namespace zav
