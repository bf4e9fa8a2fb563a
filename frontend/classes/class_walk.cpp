// The small walks over a class record that the declaration routines share:
// base entries to classes, methods by name through the bases, a stored name
// against a span of source text, the by-value member tests, and whether a
// class needs construction. All of them only read.
//
// A class, base or member word counts only above 0xFFFF and a method name
// above 0x1000; smaller values are codes. Walks through bases carry a depth
// and stop past 16, so a class that is its own base ends the walk.
#include "frontend/detail/decl_internal.h"
#include "frontend/front_context.h"

namespace zav {

namespace {

constexpr int64_t kMaxWalkDepth = 16;
constexpr uintptr_t kNameFloor = 0x1000;

bool IsName(const char* name) { return reinterpret_cast<uintptr_t>(name) > kNameFloor; }

}  // namespace

ClassRecord* ResolveBaseClass(TPardex* parser, const BaseEntry* entry) {
  if (!IsRecord(entry)) return nullptr;
  if (IsRecord(entry->classRecord)) return entry->classRecord;
  if (!IsRecord(entry->name)) return nullptr;
  ClassRecord* found = LookupName(parser, parser->classList, 0, entry->name);
  return IsRecord(found) ? found : nullptr;
}

FuncRecord* FindMethodInClass(TPardex* parser, ClassRecord* cls, const char* name, int64_t depth) {
  if (!IsRecord(cls) || depth > kMaxWalkDepth) return nullptr;
  for (FuncRecord* m = cls->methods; IsRecord(m); m = m->next) {
    if (IsName(m->name) && decl::NameEquals(m->name, name)) return m;
  }
  for (BaseEntry* b = cls->basesFirst; IsRecord(b); b = b->next) {
    FuncRecord* found = FindMethodInClass(parser, ResolveBaseClass(parser, b), name, depth + 1);
    if (found != nullptr) return found;
  }
  return nullptr;
}

bool NamesEqualN(const char* stored, const char* text, uint64_t n) {
  if (!IsName(stored)) return false;
  for (uint64_t i = 0; i < n; ++i) {
    if (stored[i] == 0 || stored[i] != text[i]) return false;
  }
  return stored[n] == 0;
}

bool IsObjectMemberByValue(TPardex* p, const ClassRecord* cls, const VarRecord* member) {
  return IsRecord(member) && member->owner == cls && p->frontContext->Decl.cppClassSemantics == 1 &&
         member->type == TypeCode::Object && member->level == 0 && member->dims == 0 &&
         IsRecord(member->classRecord) && member->classRecord->kind == 1;
}

bool IsStructValueMember(const VarRecord* member) {
  return IsRecord(member) && member->type == TypeCode::Pointer && member->level == 0 &&
         (member->pointee == TypeCode::StructType || member->pointee == TypeCode::ClassType) &&
         member->dims == 0 && IsRecord(member->classRecord) && member->classRecord->kind == 6;
}

// Kinds 1 and 4 only: a struct never needs construction here, whatever its
// members are.
int64_t ClassNeedsConstruction(TPardex* parser, ClassRecord* cls, int64_t depth) {
  if (!IsRecord(cls) || depth > kMaxWalkDepth) return 0;
  if (cls->kind != 1 && cls->kind != 4) return 0;
  for (FuncRecord* m = cls->methods; IsRecord(m); m = m->next) {
    if (m->virtualKind == 1) return 1;
  }
  for (BaseEntry* b = cls->basesFirst; IsRecord(b); b = b->next) {
    ClassRecord* base = ResolveBaseClass(parser, b);
    if (base == nullptr) continue;
    if (base->constructorMark != 0 || ClassNeedsConstruction(parser, base, depth + 1) == 1) return 1;
  }
  for (VarRecord* v = cls->membersFirst; IsRecord(v); v = v->next) {
    if (!IsObjectMemberByValue(parser, cls, v)) continue;
    ClassRecord* memberClass = v->classRecord;
    if (memberClass->constructorMark != 0 ||
        ClassNeedsConstruction(parser, memberClass, depth + 1) == 1) {
      return 1;
    }
  }
  return 0;
}

}  // namespace zav
