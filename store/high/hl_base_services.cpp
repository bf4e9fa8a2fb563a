// Two services of the store base that the high level calls, and the class
// id of the object behind a field's handle.
#include "memory/memory.h"
#include "store/base/store_internal.h"
#include "store/high/base_services.h"
#include "store/high/ulmar_hl.h"
#include "text/files.h"

namespace zav {

using namespace store_detail;

// The store base's rewrite of an atom's pages under a write context
// (TUlmar::RewriteAtomPages). Pages the handle already reaches under that
// context are what a rewrite would write again, so they stay; otherwise
// the chain moves under the context (the key change keeps its first page
// number, so the gate the owner holds stays valid) and the handle keeps
// the context from here on.
int64_t UlmarRewriteAtomPages(TUlmar* file, StoreHandle* handle, void* context) {
  if (file == nullptr || handle == nullptr) return kUlmarBadArgument;
  if (handle->Key == context) return kUlmarOk;
  return file->ChangeChainKey(handle, context);
}

// The store file's set-up of a new sub-list at a pointer
// (TUlmarLL::PrepareSubList). The file layer has no set-up of its own for
// it: the list's atom and its header, which the steps around this call
// write, are all a new list needs, so nothing is left to do here.
int64_t UlmarPrepareSubList(TUlmar*, StorePointer*, int64_t, void*) { return kUlmarOk; }

// The class id of the object that holds the list or binary field a handle
// was opened on: the word after the object's record header, read through a
// pointer on the holder's list at the place the handle keeps. A handle
// held by no object (or one that cannot be read, or whose holder's list
// is no longer held) answers 0.
int64_t UlmarClassIdOfHandle(TUlmarHL* store, StoreHandle* handle) {
  auto* h = reinterpret_cast<ListHandle*>(handle);
  if (store == nullptr || h == nullptr || store->File == nullptr || h->AnchorPage == nullptr) return 0;
  const AccessRecord* a = h->Access;
  // The holder's page word is -1 once a later statement of the connection
  // has let go of the list the handle was opened through.
  if (a == nullptr || a->Parent == nullptr || a->Parent->Page == nullptr ||
      reinterpret_cast<uint64_t>(a->Parent->Page) == ~uint64_t{0}) {
    return 0;
  }
  StorePointer* p = store->File->NewPointer(a->Parent->Page);
  if (p == nullptr) return 0;
  p->PageNo = reinterpret_cast<uint64_t>(h->AnchorPage);
  p->Offset = h->AnchorPos;
  uint32_t classId = 0;
  if (store->File->SkipForward(p, store->ObjectRecordBytes()) != kUlmarOk ||
      store->File->ReadBytes(p, &classId, 4) != kUlmarOk) {
    classId = 0;
  }
  (void)store->File->ReleasePointer(p);
  return classId;
}

}  // namespace zav
