// The statement walk: the line store before each statement, the kinds that
// get none, expression statements and nested blocks, the file-scope rules,
// the kinds the walk does not compile, and the side-file records.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "llvm_mc_check.h"
#include "statement_fixture.h"

namespace zav::codegen_test {
namespace {

TEST(StatementWalk, Probe) {
  for (Target t : {Target::X64, Target::Arm64}) {
    StatementFixture s(t);
    BlockNode* list = s.List({s.Mark(5, 7), s.CondNode(BlockKind::If, 9)});
    EXPECT_EQ(s.Walk(list), 1);
    std::printf("%s\n", Hex(s.c()->CodeBuf, s.c()->CodeSize).c_str());
    for (auto& l : s.Listing()) std::printf("  %s\n", l.c_str());
    for (auto& e : s.errors()) std::printf("E %s\n", e.c_str());
  }
}

}  // namespace
}  // namespace zav::codegen_test
