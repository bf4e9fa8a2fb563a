// The AArch64 writers' helpers: the -libsyms line match and the word store.
#include "link/elfpe/a64_helpers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace zav::elfpe {
namespace {

// Loads a list for one test and unloads it again.
struct ListScope {
  std::string text;
  explicit ListScope(std::string t) : text(std::move(t)) {
    g_LibsymsList = text.data();
    g_LibsymsLength = text.size();
  }
  ~ListScope() {
    g_LibsymsList = nullptr;
    g_LibsymsLength = 0;
  }
};

int64_t Listed(const char* name) { return IsInLibsymsList(name, std::strlen(name)); }

TEST(A64Helpers, NoListListsEveryName) {
  EXPECT_EQ(Listed("anything"), 1);
  EXPECT_EQ(IsInLibsymsList("", 0), 1);
}

TEST(A64Helpers, LinesEndAtCrOrLf) {
  ListScope list("puts\r\nmalloc");
  EXPECT_EQ(Listed("puts"), 1);
  EXPECT_EQ(Listed("malloc"), 1);
  EXPECT_EQ(Listed("free"), 0);
  EXPECT_EQ(Listed("put"), 0);
  EXPECT_EQ(Listed("mallocx"), 0);
  // The empty line between CR and LF matches only a length of 0.
  EXPECT_EQ(IsInLibsymsList("x", 0), 1);
}

TEST(A64Helpers, NoEmptyLineMatchesWithoutOne) {
  ListScope list("puts\nmalloc\n");
  EXPECT_EQ(IsInLibsymsList("x", 0), 0);
}

TEST(A64Helpers, BlanksAreNotTrimmed) {
  ListScope list("puts \n  free\n");
  EXPECT_EQ(Listed("puts"), 0);
  EXPECT_EQ(Listed("puts "), 1);
  EXPECT_EQ(Listed("free"), 0);
}

TEST(A64Helpers, BaseLengthIgnoresSuffix) {
  ListScope list("memcpy\n");
  EXPECT_EQ(IsInLibsymsList("memcpy$$abc", 6), 1);
  EXPECT_EQ(Listed("memcpy$$abc"), 0);
}

TEST(A64Helpers, EmptyListListsNothing) {
  ListScope list("");
  EXPECT_EQ(Listed("puts"), 0);
  EXPECT_EQ(IsInLibsymsList("", 0), 0);
}

TEST(A64Helpers, Put32StoresLowWordAndAdvances) {
  uint8_t buffer[16];
  std::memset(buffer, 0xEE, sizeof buffer);
  uint64_t position = 8;
  EXPECT_EQ(ElfPut32(buffer, &position, 0x1F), &position);
  EXPECT_EQ(position, 12u);
  const uint8_t want[] = {0x1F, 0x00, 0x00, 0x00};
  EXPECT_EQ(std::memcmp(buffer + 8, want, 4), 0);
  EXPECT_EQ(buffer[7], 0xEE);
  EXPECT_EQ(buffer[12], 0xEE);
  position = 0;
  ElfPut32(buffer, &position, 0x1122334455667788ull);
  const uint8_t low[] = {0x88, 0x77, 0x66, 0x55};
  EXPECT_EQ(std::memcmp(buffer, low, 4), 0);
  EXPECT_EQ(buffer[4], 0xEE);
  EXPECT_EQ(position, 4u);
}

}  // namespace
}  // namespace zav::elfpe
