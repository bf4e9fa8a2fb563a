#include "link/link.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>

#include "tests/fd_capture.h"

namespace zav::link {
namespace {

TEST(SbinBytes, FieldsAtAnyOffset) {
  uint8_t b[12] = {};
  SbinPut32(b, 1, 0x11223344);
  const uint8_t want32[] = {0, 0x44, 0x33, 0x22, 0x11, 0};
  EXPECT_EQ(std::memcmp(b, want32, sizeof want32), 0);
  EXPECT_EQ(SbinGet32(b, 1), 0x11223344u);

  const uint8_t pair[] = {1, 0, 0, 0, 2, 0, 0, 0};
  EXPECT_EQ(SbinGet64(pair, 0), 0x0000000200000001ull);

  uint8_t h[3] = {0, 0, 0xEE};
  SbinPut16(h, 0, 0x12345);
  EXPECT_EQ(h[0], 0x45);
  EXPECT_EQ(h[1], 0x23);
  EXPECT_EQ(h[2], 0xEE);

  SbinPut64(b, 3, 0x8877665544332211ull);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(b[3 + i], 0x11 * (i + 1)) << i;
  EXPECT_EQ(SbinGet64(b, 3), 0x8877665544332211ull);
}

TEST(SbinStrTab, InternsEachStringOnce) {
  SbinStrTab t;
  StrTabInit(&t);
  EXPECT_EQ(StrTabAdd(&t, ""), 0u);
  EXPECT_EQ(StrTabAdd(&t, nullptr), 0u);
  EXPECT_EQ(t.size, 0u);
  EXPECT_EQ(t.data, 0u);

  EXPECT_EQ(StrTabAdd(&t, "abc"), 1u);
  EXPECT_EQ(t.size, 5u);
  EXPECT_EQ(t.capacity, 4096u);
  EXPECT_EQ(StrTabAdd(&t, "abc"), 1u);
  EXPECT_EQ(StrTabAdd(&t, "b"), 5u);
  EXPECT_EQ(StrTabAdd(&t, "ab"), 7u);  // a prefix of a stored string is new
  EXPECT_EQ(StrTabAdd(&t, "b"), 5u);
  EXPECT_EQ(StrTabAdd(&t, ""), 0u);
  EXPECT_EQ(t.size, 10u);

  const auto* bytes = reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(t.data));
  const char want[] = "\0abc\0b\0ab";
  EXPECT_EQ(std::memcmp(bytes, want, sizeof want), 0);
  EXPECT_EQ(SbinName(bytes, static_cast<uint32_t>(t.size), 7), "ab");
  StrTabFree(&t);
}

TEST(SbinStrTab, GrowsToTheRequiredSizeAndRefills) {
  SbinStrTab t;
  StrTabInit(&t);
  const std::string big(5000, 'x');
  EXPECT_EQ(StrTabAdd(&t, big.c_str()), 1u);
  EXPECT_EQ(t.capacity, 5002u);
  EXPECT_EQ(t.size, 5002u);
  EXPECT_EQ(StrTabAdd(&t, "y"), 5002u);  // doubles: 10004
  EXPECT_EQ(t.capacity, 10004u);
  EXPECT_EQ(StrTabAdd(&t, big.c_str()), 1u);

  StrTabFree(&t);
  EXPECT_EQ(t.data, 0u);
  EXPECT_EQ(t.size, 0u);
  EXPECT_EQ(t.capacity, 0u);
  EXPECT_EQ(StrTabAdd(&t, "y"), 1u);
  EXPECT_EQ(t.capacity, 4096u);
  StrTabFree(&t);
  StrTabFree(&t);  // an empty table frees nothing
}

// Many names, each added a few times in a scattered order, across several
// growths of the bytes and of their lookup: every answer is the offset of
// the first addition, and the bytes are the distinct names in call order.
TEST(SbinStrTab, ManyNamesKeepTheOffsetsOfTheirFirstAddition) {
  SbinStrTab t;
  StrTabInit(&t);
  std::map<std::string, uint32_t> first;
  std::string want(1, '\0');
  for (uint32_t i = 0; i < 60000; ++i) {
    const uint32_t k = (i * 7919u) % 20011u;  // repeats once the cycle comes round
    std::string name = "F" + std::to_string(k) + (k % 3 == 0 ? "$$int" : "");
    if (k % 5 == 0) name = name.substr(0, name.size() - 1);  // prefixes of other names
    const auto [it, fresh] = first.emplace(name, static_cast<uint32_t>(want.size()));
    if (fresh) want += name + '\0';
    ASSERT_EQ(StrTabAdd(&t, name.c_str()), it->second) << i << " " << name;
  }
  ASSERT_EQ(t.size, want.size());
  EXPECT_EQ(std::memcmp(reinterpret_cast<const void*>(static_cast<uintptr_t>(t.data)), want.data(), want.size()), 0);
  StrTabFree(&t);
  EXPECT_EQ(StrTabAdd(&t, "F1"), 1u);
  StrTabFree(&t);
}

TEST(SbinBytes, ProgressByteGoesToStandardError) {
  int64_t result = 0;
  const std::string err = zav_test::Capture(2, [&] {
    result = RawPutChar('~');
    RawPutChar('c');
  });
  EXPECT_EQ(err, "~c");
  EXPECT_EQ(result, 1);
}

}  // namespace
}  // namespace zav::link
