// The assembler's reporting: messages of the encoders go to the error and
// warning reporters of the assembler's scanner record (which count them and
// give the source position); an object without a scanner record prints them
// on standard output. The listing (AsmListLine) is inline in asm/asm.h.
#include "asm/detail/handlers.h"
#include "asm/detail/x64.h"
#include "text/text.h"

namespace zav {

const char* AsmSyntaxError(TSyntax* record, const char* message) {
  // Standing past the start of a line the scanner names line + 1; on a
  // line end it has counted already, the line it counted.
  const uint64_t line = record->line;
  if (line > 1 || (line == 1 && record->offset > record->lineStart)) record->line = line - 1;
  const char* text = SyntaxError(record, message);
  record->line = line;
  return text;
}

const char* AsmSyntaxWarning(TSyntax* record, const char* message) {
  const uint64_t line = record->line;
  if (line > 1 && record->offset <= record->lineStart) record->line = line - 1;
  const char* text = SyntaxWarning(record, message);
  record->line = line;
  return text;
}

int64_t AsmError(TAsmBinZAV* a, const char* message) {
  if (a->formIndex != nullptr) ++a->formIndex->messages;
  if (a->syntax != nullptr) {
    AsmSyntaxError(a->syntax, message);
  } else {
    PrintfStdout("Error: %s\r\n", message);
  }
  return 2;
}

int64_t AsmWarning(TAsmBinZAV* a, const char* message) {
  if (a->formIndex != nullptr) ++a->formIndex->messages;
  if (a->syntax != nullptr) {
    AsmSyntaxWarning(a->syntax, message);
  } else {
    PrintfStdout("Warning: %s\r\n", message);
  }
  return 0;
}

}  // namespace zav
