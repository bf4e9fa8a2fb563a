// GetCallerObj: the object of the script function that called the running
// one. A script call's frame is its record: word 2 holds the object the
// call runs for (0 for a function that is no method), word 3 links to the
// caller's frame (0 for a call from the module's top-level code); the
// thread context's frame word names the running call's frame. Built-ins
// take their arguments elsewhere, so during a built-in the frame word still
// names the frame of the function that called it.
//
// The words are read as a record only where they can be one, and the
// object given only when it is a live object, so that a frame word left by
// something else reads as no caller instead of being followed.
#include "exec/detail/exec_internal.h"
#include "exec/detail/object_internal.h"
#include "exec/library_builtins.h"
#include "memory/memory.h"

using namespace zav;

namespace {

constexpr uint64_t kFrameObjectWord = 2;
// The object result slot of the context record (byte 40).
constexpr uint64_t kObjectResultWord = offsetof(ThreadContext, ResultAux) / 8;
static_assert(kObjectResultWord == 5);

// A word that can address a frame: aligned and in the engine's data area.
bool CanBeFrame(uint64_t word) {
  return word >= kPlausibleAddressMin && (word & 7) == 0 && PgIsDataAddress(word) != 0;
}

}  // namespace

extern "C" {

ZAV_BUILTIN_ENTRY(Bi_GetCallerObj) {
  BuiltinSetInt(result, 0);
  const auto* tc = result != nullptr ? reinterpret_cast<const ThreadContext*>(result) : platform_current_tc();
  TScriptExec* exec = GetCurExec();
  if (tc == nullptr || exec == nullptr || !CanBeFrame(tc->FrameLink)) return 0;
  const uint64_t caller = reinterpret_cast<const uint64_t*>(tc->FrameLink)[kFrameCallerWord];
  if (!CanBeFrame(caller)) return 0;
  const uint64_t object = reinterpret_cast<const uint64_t*>(caller)[kFrameObjectWord];
  if (object < kPlausibleAddressMin || !CanBeFrame(object)) return 0;
  // A method inherited through a base runs on the base's part of the body.
  const ExecSemScope scope = ExecSemEnter(exec, false, true);
  const bool live = exec::LiveObjectEntry(exec, exec::WholeObjectBody(object)) != nullptr;
  ExecSemLeave(exec, scope);
  if (!live || result == nullptr) return 0;
  result[kBuiltinScalar] = object;
  // Compiled code takes an object result from the context's object slot
  // and gives that slot's reference back when its statement ends: the slot
  // gets a counted reference, as a script function's object value does.
  ExecEqObjFast(&result[kObjectResultWord], &result[kBuiltinScalar], 0);
  return 0;
}

}  // extern "C"

