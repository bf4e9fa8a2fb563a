// Tests of class layout: C-style struct, union and nclass layouts in both
// forms, class objects with their parents, ancestors and method-table
// slots, the failures of the inheritance step (missing, only declared and
// cyclic parents, instances of themselves), arena structs, anonymous
// members and the data places of namespace members.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codegen/codegen.h"
#include <deque>

#include "frontend/front_context.h"
#include "module_fixture.h"

namespace zav::codegen_test {
namespace {

// Class records made as the front end leaves them before the layout.
class LayoutWorld {
 public:
  explicit LayoutWorld(bool native = false) : fx(Target::X64, native) {
    savedSemantics_ = Fx().Decl.cppClassSemantics;
  }
  ~LayoutWorld() { Fx().Decl.cppClassSemantics = savedSemantics_; }

  TYantCompiler* c() const { return fx.c(); }

  ClassRecord* Class(const char* name, int64_t kind, std::initializer_list<const char*> bases = {}) {
    ClassRecord* cls = fx.Class(name, kind);
    cls->virtualCount = 0;  // not laid out yet
    for (const char* b : bases) AddBase(cls, b);
    return cls;
  }
  static void AddBase(ClassRecord* cls, const char* name) {
    auto* b = static_cast<BaseEntry*>(AllocSFill(sizeof(BaseEntry), 0));
    b->name = ModuleFixture::HeapName(name);
    BaseEntry** at = &cls->basesFirst;
    while (*at != nullptr) at = &(*at)->next;
    *at = b;
    cls->basesLast = b;
  }
  static VarRecord* Member(ClassRecord* cls, const char* name, int64_t type) {
    return ModuleFixture::Member(cls, name, type);
  }
  // A struct or class member held by value.
  static VarRecord* ValueMember(ClassRecord* cls, const char* name, ClassRecord* of) {
    VarRecord* m = Member(cls, name, TypeCode::Pointer);
    m->pointee = TypeCode::StructType;
    m->classRecord = of;
    return m;
  }
  static FuncRecord* Virtual(ClassRecord* cls, const char* name) {
    FuncRecord* f = ModuleFixture::Method(cls, name);
    f->virtualKind = 1;
    return f;
  }

  void LayOut() { LayoutClassParents(c(), c()->classList, 0); }
  std::string Errors() const { return fx.AllErrors(); }

  ModuleFixture fx;

 private:
  uint64_t savedSemantics_ = 0;
};

// Records for the verdicts, zero-filled, at addresses a record can have.
class RecordPool {
 public:
  VarRecord* Var(int64_t type) {
    VarRecord* v = &vars_.emplace_back();
    v->type = type;
    return v;
  }
  VarRecord* StructVar(ClassRecord* cls) {
    VarRecord* v = Var(TypeCode::Pointer);
    v->pointee = TypeCode::StructType;
    v->classRecord = cls;
    return v;
  }
  ClassRecord* Class(int64_t kind) {
    ClassRecord* c = &classes_.emplace_back();
    c->kind = kind;
    return c;
  }

 private:
  std::deque<VarRecord> vars_;
  std::deque<ClassRecord> classes_;
};

std::vector<int64_t> Offsets(const ClassRecord* cls) {
  std::vector<int64_t> out;
  for (const VarRecord* m = cls->membersFirst; m != nullptr; m = m->next) out.push_back(m->offset);
  return out;
}

std::vector<std::string> MemberNames(const ClassRecord* cls) {
  std::vector<std::string> out;
  for (const VarRecord* m = cls->membersFirst; m != nullptr; m = m->next) out.push_back(m->name != nullptr ? m->name : "");
  return out;
}

TEST(ClassLayout, StructsAndUnionsInBothForms) {
  struct Row {
    const char* what;
    bool native, packed, isUnion;
    std::vector<int64_t> types;
    std::vector<int64_t> offsets;
    int64_t size;
    uint64_t alignment;
  };
  const Row rows[] = {
      {"native BYTE, QWORD", true, false, false, {TypeCode::Byte, TypeCode::Qword}, {0, 8}, 16, 8},
      {"native packed", true, true, false, {TypeCode::Byte, TypeCode::Qword}, {0, 1}, 9, 1},
      {"default form", false, false, false, {TypeCode::Byte, TypeCode::Qword}, {0, 1}, 9, 1},
      {"native DWORD, BYTE pads the end", true, false, false, {TypeCode::Dword, TypeCode::Byte}, {0, 4}, 8, 4},
      {"native union of int and triple", true, false, true, {TypeCode::Int, TypeCode::Int64x3}, {0, 0}, 24, 8},
      {"default-form union is a struct", false, false, true, {TypeCode::Int, TypeCode::Int64x3}, {0, 8}, 32, 1},
  };
  for (const Row& r : rows) {
    LayoutWorld w(r.native);
    ClassRecord* s = w.Class("S", LayoutKind::Struct);
    s->packed = r.packed ? 1 : 0;
    s->unionFlag = r.isUnion ? 1 : 0;
    char name[2] = {'a', 0};
    for (int64_t t : r.types) {
      w.Member(s, name, t);
      ++name[0];
    }
    w.LayOut();
    EXPECT_EQ(Offsets(s), r.offsets) << r.what;
    EXPECT_EQ(s->size, r.size) << r.what;
    EXPECT_EQ(s->alignment, r.alignment) << r.what;
    EXPECT_EQ(w.Errors(), "") << r.what;
  }
}

TEST(ClassLayout, AnNclassStartsAfterItsMethodTablePointerOnlyOnceItsSlotsAreKnown) {
  LayoutWorld w(true);
  ClassRecord* derived = w.Class("D", LayoutKind::Class, {"N"});
  ClassRecord* parent = w.Class("N", LayoutKind::NativeClass);
  w.Member(parent, "x", TypeCode::Int);
  w.Virtual(parent, "v");
  ClassRecord* lone = w.Class("L", LayoutKind::NativeClass);
  w.Member(lone, "x", TypeCode::Int);
  w.Virtual(lone, "v");
  w.LayOut();
  // N was laid out as D's parent first, so the walk knows its slot.
  EXPECT_EQ(Offsets(parent), std::vector<int64_t>{8});
  EXPECT_EQ(parent->size, 16);
  EXPECT_EQ(Offsets(lone), std::vector<int64_t>{0});
  EXPECT_EQ(lone->size, 8);
  EXPECT_EQ(lone->virtualCount, 1);
  EXPECT_EQ(derived->virtualCount, 1);
}

TEST(ClassLayout, ClassObjectsPlaceTheirParentsImagesFirst) {
  LayoutWorld w;
  ClassRecord* a = w.Class("A", LayoutKind::Class);
  w.Member(a, "x", TypeCode::Int);
  ClassRecord* b = w.Class("B", LayoutKind::Class, {"A"});
  w.Member(b, "y", TypeCode::Int);
  ClassRecord* other = w.Class("B2", LayoutKind::Class);
  w.Member(other, "z", TypeCode::Int);
  ClassRecord* c = w.Class("C", LayoutKind::Class, {"A", "B2"});
  w.Member(c, "w", TypeCode::Int);
  w.LayOut();

  EXPECT_EQ(Offsets(a), std::vector<int64_t>{40});
  EXPECT_EQ(a->size, 48);
  EXPECT_EQ(a->virtualCount, -1);

  EXPECT_EQ(MemberNames(b), (std::vector<std::string>{"x", "y"}));
  EXPECT_EQ(Offsets(b), (std::vector<int64_t>{40, 48}));
  EXPECT_EQ(b->size, 56);
  ASSERT_EQ(b->ancestorCount, 2u);
  EXPECT_EQ(b->ancestors->Class, a);
  EXPECT_EQ(b->ancestors->Offset, 0);
  EXPECT_EQ(b->ancestors->Next->Class, b);
  EXPECT_EQ(a->isBase, 1);
  EXPECT_EQ(b->parentCount, 1u);

  EXPECT_EQ(MemberNames(c), (std::vector<std::string>{"x", "z", "w"}));
  EXPECT_EQ(Offsets(c), (std::vector<int64_t>{40, 88, 96}));
  EXPECT_EQ(c->basesFirst->offset, 0);
  EXPECT_EQ(c->basesFirst->next->offset, 48);
  EXPECT_EQ(c->size, 104);
  EXPECT_EQ(VarSourceClass(c->membersFirst->next), other);
  EXPECT_EQ(w.Errors(), "");
}

// Only the first parent's image starts where the object does: a class
// without a constructor or destructor of its own takes the first parent's,
// never a later parent's (that one runs on its own part). An ancestor
// reached through a parent lies at the parent's offset plus its own place
// inside the parent.
TEST(ClassLayout, LaterParentsKeepTheirConstructorsAndPlaces) {
  LayoutWorld w;
  int ctorA = 0, dtorA = 0, ctorB = 0, dtorB = 0;
  ClassRecord* x = w.Class("X", LayoutKind::Class);
  w.Member(x, "q", TypeCode::Int);
  ClassRecord* root = w.Class("Root", LayoutKind::Class);
  w.Member(root, "r", TypeCode::Int);
  ClassRecord* b = w.Class("B", LayoutKind::Class);
  w.Member(b, "k", TypeCode::Int);
  b->constructorMark = reinterpret_cast<int64_t>(&ctorB);
  b->destructorMark = reinterpret_cast<int64_t>(&dtorB);
  ClassRecord* a = w.Class("A", LayoutKind::Class);
  w.Member(a, "n", TypeCode::Int);
  a->constructorMark = reinterpret_cast<int64_t>(&ctorA);
  a->destructorMark = reinterpret_cast<int64_t>(&dtorA);
  ClassRecord* mid = w.Class("Mid", LayoutKind::Class, {"Root", "B"});  // B's image at 48
  ClassRecord* second = w.Class("Second", LayoutKind::Class, {"X", "B"});
  ClassRecord* first = w.Class("First", LayoutKind::Class, {"A", "B"});
  ClassRecord* single = w.Class("Single", LayoutKind::Class, {"B"});
  ClassRecord* deep = w.Class("Deep", LayoutKind::Class, {"X", "Mid"});  // Mid's image at 48
  w.LayOut();
  ASSERT_EQ(w.Errors(), "");

  EXPECT_EQ(second->constructorMark, 0);
  EXPECT_EQ(second->destructorMark, 0);
  EXPECT_EQ(first->constructorMark, reinterpret_cast<int64_t>(&ctorA));
  EXPECT_EQ(first->destructorMark, reinterpret_cast<int64_t>(&dtorA));
  EXPECT_EQ(single->constructorMark, reinterpret_cast<int64_t>(&ctorB));
  EXPECT_EQ(single->destructorMark, reinterpret_cast<int64_t>(&dtorB));
  EXPECT_EQ(mid->constructorMark, 0);

  ASSERT_EQ(mid->basesFirst->next->offset, 48);
  ASSERT_EQ(deep->basesFirst->next->offset, 48);
  auto place = [](const ClassRecord* k, const ClassRecord* of) {
    const AncestorRecord* r = ClassAncestor(k, of);
    return r != nullptr ? r->Offset : -1;
  };
  EXPECT_EQ(place(deep, x), 0);
  EXPECT_EQ(place(deep, mid), 48);
  EXPECT_EQ(place(deep, root), 48);
  EXPECT_EQ(place(deep, b), 96);  // 48 + B's 48 inside Mid, where Deep's k is
  const VarRecord* k = deep->membersFirst;
  while (k != nullptr && (k->name == nullptr || std::string(k->name) != "k")) k = k->next;
  ASSERT_NE(k, nullptr);
  EXPECT_EQ(k->offset, 96 + 40);
}

// A class object of the default form holds a member array of script
// values in one variant (24 bytes) whatever its bounds; native code and
// C types keep the elements inline.
TEST(ClassLayout, MemberArraysOfScriptValuesTakeOneVariant) {
  for (const bool native : {false, true}) {
    LayoutWorld w(native);
    ClassRecord* a = w.Class("A", LayoutKind::Class);
    ModuleFixture::SetDims(w.Member(a, "ints", TypeCode::Int), {1});
    w.Member(a, "n", TypeCode::Int);
    ModuleFixture::SetDims(w.Member(a, "texts", TypeCode::String), {4, 3});
    ModuleFixture::SetDims(w.Member(a, "bytes", TypeCode::Byte), {8});
    w.Member(a, "tail", TypeCode::Int);
    w.LayOut();
    const int64_t stringBytes = static_cast<int64_t>(GetTypeSize(TypeCode::String - 1));
    if (native) {
      EXPECT_EQ(Offsets(a), (std::vector<int64_t>{40, 48, 56, 56 + 12 * stringBytes, 64 + 12 * stringBytes}));
    } else {
      EXPECT_EQ(Offsets(a), (std::vector<int64_t>{40, 64, 72, 96, 104}));
      EXPECT_EQ(a->size, 112);
    }
    EXPECT_EQ(w.Errors(), "");
  }
}

TEST(ClassLayout, AMissingParentIsReportedAndKeepsItsHeader) {
  LayoutWorld w;
  ClassRecord* x = w.Class("X", LayoutKind::Class, {"Nowhere"});
  x->sourceName = "f.zav";
  w.Member(x, "m", TypeCode::Int);
  w.LayOut();
  EXPECT_NE(w.Errors().find("Couldn't find parent for X definded in f.zav"), std::string::npos) << w.Errors();
  EXPECT_EQ(w.c()->errorSeen, 1);
  EXPECT_EQ(Offsets(x), std::vector<int64_t>{40});
  EXPECT_EQ(x->size, 48);
}

TEST(ClassLayout, AParentDeclaredWithoutBodyEndsTheStep) {
  LayoutWorld w;
  ClassRecord* p = w.Class("P", LayoutKind::Class);
  p->forward = 1;
  w.Class("X", LayoutKind::Class, {"P"});
  w.LayOut();
  EXPECT_NE(w.Errors().find("Class X: the parent class P is only declared, its body is not defined"),
            std::string::npos)
      << w.Errors();
  EXPECT_NE(w.Errors().find("Couldn't find parent for X definded in "), std::string::npos);
}

TEST(ClassLayout, CyclicInheritanceIsReportedAndEnds) {
  LayoutWorld w;
  ClassRecord* a = w.Class("A", LayoutKind::Class, {"B"});
  w.Member(a, "x", TypeCode::Int);
  ClassRecord* b = w.Class("B", LayoutKind::Class, {"A"});
  w.Member(b, "y", TypeCode::Int);
  ClassRecord* self = w.Class("S", LayoutKind::Struct, {"S"});
  w.LayOut();
  EXPECT_NE(w.Errors().find("Class B: the parent class A is one of its own descendants (cyclic inheritance)"),
            std::string::npos)
      << w.Errors();
  EXPECT_NE(w.Errors().find("Class S: the parent class S is one of its own descendants"), std::string::npos);
  EXPECT_EQ(w.c()->errorSeen, 1);
  // B was laid out without A (A's place is its header); A took B's image.
  EXPECT_EQ(b->size, 48);
  EXPECT_EQ(a->size, 56);
  EXPECT_NE(a->virtualCount, 0);
  EXPECT_NE(self->virtualCount, 0);
}

TEST(ClassLayout, ARedeclaredMemberResolvesByTheForm) {
  {
    LayoutWorld w;
    ClassRecord* a = w.Class("A", LayoutKind::Class);
    w.Member(a, "x", TypeCode::Int);
    ClassRecord* b = w.Class("B", LayoutKind::Class, {"A"});
    w.Member(b, "x", TypeCode::String);
    StdoutCapture out;
    w.LayOut();
    EXPECT_EQ(out.Text(),
              "Warning: the member B::x (File: , String: 0) redeclares the inherited member A::x (File: , String: "
              "0): ZAV-High resolves it to the inherited member, native code to the derived one (C++ hiding)\n");
    const VarRecord* own = b->membersFirst->next;
    EXPECT_EQ(own->offset, 40);
    EXPECT_EQ(own->type, TypeCode::Int);
  }
  {
    LayoutWorld w(true);
    ClassRecord* a = w.Class("A", LayoutKind::Class);
    w.Member(a, "x", TypeCode::Int);
    ClassRecord* b = w.Class("B", LayoutKind::Class, {"A"});
    w.Member(b, "x", TypeCode::String);
    w.LayOut();
    EXPECT_EQ(MemberNames(b), (std::vector<std::string>{"A::x", "x"}));
    EXPECT_EQ(Offsets(b), (std::vector<int64_t>{40, 48}));
  }
}

TEST(ClassLayout, VirtualSlotsFollowTheFirstVirtualParent) {
  LayoutWorld w;
  ClassRecord* a = w.Class("A", LayoutKind::Class);
  FuncRecord* af = w.Virtual(a, "f");
  FuncRecord* ag = w.Virtual(a, "g");
  ClassRecord* b = w.Class("B", LayoutKind::Class, {"A"});
  FuncRecord* bg = w.Virtual(b, "g");
  FuncRecord* bh = w.Virtual(b, "h");
  ClassRecord* p2 = w.Class("P2", LayoutKind::Class);
  FuncRecord* p2b = w.Virtual(p2, "k");
  ClassRecord* d = w.Class("D", LayoutKind::Class, {"A", "P2"});
  FuncRecord* dk = w.Virtual(d, "k");
  w.LayOut();

  EXPECT_EQ(af->virtualNumber, 1);
  EXPECT_EQ(ag->virtualNumber, 2);
  EXPECT_EQ(a->virtualCount, 2);
  // B: the copy of f first, then its own g (A's slot) and h (a new one).
  const FuncRecord* copy = b->methods;
  ASSERT_NE(copy, nullptr);
  EXPECT_STREQ(copy->name, "f");
  EXPECT_EQ(FuncWordOf(copy, FuncWord::InheritedCopy), 1);
  EXPECT_EQ(FuncOverrides(copy), af);
  EXPECT_EQ(copy->virtualNumber, 1);
  EXPECT_EQ(copy->next, bg);
  EXPECT_EQ(FuncOverrides(bg), ag);
  EXPECT_EQ(bg->virtualNumber, 2);
  EXPECT_EQ(bh->virtualNumber, 3);
  EXPECT_EQ(b->virtualCount, 3);
  // D: A's slots are shared; P2's k takes a new slot after them.
  EXPECT_EQ(p2b->virtualNumber, 1);
  EXPECT_EQ(FuncOverrides(dk), p2b);
  EXPECT_EQ(dk->virtualNumber, 3);
  EXPECT_EQ(d->virtualCount, 3);
}

TEST(ClassLayout, NativeOverloadsWithOtherParametersDoNotOverride) {
  LayoutWorld w(true);
  ClassRecord* a = w.Class("A", LayoutKind::Class);
  FuncRecord* af = w.Virtual(a, "f");
  ModuleFixture::AddParam(af, "i", TypeCode::Int);
  ClassRecord* b = w.Class("B", LayoutKind::Class, {"A"});
  FuncRecord* bf = w.Virtual(b, "f");
  ModuleFixture::AddParam(bf, "s", TypeCode::String);
  w.LayOut();
  EXPECT_EQ(FuncOverrides(bf), nullptr);
  ASSERT_NE(b->methods, bf);
  EXPECT_EQ(FuncOverrides(b->methods), af);  // the inherited copy
}

TEST(ClassLayout, AClassThatHoldsAnInstanceOfItselfIsReported) {
  LayoutWorld w(true);
  Fx().Decl.cppClassSemantics = 1;
  ClassRecord* e = w.Class("E", LayoutKind::Class);
  w.Member(e, "me", TypeCode::Object)->classRecord = e;
  ClassRecord* e1 = w.Class("E1", LayoutKind::Class);
  ClassRecord* e2 = w.Class("E2", LayoutKind::Class);
  w.Member(e1, "other", TypeCode::Object)->classRecord = e2;
  w.Member(e2, "back", TypeCode::Object)->classRecord = e1;
  w.LayOut();
  EXPECT_NE(w.Errors().find("A class can not contain an instance of itself"), std::string::npos) << w.Errors();
  EXPECT_NE(w.Errors().find("Couldn't find parent for E definded in"), std::string::npos);
  EXPECT_NE(w.Errors().find("Couldn't find parent for E1 definded in"), std::string::npos);
}

TEST(ClassLayout, EmbeddedObjectsTakeTheirClassesSize) {
  LayoutWorld w(true);
  Fx().Decl.cppClassSemantics = 1;
  ClassRecord* k = w.Class("K", LayoutKind::Class);
  w.Member(k, "n", TypeCode::Int);
  ClassRecord* h = w.Class("H", LayoutKind::Struct);
  w.Member(h, "b", TypeCode::Byte);
  w.Member(h, "k", TypeCode::Object)->classRecord = k;
  VarRecord* arr = w.Member(h, "ks", TypeCode::Object);
  arr->classRecord = k;
  ModuleFixture::SetDims(arr, {3});
  w.LayOut();
  EXPECT_EQ(k->size, 48);
  EXPECT_EQ(Offsets(h), (std::vector<int64_t>{0, 8, 56}));
  EXPECT_EQ(h->size, 80);  // an array of objects holds references
  EXPECT_EQ(h->alignment, 8u);
}

TEST(ClassLayout, ArenaStructsRefuseWhatArenaMemoryCannotHold) {
  struct Row {
    int64_t type;
    int64_t level;
    int64_t pointee;
    int kindOfClass;  // -1 none, else the class kind (arena struct when 6 and arena)
    bool arena;
    const char* verdict;
  };
  const Row rows[] = {
      {TypeCode::Byte, 0, 0, -1, false, nullptr},
      {TypeCode::SQword, 0, 0, -1, false, nullptr},
      {TypeCode::CDouble, 0, 0, -1, false, nullptr},
      {TypeCode::Int, 0, 0, -1, false, nullptr},
      {TypeCode::Float, 0, 0, -1, false, "float (use double)"},
      {TypeCode::CFloat, 0, 0, -1, false, "float (use double)"},
      {TypeCode::String, 0, 0, -1, false, "string"},
      {TypeCode::Variant, 0, 0, -1, false, "variant"},
      {TypeCode::Object, 0, 0, -1, false, "an object"},
      {TypeCode::Value16, 0, 0, -1, false, "an ZAV array"},
      {TypeCode::RefDecl, 0, 0, -1, false, "a function pointer"},
      {TypeCode::Vector, 0, 0, -1, false, "this type"},
      {TypeCode::Pointer, 1, TypeCode::ClassType, 1, false, "a class"},
      {TypeCode::Pointer, 0, TypeCode::StructType, 6, false, "a struct by value that is not an ar_struct"},
      {TypeCode::Pointer, 1, TypeCode::StructType, 6, false, nullptr},
      {TypeCode::Pointer, 0, TypeCode::StructType, 6, true, nullptr},
      {TypeCode::Pointer, 2, TypeCode::Byte, -1, false, nullptr},
  };
  RecordPool pool;
  for (const Row& r : rows) {
    VarRecord* v = pool.Var(r.type);
    v->level = r.level;
    v->pointee = r.pointee;
    if (r.kindOfClass >= 0) {
      ClassRecord* cls = pool.Class(r.kindOfClass);
      cls->arenaStruct = r.arena ? 1 : 0;
      v->classRecord = cls;
    }
    const char* got = ArenaMemberVerdict(v);
    if (r.verdict == nullptr) {
      EXPECT_EQ(got, nullptr) << r.type;
    } else {
      ASSERT_NE(got, nullptr) << r.type;
      EXPECT_STREQ(got, r.verdict) << r.type;
    }
  }

  LayoutWorld w;
  ClassRecord* s = w.Class("R", LayoutKind::Struct);
  s->arenaStruct = 1;
  w.Member(s, "q", TypeCode::Qword);
  w.Member(s, "s", TypeCode::String)->sourceLine = 7;
  w.Member(s, "f", TypeCode::CFloat)->sourceLine = 8;
  w.LayOut();
  EXPECT_NE(w.Errors().find("ar_struct R: member s: string is not allowed in an arena struct (line 7)"),
            std::string::npos)
      << w.Errors();
  EXPECT_NE(w.Errors().find("ar_struct R: member f: float (use double) is not allowed in an arena struct (line 8)"),
            std::string::npos);
  EXPECT_EQ(Offsets(s), (std::vector<int64_t>{0, 8, 24}));  // laid out all the same, aligned
  EXPECT_EQ(s->size, 32);
}

TEST(ClassLayout, ArenaPointerLevels) {
  RecordPool pool;
  VarRecord* deep = pool.Var(TypeCode::Pointer);
  deep->level = 3;
  deep->arenaPointer = 1;
  EXPECT_EQ(ArenaPtrLevelMask(deep), 7u);
  VarRecord* toArena = pool.Var(TypeCode::Pointer);
  toArena->level = 1;
  toArena->pointee = TypeCode::StructType;
  toArena->classRecord = pool.Class(LayoutKind::Struct);
  toArena->classRecord->arenaStruct = 1;
  EXPECT_EQ(ArenaPtrLevelMask(toArena), 1u);
  toArena->classRecord->arenaStruct = 0;
  EXPECT_EQ(ArenaPtrLevelMask(toArena), 0u);
  EXPECT_EQ(ArenaPtrLevelMask(pool.Var(TypeCode::Int)), 0u);
}

TEST(ClassLayout, AnonymousMembersAreFlattenedAndDuplicatesReported) {
  LayoutWorld w(true);
  ClassRecord* s = w.Class("S", LayoutKind::Struct);
  ClassRecord* u = w.Class("__anonT0", LayoutKind::Struct);
  u->unionFlag = 1;
  w.Member(u, "a", TypeCode::Dword);
  w.Member(u, "b", TypeCode::Dword);
  w.Member(s, "a", TypeCode::Int);
  w.ValueMember(s, "__anon0", u);
  w.LayOut();
  EXPECT_NE(w.Errors().find("Duplicate member a (a member of an anonymous union/struct of S)"), std::string::npos)
      << w.Errors();
  EXPECT_EQ(MemberNames(s), (std::vector<std::string>{"a", "__anon0", "b"}));
  EXPECT_EQ(Offsets(s), (std::vector<int64_t>{0, 8, 8}));
  EXPECT_EQ(s->size, 16);
  EXPECT_EQ(s->membersLast->owner, u);
  EXPECT_EQ(u->size, 4);
  EXPECT_TRUE(HasAnonMember(s));
  EXPECT_TRUE(IsAnonName("__anon7"));
  EXPECT_FALSE(IsAnonName("_anon"));
  EXPECT_FALSE(IsAnonName(nullptr));
}

TEST(ClassLayout, NamespaceMembersTakeDataPlaces) {
  {
    LayoutWorld w(true);
    ClassRecord* t = w.Class("T", LayoutKind::Struct);
    w.Member(t, "p", TypeCode::Qword);
    w.Member(t, "q", TypeCode::Qword);
    ClassRecord* ns = w.Class("NS", LayoutKind::Namespace);
    VarRecord* e = w.Member(ns, "e", TypeCode::Int);
    e->linkage = 1;
    VarRecord* bytes = w.Member(ns, "bytes", TypeCode::Byte);
    ModuleFixture::SetDims(bytes, {10});
    VarRecord* st = w.ValueMember(ns, "st", t);
    VarRecord* after = w.Member(ns, "after", TypeCode::Int);
    w.c()->BssEnd = 0;
    w.LayOut();
    EXPECT_EQ(e->offset, 0);
    EXPECT_EQ(bytes->offset, 0);
    // A struct by value reserves its whole instance, not one word.
    EXPECT_EQ(st->offset, 10);
    EXPECT_EQ(after->offset, 26);
    EXPECT_EQ(w.c()->BssEnd, 34u);
  }
  {
    LayoutWorld w;
    ClassRecord* ns = w.Class("NS", LayoutKind::Namespace);
    VarRecord* e = w.Member(ns, "e", TypeCode::Int);
    e->linkage = 1;
    VarRecord* bytes = w.Member(ns, "bytes", TypeCode::Byte);
    ModuleFixture::SetDims(bytes, {10});
    w.c()->BssEnd = 0;
    w.LayOut();
    EXPECT_EQ(e->offset, 0);
    EXPECT_EQ(bytes->offset, 8);
    EXPECT_EQ(w.c()->BssEnd, 24u);  // the array is rounded up to whole words
  }
}

TEST(ClassLayout, EnsureStructLayoutLaysOutAStructOnDemand) {
  LayoutWorld w(true);
  ClassRecord* t = w.Class("T", LayoutKind::Struct);
  w.Member(t, "b", TypeCode::Byte);
  w.Member(t, "d", TypeCode::Dword);
  RecordPool pool;
  VarRecord* v = pool.StructVar(t);
  EnsureStructLayout(w.c(), v);
  EXPECT_EQ(t->size, 8);
  EXPECT_EQ(t->alignment, 4u);
  VarRecord* pointer = pool.StructVar(t);
  pointer->level = 1;
  t->size = 0;
  EnsureStructLayout(w.c(), pointer);  // a pointer needs no layout
  EXPECT_EQ(t->size, 0);
}

}  // namespace
}  // namespace zav::codegen_test
