// Type, storage and C ABI classification: the questions every generator
// asks about a variable or an operand before it picks a code sequence.
//
// All of it is pure: no routine here emits code, allocates or reports. The
// answers come from the front end's records (VarRecord, FuncRecord,
// ClassRecord, ExprOperand) and the temporaries' records, plus two
// process-wide words: the front end's native class semantics (set by
// native_only_flag 2, never cleared) and the compiler's target (ARM64 or
// x86-64). A record link counts as present only above 0xFFFF (IsRecord);
// 0, smaller values and, where a rule says so, -1 count as absent, so a
// damaged or sentinel link makes a predicate answer false instead of being
// followed. Every walk along base links is bounded, so a cyclic chain ends.
//
// The storage codes are the front end's (VarRecord::storage): 16 a local in
// the frame, 19 a parameter passed by reference, 13, 18 and 33 data-area
// variables, 22 external, and 0, -1 or 769 a parameter passed by value
// (plain, class header, C pointer). Operand kinds are the operand records'
// own numbering (OperandKind below).
#pragma once

#include <cstddef>
#include <cstdint>

#include "codegen/lowering/type_facts.h"
#include "codegen/compiler/compiler.h"
#include "codegen/lowering/shared_names.h"
#include "frontend/frontend.h"

namespace zav {

// ---------------------------------------------------------------------------
// Record words the classifications read
// ---------------------------------------------------------------------------

// Storage codes of VarRecord::storage that the rules name.
namespace Storage {
enum : int64_t {
  Global = 13,
  Local = 16,      // a local in the function's frame
  Shared = 18,     // a global shared between the files of a script
  ByRef = 19,      // a parameter passed by reference (the slot holds its address)
  External = 22,
};
}  // namespace Storage

// 1 for the storage codes of a parameter passed by value.
inline bool IsValueParamStorage(int64_t storage) {
  return storage == 0 || storage == -1 || storage == TypeCode::Pointer;
}

// Class kinds (ClassRecord::kind) that the rules name.
namespace ClassKind {
enum : int64_t {
  Class = 1,       // a class whose instances the native class layout holds inline
  NativeClass = 4,
  Struct = 6,
};
}  // namespace ClassKind

// A dimension count that makes no array: 0 or -1.
inline bool NoArrayDims(int64_t dims) { return dims == 0 || dims == -1; }
// A class record of a struct.
inline bool IsStructClass(const ClassRecord* c) { return IsRecord(c) && c->kind == ClassKind::Struct; }

// The class in whose body the variable was declared (a member's class, or
// the method's class that a lookup stored on a local); null outside any.
// An external's owner word names its owner variable, not a class.
inline const ClassRecord* VarBinding(const VarRecord* v) {
  if (v->storage == Storage::External) return nullptr;
  return static_cast<const ClassRecord*>(v->owner);
}
// The class's base: the class of its first base entry that holds a record.
const ClassRecord* ClassBase(const ClassRecord* cls);
// 1 for a class imported from another module (the import gives it the
// sharing mode 4).
inline bool ClassIsImported(const ClassRecord* cls) { return cls->modifier == 4; }


// The operand kinds the rules read are the front end's (OperandKind,
// frontend/records/parse_tree.h).

// The words of an expression operand by the generators' names: the kind,
// the first value word (a constant, or the record the operand names), and
// the item's class and operator code (Form and Op: 1 an operator item, 3
// the item that closes a subscript).
inline int64_t OperandKindOf(const ExprOperand* op) { return op->valueKind; }
inline uint64_t OperandValue(const ExprOperand* op) { return op->valueWords[0]; }
inline uint64_t OperandForm(const ExprOperand* op) { return op->base.kind; }
inline int64_t OperandOp(const ExprOperand* op) { return op->base.code; }
// The next item of the operand's chain (a call's argument, an operator's
// operand).
inline ExprOperand* OperandNext(const ExprOperand* op) { return AsOperand(op->base.next); }
// The identifier word: before the name is resolved the operand's text as
// written (an identifier or a member path), afterwards the record it names.
inline uint64_t& OperandIdentifier(ExprOperand* op) { return ItemRecord(op); }
// The text of a name the parser left open (kind 1282): the first word of
// its name record (the value word); null when the record or its text is
// missing.
inline const char* UnresolvedNameText(const ExprOperand* op) {
  constexpr uint64_t kAddressFloor = 4096;
  const uint64_t record = op->valueWords[0];
  if (record <= kAddressFloor) return nullptr;
  const char* text = *reinterpret_cast<const char* const*>(record);
  return reinterpret_cast<uint64_t>(text) > kAddressFloor ? text : nullptr;
}

// The subscripts applied to the variable, the member the operand reaches
// as stored (0 none, all ones in the results of member access) and the
// subscripts applied to the member.
inline uint64_t OperandIdxCount(const ExprOperand* op) { return op->IdxCnt; }
inline uint64_t OperandMemberVar(const ExprOperand* op) { return op->MmbrVar; }
inline uint64_t OperandMemberIdxCount(const ExprOperand* op) { return op->MmbrIdxCnt; }

// ---------------------------------------------------------------------------
// Type and storage classification
// ---------------------------------------------------------------------------
//
// Each predicate tests its conditions in order and answers false at the
// first that fails.

// An object held inline under the native class semantics: type 10, no
// pointer level, no array, a class of kind 1.
bool IsNativeObjectInstance(const VarRecord* v);
// ... that is a local of the frame (outside any class).
bool IsLocalObjectInstance(const VarRecord* v);
// ... that is neither a local nor a by-reference parameter.
bool IsGlobalObjectInstance(const VarRecord* v);
// Native code only: an object of a class of kind 1 or of an nclass (no
// pointer level, no array) that is a local of the frame outside any class,
// with or without the class semantics. The native form has no executive to make an object
// for a reference, so the frame holds the object itself.
bool IsFrameObjectInstance(bool native, const VarRecord* v);
// ... that is neither a local nor a by-reference parameter: the data area
// holds the object itself.
bool IsDataObjectInstance(bool native, const VarRecord* v);
// An array whose elements are objects of a class of kind 1 or 4 (no
// pointer level). Native code has no executive to keep such elements, so
// it refuses the declaration (a variable's, or a member's).
bool IsClassObjectArray(const VarRecord* v);
// Neither a local nor a by-reference parameter, outside any class.
bool IsNonLocalVar(const VarRecord* v);
// A struct held by value (type 769, level 0, no array, class kind 6) that
// is a local, or is not (and not a by-reference parameter).
bool IsLocalStructVar(const VarRecord* v);
bool IsGlobalStructVar(const VarRecord* v);
// A struct member held by value inside a class or struct.
bool IsStructVarWithBinding(const VarRecord* v);
// A struct parameter taken by reference (storage 19, no pointer level, no
// array): in native code its slot holds the address of the block itself.
bool IsRefBlockParam(const VarRecord* v);
// A local array of plain values (not string, variant or object).
bool IsLocalPlainArray(const VarRecord* v);
// An array of at least two dimensions whose first has no size.
bool IsUnsizedArrayVar(const VarRecord* v);
// An array whose first dimension has no size, not a member of a class or
// struct.
bool IsUnsizedArrayNonMember(const VarRecord* v);
// Native code only: an operand that holds an object pointer (a temporary of
// type 10, a variable of type 10 with a pointer level).
bool IsObjectPointerOperand(bool native, const ExprOperand* op);
// Native code only: the operand's member is an object pointer.
bool IsObjectPointerMember(bool native, const ExprOperand* op);
// The operand's subscripts reach one element of an array or through a
// pointer; the element's type code goes to *elementType (only on true).
bool IsIndexedPointerOperand(const ExprOperand* op, int64_t* elementType);
// Access mode 0: the type code is a double (4, 262); mode 1: the operand is
// an indexed pointer whose element is a double; other modes false.
bool IsIndexedDoublePtrOperand(const ExprOperand* op, int64_t accessMode, int64_t type);
// An indexed array member of a struct variable.
bool IsStructArrayMember(const ExprOperand* op);
// The default form's array member of script values (an array of any type
// below the C types but variant): the member holds the array's variant,
// whose cells the executive keeps, as an array local does.
bool IsVariantArrayMember(const VarRecord* m, bool native);
// The operand names an element of such a member of a class object (not of
// a struct, whose arrays are addressed inline): the element is a variant
// cell, read through ArrayGet and stored through ArraySet.
bool IsVariantMemberElement(bool native, const ExprOperand* op);
// Types 4 and 262; then the value's bits go to *out (only on true).
bool IsDoubleType(int64_t type, double value, double* out);
// The language's int and int64 and the C integer types.
bool IsIntegerType(int64_t type);
// The class or one of its first 63 bases is imported from another module.
bool IsImportedClassChain(const ClassRecord* cls);
// The class (a pointer from 4096 up) has a constructor word. The compiler
// is not used.
bool HasConstructor(const TYantCompiler* compiler, const ClassRecord* cls);
// The array access's rule for bit 30 of its subscript count.
bool ArrayCountFlag(int64_t a, int64_t b, int64_t c);

// Bytes of one element of the variable: a struct or class held by value
// measures its class's instance size when classFlag is set and the size is
// known, else every type its type size (callers multiply by dimensions).
uint64_t VarByteSize(const VarRecord* v, bool classFlag);
// The variable's alignment: its class's for a struct or class held by value
// whose alignment is known, else 8, 4, 2 or 1 by its type size.
uint64_t VarAlignment(const VarRecord* v);
// Bytes that subscript number i (from 0) steps over, for pointer level p,
// dimension count d, class c (0 or -1 none) and element type t.
uint64_t ArrayElemSize(uint64_t i, uint64_t p, uint64_t d, const ClassRecord* c, int64_t t);

// ---------------------------------------------------------------------------
// C ABI classification (native code)
// ---------------------------------------------------------------------------
//
// Where a struct or floating-point value crossing a call travels: the
// AArch64 rules when the target is ARM64, the System V rules otherwise.


// The messages of the shapes native code refuses (the C ABI lowering and
// the return statement report them).
inline constexpr const char* kMsgStructReturnAcrossCAbi =
    "struct return by value across the C ABI is not supported natively (return a pointer)";
inline constexpr const char* kMsgStructParamAcrossCAbi =
    "struct by value across the C ABI is not supported natively (pass a pointer)";
inline constexpr const char* kMsgStructReturnSse =
    "a struct of up to 16 bytes with a floating-point member (or packed) returned by value is not "
    "supported natively yet (SysV SSE class)";

// 1 when the struct holds a floating-point member directly or in a nested
// struct down to depth 8; callers pass depth 0.
int64_t HasFloatMember(const ClassRecord* cls, int64_t depth);
// 1 when the function returns a struct (class kind 6, size known) by value.
int64_t ReturnsStructByValue(const FuncRecord* f);
// The function's StructReturn class.
int64_t StructReturnClass(const FuncRecord* f);
// x86-64: 1 or 2 integer registers for a struct value of 1 to 16 bytes,
// not packed and without floating-point members; 0 otherwise and on ARM64.
int64_t X86StructParamRegs(const VarRecord* v);
// 1 for a struct value that is not passed in integer registers.
int64_t IsMemoryStructVar(const VarRecord* v);
// x86-64: integer argument registers that the first n parameters use (the
// hidden result pointer included); n on ARM64.
int64_t X86IntRegsForParams(const FuncRecord* f, int64_t n);
// The operand's FloatClass (never Hfa); fpConst set: a 64-bit
// floating-point constant.
int64_t OperandFloatClass(int64_t kind, const ExprOperand* op, int64_t fpConst);

}  // namespace zav
