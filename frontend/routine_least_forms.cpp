// Routines of later families that the directive, literal and statement
// handlers call, in the least form those handlers need: each does the
// bookkeeping its caller relies on (contexts, marks) and leaves the
// family's own work (including a file) to that family.
#include "frontend/frontend.h"
#include "text/text.h"

namespace zav {

// Least form: the compiler's print routine; standard output.
void CompilerPrint(const char* text) { PrintfStdout("%s", text != nullptr ? text : ""); }

// Least form: the inclusion of a named file; the name is passed over.
int64_t CloseIncludeName(TSyntax* record, const char*, uint64_t) {
  PopContext(record, 1);
  return ScanDone;
}

}  // namespace zav

// ---- Routines of later families that the punctuation calls -----------------------

namespace zav {


// Least form: ParseNativeGlobalQualifier (global scope qualifier): the
// "::" is taken for the name that follows it (the word handler's mark)
// and the scan resumes after its second colon.
int64_t ParseNativeGlobalQualifier(TPardex*, TSyntax* record) {
  g_DeclWords.globalScopeMark = 1;
  ++record->offset;
  return ScanDone;
}

}  // namespace zav
