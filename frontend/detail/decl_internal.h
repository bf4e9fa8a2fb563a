// Helpers shared by the declaration files of the front end: making records
// and their owned names, and exact name comparison.
#pragma once

#include "frontend/frontend.h"
#include "memory/memory.h"

namespace zav::decl {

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
  while (*stored != 0 && *stored == *word) {
    ++stored;
    ++word;
  }
  return *stored == *word;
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
  if (item == nullptr || !IsRecord(reinterpret_cast<void*>(ItemRecord(item)))) return nullptr;
  const bool namesFunction = item->operandKind == 25 || item->operandKind == 1281 ||
                             item->base.parsedKind == ItemOpen;
  return namesFunction ? reinterpret_cast<FuncRecord*>(ItemRecord(item)) : nullptr;
}

// A nested scan of another text by the same scanner, parser and contexts
// (a define's value, generated source): the scanner's place in its own
// text is saved by Begin, which points it at the text, and put back by
// End, which also keeps a failure of either scan recorded and answers the
// nested scan's own success flag.
struct NestedScan {
  TSyntax* s;
  const char* fileName;
  char* buffer;
  uint64_t length;
  uint64_t offset;
  uint64_t line;
  uint64_t lineStart;
  uint64_t lastLineEnd;
  uint8_t keepNul;
  uint8_t wordEnd;
  uint8_t outerOk;
};

inline NestedScan BeginNestedScan(TSyntax* s, char* text) {
  NestedScan n{s,           s->fileName, s->buffer,      s->bufferLength, s->offset, s->line,
               s->lineStart, s->lastLineEnd, s->keepNul, s->wordEnd,      s->scanOk};
  s->buffer = text;
  s->bufferLength = PrsStrLen(text) + 1;  // the NUL ends the last word
  s->keepNul = 1;
  s->offset = 0;
  return n;
}

inline uint8_t EndNestedScan(const NestedScan& n) {
  TSyntax* s = n.s;
  const uint8_t innerOk = s->scanOk;
  s->fileName = n.fileName;
  s->buffer = n.buffer;
  s->bufferLength = n.length;
  s->offset = n.offset;
  s->line = n.line;
  s->lineStart = n.lineStart;
  s->lastLineEnd = n.lastLineEnd;
  s->keepNul = n.keepNul;
  s->wordEnd = n.wordEnd;
  s->scanOk = static_cast<uint8_t>(n.outerOk != 0 && innerOk != 0 ? 1 : 0);
  return innerOk;
}

}  // namespace zav::decl
