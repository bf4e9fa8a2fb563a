// The ARM64 table of the target interface (codegen/target.h): the
// routines of this folder under the names the shared rooms call.
#include <cstdint>

#include "codegen/detail/frames.h"
#include "codegen/detail/requests.h"
#include "codegen/statements/statements.h"
#include "codegen/target.h"

namespace zav {

const TargetOps kArm64Target = {
    .routineReg = AsmReg::R11,
    .pushBytes = 16,
    .argFreeReg = AsmReg::Rsi,
    .StartEntry = gen_arm64::StartEntry,
    .StartExit = gen_arm64::StartExit,
    .LoaderBlock = gen_arm64::LoaderBlock,
    .BodyStartsAt = gen_arm64::BodyStartsAt,
    .ExtendResult = gen_arm64::ExtendResult,
    .ExtendReg = gen_arm64::ExtendReg,
    .CReturnExtend = gen_arm64::CReturnExtend,
    .LoadNarrowIntoPtrReg = gen_arm64::LoadNarrowIntoPtrReg,
    .CastToDouble = gen_arm64::CastToDouble,
    .CastToSingle = gen_arm64::CastToSingle,
    .LoadThroughPtrReg = gen_arm64::LoadThroughPtrReg,
    .StoreThroughPtrReg = gen_arm64::StoreThroughPtrReg,
    .PushResult = gen_arm64::PushResult,
    .PopResult = gen_arm64::PopResult,
    .AddImmToResult = gen_arm64::AddImmToResult,
    .LoadThroughResult = gen_arm64::LoadThroughResult,
    .LoadThroughResultWidth = gen_arm64::LoadThroughResultWidth,
    .StoreConstThroughResult = gen_arm64::StoreConstThroughResult,
    .StoreConstToFrame = gen_arm64::StoreConstToFrame,
    .CopyFrameWord = gen_arm64::CopyFrameWord,
    .SaveTypeRegs = gen_arm64::SaveTypeRegs,
    .RestoreTypeRegs = gen_arm64::RestoreTypeRegs,
    .KeepElementBase = gen_arm64::KeepElementBase,
    .TakeElementBase = gen_arm64::TakeElementBase,
    .ZeroCompare = gen_arm64::ZeroCompare,
    .ResultZeroTest = gen_arm64::ResultZeroTest,
    .StoreLogicalOutcome = gen_arm64::StoreLogicalOutcome,
    .StorePtrRegAtResult = gen_arm64::StorePtrRegAtResult,
    .StoreResultAtPtrReg = gen_arm64::StoreResultAtPtrReg,
    .StoreOffsetAddress = gen_arm64::StoreOffsetAddress,
    .LoadConstBaseIntoPtrReg = gen_arm64::LoadConstBaseIntoPtrReg,
    .StorePendingSlot = gen_arm64::StorePendingSlot,
    .StoreFuncAddress32 = gen_arm64::StoreFuncAddress32,
    .IntElementArgLoad = gen_arm64::IntElementArgLoad,
    .ResultStore = gen_arm64::ResultStore,
    .NativeExit = gen_arm64::NativeExit,
    .disarmCallBytes = kDisarmCallBytesArm64,
};

}  // namespace zav
