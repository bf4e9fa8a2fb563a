// Variant assignment (the Eq cell of the VARIANT column) and the other
// cells of the column, entered as compiled code enters them: through the
// cells of a module function table with r12 set.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "memory/heaps.h"
#include "tests/exec/array_test_util.h"
#include "tests/exec/value_test_util.h"

using namespace zav;
using namespace value_test;

namespace {

// Assignment through the table's variant Eq cell.
void Assign(Variant* dst, const void* src, uint64_t type, uint64_t kind = 0) {
  Call(Cell(RowEq, kTypeVariant), W(dst), W(src), type, kind);
}
// Any other cell of the VARIANT column.
void VarOp(uint64_t row, Variant* left, const void* right = nullptr, uint64_t right_type = 0) {
  Call(Cell(row, kTypeVariant), W(left), W(right), right_type);
}
// The right operand as compiled code passes a variant: its value word.
const void* AsRight(const Variant& v) { return &v.value; }

const double* Block(const Variant& v) { return reinterpret_cast<const double*>(v.value); }
const int64_t* IBlock(const Variant& v) { return reinterpret_cast<const int64_t*>(v.value); }
std::string VText(const Variant& v) {
  return TextOf(*reinterpret_cast<const StringSlot*>(&v.value));
}

// The executive's array table with one array (number 1) and the object
// table with two objects (numbers 10001 and 10002) whose bodies start with
// their numbers.
class VariantTest : public ::testing::Test {
 protected:
  void SetUp() override {
    UseExec();
    TScriptExec* exec = Exec();
    header_ = static_cast<VarrayHeader*>(AllocSFill(sizeof(VarrayHeader) + 24, 0));
    header_->RefNum = 1;
    table_ = static_cast<uint64_t*>(AllocSFill(64, 0));
    table_[0] = W(header_);
    exec->VarrayCount = 1;
    exec->VarrayTbl = W(table_);
    objects_ = static_cast<ObjEntry*>(AllocSFill(sizeof(ObjEntry) * 10002, 0));
    exec->ObjTable = objects_;
    exec->ObjCount = 10002;
    exec->ObjBytesCommitted = 10002 * sizeof(ObjEntry);
    for (uint64_t n : {10001u, 10002u}) {
      bodies_[n - 10001] = static_cast<uint64_t*>(AllocSFill(64, 0));
      bodies_[n - 10001][0] = n;
      objects_[n - 1].Body = W(bodies_[n - 10001]);
      objects_[n - 1].RefNum = 1;
    }
  }
  void TearDown() override {
    for (Variant* v : {&a_, &b_, &c_}) {
      if (VariantTypeCode(v) == kTypeArray || VariantTypeCode(v) == kTypeObject) {
        *v = {};
      } else {
        ClearVariant(v);
      }
    }
    TScriptExec* exec = Exec();
    exec->VarrayCount = 0;
    exec->VarrayTbl = 0;
    exec->ObjTable = nullptr;
    exec->ObjCount = 0;
    exec->ObjBytesCommitted = 0;
  }
  uint64_t ArrayCount() const { return header_->RefNum & kVarrayCountMask; }
  uint64_t ObjectCount(int i) const { return objects_[9999 + i].RefNum; }

  VarrayHeader* header_ = nullptr;
  uint64_t* table_ = nullptr;
  ObjEntry* objects_ = nullptr;
  uint64_t* bodies_[2] = {};
  Variant a_ = {};
  Variant b_ = {};
  Variant c_ = {};
};

// ---- Assignment ------------------------------------------------------------------

TEST_F(VariantTest, ADamagedSourceAddressChangesNothing) {
  SetInt(&a_, 42);
  const std::string out =
      Stdout([&] { Assign(&a_, reinterpret_cast<const void*>(9999), kTypeInt); });
  EXPECT_EQ(out, "ExecEq_VARIANT - Right is damaged!\n");
  EXPECT_EQ(a_.type, kTypeInt);
  EXPECT_EQ(a_.value, 42u);
  // 10000 is an address (a source type with nothing to read shows it).
  const std::string none =
      Stdout([&] { Assign(&a_, reinterpret_cast<const void*>(10000), kTypeEmpty); });
  EXPECT_EQ(none, "");
  EXPECT_EQ(a_.type, 0u);
}

TEST_F(VariantTest, NumbersAreCopiedIntoTheValueWord) {
  const int64_t i = -7;
  Assign(&a_, &i, kTypeInt);
  EXPECT_EQ(a_.type, kTypeInt);
  EXPECT_EQ(static_cast<int64_t>(a_.value), -7);
  const double d = 2.5;
  Assign(&a_, &d, kTypeFloat);
  EXPECT_EQ(a_.type, kTypeFloat);
  EXPECT_EQ(D(a_.value), 2.5);
  const int64_t big = INT64_MIN;
  Assign(&a_, &big, kTypeInt64);
  EXPECT_EQ(a_.type, kTypeInt64);
  EXPECT_EQ(a_.value, static_cast<uint64_t>(big));
  EXPECT_EQ(a_.value2, 0u);
}

TEST_F(VariantTest, CTypedSourcesBecomeIntInt64OrDouble) {
  struct {
    uint64_t raw;
    uint64_t bits;
    uint64_t type;
    uint64_t value;
  } const cases[] = {
      {kRawByte, 0xFF, kTypeInt, 255},
      {kRawChar, 0xFF, kTypeInt, ~0ull},
      {kRawWord, 0xFFFF, kTypeInt, 65535},
      {kRawShort, 0x8000, kTypeInt, static_cast<uint64_t>(-32768)},
      {kRawDword, 0xFFFFFFFF, kTypeInt, 4294967295ull},
      {kRawInt32, 0xFFFFFFFF, kTypeInt, ~0ull},
      {kRawQword, 0x8000000000000000ull, kTypeInt64, 0x8000000000000000ull},
      {kRawInt64, 5, kTypeInt64, 5},
      {kRawPtr, 0x123456789, kTypeInt64, 0x123456789},
      {kRawDouble, U(-0.25), kTypeFloat, U(-0.25)},
  };
  for (const auto& c : cases) {
    uint64_t word = c.bits;
    Assign(&a_, &word, c.raw);
    EXPECT_EQ(a_.type, c.type) << std::hex << c.raw;
    EXPECT_EQ(a_.value, c.value) << std::hex << c.raw;
  }
  const float f = 1.5f;
  Assign(&a_, &f, kRawFloat32);
  EXPECT_EQ(a_.type, kTypeFloat);
  EXPECT_EQ(D(a_.value), 1.5);
}

TEST_F(VariantTest, AStringIsCopiedIntoTheVariantsOwnChunk) {
  StringSlot s = {};
  SetText(&s, std::string("x\0y", 3));
  Assign(&a_, &s, kTypeString);
  EXPECT_EQ(a_.type, kTypeString);
  EXPECT_EQ(VText(a_), std::string("x\0y", 3));
  EXPECT_NE(a_.value2, s.buffer);
  EXPECT_EQ(reinterpret_cast<const ChHeader*>(a_.value2 - 24)->owner, W(&a_.value2));
  // From a variant holding a string.
  Assign(&b_, &a_, kTypeVariant);
  EXPECT_EQ(VText(b_), std::string("x\0y", 3));
  EXPECT_NE(b_.value2, a_.value2);
  FreeText(&s);
}

TEST_F(VariantTest, AnEmptySourceEmptiesAStringVariant) {
  SetTextVariant(&a_, "text");
  const uint64_t chunk = a_.value2;
  const Variant empty = {};
  Assign(&a_, &empty, kTypeVariant);
  EXPECT_EQ(a_.type, 0u);
  EXPECT_EQ(a_.value, 0u);
  EXPECT_EQ(a_.value2, 0u);
  EXPECT_EQ(reinterpret_cast<const ChHeader*>(chunk - 24)->magic, kChMagicSmallFreed);
}

TEST_F(VariantTest, AssigningAVariantToItselfChangesNothing) {
  const double c[3] = {1, 2, 3};
  SetTriple(&a_, kTypeVector, c);
  const Variant before = a_;
  Assign(&a_, &a_, kTypeVariant);
  EXPECT_EQ(std::memcmp(&a_, &before, sizeof a_), 0);
  EXPECT_EQ(Block(a_)[2], 3.0);

  SetTextVariant(&a_, "same");
  const Variant text = a_;
  Assign(&a_, &a_, kTypeVariant);
  EXPECT_EQ(std::memcmp(&a_, &text, sizeof a_), 0);
  EXPECT_EQ(VText(a_), "same");

  ClearVariant(&a_);
  const uint64_t num = 1;
  Assign(&a_, &num, kTypeArray);
  const uint64_t count = ArrayCount();
  Assign(&a_, &a_, kTypeVariant);
  EXPECT_EQ(ArrayCount(), count);
  EXPECT_EQ(a_.value, 1u);

  a_ = {};
  const uint64_t body = W(bodies_[0]);
  Assign(&a_, &body, kTypeObject);
  EXPECT_EQ(ObjectCount(1), 2u);
  Assign(&a_, &a_, kTypeVariant);
  EXPECT_EQ(ObjectCount(1), 2u);
}

TEST_F(VariantTest, ArraysAreSharedAndCountedUnlessTheKindIs14) {
  const uint64_t num = 1;
  Assign(&a_, &num, kTypeArray, 0);
  EXPECT_EQ(a_.type, kTypeArray);
  EXPECT_EQ(a_.value, 1u);
  EXPECT_EQ(a_.value2, 0u);
  EXPECT_EQ(ArrayCount(), 2u);
  Assign(&b_, &num, kTypeArray, kKindValue14);
  EXPECT_EQ(b_.value, 1u);
  EXPECT_EQ(ArrayCount(), 2u);
  Assign(&c_, &num, kTypeArray, kKindValue15);
  EXPECT_EQ(ArrayCount(), 3u);
  // Overwriting: an owning destination gives its reference back, a value
  // operand gives nothing back.
  const int64_t i = 1;
  Assign(&a_, &i, kTypeInt, 0);
  EXPECT_EQ(ArrayCount(), 2u);
  Assign(&c_, &i, kTypeInt, kKindValue15);
  EXPECT_EQ(ArrayCount(), 2u);
  EXPECT_EQ(c_.type, kTypeInt);
  // A number without a header counts nothing.
  const uint64_t none = 7;
  Assign(&a_, &none, kTypeArray, 0);
  EXPECT_EQ(a_.value, 7u);
  EXPECT_EQ(ArrayCount(), 2u);
}

TEST_F(VariantTest, ObjectsAreSharedAndCounted) {
  const uint64_t first = W(bodies_[0]);
  const uint64_t second = W(bodies_[1]);
  Assign(&a_, &first, kTypeObject);
  EXPECT_EQ(a_.type, kTypeObject);
  EXPECT_EQ(a_.value, first);
  EXPECT_EQ(ObjectCount(1), 2u);
  Assign(&a_, &first, kTypeObject);  // the same object again
  EXPECT_EQ(ObjectCount(1), 2u);
  Assign(&a_, &second, kTypeObject);  // another one releases the first
  EXPECT_EQ(ObjectCount(1), 1u);
  EXPECT_EQ(ObjectCount(2), 2u);
  Assign(&b_, &a_, kTypeVariant);  // from a variant holding it
  EXPECT_EQ(b_.value, second);
  EXPECT_EQ(ObjectCount(2), 3u);
  const int64_t i = 0;
  Assign(&b_, &i, kTypeInt);  // a number releases the object
  EXPECT_EQ(ObjectCount(2), 2u);
  Assign(&a_, &i, kTypeInt, kKindValue20);  // a value operand does not
  EXPECT_EQ(ObjectCount(2), 2u);
}

TEST_F(VariantTest, ThreeComponentValuesLiveInTheVariantsOwnBlock) {
  const double v1[3] = {1, 2, 3};
  Assign(&a_, v1, kTypeVector);
  EXPECT_EQ(a_.type, kTypeVector);
  const uint64_t block = a_.value;
  EXPECT_EQ(Block(a_)[1], 2.0);
  const double v2[3] = {4, 5, 6};
  Assign(&a_, v2, kTypeColor);
  EXPECT_EQ(a_.value, block) << "a block is kept for another three-component value";
  EXPECT_EQ(a_.type, kTypeColor);
  EXPECT_EQ(Block(a_)[2], 6.0);
  const int64_t t[3] = {-1, 0, 1};
  Assign(&b_, t, kTypeI64_3);
  EXPECT_EQ(IBlock(b_)[0], -1);
  Assign(&c_, &b_, kTypeVariant);
  EXPECT_NE(c_.value, b_.value);
  EXPECT_EQ(IBlock(c_)[2], 1);
  const int64_t i = 9;
  Assign(&a_, &i, kTypeInt);
  EXPECT_EQ(a_.type, kTypeInt);
  EXPECT_EQ(a_.value, 9u);
}

TEST_F(VariantTest, TheLockBitIsNotCopied) {
  SetInt(&b_, 12);
  b_.type |= kVariantLockBit;
  Assign(&a_, &b_, kTypeVariant);
  EXPECT_EQ(a_.type, kTypeInt);
  EXPECT_EQ(a_.value, 12u);
  b_.type = kTypeInt;
}

TEST_F(VariantTest, ARawCodeInASourceVariantIsCopiedAsInt64) {
  b_ = {kRawQword, 0xFFFFFFFFFFFFFFF0ull, 0};
  Assign(&a_, &b_, kTypeVariant);
  EXPECT_EQ(a_.type, kRawQword);
  EXPECT_EQ(a_.value, 0xFFFFFFFFFFFFFFF0ull);
  b_ = {};
}

// A number (int, int64, float) stored through the compiled-code entry
// leaves the same three words as the full assignment, whatever number or
// nothing the destination held: the type without the lock bit, the value,
// value2 cleared (a stale value2 included); its own value word as the
// source keeps it as it is.
TEST_F(VariantTest, ANumberStoreLeavesTheWordsOfTheFullAssignment) {
  const int64_t i = -12345;
  const double d = -0.75;
  const uint64_t locked = kVariantLockBit;
  const Variant starts[] = {{0, 0, 0},
                            {kTypeInt, 7, 0},
                            {kTypeInt | locked, 7, 0x55},
                            {kTypeFloat, 0x4004000000000000ull, 0x66},
                            {kTypeInt64 | locked, 1, 0},
                            {0, 0, ~uint64_t{0}}};
  const struct {
    uint64_t type;
    const void* src;
  } sources[] = {{kTypeInt, &i}, {kTypeInt64, &i}, {kTypeFloat, &d}};
  for (const auto& source : sources) {
    for (const Variant& start : starts) {
      SCOPED_TRACE(testing::Message() << source.type << " over " << start.type);
      a_ = start;
      b_ = start;
      Assign(&a_, source.src, source.type);
      EXPECT_EQ(AssignVariant(&b_, source.src, source.type, 0), 0);
      EXPECT_EQ(std::memcmp(&a_, &b_, sizeof a_), 0);
      EXPECT_EQ(a_.type, source.type);
      EXPECT_EQ(a_.value, exec::LoadU(source.src));
      EXPECT_EQ(a_.value2, 0u);
      // The destination's own value word.
      a_ = start;
      b_ = start;
      Assign(&a_, &a_.value, source.type);
      EXPECT_EQ(AssignVariant(&b_, &b_.value, source.type, 0), 0);
      EXPECT_EQ(std::memcmp(&a_, &b_, sizeof a_), 0);
    }
  }
  a_ = {};
  b_ = {};
  // Destinations that own something give it back first.
  SetTextVariant(&a_, "text");
  Assign(&a_, &i, kTypeInt);
  EXPECT_EQ(a_.type, kTypeInt);
  EXPECT_EQ(static_cast<int64_t>(a_.value), i);
  EXPECT_EQ(a_.value2, 0u);
  const double c[3] = {1, 2, 3};
  SetTriple(&a_, kTypeVector, c);
  Assign(&a_, &i, kTypeInt);
  EXPECT_EQ(a_.type, kTypeInt);
  EXPECT_EQ(static_cast<int64_t>(a_.value), i);
  const uint64_t num = 1;
  Assign(&a_, &num, kTypeArray);
  const uint64_t count = ArrayCount();
  Assign(&a_, &i, kTypeInt);
  EXPECT_EQ(ArrayCount(), count - 1);
  EXPECT_EQ(a_.type, kTypeInt);
  const uint64_t body = W(bodies_[0]);
  Assign(&a_, &body, kTypeObject);
  EXPECT_EQ(ObjectCount(1), 2u);
  Assign(&a_, &i, kTypeInt);
  EXPECT_EQ(ObjectCount(1), 1u);
  EXPECT_EQ(static_cast<int64_t>(a_.value), i);
}

// Every old value of a destination under every number, or a variant
// holding one or not, through the three ways in: the full assignment, the compiled-code entry (the module's table
// in r12) and the entry's body with no table (the template). All three
// leave the same words and give back what the old value held: a string's
// text and a value block are freed, an array's and an object's count is
// one less when the destination owns it (kind 0; a value operand, kind 15,
// keeps them).
extern "C" int64_t ExecEq_VARIANT_Body(Variant* dst, const void* src, uint64_t src_type, uint64_t dst_kind,
                                       ExecFuncTable* table);

TEST_F(VariantTest, ANumberOverEveryOldValueThroughEveryWayIn) {
  enum Old { kEmpty, kInt, kLockedInt, kInt64, kFloat, kStaleValue2, kText, kVector, kI64_3, kArray,
             kObject, kRawCode };
  const struct {
    Old old;
    const char* name;
  } olds[] = {{kEmpty, "empty"},    {kInt, "int"},         {kLockedInt, "locked int"},
              {kInt64, "int64"},    {kFloat, "float"},     {kStaleValue2, "empty, stale value2"},
              {kText, "string"},    {kVector, "vector"},   {kI64_3, "i64_3"},
              {kArray, "array"},    {kObject, "object"},   {kRawCode, "raw int64 code"}};
  const int64_t i = -77;
  const double d = 2.5;
  // Variants holding a number (the lock bit is not copied) and some that
  // hold anything else.
  const Variant vint = {kTypeInt, 41, 0};
  const Variant vint64 = {kTypeInt64 | kVariantLockBit, 1ull << 50, 0};
  const Variant vfloat = {kTypeFloat, U(-0.5), 0};
  const Variant vempty = {};
  const Variant vraw = {kRawQword, 0xFFFFFFFFFFFFFFF0ull, 0};
  const struct {
    uint64_t type;
    const void* src;
    uint64_t want_type;
    uint64_t want_value;
  } sources[] = {{kTypeInt, &i, kTypeInt, static_cast<uint64_t>(i)},
                 {kTypeInt64, &i, kTypeInt64, static_cast<uint64_t>(i)},
                 {kTypeFloat, &d, kTypeFloat, U(d)},
                 {kTypeVariant, &vint, kTypeInt, 41},
                 {kTypeVariant, &vint64, kTypeInt64, 1ull << 50},
                 {kTypeVariant, &vfloat, kTypeFloat, U(-0.5)},
                 {kTypeVariant, &vempty, kTypeEmpty, 0},
                 {kTypeVariant, &vraw, kRawQword, 0xFFFFFFFFFFFFFFF0ull}};
  const uint64_t num = 1;
  const uint64_t body = W(bodies_[0]);
  const double c[3] = {1, 2, 3};
  const int64_t ic[3] = {4, 5, 6};
  // The old value, counted as an owner holds it.
  auto make = [&](Variant* v, Old old) {
    *v = {};
    switch (old) {
      case kEmpty: break;
      case kInt: SetInt(v, 3); break;
      case kLockedInt: SetInt(v, 3); v->type |= kVariantLockBit; break;
      case kInt64: *v = {kTypeInt64, 1ull << 40, 0}; break;
      case kFloat: SetDouble(v, -1.5); break;
      case kStaleValue2: v->value2 = 0x1234; break;
      case kText: SetTextVariant(v, "old text"); break;
      case kVector: SetTriple(v, kTypeVector, c); break;
      case kI64_3: SetTripleInt(v, ic); break;
      case kArray: Assign(v, &num, kTypeArray); break;
      case kObject: Assign(v, &body, kTypeObject); break;
      case kRawCode: *v = {kRawInt64, 9, 0}; break;
    }
  };
  for (const uint64_t kind : {uint64_t{0}, kKindValue15}) {
    for (const auto& old : olds) {
      for (const auto& source : sources) {
        SCOPED_TRACE(testing::Message() << old.name << " <- " << source.type << " (" << source.want_type
                                        << "), kind " << kind);
        Variant got[3];
        for (int road = 0; road < 3; ++road) {
          Variant v;
          make(&v, old.old);
          const uint64_t arrays = ArrayCount();
          const uint64_t objects = ObjectCount(1);
          // The chunk of the old text and the header of the old value block.
          const auto* chunk =
              old.old == kText ? reinterpret_cast<const ChHeader*>(v.value2 - sizeof(ChHeader)) : nullptr;
          const auto* block = old.old == kVector || old.old == kI64_3
                                  ? reinterpret_cast<const SHeader*>(v.value - sizeof(SHeader))
                                  : nullptr;
          if (chunk != nullptr) { ASSERT_EQ(chunk->magic, kChMagicSmall); }
          if (block != nullptr) { ASSERT_EQ(block->magic, kSMagicClass); }
          int64_t answer = -1;
          if (road == 0) answer = AssignVariant(&v, source.src, source.type, kind);
          if (road == 1)
            answer = static_cast<int64_t>(Call(Cell(RowEq, kTypeVariant), W(&v), W(source.src), source.type, kind));
          if (road == 2) answer = ExecEq_VARIANT_Body(&v, source.src, source.type, kind, nullptr);
          EXPECT_EQ(answer, 0) << road;
          got[road] = v;
          EXPECT_EQ(v.type, source.want_type) << road;
          EXPECT_EQ(v.value, source.want_value) << road;
          EXPECT_EQ(v.value2, 0u) << road;
          // The text and the block went back whatever the kind.
          if (chunk != nullptr) { EXPECT_EQ(chunk->magic, kChMagicSmallFreed) << road; }
          if (block != nullptr) { EXPECT_NE(block->magic, kSMagicClass) << road; }
          const uint64_t given_back = kind == 0 ? 1 : 0;
          EXPECT_EQ(ArrayCount(), arrays - (old.old == kArray ? given_back : 0)) << road;
          EXPECT_EQ(ObjectCount(1), objects - (old.old == kObject ? given_back : 0)) << road;
          if (kind != 0 && (old.old == kArray || old.old == kObject)) {
            // The count a value operand kept is its holder's: given back here.
            Variant held = {old.old == kArray ? kTypeArray : kTypeObject, old.old == kArray ? num : body, 0};
            Assign(&held, &i, kTypeInt);
            EXPECT_EQ(ArrayCount(), arrays - (old.old == kArray ? 1 : 0));
            EXPECT_EQ(ObjectCount(1), objects - (old.old == kObject ? 1 : 0));
          }
        }
        EXPECT_EQ(std::memcmp(&got[0], &got[1], sizeof(Variant)), 0);
        EXPECT_EQ(std::memcmp(&got[0], &got[2], sizeof(Variant)), 0);
      }
    }
  }
}

// A probe in the INT Eq cell of a table of its own: the assignment goes
// through the caller's table.
uint64_t g_probe_calls = 0;
void ProbeEq(void* left, const void* right) {
  ++g_probe_calls;
  std::memcpy(left, right, 8);
  static_cast<uint64_t*>(left)[0] += 1000;
}

TEST_F(VariantTest, TypedCopiesGoThroughTheCallersTable) {
  ExecFuncTable* own = AllocExecFuncTable(0);
  own->Cells[TypedOpCellWord(RowEq, kTypeInt) - 1] = W(&ProbeEq);
  const int64_t i = 5;
  g_probe_calls = 0;
  CallWithFuncTable(own->Cells[TypedOpCellWord(RowEq, kTypeVariant) - 1], own, W(&a_), W(&i),
                    kTypeInt, 0, 0, 0);
  EXPECT_EQ(g_probe_calls, 1u);
  EXPECT_EQ(a_.value, 1005u);
  // The same through C++ with the table named.
  ExecEqVariantWith(own, &b_, &i, kTypeInt, 0);
  EXPECT_EQ(g_probe_calls, 2u);
  // The template's cell is the plain copy.
  AssignVariant(&c_, &i, kTypeInt, 0);
  EXPECT_EQ(c_.value, 5u);
  EXPECT_EQ(g_probe_calls, 2u);
  FreeExecFuncTable(own);
}

// Each number type's replaced Eq cell is called by the compiled-code entry.
TEST_F(VariantTest, EveryNumberTypesCellOfTheCallersTableIsUsed) {
  ExecFuncTable* own = AllocExecFuncTable(0);
  const int64_t i = 5;
  for (const uint64_t t : {kTypeInt, kTypeInt64, kTypeFloat}) {
    SCOPED_TRACE(t);
    own->Cells[TypedOpCellWord(RowEq, t) - 1] = W(&ProbeEq);
    g_probe_calls = 0;
    a_ = {};
    CallWithFuncTable(own->Cells[TypedOpCellWord(RowEq, kTypeVariant) - 1], own, W(&a_), W(&i), t, 0, 0,
                      0);
    EXPECT_EQ(g_probe_calls, 1u);
    EXPECT_EQ(a_.type, t);
    EXPECT_EQ(a_.value, 1005u);
  }
  FreeExecFuncTable(own);
}

// A variant holding a number assigned into an element, or an element read
// into another variant, through the table's variant cell: the pending
// element of either cell ends as the full way ends it, and one of neither
// cell stays.
class VariantCellTest : public array_test::ArrayTest {};

TEST_F(VariantCellTest, AVariantHoldingANumberEndsThePendingElementOfEitherCell) {
  for (int road = 0; road < 2; ++road) {
    SCOPED_TRACE(road == 0 ? "the full way" : "the entry");
    auto assign = [&](Variant* dst, const Variant* src) {
      if (road == 0) {
        ExecEqVariantWith(nullptr, dst, src, kTypeVariant, 0);
      } else {
        Call(Cell(RowEq, kTypeVariant), W(dst), W(src), kTypeVariant, 0);
      }
    };
    Variant a{};
    array_test::Put(&a, {1}, 11);
    array_test::Put(&a, {2}, 12);
    VarrayHeader* h = array_test::HeaderOf(&a);
    const auto* words = reinterpret_cast<const uint64_t*>(h->SlotWords);
    Variant* cells = VarrayCells(h);
    const uint64_t self = CurThreadId();
    // The pending cell as the source.
    Variant other{};
    Variant* c1 = array_test::SetCell(&a, {1});
    ASSERT_EQ(words[1], self);
    assign(&other, c1);
    EXPECT_EQ(other.type, kTypeInt);
    EXPECT_EQ(other.value, 11u);
    EXPECT_EQ(words[1], 0u);
    EXPECT_EQ(ArrHeldLockKind(), 0);
    // The pending cell as the destination, another cell of the array as the
    // source.
    Variant* c2 = array_test::SetCell(&a, {2});
    ASSERT_EQ(words[2], self);
    assign(c2, &cells[1]);
    EXPECT_EQ(c2->type, kTypeInt);
    EXPECT_EQ(c2->value, 11u);
    EXPECT_EQ(words[2], 0u);
    EXPECT_EQ(ArrHeldLockKind(), 0);
    // Neither cell: the hold stays until its own cell is assigned.
    c1 = array_test::SetCell(&a, {1});
    assign(&other, &cells[2]);
    EXPECT_EQ(words[1], self);
    const Variant f = {kTypeFloat | kVariantLockBit, U(1.5), 0};
    assign(c1, &f);
    EXPECT_EQ(c1->type, kTypeFloat);
    EXPECT_EQ(c1->value, U(1.5));
    EXPECT_EQ(c1->value2, 0u);
    EXPECT_EQ(words[1], 0u);
    EXPECT_EQ(ArrHeldLockKind(), 0);
    ArrElemRelease(&a, 0);
  }
}

// An update of an element by a number of its own type (a[1] += 2, a
// variant's number as well) ends the element's pending hold; an update of
// another variant leaves it.
TEST_F(VariantCellTest, AnUpdateByANumberOfItsOwnTypeEndsTheElementsHold) {
  Variant a{};
  array_test::Put(&a, {1}, 10);
  VarrayHeader* h = array_test::HeaderOf(&a);
  const auto* words = reinterpret_cast<const uint64_t*>(h->SlotWords);
  const uint64_t self = CurThreadId();
  const int64_t two = 2;
  const Variant three = {kTypeInt, 3, 0};
  Variant other = {kTypeInt, 1, 0};
  Variant* c1 = array_test::SetCell(&a, {1});
  ASSERT_EQ(words[1], self);
  Call(Cell(RowPlusEq, kTypeVariant), W(&other), W(&two), kTypeInt);
  EXPECT_EQ(other.value, 3u);
  EXPECT_EQ(words[1], self);
  Call(Cell(RowPlusEq, kTypeVariant), W(c1), W(&two), kTypeInt);
  EXPECT_EQ(c1->value, 12u);
  EXPECT_EQ(words[1], 0u);
  EXPECT_EQ(ArrHeldLockKind(), 0);
  c1 = array_test::SetCell(&a, {1});
  ASSERT_EQ(words[1], self);
  Call(Cell(RowMulEq, kTypeVariant), W(c1), W(&three.value), kTypeVariant);
  EXPECT_EQ(c1->type, kTypeInt);
  EXPECT_EQ(c1->value, 36u);
  EXPECT_EQ(words[1], 0u);
  EXPECT_EQ(ArrHeldLockKind(), 0);
  ArrElemRelease(&a, 0);
}

TEST_F(VariantTest, ThePluginEntryAssignsAVariant) {
  SetTextVariant(&b_, "plug");
  EXPECT_EQ(ExecEq_Variant(&a_, &b_), 0);
  EXPECT_EQ(VText(a_), "plug");
}

// ---- The other cells of the column ---------------------------------------------------

TEST_F(VariantTest, ArithmeticByTheLeftsType) {
  SetInt(&a_, 5);
  const int64_t three = 3;
  VarOp(RowPlusEq, &a_, &three, kTypeInt);
  EXPECT_EQ(a_.type, kTypeInt);
  EXPECT_EQ(a_.value, 8u);

  SetInt(&b_, 4);
  VarOp(RowMulEq, &a_, AsRight(b_), kTypeVariant);
  EXPECT_EQ(a_.value, 32u);

  SetDouble(&a_, 1.0);
  const double half = 0.5;
  VarOp(RowMinusEq, &a_, &half, kTypeFloat);
  EXPECT_EQ(D(a_.value), 0.5);

  b_.type = kTypeInt64;
  b_.value = static_cast<uint64_t>(-4);
  VarOp(RowUnMinus, &b_);
  EXPECT_EQ(static_cast<int64_t>(b_.value), 4);
}

TEST_F(VariantTest, AnEmptyLeftTakesTheRightsType) {
  const double d = 2.5;
  VarOp(RowPlusEq, &a_, &d, kTypeFloat);
  EXPECT_EQ(a_.type, kTypeFloat);
  EXPECT_EQ(D(a_.value), 2.5);

  b_ = {kTypeInt64, 7, 0};
  VarOp(RowPlusEq, &c_, AsRight(b_), kTypeVariant);
  EXPECT_EQ(c_.type, kTypeInt64);
  EXPECT_EQ(c_.value, 7u);

  // A three-component right gives the empty left a block of its own.
  Variant v = {};
  const double comps[3] = {1, 2, 3};
  VarOp(RowPlusEq, &v, comps, kTypeVector);
  EXPECT_EQ(v.type, kTypeVector);
  ASSERT_GE(v.value, 0x10000u);
  EXPECT_EQ(Block(v)[2], 3.0);
  ClearVariant(&v);

  // A string.
  StringSlot s = {};
  SetText(&s, "tail");
  VarOp(RowPlusEq, &v, &s, kTypeString);
  EXPECT_EQ(v.type, kTypeString);
  EXPECT_EQ(VText(v), "tail");
  ClearVariant(&v);
  FreeText(&s);
}

TEST_F(VariantTest, ARightOfAnotherTypeIsConvertedFirst) {
  SetInt(&a_, 10);
  const double d = 2.7;
  VarOp(RowPlusEq, &a_, &d, kTypeFloat);
  EXPECT_EQ(a_.type, kTypeInt);
  EXPECT_EQ(a_.value, 12u) << "2.7 truncated to 2";

  SetTextVariant(&b_, "abc");
  const int64_t five = 5;
  VarOp(RowPlusEq, &b_, &five, kTypeInt);
  EXPECT_EQ(VText(b_), "abc5");

  const double comps[3] = {1, 2, 3};
  SetTriple(&c_, kTypeVector, comps);
  const int64_t two = 2;
  VarOp(RowPlusEq, &c_, &two, kTypeInt);
  EXPECT_EQ(Block(c_)[0], 3.0);
  EXPECT_EQ(Block(c_)[2], 5.0);

  SetDouble(&a_, 2.5);
  VarOp(RowLess, &a_, &two, kTypeInt);  // 2.5 < 2.0
  EXPECT_EQ(a_.value, 0u);
  SetDouble(&a_, 1.5);
  VarOp(RowLess, &a_, &two, kTypeInt);
  EXPECT_EQ(a_.value, 1u) << "the integer word 1";

  // A C-typed right.
  SetInt(&a_, 1);
  const uint8_t byte = 0xFF;
  VarOp(RowPlusEq, &a_, &byte, kRawByte);
  EXPECT_EQ(a_.value, 256u);
}

TEST_F(VariantTest, ARightThatCannotBeConvertedLeavesTheLeft) {
  SetInt(&a_, 5);
  const uint64_t num = 1;
  VarOp(RowPlusEq, &a_, &num, kTypeArray);
  EXPECT_EQ(a_.value, 5u);
  const uint64_t body = W(bodies_[0]);
  VarOp(RowMulEq, &a_, &body, kTypeObject);
  EXPECT_EQ(a_.value, 5u);
  EXPECT_EQ(a_.type, kTypeInt);
  // An empty left stays empty.
  VarOp(RowPlusEq, &b_, &num, kTypeArray);
  EXPECT_EQ(b_.type, 0u);
}

TEST_F(VariantTest, AnEmptyRightVariantIsAZeroOfTheLeftsType) {
  // c_ holds nothing throughout; each left is set afresh before its row.
  struct Case {
    uint64_t row;
    int64_t left;
    uint64_t value;  // the int the left holds after the row
  };
  const Case ints[] = {
      {RowPlusEq, 5, 5}, {RowMinusEq, 5, 5}, {RowMulEq, 5, 0},  {RowEqEq, 5, 0},  {RowNotEq, 5, 1},
      {RowLess, 5, 0},   {RowMore, 5, 1},    {RowLessEq, 0, 1}, {RowEqEq, 0, 1},  {RowAnd, 5, 0},
      {RowBior, 5, 5},   {RowBeor, 5, 5},    {RowLShift, 5, 5}, {RowLogAnd, 5, 0}, {RowLogOr, 5, 1},
  };
  for (const Case& c : ints) {
    SetInt(&a_, c.left);
    VarOp(c.row, &a_, AsRight(c_), kTypeVariant);
    EXPECT_EQ(a_.type, kTypeInt) << "row " << c.row << " left " << c.left;
    EXPECT_EQ(a_.value, c.value) << "row " << c.row << " left " << c.left;
  }

  SetDouble(&a_, 2.5);
  VarOp(RowMulEq, &a_, AsRight(c_), kTypeVariant);
  EXPECT_EQ(a_.type, kTypeFloat);
  EXPECT_EQ(D(a_.value), 0.0);
  SetDouble(&a_, 2.5);
  VarOp(RowMore, &a_, AsRight(c_), kTypeVariant);
  EXPECT_EQ(a_.type, kTypeInt);
  EXPECT_EQ(a_.value, 1u) << "2.5 > 0.0";

  // A text: the empty right appends nothing and compares as "".
  SetTextVariant(&a_, "ab");
  VarOp(RowPlusEq, &a_, AsRight(c_), kTypeVariant);
  EXPECT_EQ(VText(a_), "ab");
  VarOp(RowEqEq, &a_, AsRight(c_), kTypeVariant);
  EXPECT_EQ(a_.type, kTypeInt);
  EXPECT_EQ(a_.value, 0u);

  // Three components: a zero vector.
  const double comps[3] = {1, 2, 3};
  SetTriple(&b_, kTypeVector, comps);
  VarOp(RowMulEq, &b_, AsRight(c_), kTypeVariant);
  EXPECT_EQ(b_.type, kTypeVector);
  EXPECT_EQ(Block(b_)[0], 0.0);
  EXPECT_EQ(Block(b_)[2], 0.0);
  ClearVariant(&b_);

  // Both empty: the left stays empty.
  Variant e = {};
  VarOp(RowPlusEq, &e, AsRight(c_), kTypeVariant);
  VarOp(RowEqEq, &e, AsRight(c_), kTypeVariant);
  EXPECT_EQ(e.type, 0u);
  EXPECT_EQ(e.value, 0u);
}

TEST_F(VariantTest, OperationsTheTypeLacksChangeNothing) {
  SetTextVariant(&a_, "text");
  const int64_t two = 2;
  VarOp(RowMulEq, &a_, &two, kTypeInt);
  EXPECT_EQ(VText(a_), "text");
  VarOp(RowUnMinus, &a_);
  EXPECT_EQ(VText(a_), "text");

  const uint64_t num = 1;
  Assign(&b_, &num, kTypeArray);
  VarOp(RowPlusEq, &b_, &two, kTypeInt);
  VarOp(RowInc, &b_);
  EXPECT_EQ(b_.type, kTypeArray);
  EXPECT_EQ(b_.value, 1u);

  const double comps[3] = {1, 2, 3};
  SetTriple(&c_, kTypeColor, comps);
  VarOp(RowLogAnd, &c_, &two, kTypeInt);
  EXPECT_EQ(c_.type, kTypeColor);
  EXPECT_EQ(Block(c_)[0], 1.0);
}

TEST_F(VariantTest, ThreeComponentVariantsWorkOnTheirBlock) {
  const double l[3] = {1, 2, 3};
  SetTriple(&a_, kTypeVector, l);
  const double r[3] = {1, 1, 1};
  VarOp(RowPlusEq, &a_, r, kTypeVector);
  EXPECT_EQ(Block(a_)[0], 2.0);
  EXPECT_EQ(Block(a_)[1], 3.0);
  EXPECT_EQ(Block(a_)[2], 4.0);
  VarOp(RowInc, &a_);
  EXPECT_EQ(Block(a_)[2], 5.0);

  // A right variant holding a vector: its block is read.
  SetTriple(&b_, kTypeVector, r);
  VarOp(RowMinusEq, &a_, AsRight(b_), kTypeVariant);
  EXPECT_EQ(Block(a_)[0], 2.0);

  const double x[3] = {1, 0, 0};
  const double y[3] = {0, 1, 0};
  SetTriple(&c_, kTypeVector, x);
  VarOp(RowCross, &c_, y, kTypeVector);
  EXPECT_EQ(Block(c_)[2], 1.0);
  VarOp(RowDot, &c_, y, kTypeVector);
  EXPECT_EQ(c_.type, kTypeVector);
  EXPECT_EQ(Block(c_)[0], 0.0);

  const int64_t t[3] = {4, 8, 12};
  SetTripleInt(&b_, t);
  const int64_t two[3] = {2, 2, 2};
  VarOp(RowDivEq, &b_, two, kTypeI64_3);
  EXPECT_EQ(IBlock(b_)[2], 6);
}

TEST_F(VariantTest, AComparisonLeavesItsResultInTheValueWord) {
  const double l[3] = {1, 2, 3};
  SetTriple(&a_, kTypeVector, l);
  VarOp(RowEqEq, &a_, l, kTypeVector);
  EXPECT_EQ(a_.type, kTypeInt);
  EXPECT_EQ(a_.value, 1u);
  SetTriple(&a_, kTypeColor, l);
  const double m[3] = {1, 2, 4};
  VarOp(RowEqEq, &a_, m, kTypeColor);
  EXPECT_EQ(a_.value, 0u);
  SetTriple(&a_, kTypeColor, l);
  VarOp(RowNotEq, &a_, m, kTypeVector);
  EXPECT_EQ(a_.type, kTypeInt);
  EXPECT_EQ(a_.value, 1u);
  const int64_t t[3] = {1, 2, 3};
  SetTripleInt(&a_, t);
  VarOp(RowEqEq, &a_, t, kTypeI64_3);
  EXPECT_EQ(a_.value, 1u);

  SetTextVariant(&b_, "abc");
  StringSlot s = {};
  SetText(&s, "abd");
  VarOp(RowLess, &b_, &s, kTypeString);
  EXPECT_EQ(b_.type, kTypeInt) << "the truth, not a text without bytes";
  EXPECT_EQ(b_.value, 1u);
  EXPECT_EQ(b_.value2, 0u);
  FreeText(&s);

  // A float and an int64 variant become the int of the truth too.
  SetDouble(&a_, 4.25);
  const double bound = 4.5;
  VarOp(RowLess, &a_, &bound, kTypeFloat);
  EXPECT_EQ(a_.type, kTypeInt);
  EXPECT_EQ(a_.value, 1u);
  a_ = {kTypeInt64 | kVariantLockBit, 7, 0};
  const int64_t seven = 7;
  VarOp(RowEqEq, &a_, &seven, kTypeInt64);
  EXPECT_EQ(a_.type, kTypeInt | kVariantLockBit) << "the lock bit stays";
  EXPECT_EQ(a_.value, 1u);
  a_ = {kTypeInt, 0, 0};

  SetInt(&c_, -1);
  const int64_t zero = 0;
  VarOp(RowMore, &c_, &zero, kTypeInt);
  EXPECT_EQ(c_.value, 0u) << "signed";
}

// A number variant with a right operand of its own type, given as itself,
// in a variant or in a locked variant, through every row of the column:
// the left's value word is what the type's own cell leaves on it, and the
// rows that leave a truth make a float or int64 variant an int; the type
// word is otherwise kept, and a cell the type lacks changes nothing.
TEST_F(VariantTest, ANumberOfTheLeftsOwnTypeThroughEveryRow) {
  const uint64_t rows[] = {RowMulEq,  RowDivEq, RowMinusEq, RowPlusEq,   RowLogOr,  RowLogAnd,
                           RowBior,   RowBeor,  RowAnd,     RowNotEq,    RowEqEq,   RowMoreEq,
                           RowNotMore, RowMore, RowLessEq,  RowNotLess,  RowLess,   RowRShift,
                           RowLShift, RowMod,   RowDot,     RowCross};
  const bool truth[] = {false, false, false, false, true,  true,  false, false, false, true, true,
                        true,  false, true,  true,  false, true,  false, false, false, false, false};
  static_assert(std::size(rows) == std::size(truth));
  const struct {
    uint64_t type;
    uint64_t left;
    uint64_t right;
  } numbers[] = {{kTypeInt, 17, 3}, {kTypeInt64, 1ull << 40, 3}, {kTypeFloat, U(7.25), U(2.5)},
                 {kTypeInt, 3, 3},  {kTypeFloat, U(-1.0), U(-1.0)}};
  enum Form { kPlain, kInVariant, kInLockedVariant };
  for (size_t k = 0; k < std::size(rows); ++k) {
    for (const auto& n : numbers) {
      for (const Form form : {kPlain, kInVariant, kInLockedVariant}) {
        SCOPED_TRACE(testing::Message() << "row " << rows[k] << ", type " << n.type << ", form " << form);
        const Variant right = {n.type | (form == kInLockedVariant ? kVariantLockBit : 0), n.right, 0};
        const void* r = form == kPlain ? static_cast<const void*>(&n.right) : AsRight(right);
        const uint64_t rtype = form == kPlain ? n.type : kTypeVariant;
        uint64_t want = n.left;
        const bool has_cell = Cell(rows[k], n.type) != 0;
        if (has_cell) CallCell(rows[k], n.type, &want, &n.right, rtype);
        a_ = {n.type, n.left, 0};
        VarOp(rows[k], &a_, r, rtype);
        EXPECT_EQ(a_.type, truth[k] && has_cell ? kTypeInt : n.type);
        EXPECT_EQ(a_.value, want);
        EXPECT_EQ(a_.value2, 0u);
      }
    }
  }
  a_ = {};
}

// A sum or difference cell of a number type replaced in the caller's table
// is the one called for a number of the left's own type.
TEST_F(VariantTest, AReplacedSumCellOfTheCallersTableIsUsed) {
  ExecFuncTable* own = AllocExecFuncTable(0);
  const int64_t i = 5;
  for (const uint64_t row : {RowPlusEq, RowMinusEq}) {
    for (const uint64_t t : {kTypeInt, kTypeInt64, kTypeFloat}) {
      SCOPED_TRACE(testing::Message() << "row " << row << ", type " << t);
      own->Cells[TypedOpCellWord(row, t) - 1] = W(&ProbeEq);
      g_probe_calls = 0;
      a_ = {t, 1, 0};
      CallWithFuncTable(own->Cells[TypedOpCellWord(row, kTypeVariant) - 1], own, W(&a_), W(&i), t, 0, 0, 0);
      EXPECT_EQ(g_probe_calls, 1u);
      EXPECT_EQ(a_.type, t);
      EXPECT_EQ(a_.value, 1005u);
    }
  }
  a_ = {};
  FreeExecFuncTable(own);
}

TEST_F(VariantTest, IncrementDecrementAndLogicalNot) {
  VarOp(RowInc, &a_);
  EXPECT_EQ(a_.type, kTypeInt);
  EXPECT_EQ(a_.value, 1u);
  VarOp(RowDec, &b_);
  EXPECT_EQ(b_.type, kTypeInt);
  EXPECT_EQ(static_cast<int64_t>(b_.value), -1);
  SetDouble(&c_, 1.5);
  VarOp(RowInc, &c_);
  EXPECT_EQ(D(c_.value), 2.5);

  auto log_not = [&](Variant* v) {
    Call(reinterpret_cast<const ExecServiceTable*>(Table()->ServiceTable)->LogNot[kTypeVariant],
         W(v));
  };
  SetInt(&a_, 0);
  log_not(&a_);
  EXPECT_EQ(a_.value, 1u);
  Variant empty = {};
  log_not(&empty);
  EXPECT_EQ(empty.type, 0u);
  SetTextVariant(&b_, "t");
  log_not(&b_);
  EXPECT_EQ(VText(b_), "t");
  const double zeros[3] = {0, 0, 0};
  SetTriple(&c_, kTypeVector, zeros);
  log_not(&c_);
  EXPECT_EQ(Block(c_)[0], 1.0);
  // Through C++ with the template (no service table).
  SetInt(&a_, 3);
  VariantLogNotWith(nullptr, &a_);
  EXPECT_EQ(a_.value, 0u);
}

TEST_F(VariantTest, AppendingAVariantToItself) {
  SetTextVariant(&a_, "ab");
  VarOp(RowPlusEq, &a_, AsRight(a_), kTypeVariant);
  EXPECT_EQ(VText(a_), "abab");
}

// Threads that pass one array variable holding no array yet at the same
// moment give it one array: each destination shares the variable's, so no
// thread's stores go to an array the variable does not hold. Each round
// starts the two together; in no round may they part.
TEST_F(VariantCellTest, ThreadsPassingAnArrayThatHoldsNoneYetAtOnceShareOneArray) {
  constexpr int kRounds = 400;
  int parted = 0;
  for (int r = 0; r < kRounds; ++r) {
    Variant holder = {kTypeArray, 0, 0};
    Variant dst[2] = {};
    std::atomic<int> ready{0};
    auto pass = [&](int i) {
      SetCurExec(exec_);
      ready.fetch_add(1, std::memory_order_acq_rel);
      while (ready.load(std::memory_order_acquire) < 2) platform_cpu_relax(0);
      AssignVariant(&dst[i], &holder.value, kTypeArray, 0);
      SetCurExec(nullptr);
    };
    std::thread first(pass, 0), second(pass, 1);
    first.join();
    second.join();
    if (holder.value == 0 || dst[0].value != holder.value || dst[1].value != holder.value) ++parted;
    const int64_t zero = 0;
    for (Variant* v : {&dst[0], &dst[1], &holder}) AssignVariant(v, &zero, kTypeInt, 0);
  }
  EXPECT_EQ(parted, 0);
}

}  // namespace
