// Private to codegen/: the stores of the default form's argument passing
// (calls_high_stores.cpp), which calls_high_args.cpp calls once the
// argument's storage address is in the result register.
#pragma once

#include "codegen/calls/call_args.h"

namespace zav::high_args {

// Writes the argument by the first rule that applies: the value and type
// pair (kinds 5, 6, 8), the integer element load, the address store, the
// load through the argument's storage, the plain store, or the by-value
// copy.
void StoreArgument(callseq::Seq& q, const FuncRecord* callee, const ExprOperand* arg,
                   const VarRecord* param, const callseq::HighArgClass& k);

}  // namespace zav::high_args
