// The ARM64 table of the target interface (codegen/target.h): the
// routines of this folder under the names the shared rooms call.
#include <cstdint>

#include "codegen/detail/frames.h"
#include "codegen/detail/operation_words.h"
#include "codegen/detail/requests.h"
#include "codegen/detail/statements.h"
#include "codegen/expressions/keyword_operators.h"
#include "codegen/statements/statements.h"
#include "codegen/target.h"

namespace zav {

namespace {

uint64_t LoadLocalSigned(uint8_t* out, int64_t type, int64_t offset) {
  return gen_arm64::LoadLocalSigned(out, type, static_cast<uint64_t>(offset));
}

}  // namespace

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
    .JumpPlaceholder = gen_arm64::JumpPlaceholder,
    .JumpAimed = gen_arm64::JumpAimed,
    .AimJumpAt = gen_arm64::AimJumpAt,
    .CondJumpPlaceholder = gen_arm64::CondJumpPlaceholder,
    .CondJumpAimed = gen_arm64::CondJumpAimed,
    .CondJumpShort = gen_arm64::CondJumpShort,
    .BranchReaches = gen_arm64::BranchReaches,
    .PatchJumpHere = gen_arm64::PatchJumpHere,
    .PatchShortJump = gen_arm64::PatchShortJump,
    .RecordedJumpField = gen_arm64::RecordedJumpField,
    .PatchRecordedJump = gen_arm64::PatchRecordedJump,
    .PadNops = gen_arm64::PadNops,
    .minStretch = kMinArmStretch,
    .shortCondJumpBytes = 4,
    .jumpBytes = 4,
    .jumpFieldAt = 0,
    .jumpOriginAt = 0,
    .AimCondJumpAt = gen_arm64::AimCondJumpAt,
    .MovResultToPtrReg = gen_arm64::MovResultToPtrReg,
    .KeepRightResult = gen_arm64::KeepRightResult,
    .KeptRightZeroTest = gen_arm64::KeptRightZeroTest,
    .LeftZeroJump = gen_arm64::LeftZeroJump,
    .leftZeroJumpAt = gen_arm64::kLeftZeroJumpAt,
    .MulScratch = gen_arm64::MulScratch,
    .LoadScratchConst = gen_arm64::LoadScratchConst,
    .Divide = gen_arm64::Divide,
    .ExtendResultByType = gen_arm64::ExtendResultWord,
    .DivNegReport = gen_arm64::DivNegReport,
    .ClearFrameSlot = gen_arm64::ClearFrameSlot,
    .TempAddress = gen_arm64::TempAddress,
    .MoveGroup = gen_arm64::MoveGroup,
    .StringFixup = gen_arm64::StringFixup,
    .SequenceJump = gen_arm64::SequenceJump,
    .PatchSequenceJump = gen_arm64::PatchSequenceJump,
    .DoubleSubInPlace = gen_arm64::DoubleSubInPlaceAt,
    .InPlaceNot = gen_arm64::InPlaceNot,
    .InPlaceNeg = gen_arm64::InPlaceNeg,
    .InPlaceFlipSign = gen_arm64::InPlaceFlipSign,
    .StoreStaticTemp = gen_arm64::StoreStaticTemp,
    .TruncateIntoFrame = gen_arm64::TruncateIntoFrame,
    .CopyDestFromResult = gen_arm64::CopyDestFromResult,
    .CopyFromResult = gen_arm64::CopyFromResult,
    .localCopyLimit = 0x8000,
    .QueryRepack = EmitQueryRepack,
    .LoadResultImm = gen_arm64::LoadResultImm,
    .IntToDoubleBits = gen_arm64::IntToDoubleBits,
    .DoubleBitsToInt = gen_arm64::DoubleBitsToInt,
    .KeepConverted = gen_arm64::KeepConverted,
    .StoreKeptThroughResult = gen_arm64::StoreKeptThroughResult,
    .AddResultPayload = gen_arm64::AddResultPayload,
    .TypeEmptyCell = gen_arm64::TypeEmptyCell,
    .MovFromSp = gen_arm64::MovFromSp,
    .CellTypeBranch = gen_arm64::CellTypeBranch,
    .cellTypeBranchAt = 8,
    .PatchCellTypeBranch = gen_arm64::PatchCellTypeBranch,
    .ZeroFillFrame = gen_arm64::ZeroFillFrame,
    .ObjectMemberAddress = gen_arm64::ObjectMemberAddress,
    .ClearResultWord = gen_arm64::ClearResultWord,
    .ArenaMemberDeref = gen_arm64::ArenaMemberDeref,
    .OwnFrameEntry = gen_arm64::OwnFrameEntryAt,
    .OwnFrameExit = gen_arm64::OwnFrameExitAt,
    .FrameRecordStore = nullptr,
    .FrameRecordClear = nullptr,
    .ScriptReturn = gen_arm64::ScriptReturn,
    .CallLoadedEntry = gen_arm64::CallLoadedEntry,
    .StoreObjectTable = gen_arm64::StoreObjectTable,
    .OperandZeroTest = gen_arm64::OperandZeroTest,
    .LoadLocalSigned = LoadLocalSigned,
};

}  // namespace zav
