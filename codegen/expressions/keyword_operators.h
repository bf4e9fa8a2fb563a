// The keyword operators of the unary expression compiler: new (and the
// objects and structs of declared variables), clone, print, include,
// reinclude, the corvane query block and the class-name cast.
//
// The unary expression compiler reaches these branches for operator code 2
// (the keyword operator) once it has summed up the operand: its value type
// (also in RightType), the class of that value, the variable record of a
// variable operand and the operand category (0 variables and members, 2
// everything else), which the branches pass on to the operand loader.
// CompileKeywordOperator picks the branch by the keyword id; every branch
// answers 0 after a reported error, else non-zero, and leaves the operand
// standing for the operator's value: the new object's temporary, the clone's
// variant temporary, the int constant 1 for the operators that only act at
// run time, or the retyped view of a class-name cast.
//
// Files: expressions_new.cpp (object creation, both roads),
// expressions_keywords.cpp (clone, print / include / reinclude, corvane),
// expressions_class_cast.cpp (class-name casts).
#pragma once

#include <cstdint>

#include "codegen/compiler/compiler.h"

namespace zav {

struct TempVarRecord;

// The keyword ids of code 2 (the companion value of the operator node, in
// the compiler's unaryAux word while the unary compiler runs).
namespace KeywordOp {
enum : int64_t {
  New = 1,
  Clone = 2,
  Print = 3,
  Include = 4,
  Query = 16,            // corvane { ... }
  QueryGlobal = 17,      // corvaneg { ... }: no branch of its own, the generic unary
                         // operators take it (and refuse its text operand)
  ClassNameCast = 18,
  CreateStruct = 20,     // a declared struct variable asks for its struct
  Reinclude = 23,
  CreateObject = 1000,   // a declared class-typed variable asks for its object
};
}  // namespace KeywordOp

// The operand's summary that the branches read.
struct KeywordOperand {
  ExprOperand* op;
  int64_t valueType;    // TypeCode of the value
  ClassRecord* cls;     // class of that value, or null
  VarRecord* var;       // the variable record of a variable operand, or null
  int64_t category;     // 0 variables and members, 2 everything else
};

// The branch of keyword id for operator code 2; -1 when no branch of these
// takes the id (the generic unary operators then do).
int64_t CompileKeywordOperator(TYantCompiler* compiler, int64_t keywordId, const KeywordOperand& operand);

// new (id 1), and the object or struct of a declared variable (ids 1000,
// 20): the checks, then direct allocation or the executive's creation
// routine. 1 done, 3 a declared-variable creation without a variable (no
// code), 0 after an error.
[[nodiscard]] int64_t CompileObjectCreation(TYantCompiler* compiler, int64_t keywordId,
                                            const KeywordOperand& operand);
// The direct road: the page allocator or struct allocator called from the
// code, the method-table word, the constructor. 1.
int64_t CompileDirectAllocation(TYantCompiler* compiler, const KeywordOperand& operand);
// The run-time road: the executive's object creation (service 8) or struct
// allocator (service 160), natively the routines by symbol. As above.
int64_t CompileRuntimeCreation(TYantCompiler* compiler, int64_t keywordId, const KeywordOperand& operand);

// clone: a copy of the object a variant operand holds, in a fresh variant
// temporary.
int64_t CompileCloneOperator(TYantCompiler* compiler, const KeywordOperand& operand);
// corvane { ... }: the host operands' addresses pushed, the statement text
// and their count in the first two argument registers, the query entry
// called. The host operands are the statement's host-variable node (its
// child); the query statement reads and writes their cells as variants, so
// an object, or a variable of a value type, goes through a variant
// temporary (a value type's temporary is assigned back after the call).
// The operand becomes the int constant 1.
int64_t CompileQueryBlockOperator(TYantCompiler* compiler, const KeywordOperand& operand);
// print (3), include (4), reinclude (23): the operand's address, its type
// and whether it is a temporary handed to the service. The operand becomes
// the int constant 1.
int64_t CompileRunKeywordOperator(TYantCompiler* compiler, int64_t keywordId, const KeywordOperand& operand);
// A class name standing before an operand (id 18); emits no code.
int64_t CompileClassNameCast(TYantCompiler* compiler, const KeywordOperand& operand);

// The host-operand list of a corvane block's statement: a record whose
// second word is the first host operand (the query front end fills it).
inline uint64_t& QueryHostList(BlockNode* statement) { return statement->compilerWords[1]; }
// The conversion slots of the host operands (the first 64 operands only).
constexpr uint64_t kQueryConvertSlots = 64;

// The data offset of the class's method table in the module's data, placed
// on the first request; 0 when the class has none here (always 0 in the
// default form). The class image owns it.
uint64_t PlaceDataConstant(TYantCompiler* compiler, ClassRecord* cls);

// Whether a new of the class by its number runs no code but the
// creation's own: no constructor of the class or of a base, no member
// declared with @. Only a complete script class of this module that is
// not shared can be known so.
bool NewMakesObjectWithoutCode(const ClassRecord* cls);

// The binary-class warning of new, formatted with its bound (4000 bytes);
// the text is cut where a name would not fit. Exposed for its tests.
void FormatBinaryClassWarning(char* buffer, uint64_t size, const char* className, const BlockNode* statement);

// The members' integer initial values, which new stores before any
// constructor runs and a constructor's code stores again
// (expressions_new.cpp).
// Whether a member's integer initial value (int n = 5;) is stored into
// new objects: a member of an integer script type.
bool HoldsIntegerInitialValue(const VarRecord* m);
// The request of [rax (x0) + offset] = value, a 64-bit word, appended at
// *n of the instruction buffer (through rcx (x1) when the value is wider
// than a sign-extended 32-bit immediate).
void EmitInitialValueStore(TYantCompiler* compiler, uint64_t* n, int64_t offset, int64_t value);

}  // namespace zav
