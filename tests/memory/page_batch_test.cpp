// Fewer steps for the same promises: the live-slab-page set's look-ups.
#include <signal.h>

#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "tests/memory/mm_test_util.h"

namespace zav::mm::test {
namespace {

// Look-ups read the page's own slot while no entry lies off its slot, and
// probe once one does, until it is gone again.
TEST(SlabRegistry, EntriesOffTheirSlotAreFoundUntilRemoved) {
  ZAV_FRESH([] {
    const uint64_t base = 0x7f0000000000;
    for (uint64_t k = 0; k < 1000; k += 2) PgMarkSlabPage(base + k * kPgPageSize, 1);
    for (uint64_t k = 0; k < 1000; ++k)
      EXPECT_EQ(PgIsLiveSlabPage(base + k * kPgPageSize), k % 2 == 0 ? 1 : 0) << k;
    const uint64_t b = base + 2 * kPgPageSize;
    const uint64_t far = b + (uint64_t{1} << 34);  // the same slot as b
    ASSERT_EQ(PgSlabSlot(far), PgSlabSlot(b));
    PgMarkSlabPage(far, 1);
    EXPECT_EQ(PgIsLiveSlabPage(far), 1);
    PgMarkSlabPage(b, 0);  // far now lies past a removed slot
    EXPECT_EQ(PgIsLiveSlabPage(b), 0);
    EXPECT_EQ(PgIsLiveSlabPage(far), 1);
    PgMarkSlabPage(far, 1);  // stored once
    PgMarkSlabPage(far, 0);
    EXPECT_EQ(PgIsLiveSlabPage(far), 0);
    PgMarkSlabPage(b, 1);
    EXPECT_EQ(PgIsLiveSlabPage(b), 1);
    EXPECT_EQ(PgIsLiveSlabPage(far), 0);
    for (uint64_t k = 0; k < 1000; k += 2) PgMarkSlabPage(base + k * kPgPageSize, 0);
    for (uint64_t k = 0; k < 1000; ++k) EXPECT_EQ(PgIsLiveSlabPage(base + k * kPgPageSize), 0);
  });
}

}  // namespace
}  // namespace zav::mm::test
