// Implicit constructors and the constructor calls of structure members
// (native code; the calls of objects held by value need class semantics,
// native_only_flag 2).
//
// A use that needs a class's constructor walks the class and queues it
// after the bases and member classes that need one too; at the end of a
// buffer read at file scope every queued class still without a constructor
// gets the method Name::Name(){}, scanned in place as generated source.
#include "frontend/classes/class_semantics.h"
#include "frontend/detail/word_handler.h"
#include "frontend/front_context.h"
#include "frontend/frontend.h"
#include "memory/memory.h"
#include "text/text.h"

#include <initializer_list>

namespace zav {

namespace {

constexpr int64_t kMaxCtorDepth = 16;
constexpr int64_t kMaxMemberCallDepth = 8;
constexpr uint64_t kPrefixBuffer = 256;
constexpr int64_t kKeywordOperatorCode = 2;  // the items of new, clone and the other keyword operators

bool IsClassRecord(const ClassRecord* cls) { return IsRecord(cls); }

bool IsQueued(TPardex* p, const ClassRecord* cls) {
  const PendingCtorQueue& q = p->frontContext->PendingCtorClasses;
  for (uint64_t i = 0; i < q.count; ++i) {
    if (q.classes[i] == cls) return true;
  }
  return false;
}

void Queue(TPardex* p, ClassRecord* cls) {
  PendingCtorQueue& q = p->frontContext->PendingCtorClasses;
  if (!IsQueued(p, cls) && q.count < kPendingCtorCapacity) q.classes[q.count++] = cls;
}

bool ConstructibleKind(const ClassRecord* cls) { return cls->kind == 1 || cls->kind == 4; }

// Appends the pieces to the NUL-terminated text, never past size bytes
// (the NUL counted); a piece that does not fit is cut.
void AppendPieces(char* text, uint64_t size, std::initializer_list<const char*> pieces) {
  uint64_t used = PrsStrLen(text);
  for (const char* piece : pieces) {
    for (const char* c = piece; *c != 0 && used + 1 < size; ++c) text[used++] = *c;
  }
  if (used < size) text[used] = 0;
}

// A zero-filled chunk text of the given room holding the bytes of text.
char* ChunkText(char** field, const char* text, uint64_t room) {
  char* chunk = AllocCh(reinterpret_cast<uint64_t*>(field), static_cast<int64_t>(room));
  if (chunk != nullptr && text != nullptr) PrsCopyBytes(chunk, text, PrsStrLen(text));
  return chunk;
}

}  // namespace

int64_t ClassHasConstructor(TPardex*, const ClassRecord* cls) {
  return IsRecord(cls) ? cls->constructorMark : 0;
}

int64_t EnsureClassConstructor(TPardex* parser, ClassRecord* cls) {
  if (!IsClassRecord(cls)) return 0;
  if (ClassNeedsConstruction(parser, cls, 0) == 0) return 0;
  WalkClassMembers(parser, cls, 0);
  return 1;
}

int64_t HasOrNeedsConstructor(TPardex* parser, ClassRecord* cls, int64_t depth) {
  if (!IsClassRecord(cls)) return 0;
  if (cls->constructorMark != 0) return 1;
  return ClassNeedsConstruction(parser, cls, depth + 1);
}

void WalkClassMembers(TPardex* parser, ClassRecord* cls, int64_t depth) {
  if (!IsClassRecord(cls) || cls->constructorMark != 0 || cls->name == nullptr ||
      depth > kMaxCtorDepth) {
    return;
  }
  if (!ConstructibleKind(cls)) return;
  if (ClassNeedsConstruction(parser, cls, 0) == 0) return;
  if (IsQueued(parser, cls)) return;
  for (BaseEntry* b = cls->basesFirst; IsRecord(b); b = b->next) {
    WalkClassMembers(parser, ResolveBaseClass(parser, b), depth + 1);
  }
  for (VarRecord* m = cls->membersFirst; IsRecord(m); m = m->next) {
    if (IsObjectMemberByValue(parser, cls, m)) WalkClassMembers(parser, m->classRecord, depth + 1);
  }
  Queue(parser, cls);  // a class the recursion reached again is not added twice
}

void NoteConstructorUse(TPardex* parser, TSyntax* record, const char* word) {
  if (parser->nativeMode != kNativeForm || record->context != parser->operatorContext) return;
  ExprOperand* last = parser->ItemLast();
  if (last == nullptr) return;
  const bool explicitCall = last->base.code == ExprOp::Member;
  const bool creation =
      last->base.code == kKeywordOperatorCode && parser->frontContext->Decl.cppClassSemantics == 1;
  if (!explicitCall && !creation) return;
  ClassRecord* cls = LookupName(parser, parser->classList, 0, word);
  if (!IsRecord(cls) || cls->constructorMark != 0 || cls->name == nullptr ||
      !ConstructibleKind(cls)) {
    return;
  }
  WalkClassMembers(parser, cls, 0);
  if (explicitCall) Queue(parser, cls);  // called by name, so it must exist
}

namespace words {

void NoteNativeClassWord(WordCall& w) { NoteConstructorUse(w.p, w.record, w.word); }

}  // namespace words

void DeclareImplicitConstructor(TPardex* parser) {
  PendingCtorQueue& q = parser->frontContext->PendingCtorClasses;
  if (q.count == 0 || parser->nativeMode != kNativeForm || parser->currentFunction != nullptr ||
      parser->currentClass != nullptr || parser->macroExpansion != nullptr ||
      parser->frontContext->Symbols.expandDepth != 0 || parser->depth != 0) {
    return;
  }
  ClassRecord* taken[kPendingCtorCapacity];
  const uint64_t n = q.count;
  for (uint64_t i = 0; i < n; ++i) taken[i] = q.classes[i];
  q.count = 0;
  for (uint64_t i = 0; i < n; ++i) {
    ClassRecord* cls = taken[i];
    if (cls->constructorMark != 0 || cls->name == nullptr) continue;
    const uint64_t length = PrsStrLen(cls->name);
    // The record and its text stay: the nodes of the generated method point
    // into the text.
    auto* define = decl::NewRecord<SymbolRecord>();
    if (define == nullptr) return;
    ChunkText(&define->name, "implicit constructor", 21);
    char* text = ChunkText(&define->value, nullptr, 2 * length + 16);
    if (text == nullptr) return;
    AppendPieces(text, 2 * length + 16, {cls->name, "::", cls->name, "(){}"});
    parser->frontContext->Symbols.keepSourcePos = 1;
    ExpandSymbol(parser, define);
    parser->frontContext->Symbols.keepSourcePos = 0;
  }
}

void AppendMemberCtorCalls(TPardex* parser, ClassRecord* cls, const char* prefix, char* text,
                           uint64_t size, int64_t depth) {
  if (!IsClassRecord(cls) || depth > kMaxMemberCallDepth || text == nullptr) return;
  const uint64_t prefixLength = PrsStrLen(prefix);
  for (VarRecord* m = cls->membersFirst; IsRecord(m); m = m->next) {
    if (m->owner != cls || m->name == nullptr) continue;
    ClassRecord* memberClass = m->classRecord;
    const bool object = m->type == TypeCode::Object && m->level == 0 && m->dims == 0 &&
                        IsClassRecord(memberClass);
    const uint64_t nameLength = PrsStrLen(m->name);
    if (object && memberClass->name != nullptr &&
        (ClassHasConstructor(parser, memberClass) != 0 ||
         EnsureClassConstructor(parser, memberClass) != 0)) {
      const uint64_t used = PrsStrLen(text);
      if (used + prefixLength + nameLength + PrsStrLen(memberClass->name) + 8 < size) {
        AppendPieces(text, size, {prefix, ".", m->name, ".", memberClass->name, "();"});
      }
    } else if (IsStructValueMember(m) && prefixLength + nameLength + 2 < kPrefixBuffer) {
      char nested[kPrefixBuffer] = {0};
      AppendPieces(nested, kPrefixBuffer, {prefix, ".", m->name});
      AppendMemberCtorCalls(parser, memberClass, nested, text, size, depth + 1);
    }
  }
}

}  // namespace zav
