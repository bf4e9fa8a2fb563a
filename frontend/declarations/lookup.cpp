// Name lookups of the declaration front end: the class a name denotes in a
// class list, the member a name denotes in a class, and the variable a word
// names in the current scope. They read the records and create nothing.
#include "frontend/detail/decl_internal.h"

namespace zav {

using namespace decl;

namespace {

constexpr int64_t kMaxBaseLevels = 8;
// Classes followed along a chain of first bases before a walk gives up: a
// class that names itself as its base must not make a lookup run forever.
constexpr int64_t kMaxFirstBaseChain = 17;

VarRecord* FindInList(VarRecord* first, const char* name) {
  for (VarRecord* v = first; IsRecord(v); v = v->next) {
    if (decl::NameEquals(v->name, name)) return v;
  }
  return nullptr;
}

// The first member of the name in a class's own list: a long list answers
// from its index, kept as declarations append to it.
VarRecord* FindMemberOf(TPardex* parser, ClassRecord* cls, const char* name) {
  const NamedRecords named = FirstRecordNamedIn(parser, &cls->membersFirst, name);
  if (!named.indexed) return FindInList(cls->membersFirst, name);
  return named.first != nullptr ? NamedRecord<VarRecord>(named.first) : nullptr;
}

bool IsFunction(const FuncRecord* f) { return f != nullptr && f != kNoFunction; }

// The first record of a short list with the name that `keep` accepts,
// walked in place (RecordsNamed would leave such a list to the same walk):
// true when the list is one, with the record or null in *found. `keep`
// sees the records of the name up to the first it accepts, as in the walk.
// The caller has found that the list has no index (an indexed list is
// never walked, short or long).
template <typename T, typename Next, typename Keep>
bool WalkShortList(T* head, const char* name, Next next, Keep keep, T** found) {
  T* first = nullptr;
  uint64_t n = 0;
  for (T* r = head; IsRecord(r); r = next(r)) {
    if (++n >= kShortNameList) return false;
    if (first == nullptr && decl::NameEquals(r->name, name) && keep(r)) first = r;
  }
  *found = first;
  return true;
}

// The first local of the function with the name that `keep` accepts: from
// the locals' name index, or by the walk.
template <typename Keep>
VarRecord* FirstLocalNamed(TPardex* p, FuncRecord* f, const char* name, Keep keep) {
  // The directory is probed once, for the walk's test and the index.
  const NameIndexSet::Slot* known = ListSlot(p->nameIndexes, &f->locals);
  if (IsListsSlot(known, &f->locals)) {
    if (IndexLacksName(known, &f->locals, f->locals, name)) return nullptr;
  } else if (VarRecord* shortFound = nullptr;
             WalkShortList(f->locals, name, [](VarRecord* v) { return v->next; }, keep, &shortFound)) {
    return shortFound;
  }
  const NamedRecords named = RecordsNamedAt(
      p, known, &f->locals, f->locals, name, [](void* r) -> void* { return static_cast<VarRecord*>(r)->next; },
      [](const void* r) -> const char* { return static_cast<const VarRecord*>(r)->name; });
  if (named.indexed) {
    for (const NameChainLink* l = named.first; l != nullptr; l = l->next) {
      VarRecord* v = NamedRecord<VarRecord>(l);
      if (keep(v)) return v;
    }
    return nullptr;
  }
  for (VarRecord* v = f->locals; IsRecord(v); v = v->next) {
    if (decl::NameEquals(v->name, name) && keep(v)) return v;
  }
  return nullptr;
}

// The class of a base entry for the first-base chains of the lookups: its
// field, or its name in the parser's class list.
ClassRecord* FirstBaseClass(TPardex* p, const ClassRecord* cls) {
  const BaseEntry* b = cls->basesFirst;
  if (!IsRecord(b)) return nullptr;
  if (IsRecord(b->classRecord)) return b->classRecord;
  if (!IsRecord(b->name)) return nullptr;
  ClassRecord* found = LookupName(p, p->classList, 0, b->name);
  return IsRecord(found) ? found : nullptr;
}

// The default form's second shadow rule: a local of a method that bears
// the name of a member of the method's class or of its first-base chain.
// The local that is itself a member becomes owned by the class; another
// member of the name makes the warning.
void NoteLocalOfMethod(TPardex* p, FuncRecord* f, VarRecord* local) {
  ClassRecord* owner = f->ownerClass;
  if (!IsRecord(owner) || local->owner != nullptr || local->name == nullptr) return;
  bool other = false;
  ClassRecord* cls = owner;
  for (int64_t n = 0; cls != nullptr && n < kMaxFirstBaseChain; ++n) {
    int64_t kind = 0;
    VarRecord* member = nullptr;
    if (FindClassMember(p, cls, local->name, &kind, &member) == 1) {
      if (member == local) {
        local->owner = owner;
        return;
      }
      other = true;
    }
    const BaseEntry* b = cls->basesFirst;
    cls = IsRecord(b) && IsRecord(b->classRecord) ? b->classRecord : nullptr;
  }
  if (other) WarnLocalShadowsMember(p, local, f);
}

// The head field of a class list given by its head: the parser's class
// list, or the nested list of the class that encloses its first record;
// null for anything else.
ClassRecord* const* ClassListField(TPardex* p, ClassRecord* list) {
  if (list == p->classList) return &p->classList;
  ClassRecord* outer = list->enclosing;
  if (IsRecord(outer) && outer->nested == list) return &outer->nested;
  return nullptr;
}

// The first class of the list with the name: from the list's name index,
// or by the walk.
ClassRecord* FirstClassNamed(TPardex* p, ClassRecord* list, const char* name) {
  if (ClassRecord* const* field = ClassListField(p, list); field != nullptr) {
    // The directory is probed once, for the walk's test and the index:
    // most words meet the class list's index and a name it cannot hold.
    const NameIndexSet::Slot* known = ListSlot(p->nameIndexes, field);
    if (IsListsSlot(known, field)) {
      if (IndexLacksName(known, field, *field, name)) return nullptr;
    } else if (ClassRecord* shortFound = nullptr;
               WalkShortList(*field, name, [](ClassRecord* c) { return c->nextClass; },
                             [](const ClassRecord*) { return true; }, &shortFound)) {
      return shortFound;
    }
    const NamedRecords named = RecordsNamedAt(
        p, known, field, *field, name, [](void* r) -> void* { return static_cast<ClassRecord*>(r)->nextClass; },
        [](const void* r) -> const char* { return static_cast<const ClassRecord*>(r)->name; });
    if (named.indexed) return named.first != nullptr ? NamedRecord<ClassRecord>(named.first) : nullptr;
  }
  for (ClassRecord* c = list; IsRecord(c); c = c->nextClass) {
    if (decl::NameEquals(c->name, name)) return c;
  }
  return nullptr;
}

// The class list is searched from its head, so the newest declaration of a
// name wins; outer scopes are the lists holding the enclosing classes.
[[gnu::noinline]] ClassRecord* SearchClassLists(TPardex* parser, ClassRecord* list, const char* name) {
  if (parser->nativeMode == kNativeForm && list == parser->classList) {
    FuncRecord* owner = parser->currentFunction != nullptr ? parser->currentFunction
                                                           : kGlobalScopeOwner;
    ClassRecord* local = FindInScopeStack(parser, owner, name);
    if (local != nullptr) return local;
  }
  while (IsRecord(list)) {
    if (ClassRecord* c = FirstClassNamed(parser, list, name); c != nullptr) return c;
    ClassRecord* enclosing = list->enclosing;
    if (!IsRecord(enclosing) || !IsRecord(enclosing->enclosing)) return nullptr;
    list = enclosing->enclosing->nested;
  }
  return nullptr;
}

}  // namespace

// Nearly every word of a script asks the parser's class list first: where
// that list's index is up to date and holds no name with the word's first
// two bytes, and its head has no enclosing class (no outer list follows),
// the answer is known without the search's set-up.
ClassRecord* LookupName(TPardex* parser, ClassRecord* list, int64_t, const char* name) {
  if (parser->nativeMode != kNativeForm && list == parser->classList && IsRecord(list) &&
      !IsRecord(list->enclosing) &&
      IndexLacksName(ListSlot(parser->nameIndexes, &parser->classList), &parser->classList, list, name)) {
    return nullptr;
  }
  return SearchClassLists(parser, list, name);
}

// Every direct base of a level is searched, but only the first base that
// resolved is followed to the next level.
int64_t FindClassMember(TPardex* parser, ClassRecord* cls, const char* name, int64_t* kind,
                        VarRecord** member) {
  if (!IsRecord(cls)) return 0;
  VarRecord* found = FindMemberOf(parser, cls, name);
  if (found == nullptr && parser->nativeMode == kHighForm) {
    ClassRecord* level = cls;
    for (int64_t count = 0; level != nullptr && IsRecord(level->basesFirst) &&
                            count < kMaxBaseLevels && found == nullptr;) {
      ++count;
      ClassRecord* firstResolved = nullptr;
      for (BaseEntry* b = level->basesFirst; IsRecord(b); b = b->next) {
        ClassRecord* base = ResolveBaseClass(parser, b);
        if (base == nullptr) continue;
        found = FindMemberOf(parser, base, name);
        if (found != nullptr) break;
        if (firstResolved == nullptr) firstResolved = base;
      }
      level = firstResolved;
    }
  }
  if (found == nullptr) return 0;
  *kind = kKindMember;
  *member = found;
  return 1;
}

namespace {

// Rules 7 and 8 of DeclareOrFindVariable: the globals, then the externals.
VarRecord* FindGlobalOrExternal(TPardex* parser, const char* name, bool native, int64_t* kind) {
  TPardex* p = parser;
  // In native code a block extern whose block has closed is out of scope.
  // Reached from a global block in a function, a global keeps the place it
  // was declared with: a shared one its numbered slot, one without a slot
  // (infile) its place by size. Marked as a slot variable the latter was
  // placed in slot 0, over the first shared global's slot.
  const NamedRecords named = RecordsNamedIn(p, &p->globalVars, name);
  if (named.indexed) {
    for (const NameChainLink* l = named.first; l != nullptr; l = l->next) {
      VarRecord* v = NamedRecord<VarRecord>(l);
      if (native && IsHiddenBlockExtern(parser, v) == 1) continue;
      *kind = v->numbered != 0 ? kKindNumbered : kKindMember;
      return v;
    }
  } else {
    for (VarRecord* v = p->globalVars; IsRecord(v); v = v->next) {
      if (v->name == nullptr) continue;
      if (native && IsHiddenBlockExtern(parser, v) == 1) continue;
      if (!decl::NameEquals(v->name, name)) continue;
      *kind = v->numbered != 0 ? kKindNumbered : kKindMember;
      return v;
    }
  }
  *kind = kKindExternal;
  for (VarRecord* v = p->externVars; IsRecord(v); v = v->next) {
    if (v->name != nullptr && decl::NameEquals(v->name, name)) return v;
  }
  return nullptr;
}

// The rules in their order; the first that answers ends the search.
[[gnu::noinline]] VarRecord* SearchVariable(TPardex* parser, const char* name, int64_t* kind, int64_t mode) {
  TPardex* p = parser;
  *kind = 0;
  ClassRecord* q = p->lookupClass;
  ClassRecord* c = IsRecord(p->currentClass) ? p->currentClass : nullptr;
  FuncRecord* f = p->currentFunction;
  const int64_t t = p->pendingType;
  const bool native = p->nativeMode == kNativeForm;
  const bool localPending = p->pendingStorage == kKindLocal;
  const bool globalBlock = p->globalBlockFlag == 1;
  const bool inFunction = IsFunction(f);
  VarRecord* found = nullptr;

  // 1. A member of the qualifier class, unless the qualifier only named the
  // type of an object, pointer or object array.
  if (IsRecord(q) && t != TypeCode::Object && t != TypeCode::Pointer && t != 31) {
    p->lookupClass = nullptr;
    found = FindMemberOf(p, q, name);
    if (found != nullptr) *kind = kKindMember;
    return found;
  }

  // 2, 3. The members of the current class, unless the default form finds
  // the name among the method's own parameters and locals.
  bool ownName = false;
  if (c != nullptr && !native && inFunction) {
    ownName = FindInList(f->params, name) != nullptr ||
              FirstLocalNamed(p, f, name, [](const VarRecord*) { return true; }) != nullptr;
  }
  if (c != nullptr && !ownName && !(native && (localPending || inFunction))) {
    if (FindClassMember(p, c, name, kind, &found) == 1) {
      if (mode == 1 && !native && t != 0 && inFunction) {
        WarnLocalIsMember(parser, found, f, c, name, p->scanner->fileName, p->scanner->line);
      }
      return found;
    }
    if (mode == 1 && f == nullptr) return nullptr;
  }

  // 4. The function's scope.
  if (f != kNoFunction) {
    if (localPending || f != nullptr) {
      if (native && inFunction && !globalBlock) {
        VarRecord* v = FirstLocalNamed(
            p, f, name, [parser](const VarRecord* r) { return IsPointerListed(parser, r) == 0; });
        if (v != nullptr) {
          *kind = kKindLocal;
          return v;
        }
      }
      FuncRecord* owner = f != nullptr ? f : decl::FunctionOfExpression(p);
      if (IsRecord(owner)) {
        for (VarRecord* v = owner->params; IsRecord(v); v = v->next) {
          if (v->name != nullptr && decl::NameEquals(v->name, name)) {
            *kind = kKindParam;
            return v;
          }
        }
      }
    }
    if (inFunction && !globalBlock) {
      VarRecord* v = FirstLocalNamed(p, f, name, [native, parser](const VarRecord* r) {
        return !(native && IsPointerListed(parser, r) == 1);
      });
      if (v != nullptr) {
        *kind = kKindLocal;
        if (!native) NoteLocalOfMethod(p, f, v);
        return v;
      }
    }
    // Not found where a declaration was looked for (a file-scope
    // declaration goes on to the globals, for the redeclaration rule).
    if (mode == 1 && (localPending || f != nullptr)) return nullptr;
  }

  // 5. A declaration inside a function, or of a local, looks no further.
  if (mode == 1 && (f != nullptr || localPending)) return nullptr;

  // 6. Native form: the current class and its chain of first bases.
  if (native && c != nullptr && f != nullptr && mode == 0) {
    ClassRecord* cls = c;
    for (int64_t n = 0; cls != nullptr && n < kMaxFirstBaseChain; ++n) {
      if (FindClassMember(p, cls, name, kind, &found) == 1) return found;
      cls = FirstBaseClass(p, cls);
    }
  }

  // 7, 8. Globals, then externals.
  return FindGlobalOrExternal(parser, name, native, kind);
}

}  // namespace

// Most words are read in a default-form function outside a class, with no
// qualifier and no declaration pending: the rules that can answer there
// are the parameters, the locals and the globals (SearchVariable's rules 4,
// 7 and 8), taken here without the set-up of the others.
VarRecord* DeclareOrFindVariable(TPardex* parser, const char* name, int64_t* kind, int64_t mode) {
  FuncRecord* f = parser->currentFunction;
  if (mode != 0 || parser->nativeMode == kNativeForm || IsRecord(parser->lookupClass) ||
      IsRecord(parser->currentClass) || parser->globalBlockFlag == 1 || !IsFunction(f)) {
    return SearchVariable(parser, name, kind, mode);
  }
  if (IsRecord(f)) {
    for (VarRecord* v = f->params; IsRecord(v); v = v->next) {
      if (v->name != nullptr && decl::NameEquals(v->name, name)) {
        *kind = kKindParam;
        return v;
      }
    }
  }
  if (VarRecord* v = FirstLocalNamed(parser, f, name, [](const VarRecord*) { return true; }); v != nullptr) {
    *kind = kKindLocal;
    // Only a method's local can shadow a member: a plain function's local
    // skips the call.
    if (IsRecord(f->ownerClass)) NoteLocalOfMethod(parser, f, v);
    return v;
  }
  return FindGlobalOrExternal(parser, name, false, kind);
}

}  // namespace zav
