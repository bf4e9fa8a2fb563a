// What the executive's benchmarks share: one executive, set up quietly and
// made the current one.
#pragma once

#include "exec/exec.h"
#include "memory/memory.h"
#include "text/text.h"

namespace bench {

inline zav::TScriptExec* QuietExec() {
  using namespace zav;
  auto* exec = static_cast<TScriptExec*>(AllocSFill(sizeof(TScriptExec), 0));
  const int64_t quiet = EngineQuietFlag;
  EngineQuietFlag = 1;
  exec->Init();
  EngineQuietFlag = quiet;
  SetCurExec(exec);
  return exec;
}

}  // namespace bench
