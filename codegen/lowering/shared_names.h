// Codegen's lowest floor, part two: the names the back ends share with
// the rooms above them, declared here so that a back end takes them
// without a room's header. Records, codes and constants are defined here;
// the routines are only declared, and each keeps its body in the room
// named beside its group, whose header includes this one.
#pragma once

#include <cstddef>
#include <cstdint>

#include "codegen/compiler/compiler.h"
#include "codegen/records.h"

namespace zav {

// ---------------------------------------------------------------------------
// The temporaries' record and the C ABI classes (classes/classify.h asks the questions)
// ---------------------------------------------------------------------------

// The record of one temporary variable, in the frame of the function being
// compiled or in the module's data area. The result records of member
// access (operand kinds 20 and 21) begin with the same three words that
// matter here: type, and at the same offsets, level and pointee.
struct TempVarRecord {
  int64_t type;             // type code of the value held now
  int64_t allocType;        // type code the record was made for (the cache key)
  int64_t family;           // family 0-3 of allocType (local temporaries only)
  int64_t offset;           // frame offset, or data-area offset of a static one
  ClassRecord* classRecord; // class of an object value held
  uint8_t isFrameTemp;      // 1 frame slot, 0 data-area slot
  uint8_t inUse;            // 1 while handed out
  uint8_t objectRef;        // 1 for an object-reference temporary of member access
  uint8_t pinned;           // 1: never released or cached
  uint8_t statementNew;     // 1: a new's object temporary, cached apart and given to no other use
  uint8_t freshObject;      // 1: holds the object its new just made, which no script code has seen
  uint8_t pad0[2];
  int64_t level;            // pointer level of the value held
  int64_t pointee;          // pointee type of a 769 value, the type of a C-typed one, else 0
  int64_t dims;             // array dimensions, read like a VarRecord's
  int64_t* dimList;
  TempVarRecord* nextFree;  // link in a cache list or the pending list
  TempVarRecord* nextTemp;  // link in the function's list of temporaries
};
static_assert(sizeof(TempVarRecord) == 96);
static_assert(offsetof(TempVarRecord, offset) == 24 && offsetof(TempVarRecord, isFrameTemp) == 40 &&
              offsetof(TempVarRecord, pinned) == 43 && offsetof(TempVarRecord, level) == 48 &&
              offsetof(TempVarRecord, pointee) == 56 && offsetof(TempVarRecord, dims) == 64 &&
              offsetof(TempVarRecord, nextFree) == 80 && offsetof(TempVarRecord, nextTemp) == 88);

// Floating-point class of a value.
namespace FloatClass {
enum : int64_t {
  None = 0,
  Double = 1,  // 64-bit, in a d register (an xmm register on x86-64)
  Single = 2,  // 32-bit, in an s register
  Hfa = 3,     // a struct variable that is a homogeneous floating-point aggregate
};
}  // namespace FloatClass

// How a struct returned by value travels.
namespace StructReturn {
enum : int64_t {
  None = 0,
  Memory = 1,       // through a hidden result pointer (one integer argument register on x86-64)
  IntRegs = 2,      // in one or two integer result registers
  Unsupported = 3,  // up to 16 bytes with a floating-point member, or packed
  Hfa = 4,          // ARM64: one member in each of v0 to v(n-1)
};
}  // namespace StructReturn

// Member count 1-4 of a homogeneous floating-point aggregate (own members
// only, all 64-bit or all 32-bit, the instance size exactly covered), else
// 0; *single (when given) becomes 1 for 32-bit members, 0 for 64-bit ones.
int64_t HfaMemberCount(const ClassRecord* cls, int64_t* single);

// The variable's FloatClass; 0 for parameters (they travel in integer
// registers) and for locals of struct type.
int64_t VarFloatClass(const VarRecord* v);
// The FloatClass of a parameter of a C function (FuncIsCImport): its
// type's, since C takes doubles and floats in the floating-point
// registers; 0 for pointers, arrays and parameters by reference.
int64_t CParamFloatClass(const VarRecord* v);

// The first record along the base links (from 4096 up, at most 64 steps)
// whose instance size is set, else the last one reached. The function
// form follows the declaration links to the declaration that carries the
// parameter list.
const ClassRecord* FindSizedBaseClass(const ClassRecord* cls);
const FuncRecord* FindSizedBaseClass(const FuncRecord* f);

// ---------------------------------------------------------------------------
// Load bases, short jumps and the run-time form's convention (operands/operands.h)
// ---------------------------------------------------------------------------

// Base of EmitX86NarrowLoad's memory operand.
namespace LoadBase {
enum : int64_t {
  Rax = 0,
  Rip = 1,
  ThreadContext = 2,  // r13
  Frame = 3,          // rbp (any other selector too)
};
}  // namespace LoadBase

// x86 short-jump opcodes the generators name conditions by.
namespace ShortJump {
enum : uint8_t {
  Jb = 0x72,
  Je = 0x74,
  Jne = 0x75,
  Ja = 0x77,
  Jl = 0x7C,
  Jge = 0x7D,
  Jle = 0x7E,
  Jg = 0x7F,
  Jmp = 0xEB,
};
}  // namespace ShortJump
inline constexpr const char* kMsgArenaPhaseD =
    "arena pointer dereference: not supported on ARM64 yet (arena phase D)";

// The calling convention of the target the run-time form calls with:
// 1 x86-64 Windows, 2 x86-64 System V, 3 ARM64.
namespace TargetConv {
enum : int64_t { Windows = 1, SystemV = 2, Arm64 = 3 };
}  // namespace TargetConv
int64_t TargetKind();

// ---------------------------------------------------------------------------
// The service slots and disarm calls of statements (statements/statements.h)
// ---------------------------------------------------------------------------

// The bytes of one disarm call (the service load and the call).
constexpr uint64_t kDisarmCallBytesX64 = 17;
constexpr uint64_t kDisarmCallBytesArm64 = 12;

// The service table entries the statement code calls (ExecServiceTable
// byte offsets, reached through kEftServiceTable of codegen/shared_layout.h).
constexpr int64_t kServiceTryArm = 872;
constexpr int64_t kServiceTryDisarm = 880;
constexpr int64_t kServiceSetJmp = 888;
constexpr int64_t kServiceForeachStep = 224;  // ForeachStep's own slot

// ---------------------------------------------------------------------------
// The frame words of a FuncRecord (functions/functions.h)
// ---------------------------------------------------------------------------

// The function compiler's words sit in the function's extra words
// (FuncExtraWords). BodyStackSize
// is FuncWord::EndFrameSize (the frame size when the body's compilation
// ended); PreMeasure and LateBound are the front end's fields preMeasure
// and lateBound.
namespace FrameWord {
enum : size_t {
  OwnFrameSize = 0,      // bytes of the frame an OwnFrame function allocates
  ParamSize,             // sum of the parameter slots
  OwnFrame,              // flags: nonzero allocates an own frame; 0x4000 without its entry;
                         // 1 starts OwnFrameSize at 32 (the front end sets it)
  End
};
}  // namespace FrameWord
static_assert(FrameWord::End <= kFuncPartEntryWord && kFuncPartEntryWord < kFuncExtraWordCount - 1);  // the last word is the call stages'

inline uint64_t& FrameWordRef(FuncRecord* f, size_t word) { return FuncExtraWords(f)[word]; }
inline uint64_t FrameWordOf(const FuncRecord* f, size_t word) {
  const uint64_t* extra = FuncExtraWordsIfAny(f);
  return extra != nullptr ? extra[word] : 0;
}

// The running frame size (FuncWord::FrameSize, unsigned here).
inline uint64_t& FuncStackSize(FuncRecord* f) {
  return *reinterpret_cast<uint64_t*>(&FuncFrameSize(f));
}
inline uint64_t FuncStackSize(const FuncRecord* f) { return f->compilerWords[FuncWord::FrameSize]; }
inline uint64_t& FuncBodyStackSize(FuncRecord* f) {
  return *reinterpret_cast<uint64_t*>(&FuncEndFrameSize(f));
}
inline uint64_t FuncBodyStackSize(const FuncRecord* f) { return f->compilerWords[FuncWord::EndFrameSize]; }
inline uint64_t& FuncOwnFrameSize(FuncRecord* f) { return FrameWordRef(f, FrameWord::OwnFrameSize); }
inline uint64_t& FuncParamSize(FuncRecord* f) { return FrameWordRef(f, FrameWord::ParamSize); }
inline uint64_t& FuncOwnFrame(FuncRecord* f) { return FrameWordRef(f, FrameWord::OwnFrame); }

inline constexpr const char* kMsgStructReturnTooLargeArm =
    "struct return by value: a struct of 32 KB or more is not supported natively on ARM64";

// ---------------------------------------------------------------------------
// The module's argument-register codes (module/module.h)
// ---------------------------------------------------------------------------

// Argument-register codes of the C convention (request numbering).
constexpr int64_t kArmRegBase = 64;  // request number of x0

// ---------------------------------------------------------------------------
// Call fixups (image/relocations.h)
// ---------------------------------------------------------------------------

// Records a call of callee whose field is at site; nothing for a null
// callee, in a measuring pass or while CodePos is not CodeSize.
void AddCallFixup(TYantCompiler* compiler, FuncRecord* callee, uint64_t site);

}  // namespace zav
