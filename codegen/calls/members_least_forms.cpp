// Stand-ins for the routines of later rooms that member access, function
// pointers and object assignment call: the call-type words of the
// declarations.
#include "codegen/code_buffer/code_buffer.h"
#include "codegen/detail/requests.h"
#include "codegen/calls/members.h"
#include "memory/memory.h"
#include "platform/platform.h"
#include "text/prelude.h"

namespace zav {

// Least form: FuncCallSignature (the front end's call types of
// functions); no function declares one.
uint64_t FuncCallSignature(const FuncRecord*) { return 0; }

// Least form: VarCallSignature (the front end's call types of function
// pointers); no pointer declares one.
uint64_t VarCallSignature(const VarRecord*) { return 0; }

}  // namespace zav
