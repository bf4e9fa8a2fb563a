// Stand-ins for routines of the store's later layers, each the least form
// that lets the layers built so far run.
#include "memory/memory.h"
#include "store/detail/store_internal.h"
#include "store/least_forms.h"
#include "store/ulmar_hl.h"
#include "text/files.h"

namespace zav {

using namespace store_detail;

// Least form: the store base's second header page of an atom
// (TUlmar::AttachSidePage): nothing is attached.
int64_t UlmarAttachSidePage(TUlmar*, uint64_t, void*) { return kUlmarOk; }

// Least form: the store file's set-up of a new sub-list at a pointer
// (TUlmarLL::PrepareSubList): nothing more to set up.
int64_t UlmarPrepareSubList(TUlmar*, StorePointer*, int64_t, void*) { return kUlmarOk; }

// Least form: the store base's rewrite of an atom's pages under a write
// context (TUlmar::RewriteAtomPages): the pages are left as written.
int64_t UlmarRewriteAtomPages(TUlmar*, StoreHandle*, void*) { return kUlmarOk; }

// Least form: the class id of the object behind a store handle of opened
// binary data (TUlmarHL::ClassIdOfHandle): none.
int64_t UlmarClassIdOfHandle(TUlmarHL*, StoreHandle*) { return 0; }

}  // namespace zav
