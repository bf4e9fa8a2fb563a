// The common prelude functions and the small shims.
#include <dlfcn.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "memory/memory.h"
#include "platform/platform.h"
#include "text/text.h"
#include "tests/text/text_test_util.h"

namespace {

using zav_test::CaptureStdout;

TEST(Prelude, TypeSizes) {
  struct Row {
    uint64_t code;
    uint64_t size;
  };
  // Pairs of type code and size in bytes. The size does not rise with the code: 256, 257 and 258
  // give 1, 2 and 4, then 259 gives 8 and 260 gives 4 again.
  const Row rows[] = {{31, 8},  {0, 24},  {1, 24},  {2, 24},  {3, 8},   {4, 8},   {5, 8},
                      {6, 16},  {7, 24},  {8, 16},  {9, 8},   {10, 8},  {34, 8},  {35, 8},
                      {48, 1},  {259, 8}, {256, 1}, {257, 2}, {258, 4}, {260, 4}, {261, 8},
                      {767, 8}, {768, 8}, {4096, 8}, {33, 8}, {273, 2}};
  for (const Row& r : rows) EXPECT_EQ(PreludeTypeSize(r.code), r.size) << r.code;
}

TEST(Prelude, SmallFunctions) {
  EXPECT_EQ(PreludeStrLen(""), 0u);
  EXPECT_EQ(PreludeStrLen("abc"), 3u);
  EXPECT_EQ(PreludePlaceholder7(1, 2, 3, 4, 5, 6, 7), 0u);
  EXPECT_EQ(PreludePlaceholder0a() + PreludePlaceholder2(1, 2) + PreludePlaceholder4(1, 2, 3, 4) +
                PreludePlaceholder3(1, 2, 3),
            0u);
  // Items lie 40 bytes apart, so index 2 is at byte 2 * 40 = 80, the last of the three that fit.
  uint8_t items[3 * 40];
  zav::PreludeObject obj{};
  obj.Items = items;
  EXPECT_EQ(PreludeItems(&obj), items);
  EXPECT_EQ(PreludeItemAt(&obj, 0), items);
  EXPECT_EQ(PreludeItemAt(&obj, 2), items + 80);
  PreludeSetWidthCode(&obj, 8);
  EXPECT_EQ(obj.WidthCode, 0x84u);
  PreludeSetWidthCode(&obj, 9);
  EXPECT_EQ(obj.WidthCode, 0xA4u);
  // All bits set would be -1 in a signed comparison and fall on the side of 8, giving 0x84.
  PreludeSetWidthCode(&obj, ~uint64_t{0});
  EXPECT_EQ(obj.WidthCode, 0xA4u) << "unsigned comparison";
}

TEST(Prelude, ObjectInitAndFree) {
  // The object comes from AllocS because slot 7 frees it at the end. Its fields start as 0x55 so
  // that the clearing shows, and Word0 gets a value that the init must leave alone.
  auto* obj = static_cast<zav::PreludeObject*>(AllocS(sizeof(zav::PreludeObject)));
  for (uint64_t& f : obj->Fields) f = 0x55;
  obj->Word0 = 7;
  PreludeObjectInit(obj, zav::PreludeBaseTable);
  EXPECT_EQ(obj->MethodTable, zav::PreludeBaseTable);
  for (uint64_t f : obj->Fields) EXPECT_EQ(f, 0u);
  EXPECT_EQ(obj->Word0, 7u);
  // Free is reached through the table, with the cast giving the slot its type back. The object is
  // gone after this call.
  auto free_self = reinterpret_cast<uint64_t (*)(zav::PreludeObject*, uint64_t)>(
      const_cast<void*>(zav::PreludeBaseTable[7]));
  EXPECT_EQ(free_self(obj, 0), static_cast<uint64_t>(0)) << "free's result";
}

TEST(Prelude, MethodTables) {
  zav::PreludeObject obj{};
  for (int slot = 0; slot < 25; ++slot) {
    // Slot 7 frees its object, and this one is on the stack.
    if (slot == 7) continue;
    auto fn = reinterpret_cast<uint64_t (*)(zav::PreludeObject*, uint64_t, uint64_t, uint64_t,
                                            uint64_t)>(const_cast<void*>(zav::PreludeBaseTable[slot]));
    EXPECT_EQ(fn(&obj, 1, 2, 3, 4), 0u) << slot;
  }
  // The slots that hold a function; 1, 16, 17, 19, 20, 21, 23 and 24 must be null.
  const int supplied[] = {0, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 18, 22, 25};
  for (int slot = 0; slot < 26; ++slot) {
    bool has = false;
    for (int s : supplied) has = has || s == slot;
    EXPECT_EQ(zav::PreludeExprParserTable[slot] != nullptr, has) << slot;
  }
  // Calls a slot without a null check, so it may be used only for slots listed in supplied. Slot 7
  // of this table just returns 1 here, so the stack object can be passed to it.
  auto call = [&](int slot) {
    return reinterpret_cast<uint64_t (*)(void*, uint64_t, uint64_t, uint64_t)>(
        const_cast<void*>(zav::PreludeExprParserTable[slot]))(&obj, 0, 0, 0);
  };
  for (int slot : {0, 2, 7, 13}) EXPECT_EQ(call(slot), 1u) << slot;
  for (int slot : {14, 15, 18}) EXPECT_EQ(call(slot), 2u) << slot;
  EXPECT_EQ(call(22), 0u);
}

TEST(Prelude, ScannerHookGoesToTheSecondResultWord) {
  uint64_t scanner[4] = {0, 0xABCDEF, 0, 0};
  // The offset counts bytes, so 8 selects scanner[1]. It is a global and goes back to 0 at the end
  // of the test.
  PreludeScannerHookOffset = 8;
  zav::ThreadContext* tc = zav::platform_current_tc();
  tc->Result = 1;
  EXPECT_EQ(PreludeScannerHook(scanner), 0xABCDEFu);
  EXPECT_EQ(tc->pad020, 0xABCDEFu);
  EXPECT_EQ(tc->Result, 1u) << "not the usual result word";
  scanner[1] = 5;
  EXPECT_EQ(PreludeScannerHook2(scanner) + PreludeScannerHook3(scanner), 10u);
  PreludeScannerHookOffset = 0;
}

// Every placement of a copy against its source, at lengths on both sides of
// a block copy's steps: the bytes are those a forward byte loop gives.
TEST(Shims, CopyBytesGivesTheForwardLoopsBytesForEveryOverlap) {
  for (uint64_t n : {1u, 7u, 8u, 15u, 16u, 17u, 31u, 33u, 64u, 100u, 257u}) {
    // A negative shift puts the target before the source. A positive one smaller than n makes the
    // loop read bytes it has already written, so they repeat; memmove would give other bytes
    // there.
    for (int64_t shift : {-40, -17, -16, -9, -8, -1, 0, 1, 2, 7, 8, 9, 16, 17, 40, 300}) {
      uint8_t got[1024], want[1024];
      // Neighbouring bytes differ by 7, and a value comes back only after 256 bytes, so a
      // misplaced copy shows.
      for (int i = 0; i < 1024; ++i) got[i] = want[i] = static_cast<uint8_t>(i * 7 + 3);
      // Leaves room on both sides: the lowest target is 400 - 40 = 360, and the highest end is 400
      // + 300 + 257 = 957, below 1024.
      const uint64_t from = 400;
      const uint64_t to = static_cast<uint64_t>(static_cast<int64_t>(from) + shift);
      for (uint64_t i = 0; i < n; ++i) want[to + i] = want[from + i];
      EXPECT_EQ(CopyBytes(got + to, got + from, n), 0u);
      // The whole buffers are compared, which also catches a write outside the target range.
      EXPECT_EQ(std::memcmp(got, want, sizeof got), 0) << "length " << n << ", shift " << shift;
    }
  }
}

TEST(Shims, CopiesAndFills) {
  char a[16] = "abcdefgh";
  EXPECT_EQ(CopyBytes(a + 2, a, 6), 0u);
  EXPECT_EQ(std::string(a, 8), "ababab" "ab") << "an overlapping forward copy repeats";
  char b[4] = "xyz";
  // A null on either side or a length of 0 copies nothing.
  CopyBytes(b, nullptr, 3);
  CopyBytes(nullptr, b, 3);
  CopyBytes(b, "q", 0);
  EXPECT_STREQ(b, "xyz");
  uint64_t w[3] = {1, 2, 3}, v[3] = {};
  // The count is in 8-byte words: the third word arrives only if 3 means 24 bytes.
  CopyWords(v, w, 3);
  CopyWordsAlt(v, w, 1);
  CopyWordsAlt2(v, w, 1);
  EXPECT_EQ(v[2], 3u);
  char m[6] = {};
  // Only the low byte of the fill value counts: 0x141 fills with 0x41, 'A'. The sixth byte stays 0
  // and ends the string.
  MemFill(m, 0x141, 5);
  EXPECT_STREQ(m, "AAAAA");
  FillBytes(m, 'B', 2);
  EXPECT_STREQ(m, "BBAAA");
  MemFill(nullptr, 1, 5);
  uint32_t d[3] = {};
  // The low 32 bits of the value go into each cell, and the count is in cells.
  Fill32(d, 0x1122334455667788ull, 3);
  EXPECT_EQ(d[2], 0x55667788u);
  Fill32Alt(d, 1, 1);
  Fill32Alt2(d + 1, 2, 1);
  EXPECT_EQ(d[0] + d[1], 3u);
}

TEST(Shims, Strings) {
  EXPECT_EQ(CStrLen(nullptr), 0u);
  EXPECT_EQ(CStrLen(""), 0u);
  EXPECT_EQ(CStrLenOf("abc"), 3u);
  char buf[16] = "zz";
  StrCopyZ(buf, "ab");
  StrAppend(buf, "cd");
  EXPECT_STREQ(buf, "abcd");
  StrAppend(buf, nullptr);
  StrCopyZ(nullptr, "x");
  EXPECT_STREQ(buf, "abcd");
}

TEST(Shims, MarkerSearches) {
  const char* text = "intro\n#part main\nbody text";
  const char* c = text;
  // A hit leaves the cursor on the marker's first byte, not behind it: "intro" and its line end
  // take 6 bytes.
  EXPECT_EQ(SeekToMarker(&c, "#part "), 1);
  EXPECT_EQ(c, text + 6);
  c = text;
  EXPECT_EQ(FindMarker(&c, " \\D\\A", 0), 1) << "only the leading space is compared";
  EXPECT_EQ(c, text + 11);
  c = text;
  EXPECT_EQ(SeekToMarker(&c, ""), 0);
  EXPECT_EQ(SeekToMarker(&c, "zzz"), 0);
  EXPECT_EQ(c, text);
  EXPECT_EQ(SeekToMarker(nullptr, "a"), 0);
  // Three bytes do not reach the marker at 6. Unlike SeekToMarker, which leaves the cursor alone
  // on a miss, this one moves it.
  EXPECT_EQ(SeekToMarkerN(&c, "#part", 3), 0);
  EXPECT_EQ(c, text + 3) << "moved n ahead";
  c = text;
  EXPECT_EQ(SeekToMarkerN(&c, "#part", 10), 1);
  EXPECT_EQ(c, text + 6);
  // Starts on the 'm' of "main" and walks back to the '#' at 6.
  c = text + 12;
  EXPECT_EQ(SeekBackToChar(text, &c, "#"), 1);
  EXPECT_EQ(c, text + 6);
  c = text + 3;
  EXPECT_EQ(SeekBackToChar(text, &c, "i"), 0) << "the limit itself is not looked at";
}

TEST(Shims, MatchAndDecimals) {
  const char* in = "abc";
  EXPECT_EQ(MatchAtCursor(&in, "ab", 2, 0), 1);
  EXPECT_STREQ(in, "c");
  in = "aX";
  EXPECT_EQ(MatchAtCursor(&in, "ab", 2, 0), 0);
  in = "ab";
  // Reaching the NUL before all 5 bytes are compared counts as a match, but the cursor stays,
  // where the full match above moved it by 2.
  EXPECT_EQ(MatchAtCursor(&in, "ab", 5, 0), 1) << "the text ended with its NUL";
  EXPECT_STREQ(in, "ab");
  const char* d = "12x";
  int64_t type = 0, value = 0;
  EXPECT_EQ(ReadDecimalAt(&d, 0, &type, &value), 1);
  EXPECT_EQ(value, 12);
  EXPECT_EQ(type, 6);
  EXPECT_STREQ(d, "x");
  value = 9;
  // The cursor now stands on 'x', so there is no digit to read: the result is 0 and the old 9 is
  // overwritten with 0. A null type pointer is accepted.
  EXPECT_EQ(ReadDecimalAt(&d, 0, nullptr, &value), 0);
  EXPECT_EQ(value, 0);
  EXPECT_EQ(ReadDecimalAt(nullptr, 0, nullptr, &value), 0);
  const char* e = "345";
  EXPECT_EQ(ReadDecimalValue(&e, 0, &value, 0), 1);
  EXPECT_EQ(value, 345);
  e = "7";
  // The first call consumes the 7, so the second finds no digit.
  EXPECT_EQ(ReadDecimalPresent(&e), 1);
  EXPECT_EQ(ReadDecimalPresent(&e), 0);
}

// Each argument has its own weight: six ones give 1 + 2 + 3 + 4 + 5 + 6 = 21, and one lost as 0
// lowers the sum by its weight.
uint64_t Sum6(uint64_t a, uint64_t b, uint64_t c, uint64_t d, uint64_t e, uint64_t f) {
  return a + 2 * b + 3 * c + 4 * d + 5 * e + 6 * f;
}
uint64_t Seven() { return 7; }

TEST(Shims, FunctionPointerCalls) {
  EXPECT_EQ(CallFn6(reinterpret_cast<const void*>(Sum6), 1, 1, 1, 1, 1, 1), 21u);
  EXPECT_EQ(CallFn0(reinterpret_cast<const void*>(Seven)), 7u);
  EXPECT_EQ(CallFn3(nullptr, 1, 2, 3), 0u);
  // The plus turns the lambda into a plain function pointer, which the cast needs.
  EXPECT_EQ(CallFn1(reinterpret_cast<const void*>(+[](uint64_t x) { return x * 3; }), 5), 15u);
}

TEST(Shims, OutputStandIns) {
  CaptureStdout cap;
  EXPECT_EQ(MessageBox(0, "careful", 0, 0), 0u);
  EXPECT_EQ(MessageBoxAlt(0, "twice", 0, 0), 0u);
  EXPECT_EQ(cap.text, "MessageBox: careful\nMessageBox: twice\n");
  cap.text.clear();
  // The failed load leaves an error pending for dlerror, which hands it out once, so the second
  // PrintDlError prints nothing.
  EXPECT_EQ(dlopen("/nonexistent/zav-no-such-library.so", RTLD_NOW), nullptr);
  PrintDlError();
  PrintDlError();
  EXPECT_EQ(cap.text.rfind("dlerror: ", 0), 0u);
  EXPECT_EQ(cap.text.find("dlerror: ", 1), std::string::npos) << "the error is taken once";
  zav_test::Pipe pipe;
  // Descriptor 1 points at the pipe only for the two writes. It must be restored before ReadAll,
  // since a pipe has no end for its reader while a write descriptor is open.
  int saved = dup(1);
  dup2(pipe.write_fd, 1);
  TraceHexLine('A', 'B', 255);
  WriteStdoutRaw("raw", 3);
  dup2(saved, 1);
  close(saved);
  EXPECT_EQ(pipe.ReadAll(), "AB:00000000000000ff\nraw");
  EXPECT_EQ(PageSizeConst(0), 4096u);
  void* s = ScratchPage();
  EXPECT_NE(s, nullptr);
  EXPECT_EQ(ScratchPage(), s);
  EXPECT_NE(ScratchPageAlt(), s) << "each shim module keeps its own";
  ShimModuleStart();
  ShimModuleStartAlt();
  EXPECT_EQ(ShimPlaceholder1(1) + ShimPlaceholder2(1, 2), 0u);
}

}  // namespace
