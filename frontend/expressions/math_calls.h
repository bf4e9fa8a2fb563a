// The math names of the language (sin, sqrt, max, smoothstep and the
// others): keywords whose handlers turn the name into the call of a
// nameless built-in declared under the name's math id (exec/executive/math_ids.h),
// and the test by which a script's own variable of such a name keeps its
// meaning. The handlers themselves are the OnMath entries of pardex.h.
#pragma once

#include <cstdint>

#include "frontend/records/decl_records.h"

namespace zav {

class TPardex;
struct TSyntax;

// The split signature (return type, empty name, parameter types, null)
// under which the math id is declared; every parameter is passed by
// pointer. Null for an id no math name leads to.
const char* const* MathSignature(int64_t id);

// The work of every math keyword handler. 1 (ScanPass) declines the word,
// which is then read as an ordinary word: inside a declaration (a
// variable may be named sin) and for a name the script declared itself.
// 2 (ScanDone) when the call operand was made: an open-bracket item of
// operand kind 24 whose record is the id's built-in, declared at the id's
// first use in the compile and found again by its id afterwards, and whose
// item count is the math function's argument count. Where no operand may
// begin, the error hook's answer to a syntax error with no message.
int64_t BeginMathCall(TSyntax* record, int64_t id, int64_t argumentCount);

// 1 when the NUL-terminated word names a variable of the script that is
// visible here: a parameter of the function being declared, a parameter
// or local of the function whose body is open, a member variable of the
// class whose body is open, or a global; else 0. Methods are not names
// here.
int64_t IsUserDeclaredName(TPardex* parser, const char* word);

// 1 when a record of the chain of named records from first on (variable
// or function records: the name first, linked through next) has exactly
// the word as its name, byte for byte and case-sensitive; records without
// a name are passed over. 0 otherwise.
int64_t FindNameInList(const VarRecord* first, const char* word);
int64_t FindNameInList(const FuncRecord* first, const char* word);

}  // namespace zav
