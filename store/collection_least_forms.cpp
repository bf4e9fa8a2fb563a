// Stand-ins for routines that the collections' later layers supply: the
// resolution of access strings. Each is the least form that lets the
// collection object's transactions and walks run.
#include "store/collection.h"

namespace zav {

// Least form: TCollection::ResolveAccessString (the access strings of the
// query language and the lists they name); no access string resolves yet:
// 0, with the caller's list word cleared in mode 2.
int64_t TCollection::ResolveAccessString(void*, TUlmarHL*, int64_t mode, ListHandle** out) {
  if (mode == 2 && out != nullptr) *out = nullptr;
  return 0;
}

}  // namespace zav
