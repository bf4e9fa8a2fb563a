// Two store-base services the high level calls, and a high-level question
// about binary data.
#pragma once

#include <cstdint>

#include "store/base/ulmar.h"

namespace zav {

class TUlmarHL;

// The store file's set-up of a new sub-list at a pointer
// (TUlmarLL::PrepareSubList): a new list atom and its header need nothing
// more, so it answers 5.
int64_t UlmarPrepareSubList(TUlmar* file, StorePointer* pointer, int64_t flag, void* access);

// The store base's rewrite of an atom's pages under a write context
// (TUlmar::RewriteAtomPages): a chain under another context moves under
// this one, and the handle keeps it; 5 or the failing page operation's
// status.
int64_t UlmarRewriteAtomPages(TUlmar* file, StoreHandle* handle, void* context);

// The class id in the header of the object behind a store handle of a
// list or binary field (TUlmarHL::ClassIdOfHandle); 0 when the handle is
// held by no object.
int64_t UlmarClassIdOfHandle(TUlmarHL* store, StoreHandle* handle);

}  // namespace zav
