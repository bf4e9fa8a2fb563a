// The assembler's reporting: messages of the encoders go to the error and
// warning reporters of the assembler's scanner record (which count them and
// give the source position); an object without a scanner record prints them
// on standard output. The listing (AsmListLine) is inline in asm/asm.h.
#include "asm/detail/handlers.h"
#include "asm/detail/x64.h"
#include "text/text.h"

namespace zav {

int64_t AsmError(TAsmBinZAV* a, const char* message) {
  if (a->formIndex != nullptr) ++a->formIndex->messages;
  if (a->syntax != nullptr) {
    SyntaxError(a->syntax, message);
  } else {
    PrintfStdout("Error: %s\r\n", message);
  }
  return 2;
}

int64_t AsmWarning(TAsmBinZAV* a, const char* message) {
  if (a->formIndex != nullptr) ++a->formIndex->messages;
  if (a->syntax != nullptr) {
    SyntaxWarning(a->syntax, message);
  } else {
    PrintfStdout("Warning: %s\r\n", message);
  }
  return 0;
}

}  // namespace zav
