// Running a loaded module: the run of a module's main code on the calling
// thread and the call of a script function by its name.
#include "exec/detail/exec_internal.h"
#include "text/text.h"

namespace zav {

uint64_t TScriptExec::RunModule(uint64_t index) {
  if (index >= ModuleCount) return 0;
  ExecPageBlock* borrowed;
  const uint64_t block = RunBlock(&borrowed, true);
  const uint64_t globals = ModuleTable[index].globals;
  ThreadContext* callee = ExecLLIntelIfNative(block, 0, 0, globals, index);
  EndRunBlock(borrowed, index);
  ReleaseContextTables(callee);
  return 1;
}

uint64_t TScriptExec::Run() { return RunModule(0); }

// The arguments go where the function expects them, in a frame of the
// function's own size.
uint64_t TScriptExec::CallFuncByName(const char* name, const uint64_t* args, uint64_t count,
                                     uint64_t* result) {
  if (name == nullptr) return 0;
  for (uint64_t fi = 0; fi < ModuleCount; ++fi) {
    const ModuleRecord& m = ModuleTable[fi];
    if (m.image == 0 || m.functions == 0) continue;
    const uint64_t found = ModuleImage(m.image).FindFunction(m.functions, name, false);
    if (found == 0) continue;
    FuncDescriptor d;  // descriptors are packed into the image
    CopyBytes(&d, reinterpret_cast<const void*>(found), sizeof d);
    ThreadContext* callee =
        RunInCallFrame(d, GetCallFrameSize(&d, count), args, 8 * count, nullptr, nullptr, m.globals, fi);
    if (result != nullptr && callee != nullptr) CopyBytes(result, &callee->Result, 24);
    ReleaseContextTables(callee);
    return 1;
  }
  return 0;
}

}  // namespace zav
