// Record classes of the query statements: whether a script class can be
// stored at all (and the error when it cannot), the class and members of a
// script object as the row layer reads them, the release of the result
// trees a statement builds while it reads rows, and the status numbers put
// behind message texts.
#pragma once

#include <cstdint>

#include "exec/values.h"

namespace zav {

class TQueryParser;
struct ModuleClassRecord;

// One row of a statement's result tree: the head, then the row's value
// cells (their count is the statement's field count).
struct ResultNode {
  ResultNode* childList1;  // rows under this row, or null
  ResultNode* childList2;  // a second list of rows under it, or null
  ResultNode* next;        // the next row of the same list
  void* textBlock;         // owned by the row, or null
  Variant* Cells() { return reinterpret_cast<Variant*>(this + 1); }
};
static_assert(sizeof(ResultNode) == 32);

// The diagnostic switch of the class test: -1 until the first test reads
// the environment. Tests put it back to -1 to have it read again.
extern int64_t g_RecordClassDiag;

// 1 when the cell holds no usable object, the object has no body, or one of
// its members carries attributes; 0 otherwise. name receives "?", then the
// class name when the class is known.
int64_t RecordClassHasDbMembers(const Variant* cell, const char** name);
// Whether the class test prints its diagnostic line (each test then runs,
// even for a class already known to pass).
bool RecordClassDiagOn();
// Reports that the class is no database class through the parser.
void CheckDatabaseClass(TQueryParser* parser, const char* word, const char* className);
// Releases a result tree whose object cells the statement still owns.
void FreeQueryValueTree(ResultNode* node, uint64_t cellCount);
// Releases a result tree whose objects were handed on.
void FreeResultNodes(ResultNode* node, uint64_t cellCount);
// Releases the object of one object cell and empties the cell.
void FreeObjectCell(Variant* cell);
// The prefix (at most 100 characters) and the number's decimal text; 0.
// The destination holds 112 bytes.
int64_t AppendIntText(char* destination, const char* prefix, int64_t number);

// Names of collections, templates, fields and classes compare exactly;
// null matches nothing.
bool SameStoreName(const char* a, const char* b);

// The class record of the object whose body is given, read under the
// executive's semaphore; null when it has none.
const ModuleClassRecord* ObjectClassRecord(uint64_t body);
// A row read that has just bound the object in the cell to its class
// leaves the class here for the statement's next look at the same cell,
// which takes it instead of asking again (once: the note is spent by the
// look, and stands only while the cell still holds that object).
void NoteRowClass(const Variant* cell, const ModuleClassRecord* record);
// The note as a thread keeps it: no class while cell is null.
struct RowClassNote {
  const Variant* cell = nullptr;
  uint64_t body = 0;
  const ModuleClassRecord* record = nullptr;
};
extern constinit thread_local RowClassNote t_RowClass;
// NoteRowClass with no cell: the thread notes no class.
inline void ClearRowClass() { t_RowClass = RowClassNote{}; }
// The class noted for the cell's object, spent; null when none is.
const ModuleClassRecord* TakeRowClass(const Variant* cell);
// The class name of a class record; null when it has none.
const char* ClassRecordName(const ModuleClassRecord* record);
// The body offset of the class's member of exactly that name; -1 when the
// class has no such member.
int64_t ClassMemberOffset(const ModuleClassRecord* record, const char* name);

}  // namespace zav
