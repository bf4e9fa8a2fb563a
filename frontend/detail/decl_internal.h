// Helpers shared by the declaration files of the front end: making records
// and their owned names, and exact name comparison.
#pragma once

#include "frontend/frontend.h"
#include "memory/memory.h"

namespace zav::decl {

// The variable kinds DeclareOrFindVariable and CheckBinaryClassDecl give,
// and the storage classes of a VarRecord that the declarations set.
constexpr int64_t kKindMember = 13;    // a global, or a class member
constexpr int64_t kKindLocal = 16;
constexpr int64_t kKindParam = 17;
constexpr int64_t kKindExternal = 22;
constexpr int64_t kKindNumbered = 33;  // a numbered global
constexpr int64_t kStorageGlobal = 13;
constexpr int64_t kStorageLocal = 16;
constexpr int64_t kStorageShared = 18;
constexpr int64_t kStorageByRef = 19;

// A zero-filled record of the S heap.
template <typename T>
T* NewRecord() {
  return static_cast<T*>(AllocSFill(sizeof(T), 0));
}

// An S-heap copy of n bytes of text and a NUL (the names of variables,
// classes and references).
inline char* CopyHeapName(const char* text, uint64_t n) {
  auto* copy = static_cast<char*>(AllocS(static_cast<int64_t>(n + 1)));
  if (n != 0) PrsCopyBytes(copy, text, n);
  copy[n] = 0;
  return copy;
}
inline char* CopyHeapName(const char* text) { return CopyHeapName(text, PrsStrLen(text)); }

// A function record's name: a chunk of n bytes and a NUL that the record's
// name word owns.
inline void SetFuncName(FuncRecord* record, const char* text, uint64_t n) {
  char* chunk = AllocCh(reinterpret_cast<uint64_t*>(&record->name), static_cast<int64_t>(n + 1));
  if (n != 0) PrsCopyBytes(chunk, text, n);
  chunk[n] = 0;
}

// The whole of both names, byte for byte; a missing name equals nothing.
inline bool NameEquals(const char* stored, const char* word) {
  if (stored == nullptr || word == nullptr) return false;
  // Most names a walk meets differ from the word in their first byte.
  if (*stored != *word) return false;
  while (*stored != 0 && *stored == *word) {
    ++stored;
    ++word;
  }
  return *stored == *word;
}

// A structure or class held by value: a machine pointer of level 0 whose
// pointee is the struct or class type (its class record names which).
inline bool IsStructureValue(const VarRecord* v) {
  return v != nullptr && v->type == TypeCode::Pointer && v->level == 0 &&
         (v->pointee == TypeCode::StructType || v->pointee == TypeCode::ClassType);
}

// Pushes a record at the head of a doubly linked list.
template <typename T>
void PushHead(T*& head, T* record) {
  record->prev = nullptr;
  record->next = head;
  if (head != nullptr) head->prev = record;
  head = record;
}

// The function whose parameter list is being read before it becomes the
// current function: the item nearest the end of the expression that is no
// operator, when it names a function (a declarator turned function, a
// declared function, or the record an open bracket carries).
inline FuncRecord* FunctionOfExpression(TPardex* p) {
  ExprOperand* item = p->ItemLast();
  while (item != nullptr && item->base.parsedKind == ItemOperator) item = item->listPrev;
  if (item == nullptr) return nullptr;
  if (item->base.parsedKind == ItemOpen) {
    // The call of a name a class settles later carries its reference, no
    // function.
    if (item->operandKind == OperandKind::LateBoundCall) return nullptr;
    return static_cast<FuncRecord*>(const_cast<void*>(OpenItemRecord(item)));
  }
  if (!IsRecord(reinterpret_cast<void*>(ItemRecord(item)))) return nullptr;
  const bool namesFunction = item->operandKind == OperandKind::DeclaredFunction || item->operandKind == OperandKind::FunctionName;
  return namesFunction ? reinterpret_cast<FuncRecord*>(ItemRecord(item)) : nullptr;
}

// "this" opens a member access (this->name) and names nothing alone: a
// ";", "," or ")" right after it is refused (the object itself is
// this_obj). ThisWithoutMember tells that context; RefuseThisWithoutMember
// reports, clears the contexts and answers ScanError.
bool ThisWithoutMember(const TSyntax* record);
int64_t RefuseThisWithoutMember(TSyntax* record);

// Whether a return's value has not begun: the statement's first word was
// return, and a word that would open a declaration at the statement's
// start (body, header, light) stands where its value does.
inline bool ReturnValuePending(const TPardex* p) {
  return p->parentNode != nullptr && p->parentNode->kind == BlockKind::Return && p->levelFirst == nullptr;
}

}  // namespace zav::decl
