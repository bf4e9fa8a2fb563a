// TStrUtil's lengths, copies, block operations and small helpers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <type_traits>

#include "memory/memory.h"
#include "text/text.h"

namespace zav {
namespace {

TEST(TStrUtil, SharedInstancesAreModeZeroAndConst) {
  static_assert(std::is_const_v<decltype(g_StrUtil)>);
  static_assert(std::is_const_v<decltype(AuxStrUtil)>);
  static_assert(std::is_standard_layout_v<TStrUtil>);
  EXPECT_EQ(g_StrUtil.NumMode, 0);
  EXPECT_EQ(AuxStrUtil.NumMode, 0);
  EXPECT_EQ(TStrUtil().NumMode, 0);
  EXPECT_EQ(TStrUtil(4).NumMode, 4);
}

TEST(TStrUtil, Lengths) {
  EXPECT_EQ(g_StrUtil.StrLen(nullptr), 0);
  EXPECT_EQ(g_StrUtil.StrLen("abc"), 3);
  EXPECT_EQ(g_StrUtil.StrLenU(nullptr), 0);
  EXPECT_EQ(g_StrUtil.StrLenU("héllo"), 5);
  EXPECT_EQ(g_StrUtil.StrLen("héllo"), 6);
  EXPECT_EQ(g_StrUtil.StrLenU("a\x80" "b"), 2);
  EXPECT_EQ(g_StrUtil.StrLenU("a€😀b"), 4);
  EXPECT_EQ(g_StrUtil.StrLenU("a\xF8" "bc"), 2);
  EXPECT_EQ(g_StrUtil.StrLenU("ab\xE2\x82"), 3);  // cut inside: counted once, NUL respected
  EXPECT_EQ(g_StrUtil.StrLenU(""), 0);
  const uint16_t w[] = {'a', 0x100, 'c', 0};
  EXPECT_EQ(g_StrUtil.StrLenW(w), 3);
  EXPECT_EQ(g_StrUtil.StrLenW(nullptr), 0);
}

TEST(TStrUtil, Copies) {
  char d[16] = "xyz";
  g_StrUtil.StrCpy(d, nullptr);
  EXPECT_STREQ(d, "");
  g_StrUtil.StrCpy(d, "abc");
  EXPECT_STREQ(d, "abc");
  g_StrUtil.StrCat(d, nullptr);
  EXPECT_STREQ(d, "abc");
  g_StrUtil.StrCat(d, "de");
  EXPECT_STREQ(d, "abcde");

  uint16_t w[8];
  std::memset(w, 0xFF, sizeof w);
  g_StrUtil.StrCpyToW(w, "a\xE9");
  EXPECT_EQ(w[0], 'a');
  EXPECT_EQ(w[1], 0xE9);  // zero-extended
  EXPECT_EQ(w[2], 0);
  g_StrUtil.StrCpyToW(w, nullptr);
  EXPECT_EQ(w[0], 0);

  const uint16_t src[] = {'a', 0x0100, 0x0142, 'b', 0};
  char n[8];
  std::memset(n, 'z', sizeof n);
  g_StrUtil.StrCpyFromW(n, src);
  EXPECT_EQ(n[0], 'a');
  EXPECT_EQ(n[1], 0);  // 0x0100 stores a zero byte, the copy goes on
  EXPECT_EQ(static_cast<uint8_t>(n[2]), 0x42);
  EXPECT_EQ(n[3], 'b');
  EXPECT_EQ(n[4], 0);
  EXPECT_EQ(n[5], 'z');
  g_StrUtil.StrCpyFromW(n, nullptr);
  EXPECT_EQ(n[0], 0);
}

TEST(TStrUtil, BlockCopies) {
  // MemCopy goes first to last: an overlapping copy one byte up repeats the
  // first byte.
  char b[8] = "abcdef";
  g_StrUtil.MemCopy(b + 1, b, 4);
  EXPECT_STREQ(b, "aaaaaf");

  uint32_t s[3] = {1, 2, 3}, d[3] = {0, 0, 0};
  g_StrUtil.MemCopyDw(d, s, 3);
  EXPECT_EQ(d[2], 3u);
  uint32_t d2[3] = {0, 0, 0};
  g_StrUtil.MemCopyDwNegAlpha(d2, s, 2);
  EXPECT_EQ(d2[1], 2u);
  EXPECT_EQ(d2[2], 0u);

  const uint8_t bytes[4] = {1, 2, 3, 4};
  uint32_t word, out = 0;
  std::memcpy(&word, bytes, 4);
  g_StrUtil.MemCopyDwExchgRB(&out, &word, 1);
  uint8_t ob[4];
  std::memcpy(ob, &out, 4);
  EXPECT_EQ(ob[0], 3);
  EXPECT_EQ(ob[1], 2);
  EXPECT_EQ(ob[2], 1);
  EXPECT_EQ(ob[3], 4);

  char back[8] = "abcdxxx";
  g_StrUtil.MemCopyBack(back + 2, 2);  // p on "c": b,c -> positions 3,4
  EXPECT_STREQ(back, "abcbcxx");

  char off[10] = "abcdef";
  g_StrUtil.MemCopyBackOff(off, 2, 4);  // "abcd" moves 2 up, intact
  EXPECT_EQ(std::string(off, 6), "ababcd");
}

TEST(TStrUtil, CompareAndFill) {
  EXPECT_EQ(g_StrUtil.MemCmp("abc", "xyz", 0), 1);
  EXPECT_EQ(g_StrUtil.MemCmp("abc", "abd", 3), 0);
  EXPECT_EQ(g_StrUtil.MemCmp("abc", "abd", 2), 1);

  uint8_t buf[16];
  std::memset(buf, 0xEE, sizeof buf);
  g_StrUtil.FillMemQw(buf, 0x1122334455667788ull, 3);
  for (int i = 0; i < 3; ++i) {
    uint32_t v;
    std::memcpy(&v, buf + 4 * i, 4);
    EXPECT_EQ(v, 0x55667788u);
  }
  EXPECT_EQ(buf[12], 0xEE);

  std::memset(buf, 0xEE, sizeof buf);
  g_StrUtil.FillMemDw(buf, 0xA1B2C3D4u, 2);
  uint32_t v;
  std::memcpy(&v, buf + 4, 4);
  EXPECT_EQ(v, 0xA1B2C3D4u);
  EXPECT_EQ(buf[8], 0xEE);
  std::memset(buf, 0xEE, sizeof buf);
  g_StrUtil.FillMem(buf, 0x5A, 3);
  EXPECT_EQ(buf[2], 0x5A);
  EXPECT_EQ(buf[3], 0xEE);
  g_StrUtil.ZeroMem(buf, 5);
  EXPECT_EQ(buf[4], 0);
  EXPECT_EQ(buf[5], 0xEE);
}

TEST(TStrUtil, AllCharsIn) {
  const char* t = "123x";
  const char* c = t;
  EXPECT_EQ(g_StrUtil.AllCharsIn(&c, "0123456789", 3), 1);
  EXPECT_EQ(c - t, 2);
  c = t;
  EXPECT_EQ(g_StrUtil.AllCharsIn(&c, "0123456789", 1), 1);
  EXPECT_EQ(c, t);
  const char* u = "12x4";
  c = u;
  EXPECT_EQ(g_StrUtil.AllCharsIn(&c, "0123456789", 3), 0);
  EXPECT_EQ(c - u, 2);
  c = t;
  EXPECT_EQ(g_StrUtil.AllCharsIn(&c, "0123456789", 0), 0);
  EXPECT_EQ(c - t, 3);
  const char* digits = "123";
  c = digits;
  EXPECT_EQ(g_StrUtil.AllCharsIn(&c, "0123456789", 0), 0);
  EXPECT_EQ(c - digits, 3);  // the NUL never belongs
  c = digits;
  EXPECT_EQ(g_StrUtil.AllCharsIn(&c, "0123456789", 5), 0);
  EXPECT_EQ(c - digits, 3);
}

struct SuffixCase {
  uint64_t value;
  uint64_t base;
  int64_t n;
  const char* text;  // the first max(n, 9) bytes
};

TEST(TStrUtil, NumToStrSuffix) {
  const SuffixCase cases[] = {
      {255, 16, 3, "FFh      "},
      {0, 16, 2, "0h       "},
      {5, 2, 4, "101b     "},
      {10, 10, 2, "10       "},
      {~0ull, 16, 17, "FFFFFFFFFFFFFFFFh"},
      {35, 36, 1, "Z        "},
      {0, 10, 1, "0        "},
  };
  for (const SuffixCase& c : cases) {
    char buf[80];
    std::memset(buf, 0, sizeof buf);
    EXPECT_EQ(g_StrUtil.NumToStrSuffix(c.value, c.base, buf), c.n) << c.value;
    EXPECT_STREQ(buf, c.text) << c.value;
  }
  char buf[80];
  std::memset(buf, 0, sizeof buf);
  EXPECT_EQ(g_StrUtil.NumToStrSuffix(~0ull, 2, buf), 65);
  EXPECT_EQ(std::string(buf), std::string(64, '1') + "b");
}

struct SqueezeCase {
  const char* in;
  const char* set;
  const char* stop;
  const char* out;
};

TEST(TStrUtil, StrSqueeze) {
  const SqueezeCase cases[] = {
      {"  a   b  ", " ", nullptr, "a b"},
      {"ab\\cd", " ", "\\\\", "ab"},
      {"a  b", " ", "\\0", "a b"},
      {"a  b", " ", "x", "a b"},  // a plain stop character stops nothing
      {"a  bx", " ", "x", "a bx"},
      {"--a--b-", "-", nullptr, "a-b"},
      {"a b.", " .", nullptr, "a b"},  // one trailing member of the set is cut
      {"a b..", " .", nullptr, "a b."},
      {"abc", "", nullptr, "abc"},
      {"", " ", nullptr, ""},
      {"   ", " ", nullptr, ""},
  };
  for (const SqueezeCase& c : cases) {
    char buf[32];
    std::strcpy(buf, c.in);
    EXPECT_EQ(g_StrUtil.StrSqueeze(buf, c.set, c.stop), 0);
    EXPECT_STREQ(buf, c.out) << "'" << c.in << "' set '" << c.set << "'";
  }
}


struct CopyCase {
  const char* source;
  const char* stop;
  const char* text;
};

TEST(TStrUtil, StrCopyUntil) {
  const CopyCase cases[] = {
      {"main]rest", "]", "main"},
      {"line\r\nnext", "\\d", "line"},
      {"line\r\nnext", "\\A", "line\r"},
      {"a\\b", "\\\\", "a"},
      {"abc", "\\0", "abc"},
      {"abc", "x", "abc"},       // no stop character in the text: up to the NUL
      {"abc", "\\x", "abc"},     // an unknown escape matches nothing
      {"]x", "]", ""},
      {"", "]", ""},
  };
  for (const CopyCase& c : cases) {
    uint64_t var = 0;
    int64_t n = g_StrUtil.StrCopyUntil(&var, c.source, c.stop);
    ASSERT_NE(var, 0u) << c.source;
    const char* text = reinterpret_cast<const char*>(var);
    EXPECT_STREQ(text, c.text) << c.source << " / " << c.stop;
    EXPECT_EQ(n, static_cast<int64_t>(std::strlen(c.text))) << c.source;
    EXPECT_EQ(FreeCh(&var), 0);
    EXPECT_EQ(var, 0u);
  }
}

}  // namespace
}  // namespace zav
