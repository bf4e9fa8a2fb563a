// The class lookup by name, the member lookup through the bases, and the
// variable lookup's order of scopes with its two shadow warnings.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frontend/frontend.h"
#include "frontend/front_context.h"
#include "tests/frontend/decl_test_util.h"
#include "tests/frontend/frontend_test_util.h"

namespace zav::frontend_test {
namespace {

// Builds small parser states by hand, then calls LookupName, FindClassMember or
// DeclareOrFindVariable directly and checks the record returned, the kind written through the
// pointer and, where a warning matters, the captured stdout. Fields such as nativeMode,
// currentClass, currentFunction, pendingType and pendingStorage act as hidden arguments that
// choose which scopes a lookup visits. The order of assignments and calls inside a test is
// therefore part of what it checks. The tests share no parser, so nothing set in one reaches the
// next.
struct Parser {
  TPardex* p = TPardex::Create();
  ~Parser() {
    p->currentFunction = nullptr;  // functions built by a test are freed by it
    ReleaseParser(p);
  }
};

// ---- LookupName ---------------------------------------------------------------------

TEST(LookupName, NewestOfTheNameInTheList) {
  Parser t;
  EXPECT_EQ(LookupName(t.p, nullptr, 0, "A"), nullptr);
  ClassRecord* first = AddClass(t.p, "A");
  ClassRecord* second = AddClass(t.p, "A");
  AddClass(t.p, "AB");
  // AB was added last and stands at the list's head, so finding the second A also shows that a
  // name that merely starts with the text is passed over.
  EXPECT_EQ(LookupName(t.p, t.p->classList, 0, "A"), second);
  EXPECT_NE(first, second);
  // New classes go in at the head: the list reads AB, second A, first A, and the fourth record is
  // the TThread that a new parser already holds.
  EXPECT_EQ(LookupName(t.p, t.p->classList, 0, "TThread"), t.p->classList->nextClass->nextClass->nextClass);
  EXPECT_EQ(LookupName(t.p, t.p->classList, 0, "a"), nullptr);
  EXPECT_EQ(LookupName(t.p, t.p->classList, 0, ""), nullptr);
}

TEST(LookupName, NestedListsSearchOutwardButNotTheClassList) {
  Parser t;
  ClassRecord* top = AddClass(t.p, "T");
  ClassRecord* a = AddClass(t.p, "A", 1, top);
  ClassRecord* b = AddClass(t.p, "B", 1, a);
  AddClass(t.p, "Inner", 1, b);
  AddClass(t.p, "X");  // top level only
  // The nesting is T > A > B > Inner. The search starts in B's list, goes on to A's list and then
  // T's, and ends there, so X and T, which stand on the class list, are not found.
  EXPECT_EQ(LookupName(t.p, b->nested, 1, "X"), nullptr);
  EXPECT_EQ(LookupName(t.p, b->nested, 1, "B"), b);  // A's list holds B
  EXPECT_EQ(LookupName(t.p, b->nested, 1, "A"), a);  // T's list holds A
  EXPECT_EQ(LookupName(t.p, b->nested, 1, "T"), nullptr);
  ClassRecord* xInT = AddClass(t.p, "X", 1, top);
  EXPECT_EQ(LookupName(t.p, b->nested, 1, "X"), xInT);
  // Two X records are now in reach. A's list is visited before T's, so the nearer one must win.
  ClassRecord* xInA = AddClass(t.p, "X", 1, a);
  EXPECT_EQ(LookupName(t.p, b->nested, 0, "X"), xInA);
  EXPECT_EQ(LookupName(t.p, top->nested, 1, "T"), nullptr);
}

TEST(LookupName, NativeFunctionLocalStructsHideGlobalClassesWhileOpen) {
  Parser t;
  ClassRecord* global = AddClass(t.p, "S");
  // This record is not on the parser's class list, so the test has to free it. It is found as S
  // through its registration, although its own name is different.
  ClassRecord* local = LooseClass("__loc_f_1_S", 6);
  FuncRecord* f = NewFunc("f");
  // The struct is registered at depth 2 and stays visible while the current depth is 2. Lowering
  // the depth to 1 further down is enough to hide it, without removing the registration by hand.
  t.p->frontContext->NativeScopes.nativeBlockDepth = 2;
  ASSERT_EQ(RegisterLocalStruct(t.p, 2, f, "S", local), 1);
  t.p->currentFunction = f;
  EXPECT_EQ(LookupName(t.p, t.p->classList, 0, "S"), global);  // default form
  t.p->nativeMode = 1;
  EXPECT_EQ(LookupName(t.p, t.p->classList, 0, "S"), local);
  // Until now global was the head of the class list. Adding Later moves the head, so that passing
  // global in the next call means starting in the middle of the list, where local structs are not
  // consulted.
  AddClass(t.p, "Later");
  EXPECT_EQ(LookupName(t.p, global, 0, "S"), global);  // only on the class list itself
  EXPECT_EQ(LookupName(t.p, t.p->classList, 0, "S"), local);
  EXPECT_EQ(LookupName(t.p, global->nextClass, 0, "S"), nullptr);
  t.p->frontContext->NativeScopes.nativeBlockDepth = 1;  // the struct's block closed
  EXPECT_EQ(LookupName(t.p, t.p->classList, 0, "S"), global);
  t.p->currentFunction = nullptr;
  FreeClassList(t.p, local);
  FreeFuncRecord(t.p, f);
}

TEST(LookupName, NativeFileScopeTypesUseTheGlobalScopeOwner) {
  Parser t;
  ClassRecord* local = LooseClass("__loc_f_1_G", 6);
  // Depth 0 with kGlobalScopeOwner in place of a function registers the type at file scope. The
  // test sets no currentFunction, and the lookup still finds it.
  ASSERT_EQ(RegisterLocalStruct(t.p, 0, kGlobalScopeOwner, "G", local), 1);
  t.p->nativeMode = 1;
  EXPECT_EQ(LookupName(t.p, t.p->classList, 0, "G"), local);
  FreeClassList(t.p, local);
}

// ---- FindClassMember ------------------------------------------------------------------

TEST(FindClassMember, OwnMembersThenEachLevelFollowingTheFirstBase) {
  Parser t;
  ClassRecord* b1base = AddClass(t.p, "B1Base");
  ClassRecord* b2base = AddClass(t.p, "B2Base");
  ClassRecord* b1 = AddClass(t.p, "B1");
  ClassRecord* b2 = AddClass(t.p, "B2");
  ClassRecord* c = AddClass(t.p, "C");
  // A base whose class does not exist comes first on purpose: it must be passed over, so that B1
  // counts as the first base whose own bases are followed.
  AddBase(c, "NoSuchClass");
  AddBase(c, "B1");
  AddBase(c, "B2");
  AddBase(b1, "B1Base");
  AddBase(b2, "B2Base");
  VarRecord* own = AddMember(c, "x");
  AddMember(b1, "x");
  VarRecord* inB2 = AddMember(b2, "m");
  VarRecord* inB1Base = AddMember(b1base, "k");
  AddMember(b2base, "z");
  VarRecord* count = AddMember(c, "count");

  struct Row {
    const char* name;
    VarRecord* expected;
  };
  // m is found in B2 because both direct bases are searched; k is found because B1 is followed
  // upward; z is missed because B2 is not. The cou and counter rows show that a shorter or longer
  // name does not match count.
  const Row rows[] = {{"x", own}, {"m", inB2}, {"k", inB1Base}, {"z", nullptr},
                      {"count", count}, {"cou", nullptr}, {"counter", nullptr}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    int64_t kind = 99;
    // The marker pointer and the 99 above let the test see that a miss leaves both outputs
    // untouched. The pointer is only compared, not read through.
    VarRecord* member = reinterpret_cast<VarRecord*>(uintptr_t{0x1234});
    const int64_t found = FindClassMember(t.p, c, r.name, &kind, &member);
    EXPECT_EQ(found, r.expected != nullptr ? 1 : 0);
    EXPECT_EQ(member, r.expected != nullptr ? r.expected : reinterpret_cast<VarRecord*>(uintptr_t{0x1234}));
    EXPECT_EQ(kind, r.expected != nullptr ? 13 : 99);
  }
  // In native mode the second base is no longer searched, so m in B2 is missed while the class's
  // own count is still found.
  t.p->nativeMode = 1;
  int64_t kind = 0;
  VarRecord* member = nullptr;
  EXPECT_EQ(FindClassMember(t.p, c, "m", &kind, &member), 0);
  EXPECT_EQ(FindClassMember(t.p, c, "count", &kind, &member), 1);
}

TEST(FindClassMember, AnUnresolvedBaseIsResolvedByNameOnEveryLookup) {
  Parser t;
  ClassRecord* c = AddClass(t.p, "C");
  AddBase(c, "Later");
  int64_t kind = 0;
  VarRecord* member = nullptr;
  EXPECT_EQ(FindClassMember(t.p, c, "v", &kind, &member), 0);
  ClassRecord* later = AddClass(t.p, "Later");
  VarRecord* v = AddMember(later, "v");
  EXPECT_EQ(FindClassMember(t.p, c, "v", &kind, &member), 1);
  EXPECT_EQ(member, v);
  // The successful lookup does not store the class it found in the base record. A caller therefore
  // cannot take a filled classRecord as a result of an earlier lookup.
  EXPECT_EQ(c->basesFirst->classRecord, nullptr);
}

TEST(FindClassMember, EightLevelsOfBases) {
  Parser t;
  std::vector<ClassRecord*> chain;
  for (int i = 0; i < 10; ++i) chain.push_back(AddClass(t.p, ("L" + std::to_string(i)).c_str()));
  // Each class has the next one as its base, L0 to L9. From L0, L8 is eight steps up and is
  // reached while L9 is nine and is not; from L1, L9 is eight steps up and is found. The limit
  // counts from the starting class.
  for (int i = 0; i + 1 < 10; ++i) AddBase(chain[i], chain[i + 1]->name);
  VarRecord* at8 = AddMember(chain[8], "at8");
  AddMember(chain[9], "at9");
  int64_t kind = 0;
  VarRecord* member = nullptr;
  EXPECT_EQ(FindClassMember(t.p, chain[0], "at8", &kind, &member), 1);
  EXPECT_EQ(member, at8);
  EXPECT_EQ(FindClassMember(t.p, chain[0], "at9", &kind, &member), 0);
  EXPECT_EQ(FindClassMember(t.p, chain[1], "at9", &kind, &member), 1);
}

TEST(FindClassMember, ACycleOfBasesEnds) {
  Parser t;
  ClassRecord* a = AddClass(t.p, "A");
  ClassRecord* b = AddClass(t.p, "B");
  // A leads to B and B back to A, and neither has the member, so the search has no natural end.
  // The check is as much that the call returns as that it returns 0.
  AddBase(a, "B");
  AddBase(b, "A");
  int64_t kind = 0;
  VarRecord* member = nullptr;
  EXPECT_EQ(FindClassMember(t.p, a, "none", &kind, &member), 0);
}

// The member lookup of a long class (its list indexed) answers as the walk
// of a short one does, while members are appended behind lookups, put in
// front of the list, taken out of it, and looked up through a base.
TEST(FindClassMember, ALongMemberListAnswersAsTheWalk) {
  for (const int size : {5, 15, 16, 40, 300}) {
    SCOPED_TRACE(size);
    Parser t;
    ClassRecord* base = AddClass(t.p, "Base");
    ClassRecord* c = AddClass(t.p, "C");
    AddBase(c, "Base");
    for (int i = 0; i < size; ++i) AddMember(c, ("m" + std::to_string(i)).c_str());
    AddMember(base, "b");
    // The base repeats all the m names, so a lookup that wrongly misses the class's own member
    // returns the base's record and fails the comparison, instead of just finding nothing.
    for (int i = 0; i < size; ++i) AddMember(base, ("m" + std::to_string(i)).c_str());
    // The first of two members of a name is the one found, as the walk from
    // the head meets it.
    auto walk = [](ClassRecord* k, const std::string& name) -> VarRecord* {
      for (VarRecord* v = k->membersFirst; v != nullptr; v = v->next) {
        if (v->name != nullptr && name == v->name) return v;
      }
      return nullptr;
    };
    // The expected record is worked out afresh on each call by plain walks, first over the class
    // and then over its base, so the helper stays right after the list has been changed.
    auto check = [&](const std::vector<std::string>& names) {
      for (const std::string& name : names) {
        SCOPED_TRACE(name);
        int64_t kind = 0;
        VarRecord* member = nullptr;
        VarRecord* want = walk(c, name);
        if (want == nullptr) want = walk(base, name);
        EXPECT_EQ(FindClassMember(t.p, c, name.c_str(), &kind, &member), want != nullptr ? 1 : 0);
        if (want != nullptr) {
          EXPECT_EQ(member, want);
        }
      }
    };
    const std::string last = "m" + std::to_string(size - 1);
    // late, dup and front do not exist yet. Asking for them now makes sure that an earlier miss
    // does not hide a member added afterwards; m and m00 test names close to real ones.
    check({"m0", last, "m", "m00", "b", "late", "dup", "front", ""});
    AddMember(c, "dup");
    AddMember(c, "late");
    AddMember(c, "dup");  // a second of the name, behind the first
    AddMember(c, "m0");   // behind the first m0
    check({"late", "dup", "m0", last, "b"});
    // A member put in front of the list, as inherited members are.
    auto* front = static_cast<VarRecord*>(AllocSFill(sizeof(VarRecord), 0));
    front->name = HeapName("front");
    front->next = c->membersFirst;
    // The old head must be linked back to the new record while membersFirst still points at it.
    // membersLast needs no change because the list is not empty.
    c->membersFirst->prev = front;
    c->membersFirst = front;
    check({"front", "late", "dup", "b"});
    // The first dup and the last record leave the list (the index is told).
    VarRecord* dup = walk(c, "dup");
    ForgetListIndex(t.p, &c->membersFirst);
    // The first dup has a neighbour on both sides, with late behind it, so no null checks are
    // needed. After this the second dup is the one to be found.
    dup->prev->next = dup->next;
    dup->next->prev = dup->prev;
    // The tail is the second m0, added last. Removing it must leave the lookup of m0 answering
    // with the first one.
    VarRecord* tail = c->membersLast;
    ForgetListIndex(t.p, &c->membersFirst);
    c->membersLast = tail->prev;
    c->membersLast->next = nullptr;
    check({"dup", "m0", "late", "front", "b"});
    // Until here b was found in the base. The class's own b must now hide it, even though the
    // index was dropped and lookups have run since.
    AddMember(c, "b");  // now the class's own
    check({"b", "late", "after"});
    // Both records still point at neighbours the class owns. Clearing the links makes each a list
    // of one, so that freeing it cannot run on into the live members.
    dup->next = dup->prev = nullptr;
    tail->next = tail->prev = nullptr;
    FreeDeclList(t.p, dup, 1);
    FreeDeclList(t.p, tail, 1);
  }
}

// ---- DeclareOrFindVariable ------------------------------------------------------------

// A method f of class C with member x, the global x and the external e.
struct MethodScope {
  // The parser must be declared first: the fields below are built in declaration order and use
  // t.p, and it is destroyed after them.
  Parser t;
  ClassRecord* c = AddClass(t.p, "C");
  VarRecord* member = AddMember(c, "x");
  VarRecord* global = AddGlobal(t.p, "x");
  VarRecord* external = AddExternal(t.p, "e");
  FuncRecord* f = AddFunction(t.p, "f");

  // The function's owner and the parser's current class are both set to C, as inside a method
  // body. The non-zero pendingType makes a mode 1 call look like a typed declaration, which the
  // member warning depends on.
  MethodScope() {
    f->ownerClass = c;
    t.p->currentClass = c;
    t.p->currentFunction = f;
    t.p->pendingType = 6;
  }
  // Mode 1 is a declaration and mode 0 a use. A null result in mode 1 means that no existing
  // variable is to be reused.
  VarRecord* Find(const char* name, int64_t mode, int64_t* kind) {
    return DeclareOrFindVariable(t.p, name, kind, mode);
  }
};

TEST(DeclareOrFindVariable, DeclaringAMembersNameInAMethodWritesTheMember) {
  MethodScope s;
  s.t.p->scanner->fileName = "m.zav";
  s.t.p->scanner->line = 7;
  int64_t kind = 0;
  {
    StdoutCapture out;
    EXPECT_EQ(s.Find("x", 1, &kind), s.member);
    EXPECT_EQ(kind, 13);
    EXPECT_EQ(out.text(),
              "Warning: m.zav:7: local x shadows member x of class C: ZAV High uses the MEMBER (no "
              "local is created; the declaration writes the object). Rename the local.\n");
  }
  {
    StdoutCapture out;
    EXPECT_EQ(s.Find("x", 0, &kind), s.member);  // a use finds it too, silently
    EXPECT_EQ(kind, 13);
    s.t.p->pendingType = 0;
    EXPECT_EQ(s.Find("x", 1, &kind), s.member);  // no type given: no warning
    EXPECT_EQ(out.text(), "");
  }
}

TEST(DeclareOrFindVariable, AParameterOfTheNameWinsWithoutAWarning) {
  MethodScope s;
  VarRecord* param = AddParam(s.f, "x");
  StdoutCapture out;
  int64_t kind = 0;
  // pendingType is still 6 here, so without the parameter this same call would return the member
  // and print the warning.
  EXPECT_EQ(s.Find("x", 1, &kind), param);
  EXPECT_EQ(kind, 17);
  EXPECT_EQ(s.Find("x", 0, &kind), param);
  EXPECT_EQ(out.text(), "");
}

TEST(DeclareOrFindVariable, NativeFormDeclaresANewLocalInsteadOfTheMember) {
  MethodScope s;
  s.t.p->nativeMode = 1;
  StdoutCapture out;
  // The starting 5 is neither expected result, so the 0 checked below shows that kind is written
  // even when null is returned.
  int64_t kind = 5;
  EXPECT_EQ(s.Find("x", 1, &kind), nullptr);
  EXPECT_EQ(kind, 0);
  EXPECT_EQ(out.text(), "");
  // In use, the native form finds the member after the function's scope.
  EXPECT_EQ(s.Find("x", 0, &kind), s.member);
  EXPECT_EQ(kind, 13);
}

TEST(DeclareOrFindVariable, LocalInsideTheFunctionGlobalOutside) {
  Parser t;
  VarRecord* global = AddGlobal(t.p, "n");
  FuncRecord* f = AddFunction(t.p, "main");
  VarRecord* local = AddLocal(f, "n");
  int64_t kind = 0;
  t.p->currentFunction = f;
  EXPECT_EQ(DeclareOrFindVariable(t.p, "n", &kind, 0), local);
  EXPECT_EQ(kind, 16);
  t.p->currentFunction = nullptr;
  EXPECT_EQ(DeclareOrFindVariable(t.p, "n", &kind, 0), global);
  EXPECT_EQ(kind, 13);
  EXPECT_EQ(DeclareOrFindVariable(t.p, "nn", &kind, 0), nullptr);
  // The kind is 22 for a name found nowhere, and also for an external that is found. Callers have
  // to test the returned pointer, not the kind.
  EXPECT_EQ(kind, 22);
  EXPECT_EQ(DeclareOrFindVariable(t.p, "", &kind, 0), nullptr);
  // Declaring inside a function, or a local, never reaches the globals.
  t.p->currentFunction = f;
  EXPECT_EQ(DeclareOrFindVariable(t.p, "n", &kind, 1), local);
  EXPECT_EQ(DeclareOrFindVariable(t.p, "g2", &kind, 1), nullptr);
  AddGlobal(t.p, "g2");
  EXPECT_EQ(DeclareOrFindVariable(t.p, "g2", &kind, 1), nullptr);
  EXPECT_EQ(kind, 0);
  t.p->currentFunction = nullptr;
  // With no current function, a pending storage of 16 alone keeps a declaration away from the
  // globals. Setting it back to 0 makes the same call find g2.
  t.p->pendingStorage = 16;
  EXPECT_EQ(DeclareOrFindVariable(t.p, "g2", &kind, 1), nullptr);
  t.p->pendingStorage = 0;
  EXPECT_NE(DeclareOrFindVariable(t.p, "g2", &kind, 1), nullptr);
  EXPECT_EQ(kind, 13);
}

// A global reached from a global block keeps the place it was declared
// with: one without a slot is not made a slot variable (it would be placed
// in slot 0, over another global's), one with a slot keeps it.
TEST(DeclareOrFindVariable, InsideAGlobalBlockLocalsAreSkippedAndTheGlobalKeepsItsPlace) {
  Parser t;
  VarRecord* global = AddGlobal(t.p, "n");
  FuncRecord* f = AddFunction(t.p, "main");
  AddLocal(f, "n");
  t.p->currentFunction = f;
  // currentFunction stays set, so this flag alone makes the search pass over main's local n and go
  // on to the global.
  t.p->globalBlockFlag = 1;
  int64_t kind = 0;
  EXPECT_EQ(DeclareOrFindVariable(t.p, "n", &kind, 0), global);
  EXPECT_EQ(kind, 13);
  EXPECT_EQ(global->slotAssigned, 0);
  global->slot = 4;
  global->slotAssigned = 1;
  EXPECT_EQ(DeclareOrFindVariable(t.p, "n", &kind, 0), global);
  EXPECT_EQ(global->slotAssigned, 1);
  EXPECT_EQ(global->slot, 4);
}

TEST(DeclareOrFindVariable, NumberedGlobalsAndExternals) {
  Parser t;
  VarRecord* numbered = AddGlobal(t.p, "num");
  numbered->numbered = 1;
  // For a numbered global the kind comes from its storage field, 33 here, where an ordinary global
  // gives 13.
  numbered->storage = 33;
  VarRecord* nameless = AddGlobal(t.p, "ext");
  FreeBlock(nameless->name);
  // The record stays in the global list without a name, so the search must step over a null name
  // before it can reach the external called ext.
  nameless->name = nullptr;
  VarRecord* external = AddExternal(t.p, "ext");
  int64_t kind = 0;
  EXPECT_EQ(DeclareOrFindVariable(t.p, "num", &kind, 0), numbered);
  EXPECT_EQ(kind, 33);
  EXPECT_EQ(DeclareOrFindVariable(t.p, "ext", &kind, 0), external);
  EXPECT_EQ(kind, 22);
}

TEST(DeclareOrFindVariable, QualifierClassIsUsedOnceAndNotForObjectTypes) {
  Parser t;
  ClassRecord* q = AddClass(t.p, "Q");
  VarRecord* member = AddMember(q, "m");
  VarRecord* global = AddGlobal(t.p, "x");
  AddGlobal(t.p, "m");
  int64_t kind = 0;
  t.p->lookupClass = q;
  // A global m exists as well, so this result shows that the qualifier class is searched ahead of
  // the globals.
  EXPECT_EQ(DeclareOrFindVariable(t.p, "m", &kind, 0), member);
  EXPECT_EQ(kind, 13);
  EXPECT_EQ(t.p->lookupClass, nullptr);
  t.p->lookupClass = q;
  // A miss uses up the qualifier just as a hit does, and it does not fall back to the global x,
  // which is why the repeated call below gives a different answer.
  EXPECT_EQ(DeclareOrFindVariable(t.p, "x", &kind, 0), nullptr);  // Q::x: no member x
  EXPECT_EQ(t.p->lookupClass, nullptr);
  EXPECT_EQ(DeclareOrFindVariable(t.p, "x", &kind, 0), global);  // without Q now
  // With these pending types the qualifier is neither searched nor used up: the global is found
  // and lookupClass keeps its value.
  for (int64_t type : {10, 769, 31}) {
    t.p->lookupClass = q;
    t.p->pendingType = type;
    EXPECT_EQ(DeclareOrFindVariable(t.p, "x", &kind, 0), global) << type;
    EXPECT_EQ(t.p->lookupClass, q);
  }
  t.p->lookupClass = nullptr;
}

TEST(DeclareOrFindVariable, ALocalOfAMethodThatHidesABaseMemberIsNoted) {
  MethodScope s;
  ClassRecord* base = AddClass(s.t.p, "Base");
  AddBase(s.c, "Base", base);
  AddMember(base, "hidden");
  VarRecord* local = AddLocal(s.f, "hidden");
  // The note prints the place stored in the local's own record, not the scanner's current
  // position.
  local->sourceName = "a.zav";
  local->sourceLine = 12;
  int64_t kind = 0;
  {
    StdoutCapture out;
    EXPECT_EQ(s.Find("hidden", 0, &kind), local);
    EXPECT_EQ(kind, 16);
    EXPECT_EQ(out.text(), "[shadow] a.zav:12 C::f: local hidden shadows a class member\n");
    // Sharing a name with a member does not make the local belong to the class. The owner is set
    // only when the local and the member are the same record, as the next test shows.
    EXPECT_EQ(local->owner, nullptr);
  }
  // An unnamed source prints "?".
  VarRecord* quiet = AddLocal(s.f, "x2");
  AddMember(base, "x2");
  StdoutCapture out;
  EXPECT_EQ(s.Find("x2", 0, &kind), quiet);
  EXPECT_EQ(out.text(), "[shadow] ?:0 C::f: local x2 shadows a class member\n");
}

TEST(DeclareOrFindVariable, ALocalThatIsItselfAMemberBecomesOwnedByTheClass) {
  MethodScope s;
  // One record, last in the member list and the only local.
  VarRecord* both = AddMember(s.c, "both");
  // The owner is cleared first so that the lookup itself has to set it for the check below to
  // pass.
  both->owner = nullptr;
  s.f->locals = both;
  int64_t kind = 0;
  StdoutCapture out;
  EXPECT_EQ(s.Find("both", 0, &kind), both);
  EXPECT_EQ(kind, 16);
  EXPECT_EQ(both->owner, s.c);
  EXPECT_EQ(out.text(), "");
  // The record hangs in two lists. Unhooking it from the function leaves one owner, so it is not
  // freed twice.
  s.f->locals = nullptr;  // the class frees it
}

TEST(DeclareOrFindVariable, NativeSkipsRetiredLocalsAndHiddenBlockExterns) {
  Parser t;
  t.p->nativeMode = 1;
  FuncRecord* f = AddFunction(t.p, "main");
  VarRecord* outer = AddLocal(f, "i");
  VarRecord* inner = AddLocal(f, "i");
  VarRecord* g = AddGlobal(t.p, "g");
  t.p->currentFunction = f;
  int64_t kind = 0;
  EXPECT_EQ(DeclareOrFindVariable(t.p, "i", &kind, 0), inner);
  // Retiring a local keeps its record but takes it out of native lookups, so the older i becomes
  // visible again, as when an inner block closes.
  RetireVariable(t.p, inner);
  EXPECT_EQ(DeclareOrFindVariable(t.p, "i", &kind, 0), outer);
  EXPECT_EQ(kind, 16);
  RetireVariable(t.p, outer);
  EXPECT_EQ(DeclareOrFindVariable(t.p, "i", &kind, 1), nullptr);  // a new local is made
  t.p->frontContext->NativeScopes.nativeBlockDepth = 1;
  RegisterBlockExtern(t.p, g, 1);
  EXPECT_EQ(DeclareOrFindVariable(t.p, "g", &kind, 0), g);
  t.p->frontContext->NativeScopes.nativeBlockDepth = 0;
  // The call is given no depth, so nativeBlockDepth has to be lowered before it. Afterwards g is
  // hidden from native lookups although its record is still among the globals.
  ForgetDeeperScopes(t.p);
  EXPECT_EQ(DeclareOrFindVariable(t.p, "g", &kind, 0), nullptr);
  EXPECT_EQ(kind, 22);
  t.p->nativeMode = 0;  // the default form has no block scopes
  EXPECT_EQ(DeclareOrFindVariable(t.p, "g", &kind, 0), g);
}

TEST(DeclareOrFindVariable, NativeClassMembersAlongTheFirstBases) {
  Parser t;
  t.p->nativeMode = 1;
  ClassRecord* grand = AddClass(t.p, "Grand");
  ClassRecord* base = AddClass(t.p, "Base");
  ClassRecord* other = AddClass(t.p, "Other");
  ClassRecord* c = AddClass(t.p, "C");
  AddBase(c, "Base");
  AddBase(c, "Other");
  // This base has a record but no name, while C's bases have names but no records. Reaching gr
  // from C therefore needs both ways of resolving a base.
  AddBase(base, nullptr, grand);
  VarRecord* own = AddMember(c, "own");
  VarRecord* fromBase = AddMember(base, "b");
  VarRecord* fromGrand = AddMember(grand, "gr");
  AddMember(other, "o");
  FuncRecord* f = AddFunction(t.p, "C::m");
  // The function has no ownerClass here, so the members are reached through currentClass.
  t.p->currentClass = c;
  t.p->currentFunction = f;
  int64_t kind = 0;
  EXPECT_EQ(DeclareOrFindVariable(t.p, "own", &kind, 0), own);
  EXPECT_EQ(kind, 13);
  EXPECT_EQ(DeclareOrFindVariable(t.p, "b", &kind, 0), fromBase);
  EXPECT_EQ(DeclareOrFindVariable(t.p, "gr", &kind, 0), fromGrand);
  EXPECT_EQ(DeclareOrFindVariable(t.p, "o", &kind, 0), nullptr);  // second bases are not followed
  t.p->currentClass = nullptr;
}

TEST(DeclareOrFindVariable, ParametersOfTheFunctionWhoseHeaderIsRead) {
  TestParser tp;
  TPardex* p = tp.p;
  FuncRecord* f = AddFunction(p, "f");
  VarRecord* a = AddParam(f, "a");
  AddParam(f, nullptr);  // a nameless parameter is passed over
  ExprOperand* declarator = tp.Operand(25, reinterpret_cast<uint64_t>(f));
  ASSERT_NE(declarator, nullptr);
  ASSERT_NE(tp.Op(24), nullptr);  // an operator after it
  // No currentFunction is set: the parameters are reached through the function operand in the item
  // list, past the operator that follows it.
  p->pendingStorage = 16;
  int64_t kind = 0;
  EXPECT_EQ(DeclareOrFindVariable(p, "a", &kind, 1), a);
  EXPECT_EQ(kind, 17);
  EXPECT_EQ(DeclareOrFindVariable(p, "b", &kind, 1), nullptr);
  // An item that names a variable is no function.
  VarRecord* v = AddGlobal(p, "v");
  // The newer operand is now the one consulted, and it holds a variable, so f's parameters are out
  // of reach although its operand is still in the list.
  tp.Operand(13, reinterpret_cast<uint64_t>(v));
  EXPECT_EQ(DeclareOrFindVariable(p, "a", &kind, 1), nullptr);
}

TEST(DeclareOrFindVariable, AFunctionStateOfAllOnesSkipsTheFunctionScope) {
  Parser t;
  VarRecord* global = AddGlobal(t.p, "a");
  // kNoFunction is not null but is no record either, so it must not be read through. A use goes
  // straight to the globals, while a declaration still skips them as it would inside a function.
  t.p->currentFunction = kNoFunction;
  int64_t kind = 0;
  EXPECT_EQ(DeclareOrFindVariable(t.p, "a", &kind, 0), global);
  EXPECT_EQ(kind, 13);
  EXPECT_EQ(DeclareOrFindVariable(t.p, "a", &kind, 1), nullptr);  // declaring: rule 5
  t.p->currentFunction = nullptr;
}

}  // namespace
}  // namespace zav::frontend_test
