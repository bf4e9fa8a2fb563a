// Stand-ins for the routines of later work that the operand services call:
// the operator dispatcher of the operator generators.
#include "codegen/codegen.h"
#include "codegen/detail/requests.h"
#include "codegen/operand_services.h"
#include "codegen/operations.h"
#include "codegen/operators_binary.h"

namespace zav {

namespace {

// The INT64 / INT slot pairs the binary generator takes, by their first
// slot, with the operator code it is given.
struct SlotOperator {
  int64_t slot;
  int64_t op;
};
constexpr SlotOperator kBinarySlots[] = {
    {37, 7},  {45, 8},  {61, 10}, {69, 11}, {77, 12},  {85, 13},  {93, 14},  {101, 15},
    {117, 17}, {125, 18}, {141, 20}, {149, 21}, {157, 22}, {21, 23}, {29, 24},
};
// The integer multiplication, division and remainder pairs.
constexpr SlotOperator kMulDivSlots[] = {{5, 26}, {13, 27}, {165, 25}};
constexpr int64_t kSlotEqFloat = 36;

}  // namespace

// Least form: DispatchOperator (the operator dispatcher of the operator
// generators); the integer slots of the binary generator and of the
// multiplication group, the floating-point assignment through the default
// form's typed operation or the native numeric conversion, 0 for every
// other slot.
int64_t DispatchOperator(TYantCompiler* c, int64_t slot, ExprOperand* destination, ExprOperand* source,
                         int64_t storage) {
  for (const SlotOperator& s : kBinarySlots) {
    if (slot == s.slot || slot == s.slot + 1) return GenBinaryOp(c, s.op, destination, source, storage);
  }
  for (const SlotOperator& s : kMulDivSlots) {
    if (slot == s.slot || slot == s.slot + 1) return GenMulDivMod(c, s.op, destination, source, storage);
  }
  if (slot == kSlotEqFloat) {
    if (IsNativeCode(c)) return ConvertNumeric(c, 0, TypeCode::CDouble, destination, source, 1);
    const int64_t savedOp = c->CurOperator;
    c->CurOperator = ExprOp::Eq;
    EmitHighOperation(c, static_cast<uint64_t>(slot), destination, source, storage);
    c->CurOperator = savedOp;
    return 1;
  }
  return 0;
}

}  // namespace zav
