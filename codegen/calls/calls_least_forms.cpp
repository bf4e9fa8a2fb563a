// Stand-ins for the routines of later rooms that the call binding and the
// default form's call sequences call (the ABI word and scoped-definition
// byte of a declaration, the shared call record of a function).
#include "codegen/calls/call_binding.h"
#include "codegen/calls/call_args.h"
#include "codegen/calls/call_forms.h"

namespace zav {

// ---------------------------------------------------------------------------
// Stand-ins for the routines of later rooms that the call compiler calls
// ---------------------------------------------------------------------------

// Least form: the ABI word of a machine function (the front end's foreign
// calling conventions); every function uses the engine's convention.
uint64_t FuncAbiWord(const FuncRecord*) { return 0; }

// Least form: the scoped-definition byte of a declaration (the front end);
// no declaration carries it.
int64_t FuncScopedDefinition(const FuncRecord*) { return 0; }

// Least form: FuncSharedCallRecord (the call-site records of the call
// compiler); no function has a record shared by all its calls, so each
// call's own record receives its patch sites.
CallRecord* callseq::FuncSharedCallRecord(const FuncRecord*) { return nullptr; }

}  // namespace zav
