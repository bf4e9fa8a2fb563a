// Private to codegen/: the stores of the default form's argument passing
// (calls_high_stores.cpp), which calls_high_args.cpp calls once the
// argument's storage address is in the result register.
#pragma once

#include "codegen/calls/call_args.h"
#include "codegen/operators/operators_binary.h"

namespace zav {

// The int operation of a slot and a constant in a temporary that ended the
// code where this call's block began (calls_prepare.cpp notes it, before
// anything of the call is in the code and with no bytes pending), for the
// argument that copies that temporary to compute in place: true and *site
// filled where one was noted for this call. Taken: a second ask, or a call
// compiled meanwhile, answers false.
bool TakeArgumentOperation(TYantCompiler* compiler, const ExprOperand* call, TempOperationSite* site);

}  // namespace zav

namespace zav::high_args {

// Writes the argument by the first rule that applies: the value and type
// pair (kinds 5, 6, 8), the integer element load, the address store, the
// load through the argument's storage, the plain store, or the by-value
// copy.
void StoreArgument(callseq::Seq& q, const FuncRecord* callee, const ExprOperand* arg,
                   const VarRecord* param, const callseq::HighArgClass& k);
// Whether StoreArgument writes the argument as the copy of one word from
// the address in the result register (mov rsi, [rax]; mov [r14], rsi;
// add r14, 8), and nothing else.
bool StoresWordCopy(const TYantCompiler* c, const FuncRecord* callee, const ExprOperand* arg,
                    const VarRecord* param, const callseq::HighArgClass& k);

}  // namespace zav::high_args
