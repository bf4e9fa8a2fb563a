// The enter routine in a written Mach-O image: the block after the entry
// stub is the one the builder makes for the image's own layout, the
// process entry calls it and sets the done word after the chain, and the
// map names the stubs with the block as one thunk gap.
#include <gtest/gtest.h>

#include <string>

#include "link/arm64/arm64_code.h"
#include "link/macho/macho_state.h"
#include "tests/link/macho_callable_fixture.h"

namespace zav::macho {
namespace {

using test::Arm64Object;
using test::MachOCallable;

// main: adrp x0, f; add x0, x0, #lo; bl f; ret. f (at 16): ret, and a
// thread-local variable of 16 bytes.
Arm64Object HandsOutFWithTls() {
  Arm64Object b;
  b.Symbol("main", link::kSbinKindFunction, link::kSbinGlobal, link::kSbinSectionCode, 0, 16);
  b.TakeAddress("f").Call("f").Word(test::kRet);
  b.Function("f");
  b.data.assign(16, 0x77);
  b.Symbol("tv", link::kSbinKindTls, link::kSbinGlobal, link::kSbinSectionData, 0, 16);
  return b;
}

TEST_F(MachOCallable, TheWrittenBlockIsTheEnterRoutineOfTheImagesLayout) {
  const Arm64Object b = HandsOutFWithTls();
  ASSERT_EQ(Phases(b, 5), 1) << err;
  ASSERT_EQ(run.entryCount, 1u);
  ASSERT_EQ(run.tlsSize, 16u);
  ASSERT_EQ(BuildEnterRoutine(run), 1);
  ASSERT_EQ(Write(b), 1) << err;
  const test::WrittenImage im(Out());
  const MachOLayout& l = run.layout;
  ASSERT_EQ(im.textAddress, l.textAddress);
  for (uint32_t i = 0; i < kEnterWords; ++i)
    EXPECT_EQ(im.Word(l.enterRoutineAddress + 4 * i), run.enterWords[i]) << "word " << i;
  EXPECT_EQ(im.Word(l.enterRoutineAddress), 0xA9A17BFDu);
  EXPECT_EQ(im.Word(l.tcDestructorAddress + 8), 0xD280000Bu);
  // The process entry: the done word set with a store-release after the
  // chain's place, then x17 = main and the call of the routine.
  uint64_t done = 0, call = 0;
  for (uint64_t at = l.textAddress; at < l.textAddress + kProcessEntryBytes; at += 4) {
    if (im.Word(at) == 0xC89FFD2A) done = at;  // stlr x10, [x9]
    if ((im.Word(at) & 0xFC000000u) == 0x94000000u && test::BranchTarget(im.Word(at), at) == l.enterRoutineAddress)
      call = at;
  }
  ASSERT_NE(done, 0u);
  EXPECT_EQ(test::AdrpTarget(im.Word(done - 12), im.Word(done - 8), done - 12), l.initDoneAddress);
  EXPECT_GT(call, done);
  // The map's thunk gap: the stub and the block.
  const std::vector<uint8_t> map = link::test::ReadAll(Out() + ".emap");
  char line[96];
  std::snprintf(line, sizeof line, "gap kind=thunk vaddr=0x%llx size=0x%x\n",
                static_cast<unsigned long long>(l.entryStubAddress), kEntryStubBytes + kEnterAreaBytes);
  EXPECT_NE(std::string(map.begin(), map.end()).find(line), std::string::npos);
}

}  // namespace
}  // namespace zav::macho
