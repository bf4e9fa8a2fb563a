// A small executive of two modules for the tests of protected calls and the
// fault recovery around them: both modules run one image whose functions
// are "return 42", "fault" (a write through null), "return the first
// argument", "return the callee's CurTryRecord", "jump to the native
// routine in g_ProtectedNative" (a C++ routine running as script code),
// "return frame word 2" (the object) and "return frame word 3" (the
// frame link). Three more stand for the name-call sequence of compiled
// code, in which the service stores the prepared frame in the function
// table and the code loads it back afterwards: "prepare" stores its frame
// there, calls the native routine in g_ProtectedMeet and returns what it
// loads back less its frame (0 when it finds its own); "store" stores its
// frame there and returns the function table it ran on; "block" returns
// the execTable block of the context it runs on.
#pragma once

#include <cstdint>

#include "exec/detail/exec_internal.h"

namespace exec_test {

// The routine that the "native" function jumps to; it runs on the callee's
// context with the callee's stack.
extern void (*volatile g_ProtectedNative)();
// The routine that "prepare" calls between its store and its load.
extern void (*volatile g_ProtectedMeet)();

struct ProtectedModules {
  zav::TScriptExec* exec;
  const zav::FuncDescriptor* ret42 = nullptr;
  const zav::FuncDescriptor* fault = nullptr;
  const zav::FuncDescriptor* arg = nullptr;
  const zav::FuncDescriptor* seen = nullptr;
  const zav::FuncDescriptor* native = nullptr;
  const zav::FuncDescriptor* frame_object = nullptr;
  const zav::FuncDescriptor* frame_link = nullptr;
  const zav::FuncDescriptor* prepare = nullptr;
  const zav::FuncDescriptor* store = nullptr;
  const zav::FuncDescriptor* block = nullptr;
  ProtectedModules();
};

}  // namespace exec_test
