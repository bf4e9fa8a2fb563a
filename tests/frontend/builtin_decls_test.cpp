// The intake of built-ins: split signatures with their parameter offsets,
// sizes and variadic kinds; external variables; class headers with their
// slots and parameter storage; the engine's and the plug-ins' classes; the
// classes of an include_bin library.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frontend/frontend.h"
#include "tests/frontend/decl_test_util.h"
#include "tests/frontend/parse_dump.h"

namespace zav::frontend_test {
namespace {

// Owns one parser for the length of a scope. The destructor hands it to ReleaseParser even when an
// ASSERT leaves the test early. The struct is not meant to be copied: two copies would release the
// same p.
struct Parser {
  TPardex* p = TPardex::Create();
  ~Parser() { ReleaseParser(p); }
};

// What one VarRecord of the parameter list must hold. The rows in kBuiltins fill it by position,
// so the order of these fields matters.
struct Param {
  int64_t storage;
  int64_t type;
  int64_t isConst;
  int64_t offset;
};

// One signature, already split into words, and the record it must give. declared and linked are
// separate because an unknown parameter type makes the call return null while the record, with the
// parameters read so far, stays in the function list.
struct BuiltinCase {
  std::vector<const char*> fields;  // without the closing null
  bool declared;                    // a record came back
  bool linked;                      // it is in the function list
  int64_t returnType;
  std::vector<Param> params;
  int64_t paramBytes;
  int64_t variadicKind;
  int64_t variadicVariants;
};

// Offsets are running sums of sizes, with no alignment. In the row that starts with "const string
// ptr", that parameter takes 16 bytes, vector 24, int64_3 24, BYTE 1 and variant 24, so the
// variant lies at 65 and the area ends at 89. A variadic word adds no parameter and ends the list:
// the "int" after "const ... ptr" is not declared. An unknown type still leaves a parameter of
// type 0 that takes 8 bytes.
const BuiltinCase kBuiltins[] = {
    {{"void", "f"}, true, true, -1, {}, 0, 0, 0},
    {{"cycle", "while_"}, true, true, -2, {}, 0, 0, 0},
    {{"m_ptr", "f"}, true, true, 769, {}, 0, 0, 0},
    {{"...", "f"}, false, false, 0, {}, 0, 0, 0},
    {{"bogus", "f"}, false, false, 0, {}, 0, 0, 0},
    {{"int", "f", "int", "const ... ptr", "int"}, true, true, 6, {{0, 6, 0, 0}}, 8, 3, 0},
    {{"int", "f", "int ptr", "string"}, true, true, 6, {{19, 6, 0, 0}, {0, 7, 0, 8}}, 24, 0, 0},
    {{"int", "f", "DWORD*"}, true, true, 6, {{769, 259, 0, 0}}, 8, 0, 0},
    {{"int", "f", "bogus"}, false, true, 6, {{0, 0, 0, 0}}, 8, 0, 0},
    {{"int", "f", "int", "bogus", "int"}, false, true, 6, {{0, 6, 0, 0}, {0, 0, 0, 8}}, 16, 0, 0},
    {{"string", "f", "...variant ptr"}, true, true, 7, {}, 0, 4, 1},
    {{"int", "f", "...variant"}, true, true, 6, {}, 0, 1, 1},
    {{"int", "f", "... ptr"}, true, true, 6, {}, 0, 2, 0},
    {{"int", "f", "..."}, true, true, 6, {}, 0, 1, 0},
    {{"int", "f", "const ...variant ptr"}, true, true, 6, {}, 0, 4, 1},
    {{"int", "f", "const string ptr", "vector", "int64_3", "BYTE", "variant"},
     true, true, 6,
     {{19, 7, 1, 0}, {0, 3, 0, 16}, {0, 1, 0, 40}, {0, 257, 0, 64}, {0, 8, 0, 65}}, 89, 0, 0},
    {{"int", "f", "void", "ext_int", "float *"},
     true, true, 6, {{0, -1, 0, 0}, {22, 6, 0, 8}, {769, 4, 0, 16}}, 24, 0, 0},
    {{"DWORD*", "f"}, true, true, 259, {}, 0, 0, 0},  // the return's modifier is not kept
    {{"int"}, true, true, 6, {}, 0, 0, 0},            // no name
};

// Makes the label that SCOPED_TRACE prints when a row fails, such as "int|f|string".
std::string Joined(const std::vector<const char*>& fields) {
  std::string s;
  for (const char* f : fields) s += std::string(s.empty() ? "" : "|") + f;
  return s;
}

// Each row gets a new parser, so whatever is in the function list afterwards came from that row
// alone.
TEST(DeclareBuiltin, SignaturesGiveTheirParameterAreas) {
  for (const BuiltinCase& c : kBuiltins) {
    SCOPED_TRACE(Joined(c.fields));
    Parser t;
    std::vector<const char*> fields = c.fields;
    // The null pointer is the only end mark DeclareBuiltin gets; no count is passed. The fields
    // are copied first because the table is const.
    fields.push_back(nullptr);
    // Only the address is used: the record must hand back the same entry pointer it was given.
    int entryWord = 0;
    FuncRecord* f = DeclareBuiltin(t.p, nullptr, fields.data(), 123, &entryWord);
    EXPECT_EQ(f != nullptr, c.declared);
    // The checks go through the list's head and not through f, because f is null for a signature
    // refused at a parameter while its record is linked and still has to be checked.
    FuncRecord* head = t.p->funcList;
    EXPECT_EQ(head != nullptr, c.linked);
    if (head == nullptr) continue;
    EXPECT_EQ(head->kind, 3);
    EXPECT_EQ(head->id, 123);
    EXPECT_EQ(head->entry, &entryWord);
    EXPECT_EQ(head->returnType, c.returnType);
    EXPECT_EQ(head->returnLevel, 0);
    if (c.fields.size() > 1) {
      EXPECT_STREQ(head->name, c.fields[1]);
    } else {
      EXPECT_EQ(head->name, nullptr);
    }
    size_t i = 0;
    for (VarRecord* v = head->params; v != nullptr; v = v->next, ++i) {
      // Stops before c.params is indexed past its end if more parameters were declared than the
      // row names; the check after the loop catches too few.
      ASSERT_LT(i, c.params.size());
      EXPECT_EQ(v->name, nullptr);
      EXPECT_EQ(v->storage, c.params[i].storage) << i;
      EXPECT_EQ(v->type, c.params[i].type) << i;
      EXPECT_EQ(v->isConst, c.params[i].isConst) << i;
      EXPECT_EQ(v->offset, c.params[i].offset) << i;
      // The list is linked both ways, so each successor has to point back to v.
      if (v->next != nullptr) {
        EXPECT_EQ(v->next->prev, v);
      }
    }
    EXPECT_EQ(i, c.params.size());
    EXPECT_EQ(head->paramBytes, c.paramBytes);
    EXPECT_EQ(head->paramBytesFinal, c.paramBytes);
    EXPECT_EQ(head->variadicKind, c.variadicKind);
    EXPECT_EQ(head->variadicVariants, c.variadicVariants);
  }
}

// Where a record is linked depends on the owner argument. Null and kCompileTimeOwner both lead to
// the parser's own list, the latter with kind 7 in place of 3, while a variable as owner takes the
// function into its ownFunctions.
TEST(DeclareBuiltin, OwnersAndTheOrderOfTheList) {
  Parser t;
  const char* sizeofSig[] = {"int", "sizeof", nullptr};
  FuncRecord* so = DeclareBuiltin(t.p, kCompileTimeOwner, sizeofSig, 47, nullptr);
  ASSERT_NE(so, nullptr);
  EXPECT_EQ(so->kind, 7);
  EXPECT_EQ(t.p->funcList, so);

  // Two built-ins may share a name: the second neither replaces the first nor is refused, and both
  // stay in the list.
  const char* first[] = {"int", "dup", "int", nullptr};
  const char* second[] = {"string", "dup", nullptr};
  FuncRecord* a = DeclareBuiltin(t.p, nullptr, first, 48, nullptr);
  FuncRecord* b = DeclareBuiltin(t.p, nullptr, second, 49, nullptr);
  EXPECT_EQ(t.p->funcList, b);  // the later one lies nearer the head
  EXPECT_EQ(b->next, a);
  EXPECT_EQ(a->prev, b);
  EXPECT_EQ(a->next, so);

  VarRecord* owner = DeclareExternalVariable(t.p, nullptr, "V_Sys", 27, 0);
  FuncRecord* method = DeclareBuiltin(t.p, owner, first, 50, nullptr);
  EXPECT_EQ(owner->ownFunctions, method);
  EXPECT_EQ(t.p->funcList, b);
  EXPECT_EQ(method->kind, 3);

  // A null array and an array with nothing before its end mark both give null and link nothing, as
  // the dump below confirms.
  EXPECT_EQ(DeclareBuiltin(t.p, nullptr, nullptr, 1, nullptr), nullptr);
  const char* empty[] = {nullptr};
  EXPECT_EQ(DeclareBuiltin(t.p, nullptr, empty, 1, nullptr), nullptr);

  // The dump also shows that the method of V_Sys is not among the parser's functions.
  EXPECT_EQ(DumpParser(t.p).substr(DumpParser(t.p).find("functions:")),
            "functions:\n"
            "  dup kind=3 ret=7 params=() locals=()\n"
            "  dup kind=3 ret=6 params=(? type=6) locals=()\n"
            "  sizeof kind=7 ret=6 params=() locals=()\n"
            "classes:\n"
            "  TThread kind=1 id=2 forward\n");
}

// Without an owner the variable goes to the head of externVars; with one it goes to the owner's
// ownVariables and externVars keeps its head.
TEST(DeclareExternalVariable, OwnerListOrExternals) {
  Parser t;
  VarRecord* a = DeclareExternalVariable(t.p, nullptr, "a", 6, 11);
  VarRecord* b = DeclareExternalVariable(t.p, nullptr, "b", 7, -3);
  EXPECT_EQ(t.p->externVars, b);
  EXPECT_EQ(b->next, a);
  EXPECT_EQ(a->prev, b);
  EXPECT_EQ(b->storage, 22);
  EXPECT_EQ(b->externalValue, -3);
  EXPECT_EQ(b->owner, nullptr);
  VarRecord* owner = DeclareExternalVariable(t.p, nullptr, "ns", 27, 0);
  VarRecord* member = DeclareExternalVariable(t.p, owner, "m", 5, 4);
  EXPECT_EQ(owner->ownVariables, member);
  EXPECT_EQ(member->owner, owner);
  EXPECT_EQ(t.p->externVars, owner);
  // The name is copied, not borrowed: changing the caller's string afterwards must not show in the
  // record.
  std::string name = "temporary";
  VarRecord* copy = DeclareExternalVariable(t.p, nullptr, name.c_str(), 6, 0);
  name[0] = 'X';
  EXPECT_STREQ(copy->name, "temporary");
  int64_t kind = 0;
  // The search finds "a" although three later variables lie nearer the head. kind starts at 0, so
  // the 22, the storage of an external variable, must come from the call.
  EXPECT_EQ(DeclareOrFindVariable(t.p, "a", &kind, 0), a);
  EXPECT_EQ(kind, 22);
}

// Like Param but without isConst, since the test expects 0 there for every parameter of a class
// header.
struct HeaderParam {
  int64_t storage;
  int64_t type;
  int64_t offset;
};

// Here the signature is a single string that the parser splits itself. For a pointer return,
// returnType is 769, returnPointee is the type pointed to and returnLevel counts the stars:
// "string **" gives 769, 7 and 2.
struct HeaderCase {
  const char* signature;
  const char* name;
  int64_t returnType;
  int64_t returnPointee;
  int64_t returnLevel;
  std::vector<HeaderParam> params;
  int64_t variadicKind;
  int64_t variadicVariants;
};

// Parameter offsets start at 24, and a "string ptr" takes 16 bytes: after one at 32 the next
// parameter lies at 48. A parameter passed by value has storage 0 when it is the last word and -1
// when another word follows, even an unknown one. An unknown parameter type ends the list but
// keeps the method: "int f int bogus int" has one parameter. The variadic kinds differ from those
// in kBuiltins: "... ptr" is 4 here and 2 there.
const HeaderCase kHeaders[] = {
    {"int GetNumOfMonitors", "GetNumOfMonitors", 6, 0, 0, {}, 0, 0},
    {"int GetMonResolution int ptr int ptr int ptr", "GetMonResolution", 6, 0, 0,
     {{19, 6, 24}, {19, 6, 32}, {19, 6, 40}}, 0, 0},
    {"int WinRegSetKeyValue int ptr string ptr variant ptr", "WinRegSetKeyValue", 6, 0, 0,
     {{19, 6, 24}, {19, 7, 32}, {19, 8, 48}}, 0, 0},
    {"int Get int ptr object", "Get", 6, 0, 0, {{19, 6, 24}, {0, 10, 32}}, 0, 0},
    {"int Set int string ptr", "Set", 6, 0, 0, {{-1, 6, 24}, {19, 7, 32}}, 0, 0},
    {"DWORD* Buf", "Buf", 769, 259, 1, {}, 0, 0},
    {"string **   Name2  ", "Name2", 769, 7, 2, {}, 0, 0},
    {"int f ... ptr", "f", 6, 0, 0, {}, 4, 0},
    {"int f int ...variant", "f", 6, 0, 0, {{-1, 6, 24}}, 1, 1},
    {"int f ...variant int", "f", 6, 0, 0, {}, 2, 1},
    {"int f int ", "f", 6, 0, 0, {{0, 6, 24}}, 0, 0},
    {"int f int  string", "f", 6, 0, 0, {{-1, 6, 24}, {0, 7, 32}}, 0, 0},
    {"int f int* string", "f", 6, 0, 0, {{769, 6, 24}, {0, 7, 32}}, 0, 0},
    {"int f QWORD BYTE", "f", 6, 0, 0, {{-1, 260, 24}, {0, 257, 32}}, 0, 0},
    {"int f int bogus int", "f", 6, 0, 0, {{-1, 6, 24}}, 0, 0},
};

TEST(DeclareClassHeader, MethodsWithSlotsAndParameterOffsets) {
  Parser t;
  std::vector<uint64_t> methods;
  for (const HeaderCase& h : kHeaders) {
    // The method table is a flat run of word pairs, the first word being the address of the
    // signature. A pair of zeros ends it.
    methods.push_back(reinterpret_cast<uint64_t>(h.signature));
    methods.push_back(0x77);
  }
  methods.push_back(0);
  methods.push_back(0);
  ClassTableEntry entry{};
  entry.Name = "V_Test";
  entry.Methods = methods.data();
  const int64_t count = t.p->classCount;
  ASSERT_EQ(DeclareClassHeader(t.p, &entry), 1);
  ClassRecord* c = t.p->classList;
  EXPECT_EQ(c->kind, 2);
  EXPECT_EQ(c->name, entry.Name);  // borrowed
  EXPECT_EQ(c->number, count + 1);
  EXPECT_EQ(t.p->classCount, count + 1);

  // Newest first: the last signature heads the list.
  std::vector<FuncRecord*> inOrder;
  // Inserting at the front turns the list round again, so inOrder[i] belongs to kHeaders[i].
  for (FuncRecord* f = c->methods; f != nullptr; f = f->next) inOrder.insert(inOrder.begin(), f);
  ASSERT_EQ(inOrder.size(), std::size(kHeaders));
  for (size_t i = 0; i < inOrder.size(); ++i) {
    const HeaderCase& h = kHeaders[i];
    const FuncRecord* f = inOrder[i];
    SCOPED_TRACE(h.signature);
    EXPECT_STREQ(f->name, h.name);
    EXPECT_EQ(f->virtualKind, 1);
    // Slots are numbered from 1 in table order, not in the order of the list.
    EXPECT_EQ(f->virtualNumber, static_cast<int64_t>(i + 1));
    EXPECT_EQ(f->id, -1);
    EXPECT_EQ(f->returnType, h.returnType);
    EXPECT_EQ(f->returnPointee, h.returnPointee);
    EXPECT_EQ(f->returnLevel, h.returnLevel);
    EXPECT_EQ(f->variadicKind, h.variadicKind);
    EXPECT_EQ(f->variadicVariants, h.variadicVariants);
    // The total stays 0 for these methods even when their parameters have offsets, unlike that of
    // a built-in.
    EXPECT_EQ(f->paramBytes, 0);
    size_t k = 0;
    for (const VarRecord* v = f->params; v != nullptr; v = v->next, ++k) {
      ASSERT_LT(k, h.params.size());
      EXPECT_EQ(v->storage, h.params[k].storage) << k;
      EXPECT_EQ(v->type, h.params[k].type) << k;
      EXPECT_EQ(v->offset, h.params[k].offset) << k;
      EXPECT_EQ(v->isConst, 0);
      // An object parameter (type 10) carries a pointer with all bits set. It is a mark and not a
      // record, so it must not be followed.
      EXPECT_EQ(reinterpret_cast<uintptr_t>(v->classRecord), v->type == 10 ? ~uintptr_t{0} : 0u);
    }
    EXPECT_EQ(k, h.params.size());
  }
}

// The result is 0, yet the class stays at the head of the list with the methods read before the
// bad signature; "int Later" is never reached. A signature fails without a name or with an unknown
// return type, and void is refused here although DeclareBuiltin takes it.
TEST(DeclareClassHeader, AnUnreadableSignatureStopsTheClass) {
  for (const char* bad : {"int", "int   ", "bogus Get", "void Get", ""}) {
    SCOPED_TRACE(bad);
    Parser t;
    const uint64_t methods[] = {reinterpret_cast<uint64_t>("int Good"), 0,
                                reinterpret_cast<uint64_t>(bad),        0,
                                reinterpret_cast<uint64_t>("int Later"), 0,
                                0,                                      0};
    ClassTableEntry entry{};
    entry.Name = "V_Bad";
    entry.Methods = methods;
    EXPECT_EQ(DeclareClassHeader(t.p, &entry), 0);
    ClassRecord* c = t.p->classList;
    EXPECT_EQ(c->name, entry.Name);
    ASSERT_NE(c->methods, nullptr);
    EXPECT_STREQ(c->methods->name, "Good");
    EXPECT_EQ(c->methods->next, nullptr);
  }
  Parser t;
  // A class with no method table at all is valid: the result is 1 and the method list is empty.
  ClassTableEntry none{};
  none.Name = "V_Empty";
  EXPECT_EQ(DeclareClassHeader(t.p, &none), 1);
  EXPECT_EQ(t.p->classList->methods, nullptr);
}

// The registry that DeclareBinaryClasses makes on first use, with a class
// registered into it for the test.
struct RegisteredPlugin {
  // The registry comes first because members are initialised in the order they are declared and
  // the constructor body uses it.
  PluginRegistry* registry = EnsurePluginRegistry();
  PluginClassRecord record{};
  const uint64_t methods[4] = {reinterpret_cast<uint64_t>("int Ping int"), 0, 0, 0};
  RegisteredPlugin() {
    record.entry.Name = "V_Plugged";
    record.entry.Methods = methods;
    // The registry then points into this object, so the object must stay where it is until the
    // destructor has unlinked it.
    record.next = registry->classes;
    registry->classes = &record;
  }
  // Restores the head the constructor found. This relies on record still being the head at that
  // point.
  ~RegisteredPlugin() { registry->classes = record.next; }
};

// The ids show the order: TThread has 2, the entries get 3 and 4 as they stand in the array, and
// the registry's class follows with 5. The dump lists the newest first.
TEST(DeclareBinaryClasses, EngineClassesThenThoseOfTheRegistry) {
  Parser t;
  RegisteredPlugin plugin;
  const uint64_t methods[] = {reinterpret_cast<uint64_t>("int GetX"), 0, 0, 0};
  ClassTableEntry one{};
  one.Name = "V_One";
  one.Methods = methods;
  ClassTableEntry two{};
  two.Name = "V_Two";
  const ClassTableEntry* entries[] = {&one, &two, nullptr};
  EXPECT_EQ(DeclareBinaryClasses(t.p, entries), 1);
  EXPECT_EQ(EnsurePluginRegistry(), plugin.registry);  // made once
  const std::string dump = DumpParser(t.p);
  EXPECT_EQ(dump.substr(dump.find("classes:")),
            "classes:\n"
            "  V_Plugged kind=2 id=5 methods=(Ping)\n"
            "  V_Two kind=2 id=4\n"
            "  V_One kind=2 id=3 methods=(GetX)\n"
            "  TThread kind=1 id=2 forward\n");
  // The engine's array may be null; the call still succeeds.
  EXPECT_EQ(DeclareBinaryClasses(t.p, nullptr), 1);
}

// The return value is 0 here and also for a library that cannot be opened, so only the class list
// and headerLibraries tell whether anything was declared.
TEST(DeclareHeaderLibrary, TheLibrarysClassesAndItsNode) {
  Parser t;
  const std::string path = ZAV_TEST_HEADER_PLUGIN;
  EXPECT_EQ(DeclareHeaderLibrary(t.p, path.c_str()), 0);
  const std::string dump = DumpParser(t.p);
  EXPECT_EQ(dump.substr(dump.find("classes:")),
            "classes:\n"
            "  V_PlugTwo kind=2 id=4\n"
            "  V_PlugOne kind=2 id=3 methods=(GetMonResolution, GetNumOfMonitors)\n"
            "  TThread kind=1 id=2 forward\n");
  ASSERT_NE(t.p->headerLibraries, nullptr);
  // The node keeps the caller's pointer and makes no copy, so the string has to outlive every use
  // of the node.
  EXPECT_EQ(t.p->headerLibraries->path, path.c_str());
  EXPECT_EQ(t.p->headerLibraries->length, static_cast<int64_t>(path.size()));
  EXPECT_EQ(t.p->headerLibraries->next, nullptr);
  // A path already declared is not recognised: the second call adds another node.
  EXPECT_EQ(DeclareHeaderLibrary(t.p, path.c_str()), 0);
  EXPECT_NE(t.p->headerLibraries->next, nullptr);  // pushed at the head
}

TEST(DeclareHeaderLibrary, MissingLibrariesAndHeadersArePassedOverSilently) {
  Parser t;
  // Both output streams are captured, since "silently" means that neither may receive any text.
  StdoutCapture out;
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(DeclareHeaderLibrary(t.p, "/nonexistent/libnothing.so"), 0);
  EXPECT_EQ(DeclareHeaderLibrary(t.p, "libc.so.6"), 0);  // opens, exports no "header"
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(out.text(), "");
  EXPECT_EQ(t.p->headerLibraries, nullptr);
  EXPECT_EQ(t.p->classList->nextClass, nullptr);  // TThread alone
}

// A library without "header" is closed again: afterwards it is no longer
// loaded, while one with a header stays open for its classes' routines.
TEST(DeclareHeaderLibrary, ALibraryWithoutHeaderIsClosed) {
  Parser t;
  const char* plain = ZAV_TEST_PLAIN_LIBRARY;
  // With RTLD_NOLOAD, dlopen loads nothing and returns a handle only if the library is already in
  // the process. A null result here is what gives the same check after the loop its meaning.
  ASSERT_EQ(dlopen(plain, RTLD_LAZY | RTLD_NOLOAD), nullptr);  // not loaded before
  // dlopen counts references, so a single call that failed to close its handle would keep the
  // library loaded.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(DeclareHeaderLibrary(t.p, plain), 0);
  void* still = dlopen(plain, RTLD_LAZY | RTLD_NOLOAD);
  EXPECT_EQ(still, nullptr);
  // A successful RTLD_NOLOAD call takes a reference too, which has to be given back.
  if (still != nullptr) dlclose(still);
  EXPECT_EQ(t.p->headerLibraries, nullptr);

  const char* plugin = ZAV_TEST_HEADER_PLUGIN;
  EXPECT_EQ(DeclareHeaderLibrary(t.p, plugin), 0);
  void* kept = dlopen(plugin, RTLD_LAZY | RTLD_NOLOAD);
  EXPECT_NE(kept, nullptr);
  // Drops only the reference this check took; the one held for the declared classes remains.
  if (kept != nullptr) dlclose(kept);
}

}  // namespace
}  // namespace zav::frontend_test
