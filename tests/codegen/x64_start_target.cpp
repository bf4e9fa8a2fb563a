// The compiler's target words as the tests of this binary expect them at
// the start: not chosen, which is Linux x86-64. They are written for that
// start (a test that wants another target chooses it and puts the words
// back), while a process on an AArch64 host starts with ARM64.
#include "codegen/compiler/compiler.h"

namespace {

[[maybe_unused]] const bool kLinuxX64Start = [] {
  zav::g_CompilerState.TargetArm64 = 0;
  zav::g_CompilerState.TargetArch = 0;
  return true;
}();

}  // namespace
