// The built-in call frame's helpers: object arguments given as object
// variables or as variants, variadic variant tails that mix inline
// variants with addressed ones, string results made, reused and emptied,
// and the caller's words of a native caller's null record.
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "exec/exec.h"
#include "memory/memory.h"
#include "tests/exec/value_test_util.h"

namespace zav {
namespace {

TEST(BuiltinFrame, AnObjectArgumentAsAVariableOrAVariant) {
  uint64_t body[4] = {10001, 0, 0, 0};
  const uint64_t reference = reinterpret_cast<uint64_t>(body);
  uint64_t variable = reference;
  EXPECT_EQ(BuiltinObjectArg(&variable), reference);
  Variant holds{kTypeObject, reference, 0};
  EXPECT_EQ(BuiltinObjectArg(reinterpret_cast<const uint64_t*>(&holds)), reference);
  Variant locked{kTypeObject | (uint64_t{1} << 62), reference, 0};
  EXPECT_EQ(BuiltinObjectArg(reinterpret_cast<const uint64_t*>(&locked)), reference)
      << "the lock bit is not part of the type";
  Variant number{kTypeInt, reference, 0};
  EXPECT_EQ(BuiltinObjectArg(reinterpret_cast<const uint64_t*>(&number)), 0u);
  Variant empty{kTypeObject, 0, 0};
  EXPECT_EQ(BuiltinObjectArg(reinterpret_cast<const uint64_t*>(&empty)), 0u);
  uint64_t none = 0;
  EXPECT_EQ(BuiltinObjectArg(&none), 0u);
  EXPECT_EQ(BuiltinObjectArg(nullptr), 0u);
}

// array(a, <inline 7>, b): three arguments in five words.
TEST(BuiltinFrame, AVariantTailMixesInlineAndAddressedVariants) {
  Variant a{kTypeInt, 1, 0};
  Variant b{kTypeInt, 3, 0};
  uint64_t* args[6] = {};
  args[0] = reinterpret_cast<uint64_t*>(&a);
  args[1] = reinterpret_cast<uint64_t*>(uint64_t{kTypeInt});  // an inline variant: type, value, word
  args[2] = reinterpret_cast<uint64_t*>(uint64_t{7});
  args[3] = nullptr;
  args[4] = reinterpret_cast<uint64_t*>(&b);
  const Variant* out[4] = {};
  ASSERT_EQ(BuiltinTailVariants(args, 0, 3, out, 4), 3u);
  EXPECT_EQ(out[0], &a);
  EXPECT_EQ(VariantTypeCode(out[1]), kTypeInt);
  EXPECT_EQ(out[1]->value, 7u);
  EXPECT_EQ(out[2], &b);
  EXPECT_EQ(BuiltinTailVariants(args, 0, 3, out, 1), 3u) << "the count is of arguments, not of room";
  EXPECT_EQ(BuiltinTailVariants(args, 0, 0, out, 4), 0u);
}

TEST(BuiltinFrame, AStringResultIsMadeReusedAndEmptied) {
  StringSlot s{0, ~uint64_t{0}};  // the no-buffer mark: a new chunk
  BuiltinStoreString(&s, "", 0);
  ASSERT_FALSE(StrNoBuffer(s.buffer));
  EXPECT_EQ(s.length, 0u);
  EXPECT_EQ(reinterpret_cast<const char*>(s.buffer)[0], 0);
  BuiltinStoreString(&s, "a longer text", 13);
  EXPECT_EQ(s.length, 13u);
  EXPECT_STREQ(reinterpret_cast<const char*>(s.buffer), "a longer text");
  BuiltinStoreString(&s, "xy", 2);  // the chunk is resized: the old text is gone
  EXPECT_EQ(s.length, 2u);
  EXPECT_STREQ(reinterpret_cast<const char*>(s.buffer), "xy");
  FreeCh(&s.buffer);
}

// A packed frame puts a string slot at any byte: the slot's readers and
// writers and the string result keep its words exactly where a record
// lays them (length, then buffer) at every offset from an aligned word.
TEST(BuiltinFrame, AStringSlotAtAnyByteIsReadAndWrittenInPlace) {
  for (size_t at = 0; at < 8; ++at) {
    SCOPED_TRACE(at);
    alignas(8) unsigned char bytes[40];
    std::memset(bytes, 0xA5, sizeof bytes);
    auto* slot = reinterpret_cast<StringSlot*>(bytes + 8 + at);
    SetSlotLength(slot, 0);
    SetSlotBuffer(slot, ~uint64_t{0});
    BuiltinStoreString(slot, "odd place", 9);
    uint64_t length = 0;
    uint64_t buffer = 0;
    std::memcpy(&length, bytes + 8 + at, 8);
    std::memcpy(&buffer, bytes + 16 + at, 8);
    EXPECT_EQ(length, 9u);
    EXPECT_EQ(SlotLength(slot), 9u);
    ASSERT_EQ(SlotBuffer(slot), buffer);
    ASSERT_FALSE(StrNoBuffer(buffer));
    EXPECT_STREQ(reinterpret_cast<const char*>(buffer), "odd place");
    EXPECT_EQ(bytes[7 + at], 0xA5);  // the neighbours are left as they were
    EXPECT_EQ(bytes[24 + at], 0xA5);
    FreeCh(SlotBufferWord(slot));
    EXPECT_EQ(SlotBuffer(slot), 0u);
  }
}

TEST(BuiltinFrame, ANativeCallersNullRecordHasNoCallerWords) {
  EXPECT_EQ(BuiltinCallerLine(nullptr), 0u);
  EXPECT_EQ(BuiltinCallerFile(nullptr), 0u);
  uint64_t record[64] = {};
  record[kBuiltinCallerLine] = 12;
  record[kBuiltinCallerFile] = 2;
  EXPECT_EQ(BuiltinCallerLine(record), 12u);
  EXPECT_EQ(BuiltinCallerFile(record), 2u);
}

TEST(BuiltinFrame, AVariantResultTakesTheValue) {
  value_test::UseExec();  // the typed operations the assignment goes through
  Variant result{kTypeInt, 5, 0};
  Variant value{kTypeInt, 9, 0};
  BuiltinStoreVariant(&result, &value);
  EXPECT_EQ(VariantTypeCode(&result), kTypeInt);
  EXPECT_EQ(result.value, 9u);
}

}  // namespace
}  // namespace zav
