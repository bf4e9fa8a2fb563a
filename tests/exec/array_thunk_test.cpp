// The entries of generated code into the array services: subscripts
// pushed as (tag, address) pairs reach ArrayGet and ArraySet as their
// index lists, and the caller's stack comes back as it was.
#include <gtest/gtest.h>

#include <cstdint>

#include "tests/exec/array_test_util.h"
#include "tests/exec/exec_test_util.h"

using namespace zav;
using namespace zav::exec;
using namespace array_test;

extern "C" Variant* ArrayThunkProbe(uint64_t entry, uint64_t count, Variant* array,
                                    const uint64_t* pairs, uint64_t n, int64_t* drift);

namespace {

using ArrayThunks = ArrayTest;

constexpr uint64_t kTagInt = 0;
constexpr uint64_t kTagVariant = 3;
constexpr uint64_t kReadFlag = 0x40000000;

uint64_t Entry(Variant* (*f)(uint64_t, Variant*, uint64_t, uint64_t)) {
  return reinterpret_cast<uint64_t>(f);
}

TEST_F(ArrayThunks, PairsBecomeTheIndexListOfBothRoutines) {
  Variant a{};
  int64_t row = 1;
  int64_t column = 2;
  const uint64_t pairs[] = {kTagInt, reinterpret_cast<uint64_t>(&row), kTagInt,
                            reinterpret_cast<uint64_t>(&column)};
  int64_t drift = -1;
  Variant* cell = ArrayThunkProbe(Entry(&ArraySetFromStack), 2, &a, pairs, 2, &drift);
  ASSERT_NE(cell, nullptr);
  EXPECT_EQ(drift, 0);
  cell->type = kTypeInt;
  cell->value = 42;
  (void)ArrDrainPendingElem();
  EXPECT_EQ(Read(&a, {1, 2}), 42) << "the first pair is the outer subscript";

  drift = -1;
  Variant* read = ArrayThunkProbe(Entry(&ArrayGetFromStack), 2 | kReadFlag, &a, pairs, 2, &drift);
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(read->value, 42u) << "a read (bit 30) gives the element's value";
  EXPECT_EQ(drift, 0);
  (void)ArrDrainPendingElem();

  // A subscript held in a variant (tag 3).
  Variant index{};
  index.type = kTypeInt;
  index.value = 1;
  const uint64_t byVariant[] = {kTagVariant, reinterpret_cast<uint64_t>(&index), kTagInt,
                                reinterpret_cast<uint64_t>(&column)};
  EXPECT_EQ(ArrayThunkProbe(Entry(&ArrayGetFromStack), 2, &a, byVariant, 2, &drift),
            GetCell(&a, {1, 2}));
  (void)ArrDrainPendingElem();
  ArrElemRelease(&a, 0);
}

TEST_F(ArrayThunks, AnImplausibleCountReadsNoSubscript) {
  Variant a{};
  Put(&a, {0}, 5);
  int64_t drift = -1;
  const uint64_t none[] = {0, 0};
  Variant* cell = ArrayThunkProbe(Entry(&ArrayGetFromStack), 0x3FFFFFFF, &a, none, 0, &drift);
  EXPECT_EQ(cell, &StaticEmptyCell);
  EXPECT_EQ(drift, 0);
  ArrElemRelease(&a, 0);
}

}  // namespace
