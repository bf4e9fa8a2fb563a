// The expression room's part of a compilation's context
// (compile_context.h): the binary operator's state, and the untyped pointees'
// temporaries.
#pragma once

#include <cstdint>

#include "codegen/expressions/binary_expr.h"
#include "codegen/expressions/unary.h"

namespace zav {

struct BlockNode;
struct ExprNode;
struct ExprOperand;
class TYantCompiler;

// The default form's last cast to a pointer type ((double*)p, (int*)p):
// the value word it left on its operand, the statement, and the cast's
// pointee and pointer level. The cast keeps no pointee on its
// value there, so what is read or stored through it at once is judged by
// the mark: a store is refused, and so is a read that would take the 8
// bytes at the address as an integer where the pointee is another type.
struct PointerCastMark {
  uint64_t value = 0;
  const BlockNode* statement = nullptr;
  int64_t pointee = 0;
  int64_t level = 0;
};

// The mark goes when an operator other than a subscript takes the cast's
// value ((double*)p + 1): what it leaves is no cast's.
void DropPointerCastMark(TYantCompiler* compiler, int64_t code, const ExprOperand* left, const ExprOperand* right);
// The mark, when the operand is what the statement's last pointer cast
// left, still unread: *out gets it, and the mark is taken.
bool TakePointerCastMark(TYantCompiler* compiler, const ExprOperand* op, PointerCastMark* out);
// The cast's elements are read right by the 8-byte steps and words of the
// default form: a pointer to a pointer, an int64* or a QWORD*.
bool StepsByWholeWords(const PointerCastMark& cast);
// The assignment operator (=, +=, ...) that is the node after an operand,
// or 0: the operand is the place the statement stores into.
int64_t AssignmentAfter(const ExprNode* next);
// The refusal of a store through the mark's cast (*(double*)p = x,
// ((int*)p)[1] = x, *(double*)p += x); a plain store is refused whatever
// the pointee, a compound one where the read is.
inline constexpr const char* kMsgElementThroughPointerCast =
    "Incorrect array operation\nHint: a cast to a pointer, as in ((double*)p)[i], keeps the address but not what it "
    "points to (only the elements of int64* and QWORD* casts are read, by 8 bytes), so no other element is read "
    "through it: give the pointer a variable of its type (double* q = (double*)p;) and read q[i]";
inline constexpr const char* kMsgStoreThroughPointerCast =
    "Incorrect array operation\nHint: a cast to a pointer, as in *(double*)p = x, keeps the address but not what it "
    "points to, so nothing is stored through it: give the pointer a variable of its type (double* q = (double*)p;) "
    "and store through that (*q = x or q[i] = x)";

struct ExpressionsContext {
  BinaryOperatorState BinaryState{};
  UntypedPointeeTempSet UntypedPointeeTemps{};
  PointerCastMark LastPointerCast{};
};

}  // namespace zav
