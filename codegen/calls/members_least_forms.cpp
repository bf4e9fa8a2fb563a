// Stand-ins for the routines of later rooms that member access, function
// pointers and object assignment call: the static-data reservation of the
// compiler object, the call-type words of the declarations, the arena
// translation of the operand services and the conditional and logical
// generators.
#include "codegen/code_buffer.h"
#include "codegen/detail/requests.h"
#include "codegen/calls/members.h"
#include "memory/memory.h"
#include "platform/platform.h"
#include "text/prelude.h"

namespace zav {

// Least form: ReserveBssSpace (the compiler object's static data); a
// zero-filled block of the static data at BssEnd, where the globals and
// the static temporaries take theirs (the base the generated code adds is
// the static-data base, not the constants'). Native code keeps one area:
// the block goes behind the constants too and the data buffer grows with
// it, as for a native static temporary.
uint64_t ReserveBssSpace(TYantCompiler* c, uint64_t size) {
  const bool native = IsNativeCode(c);
  if (native && c->DataSize > c->BssEnd) c->BssEnd = c->DataSize;
  const uint64_t offset = c->BssEnd;
  c->BssEnd += size;
  if (native && c->DataSize != 0 && c->BssEnd > c->DataSize) {
    ReserveDataSpace(c, c->BssEnd - c->DataSize);
    if (c->DataBuf != nullptr) {
      for (uint64_t i = c->DataSize; i < c->BssEnd; ++i) c->DataBuf[i] = 0;
      c->DataSize = c->BssEnd;
    }
  }
  return offset;
}

// Least form: FuncCallSignature (the front end's call types of
// functions); no function declares one.
uint64_t FuncCallSignature(const FuncRecord*) { return 0; }

// Least form: VarCallSignature (the front end's call types of function
// pointers); no pointer declares one.
uint64_t VarCallSignature(const VarRecord*) { return 0; }

// Least form: EmitArenaPtrTranslate (the operand services' arena
// translation); there is none yet, so an arena member is refused.
bool EmitArenaPtrTranslate(TYantCompiler* c, uint64_t*) {
  c->ReportError("arena pointer dereference: the translation is not available yet");
  return false;
}

}  // namespace zav
