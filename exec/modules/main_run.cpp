// Running a loaded module: the run of a module's main code on the calling
// thread and the call of a script function by its name.
#include "exec/detail/exec_internal.h"
#include "text/text.h"

namespace zav {

uint64_t TScriptExec::RunModule(uint64_t index) {
  if (index >= ModuleCount) return 0;
  EnsureStackBlock();
  const uint64_t globals = ModuleTable[index].globals;
  ThreadContext* callee = ExecLLIntelIfNative(StackBlock, 0, 0, globals, index);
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
    uint64_t at = m.functions;
    for (uint64_t i = 0, n = ImageWord(m.image, kImageFuncCountAt); i < n; ++i) {
      uint64_t length;
      CopyBytes(&length, reinterpret_cast<const void*>(at), 8);
      const auto* text = reinterpret_cast<const char*>(at + 8);
      uint64_t k = 0;
      while (k < length && name[k] != 0 && text[k] == name[k]) ++k;
      if (k != length || name[k] != 0) {
        at += 16 + length;
        continue;
      }
      uint64_t offset;
      CopyBytes(&offset, reinterpret_cast<const void*>(at + 8 + length), 8);
      const auto* d = reinterpret_cast<const FuncDescriptor*>(m.image + offset);
      EnsureStackBlock();
      const uint64_t size = GetCallFrameSize(d, count);
      uint64_t frame = 0;
      if (size != 0) {
        frame = CallFrame(d, size);
        if (frame == 0) return 1;
        if (count != 0) CopyBytes(reinterpret_cast<void*>(frame + d->LocVar), args, 8 * count);
      }
      ThreadContext* callee = ExecLLIntelIfNative(StackBlock, d->CodeOffset, frame, m.globals, fi);
      if (frame != 0) ReleaseCallFrame();
      if (result != nullptr && callee != nullptr) CopyBytes(result, &callee->Result, 24);
      ReleaseContextTables(callee);
      return 1;
    }
  }
  return 0;
}

}  // namespace zav
