// The class post-pass of the module image: the function records and name
// entries of published methods, the image method tables and secondary
// method tables, the numbering of structs and the class-descriptor table,
// each with its sizing step (S1 to S7) and its writing step (W1 to W5).
//
// Every step walks the class tree in one order: a list from its head; for
// each record its own work, then its nested records by the same step, then
// the next record. The method and name steps pass over an imported shared
// class (sharing mode 4, no declaring file) with everything nested in it.
//
// The records and their sizes are the executive's views of them
// (exec/modules/module_image.h). A text in a descriptor is u16 N, N bytes and a
// zero byte; N is the name's length, at most 65535 (a longer name is cut
// there, in the sizing and the writing alike, so the reader stays in step).
#include <initializer_list>

#include "codegen/classes/class_layout.h"
#include "codegen/classes/classify.h"
#include "codegen/classes/layout.h"
#include "codegen/image/module_image.h"
#include "codegen/target.h"
#include "exec/exec.h"
#include "text/text.h"

namespace zav {

namespace {

constexpr uint64_t kTextLimit = 0xFFFF;
constexpr int kOverrideWalkLimit = 64;  // far longer than any chain of overrides
constexpr int64_t kEntryBoundAtLoad = -2;

using layout::IsImportedShared;

bool IsClassRecord(const void* p) {
  return IsRecord(p) && reinterpret_cast<uintptr_t>(p) != ~uintptr_t{0};
}

uint64_t TextLen(const char* text) {
  if (!HasRealName(text)) return 0;
  const auto n = static_cast<uint64_t>(g_StrUtil.StrLen(text));
  return n < kTextLimit ? n : kTextLimit;
}

bool HasSlots(int64_t virtualCount) { return virtualCount != 0 && virtualCount != -1; }

// ---- Writing words ----------------------------------------------------------

struct Writer {
  uint8_t* image;
  uint64_t* at;
  void U64(uint64_t v) {
    CopyBytes(image + *at, &v, 8);
    *at += 8;
  }
  void U16(uint64_t v) {
    const auto w = static_cast<uint16_t>(v);
    CopyBytes(image + *at, &w, 2);
    *at += 2;
  }
  void U8(uint64_t v) { image[(*at)++] = static_cast<uint8_t>(v); }
  void Text(const char* text) {
    const uint64_t n = TextLen(text);
    U16(n);
    if (n != 0) CopyBytes(image + *at, text, n);
    *at += n;
    U8(0);
  }
  void Zeros(uint64_t words) { *at += 8 * words; }  // the block is zero-filled
};

// ---- Walks ---------------------------------------------------------------------

// Visits every record of the tree in walk order; with skipImported an
// imported shared class is passed over with its nested records.
template <class Visit>
void Walk(ClassRecord* list, bool skipImported, Visit visit) {
  for (ClassRecord* cls = list; IsRecord(cls); cls = cls->nextClass) {
    if (skipImported && IsImportedShared(cls)) continue;
    visit(cls);
    Walk(cls->nested, skipImported, visit);
  }
}

template <class Visit>
void EachPublishedMethod(const TYantCompiler* c, ClassRecord* cls, Visit visit) {
  for (FuncRecord* m = cls->methods; IsRecord(m); m = m->next) {
    if (IsPublishedMethod(c, m)) visit(m);
  }
}

uint64_t AttributeEntryBytes(const AttributePair* list) {
  uint64_t n = 0;
  for (const AttributePair* a = list; IsRecord(a); a = a->Next) n += ImageAttributeEntryBytes(TextLen(a->Name), TextLen(a->Value));
  return n;
}

const AttributePair* Attributes(const void* word) { return static_cast<const AttributePair*>(word); }

// The class name written with an object member, or null.
const char* MemberClassName(const VarRecord* m) {
  if (m->type != TypeCode::Object || !IsClassRecord(m->classRecord)) return nullptr;
  return TextLen(m->classRecord->name) != 0 ? m->classRecord->name : nullptr;
}

uint64_t MemberEntryBytes(const VarRecord* m) {
  const char* cls = MemberClassName(m);
  return ImageMemberRecordBytes(TextLen(m->name), AttributeEntryBytes(Attributes(m->attributes)),
                                cls != nullptr ? TextLen(cls) : 0);
}

// ---- Which descriptor a record gets ---------------------------------------------

enum class DescriptorForm { None, BuiltinReference, Import, Full };

DescriptorForm FormOf(const ClassRecord* cls) {
  if (cls->kind == LayoutKind::BuiltinClass && cls->isBase == 1) return DescriptorForm::BuiltinReference;
  const bool laidOutKind = cls->kind == LayoutKind::Class || cls->kind == LayoutKind::NativeClass ||
                           cls->kind == LayoutKind::Struct;
  if (!laidOutKind || cls->number == 0) return DescriptorForm::None;
  return IsImportedShared(cls) ? DescriptorForm::Import : DescriptorForm::Full;
}

uint64_t CountMembers(const ClassRecord* cls) {
  uint64_t n = 0;
  for (const VarRecord* m = cls->membersFirst; IsRecord(m); m = m->next) ++n;
  return n;
}

// ---- Directives ---------------------------------------------------------------

// The directive word of a class with a full descriptor; a class that
// inherits from a header class takes its sharing mode first.
uint64_t ResolveDirective(TYantCompiler* c, ClassRecord* cls) {
  for (const BaseEntry* r = cls->basesFirst; IsRecord(r); r = r->next) {
    const ClassRecord* p = r->classRecord;
    if (!IsClassRecord(p) || p->modifier == 0 || p->modifier == 4 || cls->modifier != 0) continue;
    cls->modifier = p->modifier;
    PrintfStdout(kMsgHeaderInherited, layout::NameOr(cls->name, ""), layout::NameOr(r->name, ""));
    if (p->body == 1 && cls->body == 0) {
      layout::Callback(c, kMsgInheritedNoBody, layout::NameOr(cls->name, ""), layout::NameOr(r->name, ""));
    }
  }
  if (cls->body != 1) return static_cast<uint64_t>(static_cast<int64_t>(cls->modifier));
  if (cls->modifier != 0) return 3;
  PrintfStdout(kMsgBodyWithoutHeader, layout::NameOr(cls->name, "(unnamed)"));
  return 0;
}

// The record that serves a method: its own when it has code here, else the
// first up its override chain that has.
uint64_t ServingRecordOffset(const FuncRecord* m) {
  const FuncRecord* f = m;
  for (int steps = 0; IsRecord(f) && steps < kOverrideWalkLimit; ++steps, f = FuncOverrides(f)) {
    if (FuncCodeOffset(f) != 0) return static_cast<uint64_t>(FuncWordOf(f, FuncWord::RecordOffset));
  }
  return 0;
}

// A method that takes a slot of a method table: a virtual one, or one that
// overrides a virtual method without saying virtual itself (the layout
// gave it the slot; left empty, a call through a parent's reference would
// jump to the start of the module's code).
bool TakesSlot(const FuncRecord* m) {
  if (FuncIsVirtual(m)) return true;
  if (m->virtualNumber < 1) return false;
  const FuncRecord* f = FuncOverrides(m);
  for (int steps = 0; IsRecord(f) && steps < kOverrideWalkLimit; ++steps, f = FuncOverrides(f)) {
    if (FuncIsVirtual(f)) return true;
  }
  return false;
}

// The implementation of a virtual method for its slot: {entry, frame,
// recorded frame}; entry -1 when there is none up the override chain.
using SlotFill = ImageVirtualSlot;

SlotFill Implementation(FuncRecord* m) {
  SlotFill s{FuncCodeOffset(m), FuncFrameSize(m), FuncLocVarSize(m)};
  FuncRecord* link = FuncOverrides(m);
  for (int steps = 0; s.Entry == 0; ++steps) {
    if (!IsRecord(link) || steps >= kOverrideWalkLimit) {
      s.Entry = -1;
      break;
    }
    s = SlotFill{FuncCodeOffset(link), FuncFrameSize(link), FuncLocVarSize(link)};
    if (s.Entry == -1) break;
    link = FuncOverrides(link);
  }
  return s;
}

void PutSlot(uint8_t* table, int64_t slot, int64_t count, const SlotFill& s) {
  if (slot < 1 || slot > count) return;  // no slot of this table
  CopyBytes(table + ImageVirtualSlotAt(0, static_cast<uint64_t>(slot - 1)), &s, sizeof s);
}

void WriteFullDescriptor(TYantCompiler* c, ClassRecord* cls, Writer& w) {
  w.U64(static_cast<uint64_t>(cls->kind));
  w.U64(static_cast<uint64_t>(cls->number));
  w.U64(ResolveDirective(c, cls));
  w.Text(cls->name);
  w.U64(static_cast<uint64_t>(cls->size));
  w.U64(cls->memberTotal);
  uint64_t typed = 0;
  // A class object's member array of script values is the variant that
  // holds it: its type word says so, so that the executive's member walks
  // (release, clone) step over its 24 bytes and give its array back, and
  // marks it as the object's own, so that a clone gets its own cells.
  const bool variantArrays = cls->kind == ClassKind::Class;
  for (const VarRecord* m = cls->membersFirst; IsRecord(m) && typed < cls->memberTotal; m = m->next, ++typed) {
    const bool held = variantArrays && IsVariantArrayMember(m, c->nativeMode == kNativeForm);
    w.U64(held ? uint64_t{TypeCode::Variant} | kMemberOwnArray : static_cast<uint64_t>(m->type));
  }
  w.Zeros(cls->memberTotal - typed);
  w.U64(cls->publishedMemberCount);
  if (cls->publishedMemberCount != 0) {
    for (const VarRecord* m = cls->membersFirst; IsRecord(m); m = m->next) {
      if (!IsPublishedMember(c, m)) continue;
      w.Text(m->name);
      w.U64(static_cast<uint64_t>(m->offset));
      (void)WriteAttributeTable(c, Attributes(m->attributes), w.image, w.at);
      if (const char* name = MemberClassName(m)) {
        w.Text(name);
      } else {
        w.U16(0);
      }
      w.U8(m->atMark != 0 ? 1 : 0);
    }
  }
  (void)WriteAttributeTable(c, Attributes(cls->attributes), w.image, w.at);
  for (FuncRecord* f : {ClassConstructor(cls), ClassDestructor(cls)}) {
    w.U64(f != nullptr ? static_cast<uint64_t>(FuncCodeOffset(f)) : 0);
    w.U64(f != nullptr ? static_cast<uint64_t>(FuncFrameSize(f)) : 0);
  }
  w.U64(cls->imageTableOffset);
  w.U64(static_cast<uint64_t>(cls->virtualCount));
  WriteClassLinks(c, cls->basesFirst, cls->parentCount, w.image, w.at);
  WriteClassLinks(c, cls->ancestors, cls->ancestorCount, w.image, w.at);
  const uint64_t countAt = *w.at;
  w.U64(0);
  uint64_t written = 0;
  EachPublishedMethod(c, cls, [&](FuncRecord* m) {
    w.Text(m->name);
    w.U64(ServingRecordOffset(m));
    w.U64(static_cast<uint64_t>(m->virtualNumber));
    ++written;
  });
  CopyBytes(w.image + countAt, &written, 8);
}

void ReportMissingClass(TYantCompiler* c, const char* name) {
  layout::Report(c, kMsgClassMissing, layout::NameOr(name, ""));
}

// The node accessors of the two link lists.
const ClassRecord* NodeClass(const BaseEntry* n) { return n->classRecord; }
const ClassRecord* NodeClass(const AncestorRecord* n) { return n->Class; }
const char* NodeName(const BaseEntry* n) { return n->name; }
const char* NodeName(const AncestorRecord* n) { return n->Name; }
int64_t NodeOffset(const BaseEntry* n) { return n->offset; }
int64_t NodeOffset(const AncestorRecord* n) { return n->Offset; }
const BaseEntry* NodeNext(const BaseEntry* n) { return IsRecord(n->next) ? n->next : nullptr; }
const AncestorRecord* NodeNext(const AncestorRecord* n) { return n->Next; }

// The method table of a later node: its own (a parent's secondary table).
uint64_t BaseTable(const BaseEntry* n) { return n->imageTableOffset; }
uint64_t AncestorTable(const AncestorRecord* n) { return n->ImageTableOffset; }

// One link of a table: {class number, offset, method table}; the first
// node's table is its class's own method table.
template <class Node>
void WriteLinks(TYantCompiler* c, const Node* head, uint64_t count, uint8_t* image, uint64_t* offset,
                uint64_t (*ownTable)(const Node*)) {
  Writer w{image, offset};
  w.U64(count);
  const Node* node = head;
  for (uint64_t i = 0; i < count; ++i) {
    const ClassRecord* cls = node != nullptr ? NodeClass(node) : nullptr;
    if (!IsClassRecord(cls)) {
      ReportMissingClass(c, node != nullptr ? NodeName(node) : nullptr);
      w.Zeros(3);
    } else {
      w.U64(static_cast<uint64_t>(cls->number));
      w.U64(static_cast<uint64_t>(NodeOffset(node)));
      w.U64(i == 0 ? cls->imageTableOffset : ownTable(node));
    }
    if (node != nullptr) node = NodeNext(node);
  }
}

}  // namespace

// The methods of a binary class (declared from its descriptor, id -1) are
// the engine's: the executive takes them from the descriptor, and the
// image carries none of them.
bool IsPublishedMethod(const TYantCompiler* c, const FuncRecord* m) {
  constexpr int64_t kHeaderMethodId = -1;
  return (m->exported == 1 || c->PublishAll == 1) && m->id != kHeaderMethodId;
}

bool IsPublishedMember(const TYantCompiler* c, const VarRecord* m) { return m->linkage != 0 || c->PublishAll == 1; }

// ---- Sizing ------------------------------------------------------------------

void CountPublishedMethods(TYantCompiler* c, ClassRecord* list, ImageHeaderWords* h) {
  Walk(list, true, [&](ClassRecord* cls) {
    EachPublishedMethod(c, cls, [&](FuncRecord*) {
      ++h->at(kImageFuncRecordCountAt);
      if (cls->kind == LayoutKind::Property) ++h->at(kImageFuncCountAt);
    });
  });
}

void SizeMethodRecords(TYantCompiler* c, ClassRecord* list, ImageHeaderWords*, uint64_t* size) {
  Walk(list, true, [&](ClassRecord* cls) {
    EachPublishedMethod(c, cls, [&](FuncRecord* m) {
      FuncRecordOffset(m) = static_cast<int64_t>(*size);
      *size += FunctionRecordBytes(m);
    });
  });
}

void SizeMethodNames(TYantCompiler* c, ClassRecord* list, ImageHeaderWords*, uint64_t* size, uint64_t* total) {
  Walk(list, true, [&](ClassRecord* cls) {
    if (cls->kind == LayoutKind::BuiltinClass) return;
    EachPublishedMethod(c, cls, [&](FuncRecord* m) {
      if (cls->kind == LayoutKind::Property) {
        *size += ImageFuncDirEntryBytes(TextLen(cls->name) + 2 + TextLen(m->name));
      } else {
        *total += ImageMethodRecordBytes(TextLen(m->name));
      }
    });
  });
}

void NumberStructs(ClassRecord* list, int64_t* classCount) {
  Walk(list, false, [&](ClassRecord* cls) {
    if (cls->kind == LayoutKind::Struct && cls->number == 0 && cls->forward == 0 && !IsImportedShared(cls)) {
      cls->number = ++*classCount;
    }
  });
}

void SizeClassDescriptors(TYantCompiler*, ClassRecord* list, ImageHeaderWords* h, uint64_t* size) {
  Walk(list, false, [&](ClassRecord* cls) {
    const uint64_t n = TextLen(cls->name);
    switch (FormOf(cls)) {
      case DescriptorForm::None:
        return;
      case DescriptorForm::BuiltinReference:
        *size += ImageClassEntryHeadBytes(n);
        break;
      case DescriptorForm::Import:
        *size += ImageClassEntryHeadBytes(n) + kScriptClassEntryFixed;
        break;
      case DescriptorForm::Full:
        cls->memberTotal = CountMembers(cls);
        *size += ImageClassEntryHeadBytes(n) + kScriptClassEntryFixed + 8 * cls->memberTotal +
                 kImageTripleBytes * cls->parentCount + kImageTripleBytes * cls->ancestorCount +
                 AttributeEntryBytes(Attributes(cls->attributes));
        break;
    }
    ++h->at(kImageClassListCountAt);
  });
}

void SizeMemberRecords(TYantCompiler* c, ClassRecord* list, ImageHeaderWords*, uint64_t* size) {
  Walk(list, false, [&](ClassRecord* cls) {
    for (const VarRecord* m = cls->membersFirst; IsRecord(m); m = m->next) {
      if (!IsPublishedMember(c, m)) continue;
      *size += MemberEntryBytes(m);
      ++cls->publishedMemberCount;
    }
  });
}

void SizeMethodTables(TYantCompiler*, ClassRecord* list, ImageHeaderWords* h, uint64_t* size) {
  uint64_t tables = 0;
  Walk(list, false, [&](ClassRecord* cls) {
    if ((cls->kind == LayoutKind::Class || cls->kind == LayoutKind::NativeClass) && HasSlots(cls->virtualCount)) {
      tables += kImageTripleBytes * static_cast<uint64_t>(cls->virtualCount);
    }
    if (!IsRecord(cls->basesFirst)) return;
    for (const BaseEntry* r = cls->basesFirst->next; IsRecord(r); r = r->next) {
      const ClassRecord* p = r->classRecord;
      if (IsClassRecord(p) && HasSlots(p->virtualCount)) {
        tables += kImageTableCountBytes + kImageTripleBytes * static_cast<uint64_t>(p->virtualCount);
      }
    }
  });
  *size += tables;
  h->at(kImageClassListAt) += tables;
}

// ---- Writing -------------------------------------------------------------------

void WriteMethodRecords(TYantCompiler* c, ClassRecord* list, uint8_t* image, uint64_t* offset) {
  Walk(list, true, [&](ClassRecord* cls) {
    EachPublishedMethod(c, cls, [&](FuncRecord* m) { *offset = WriteFunctionRecord(image, *offset, m); });
  });
}

void WriteMethodNames(TYantCompiler* c, ClassRecord* list, uint8_t* image, uint64_t* offset) {
  Walk(list, true, [&](ClassRecord* cls) {
    if (cls->kind != LayoutKind::Property) return;
    EachPublishedMethod(c, cls, [&](FuncRecord* m) {
      Writer w{image, offset};
      const uint64_t a = TextLen(cls->name);
      const uint64_t b = TextLen(m->name);
      w.U64(a + 2 + b);
      if (a != 0) CopyBytes(image + *offset, cls->name, a);
      image[*offset + a] = ':';
      image[*offset + a + 1] = ':';
      if (b != 0) CopyBytes(image + *offset + a + 2, m->name, b);
      *offset += a + 2 + b;
      w.U64(static_cast<uint64_t>(FuncRecordOffset(m)));
    });
  });
}

void WriteMethodTables(TYantCompiler*, ClassRecord* list, uint8_t* image, uint64_t* offset) {
  Walk(list, false, [&](ClassRecord* cls) {
    if (cls->kind != LayoutKind::Class && cls->kind != LayoutKind::NativeClass) return;
    if (!HasSlots(cls->virtualCount)) return;
    uint8_t* table = image + *offset;
    for (FuncRecord* m = cls->methods; IsRecord(m); m = m->next) {
      if (!TakesSlot(m)) continue;
      SlotFill s = Implementation(m);
      if (s.Entry == -1) continue;  // no body anywhere up the chain: the slot keeps what it holds
      if (FuncWordOf(m, FuncWord::Imported) == 1) s.Entry = kEntryBoundAtLoad;
      PutSlot(table, m->virtualNumber, cls->virtualCount, s);
    }
    cls->imageTableOffset = *offset;
    *offset += kImageTripleBytes * static_cast<uint64_t>(cls->virtualCount);
  });
}

// The record whose code serves a virtual method (as Implementation finds
// it), or null.
const FuncRecord* ServingRecord(FuncRecord* m) {
  FuncRecord* f = m;
  for (int steps = 0; IsRecord(f) && steps < kOverrideWalkLimit; ++steps, f = FuncOverrides(f)) {
    if (FuncCodeOffset(f) == -1) return nullptr;
    if (FuncCodeOffset(f) != 0) return f;
  }
  return nullptr;
}

// The table of a later parent's part: the parent's own implementations,
// then the class's overrides of them. An override of the class's own runs
// on the whole object: its slot names its adjusting entry, which takes the
// part's offset off `this`. An inherited copy runs the parent's code on the
// part as it is.
void WriteClassSecondaryTables(TYantCompiler* c, ClassRecord* cls, uint8_t* image, uint64_t* offset) {
  if (!IsRecord(cls->basesFirst)) return;
  for (BaseEntry* r = cls->basesFirst->next; IsRecord(r); r = r->next) {
    ClassRecord* p = r->classRecord;
    if (!IsClassRecord(p) || !HasSlots(p->virtualCount)) continue;
    r->imageTableOffset = *offset;
    Writer w{image, offset};
    w.U64(static_cast<uint64_t>(p->virtualCount));
    uint8_t* table = image + *offset;
    for (FuncRecord* m = p->methods; IsRecord(m); m = m->next) {
      if (!FuncIsVirtual(m) || FuncWordOf(m, FuncWord::Imported) == 1) continue;
      const SlotFill s = Implementation(m);
      if (s.Entry <= 0) continue;
      PutSlot(table, m->virtualNumber, p->virtualCount, s);
    }
    for (FuncRecord* m = cls->methods; IsRecord(m); m = m->next) {
      // The parent's method m overrides: the one it was matched with, or,
      // for a method of the class's own that overrides a method of more
      // than one later parent, this parent's of its name.
      const FuncRecord* over = FuncOverrides(m);
      if (!TakesSlot(m) || !IsRecord(over)) continue;
      if (over->ownerClass != p) {
        if (FuncWordOf(m, FuncWord::InheritedCopy) == 1) continue;
        over = VirtualMethodNamed(p, m->name);
        if (over == nullptr) continue;
      }
      const FuncRecord* serving = ServingRecord(m);
      if (serving == nullptr || FuncWordOf(m, FuncWord::Imported) == 1) continue;
      SlotFill s{FuncCodeOffset(serving), FuncWordOf(serving, FuncWord::FrameSize),
                 FuncWordOf(serving, FuncWord::LocVarSize)};
      const int64_t entries = FuncPartEntry(serving);
      if (serving == m && entries > 0) {
        int64_t parts[kMaxPartEntries];
        const int k = LaterPartOverrides(m, parts, kMaxPartEntries);
        for (int i = 0; i < k && k == entries; ++i) {
          if (parts[i] == r->offset) s.Entry -= static_cast<int64_t>(CodeTarget(c).partEntryBytes) * (k - i);
        }
      }
      PutSlot(table, over->virtualNumber, p->virtualCount, s);
    }
    *offset += kImageTripleBytes * static_cast<uint64_t>(p->virtualCount);
  }
}

void WriteSecondaryTables(TYantCompiler* c, ClassRecord* list, uint8_t* image, uint64_t* offset) {
  Walk(list, false, [&](ClassRecord* cls) { WriteClassSecondaryTables(c, cls, image, offset); });
}

void WriteClassDescriptors(TYantCompiler* c, ClassRecord* list, uint8_t* image, uint64_t* offset) {
  Walk(list, false, [&](ClassRecord* cls) {
    Writer w{image, offset};
    switch (FormOf(cls)) {
      case DescriptorForm::None:
        return;
      case DescriptorForm::BuiltinReference:
        w.U64(static_cast<uint64_t>(cls->kind));
        w.U64(static_cast<uint64_t>(cls->number));
        w.U64(0);
        w.Text(cls->name);
        return;
      case DescriptorForm::Import:
        w.U64(static_cast<uint64_t>(cls->kind));
        w.U64(static_cast<uint64_t>(cls->number));
        w.U64(4);
        w.Text(cls->name);
        w.U64(static_cast<uint64_t>(cls->size2 != 0 ? cls->size2 : cls->size));
        w.Zeros(9);
        w.U64(~uint64_t{0});
        w.Zeros(3);
        return;
      case DescriptorForm::Full:
        WriteFullDescriptor(c, cls, w);
        return;
    }
  });
}

void WriteClassLinks(TYantCompiler* c, const BaseEntry* head, uint64_t count, uint8_t* image, uint64_t* offset) {
  WriteLinks(c, IsRecord(head) ? head : nullptr, count, image, offset, &BaseTable);
}

void WriteClassLinks(TYantCompiler* c, const AncestorRecord* head, uint64_t count, uint8_t* image,
                     uint64_t* offset) {
  WriteLinks(c, head, count, image, offset, &AncestorTable);
}

uint64_t WriteAttributeTable(TYantCompiler*, const AttributePair* list, uint8_t* image, uint64_t* offset) {
  Writer w{image, offset};
  uint64_t pairs = 0;
  for (const AttributePair* a = list; IsRecord(a); a = a->Next) ++pairs;
  w.U64(pairs);
  w.U64(AttributeEntryBytes(list));
  for (const AttributePair* a = list; IsRecord(a); a = a->Next) {
    w.Text(a->Name);
    w.Text(a->Value);
  }
  return *offset;
}

void WalkClassHooks(TYantCompiler* c, ClassRecord* list, uint64_t word1, uint64_t word2) {
  for (ClassRecord* cls = list; IsRecord(cls); cls = cls->nextClass) {
    if (IsImportedShared(cls)) continue;
    if (cls->kind != LayoutKind::Class && cls->kind != LayoutKind::NativeClass && cls->kind != LayoutKind::Struct) {
      continue;
    }
    (void)c->OnClassBegin(cls, 0, 0, cls->name);
    c->CurClass = cls;
    for (VarRecord* m = cls->membersFirst; IsRecord(m); m = m->next) {
      if (VarSourceClass(m) == nullptr) (void)c->OnMember(m);
    }
    WalkClassHooks(c, cls->nested, word1, word2);
    (void)c->OnClassEnd(cls, cls->name);
  }
}

}  // namespace zav
