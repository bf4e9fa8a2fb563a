// The layout of classes and structs in both output forms: the list walk,
// the data places of property and namespace members, the C-style member
// layout of nclass and struct records (alignment, packing, unions, arena
// groups), the arena-struct test and the flattening of anonymous members.
//
// The walk visits a record, then its nested records, then the next record.
// A record of kind 1, 4 or 6 goes through the inheritance step first
// (class_layout_inherit.cpp); kinds 4 and 6 then get their C-style offsets
// over the member list the step left (inherited copies first). A record
// that EnsureStructLayout laid out early is laid out again when the walk
// reaches it; the later pass gives the final offsets.
#include "codegen/classes/class_layout.h"

#include "codegen/classes/classify.h"
#include "codegen/classes/layout.h"
#include "memory/memory.h"
#include "text/text.h"

namespace zav {

namespace {

using layout::Native;
using layout::NameOr;
using layout::TypeSize;
using layout::DimProduct;
using layout::IsImportedShared;
using layout::IsValuePointee;

uint64_t RoundUp(uint64_t value, uint64_t multiple) {
  if (multiple <= 1) return value;
  return (value + multiple - 1) / multiple * multiple;
}

// A struct or class held by value: type 769, no pointer level, a struct or
// class pointee, and a class record.
bool IsStructByValue(const VarRecord* m) {
  return m->type == TypeCode::Pointer && m->level == 0 && IsValuePointee(m->pointee) &&
         IsRecord(m->classRecord);
}

// An array member: any type but a variant, with dimensions.
bool IsArrayMember(const VarRecord* m) { return m->type != TypeCode::Variant && m->dims != 0; }

// ---- Data places of property and namespace members --------------------------

// The bytes a property or namespace member reserves. A struct held by value
// reserves its whole instance (laid out first when it has no size yet), so
// no later place overlaps it; elsewhere a member takes its type's size (a
// C type a word of 8 bytes in the default form, an array its elements
// times its dimensions, rounded up to 8 bytes in the default form).
uint64_t DataMemberSize(TYantCompiler* c, VarRecord* m) {
  const bool native = Native(c);
  const bool byValue = IsStructByValue(m) && (native || m->classRecord->arenaStruct == 1);
  if (byValue) EnsureStructLayout(c, m);
  if (IsArrayMember(m)) {
    if (native && IsUnsizedArrayVar(m)) return 8;
    const uint64_t size = VarByteSize(m, native || byValue) * DimProduct(m);
    return native ? size : RoundUp(size, 8);
  }
  if (byValue && m->classRecord->size > 0) return static_cast<uint64_t>(m->classRecord->size);
  if (!native && m->type >= TypeCode::Byte && m->type <= TypeCode::Pointer) return 8;
  return TypeSize(m->type);
}

void PlaceMembersInData(TYantCompiler* c, ClassRecord* cls) {
  for (VarRecord* m = cls->membersFirst; IsRecord(m); m = m->next) {
    if (Native(c) && m->linkage == 1) {  // another module's storage
      m->offset = 0;
      continue;
    }
    m->offset = static_cast<int64_t>(c->BssEnd);
    c->BssEnd += DataMemberSize(c, m);
  }
}

// ---- The arena-struct test -----------------------------------------------------

void TestArenaMembers(TYantCompiler* c, ClassRecord* cls) {
  for (VarRecord* m = cls->membersFirst; IsRecord(m); m = m->next) {
    const char* reason = ArenaMemberVerdict(m);
    if (reason == nullptr) continue;
    c->errorSeen = 1;
    layout::Report(c, kMsgArenaMember, NameOr(cls->name, "?"), NameOr(m->name, "?"), reason,
                   static_cast<int>(m->sourceLine));
  }
}

// ---- Anonymous members -----------------------------------------------------------

// A full copy of a member record, at the tail of the class's member list.
void AppendMemberCopy(ClassRecord* cls, const VarRecord* x, int64_t offset) {
  auto* copy = static_cast<VarRecord*>(AllocSFill(sizeof(VarRecord), 0));
  *copy = *x;
  copy->name = HasRealName(x->name) ? layout::HeapText(x->name) : nullptr;
  copy->pendingClassName = HasRealName(x->pendingClassName) ? layout::HeapText(x->pendingClassName) : nullptr;
  if (x->dimList != nullptr && x->dims > 0) {
    copy->dimList = static_cast<int64_t*>(AllocSFill(static_cast<int64_t>(8 * x->dims), 0));
    CopyBytes(copy->dimList, x->dimList, static_cast<uint64_t>(8 * x->dims));
  } else {
    copy->dimList = nullptr;
  }
  copy->ownVariables = nullptr;
  copy->ownFunctions = nullptr;
  copy->offset = offset;
  copy->next = nullptr;
  copy->prev = cls->membersLast;
  if (IsRecord(cls->membersLast)) {
    cls->membersLast->next = copy;
  } else {
    cls->membersFirst = copy;
  }
  cls->membersLast = copy;
}

bool HasNamedMember(const ClassRecord* cls, const char* name) {
  for (const VarRecord* m = cls->membersFirst; IsRecord(m); m = m->next) {
    if (HasRealName(m->name) && NamesEqual(m->name, name)) return true;
  }
  return false;
}

// The members of an anonymous struct or union become members of the
// record at the anonymous member's offset plus their own. The copies keep
// their struct as owner, so later walks pass over them.
void FlattenAnonMembers(TYantCompiler* c, ClassRecord* cls) {
  for (VarRecord* a = cls->membersFirst; IsRecord(a); a = a->next) {
    if (a->owner != cls || !IsAnonName(a->name) || a->type != TypeCode::Pointer || a->level != 0 ||
        !IsRecord(a->classRecord)) {
      continue;
    }
    const ClassRecord* s = a->classRecord;
    for (const VarRecord* x = s->membersFirst; IsRecord(x); x = x->next) {
      if (HasRealName(x->name) && HasNamedMember(cls, x->name)) {
        layout::Report(c, kMsgDuplicateAnonMember, x->name, NameOr(cls->name, "?"));
        continue;
      }
      AppendMemberCopy(cls, x, a->offset + x->offset);
    }
  }
}

// ---- C-style member layout of kinds 4 and 6 -------------------------------------

struct MemberPlacer {
  TYantCompiler* c;
  ClassRecord* cls;
  bool native;
  bool aligned;
  bool isUnion;
  uint64_t offset;
  uint64_t largest;
  uint64_t unionStart;
  uint64_t unionExtent = 0;
  ClassRecord* group = nullptr;  // the arena group being placed (a parent's members)
  uint64_t groupStart = 0;

  void CloseGroup() {
    if (group != nullptr) offset = groupStart + static_cast<uint64_t>(group->size);
    group = nullptr;
  }

  void Grow(uint64_t a) {
    if (a > largest) largest = a;
  }

  // Arena structs place the copies of each parent as one group at the
  // parent's alignment.
  void EnterGroup(const VarRecord* m) {
    ClassRecord* g = VarSourceClass(m);
    if (g == cls || !IsRecord(g)) g = nullptr;
    if (g == group) return;
    CloseGroup();
    group = g;
    if (g == nullptr) return;
    if (g->alignment == 0) LayoutClassParents(c, g, 1);
    const uint64_t a = g->alignment != 0 ? g->alignment : 1;
    offset = RoundUp(offset, a);
    groupStart = offset;
    Grow(a);
  }

  uint64_t MemberSize(const VarRecord* m, bool embedded) const {
    const bool byValues = native || cls->arenaStruct == 1;
    if (IsArrayMember(m)) {
      if (native && IsUnsizedArrayVar(m)) return 8;
      return VarByteSize(m, byValues) * DimProduct(m);
    }
    if (embedded) return static_cast<uint64_t>(m->classRecord->size);
    if (IsStructByValue(m) && byValues) return static_cast<uint64_t>(m->classRecord->size);
    return TypeSize(m->type);
  }

  void Place(VarRecord* m) {
    if (native && cls->kind == LayoutKind::Struct && IsRecord(m->owner) && m->owner != cls) return;
    if (cls->arenaStruct == 1) EnterGroup(m);
    EnsureStructLayout(c, m);
    if (aligned) {
      const uint64_t a = VarAlignment(m);
      offset = RoundUp(offset, a);
      Grow(a);
    }
    const bool embedded = native && IsNativeObjectInstance(m);
    if (embedded) {
      ClassRecord* e = m->classRecord;
      if (e->virtualCount == 0 && LayoutClass(c, e) != kLayoutDone) c->ReportError(kMsgEmbeddedLayout);
      offset = RoundUp(offset, 8);
      Grow(8);
    }
    if (isUnion) offset = unionStart;
    m->offset = static_cast<int64_t>(offset);
    offset += MemberSize(m, embedded);
    if (isUnion && offset - unionStart > unionExtent) unionExtent = offset - unionStart;
  }
};

void LayOutMembers(TYantCompiler* c, ClassRecord* cls, uint64_t start) {
  const bool native = Native(c);
  MemberPlacer p{c,
                 cls,
                 native,
                 (native || cls->arenaStruct == 1) && cls->packed != 1,
                 native && cls->unionFlag == 1,
                 start,
                 start == 0 ? 1 : start,
                 start};
  for (VarRecord* m = cls->membersFirst; IsRecord(m); m = m->next) p.Place(m);
  p.CloseGroup();
  if (p.isUnion) p.offset = p.unionStart + p.unionExtent;
  if (cls->arenaStruct == 1) TestArenaMembers(c, cls);
  if (p.aligned) p.offset = RoundUp(p.offset, p.largest);
  cls->alignment = p.aligned ? p.largest : 1;
  cls->size = static_cast<int64_t>(p.offset);
  if (native && cls->kind == LayoutKind::Struct) FlattenAnonMembers(c, cls);
}

// One record of the walk.
void LayOutRecord(TYantCompiler* c, ClassRecord* cls) {
  const bool native = Native(c);
  if (native && cls->kind == LayoutKind::Struct && cls->size != 0 && HasAnonMember(cls)) return;
  if (IsImportedShared(cls)) return;
  if (cls->kind == LayoutKind::Property || cls->kind == LayoutKind::Namespace) {
    PlaceMembersInData(c, cls);
    return;
  }
  if (cls->kind == LayoutKind::BuiltinClass) return;
  uint64_t start = 0;
  if (cls->kind == LayoutKind::NativeClass && cls->virtualCount != 0 && cls->virtualCount != -1) start = 8;
  if (ClaimMembersAndLayout(c, cls) != kLayoutDone) {
    c->errorSeen = 1;
    // The line of the first base that names no class, where the parser
    // kept it: the message alone named the file only.
    uint64_t line = 0;
    for (const BaseEntry* b = cls->basesFirst; IsRecord(b) && line == 0; b = b->next) {
      if (!IsRecord(b->classRecord)) line = b->pad0;
    }
    if (line != 0) {
      layout::Report(c, kMsgParentNotFoundAtLine, NameOr(cls->name, "?"), NameOr(cls->sourceName, ""),
                     static_cast<unsigned long>(line));
    } else {
      layout::Report(c, kMsgParentNotFound, NameOr(cls->name, "?"), NameOr(cls->sourceName, ""));
    }
  }
  if (cls->kind == LayoutKind::NativeClass || cls->kind == LayoutKind::Struct) LayOutMembers(c, cls, start);
}

}  // namespace

void LayoutClassParents(TYantCompiler* c, ClassRecord* first, int64_t single) {
  for (ClassRecord* cls = first; IsRecord(cls); cls = cls->nextClass) {
    LayOutRecord(c, cls);
    if (single == 1) return;
    LayoutClassParents(c, cls->nested, 0);
  }
}

void EnsureStructLayout(TYantCompiler* c, VarRecord* v) {
  if (!IsRecord(v) || v->type != TypeCode::Pointer || v->level != 0 || !IsValuePointee(v->pointee)) return;
  ClassRecord* s = v->classRecord;
  if (!IsRecord(s) || s->size != 0) return;
  if (s->kind != LayoutKind::NativeClass && s->kind != LayoutKind::Struct) return;
  if (!Native(c) && s->arenaStruct != 1) return;
  LayoutClassParents(c, s, 1);
}

const char* ArenaMemberVerdict(const VarRecord* m) {
  const int64_t t = m->type;
  if ((t >= TypeCode::Byte && t <= TypeCode::Qword) || (t >= TypeCode::Char && t <= TypeCode::SQword) ||
      t == TypeCode::CDouble || t == TypeCode::Int || t == TypeCode::Int64) {
    return nullptr;
  }
  if (t == TypeCode::Float || t == TypeCode::CFloat) return "float (use double)";
  if (t == TypeCode::String) return "string";
  if (t == TypeCode::Variant) return "variant";
  if (t == TypeCode::Object || t == TypeCode::OwnerVar) return "an object";
  if (t == TypeCode::Value16 || t == 31) return "an ZAV array";
  if (t == TypeCode::RefDecl || t == TypeCode::DllFunction) return "a function pointer";
  if (t != TypeCode::Pointer) return "this type";
  if (IsValuePointee(m->pointee)) {
    const ClassRecord* cls = m->classRecord;
    if (IsRecord(cls) && cls->kind != LayoutKind::Struct) return "a class";
    if (m->level == 0 && (!IsRecord(cls) || cls->arenaStruct != 1)) return "a struct by value that is not an ar_struct";
  }
  return nullptr;
}

uint64_t ArenaPtrLevelMask(const VarRecord* v) {
  if (!IsRecord(v) || v->type != TypeCode::Pointer || v->level < 1) return 0;
  if (v->arenaPointer == 1) return v->level >= 64 ? ~uint64_t{0} : (uint64_t{1} << v->level) - 1;
  if (IsValuePointee(v->pointee) && IsRecord(v->classRecord) && v->classRecord->arenaStruct == 1) return 1;
  return 0;
}

bool IsAnonName(const char* name) {
  if (!HasRealName(name)) return false;
  const char* prefix = "__anon";
  for (int i = 0; prefix[i] != 0; ++i) {
    if (name[i] != prefix[i]) return false;
  }
  return true;
}

bool HasAnonMember(const ClassRecord* cls) {
  for (const VarRecord* m = cls->membersFirst; IsRecord(m); m = m->next) {
    if (IsAnonName(m->name)) return true;
  }
  return false;
}

bool NamesEqual(const char* a, const char* b) {
  if (a == nullptr || b == nullptr) return false;
  while (*a != 0 && *a == *b) {
    ++a;
    ++b;
  }
  return *a == *b;
}

}  // namespace zav
