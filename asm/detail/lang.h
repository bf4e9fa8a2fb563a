// Private: the shared steps of the assembler language's handlers. A handler
// finds the assembler object as the scanner record's receiver (the object of
// the assembler's owner) and its parse position as the record's context
// stack, each context with one data word.
#pragma once

#include "asm/detail/handlers.h"

namespace zav {

// The scanner's own contexts: the start of a statement and a value just read.
constexpr uint64_t CtxStart = 1;
constexpr uint64_t CtxValue = 2;

// Operator codes of assembler expressions.
enum AsmExprOp : int64_t {
  AsmOpOr = 10, AsmOpXor = 11, AsmOpAnd = 12, AsmOpShr = 21, AsmOpShl = 22, AsmOpSub = 23,
  AsmOpAdd = 24, AsmOpMod = 25, AsmOpMul = 26, AsmOpDiv = 27, AsmOpPlus = 33, AsmOpNot = 39,
  AsmOpNeg = 40,
};

// ARM operand slot kinds beyond the register classes.
enum ArmSlotKind : int64_t {
  ArmSlotShift = 5, ArmSlotImm = 7, ArmSlotMem = 20, ArmSlotLabel = 23, ArmSlotMemWriteBack = 26,
  ArmSlotPostIndex = 27,
};

inline TAsmBinZAV* AsmOf(TSyntax* s) { return static_cast<TAsmBinZAV*>(s->receiver); }
inline uint64_t CtxOf(const TAsmBinZAV* a, AsmContext c) { return a->contexts[c]; }
inline bool In(const TSyntax* s, const TAsmBinZAV* a, AsmContext c) { return s->context == a->contexts[c]; }
inline void Push(TSyntax* s, const TAsmBinZAV* a, AsmContext c, uint64_t data = 0) {
  PushContext(s, a->contexts[c], data);
}
inline void Push(TSyntax* s, uint64_t context, uint64_t data = 0) { PushContext(s, context, data); }
inline void Pop(TSyntax* s) { PopContext(s, 1); }
// Pops down to the start of a statement (an emptied stack is there too).
void PopToStart(TSyntax* s);
// The context under the current one, without changing the stack.
uint64_t ContextBelow(TSyntax* s);
// AsmSyntaxError with the message; the handler's result 3.
int64_t Fail(TSyntax* s, const char* message);
// A line that failed ends without further messages: the stack back at the
// start of a statement, the expression and the operand state dropped.
void AbandonLine(TAsmBinZAV* a, TSyntax* s);
// A formatted message with one name ("%s already defined"), bounded.
int64_t FailName(TSyntax* s, const char* format, const char* name);

// Expression items at the end of the parser's list, tagged with exprLevel.
AsmExprItem* ValueItem(TAsmBinZAV* a, int64_t value);
AsmExprItem* OperatorItem(TAsmBinZAV* a, int64_t code, bool unary);
// The operator that waits in an AsmCtxExprOperator (its data, 0 after "(":
// none) or an AsmCtxUnarySign (always unary, + as 33 and - as 40) becomes
// an operator item.
void WaitingOperatorItem(TAsmBinZAV* a, TSyntax* s);
// The operand's value is marked: hasValue1 for the first operand, else
// hasValue2.
inline void MarkValue(TAsmBinZAV* a) {
  if (a->numOper == 1) {
    a->bValA = 1;
  } else {
    a->bImm = 1;
  }
}
// The first item's working integer (0 for an empty list).
int64_t FirstItemValue(const TAsmBinZAV* a);
// Closes an operand's value: with a forward reference the list goes to
// labelRef, otherwise it is evaluated into *out. The list is emptied either
// way. false: the evaluation failed.
bool CloseOperandValue(TAsmBinZAV* a, bool toLabelRef, int64_t* out);
// Empties the parser's list.
void FreeExpression(TAsmBinZAV* a);

// The data element size in bytes of a size code (1 to 4).
inline int64_t DataElementSize(uint64_t code) { return code >= 1 && code <= 4 ? int64_t{1} << (code - 1) : 0; }
// An owned zero-terminated copy of length bytes; null when no memory.
char* CopyName(const char* text, uint64_t length);

// The data steps, the statement end and the shared step of the line ends.
int64_t DataNumber(TAsmBinZAV* a, TSyntax* s, int64_t kind, uint64_t value);
int64_t DataComma(TAsmBinZAV* a, TSyntax* s);
int64_t DupValue(TAsmBinZAV* a, TSyntax* s, int64_t kind, uint64_t value);
int64_t DupEnd(TAsmBinZAV* a, TSyntax* s);
// Defines leadingWord as a data label of the size code. 2, or 3.
int64_t DefineDataLabel(TSyntax* s, int64_t code);
// Whether the label's scope release takes its user word too.
void ReleaseLabel(TAsmBinZAV* a, AsmLabel* label);

}  // namespace zav
