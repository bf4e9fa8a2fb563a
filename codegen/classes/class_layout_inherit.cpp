// The inheritance step of class layout (LayoutClass): parents found by
// name, the ancestors with the offsets of their images, the parents'
// members and methods copied into the derived record, the method-table
// slots numbered, constructor and destructor inherited, and the record laid
// out as a class object (a 40-byte object header, or the parents' images,
// followed by the own members).
//
// Every copy the step makes owns its texts and lists (names, dimension
// lists, parameter lists), so the front end's release frees it like any
// record of its list. The ancestor records are the compiler's and go with
// ReleaseClassLayout.
//
// A parent whose inheritance step is still running closes a cycle (the
// class would be its own ancestor): it is reported and left out, so the
// step ends. A class that holds an instance of itself, directly or through
// an embedded class, is reported the same way.
#include "codegen/classes/class_layout.h"
#include "codegen/classes/classify.h"
#include "codegen/classes/layout.h"
#include "codegen/classes/symbol_names.h"
#include "codegen/compiler/settings.h"
#include "exec/exec.h"
#include "memory/memory.h"
#include "text/text.h"

namespace zav {

namespace {

using layout::HeapText;
using layout::Native;
using layout::NameOr;
using layout::TypeSize;
using layout::DimProduct;
using layout::IsValuePointee;

constexpr int32_t kInheritanceRunning = 1;  // ClassRecord::layoutState bit
constexpr uint64_t kSymbolBuffer = 256;
constexpr uint64_t kWarningBuffer = 4096;
constexpr int kAncestorDepthLimit = 64;  // far deeper than any real hierarchy

// ---- Copies that own their texts and lists -------------------------------------

int64_t* CopyDims(const VarRecord* v) {
  if (v->dimList == nullptr || v->dims <= 0) return nullptr;
  auto* dims = static_cast<int64_t*>(AllocSFill(8 * v->dims, 0));
  CopyBytes(dims, v->dimList, static_cast<uint64_t>(8 * v->dims));
  return dims;
}

char* CopyHeapText(const char* text) { return HasRealName(text) ? HeapText(text) : nullptr; }

// A parameter list copied record by record (names, dimensions), in order.
VarRecord* CopyParams(const VarRecord* first) {
  VarRecord* head = nullptr;
  VarRecord* tail = nullptr;
  for (const VarRecord* p = first; IsRecord(p); p = p->next) {
    auto* q = static_cast<VarRecord*>(AllocSFill(sizeof(VarRecord), 0));
    *q = *p;
    q->name = CopyHeapText(p->name);
    q->pendingClassName = CopyHeapText(p->pendingClassName);
    q->dimList = CopyDims(p);
    q->ownVariables = nullptr;
    q->ownFunctions = nullptr;
    q->prev = tail;
    q->next = nullptr;
    if (tail != nullptr) {
      tail->next = q;
    } else {
      head = q;
    }
    tail = q;
  }
  return head;
}

void SetChunkName(FuncRecord* f, const char* text) {
  if (!HasRealName(text)) return;
  const uint64_t n = static_cast<uint64_t>(g_StrUtil.StrLen(text));
  char* chunk = AllocCh(reinterpret_cast<uint64_t*>(&f->name), static_cast<int64_t>(n + 1));
  CopyBytes(chunk, text, n);
  chunk[n] = 0;
}

// A list being built at its tail.
template <class Record>
struct List {
  Record* head = nullptr;
  Record* tail = nullptr;
  void Append(Record* r) {
    r->prev = tail;
    r->next = nullptr;
    if (tail != nullptr) {
      tail->next = r;
    } else {
      head = r;
    }
    tail = r;
  }
};

// ---- Ancestors -----------------------------------------------------------------

void AddAncestor(ClassRecord* cls, const char* name, ClassRecord* of, int64_t offset) {
  auto* a = static_cast<AncestorRecord*>(AllocSFill(sizeof(AncestorRecord), 0));
  a->Name = name;
  a->Class = of;
  a->Offset = offset;
  a->Next = cls->ancestors;
  cls->ancestors = a;
  ++cls->ancestorCount;
}

// An ancestor's image lies where the parent it is reached through keeps
// it: at that parent's offset plus its own inside the parent (a later
// parent of a parent starts past the parent's first image).
void AddAncestorsOf(ClassRecord* cls, ClassRecord* parent, int64_t offset, int depth) {
  if (!IsRecord(parent) || depth > kAncestorDepthLimit) return;
  for (BaseEntry* r = parent->basesFirst; IsRecord(r); r = r->next) {
    const int64_t at = offset + (r->offset > 0 ? r->offset : 0);
    AddAncestor(cls, r->name, IsRecord(r->classRecord) ? r->classRecord : nullptr, at);
    if (IsRecord(r->classRecord) && r->classRecord != cls && r->classRecord != parent) {
      AddAncestorsOf(cls, r->classRecord, at, depth + 1);
    }
  }
}

// ---- The step --------------------------------------------------------------

// The first class of the name in the top-level list: a long list answers
// from its name index (the record nearest the head, as the walk meets it).
ClassRecord* FindTopLevelClass(TYantCompiler* c, const char* name) {
  if (!HasRealName(name)) return nullptr;
  const NamedRecords named = RecordsNamed(
      c, &c->classList, c->classList, name,
      [](void* r) -> void* { return static_cast<ClassRecord*>(r)->nextClass; },
      [](const void* r) -> const char* { return static_cast<const ClassRecord*>(r)->name; });
  if (named.indexed) return named.first != nullptr ? NamedRecord<ClassRecord>(named.first) : nullptr;
  for (ClassRecord* k = c->classList; IsRecord(k); k = k->nextClass) {
    if (NamesEqual(k->name, name)) return k;
  }
  return nullptr;
}

int64_t ParentImageSize(const ClassRecord* p) { return p->size2 != 0 ? p->size2 : p->size; }

const VarRecord* FirstOwnNamed(const ClassRecord* cls, const char* name) {
  for (const VarRecord* m = cls->membersFirst; IsRecord(m); m = m->next) {
    if (NamesEqual(m->name, name)) return m;
  }
  return nullptr;
}

const char* OrEmpty(const char* text) { return HasRealName(text) ? text : ""; }

struct InheritanceStep {
  TYantCompiler* c;
  ClassRecord* cls;
  bool native;
  int64_t result = kLayoutDone;
  int64_t virtualParents = 0;
  List<VarRecord> members;   // the inherited member copies
  List<FuncRecord> methods;  // the inherited method copies

  int64_t NewSlot() { return ++cls->virtualCount; }

  int64_t SlotFor(const FuncRecord* parentMethod) {
    return virtualParents < 2 ? parentMethod->virtualNumber : NewSlot();
  }

  // ZAV-High form: a member that redeclares an inherited one resolves to
  // the inherited member; said once per copy.
  void WarnRedeclared(const ClassRecord* parent, const VarRecord* m, const VarRecord* own) {
    const ClassRecord* source = IsRecord(VarSourceClass(m)) ? VarSourceClass(m) : parent;
    auto* text = static_cast<char*>(PgAllocSized(kWarningBuffer));
    platform_snprintf(text, kWarningBuffer,
                      "Warning: the member %s::%s (File: %s, String: %d) redeclares the inherited member "
                      "%s::%s (File: %s, String: %d): ZAV-High resolves it to the inherited member, native "
                      "code to the derived one (C++ hiding)\n",
                      OrEmpty(cls->name), OrEmpty(m->name), OrEmpty(own->sourceName),
                      static_cast<int>(own->sourceLine), OrEmpty(source->name), OrEmpty(m->name),
                      OrEmpty(m->sourceName), static_cast<int>(m->sourceLine));
    CompilerPrint(text);
    (void)PgFreeSized(text);  // our own block
  }

  void CopyMembers(ClassRecord* p, const BaseEntry* r) {
    for (const VarRecord* m = p->membersFirst; IsRecord(m); m = m->next) {
      auto* copy = static_cast<VarRecord*>(AllocSFill(sizeof(VarRecord), 0));
      copy->name = CopyHeapText(m->name);
      copy->type = m->type;
      copy->dims = m->dims;
      copy->dimList = CopyDims(m);
      copy->classRecord = m->classRecord;
      copy->storage = m->storage;
      copy->isConst = m->isConst;
      copy->sealed = m->sealed;
      copy->access = m->access;
      copy->virtualMark = m->virtualMark;
      copy->attributes = m->attributes;
      copy->atMark = m->atMark;
      copy->linkage = m->linkage;
      copy->sourceName = m->sourceName;
      copy->sourceFile = m->sourceFile;
      copy->sourceLine = m->sourceLine;
      copy->arenaPointer = m->arenaPointer;
      copy->pendingClassName = CopyHeapText(m->pendingClassName);
      if (native || p->arenaStruct == 1) {
        copy->level = m->level;
        copy->pointee = m->pointee;
      }
      copy->owner = cls;
      SetVarSourceClass(copy, p);
      copy->offset = r->offset + m->offset;
      if (HasRealName(p->name) && HasRealName(m->name)) {
        const VarRecord* own = FirstOwnNamed(cls, m->name);
        if (own != nullptr && !native) WarnRedeclared(p, m, own);
        if (own != nullptr && native) {
          const uint64_t n = static_cast<uint64_t>(g_StrUtil.StrLen(p->name) + g_StrUtil.StrLen(m->name) + 3);
          auto* renamed = static_cast<char*>(AllocSFill(static_cast<int64_t>(n), 0));
          platform_snprintf(renamed, n, "%s::%s", p->name, m->name);
          FreeBlock(copy->name);
          copy->name = renamed;
        }
      }
      members.Append(copy);
    }
  }

  bool SameSignature(const FuncRecord* a, const FuncRecord* b) {
    char sa[kSymbolBuffer];
    char sb[kSymbolBuffer];
    MakeNativeSymbolName(c, nullptr, a, sa, sizeof sa);
    MakeNativeSymbolName(c, nullptr, b, sb, sizeof sb);
    return NamesEqual(sa, sb);
  }

  FuncRecord* FindOverride(const FuncRecord* f) {
    for (FuncRecord* g = cls->methods; IsRecord(g); g = g->next) {
      if (!HasRealName(g->name) || !NamesEqual(g->name, f->name)) continue;
      if (native && !SameSignature(g, f)) continue;
      return g;
    }
    return nullptr;
  }

  void CopyMethods(ClassRecord* p, BaseEntry* r) {
    const bool importedParent =
        p->modifier == 4 && (!HasRealName(p->sourceName) || IsImportedName(p->name));
    for (FuncRecord* f = p->methods; IsRecord(f); f = f->next) {
      if (FuncRecord* g = HasRealName(f->name) ? FindOverride(f) : nullptr) {
        if (!IsRecord(f->ownerClass)) f->ownerClass = p;
        // A method that overrides an earlier parent's keeps that slot; a
        // later parent's part finds it by name (its table and the method's
        // adjusting entries).
        const FuncRecord* earlier = FuncOverrides(g);
        if (IsRecord(earlier) && earlier->ownerClass != p && FuncIsVirtual(earlier)) continue;
        SetFuncOverrides(g, f);
        if (f->virtualNumber != 0) g->virtualNumber = SlotFor(f);
        SetFuncCounterpart(g, FuncCounterpart(f));
        if (!IsRecord(f->ownerClass)) f->ownerClass = p;
        continue;
      }
      auto* copy = static_cast<FuncRecord*>(AllocSFill(sizeof(FuncRecord), 0));
      SetChunkName(copy, f->name);
      copy->params = CopyParams(f->params);
      copy->returnType = f->returnType;
      copy->returnClass = f->returnClass;
      copy->returnLevel = f->returnLevel;
      copy->returnPointee = f->returnPointee;
      copy->returnTag = f->returnTag;
      copy->voidResult = f->voidResult;
      copy->virtualKind = f->virtualKind;
      copy->exported = f->exported;
      copy->dynamic = f->dynamic;
      copy->thread = f->thread;
      copy->variadicKind = f->variadicKind;
      copy->variadicVariants = f->variadicVariants;
      copy->pureVirtual = f->pureVirtual;
      SetFuncCounterpart(copy, FuncCounterpart(f));
      FuncCallKind(copy) = FuncWordOf(f, FuncWord::CallKind);
      if (f->virtualNumber != 0) copy->virtualNumber = SlotFor(f);
      SetFuncOverrides(copy, f);
      copy->ownerClass = cls;
      copy->kind = 4;
      FuncInheritedCopy(copy) = 1;
      SetFuncParentLink(copy, r);
      if (importedParent) {
        FuncImported(copy) = 1;
        SetFuncImportSource(copy, p);
      } else if (FuncWordOf(f, FuncWord::Imported) == 1) {
        FuncImported(copy) = 1;
        SetFuncImportSource(copy, FuncImportSource(f));
      }
      methods.Append(copy);
    }
  }

  bool IsImportedName(const char* name) const {
    for (const ImportedClassNode* n = c->importedClasses; n != nullptr; n = n->next) {
      if (NamesEqual(n->name, name)) return true;
    }
    return false;
  }

  void Parent(BaseEntry* r) {
    ++cls->parentCount;
    r->offset = cls->size;
    cls->size += kObjectHeaderBytes;
    ClassRecord* p = FindTopLevelClass(c, r->name);
    if (p == nullptr && GetCurExec() != nullptr) p = ImportParentClass(c, r->name);
    if (p == nullptr) {
      result = kLayoutFailed;
      return;
    }
    if (p->forward == 1) {
      layout::Callback(c, kMsgParentOnlyDeclared, NameOr(cls->name, "?"), NameOr(r->name, "?"));
      result = -kLayoutFailed;  // ends the step at once
      return;
    }
    if (p == cls || (p->layoutState & kInheritanceRunning) != 0) {
      layout::Report(c, kMsgCyclicInheritance, NameOr(cls->name, "?"), NameOr(r->name, "?"));
      result = kLayoutFailed;
      return;
    }
    AddAncestor(cls, r->name, p, r->offset);
    r->classRecord = p;
    p->isBase = 1;
    if (p->virtualCount == 0) (void)ClaimMembersAndLayout(c, p);
    AddInheritedAncestors(c, cls, p, r->offset);
    // Only the first parent's image starts where the object does: a later
    // parent's constructor and destructor run on its own part (the
    // executive runs them at creation and release), never on the whole body.
    if (r == cls->basesFirst) {
      if (cls->constructorMark == 0) cls->constructorMark = p->constructorMark;
      if (cls->destructorMark == 0) cls->destructorMark = p->destructorMark;
    }
    if (cls->virtualCount == 0 && p->virtualCount != -1) cls->virtualCount = p->virtualCount;
    if (cls->virtualCount != 0) ++virtualParents;
    CopyMembers(p, r);
    cls->size += ParentImageSize(p) - kObjectHeaderBytes;
    CopyMethods(p, r);
  }

  uint64_t OwnMemberSize(const VarRecord* m, bool embedded) const {
    if (m->type != TypeCode::Variant && m->dims != 0) {
      // A class object of the default form holds a member array of script
      // values in one variant, whatever its bounds (its elements are the
      // executive's cells); structs keep their arrays inline.
      if (cls->kind == ClassKind::Class && IsVariantArrayMember(m, native)) return sizeof(Variant);
      if (native && IsUnsizedArrayVar(m)) return 8;
      return VarByteSize(m, native) * DimProduct(m);
    }
    if (embedded) return static_cast<uint64_t>(m->classRecord->size);
    if (m->type == TypeCode::Pointer && m->level == 0 && IsValuePointee(m->pointee) && IsRecord(m->classRecord)) {
      return static_cast<uint64_t>(m->classRecord->size);
    }
    return TypeSize(m->type);
  }

  // false: the record holds an instance of itself or of a class that
  // cannot be laid out.
  bool OwnMembers() {
    for (VarRecord* m = cls->membersFirst; IsRecord(m); m = m->next) {
      const bool embedded = native && IsNativeObjectInstance(m);
      if (embedded) {
        ClassRecord* e = m->classRecord;
        if (e == cls) {
          c->ReportError(kMsgInstanceOfItself);
          return false;
        }
        if (e->virtualCount == 0 && LayoutClass(c, e) != kLayoutDone) return false;
        cls->size = (cls->size + 7) / 8 * 8;
      }
      EnsureStructLayout(c, m);
      m->offset = cls->size;
      cls->size += static_cast<int64_t>(OwnMemberSize(m, embedded));
    }
    return true;
  }

  void Trace() const {
    if (!native) return;
    const char* wanted = EnvNatLayoutDbg();
    if (wanted == nullptr || !NamesEqual(wanted, cls->name)) return;
    for (const VarRecord* m = cls->membersFirst; IsRecord(m); m = m->next) {
      platform_fprintf(platform_stderr, "NATLAYOUT %s.%s off=%ld type=%ld arr=%ld\n", cls->name,
                       NameOr(m->name, "?"), static_cast<long>(m->offset), static_cast<long>(m->type),
                       static_cast<long>(m->dims));
    }
  }

  // ZAV-High form: an own member named like an inherited one takes its
  // place (and its type, unless both are objects).
  void MergeRedeclared() {
    for (VarRecord* o = cls->membersFirst; IsRecord(o); o = o->next) {
      if (!HasRealName(o->name)) continue;
      for (VarRecord* i = members.head; i != nullptr; i = i->next) {
        if (!HasRealName(i->name) || !NamesEqual(i->name, o->name)) continue;
        o->offset = i->offset;
        if (!(o->type == TypeCode::Object && i->type == TypeCode::Object)) {
          o->type = i->type;
          o->classRecord = i->classRecord;
          o->level = i->level;
          o->pointee = i->pointee;
          o->dims = i->dims;
          if (o->dimList != nullptr) FreeBlock(o->dimList);
          o->dimList = CopyDims(i);
          if (o->pendingClassName != nullptr) FreeBlock(o->pendingClassName);
          o->pendingClassName = CopyHeapText(i->pendingClassName);
        }
        break;
      }
    }
  }

  void SpliceMembers() {
    if (members.head == nullptr) return;
    members.tail->next = cls->membersFirst;
    if (IsRecord(cls->membersFirst)) {
      cls->membersFirst->prev = members.tail;
    } else {
      cls->membersLast = members.tail;
    }
    cls->membersFirst = members.head;
  }

  void NumberOwnSlots() {
    for (FuncRecord* m = cls->methods; IsRecord(m); m = m->next) {
      if (!FuncIsVirtual(m)) continue;
      if (m->virtualNumber != 0) {
        if (m->virtualNumber > cls->virtualCount) cls->virtualCount = m->virtualNumber;
        continue;
      }
      m->virtualNumber = NewSlot();
      if (FuncRecord* twin = FuncCounterpart(m); IsRecord(twin)) twin->virtualNumber = m->virtualNumber;
    }
  }

  void SpliceMethods() {
    if (methods.head == nullptr) return;
    methods.tail->next = cls->methods;
    if (IsRecord(cls->methods)) cls->methods->prev = methods.tail;
    cls->methods = methods.head;
  }

  // An early end: the copies not yet linked are freed.
  void DropCopies() {
    FreeDeclList(c, members.head, 0);
    FreeFuncList(c, methods.head);
    members = {};
    methods = {};
  }

  int64_t Run() {
    AddAncestor(cls, cls->name, cls, 0);
    for (BaseEntry* r = cls->basesFirst; IsRecord(r); r = r->next) {
      Parent(r);
      if (result == -kLayoutFailed) {
        DropCopies();
        return kLayoutFailed;
      }
    }
    if (!IsRecord(cls->basesFirst)) cls->size = kObjectHeaderBytes;
    if (!OwnMembers()) {
      DropCopies();
      return kLayoutFailed;
    }
    Trace();
    if (!native && members.head != nullptr) MergeRedeclared();
    SpliceMembers();
    NumberOwnSlots();
    if (cls->virtualCount == 0) cls->virtualCount = -1;
    SpliceMethods();
    return result;
  }
};

void FreeAncestors(ClassRecord* first) {
  for (ClassRecord* cls = first; IsRecord(cls); cls = cls->nextClass) {
    for (AncestorRecord* a = cls->ancestors; a != nullptr;) {
      AncestorRecord* next = a->Next;
      FreeBlock(a);
      a = next;
    }
    cls->ancestors = nullptr;
    cls->ancestorCount = 0;
    FreeAncestors(cls->nested);
  }
}

}  // namespace

int64_t LayoutClass(TYantCompiler* c, ClassRecord* cls) {
  if (cls->virtualCount != 0) return kLayoutDone;
  if ((cls->layoutState & kInheritanceRunning) != 0) {  // reached again through an embedded class
    c->ReportError(kMsgInstanceOfItself);
    return kLayoutFailed;
  }
  cls->layoutState |= kInheritanceRunning;
  InheritanceStep step{c, cls, Native(c), kLayoutDone, 0, {}, {}};
  const int64_t result = step.Run();
  cls->layoutState &= ~kInheritanceRunning;
  return result;
}

int64_t ClaimMembersAndLayout(TYantCompiler* c, ClassRecord* cls) {
  for (VarRecord* m = cls->membersFirst; IsRecord(m); m = m->next) {
    m->owner = cls;
    SetVarSourceClass(m, cls);
  }
  return LayoutClass(c, cls);
}

void AddInheritedAncestors(TYantCompiler*, ClassRecord* cls, ClassRecord* parent, int64_t offset) {
  AddAncestorsOf(cls, parent, offset, 0);
}

ClassRecord* ImportParentClass(TYantCompiler* c, const char* name) {
  return ImportSharedClass(c, name, nullptr);
}

const AncestorRecord* ClassAncestor(const ClassRecord* k, const ClassRecord* base) {
  uint64_t steps = 0;
  for (const AncestorRecord* a = k->ancestors; a != nullptr && steps < 4096; a = a->Next, ++steps) {
    if (a->Class == base) return a;
  }
  return nullptr;
}

bool ClassIsLaterPart(const TYantCompiler* c, const ClassRecord* base) {
  if (!IsRecord(base)) return false;
  uint64_t classes = 0;
  for (const ClassRecord* k = c->classList; IsRecord(k) && classes < 65536; k = k->nextClass, ++classes) {
    const AncestorRecord* part = ClassAncestor(k, base);
    if (part != nullptr && part->Offset != 0) return true;
  }
  return false;
}

FuncRecord* ClassDestructor(const ClassRecord* cls) {
  const auto word = static_cast<uint64_t>(cls->destructorMark);
  return word != ~uint64_t{0} && IsRecord(reinterpret_cast<const void*>(word))
             ? reinterpret_cast<FuncRecord*>(word)
             : nullptr;
}

void ReleaseClassLayout(TYantCompiler* c) { FreeAncestors(c->classList); }

const FuncRecord* VirtualMethodNamed(const ClassRecord* p, const char* name) {
  if (!IsRecord(p) || !HasRealName(name)) return nullptr;
  for (const FuncRecord* m = p->methods; IsRecord(m); m = m->next) {
    if (FuncIsVirtual(m) && HasRealName(m->name) && NamesEqual(m->name, name)) return m;
  }
  return nullptr;
}

int LaterPartOverrides(const FuncRecord* f, int64_t* offsets, int capacity) {
  if (!IsRecord(f) || FuncWordOf(f, FuncWord::InheritedCopy) == 1) return 0;
  const ClassRecord* cls = f->ownerClass;
  const FuncRecord* over = FuncOverrides(f);
  if (!IsRecord(cls) || cls->kind != ClassKind::Class || cls->native != 0 || !IsRecord(over)) return 0;
  // An override that does not say virtual takes the slot all the same.
  if (!FuncIsVirtual(f) && (f->virtualNumber < 1 || !FuncIsVirtual(over))) return 0;
  if (!IsRecord(cls->basesFirst)) return 0;
  int n = 0;
  for (const BaseEntry* r = cls->basesFirst->next; IsRecord(r); r = r->next) {
    const ClassRecord* p = r->classRecord;
    if (!IsRecord(p) || p->virtualCount == 0 || p->virtualCount == -1 || r->offset <= 0) continue;
    if (p != over->ownerClass && VirtualMethodNamed(p, f->name) == nullptr) continue;
    // Kept farthest first, each offset once.
    int at = 0;
    while (at < n && offsets[at] > r->offset) ++at;
    if ((at < n && offsets[at] == r->offset) || n == capacity) continue;
    for (int i = n; i > at; --i) offsets[i] = offsets[i - 1];
    offsets[at] = r->offset;
    ++n;
  }
  return n;
}

}  // namespace zav
