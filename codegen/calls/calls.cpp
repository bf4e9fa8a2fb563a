// Calls of every kind, member access, function pointers and the binding of
// arguments to parameters.
#include "codegen/compile_context.h"
#include "codegen/lowering/backend_records.h"
#include "codegen/target.h"
#include "codegen/code_buffer/emitters.h"

namespace zav {

namespace {

// FuncRecord kind of the functions whose results this widening leaves alone.
constexpr int64_t kClassMethodKind = 1284;
// The front end's tag of a function declared void in native code.
constexpr int64_t kVoidReturnTag = 11;

}  // namespace

void ResetCallTransfer(CompileContext& cx) { cx.Lowering->CallTransfer = CallTransferState{}; }

uint64_t EmitCReturnExtend(uint8_t* out, const FuncRecord* callee) {
  if (!IsRecord(callee)) return 0;
  if (callee->kind == kClassMethodKind) return 0;
  if (callee->returnType == TypeCode::Byte && callee->returnTag == kVoidReturnTag) return 0;
  return CompileTarget().CReturnExtend(out, callee->returnType);
}

}  // namespace zav
