// The operator room's part of a compilation's context (compile_context.h):
// the conditional level stack, the logical tests' pending jump, the
// sites of an "||" chain and the index of the pending jump records.
#pragma once

#include "codegen/operators/conditional_logic.h"
#include "codegen/operators/jumps.h"
#include "codegen/operators/operator_groups.h"
#include "codegen/operators/operators_binary.h"

namespace zav {

struct OperatorsContext {
  CondLevelStack CondLevels{};
  LogicalTestState LogicalTests = {0, nullptr, -1, {}, {}, 0};
  OrJumpSiteList OrJumpSites{};
  // The temporary whose value the default form's last floating-point
  // operation stored and left in the float result register as well, and
  // the code position right after that operation (null: none). The next
  // operation takes it from the register only where the code position is
  // still that one and no ?:, && or || level is open
  // (operators_float_arith.cpp).
  const TempVarRecord* FloatHeldTemp = nullptr;
  uint64_t FloatHeldEnd = 0;
  // The length of that operation's store of the value into the temporary
  // where its code ends with it (the target's HeldStoreTail; 0 none), and
  // the same length once the next operation took the held value: an
  // operation that takes it as its left operand and stores its result back
  // into the same temporary takes that store back first, as nothing reads
  // the temporary in between.
  uint64_t FloatHeldTail = 0;
  uint64_t FloatHeldTakenTail = 0;
  // The temporary a double copy into the held temporary found held and
  // moved into the second float register before its load (null: none),
  // still there at FloatHeldEnd; once the next operation took the held
  // value, FloatSecondTaken names it for that operation alone, which reads
  // it from that register instead of through the temporary's store.
  const TempVarRecord* FloatSecondTemp = nullptr;
  const TempVarRecord* FloatSecondTaken = nullptr;
  // The store into that temporary its operation made right before it was
  // moved aside: the temporary, the store's length (0 none) and where it
  // begins (buffer size and module position), so that an operation that
  // reads the value from the second register and after which nothing
  // reads the temporary takes the store out.
  const TempVarRecord* FloatAsideTemp = nullptr;
  uint64_t FloatAsideTail = 0;
  uint64_t FloatAsideAt = 0;
  uint64_t FloatAsidePos = 0;
  // The object member (variable and member records) whose address the
  // result register held (or its object's, KeptMemberDisp) at the code position recorded with it (the
  // buffer size and the module position there; null none): where the load
  // of a double member copied into a held temporary left it. A statement's
  // last copy into the same member finds it still there where everything
  // emitted since leaves that register as it is (operators_float_arith.cpp).
  uint64_t KeptMemberVar = 0;
  uint64_t KeptMemberField = 0;
  uint64_t KeptMemberSize = 0;
  uint64_t KeptMemberPos = 0;
  // The member's offset where the load took it as its displacement (the
  // register then holds the object's address), else 0.
  int64_t KeptMemberDisp = 0;
  // The module code position where the branch of a comparison that was its
  // condition's whole ends (kCondDirect; 0 none), which TurnBranchBack
  // (operators_jumps.cpp) checks and clears.
  uint64_t WholeCompareEnd = 0;
  // The division report switch: -1 unread, 1 ZAV_NO_DIVNEG is set, 0 not.
  // Read at the compilation's first division and kept for the rest of it
  // (nothing in a compilation writes the environment).
  int64_t NoDivNegSetting = -1;
  // The pending jump records by label, once JumpList is long
  // (operators_jumps.cpp).
  JumpLabelIndex JumpLabels{};
  // The code position the latest recorded jump was pointed at (0 none
  // yet), which the operations that take back or blank their bytes check.
  uint64_t LatestLanding = 0;
  // The binary generators' latest unit (FinishCase): where it begins in
  // the code buffer and in the code, its length (0 none); and the int
  // operation of a slot and a constant it made with the unit before it.
  uint64_t LastUnitAt = 0;
  uint64_t LastUnitPos = 0;
  uint64_t LastUnitBytes = 0;
  TempOperationSite TempOperation{};
};

}  // namespace zav
