// Private to codegen/: what the files of the call binding share (the state
// of one binding, the argument descriptor, the steps of the walk).
#pragma once

#include <cstdint>

#include "codegen/calls/call_binding.h"
#include "codegen/classes/classify.h"
#include "codegen/operands/operands.h"
#include "codegen/records.h"

namespace zav::binding {

// The item State of the terminator of an argument list.
constexpr uint64_t kTerminatorState = 3;
// The ExprOperand words of an argument by the binding's names: the item's
// state and its state as built (both 0 for a plain operand item), the
// constant of an item that is not plain, and the source position the
// diagnostics show.
inline uint64_t ItemState(const ExprOperand* item) { return item->base.kind; }
inline uint64_t ItemInitState(const ExprOperand* item) { return item->base.parsedKind; }
inline uint64_t& ItemConstValue(ExprOperand* item) { return item->Sym; }
inline uint64_t ItemConstValue(const ExprOperand* item) { return item->Sym; }
inline uint64_t& ItemSourcePos(ExprOperand* item) { return item->base.depth; }

// The end of an argument list: a null link or the terminator.
inline bool IsListEnd(const ExprOperand* item) {
  return item == nullptr || ItemState(item) == kTerminatorState;
}
inline ExprOperand* NextItem(const ExprOperand* item) { return AsOperand(item->base.next); }

// The temporaries among the operand kinds (IsMemberRecordKind adds the
// member results).
inline bool IsTempKind(int64_t kind) {
  return kind == OperandKind::StaticTemp || kind == OperandKind::FrameTemp;
}
// The member the operand selects: a record, never 0 or all ones.
inline VarRecord* ArgMember(const ExprOperand* op) {
  const uint64_t m = op->MmbrVar;
  if (m == ~uint64_t{0} || m <= kRecordFloor) return nullptr;
  return reinterpret_cast<VarRecord*>(m);
}
// The record in the operand's value word, or null for a small value.
template <typename T>
T* ArgRecord(const ExprOperand* op) {
  const uint64_t v = op->valueWords[0];
  if (v == ~uint64_t{0} || v <= kRecordFloor) return nullptr;
  return reinterpret_cast<T*>(v);
}

// The number of parameters of the function.
uint64_t ParamCount(const FuncRecord* f);
// The C integer codes of 1 to 8 bytes.
inline bool IsUnsignedCInt(int64_t t) { return t >= TypeCode::Byte && t <= TypeCode::Qword; }
inline bool IsSignedCInt(int64_t t) { return t >= TypeCode::Char && t <= TypeCode::SQword; }

// ---------------------------------------------------------------------------
// The state of one binding
// ---------------------------------------------------------------------------

// Levels of convLevel: how far the arguments of a candidate are from its
// parameters.
namespace ConvLevel {
enum : int64_t {
  Adopted = 0,     // nothing more than an adoption
  Costly = 1,      // some argument needs a conversion
  Impossible = 2,  // some argument cannot be converted
};
}  // namespace ConvLevel

// The arguments that can pass a by-reference parameter through a copy
// (one bit of the mask each).
constexpr uint64_t kByRefCopyArgs = 64;
// The score of a binding that has chosen nothing yet.
constexpr int64_t kNoScore = 999;

struct BindState {
  TYantCompiler* compiler = nullptr;
  bool native = false;

  // Per call.
  FuncRecord* chosen = nullptr;
  int64_t bestScore = kNoScore;
  uint64_t chosenByRefMask = 0;
  bool preferNonBuiltin = false;
  FuncRecord* skippedHighBuiltin = nullptr;
  uint64_t charDataArg = 0;
  uint64_t byRefSizeArg = 0;
  uint64_t byRefArgBytes = 0;
  uint64_t byRefParamBytes = 0;
  bool byRefFloatMix = false;  // the widths agree; a float and an integer do not
  // The first argument the by-reference kind rule refused, its type and
  // its parameter's.
  uint64_t byRefKindArg = 0;
  int64_t byRefKindArgType = 0;
  int64_t byRefKindParamType = 0;
  // The arguments the call gives and the numbers its candidates take, for
  // the hint of a refusal where no candidate takes that many: the fixed
  // counts (a few, each once), the least count of a variadic candidate.
  uint64_t argCount = 0;
  const char* calleeName = nullptr;
  bool builtinCallee = false;  // the call's name is a built-in's
  bool countFits = false;
  static constexpr uint64_t kCountsKept = 6;
  uint64_t fixedCounts[kCountsKept] = {};
  uint64_t fixedCountsKept = 0;
  uint64_t variadicLeast = ~uint64_t{0};
  // The candidates whose counts were noted, and the last of them: where
  // there is one, the hint lists its parameters' types.
  uint64_t countCandidates = 0;
  const FuncRecord* countCandidate = nullptr;
  // A candidate of the printf family's shape (an int, then a format text,
  // then any more) was given a text first: the leading int is left out.
  bool formatFirst = false;
  // A function named bare where a text parameter stands (CreateThread(w,
  // x)): the argument's position and the function's name.
  uint64_t functionNameArg = 0;
  const char* functionName = nullptr;
  // A text given where a pointer to bytes stands (a BYTE* parameter of a
  // built-in class's method): the argument's position.
  uint64_t textPointerArg = 0;
  // Cleared once per call; each failing argument overwrites its index.
  uint64_t stringMismatchArg = 0;
  uint64_t unconvertibleArg = 0;
  uint64_t externalMismatchArg = 0;
  uint64_t readOnlyMismatchArg = 0;

  // Per candidate, cleared before its argument walk.
  bool countMismatch = false;
  bool stringMismatch = false;
  int64_t convLevel = ConvLevel::Adopted;
  bool externalMismatch = false;
  bool readOnlyMismatch = false;
  bool pointerAdopted = false;
  bool widthAdopted = false;
  bool pointeeClassDiffers = false;
  uint64_t byRefMask = 0;

  void ClearCandidate() {
    countMismatch = stringMismatch = externalMismatch = readOnlyMismatch = false;
    pointerAdopted = widthAdopted = pointeeClassDiffers = false;
    convLevel = ConvLevel::Adopted;
    byRefMask = 0;
  }
  // A verdict never lowers the level an earlier argument reached: one
  // argument that cannot be converted refuses the candidate.
  void Verdict(int64_t level) {
    if (level > convLevel) convLevel = level;
  }
};

// What the rules see of one argument against one parameter.
struct ArgDescriptor {
  int64_t type = 0;         // argType; the adoption rows may replace it
  int64_t indirection = 0;  // pointer levels
  int64_t count = 0;        // dimension count (0 none, -1 without fixed bounds) or elements
  int64_t pointee = 0;      // the type pointed to (0 unknown or none)
  const ClassRecord* cls = nullptr;
  bool objectRef = false;   // an object reference taken as type 10
};

// ---------------------------------------------------------------------------
// The steps
// ---------------------------------------------------------------------------

// Native code: the chain reduced to the width form of an atomic built-in
// that fits the first argument's pointee. 0 after a report.
int64_t ChooseAtomicWidthForm(BindState& s, FuncRecord** calleeSlot, ExprOperand* first);
// Native code: when no overload takes the arguments as they are, the
// defaults of the first overload that can be completed are inserted before
// the terminator; *first and *count follow. 0 when the heap refused an item.
[[nodiscard]] int64_t CompleteDefaultArguments(BindState& s, const FuncRecord* chain, ExprOperand** first,
                                               uint64_t* count);
// The descriptor of the argument against the parameter at argIndex, with
// the read-only rule and, in the default form, the by-reference width rule.
void DescribeArgument(BindState& s, const ExprOperand* item, const VarRecord* param,
                      uint64_t argIndex, ArgDescriptor* d);
// The default form's by-reference kind rule: an int, float, string or
// variant & parameter of a function the script declares refuses a
// variable, element or member of another of these kinds, which would go
// as a converted copy that the callee's store does not reach (an int and
// a float are the width rule's). A read-only parameter takes a copy.
void JudgeByRefKind(BindState& s, const FuncRecord* candidate, const ExprOperand* item,
                    const VarRecord* param, uint64_t argIndex, const ArgDescriptor& d);
// The adoption, the verdict and the checks of one argument.
void JudgeArgument(BindState& s, const FuncRecord* candidate, const ExprOperand* item,
                   const VarRecord* param, uint64_t argIndex, ArgDescriptor* d);
// Records the number of arguments the candidate takes (and whether that
// is the call's) for the hint of a refusal.
void NoteCountTaken(BindState& s, const FuncRecord* candidate);
// Records a text given first to a candidate that takes an int, a format
// text and any more (formatFirst), from the first argument's description.
void NoteFormatFirst(BindState& s, const FuncRecord* candidate, const ArgDescriptor& first);
// The candidate's score once its walk is over, or -1 when it is refused.
int64_t CandidateScore(const BindState& s);
// The one report when no overload was chosen.
void ReportNoOverload(const BindState& s);
// The second pass over the chosen overload. 0 after a report.
int64_t ConvertArguments(BindState& s, ExprOperand* first, const FuncRecord* chosen);

// A bounded report: the message formatted with up to four integers (or
// the first argument a text for the %s message) into a buffer of the
// report's size.
void ReportFormatted(TYantCompiler* compiler, const char* format, int64_t a, int64_t b = 0,
                     int64_t c = 0, int64_t d = 0);
void ReportNamed(TYantCompiler* compiler, const char* format, const char* name);

// Inserts an int constant item for the call being compiled before the
// terminator of the argument list at *first (which it becomes when the list
// held none); null when the list has no terminator or memory ran out.
ExprOperand* AppendIntItem(TYantCompiler* c, ExprOperand** first, int64_t value);

}  // namespace zav::binding
