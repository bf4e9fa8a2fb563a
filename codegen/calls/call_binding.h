// Call binding: which declaration a call binds to, the default arguments of
// native code, the conversion of the arguments into the parameters' types,
// and the size of a call's argument block.
//
// The call compiler gathers the declarations that share the called name
// into an overload chain (FuncNextOverload) and hands it, with the call's
// argument list, to BindCallParams. The argument list is the call's items
// in source order through their next links, ended by a null link or by the
// terminator item (State 3), which is no argument. BindCallParams walks every
// overload against the arguments, keeps the one with the lowest score (a tie
// keeps the earlier one), reports why none fits when none does, and then
// rewrites the arguments of the chosen one in place: an argument whose type
// differs from its parameter's names a temporary of the parameter's type
// afterwards, so that the call sequence passes the arguments as they stand.
// GetCallArgsSize then measures the argument block.
//
// Parameter storage, in the binding's terms: the front end gives a
// parameter passed by value storage 0 (-1 in a class header), both for the
// plain parameters of registered built-ins and class-header methods and for
// the by-value parameters of functions declared in the script; the binding
// tells them apart by the callee (BindingParamStorage). 19 is a parameter
// passed by reference, 22 an external parameter, 769 a C pointer.
#pragma once

#include <cstdint>

#include "codegen/compiler/compiler.h"
#include "codegen/operands/element_tests.h"

namespace zav {

struct TempVarRecord;
struct CallRecord;

// ---------------------------------------------------------------------------
// Binding and argument block
// ---------------------------------------------------------------------------

// Binds the call: on entry *calleeSlot holds the first overload of the
// chain, firstArgument the first argument item (the terminator when the
// call has none). 1: *calleeSlot holds the chosen overload, whose
// FuncNextOverload is null, *argumentCount the number of arguments (the
// default arguments inserted in native code included), and every argument
// fits its parameter. 0 after an error was reported (the compilation then
// fails); the caller gives the call up and does not read *calleeSlot.
// Unresolved names, inserted defaults and rewritten arguments stay as they
// are in both cases.
[[nodiscard]] int64_t BindCallParams(TYantCompiler* compiler, FuncRecord** calleeSlot,
                                     ExprOperand* firstArgument, uint64_t* argumentCount);

// The bytes of the first argumentCount arguments of the call (the items
// from callOperand's next link on) in the callee's argument block, into
// *outSize. Checks the surplus arguments of a callee that takes them by
// reference: 0 after "Pointer can not point to a temporary data" or
// "Read-only variable can not be modified", with *outSize the bytes of the
// arguments before the failing one; else 1.
[[nodiscard]] int64_t GetCallArgsSize(TYantCompiler* compiler, const FuncRecord* callee,
                                      const ExprOperand* callOperand, uint64_t argumentCount,
                                      uint64_t* outSize, uint64_t classWords = 0);

// The surplus arguments of a callee that reads them through their
// addresses (printf) in the default form: an element of a narrow C integer
// or of 32-bit floats (a DWORD* or char* element, a WORD array's cell) is
// read at its own width into an int or float temporary, which the call
// then takes, instead of the element's address, whose 8 bytes reach into
// the cells after it.
void ReadNarrowSurplusElements(TYantCompiler* compiler, const FuncRecord* callee, ExprOperand* callOperand,
                               uint64_t argumentCount);

// A print built-in's call whose format is not a constant, or whose values
// include a variant or a text array's cell: the classes its values have
// where the compile knows them (an int, a float, a text, an array; a
// variant or a text cell, whose kind the formatter reads from its type
// word) go to the formatter as more int values after them, its classes
// words, so that it refuses a value of the wrong kind as the compile
// refuses it under a constant format. The number of words added (and
// counted in *argumentCount), 0 for none: the call then passes its count
// with PRINT_VALUE_CLASSES_FLAG. GetCallArgsSize's classWords: that
// number, which the check of a constant format passes over.
uint64_t AddFormatClasses(TYantCompiler* compiler, const FuncRecord* callee, ExprOperand* firstArgument,
                          uint64_t* argumentCount);

// The storage code of a parameter as the binding rules read it: 18 a
// by-value parameter of a function declared in the script, 0 a plain
// parameter of a registered built-in or class-header method, else the
// parameter's own storage (19, 22, 769).
namespace BindStorage {
enum : int64_t {
  Plain = 0,
  ByValue = 18,
  ByRef = 19,
  External = 22,
  CPointer = 769,
};
}  // namespace BindStorage
int64_t BindingParamStorage(const FuncRecord* callee, const VarRecord* param);
// A function or method the script declares (its own or an inherited copy
// of one), not a built-in, a built-in class's method, nor a name resolved
// at run time.
bool DeclaredInScript(const FuncRecord* callee);

// The binding's messages (texts with placeholders take the argument's
// 1-based position, and the byte widths of the by-reference rule).
inline constexpr const char* kMsgVariableUnknown = "Variable is uknown";
inline constexpr const char* kMsgAtomicUnknownPointee =
    "__sync_ / __atomic_ built-in: the pointee type of the first argument (an address-of temp) is "
    "unknown; its width would default to 4 bytes";
inline constexpr const char* kMsgAtomicNoWidth =
    "__atomic_ built-in: the first argument is not a pointer to a 1, 2, 4 or 8 byte integer";
inline constexpr const char* kMsgCharData =
    "parameter %d is a BYTE* / char*: an ZAV string is not char data here; pass "
    "MakeCharFromStr(s) (no implicit string -> char*, as C++)";
inline constexpr const char* kMsgByRefWidth =
    "by-reference parameter %d (%d bytes) given a variable / element / member of another type (%d "
    "bytes): the callee would read and write %d bytes there, or its write is lost (C++: no "
    "binding); pass a variable of the parameter's type (int v = x; f(v); x = v;) or declare the "
    "parameter with the argument's type";
inline constexpr const char* kMsgByRefFloatMix =
    "by-reference parameter %d is a float and is given an integer variable / element / member, or "
    "the other way round: the callee would read its 8 bytes as the other type (C++: no binding); "
    "give the argument the parameter's type, as in f((float)x) or f((int)x)";
inline constexpr const char* kMsgByRefKind =
    "by-reference parameter %d is %s and is given %s variable / element / member: the callee "
    "would store into a converted copy, and its store would not reach the argument (C++: no "
    "binding); give the parameter the argument's type, or pass a variable of the parameter's "
    "type (v = x; f(v); x = v;)";
inline constexpr const char* kMsgHighBuiltinNative =
    "%s: an ZAV-High built-in with string parameters is not callable natively (declare the C "
    "function)";
inline constexpr const char* kMsgCannotConvert =
    "cannot convert parameter %d to function operand type\n"
    "Hint: give the argument the parameter's type with a cast, as in f((int)x)";
inline constexpr const char* kMsgParamCount = "Incorrect parameter number";
inline constexpr const char* kMsgSpecialVariable = "parameter %d is a special variable";
inline constexpr const char* kMsgIncorrectOperandTypeUsed = "Incorrect operand type is used";
inline constexpr const char* kMsgReadOnly = "Read-only variable can not be modified";
inline constexpr const char* kMsgUnknownForm = "Unknown form of function";
inline constexpr const char* kMsgTemporaryPointer = "Pointer can not point to a temporary data";

// ---------------------------------------------------------------------------
// Call sequences of the default form
// ---------------------------------------------------------------------------
//
// What the call compiler emits around one call, in this order: the
// argument block (EmitAllocStack), the arguments (LowerCAbiCall, or
// PushHighCallArgs for the callees that take them on the machine stack),
// then the call of a built-in (EmitBuiltinCall) or of the library-binding
// service (EmitLibraryBindingCall). Each writes into InstrBuf behind
// *pending and advances it; the routines that must name module code
// offsets (the patch sites, the arguments) append the pending bytes
// themselves and leave *pending 0. In the default form every call pushes
// r14 and r12 in its block set-up, and the built-in and library-binding
// sequences pop both again; a script function's call pops them after its
// call instruction (the call compiler).

// The argument block of a call in the default form (nothing in native
// code): saves r14 and r12 on the machine stack, sets the block up for the
// callee's kind (the thread's external-call area, cleared, for built-ins,
// library-bound and C functions; a new frame from the stack-data allocator
// for a script function, linked as the current frame, with the object of
// a method at byte 16) and leaves r14 at the first argument slot and r15
// at the block. blockSize is the callee's frame plus its surplus
// arguments; callRecord (or null) receives the patch sites when the
// callee's frame is not final yet; calleeOperand's member word names the
// object of a method call; selfChainCall 1 keeps a late-bound method of
// the current object's own chain from the table lookup. 0.
int64_t EmitAllocStack(TYantCompiler* compiler, FuncRecord* callee, uint64_t blockSize,
                       uint64_t* pending, uint64_t argCount, CallRecord* callRecord,
                       ExprOperand* calleeOperand, int64_t selfChainCall);

// Passes the first argCount arguments of the call (the items from call's
// next link on): in native code by the target's C convention, in the
// default form into the argument block at r14 (an address per argument, a
// copy where the callee takes the value, a value and type pair pushed for
// the kinds 5, 6 and 8: two pushes per argument, which the caller drops
// after the call). Each argument's code is appended before the next
// is evaluated. 0 when an argument names no known variable (reported).
[[nodiscard]] int64_t LowerCAbiCall(TYantCompiler* compiler, FuncRecord* callee, ExprOperand* call,
                                    uint64_t argCount, uint64_t* pending);

// The default form's arguments pushed on the machine stack, the last
// first, each evaluated into the result register (8 bytes a push on
// x86-64, 16 on ARM64; two for a C double parameter given a float or
// double, one for every other argument). 1 (at once in native code); 0
// after "Incorrect function operand type" for an argument the callee wants
// by a value that no push form covers. The caller drops exactly these
// bytes after the call.
int64_t PushHighCallArgs(TYantCompiler* compiler, FuncRecord* callee, ExprOperand* call,
                         uint64_t argCount, uint64_t* pending);
// The call of a registered built-in (kind 3) through the executive's
// built-in table at the callee's slot, with (argument block, count, thread
// context), on a 16-byte aligned machine stack; then r12 and r14 come back.
// Native code: "%s: an ZAV-High built-in is not callable natively (declare
// the C function)" and nothing emitted. 0.
int64_t EmitBuiltinCall(TYantCompiler* compiler, const FuncRecord* callee, uint64_t* pending,
                        uint64_t argCount);
// The math built-in sqrt of one argument, on a target that computes it in
// line: its block set-up leaves the area uncleared, and EmitBuiltinCall
// writes the root in place of the call. The root is the routine's to the
// bit, for negative, NaN and infinite arguments too.
bool SqrtInLine(const TYantCompiler* compiler, const FuncRecord* callee, uint64_t argCount);
inline constexpr const char* kMsgBuiltinNotNative =
    "%s: an ZAV-High built-in is not callable natively (declare the C function)";

// The call of a library-bound function (kind 2): the executive's library
// service opens the library of the record at recordOffset and resolves
// the argCount names at the callee's slot; rax holds the new table (0
// when the library did not open). Every register and machine-stack word
// the sequence and the block set-up pushed is popped again. Native code:
// nothing. 0.
int64_t EmitLibraryBindingCall(TYantCompiler* compiler, const FuncRecord* callee, uint64_t* pending,
                               uint64_t argCount, uint64_t recordOffset);

// Whether an element argument is loaded by its width into the block (the
// classification as the argument passing made it), and the load of such an
// element at [rax] into rsi (x3), its bytes written at out
// (calls_element_args.cpp); the element tests themselves are the operand
// room's (operands/element_tests.h).
namespace element_tests {
int64_t IsDirectIntElementArg(const TYantCompiler* compiler, const ExprOperand* arg,
                              const FuncRecord* callee, const VarRecord* param, int64_t byValue,
                              int64_t isVariant, int64_t isString, int64_t structParam,
                              int64_t valueSize);
}  // namespace element_tests
inline int64_t IsDirectIntElementArg(const TYantCompiler* compiler, const ExprOperand* arg,
                                     const FuncRecord* callee, const VarRecord* param, int64_t byValue,
                                     int64_t isVariant, int64_t isString, int64_t structParam,
                                     int64_t valueSize) {
  if (!SubscriptsAny(arg)) return 0;
  return element_tests::IsDirectIntElementArg(compiler, arg, callee, param, byValue, isVariant, isString,
                                              structParam, valueSize);
}
uint64_t EmitLoadIntElement(const TYantCompiler* compiler, uint8_t* out, const ExprOperand* op);

// ---------------------------------------------------------------------------
// The atomic built-ins (calls_atomics.cpp)
// ---------------------------------------------------------------------------

// The operations of the atomic built-ins.
namespace AtomicOp {
enum : int64_t {
  FetchAdd = 1,
  AddFetch = 2,
  FetchSub = 3,
  SubFetch = 4,
  ValueCas = 5,
  BoolCas = 6,
  Exchange = 7,
  Release = 8,
  OrFetch = 9,
  AndFetch = 10,
  Store = 11,
  Load = 12,
  CompareExchange = 13,
};
}  // namespace AtomicOp

// The byte width of a scalar type code (1, 2, 4 or 8; 0 for codes that are
// none), of the object a pointer of the level and pointee reaches, of a
// sized name ("__sync_fetch_and_add_4" gives 4; 0 for every other name),
// and whether a chain holds a sized name. A name below 4096 is none.
int64_t AtomicOperandWidth(int64_t type);
int64_t PointeeWidthBytes(uint64_t level, int64_t pointee);
int64_t AtomicNameSuffixWidth(const char* name);
int64_t AtomicCandidateChainHasSized(const FuncRecord* first);
// The declared name is the called generic name with a width suffix.
bool AtomicSizedNameMatches(const char* calledName, const char* declaredName);
// The called name is a generic atomic name, one that a sized name can
// match (no other name matches any but its own).
bool IsGenericAtomicName(const char* calledName);
// The AtomicOp of a sized or platform name (0 none), its width and the
// argument count a call of it has (both 0 for none).
int64_t ClassifyAtomicBuiltin(const char* name, int64_t* outWidth, int64_t* outArgCount);
// 1 when a direct call of the callee with argCount arguments is written as
// inline code (then the operation and the width are stored), else 0 with
// both 0. callSite may be null. ZAV_NO_ATOMINLINE, set to anything, makes
// it always 0; it is read at the first decision of the compiler's
// compilation and kept in its context.
int64_t ShouldInlineAtomic(TYantCompiler* compiler, const FuncRecord* callee, const CallRecord* callSite,
                           uint64_t argCount, int64_t* outOp, int64_t* outWidth);

// ---------------------------------------------------------------------------
// Routines of other rooms the binding uses
// ---------------------------------------------------------------------------
//
// Until the rooms that own them are built these are least forms
// (calls_least_forms.cpp); their contracts are the owners'.

// The temporaries the address-of operator made without knowing what they
// point to (a ring of the 64 newest): whether the record is one of them,
// and its entry (untyped 1) or removal (untyped 0).
int64_t IsUntypedPointeeTemp(const TYantCompiler* compiler, const TempVarRecord* record);
void MarkUntypedPointeeTemp(const TYantCompiler* compiler, const TempVarRecord* record, int64_t untyped);
// A temporary of the type, in use: in the current function's frame, or in
// the module's data area.
TempVarRecord* GetLocalTemp(TYantCompiler* compiler, int64_t type);
TempVarRecord* GetStaticTemp(TYantCompiler* compiler, int64_t type);
// The native path of LowerCAbiCall: the arguments by the target's C
// convention. 0 after a reported refusal.
[[nodiscard]] int64_t LowerNativeCallArgs(TYantCompiler* compiler, FuncRecord* callee, ExprOperand* call,
                                          uint64_t argCount, uint64_t* pending);

}  // namespace zav
