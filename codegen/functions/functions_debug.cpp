// Debug records of functions and variables: at the end of every native
// function, while the debug side file is open, one record of the function
// (where its code lies, in which source file) and one per parameter and
// local (its type and its frame offset), each a 50-byte head and a name.
#include <cstring>

#include "codegen/functions/frames.h"
#include "codegen/functions/functions.h"
#include "frontend/inclusion/inclusion.h"
#include "platform/platform.h"

namespace zav {

namespace {

// The source file in which the body begins: the file its first statement
// was read from (a body without statements: where it closed).
const char* FuncSourceFile(const FuncRecord* f) {
  return f->bodyFirst != nullptr ? f->bodyFirst->sourceFile : f->sourceName;
}

// Bounds the walk of a list that a fault left circular.
constexpr uint64_t kMaxIncludedFiles = 1u << 20;

}  // namespace

// The parser keeps its included files newest first, each naming the one
// included before it, so a file's place in the order of inclusion is the
// length of the list from it back to the first one; the script itself
// (no included-file record) is file 0.
uint64_t FuncSourceFileNo(const FuncRecord* f) {
  uint64_t n = 0;
  for (const auto* file = static_cast<const IncludedFileRecord*>(f->sourceFile);
       IsRecord(file) && n < kMaxIncludedFiles; file = file->previous)
    ++n;
  return n;
}

int64_t WriteNamedDgRecord(int64_t handle, uint64_t kind, const uint64_t words[5], const char* name) {
  if (handle == 0 || name == nullptr) return 0;
  uint64_t length = 0;
  while (length < kNamedDgNameLimit && name[length] != 0) ++length;
  uint8_t head[kNamedDgHeadBytes];
  std::memcpy(head, &kind, 8);
  std::memcpy(head + 8, words, 40);
  const auto l16 = static_cast<uint16_t>(length);
  std::memcpy(head + 48, &l16, 2);
  if (FileWrite(handle, head, kNamedDgHeadBytes) != static_cast<int64_t>(kNamedDgHeadBytes)) return -1;
  const int64_t n = FileWrite(handle, name, length + 1);
  return n == static_cast<int64_t>(length + 1) ? n : -1;
}

bool WriteFuncDebugRecords(int64_t handle, const FuncRecord* f, uint64_t end) {
  if (handle == 0 || !IsRecord(f)) return true;
  const auto entry = static_cast<uint64_t>(FuncCodeOffset(f));
  bool ok = true;
  const uint64_t func[5] = {0, 0, FuncSourceFileNo(f), entry, end};
  ok = WriteNamedDgRecord(handle, kDgFunctionRecord, func, FuncSourceFile(f)) >= 0 && ok;
  const auto writeVar = [&](const VarRecord* v) {
    const uint64_t words[5] = {static_cast<uint64_t>(v->type),
                               static_cast<uint64_t>(v->level) << 16 |
                                   (static_cast<uint64_t>(v->pointee) & 0xFFFF),
                               static_cast<uint64_t>(v->offset), entry, end};
    ok = WriteNamedDgRecord(handle, kDgVariableRecord, words, v->name) >= 0 && ok;
  };
  for (const VarRecord* p = f->params; IsRecord(p); p = p->next) writeVar(p);
  for (const VarRecord* v = f->locals; IsRecord(v); v = v->next) writeVar(v);
  return ok;
}

}  // namespace zav
