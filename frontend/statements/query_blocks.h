// The store-query blocks corvane{} and corvaneg{} (their keyword handlers
// are listed with the parser's handlers in pardex.h).
#pragma once

#include "frontend/pardex.h"

namespace zav {

// The marks around the bytes of an embedded <expr> in a query block's
// text, and the mark around the count of such values that ends the text
// when it has any. The store's statement entry reads them (it keeps the
// same three bytes): a value is bound as a value or a name there, never
// read as words of the statement.
inline constexpr char kSplicedOpen[] = "\x1e";
inline constexpr char kSplicedClose[] = "\x1f";
inline constexpr char kSplicedCount[] = "\x1d";

// Appends source bytes to the statement text being built (the last text
// item, or a new one).
void AppendRawText(TPardex* p, const char* text, uint64_t n);

// The end of a query block's text: the statement is filed (OnSemicolon)
// and the node of the block's host variables, one item per "&" mark in
// the order of the marks, becomes its only child.
void FinishQueryStatement(TSyntax* record);

}  // namespace zav
