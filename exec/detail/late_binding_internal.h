// Private to exec/: what the late-binding files share: the class lookups
// and the result delivery of the built-ins (the packed records of an image
// are read through the views of exec/modules/module_image.h).
#pragma once

#include <cstdint>

#include "exec/exec.h"
#include "text/text.h"

namespace zav::exec {

// The class record of (file index, class number), or null outside the
// module table or the module's class count.
ModuleClassRecord* ClassOfModule(TScriptExec* exec, uint64_t fi, uint64_t number);
// The offset word of the first method of exactly that name in the class's
// method list, or -1.
int64_t FindMethodInClass(const ModuleClassRecord* c, const char* name);
// Depth-first over the base-class list (at most 17 levels): the first base
// whose own list has the method with an offset other than 0 and -1; *out
// receives the offset. Null when none has it.
ModuleClassRecord* FindMethodInBases(TScriptExec* exec, const ModuleClassRecord* c,
                                     const char* name, uint64_t* out, uint64_t depth);
// The first class of exactly that name (modules in file-index order,
// classes in number order); fold also ignores the case of A-Z. Null for a
// null name or when no module table is there.
const ModuleClassRecord* ClassByName(const char* text, bool fold);

// A call site's words in the module's data that every thread running the
// module's code shares have a twin of the thread's own at the same offset of
// its function-pointer table: the twin of bytes bytes at cells, or null
// without a context, for words outside the module's data or a table too
// short to hold them.
uint64_t* ThreadSiteWords(const ThreadContext* tc, const uint64_t* cells, uint64_t bytes);
// The twin of a call site's 32-byte entry (the thread's pair, then the call
// target), or null without a context or for cells outside the module's data.
// A table too short for the entry (a module linked after the context was
// made needs more than it holds) cannot take the call: "Incorrect function
// call" with the line is reported and the run ends.
uint64_t* ThreadCallSiteCells(const ThreadContext* tc, const uint64_t* cells, uint64_t line);

// The context a built-in delivers its result into: the one word 266 of the
// calling table names, else the calling thread's own.
ThreadContext* ResultContext(const ExecFuncTable* table);
// Stores an int result; returns it.
int64_t IntResult(const ExecFuncTable* table, int64_t value);
// Stores a string result of n bytes (n 0: the empty string); returns 0.
int64_t StringResult(const ExecFuncTable* table, const char* text, uint64_t n);
// Stores n bytes of text into a string variable (length, then a chunk of
// n + 1 bytes).
void StoreString(StringSlot* slot, const char* text, uint64_t n);
// The int argument i of a built-in (args holds the addresses of the
// arguments; a constant's word there may sit at any byte).
inline uint64_t IntArg(const uint64_t* args, int i) {
  return LoadWordAt(reinterpret_cast<const void*>(args[i]));
}
// The text of a string variable, or null when it holds none.
inline const char* SlotText(const StringSlot* s) {
  if (s == nullptr) return nullptr;
  const uint64_t buffer = SlotBuffer(s);
  return StrNoBuffer(buffer) ? nullptr : reinterpret_cast<const char*>(buffer);
}

// A call the declaration check refused has been reported with its reason:
// the compiled caller's "Incorrect function call" that follows at the same
// line is no second error, only the line that says it in the script's terms
// (the note, null for none) with the file. Noted by the check, taken once by
// the report: false where no refusal was noted at the line.
void NoteReportedRefusal(uint64_t line, const char* note = nullptr);
bool TakeReportedRefusal(uint64_t line, const char** note);

// Test hooks: the counters of the dispatch and member-access reports.
void LateBindingResetForTest();
void MemberByNameResetForTest();

}  // namespace zav::exec
