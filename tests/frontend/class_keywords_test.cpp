// The class keywords, linkage words, native and interface, the shader
// kinds, the member modifiers, the access and calling-convention words,
// this, this_obj, this_only_flag and attrib, through the real parser (and,
// for the refusals of a word in a given context, through the handler).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frontend/frontend.h"
#include "frontend/front_context.h"
#include "tests/frontend/class_test_util.h"
#include "tests/frontend/decl_test_util.h"
#include "tests/frontend/frontend_test_util.h"
#include "tests/frontend/parse_dump.h"

namespace zav::frontend_test {
namespace {

using Messages = std::vector<std::string>;

struct ClassRow {
  const char* source;
  const char* name;      // the class looked at
  const char* line;      // its ClassLine
  Messages messages;
};

void ExpectClasses(const ClassRow* rows, size_t n, uint64_t native = 0) {
  for (size_t i = 0; i < n; ++i) {
    ClassSource s(rows[i].source, native);
    EXPECT_EQ(ClassLine(s.Class(rows[i].name)), rows[i].line) << rows[i].source;
    EXPECT_EQ(s.f.messages, rows[i].messages) << rows[i].source;
    EXPECT_EQ(s.p()->frontContext->DeclWords.unionPending |
                  s.p()->frontContext->DeclWords.arStructPending |
                  s.p()->frontContext->DeclWords.nativeClassPending,
              0u)
        << rows[i].source;
  }
}

// The kind of each keyword, cpp_mode's class, the flags of union,
// ar_struct and native, the linkage words, and the class ids that only
// class and nclass take (TThread has 2).
TEST(ClassKeywords, KindsFlagsAndLinkage) {
  const ClassRow rows[] = {
      {"class A { };", "A", "A kind=1 id=3", {}},
      {"cpp_mode 1\nclass A { };", "A", "A kind=4 id=3", {}},
      {"nclass A { };", "A", "A kind=4 id=3", {}},
      {"struct S { int a; };", "S", "S kind=6 members=(a:1)", {}},
      {"union U { int a; float b; };", "U", "U kind=6 union members=(a:1, b:1)", {}},
      {"ar_struct R { int a; };", "R", "R kind=6 arena members=(a:1)", {}},
      {"property P { };", "P", "P kind=0", {}},
      {"namespace M { int a; }", "M", "M kind=7 members=(a:1)", {}},
      {"native class N { };", "N", "N kind=1 id=3 native", {}},
      {"header class A { };", "A", "A kind=1 id=3 mod=1", {}},
      {"hdr_rnt class A { };", "A", "A kind=1 id=3 mod=2", {}},
      {"shared class A { };", "A", "A kind=1 id=3 mod=4", {}},
      {"header header class A { };", "A", "A kind=1 id=3 mod=1", {"error: Unexpected 'header'"}},
      {"class A { }; struct S { }; nclass N { }; namespace M { }", "N", "N kind=4 id=4", {}},
  };
  ExpectClasses(rows, sizeof rows / sizeof rows[0]);
  // In native code every class is native.
  const ClassRow native[] = {{"class A { };", "A", "A kind=1 id=3 native", {}}};
  ExpectClasses(native, 1, 1);
}

// The word native is consumed and makes no item; interface is accepted
// anywhere and does nothing.
TEST(ClassKeywords, NativeAndInterfaceLeaveNoItems) {
  ClassSource s("native class N { };\ninterface x = (interface 1);");
  EXPECT_EQ(s.f.Tree(), "tree:\n  stmt @2: 1282:x = ( 1@1 )@1\n");
  EXPECT_TRUE(s.f.messages.empty());
}

// A class keyword where no declaration may start is refused with the one
// message of every class keyword; only declStart changed. A refused union
// still leaves its flag for the next class record.
TEST(ClassKeywords, WhereAClassKeywordIsRefused) {
  using Handler = int64_t (*)(TSyntax*, IrpNode*);
  for (Handler h : {&OnClass, &OnNClass, &OnStruct, &OnProperty, &OnNamespace}) {
    TestParser t;
    PushContext(t.s(), t.p->bracketContext, 0);
    t.s()->offset = 10;
    EXPECT_EQ(h(t.s(), nullptr), ScanError);
    EXPECT_EQ(t.messages, Messages{"Unexpected 'class'"});
    EXPECT_EQ(t.s()->context, t.p->bracketContext);
    EXPECT_EQ(t.p->conditionFlag, 0u);
    EXPECT_NE(t.p->declStart, 0u);
  }
  ClassSource s("x = (union);\nstruct S { };");
  ASSERT_FALSE(s.f.messages.empty());
  EXPECT_EQ(s.f.messages[0], "error: Unexpected 'class'");
  EXPECT_EQ(ClassLine(s.Class("S")), "S kind=6 union");
}

// Inside typedef a class keyword pushes nothing: the typedef's data word
// turns from 0 to 1, and a second class keyword there is refused.
TEST(ClassKeywords, InsideTypedef) {
  TestParser t;
  PushContext(t.s(), t.p->ctxTypedef, 0);
  t.s()->offset = 6;
  EXPECT_EQ(OnStruct(t.s(), nullptr), ScanDone);
  EXPECT_EQ(t.s()->context, t.p->ctxTypedef);
  EXPECT_EQ(t.s()->contextData, 1u);
  EXPECT_EQ(t.p->conditionFlag, static_cast<uint64_t>(kClassDeclPending));
  EXPECT_EQ(t.p->classKind, 6);
  EXPECT_EQ(t.p->declStart, 0u);
  EXPECT_EQ(OnClass(t.s(), nullptr), ScanError);
  EXPECT_EQ(t.messages, Messages{"Unexpected 'class'"});
}

// Native code: struct, union and ar_struct where no declaration can start
// are consumed; the next word is a tag, and no flag is left.
TEST(ClassKeywords, NativeStructTagsInExpressions) {
  using Handler = int64_t (*)(TSyntax*, IrpNode*);
  for (Handler h : {&OnStruct, &OnUnion, &OnArStruct}) {
    TestParser t;
    t.p->nativeMode = 1;
    PushContext(t.s(), t.p->bracketContext, 0);
    EXPECT_EQ(h(t.s(), nullptr), ScanDone);
    EXPECT_EQ(t.p->frontContext->DeclWords.elaboratedTag, 1u);
    EXPECT_EQ(
        t.p->frontContext->DeclWords.unionPending | t.p->frontContext->DeclWords.arStructPending,
        0u);
    EXPECT_EQ(t.p->conditionFlag, 0u);
    EXPECT_EQ(t.s()->context, t.p->bracketContext);
    EXPECT_TRUE(t.messages.empty());
    t.p->frontContext->DeclWords.elaboratedTag = 0;
  }
  // Where a declaration may start the keyword declares as usual.
  ClassSource s("struct Node { int v; };", 1);
  EXPECT_EQ(ClassLine(s.Class("Node")), "Node kind=6 native members=(v:1)");
}

// The linkage words stand only at the statement level.
TEST(ClassKeywords, LinkageWordsOutsideTheStatementLevel) {
  const std::pair<int64_t (*)(TSyntax*, IrpNode*), const char*> words[] = {
      {&OnHeader, "Unexpected 'header'"},
      {&OnHdrRnt, "Unexpected 'hdr_rnt'"},
      {&OnBody, "Unexpected 'body'"},
      {&OnShared, "Unexpected 'shared'"},
  };
  for (const auto& [handler, message] : words) {
    TestParser t;
    PushContext(t.s(), t.p->operandContext, 0);
    EXPECT_EQ(handler(t.s(), nullptr), ScanError);
    EXPECT_EQ(t.messages, Messages{message});
    EXPECT_EQ(t.s()->context, t.p->operandContext);
  }
}

// ---- Shader kinds ------------------------------------------------------------------

TEST(ShaderKinds, TheFiveWordsDeclareTheSameShader) {
  ClassSource light("light L(vector P) { }");
  EXPECT_EQ(light.f.Tree(), "tree:\n  shader @1: 25:L\n    stmt @1\n    stmt @1: decl:_\n");
  for (const char* word : {"surface", "displacement", "volume", "imager"}) {
    ClassSource s((std::string(word) + " L(vector P) { }").c_str());
    EXPECT_EQ(s.f.Tree(), light.f.Tree()) << word;
    ASSERT_NE(s.p()->funcList, nullptr);
    EXPECT_STREQ(s.p()->funcList->name, "L");
    EXPECT_TRUE(s.f.messages.empty());
  }
  const std::pair<int64_t (*)(TSyntax*, IrpNode*), const char*> words[] = {
      {&OnLight, "Unexpected 'light'"},   {&OnSurface, "Unexpected 'surface'"},
      {&OnDisplacement, "Unexpected 'displacement'"}, {&OnVolume, "Unexpected 'volume'"},
      {&OnImager, "Unexpected 'imager'"},
  };
  for (const auto& [handler, message] : words) {
    TestParser t;
    PushContext(t.s(), t.p->bracketContext, 0);
    EXPECT_EQ(handler(t.s(), nullptr), ScanError);
    EXPECT_EQ(t.messages, Messages{message});
    EXPECT_EQ(t.p->conditionFlag, 0u);
  }
}

// ---- Member modifiers --------------------------------------------------------------

struct MethodRow {
  const char* source;
  int64_t virtualKind;
  int sealed;
  Messages messages;
};

TEST(MemberModifiers, VirtualContainerAndSealed) {
  const MethodRow rows[] = {
      {"class C { virtual void f(); };", 1, 0, {}},
      {"class C { container void f(); };", 2, 0, {}},
      {"class C { virtual virtual void f(); };", 1, 0, {}},
      {"class C { virtual container void f(); };", 1, 0, {"error: Unexpected 'virtual'"}},
      {"class C { container virtual void f(); };", 2, 0, {"error: Unexpected 'virtual'"}},
      {"class C { sealed int f(); };", 0, 1, {}},
      {"nclass C { sealed int f(); };", 0, 0, {"error: Unexpected 'sealed'"}},
      {"struct C { sealed int f(); };", 0, 0, {"error: Unexpected 'sealed'"}},
  };
  for (const MethodRow& row : rows) {
    ClassSource s(row.source);
    ClassRecord* c = s.Class("C");
    ASSERT_NE(c, nullptr) << row.source;
    ASSERT_NE(c->methods, nullptr) << row.source;
    EXPECT_EQ(c->methods->virtualKind, row.virtualKind) << row.source;
    EXPECT_EQ(c->methods->sealed, row.sealed) << row.source;
    EXPECT_EQ(s.f.messages, row.messages) << row.source;
  }
  ClassSource outside("sealed int f();");
  EXPECT_EQ(outside.f.messages, Messages{"error: Unexpected 'sealed'"});
}

// virtual records where the declaration began: the keyword's first byte.
TEST(MemberModifiers, VirtualRecordsTheDeclarationStart) {
  ParseFixture f;
  f.parser->driverCompile = 1;
  f.Parse("  virtual");
  EXPECT_EQ(f.parser->declStart, 2u);
  EXPECT_EQ(f.parser->memberVirtual, 1u);
}

// process_content opens a call-like item in a container function's body.
TEST(MemberModifiers, ProcessContent) {
  ClassSource s("class C { container int f(); };\nint C::f() { process_content(1, 2); }");
  EXPECT_TRUE(s.f.messages.empty());
  ClassRecord* c = s.Class("C");
  ASSERT_NE(c, nullptr);
  FuncRecord* f = c->methods;
  ASSERT_NE(f, nullptr);
  ASSERT_NE(f->bodyFirst, nullptr);
  ExprOperand* item = f->bodyFirst->items;
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(item->base.parsedKind, ItemOpen);
  EXPECT_EQ(item->operandKind, 0x800);
  EXPECT_EQ(ItemRecord(item), reinterpret_cast<uint64_t>(f));
  EXPECT_EQ(item->base.count, -1);
  EXPECT_EQ(DumpItems(item), "f( 1@1 ,@1 2@1 )@1");

  for (const char* source : {"int g() { process_content(1); }", "process_content(1);",
                             "class C { container int f(); };\nint C::f() { x = (process_content(1)); }"}) {
    ClassSource refused(source);
    ASSERT_FALSE(refused.f.messages.empty()) << source;
    EXPECT_EQ(refused.f.messages[0], "error: Unexpected 'process_content'") << source;
  }
}

// ---- Access words ------------------------------------------------------------------

// Base-list entries take their access word; labels and one-member prefixes
// set the members' access; each word has its own class condition.
TEST(AccessWords, LabelsPrefixesAndBaseLists) {
  const ClassRow rows[] = {
      {"class B1 { }; class B2 { }; class B3 { };\n"
       "class D : public B1, private B2, protected B3 { };",
       "D", "D kind=1 id=6 bases=(B1:1, B2:3, B3:2)", {}},
      {"class C { int a; private: int b; protected: int c; public int d; int e; };", "C",
       "C kind=1 id=3 members=(a:1, b:3, c:2, d:1, e:2)", {}},
      {"nclass N { public: int a; private: int b; };", "N", "N kind=4 id=3 members=(a:1, b:1)",
       {"error: Unexpected 'private'"}},
      {"struct S { public: int a; };", "S", "S kind=6 members=(a:1)", {"error: Unexpected 'public'"}},
  };
  ExpectClasses(rows, sizeof rows / sizeof rows[0]);
  // protected stands anywhere at the statement level.
  ClassSource outside("protected:\nint x;");
  EXPECT_TRUE(outside.f.messages.empty());
  // An access word where neither a base entry nor a member may follow.
  const std::pair<int64_t (*)(TSyntax*, IrpNode*), const char*> words[] = {
      {&OnPublic, "Unexpected 'public'"},
      {&OnProtected, "Unexpected 'protected'"},
      {&OnPrivate, "Unexpected 'private'"},
  };
  for (const auto& [handler, message] : words) {
    TestParser t;
    PushContext(t.s(), t.p->bracketContext, 0);
    EXPECT_EQ(handler(t.s(), nullptr), ScanError);
    EXPECT_EQ(t.messages, Messages{message});
  }
}

// ---- Calling conventions and function marks ------------------------------------------

struct ConventionRow {
  const char* source;
  uint64_t callConv;
  uint64_t textStart;  // offset of the statement's start in the source
};

TEST(ConventionWords, TheFunctionsWordAndTheStatementStart) {
  const ConventionRow rows[] = {
      {"  __cdecl int f();", 2, 2},
      {"  __stdcall int f();", 3, 2},
      {"  naked __cdecl int f();", 0x4002, 8},
      {"  __naked int f();", 0x4000, 14},
      {"  __safe int f();", 0x8000, 13},
      {"  naked m_stack int f();", 1, 2},
  };
  for (const ConventionRow& row : rows) {
    ClassSource s(row.source);
    FuncRecord* f = s.p()->funcList;
    ASSERT_NE(f, nullptr) << row.source;
    EXPECT_STREQ(f->name, "f");
    EXPECT_EQ(f->callConv, row.callConv) << row.source;
    EXPECT_EQ(s.p()->stmtTextStart, s.p()->sourceStart + row.textStart) << row.source;
    EXPECT_TRUE(s.f.messages.empty()) << row.source;
    EXPECT_EQ(s.p()->callConv, 0u) << row.source;  // the statement end cleared it
  }
}

TEST(ConventionWords, SlotsAndFunctionPointers) {
  ClassSource slot("__slot 7 int f();");
  ASSERT_NE(slot.p()->funcList, nullptr);
  EXPECT_EQ(slot.p()->funcList->slot, 7);
  EXPECT_TRUE(slot.f.messages.empty());
  // f_ptr's pointee is its keyword node's payload.
  ClassSource fptr("f_ptr");
  EXPECT_EQ(fptr.p()->pendingType, 0x500);
  EXPECT_EQ(fptr.p()->pendingPointee, TypeCode::Variant);
}

// Outside the statement level each word is refused with its own message;
// inside the braces of DLL_LoadFunctions the three conventions are
// consumed without effect.
TEST(ConventionWords, Refusals) {
  const std::pair<int64_t (*)(TSyntax*, IrpNode*), const char*> words[] = {
      {&OnMStack, "Unexpected 'm_stack'"},   {&OnCdecl, "Unexpected '__cdecl'"},
      {&OnStdcall, "Unexpected '__stdcall'"}, {&OnNaked, "Unexpected '__naked'"},
      {&OnSafe, "Unexpected '__safe'"},       {&OnSlot, "Unexpected '__slot'"},
      {&OnFunctionPointer, "Unexpected function pointer prefix"},
  };
  for (const auto& [handler, message] : words) {
    TestParser t;
    PushContext(t.s(), t.p->bracketContext, 0);
    EXPECT_EQ(handler(t.s(), nullptr), ScanError);
    EXPECT_EQ(t.messages, Messages{message});
    EXPECT_EQ(t.p->callConv, 0u);
  }
  for (auto handler : {&OnMStack, &OnCdecl, &OnStdcall}) {
    TestParser t;
    t.p->dllState = kDllBlockBraces;
    PushContext(t.s(), t.p->bracketContext, 0);
    EXPECT_EQ(handler(t.s(), nullptr), ScanDone);
    EXPECT_TRUE(t.messages.empty());
    EXPECT_EQ(t.p->callConv, 0u);
  }
}

// ---- this, this_obj, this_only_flag ------------------------------------------------------

// The method body of a class C with the member x, and the statements of
// the body.
std::string MethodBody(const char* statements, Messages* messages = nullptr) {
  ClassSource s((std::string("class C { int x; int f(); };\nint C::f() { ") + statements + " }").c_str());
  if (messages != nullptr) *messages = s.f.messages;
  ClassRecord* c = s.Class("C");
  if (c == nullptr || c->methods == nullptr) return "(no method)";
  return DumpTree(c->methods->bodyFirst);
}

TEST(ThisWords, TheMemberAfterThis) {
  Messages messages;
  EXPECT_EQ(MethodBody("y = this->x; z = $this->x;", &messages),
            "  stmt @2: 1282:y = 13:x\n  stmt @2: 1282:z = 13:x\n");
  EXPECT_TRUE(messages.empty());
  MethodBody("y = this--x;", &messages);
  ASSERT_FALSE(messages.empty());
  EXPECT_EQ(messages[0], "error: Unexpected 'this'");
  MethodBody("y = this>x;", &messages);
  ASSERT_FALSE(messages.empty());
  EXPECT_EQ(messages[0], "error: Unexpected 'this'");
  // this and this_obj need a method body.
  for (const char* source : {"int g() { y = this->x; }", "y = this->x;",
                             "class C { int x; int y = this->x; };"}) {
    ClassSource s(source);
    ASSERT_FALSE(s.f.messages.empty()) << source;
    EXPECT_EQ(s.f.messages[0], "error: Unexpected 'this'") << source;
  }
  for (const char* source : {"int g() { y = this_obj; }", "y = this_obj;"}) {
    ClassSource s(source);
    ASSERT_FALSE(s.f.messages.empty()) << source;
    EXPECT_EQ(s.f.messages[0], "error: Unexpected 'this_obj'") << source;
  }
}

// this with no member after it names nothing: wherever the statement,
// an argument or a bracket ends right after it, it is refused (a bare
// return once took "return this;" for "return;"), and the same
// statements with this_obj are accepted.
TEST(ThisWords, ThisWithoutMemberIsRefused) {
  const char* kRefused =
      "error: Unexpected 'this' without a member (this->name); the object itself is this_obj";
  for (const char* statements : {"return this;", "return $this;", "y = this;", "this;", "g(this);",
                                 "g(this, 1);", "g(1, this);", "return (this);"}) {
    Messages messages;
    MethodBody(statements, &messages);
    ASSERT_FALSE(messages.empty()) << statements;
    EXPECT_EQ(messages[0], kRefused) << statements;
  }
  for (const char* statements : {"return this_obj;", "y = this_obj;", "g(this_obj, 1);",
                                 "return this->x;", "g(this->x);"}) {
    Messages messages;
    MethodBody(statements, &messages);
    EXPECT_TRUE(messages.empty()) << statements << ": " << (messages.empty() ? "" : messages[0]);
  }
}

// Every this_obj refers to the one this-object variable (type 31).
TEST(ThisWords, ThisObjIsOneVariable) {
  ClassSource s("class C { int f(); };\nint C::f() { Register(this_obj); y = this_obj; }");
  EXPECT_TRUE(s.f.messages.empty());
  ClassRecord* c = s.Class("C");
  ASSERT_NE(c, nullptr);
  const BlockNode* first = c->methods->bodyFirst;
  ASSERT_NE(first, nullptr);
  ASSERT_NE(first->next, nullptr);
  EXPECT_EQ(DumpItems(first->items), "Register( 13:?@1 )@1");
  const ExprOperand* a = first->items->listNext;
  const ExprOperand* b = first->next->itemsLast;
  ASSERT_NE(s.p()->frontContext->Decl.thisObjectVar, nullptr);
  EXPECT_EQ(ItemRecord(const_cast<ExprOperand*>(a)),
            reinterpret_cast<uint64_t>(s.p()->frontContext->Decl.thisObjectVar));
  EXPECT_EQ(ItemRecord(const_cast<ExprOperand*>(b)),
            reinterpret_cast<uint64_t>(s.p()->frontContext->Decl.thisObjectVar));
  EXPECT_EQ(a->operandKind, 13);
  EXPECT_EQ(a->base.parsedKind, ItemNamed);
  EXPECT_EQ(s.p()->frontContext->Decl.thisObjectVar->type, 31);
}

// this_only_flag stands at the statement level only and stays; the word
// after this-> is read with it cleared, and it comes back afterwards.
TEST(ThisWords, ThisOnlyFlag) {
  ClassSource s("this_only_flag\nint x;");
  EXPECT_EQ(s.p()->thisOnly, 1u);
  EXPECT_TRUE(s.f.messages.empty());
  ClassSource refused("x = (this_only_flag);");
  EXPECT_EQ(refused.p()->thisOnly, 0u);
  ASSERT_FALSE(refused.f.messages.empty());
  EXPECT_EQ(refused.f.messages[0], "error: Unexpected flag");

  TestParser t;
  t.p->currentClass = AddClass(t.p, "C");
  t.p->currentFunction = AddFunction(t.p, "f");
  AddMember(t.p->currentClass, "x");
  t.p->thisOnly = 1;
  PushContext(t.s(), t.p->ctxThisMember, 2);
  EXPECT_EQ(detect_request_type(t.s(), nullptr, "x", 1), ScanDone);
  EXPECT_EQ(t.p->thisOnly, 1u);
  EXPECT_EQ(DumpItem(t.p->ItemLast()), "13:x");
  // A word after this that "->" did not announce.
  PushContext(t.s(), t.p->ctxThisMember, 0);
  EXPECT_EQ(detect_request_type(t.s(), nullptr, "x", 1), ScanError);
  EXPECT_EQ(t.messages, Messages{"Unexpected 'this' (x)"});
  t.p->currentFunction = nullptr;
}

// ---- attrib ----------------------------------------------------------------------------

TEST(Attributes, NamesAndValuesGoToTheNextRecord) {
  ClassSource s(
      "class attrib(db_col, people) Person { variant attrib(db, d_string) Name; "
      "int attrib(label, \"A text\") Age; };");
  EXPECT_TRUE(s.f.messages.empty());
  ClassRecord* person = s.Class("Person");
  ASSERT_NE(person, nullptr);
  EXPECT_EQ(AttributesText(AttributesOf(person->attributes)), "db_col=people");
  ASSERT_NE(person->membersFirst, nullptr);
  EXPECT_EQ(AttributesText(AttributesOf(person->membersFirst->attributes)), "db=d_string");
  EXPECT_EQ(AttributesText(AttributesOf(person->membersLast->attributes)), "label=A text");
  EXPECT_EQ(s.p()->pendingAttribs, nullptr);
}

// attrib needs a class or structure declaration; inside the list a word
// where neither the name nor the value is expected is refused.
TEST(Attributes, WhereAttribIsRefused) {
  for (const char* source : {"nclass N { int attrib(a, b) x; };", "namespace M { int attrib(a, b) x; }",
                             "class C { attrib(a, b) int x; };", "int attrib(a, b) x;"}) {
    ClassSource s(source);
    ASSERT_FALSE(s.f.messages.empty()) << source;
    EXPECT_EQ(s.f.messages[0], "error: Unexpected 'attrib'") << source;
  }
  ClassSource noComma("class attrib(Color Red) P { };");
  ASSERT_FALSE(noComma.f.messages.empty());
  EXPECT_EQ(noComma.f.messages[0], "error: Incorrect attrib expression (Red)");
  // A value with no attribute waiting is refused without a message.
  TestParser t;
  PushContext(t.s(), t.p->ctxAttrib, kAttribComma);
  EXPECT_EQ(detect_request_type(t.s(), nullptr, "v", 1), ScanError);
  EXPECT_TRUE(t.messages.empty());
  EXPECT_EQ(t.s()->contextData, kAttribValue);
}

}  // namespace
}  // namespace zav::frontend_test
