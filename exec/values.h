// The executive's values: the variant type codes and the typed-operation
// grid, the 24-byte Variant, string slots, the C-typed codes, the routines
// behind the typed-operation cells, variant assignment and conversion,
// string values, the address stripe locks, the once-per-site logs and the
// readers of C-typed values.
//
// Contract: every routine that generated code calls is declared ZAV_ENTRY
// and has C linkage (its name is the symbol the image writers look up). A
// typed operation updates its left operand in place and reads the right
// one; numeric routines return nothing, string and variant routines 0.
// Every type test masks the variant's lock bit off first. The r12 entries
// (VARIANT cells, logical not of a variant, ExecEq_VARIANT, ExecConvert)
// find the calling module's function table in r12; C++ callers use the
// zav::...With forms, which name it (null: the template).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include "memory/memory.h"
#include "memory/words.h"
#include "platform/platform.h"

// Entry attribute of every routine that generated code calls.
#define ZAV_ENTRY PLATFORM_REALIGN_STACK

namespace zav {
struct ExecFuncTable;
class TScriptExec;

// Words below this are never addresses of the engine's data (they are
// handles, type codes, counts or nothing), so a word that must be an
// address and is below it counts as damage or as "none".
constexpr uint64_t kPlausibleAddressMin = 0x10000;

// The one rule by which a double becomes an int, on every road (compiled
// code, the typed operations, the array cells, the folds): truncated
// toward zero, and a value outside the signed 64-bit range or not a number
// gives the lowest int, as the processor's conversion does.
inline int64_t TruncateToInt(double d) {
  if (!(d >= -9223372036854775808.0 && d < 9223372036854775808.0)) return INT64_MIN;
  return static_cast<int64_t>(d);
}
}  // namespace zav

namespace zav {

// ===========================================================================
// Value type codes and the typed-operation grid
// ===========================================================================

// Variant type codes; the typed-operation column of code t is t - 1.
enum : uint64_t {
  kTypeEmpty = 0,
  kTypeI64_3 = 1,    // three int64
  kTypeColor = 2,    // three doubles (the second three-double code)
  kTypeVector = 3,   // three doubles: vector, normal, point, color
  kTypeFloat = 4,    // double
  kTypeInt64 = 5,
  kTypeInt = 6,      // int, bool
  kTypeString = 7,
  kTypeVariant = 8,
  kTypeArray = 9,
  kTypeObject = 10,
};

// Operator rows of the typed-operation cells, in table order.
enum TypedOpRow : uint64_t {
  RowMulEq, RowDivEq, RowMinusEq, RowPlusEq, RowEq, RowLogOr, RowLogAnd, RowBior, RowBeor,
  RowAnd, RowNotEq, RowEqEq, RowMoreEq, RowNotMore, RowMore, RowLessEq, RowNotLess, RowLess,
  RowRShift, RowLShift, RowMod, RowUnNot, RowUnMinus, RowUnPlus, RowInc, RowDec, RowDot,
  RowCross,
  kTypedOpRows  // 28
};
constexpr uint64_t kTypedOpColumns = 8;
constexpr uint64_t kTypedOpCellCount = kTypedOpRows * kTypedOpColumns;  // 224
// Cells that the template fills (the rest stay 0 and are never called).
constexpr uint64_t kFilledCellCount = 158;

// Word index of the cell of operator row r and variant type code t (1..8).
constexpr uint64_t TypedOpCellWord(uint64_t row, uint64_t type_code) {
  return 1 + 8 * row + (type_code - 1);
}

// ===========================================================================
// Values: variants, string slots, value blocks
// ===========================================================================
//
// A Variant is the dynamically typed script value, three 64-bit words:
//
//   +0   type    bit 62: lock bit of variant_lock; the other bits: type code
//   +8   value   1..3 address of a 48-byte value block (three components in
//                its first 24 bytes), 4 double, 5 int64, 6 int, 7 string
//                length, 9 VarrayNum, 10 object body; 0 when empty
//   +16  value2  7 the string buffer word; otherwise 0
//
// Array cells are variants at a stride of 24 bytes. Every type test masks
// the lock bit off first.
struct Variant {
  uint64_t type;
  uint64_t value;
  uint64_t value2;
};
static_assert(sizeof(Variant) == 24);
static_assert(offsetof(Variant, value) == 8 && offsetof(Variant, value2) == 16);

constexpr uint64_t kVariantLockBit = uint64_t{1} << 62;
constexpr uint64_t kVariantTypeMask = ~kVariantLockBit;  // 0xBFFFFFFFFFFFFFFF
constexpr uint64_t kValueBlockBytes = 48;

// Words that may lie misaligned (LoadWordAt, StoreWordAt) and the ones
// other threads read without a lock (LoadAcquireAt, StoreReleaseAt) are
// memory's (memory/words.h). A misaligned word read with acquire order (a
// member of a packed object) is only changed under its stripe lock.
// The words of a variant that may lie misaligned (a member of a packed object).
inline uint64_t* VariantWord(Variant* v, size_t field) {
  return reinterpret_cast<uint64_t*>(reinterpret_cast<char*>(v) + field);
}
inline uint64_t VariantValue(const Variant* v) {
  return LoadWordAt(reinterpret_cast<const char*>(v) + offsetof(Variant, value));
}
// The same read with acquire order, for a value word another thread may
// publish (an array variant's number).
inline uint64_t VariantValueAcquire(const Variant* v) {
  return LoadAcquireAt(reinterpret_cast<const char*>(v) + offsetof(Variant, value));
}

inline uint64_t VariantTypeCode(const Variant* v) {
  return LoadWordAt(reinterpret_cast<const char*>(v) + offsetof(Variant, type)) & kVariantTypeMask;
}
// The type code and value word of a variable that another thread may be
// making an array meanwhile (under the variable's address stripe): each
// word read whole, as a first look that the locked step checks again.
inline uint64_t VariantTypeLook(const Variant* v) {
  return LoadRelaxedAt(reinterpret_cast<const char*>(v) + offsetof(Variant, type)) & kVariantTypeMask;
}
inline uint64_t VariantValueLook(const Variant* v) {
  return LoadRelaxedAt(reinterpret_cast<const char*>(v) + offsetof(Variant, value));
}

// A string value: the length, then the buffer word. The buffer word is 0
// (no buffer: the empty string), all ones (no buffer: the length word holds
// a number, as a comparison leaves it) or the text address of a string
// chunk that names this word as its owner; the text ends in a NUL at
// [length] and may hold NULs before it. The chunk's capacity is its
// ChHeader size, 16 bytes before the text.
struct StringSlot {
  uint64_t length;
  uint64_t buffer;
};
static_assert(sizeof(StringSlot) == 16);
// The words of a slot that may lie misaligned (a slot in a packed frame).
inline uint64_t* SlotBufferWord(StringSlot* slot) {
  return reinterpret_cast<uint64_t*>(reinterpret_cast<char*>(slot) + offsetof(StringSlot, buffer));
}
inline uint64_t SlotBuffer(const StringSlot* slot) {
  return LoadWordAt(reinterpret_cast<const char*>(slot) + offsetof(StringSlot, buffer));
}
inline uint64_t SlotLength(const StringSlot* slot) {
  return LoadWordAt(reinterpret_cast<const char*>(slot) + offsetof(StringSlot, length));
}
inline void SetSlotLength(StringSlot* slot, uint64_t length) {
  StoreWordAt(reinterpret_cast<char*>(slot) + offsetof(StringSlot, length), length);
}
inline void SetSlotBuffer(StringSlot* slot, uint64_t buffer) {
  StoreWordAt(SlotBufferWord(slot), buffer);
}
constexpr uint64_t kNoBufferNumber = ~uint64_t{0};
// Longer slots count as damaged.
constexpr uint64_t kStrLengthLimit = 100000000;

// True when the buffer word names no chunk (0 or all ones).
inline bool StrNoBuffer(uint64_t buffer) { return buffer == 0 || buffer == kNoBufferNumber; }

// C-typed codes that conversions and variant assignment read besides the
// value types: raw unsigned (0x10n) and signed (0x20n) integers of 1, 2, 4
// and 8 bytes, the raw pointer, the raw float and the raw double.
enum : uint64_t {
  kRawByte = 0x101, kRawWord = 0x102, kRawDword = 0x103, kRawQword = 0x104,
  kRawChar = 0x201, kRawShort = 0x202, kRawInt32 = 0x203, kRawInt64 = 0x204,
  kRawPtr = 0x301,
  kRawFloat32 = 0x105,
  kRawDouble = 0x106,
};

// Destination kinds of the code generator that hold their contents without
// owning them; assignment releases nothing from them and counts nothing
// into them (kind 14 not even an array reference).
constexpr uint64_t kKindValue14 = 14;
constexpr uint64_t kKindValue15 = 15;
constexpr uint64_t kKindValue20 = 20;
// Destination kinds whose array value came from the code's array slot table
// (of the module data, of the frame): a release gives the slot back.
constexpr uint64_t kKindDataArraySlot = 13;
constexpr uint64_t kKindFrameArraySlot = 16;
inline bool IsValueKind(uint64_t kind) {
  return kind == kKindValue14 || kind == kKindValue15 || kind == kKindValue20;
}

}  // namespace zav

extern "C" {

// ---- Typed operations ---------------------------------------------------------
//
// The routines behind the typed-operation cells, grouped by argument form.
// Each numeric and string routine updates its left operand in place and
// reads the right one; the left and right operand may be the same value.
// Numeric routines return nothing (compiled code never reads a result);
// string and variant routines return 0. ExecLogAnd_FLOAT stands in no cell
// (the expression evaluator's float table holds it); Exec_Dot_I64_3 and
// ExecCross_I64_3 stand in no cell either.

// (left, right): the three-component, float and integer columns.
#define ZAV_BINARY_NUMERIC_OPS(X)                                                               \
  X(ExecMulEq_I64_3) X(ExecDivEq_I64_3) X(ExecMinusEq_I64_3) X(ExecPlusEq_I64_3)                \
  X(ExecEq_I64_3) X(ExecBior_I64_3) X(ExecBeor_I64_3) X(ExecAnd_I64_3) X(ExecNotEq_I64_3)       \
  X(ExecEqEq_I64_3) X(ExecRShift_I64_3) X(ExecLShift_I64_3) X(ExecMod_I64_3)                    \
  X(Exec_Dot_I64_3) X(ExecCross_I64_3)                                                         \
  X(ExecMulEq_COLOR) X(ExecDivEq_COLOR) X(ExecMinusEq_COLOR) X(ExecPlusEq_COLOR)                \
  X(ExecEq_COLOR) X(ExecNotEq_COLOR) X(ExecEqEq_COLOR) X(ExecMod_COLOR) X(Exec_Dot)             \
  X(Exec_Cross)                                                                                \
  X(ExecMulEq_FLOAT) X(ExecDivEq_FLOAT) X(ExecMinusEq_FLOAT) X(ExecPlusEq_FLOAT)                \
  X(COP_ExecEq_FLOAT) X(ExecLogOr_FLOAT) X(ExecLogAnd_FLOAT) X(ExecNotEq_FLOAT)                 \
  X(ExecEqEq_FLOAT) X(ExecMoreEq_FLOAT) X(ExecNotMore_FLOAT) X(ExecMore_FLOAT)                  \
  X(ExecLessEq_FLOAT) X(ExecNotLess_FLOAT) X(ExecLess_FLOAT) X(ExecMod_FLOAT)                   \
  X(COP_ExecMulEq_INT64) X(COP_ExecDivEq_INT64) X(COP_ExecMinusEq_INT64)                        \
  X(COP_ExecPlusEq_INT64) X(ExecEq_INT64) X(ExecLogOr_INT64) X(ExecLogAnd_INT64)                \
  X(ExecBior_INT64) X(ExecBeor_INT64) X(ExecAnd_INT64) X(COP_ExecNotEq_INT64)                   \
  X(COP_ExecEqEq_INT64) X(COP_ExecMoreEq_INT64) X(ExecNotMore_INT64) X(COP_ExecMore_INT64)      \
  X(COP_ExecLessEq_INT64) X(ExecNotLess_INT64) X(COP_ExecLess_INT64) X(ExecRShift_INT64)        \
  X(ExecLShift_INT64) X(ExecMod_INT64)                                                         \
  X(COP_ExecMulEq_INT) X(ExecDivEq_INT) X(COP_ExecMinusEq_INT) X(COP_ExecPlusEq_INT)            \
  X(COP_ExecEq_INT) X(ExecLogOr_INT) X(ExecLogAnd_INT) X(ExecBior_INT) X(ExecBeor_INT)          \
  X(ExecAnd_INT) X(ExecNotEq_INT) X(ExecEqEq_INT) X(ExecMoreEq_INT) X(ExecNotMore_INT)          \
  X(COP_ExecMore_INT) X(ExecLessEq_INT) X(ExecNotLess_INT) X(COP_ExecLess_INT)                  \
  X(ExecRShift_INT) X(ExecLShift_INT) X(ExecMod_INT)

// (operand): the one-operand rows and logical not (service slots 800 + 8t).
#define ZAV_UNARY_NUMERIC_OPS(X)                                                                \
  X(ExecUnNot_I64_3) X(ExecUnMinus_I64_3) X(ExecUnPlus_I64_3) X(ExecInc_I64_3)                  \
  X(ExecDec_I64_3) X(ExecLogNot_I64_3)                                                         \
  X(ExecUnNot_COLOR) X(ExecUnMinus_COLOR) X(ExecUnPlus_COLOR) X(ExecInc_COLOR)                  \
  X(ExecDec_COLOR) X(ExecLogNot_COLOR)                                                         \
  X(ExecUnNot_FLOAT) X(ExecUnMinus_FLOAT) X(ExecUnPlus_FLOAT) X(ExecInc_FLOAT)                  \
  X(ExecDec_FLOAT) X(ExecLogNot_FLOAT)                                                         \
  X(ExecUnNot_INT64) X(ExecUnMinus_INT64) X(ExecUnPlus_INT64) X(ExecInc_INT64)                  \
  X(ExecDec_INT64) X(ExecLogNot_INT64)                                                         \
  X(ExecUnNot_INT) X(ExecUnMinus_INT) X(ExecUnPlus_INT) X(ExecInc_INT) X(ExecDec_INT)           \
  X(ExecLogNot_INT)

// (left slot, right slot) -> 0: the STRING column.
#define ZAV_STRING_OPS(X)                                                                       \
  X(ExecEq_STRING) X(ExecPlusEq_STRING) X(ExecEqEq_STRING) X(ExecNotEq_STRING)                  \
  X(ExecMoreEq_STRING) X(ExecNotMore_STRING) X(ExecMore_STRING) X(ExecLessEq_STRING)            \
  X(ExecNotLess_STRING) X(ExecLess_STRING)

// (left variant, right value address, right type code) -> 0: the VARIANT
// column's two-operand cells, with the row each serves.
#define ZAV_VARIANT_BINARY_OPS(X)                                                               \
  X(ExecMulEq_VARIANT, RowMulEq) X(ExecDivEq_VARIANT, RowDivEq)                                 \
  X(ExecMinusEq_VARIANT, RowMinusEq) X(ExecPlusEq_VARIANT, RowPlusEq)                           \
  X(ExecLogOr_VARIANT, RowLogOr) X(ExecLogAnd_VARIANT, RowLogAnd) X(ExecBior_VARIANT, RowBior)  \
  X(ExecBeor_VARIANT, RowBeor) X(ExecAnd_VARIANT, RowAnd) X(ExecNotEq_VARIANT, RowNotEq)        \
  X(ExecEqEq_VARIANT, RowEqEq) X(ExecMoreEq_VARIANT, RowMoreEq)                                 \
  X(ExecNotMore_VARIANT, RowNotMore) X(ExecMore_VARIANT, RowMore)                               \
  X(ExecLessEq_VARIANT, RowLessEq) X(ExecNotLess_VARIANT, RowNotLess)                           \
  X(ExecLess_VARIANT, RowLess) X(ExecRShift_VARIANT, RowRShift)                                 \
  X(ExecLShift_VARIANT, RowLShift) X(ExecMod_VARIANT, RowMod) X(ExecDot_VARIANT, RowDot)        \
  X(ExecCross_VARIANT, RowCross)

// (variant) -> 0: the VARIANT column's one-operand cells.
#define ZAV_VARIANT_UNARY_OPS(X)                                                                \
  X(ExecUnNot_VARIANT, RowUnNot) X(ExecUnMinus_VARIANT, RowUnMinus)                             \
  X(ExecUnPlus_VARIANT, RowUnPlus) X(ExecInc_VARIANT, RowInc) X(ExecDec_VARIANT, RowDec)

#define ZAV_DECLARE_BINARY_NUMERIC(name) ZAV_ENTRY void name(void* left, const void* right);
#define ZAV_DECLARE_UNARY_NUMERIC(name) ZAV_ENTRY void name(void* operand);
#define ZAV_DECLARE_STRING_OP(name) \
  ZAV_ENTRY int64_t name(zav::StringSlot* left, const zav::StringSlot* right);
ZAV_BINARY_NUMERIC_OPS(ZAV_DECLARE_BINARY_NUMERIC)
ZAV_UNARY_NUMERIC_OPS(ZAV_DECLARE_UNARY_NUMERIC)
ZAV_STRING_OPS(ZAV_DECLARE_STRING_OP)
#undef ZAV_DECLARE_BINARY_NUMERIC
#undef ZAV_DECLARE_UNARY_NUMERIC
#undef ZAV_DECLARE_STRING_OP

// Entries that find the calling module's function table in r12, as
// generated code holds it: the VARIANT cells, logical not of a variant,
// variant assignment and the conversion service. C++ code calls the
// zav::...With forms below (or enters these through CallWithFuncTable).
#define ZAV_DECLARE_VARIANT_BINARY(name, row) \
  int64_t name(zav::Variant* left, const void* right, uint64_t right_type);
#define ZAV_DECLARE_VARIANT_UNARY(name, row) int64_t name(zav::Variant* operand);
ZAV_VARIANT_BINARY_OPS(ZAV_DECLARE_VARIANT_BINARY)
ZAV_VARIANT_UNARY_OPS(ZAV_DECLARE_VARIANT_UNARY)
#undef ZAV_DECLARE_VARIANT_BINARY
#undef ZAV_DECLARE_VARIANT_UNARY
int64_t ExecLogNot_VARIANT(zav::Variant* operand);
// Assignment into a variant: src is the source value's address (for a
// variant source the variant, for an array source its VarrayNum word, for
// an object source its reference word), src_type its type code, dst_kind
// the destination's operand kind (0 from native callers). It takes the
// function table from the register generated code keeps it in, which a C++
// caller leaves holding anything: C++ calls ExecEqVariantWith.
int64_t ExecEq_VARIANT(zav::Variant* dst, const void* src, uint64_t src_type, uint64_t dst_kind);
// Converts the value at source (of code source_type) into the value at
// target (of code target_type); 0.
int64_t ExecConvert(void* target, const void* source, int64_t target_type, int64_t source_type);

// The body of variant assignment (without the array layer's post-store
// check), for native callers: the Eq cells of the function-table template.
int64_t AssignVariant(zav::Variant* dst, const void* src, uint64_t src_type, uint64_t dst_kind);
// The plug-in interface's variant assignment: src_type 8, kind 0.
int64_t ExecEq_Variant(zav::Variant* dst, const zav::Variant* src);

// ---- String values -----------------------------------------------------------

// 1 when appends may over-allocate, 0 when ZAV_NO_STRGROW is set (any value;
// read once per process).
int64_t StrGrowEnabled();
// Moves the chunk (a text address of a new chunk) into the slot, stores the
// length and frees the chunk the slot held before. 0.
int64_t StrSetBuffer(zav::StringSlot* slot, char* chunk, int64_t length);
// Gives the slot's chunk room for length + 1 bytes by the append growth
// policy (doubling from 64 bytes, 64 MiB steps from 64 MiB, exact under
// ZAV_NO_STRGROW). The slot holds a chunk. 0.
int64_t StrGrowBuffer(zav::StringSlot* slot, uint64_t length);
// -1, 0 or 1: the byte order of the two texts (unsigned bytes; a text that
// starts with a NUL, or a slot without buffer, counts as empty).
int64_t StrCompare(const zav::StringSlot* left, const zav::StringSlot* right);
// Frees the left slot's chunk and leaves the number value in its length
// word, buffer word all ones; returns value.
int64_t StrSetCompareResult(zav::StringSlot* left, int64_t value);
// Compare left->length bytes of the two buffers; the outcome (1 or 0) goes
// into left->length and is returned.
int64_t StrBytesEqual(zav::StringSlot* left, const char* left_buffer, const char* right_buffer);
int64_t StrBytesDiffer(zav::StringSlot* left, const char* left_buffer, const char* right_buffer);

// ---- Address stripe locks -------------------------------------------------------
//
// 8192 recursive locks chosen by address bits 4..16; pairs are taken in
// ascending stripe order. The calling thread records the stripes it holds,
// so that the fault recovery can release them all.

uint32_t AddrStripeIndex(uint64_t address);
void AddrStripeLock(uint32_t stripe);
void AddrStripeUnlock(uint32_t stripe);
// Writes the lower and higher stripe taken; the second is 0xFFFFFFFF when
// both addresses share one stripe (taken once).
void AddrStripeLockPair(uint64_t a, uint64_t b, uint32_t* first, uint32_t* second);
void AddrStripeUnlockPair(uint32_t first, uint32_t second);
// Releases every stripe the calling thread holds, whatever its depth; the
// number released.
uint64_t AddrStripeReleaseAll();

// ---- Once-per-site logs and integer text ----------------------------------------

// "[ZAV-OBJ2INT] file:line array|object" once per site (kind 9 array, else
// object) unless ZAV_NO_OBJ2INT is set; 1 when a line was printed.
int64_t Obj2IntLog(uint64_t kind);
// "[ZAV-DIVNEG] file:line" once per site unless ZAV_NO_DIVNEG is set; line 0
// takes the calling script's current line. Service slot 896. 0.
ZAV_ENTRY int64_t DivNegLog(uint64_t line);
// "[ZAV-NEGTEXT]": site null for a run-time conversion (once per script
// site), else the compiler's site text with the constant value (once per
// value); nothing while ZAV_NO_NEGTEXT_LOG is set. 0.
int64_t NegTextLog(const char* site, int64_t value);
// 1: integers become signed text (ZAV_SIGNED_INTTEXT unset or non-zero).
int64_t SignedIntText();
// The reading mode of text-to-int conversion (s_SetFormat sets it); 0.
extern volatile int64_t NumberFormatMode;

// ---- Readers of C-typed values ---------------------------------------------------

// 1 for the raw integer codes 0x101-0x104, 0x201-0x204 and 0x301.
int64_t IsRawNumType(uint64_t type);
// The raw integer at address, by its code's width; zero-extended for 0x10n,
// sign-extended for 0x20n, 8 bytes for 0x104, 0x204, 0x301.
uint64_t ReadRawInt(const void* address, uint64_t type);
double ReadRawFloat32(const void* address);

// ---- The object layer as far as values need it ------------------------------------

// Object assignment into a reference word: counts the new reference and
// gives the old one back unless both name the same object. Service slot 48.
// Its common cases call nothing and so need no aligned stack; every other
// case goes on in a body that realigns it.
uint64_t ExecEqObjFast(uint64_t* dst, const uint64_t* src, uint64_t kind);
// The move of a statement's held object (a new object's temporary, a
// call's object result) into a reference word: what dst held is given
// back, the reference src held is stored without a count change, and src
// is emptied. Service slot 40. The same as ExecEqObjFast followed by the
// release of src, which is what a case its front cannot finish does.
uint64_t ExecMoveObj(uint64_t* dst, uint64_t* src, uint64_t kind);
// ExecMoveObj of a `return v;` of an object variable of the frame: dst the
// thread context's result slot, src the variable's slot (both set, never
// the same word). Service slot 272. The move's kind is not read by it.
uint64_t ExecReturnObj(uint64_t* dst, uint64_t* src);
// Gives back what the variant holds (chunk, value block, array or object
// reference) and sets its three words to 0; the Locked form holds the
// executive semaphore around it. 0.
int64_t ClearVariant(zav::Variant* v);
int64_t ClearVariantLocked(zav::Variant* v);

}  // extern "C"

namespace zav {

// ---- Values for C++ callers ----------------------------------------------------
//
// The forms of the r12 entries that name the function table whose cells they
// call; a null table means the template (every module's table holds the
// same typed-operation cells).

int64_t AssignVariantWith(ExecFuncTable* table, Variant* dst, const void* src, uint64_t src_type,
                          uint64_t dst_kind);
// AssignVariantWith, then the array layer's post-store check.
int64_t ExecEqVariantWith(ExecFuncTable* table, Variant* dst, const void* src, uint64_t src_type,
                          uint64_t dst_kind);
// The VARIANT cell of row: right and right_type are ignored by the one-
// operand rows; row Eq is ExecEqVariantWith with kind 0.
int64_t VariantOpWith(ExecFuncTable* table, uint64_t row, Variant* left, const void* right,
                      uint64_t right_type);
int64_t VariantLogNotWith(ExecFuncTable* table, Variant* operand);
int64_t ExecConvertWith(ExecFuncTable* table, void* target, const void* source,
                        int64_t target_type, int64_t source_type);

}  // namespace zav
