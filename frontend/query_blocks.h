// The store-query blocks corvane{} and corvaneg{} (their keyword handlers
// are listed with the parser's handlers in pardex.h).
#pragma once

#include "frontend/pardex.h"

namespace zav {

// The end of a query block's text: the statement is filed (OnSemicolon)
// and the node of the block's host variables, one item per "&" mark in
// the order of the marks, becomes its only child.
void FinishQueryStatement(TSyntax* record);

}  // namespace zav
