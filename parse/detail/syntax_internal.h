// Helpers shared by the scanner's files.
#pragma once

#include "parse/parse.h"

namespace zav {

// The context stack could not take a pair (no page left): the scan counts
// as failed and the failure is reported on standard error once per record
// and scan.
void ContextStackFailed(TSyntax* record);

}  // namespace zav
