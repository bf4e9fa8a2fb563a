// External variables: their slots in the module's variable space and the
// table of (identifier, slot offset) pairs that lets the loaded image find
// each slot by its identifier.
//
// The tree comes from the front end: records along their next links, each
// with the records below it in its own variable list; a record of type 27
// is a group, which has no slot of its own and stands for its children. All
// five walks take the same order: a record, then its children, then the
// next record of its level. A slot is an 8-byte head followed by the value
// in its type's storage size, so the value lies at the slot offset + 8.
#include "codegen/image/placement.h"
#include "exec/exec.h"
#include "text/text.h"

namespace zav {

namespace {

constexpr uint64_t kSlotHeadBytes = 8;
// The walks descend the tree by recursion; a deeper tree is not followed
// further (no source builds one: groups nest as the declarations do).
constexpr int kMaxTreeDepth = 256;

bool IsGroup(const VarRecord* v) { return v->type == TypeCode::OwnerVar; }

// Calls visit(record) for every non-group record in tree order.
template <typename Visit>
void Walk(VarRecord* first, Visit&& visit, int depth = 0) {
  if (depth > kMaxTreeDepth) return;
  for (VarRecord* v = first; IsRecord(v); v = v->next) {
    if (!IsGroup(v)) visit(v);
    Walk(v->ownVariables, visit, depth + 1);
  }
}

void PutLe64(uint8_t* p, uint64_t v) { CopyBytes(p, &v, 8); }

}  // namespace

void PlaceExternVars(TYantCompiler* c, VarRecord* first, uint64_t* count) {
  Walk(first, [&](VarRecord* v) {
    v->offset = static_cast<int64_t>(c->BssEnd);
    c->BssEnd += GetTypeSize(static_cast<uint64_t>(v->type) - 1) + kSlotHeadBytes;
    ++*count;
  });
}

void FillExternVarTable(TYantCompiler*, uint8_t** cursor, VarRecord* first) {
  Walk(first, [&](VarRecord* v) {
    PutLe64(*cursor, static_cast<uint64_t>(v->externalValue));
    PutLe64(*cursor + 8, static_cast<uint64_t>(v->offset));
    *cursor += 16;
  });
}

int64_t WriteExternVarTable(TYantCompiler*, int64_t handle, VarRecord* first) {
  int64_t ok = 1;
  Walk(first, [&](VarRecord* v) {
    const uint64_t words[2] = {static_cast<uint64_t>(v->externalValue),
                               static_cast<uint64_t>(v->offset)};
    for (uint64_t w : words) {
      if (FileWrite(handle, &w, 8) != 8) ok = 0;
    }
  });
  return ok;
}

void CollectExternStringSlots(TYantCompiler*, VarRecord* first, uint8_t** cursor, uint64_t* bytes) {
  Walk(first, [&](VarRecord* v) {
    if (v->type != TypeCode::String) return;
    PutLe64(*cursor, static_cast<uint64_t>(v->offset) + kSlotHeadBytes);
    *cursor += 8;
    *bytes += 8;
  });
}

void CountExternStrings(TYantCompiler*, VarRecord* first, uint64_t* counter) {
  Walk(first, [&](VarRecord* v) {
    if (v->type == TypeCode::String) ++*counter;
  });
}

}  // namespace zav
