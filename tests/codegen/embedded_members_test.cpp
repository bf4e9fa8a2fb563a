// The constructor calls of the object members a native class layout holds
// inline: one implicit call per qualifying member, in the order of the
// member list, on the member inside the object under construction.
#include <gtest/gtest.h>

#include <deque>
#include <vector>

#include "codegen/classes/classify.h"
#include "codegen/codegen.h"
#include "codegen/compile_context.h"
#include "codegen/statements/statements_context.h"
#include "codegen/functions/frames.h"
#include "codegen/statements/walk.h"
#include "codegen/statements/statements.h"
#include "compiler_fixture.h"
#include "function_fixture.h"
#include "frontend/front_context.h"

namespace zav::codegen_test {
namespace {

// A compiler whose call compiler records the calls it gets: the callee and
// the object operand as it stood during the call.
class MemberCallProbe : public TYantCompiler {
 public:
  struct Seen {
    FuncRecord* callee;
    int64_t objectKind;
    uint64_t objectValue;
    ExprOperand* arguments;
  };
  int64_t CallNode(ExprNode* call) override {
    ExprOperand* request = AsOperand(call);
    const ExprOperand* object = CallRequestObject(request);
    seen.push_back({CallRequestCallee(request), object != nullptr ? object->valueKind : -1,
                    object != nullptr ? object->valueWords[0] : 0, CallRequestArguments(request)});
    CurrentCallOperand = request;
    return 1;
  }
  std::vector<Seen> seen;
};

class EmbeddedMembers : public ::testing::Test {
 protected:
  EmbeddedMembers() : saved_(Fx().Decl.cppClassSemantics) { Fx().Decl.cppClassSemantics = 1; }
  ~EmbeddedMembers() override { Fx().Decl.cppClassSemantics = saved_; }

  // A class of kind 1 with a constructor (or without one).
  ClassRecord* Class(bool withCtor) {
    ClassRecord& c = classes_.emplace_back();
    c.kind = ClassKind::Class;
    if (withCtor) c.constructorMark = reinterpret_cast<int64_t>(&ctors_.emplace_back());
    return &c;
  }
  VarRecord* Member(ClassRecord* owner, const char* name, ClassRecord* type) {
    VarRecord& v = vars_.emplace_back();
    v.name = const_cast<char*>(name);
    v.owner = owner;
    v.type = TypeCode::Object;
    v.classRecord = type;
    VarRecord** at = &owner->membersFirst;
    while (*at != nullptr) at = &(*at)->next;
    *at = &v;
    return &v;
  }
  static void Derive(ClassRecord* cls, BaseEntry* entry, ClassRecord* base) {
    entry->classRecord = base;
    entry->next = cls->basesFirst;
    cls->basesFirst = entry;
  }

  CompilerFixture<MemberCallProbe> f;
  std::deque<ClassRecord> classes_;
  std::deque<FuncRecord> ctors_;
  std::deque<VarRecord> vars_;

 private:
  int64_t saved_;
};

TEST_F(EmbeddedMembers, TwoQualifyingMembersInListOrder) {
  ClassRecord* in = Class(true);
  ClassRecord* owner = Class(true);
  VarRecord* a = Member(owner, "a", in);
  VarRecord* b = Member(owner, "b", in);
  ConstructEmbeddedMembers(f.c, owner);
  ASSERT_EQ(f.c->seen.size(), 2u);
  for (uint64_t i = 0; i < 2; ++i) {
    EXPECT_EQ(f.c->seen[i].callee, ClassConstructor(in));
    EXPECT_EQ(f.c->seen[i].objectKind, OperandKind::Global);
    EXPECT_EQ(f.c->seen[i].arguments, nullptr);
  }
  EXPECT_EQ(f.c->seen[0].objectValue, reinterpret_cast<uint64_t>(a));
  EXPECT_EQ(f.c->seen[1].objectValue, reinterpret_cast<uint64_t>(b));
}

TEST_F(EmbeddedMembers, MembersThatAreNoInlineObjectWithAConstructorGetNoCall) {
  ClassRecord* in = Class(true);
  ClassRecord* bare = Class(false);
  ClassRecord* native = Class(true);
  native->kind = ClassKind::NativeClass;
  ClassRecord* owner = Class(true);
  Member(owner, "p", in)->level = 1;       // a pointer
  Member(owner, "row", in)->dims = 1;      // an array of objects
  Member(owner, "n", native);              // a class of kind 4
  Member(owner, "bare", bare);             // no constructor
  Member(Class(false), "other", in);       // another class's member ...
  owner->membersFirst->next->next->next->next = &vars_.back();  // ... in this list
  ConstructEmbeddedMembers(f.c, owner);
  EXPECT_TRUE(f.c->seen.empty());
}

TEST_F(EmbeddedMembers, ANameOfADirectParentIsNotConstructedAGrandparentsIs) {
  ClassRecord* in = Class(true);
  ClassRecord* grand = Class(true);
  ClassRecord* parent = Class(true);
  ClassRecord* owner = Class(true);
  Member(grand, "g", in);
  Member(parent, "p", in);
  BaseEntry up{}, top{};
  Derive(parent, &top, grand);
  Derive(owner, &up, parent);
  Member(owner, "p", in);
  VarRecord* g = Member(owner, "g", in);
  ConstructEmbeddedMembers(f.c, owner);
  ASSERT_EQ(f.c->seen.size(), 1u);
  EXPECT_EQ(f.c->seen[0].objectValue, reinterpret_cast<uint64_t>(g));
}

TEST_F(EmbeddedMembers, WithoutTheNativeClassLayoutNothingIsCalled) {
  ClassRecord* in = Class(true);
  ClassRecord* owner = Class(true);
  Member(owner, "a", in);
  Fx().Decl.cppClassSemantics = 0;
  ConstructEmbeddedMembers(f.c, owner);
  ConstructEmbeddedMembers(f.c, nullptr);
  EXPECT_TRUE(f.c->seen.empty());
}

}  // namespace
}  // namespace zav::codegen_test

namespace zav::codegen_test {
namespace {

// The GLOBAL directive: the block of the listed variables at the old end
// of the data (marker 0; per variable its name's length and bytes, a zero,
// type, offset, shared index and kind 3), then the binding call with mode,
// block offset and count pushed.
TEST(GlobalDirective, TheBlockOfTheListedVariablesAndTheBindingCall) {
  FunctionFixture s(Target::X64);
  FuncRecord* fn = s.Func("f");
  VarRecord* a = s.Local(fn, "a", TypeCode::Int);
  VarRecord* bb = s.Local(fn, "bb", TypeCode::Float);
  a->offset = 40;
  a->slot = 3;
  bb->offset = 48;
  bb->slot = 4;
  ExprOperand first{}, second{};
  ItemRecord(&first) = reinterpret_cast<uint64_t>(a);
  ItemRecord(&second) = reinterpret_cast<uint64_t>(bb);
  first.listNext = &second;
  s.c()->currentFunction = fn;
  const uint64_t block = s.c()->DataSize;
  ASSERT_EQ(CompileGlobalDirective(s.c(), &first), 1);
  ASSERT_EQ(s.c()->DataSize, block + 72);
  std::vector<uint8_t> expected = {0};
  const auto word = [&](uint64_t v) {
    for (int i = 0; i < 8; ++i) expected.push_back(static_cast<uint8_t>(v >> (8 * i)));
  };
  word(1), expected.push_back('a'), expected.push_back(0), word(TypeCode::Int), word(40), word(3);
  expected.push_back(3);
  word(2), expected.push_back('b'), expected.push_back('b'), expected.push_back(0), word(TypeCode::Float);
  word(48), word(4), expected.push_back(3);
  EXPECT_EQ(std::vector<uint8_t>(s.c()->DataBuf + block, s.c()->DataBuf + block + 72), expected);
  const std::string blockHex = Hex(reinterpret_cast<const uint8_t*>(&block), 4);
  // push 0 (mode); push block; push 2; mov rcx, [r12 + 1800]; mov rax,
  // [rcx + 112]; call rax; add rsp, 24 (the forms the encoder chooses).
  EXPECT_EQ(s.CodeHex(), "68 00 00 00 00 68 " + blockHex +
                             " 68 02 00 00 00 49 8B 8C 24 08 07 00 00 48 8B 41 70 48 FF D0 48 81 C4 18 00 00 00");
  // Measuring: nothing placed or emitted; at file scope: refused.
  s.c()->MeasurePass = 1;
  EXPECT_EQ(CompileGlobalDirective(s.c(), &first), 1);
  s.c()->MeasurePass = 0;
  EXPECT_EQ(s.c()->DataSize, block + 72);
  s.c()->currentFunction = nullptr;
  EXPECT_EQ(CompileGlobalDirective(s.c(), nullptr), 0);
  ASSERT_FALSE(s.errors().empty());
  EXPECT_NE(s.errors().back().find("Incorrect using 'GLOBAL' directive"), std::string::npos);
}

}  // namespace
}  // namespace zav::codegen_test

namespace zav::codegen_test {
namespace {

// BP: int3 or brk #0 while breakpoints are on, nothing once they are off.
TEST(Breakpoint, OneTrapPerTargetWhileBreakpointsAreOn) {
  for (const Target target : {Target::X64, Target::Arm64}) {
    for (const uint64_t off : {0u, 1u}) {
      FunctionFixture s(target);
      const uint64_t saved = Cx().Statements->StatementWords.BreakpointsOff;
      Cx().Statements->StatementWords.BreakpointsOff = off;
      const uint64_t before = s.Size();
      (void)CompileBreakpoint(s.c());
      Cx().Statements->StatementWords.BreakpointsOff = saved;
      if (off != 0) {
        EXPECT_EQ(s.Size(), before);
      } else if (target == Target::Arm64) {
        ASSERT_EQ(s.Size(), before + 4);
        EXPECT_EQ(s.CodeWords(before), std::vector<uint32_t>{0xD4200000});
      } else {
        EXPECT_EQ(s.CodeHex(before, s.Size() - before), "CC");
      }
    }
  }
}

}  // namespace
}  // namespace zav::codegen_test
