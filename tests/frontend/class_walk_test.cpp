// The class walks: bases to classes, methods through the bases, names
// against source spans, the by-value member tests, and whether a class
// needs construction, with the depth bound of each walk.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frontend/frontend.h"
#include "frontend/front_context.h"
#include "tests/frontend/decl_test_util.h"

namespace zav::frontend_test {
namespace {

// Owns one parser for the length of a test. It has to be declared before any ClassSemantics on the
// same parser: locals are destroyed in reverse order, and the restore writes through the parser's
// frontContext, which must still be there.
struct Parser {
  TPardex* p = TPardex::Create();
  ~Parser() { ReleaseParser(p); }
};

// Sets the flag in the context of the given, living parser and puts the previous value back on
// scope exit. Because it saves whatever was set before, scopes nest: an inner scope of 0 inside an
// outer one of 1 returns to 1.
struct ClassSemantics {
  ClassSemantics(TPardex* parser, uint64_t on)
      : p(parser), saved(parser->frontContext->Decl.cppClassSemantics) {
    p->frontContext->Decl.cppClassSemantics = on;
  }
  ~ClassSemantics() { p->frontContext->Decl.cppClassSemantics = saved; }
  TPardex* p;
  uint64_t saved;
};

// C0 : C1 : ... : C(n-1), each base written by name and left unresolved.
std::vector<ClassRecord*> BaseChain(TPardex* p, int n) {
  std::vector<ClassRecord*> chain;
  for (int i = 0; i < n; ++i) chain.push_back(AddClass(p, ("C" + std::to_string(i)).c_str()));
  // The last class gets no base, so n = 19 makes 18 links. A class's index is also its depth when
  // a walk starts at chain[0], which the depth tests below rely on.
  for (int i = 0; i + 1 < n; ++i) AddBase(chain[i], chain[i + 1]->name);
  return chain;
}

TEST(ClassWalk, ResolveBaseClassPrefersTheRecordThenTheName) {
  Parser t;
  ClassRecord* a = AddClass(t.p, "A");
  ClassRecord* b = AddClass(t.p, "B");
  ClassRecord* c = AddClass(t.p, "C");
  // The name and the record disagree on purpose: the entry says A but points to B, so getting B
  // back proves that the record wins.
  BaseEntry* byRecord = AddBase(c, "A", b);
  BaseEntry* byName = AddBase(c, "A");
  BaseEntry* unknown = AddBase(c, "Nowhere");
  BaseEntry* nameless = AddBase(c, nullptr);
  BaseEntry* code = AddBase(c, "A", reinterpret_cast<ClassRecord*>(uintptr_t{0x40}));
  EXPECT_EQ(ResolveBaseClass(t.p, byRecord), b);
  EXPECT_EQ(ResolveBaseClass(t.p, byName), a);
  EXPECT_EQ(byName->classRecord, nullptr);  // nothing is stored back
  EXPECT_EQ(ResolveBaseClass(t.p, unknown), nullptr);
  EXPECT_EQ(ResolveBaseClass(t.p, nameless), nullptr);
  EXPECT_EQ(ResolveBaseClass(t.p, code), a);  // a small value is no record
  EXPECT_EQ(ResolveBaseClass(t.p, nullptr), nullptr);
}

TEST(ClassWalk, FindMethodInClassOwnNewestThenBasesDepthFirst) {
  Parser t;
  ClassRecord* deep = AddClass(t.p, "Deep");
  ClassRecord* b1 = AddClass(t.p, "B1");
  ClassRecord* b2 = AddClass(t.p, "B2");
  ClassRecord* c = AddClass(t.p, "C");
  // An unresolvable base stands first, so the lookups of "m" and "n" also show that the walk
  // passes over it to the next base.
  AddBase(c, "Missing");
  AddBase(c, "B1");
  AddBase(c, "B2");
  AddBase(b1, "Deep");
  FuncRecord* older = AddMethod(c, "run");
  FuncRecord* newer = AddMethod(c, "run");
  FuncRecord* inDeep = AddMethod(deep, "m");
  AddMethod(b2, "m");
  FuncRecord* onlyB2 = AddMethod(b2, "n");
  EXPECT_EQ(FindMethodInClass(t.p, c, "run", 0), newer);
  EXPECT_NE(newer, older);
  EXPECT_EQ(FindMethodInClass(t.p, c, "m", 0), inDeep);  // the first base's own base wins
  EXPECT_EQ(FindMethodInClass(t.p, c, "n", 0), onlyB2);
  EXPECT_EQ(FindMethodInClass(t.p, c, "ru", 0), nullptr);
  // The same lookup succeeds from depth 0. Starting at 17 is already past the bound, so nothing is
  // searched.
  EXPECT_EQ(FindMethodInClass(t.p, c, "m", 17), nullptr);
  EXPECT_EQ(FindMethodInClass(t.p, nullptr, "m", 0), nullptr);
}

// Depths 0 to 16 are searched, which makes seventeen classes. From chain[0], chain[17] is at depth
// 17 and is missed; from chain[1] it is at depth 16 and is found.
TEST(ClassWalk, FindMethodInClassLooksIntoSeventeenClasses) {
  Parser t;
  std::vector<ClassRecord*> chain = BaseChain(t.p, 19);
  FuncRecord* at16 = AddMethod(chain[16], "at16");
  AddMethod(chain[17], "at17");
  EXPECT_EQ(FindMethodInClass(t.p, chain[0], "at16", 0), at16);
  EXPECT_EQ(FindMethodInClass(t.p, chain[0], "at17", 0), nullptr);
  EXPECT_NE(FindMethodInClass(t.p, chain[1], "at17", 0), nullptr);
}

TEST(ClassWalk, ASelfBaseEndsTheSearch) {
  Parser t;
  ClassRecord* a = AddClass(t.p, "A");
  AddBase(a, "A");
  EXPECT_EQ(FindMethodInClass(t.p, a, "none", 0), nullptr);
  EXPECT_EQ(ClassNeedsConstruction(t.p, a, 0), 0);
}

TEST(ClassWalk, NamesEqualNOverUnterminatedText) {
  const char text[] = "Base()";
  EXPECT_TRUE(NamesEqualN("Base", text, 4));
  // The span is "Bas" here, so the name is longer than the span. The "Ba" case below is the
  // opposite: the name ends before the four characters do.
  EXPECT_FALSE(NamesEqualN("Base", text, 3));
  EXPECT_FALSE(NamesEqualN("Base", "BASE", 4));
  EXPECT_FALSE(NamesEqualN("Ba", text, 4));
  EXPECT_TRUE(NamesEqualN("", text, 0));
  // A null name does not match even an empty span, although an empty name does.
  EXPECT_FALSE(NamesEqualN(nullptr, text, 0));
}

struct MemberShape {
  const char* what;
  int64_t type, level, pointee, dims, classKind;  // classKind 0: no class record
  bool ownedByClass;
  bool objectByValue;  // with class semantics on
  bool structByValue;
};

// Each failing row differs from a passing one in what the test must notice. From the first row,
// changing the class kind, owner, dims or level, or dropping the class record, is enough to lose
// objectByValue. A struct value passes with pointee 771 or 772, but only with class kind 6 and
// with level and dims 0.
const MemberShape kShapes[] = {
    {"object of a class", 10, 0, 0, 0, 1, true, true, false},
    {"object of an nclass", 10, 0, 0, 0, 4, true, false, false},
    {"object of a struct", 10, 0, 0, 0, 6, true, false, false},
    {"object not owned", 10, 0, 0, 0, 1, false, false, false},
    {"object array of one", 10, 0, 0, 1, 1, true, false, false},
    {"pointer to an object", 10, 1, 0, 0, 1, true, false, false},
    {"object without class", 10, 0, 0, 0, 0, true, false, false},
    {"struct by value", 769, 0, 771, 0, 6, true, false, true},
    {"struct named as class type", 769, 0, 772, 0, 6, true, false, true},
    {"struct array of one", 769, 0, 771, 1, 6, true, false, false},
    {"pointer to a struct", 769, 1, 771, 0, 6, true, false, false},
    {"class by value", 769, 0, 772, 0, 1, true, false, false},
    {"plain pointer", 769, 0, 0, 0, 6, true, false, false},
    {"int", 6, 0, 0, 0, 0, true, false, false},
};

TEST(ClassWalk, ByValueMemberTests) {
  Parser t;
  ClassRecord* owner = AddClass(t.p, "Owner");
  // Indexed directly by class kind, so slots 0, 2, 3 and 5 stay null; the rows use only 1, 4 and
  // 6.
  ClassRecord* kinds[7] = {};
  for (int64_t k : {1, 4, 6}) kinds[k] = AddClass(t.p, ("K" + std::to_string(k)).c_str(), k);
  for (const MemberShape& s : kShapes) {
    SCOPED_TRACE(s.what);
    VarRecord* m = AddMember(owner, s.what, s.type, s.ownedByClass);
    m->level = s.level;
    m->pointee = s.pointee;
    m->dims = s.dims;
    if (s.classKind != 0) m->classRecord = kinds[s.classKind];
    {
      ClassSemantics on(t.p, 1);
      EXPECT_EQ(IsObjectMemberByValue(t.p, owner, m), s.objectByValue);
    }
    {
      ClassSemantics off(t.p, 0);
      EXPECT_FALSE(IsObjectMemberByValue(t.p, owner, m));
    }
    EXPECT_EQ(IsStructValueMember(m), s.structByValue);
  }
}

TEST(ClassWalk, ClassNeedsConstructionByShape) {
  Parser t;
  ClassSemantics on(t.p, 1);
  ClassRecord* plain = AddClass(t.p, "Plain");
  EXPECT_EQ(ClassNeedsConstruction(t.p, plain, 0), 0);

  ClassRecord* container = AddClass(t.p, "Container");
  // A method with kind 2 gives no reason to construct, while kind 1 on the next class does.
  AddMethod(container, "c", 2);
  EXPECT_EQ(ClassNeedsConstruction(t.p, container, 0), 0);

  ClassRecord* virt = AddClass(t.p, "Virt");
  AddMethod(virt, "v", 1);
  EXPECT_EQ(ClassNeedsConstruction(t.p, virt, 0), 1);

  ClassRecord* withCtor = AddClass(t.p, "WithCtor");
  withCtor->constructorMark = -1;
  EXPECT_EQ(ClassNeedsConstruction(t.p, withCtor, 0), 0);  // its own mark is the caller's

  ClassRecord* derived = AddClass(t.p, "Derived");
  AddBase(derived, "WithCtor");
  EXPECT_EQ(ClassNeedsConstruction(t.p, derived, 0), 1);
  ClassRecord* derived2 = AddClass(t.p, "Derived2");
  // The unresolved base neither counts as a reason nor stops the loop; the second base decides.
  AddBase(derived2, "Unknown");
  AddBase(derived2, "Virt");
  EXPECT_EQ(ClassNeedsConstruction(t.p, derived2, 0), 1);

  ClassRecord* holder = AddClass(t.p, "Holder");
  VarRecord* m = AddMember(holder, "w", 10);
  m->classRecord = withCtor;
  EXPECT_EQ(ClassNeedsConstruction(t.p, holder, 0), 1);
  {
    ClassSemantics off(t.p, 0);
    EXPECT_EQ(ClassNeedsConstruction(t.p, holder, 0), 0);
    EXPECT_EQ(ClassNeedsConstruction(t.p, derived, 0), 1);  // bases count without it
  }
  ClassRecord* viaMember = AddClass(t.p, "ViaMember");
  // The need travels through two by-value members: ViaMember holds a Holder, which holds a
  // WithCtor.
  AddMember(viaMember, "h", 10)->classRecord = holder;
  EXPECT_EQ(ClassNeedsConstruction(t.p, viaMember, 0), 1);

  // Kind 6 answers 0 despite having both a member and a method that would count in a class.
  ClassRecord* strct = AddClass(t.p, "S", 6);
  AddMember(strct, "w", 10)->classRecord = withCtor;
  AddMethod(strct, "v", 1);
  EXPECT_EQ(ClassNeedsConstruction(t.p, strct, 0), 0);

  ClassRecord* nclass = AddClass(t.p, "N", 4);
  AddMethod(nclass, "v", 1);
  EXPECT_EQ(ClassNeedsConstruction(t.p, nclass, 0), 1);
  EXPECT_EQ(ClassNeedsConstruction(t.p, reinterpret_cast<ClassRecord*>(uintptr_t{0xFFFF}), 0), 0);
  EXPECT_EQ(ClassNeedsConstruction(t.p, virt, 17), 0);
}

TEST(ClassWalk, ClassNeedsConstructionSeesSeventeenLevels) {
  Parser t;
  std::vector<ClassRecord*> chain = BaseChain(t.p, 19);
  // A base's mark is read while visiting the class that derives from it, so chain[16], at level
  // 16, still sees the mark of chain[17].
  chain[17]->constructorMark = -1;  // read from level 16
  EXPECT_EQ(ClassNeedsConstruction(t.p, chain[0], 0), 1);
  // Cleared so that the mark on chain[18] is the only reason left in the chain.
  chain[17]->constructorMark = 0;
  chain[18]->constructorMark = -1;  // would need level 17
  EXPECT_EQ(ClassNeedsConstruction(t.p, chain[0], 0), 0);
  EXPECT_EQ(ClassNeedsConstruction(t.p, chain[1], 0), 1);
  // The deepest visited class is still checked for its own methods, not just for its bases' marks.
  AddMethod(chain[16], "v", 1);
  EXPECT_EQ(ClassNeedsConstruction(t.p, chain[0], 0), 1);
}

}  // namespace
}  // namespace zav::frontend_test
