// Stand-ins for routines that the collections' later layers supply: the
// reading and writing of rows through templates, and the class of a
// script object. Each is the least form that
// lets the collection object's transactions and walks run.
#include "store/collection.h"

namespace zav {

// Least form: TCollection::ReadCurrentRow (the row under the cursor read
// into a script object through its template); the object is left as it
// is and the row counts as read: 1.
int64_t TCollection::ReadCurrentRow(uint64_t, void**) { return kRowDone; }

// Least form: TCollection::WriteRow (a script object written as a row in
// each of the writer's modes); nothing is written: 0.
int64_t TCollection::WriteRow(int64_t, const char*, uint64_t, uint64_t, uint32_t*) { return kRowFailed; }

// Least form: the executive's class name of a script object
// (TScriptExec::GetObject and its class); none is known here.
const char* RowObjectClassName(uint64_t) { return nullptr; }

}  // namespace zav
