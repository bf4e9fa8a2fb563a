// The x86-64 table of the target interface (codegen/target.h): the
// routines of this folder under the names the shared rooms call.
#include <cstdint>

#include "codegen/detail/frames.h"
#include "codegen/detail/requests.h"
#include "codegen/detail/statements.h"
#include "codegen/statements/statements.h"
#include "codegen/target.h"

namespace zav {

namespace {

// Fits the x86-64 exit to the signature of the table's NativeExit entry. The function record is
// left unnamed because the exit here is built from the frame size alone. The wrapper sits in an
// unnamed namespace of zav, so the bare name in kX64Target picks this four-parameter form and not
// the three-parameter one of gen_x64.
uint64_t NativeExit(uint8_t* out, const FuncRecord*, uint64_t frameSize, uint64_t* site) {
  // The count returned is that of the bytes written at out. The position left in *site is counted
  // from out as well, not from the start of the module's code, so a caller that keeps it for the
  // later frame size patch has to add where out itself lies.
  return gen_x64::NativeExit(out, frameSize, site);
}

// Needed because the table passes a 64-bit offset while the x86-64 routine takes the 32-bit
// displacement an [rbp + offset] operand can hold. The offset must therefore lie within the signed
// 32-bit range: -8 or 4096 arrives unchanged, while 4294967312 (2^32 + 16) would arrive as 16.
uint64_t LoadLocalSigned(uint8_t* out, int64_t type, int64_t offset) {
  // The gen_x64 qualifier matters: without it the name would find this wrapper again, whose
  // parameters accept the same arguments, and the call would recurse without end.
  return gen_x64::LoadLocalSigned(out, type, static_cast<int32_t>(offset));
}

}  // namespace

// Designated initialisers must follow the order in which TargetOps declares its members, so a new
// entry goes at its declared place. The plain numbers describe encodings and must change with the
// routines that write them. A jmp rel32 is one opcode byte and a 4-byte field: jumpBytes is 5, the
// field starts at byte 1, and the distance counts from byte 5, so a target 20 bytes past the
// jump's first byte is stored as 15. Likewise routineReg is rax because CallLoadedEntry writes
// call rax. UINT64_MAX as localCopyLimit is a bound no 64-bit size exceeds.
const TargetOps kX64Target = {
    .routineReg = AsmReg::Rax,
    .pushBytes = 8,
    .argFreeReg = AsmReg::Rax,
    .ripRelative = true,
    .StartEntry = gen_x64::StartEntry,
    .StartExit = gen_x64::StartExit,
    .LoaderBlock = gen_x64::LoaderBlock,
    .BodyStartsAt = gen_x64::BodyStartsAt,
    .ExtendResult = gen_x64::ExtendResult,
    .ExtendReg = gen_x64::ExtendReg,
    .CReturnExtend = gen_x64::CReturnExtend,
    .LoadNarrowIntoPtrReg = gen_x64::LoadNarrowIntoPtrReg,
    .CastToDouble = gen_x64::CastToDouble,
    .CastToSingle = gen_x64::CastToSingle,
    .LoadThroughPtrReg = gen_x64::LoadThroughPtrReg,
    .StoreThroughPtrReg = gen_x64::StoreThroughPtrReg,
    .PushResult = gen_x64::PushResult,
    .PopResult = gen_x64::PopResult,
    .AddImmToResult = gen_x64::AddImmToResult,
    .LoadThroughResult = gen_x64::LoadThroughResult,
    .LoadThroughResultWidth = gen_x64::LoadThroughResultWidth,
    .StoreConstThroughResult = gen_x64::StoreConstThroughResult,
    .StoreConstToFrame = gen_x64::StoreConstToFrame,
    .CopyFrameWord = gen_x64::CopyFrameWord,
    .SaveTypeRegs = gen_x64::SaveTypeRegs,
    .RestoreTypeRegs = gen_x64::RestoreTypeRegs,
    .KeepElementBase = gen_x64::KeepElementBase,
    .TakeElementBase = gen_x64::TakeElementBase,
    .ZeroCompare = gen_x64::ZeroCompare,
    .ResultZeroTest = gen_x64::ResultZeroTest,
    .StoreLogicalOutcome = gen_x64::StoreLogicalOutcome,
    .StorePtrRegAtResult = gen_x64::StorePtrRegAtResult,
    .StoreResultAtPtrReg = gen_x64::StoreResultAtPtrReg,
    .StoreOffsetAddress = gen_x64::StoreOffsetAddress,
    .LoadConstBaseIntoPtrReg = gen_x64::LoadConstBaseIntoPtrReg,
    .StorePendingSlot = gen_x64::StorePendingSlot,
    .StoreFuncAddress32 = gen_x64::StoreFuncAddress32,
    .IntElementArgLoad = gen_x64::IntElementArgLoad,
    .ResultStore = gen_x64::ResultStore,
    .NativeExit = NativeExit,
    .disarmCallBytes = kDisarmCallBytesX64,
    .JumpPlaceholder = gen_x64::JumpPlaceholder,
    .JumpAimed = gen_x64::JumpAimed,
    .AimJumpAt = gen_x64::AimJumpAt,
    .CondJumpPlaceholder = gen_x64::CondJumpPlaceholder,
    .CondJumpAimed = gen_x64::CondJumpAimed,
    .CondJumpShort = gen_x64::CondJumpShort,
    .BranchReaches = gen_x64::BranchReaches,
    .PatchJumpHere = gen_x64::PatchJumpHere,
    .PatchShortJump = gen_x64::PatchShortJump,
    .RecordedJumpField = gen_x64::RecordedJumpField,
    .PatchRecordedJump = gen_x64::PatchRecordedJump,
    .PadNops = gen_x64::PadNops,
    .minStretch = kMinX64Stretch,
    .shortCondJumpBytes = 2,
    .jumpBytes = 5,
    .jumpFieldAt = 1,
    .jumpOriginAt = 5,
    .AimCondJumpAt = gen_x64::AimCondJumpAt,
    .MovResultToPtrReg = gen_x64::MovResultToPtrReg,
    .KeepRightResult = gen_x64::KeepRightResult,
    .KeptRightZeroTest = gen_x64::KeptRightZeroTest,
    .LeftZeroJump = gen_x64::LeftZeroJump,
    .leftZeroJumpAt = gen_x64::kLeftZeroJumpAt,
    .MulScratch = gen_x64::MulScratch,
    .LoadScratchConst = gen_x64::LoadScratchConst,
    .Divide = gen_x64::Divide,
    .ExtendResultByType = gen_x64::ExtendResultByType,
    .DivNegReport = gen_x64::DivNegReport,
    .ClearFrameSlot = gen_x64::ClearFrameSlot,
    .TempAddress = gen_x64::TempAddress,
    .MoveGroup = gen_x64::MoveGroup,
    .StringFixup = gen_x64::StringFixup,
    .SequenceJump = gen_x64::SequenceJump,
    .PatchSequenceJump = gen_x64::PatchSequenceJump,
    .DoubleSubInPlace = gen_x64::DoubleSubInPlaceAt,
    .InPlaceNot = gen_x64::InPlaceNot,
    .InPlaceNeg = gen_x64::InPlaceNeg,
    .InPlaceFlipSign = gen_x64::InPlaceFlipSign,
    .StoreStaticTemp = gen_x64::StoreStaticTemp,
    .TruncateIntoFrame = gen_x64::TruncateIntoFrame,
    .CopyDestFromResult = gen_x64::CopyDestFromResult,
    .CopyFromResult = gen_x64::CopyFromResult,
    .localCopyLimit = UINT64_MAX,
    .QueryRepack = gen_x64::QueryRepack,
    .LoadResultImm = gen_x64::LoadResultImm,
    .IntToDoubleBits = gen_x64::IntToDoubleBits,
    .DoubleBitsToInt = gen_x64::DoubleBitsToInt,
    .KeepConverted = gen_x64::KeepConverted,
    .StoreKeptThroughResult = gen_x64::StoreKeptThroughResult,
    .AddResultPayload = gen_x64::AddResultPayload,
    .TypeEmptyCell = gen_x64::TypeEmptyCell,
    .MovFromSp = gen_x64::MovFromSp,
    .CellTypeBranch = gen_x64::CellTypeBranch,
    .cellTypeBranchAt = 6,
    .PatchCellTypeBranch = gen_x64::PatchCellTypeBranch,
    .ZeroFillFrame = gen_x64::ZeroFillFrame,
    .ObjectMemberAddress = gen_x64::ObjectMemberAddress,
    .ClearResultWord = gen_x64::ClearResultWord,
    .ArenaMemberDeref = gen_x64::ArenaMemberDeref,
    .OwnFrameEntry = gen_x64::OwnFrameEntryAt,
    .OwnFrameExit = gen_x64::OwnFrameExitAt,
    .FrameRecordStore = gen_x64::FrameRecordStore,
    .FrameRecordClear = gen_x64::FrameRecordClear,
    .ScriptReturn = gen_x64::ScriptReturn,
    .CallLoadedEntry = gen_x64::CallLoadedEntry,
    .StoreObjectTable = gen_x64::StoreObjectTable,
    .ConvertForStore = gen_x64::ConvertForStore,
    .SelectUnsigned = gen_x64::SelectUnsigned,
    .LoadConst64 = gen_x64::LoadConst64,
    .DataRef = gen_x64::DataRef,
    .OperandZeroTest = gen_x64::OperandZeroTest,
    .LoadLocalSigned = LoadLocalSigned,
};

}  // namespace zav
