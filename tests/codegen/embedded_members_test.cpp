// The constructor calls of the object members a native class layout holds
// inline: one implicit call per qualifying member, in the order of the
// member list, on the member inside the object under construction.
#include <gtest/gtest.h>

#include <deque>
#include <vector>

#include "codegen/classes/classify.h"
#include "codegen/codegen.h"
#include "codegen/compile_context.h"
#include "codegen/detail/frames.h"
#include "compiler_fixture.h"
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
