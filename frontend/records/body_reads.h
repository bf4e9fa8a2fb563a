// Whether a closed function body only reads its parameters (see
// body_reads.cpp for the forms it accepts).
#pragma once

#include "frontend/records/decl_records.h"
#include "frontend/records/parse_tree.h"

namespace zav {

// The mark a long body's statements leave on their function when one of
// them, looked at as the parse packed it away before the body's "}", was
// refused (StatementTreeOnlyReads).
constexpr uint8_t kRefusedWhilePacked = 2;

// True when every statement of the body from FIRST on is one of the
// accepted read-only forms and no statement packed before the "}" was
// refused; false for anything else, and for an empty or damaged body (a
// tree too deep or too large to walk). The statements packed already
// have no items left: only their kinds are looked at again. Walked counts
// the nodes of statements looked at already whose nodes are gone (they
// count against the size a body may have).
bool BodyOnlyReadsParams(const FuncRecord* f, const BlockNode* first, uint64_t walked = 0);
// The same for one top-level statement and the levels below it, while
// its items are still there.
bool StatementTreeOnlyReads(const FuncRecord* f, const BlockNode* top);

// Notes in f->bodyOperation (and f->bodyConstant) a body that is one
// return of one operation of two operands, each a parameter or a constant
// of type int (the constant within 32 bits, at most one of them), by an
// operator that cannot fault (+ - * & | ^ << >>), in a plain function (no
// method, virtual, thread body, dynamic, variadic, exported or late-bound
// one, no locals) or a virtual method (where one parameter may be both
// operands) whose parameters are int values and whose result is an int;
// clears them for any other body.
void NoteBodyOperation(FuncRecord* f, const BlockNode* first);

}  // namespace zav
