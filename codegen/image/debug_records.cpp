// The debug side file's records: written at the file's position, in native
// code with the code position in their fifth word, and patched in place.
#include "codegen/image/debug_records.h"

#include <cstring>

#include "codegen/lowering/backend_records.h"
#include "text/files.h"

namespace zav {

bool WriteDgRecord(TYantCompiler* c, DgRecord* r, uint64_t size, bool codeOffset) {
  if (c->DgFile == 0 || size < 40 || size > sizeof(DgRecord)) return false;
  if (!NativeForm(c)) return FileWrite(c->DgFile, r, size) == static_cast<int64_t>(size);
  r->Zero = 0;
  if (codeOffset) r->CodeOff = c->CodePos;
  DgRecord out = {};
  std::memcpy(&out, r, 40);
  return FileWrite(c->DgFile, &out, size) == static_cast<int64_t>(size);
}

void PatchDgWord(TYantCompiler* c, int64_t pos, uint64_t wordOffset, uint64_t value) {
  if (c->DgFile == 0) return;
  (void)FileWriteDwordNAt(c->DgFile, pos + static_cast<int64_t>(wordOffset), value, 1);
}

int64_t DgPosition(TYantCompiler* c) { return c->DgFile != 0 ? FileTell(c->DgFile) : 0; }

int64_t DgWrite(TYantCompiler* c, uint64_t kind, uint64_t value, uint64_t line, uint64_t size,
                bool codeWord) {
  const int64_t pos = DgPosition(c);
  DgRecord r = {};
  r.Kind = kind;
  r.Value = value;
  r.Line = line;
  if (codeWord) r.CodeOff = c->CodePos;
  if (!WriteDgRecord(c, &r, size, true)) {
    c->ReportError("The debug side file could not be written");
  }
  return pos;
}

}  // namespace zav
