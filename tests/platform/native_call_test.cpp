/*
 * Calls native functions through the dl_native_call family and checks that each argument arrives
 * in its place. The callees fold their arguments into a single number, so a test compares one
 * returned value with a sum worked out by hand or by the same fold. Doubles travel as raw 64-bit
 * patterns made by Bits, with a mask telling which positions hold them. The last tests cover the
 * thunk mask, foreign images and the loader wrappers.
 */
#include <stdio.h>
#include <string.h>

#include <cstdarg>
#include <cstdint>
#include <cstring>

#include <gtest/gtest.h>

#include "platform/platform.h"

namespace {

// Copies the bit pattern, where a cast would convert the value: 0.5 must travel as
// 0x3FE0000000000000, not as the integer 0.
uint64_t Bits(double d) {
  uint64_t b;
  std::memcpy(&b, &d, 8);
  return b;
}

// Callees compiled by the system compiler: each folds its arguments into one
// value that depends on every position, so a swapped or lost register shows.
extern "C" uint64_t Six(uint64_t a, uint64_t b, uint64_t c, uint64_t d, uint64_t e, uint64_t f) {
  return a + 10 * b + 100 * c + 1000 * d + 10000 * e + 100000 * f;
}
extern "C" uint64_t Twelve(uint64_t a1, uint64_t a2, uint64_t a3, uint64_t a4, uint64_t a5,
                           uint64_t a6, uint64_t a7, uint64_t a8, uint64_t a9, uint64_t a10,
                           uint64_t a11, uint64_t a12) {
  uint64_t v[12] = {a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12};
  uint64_t r = 0;
  // Base 13 leaves room for digits up to 12, so each argument keeps a digit of its own, with a1
  // the lowest. Twelve such digits stay below 13^12, about 2.3e13, well inside 64 bits.
  for (int i = 11; i >= 0; --i) r = r * 13 + v[i];
  return r;
}
extern "C" uint64_t Eight(uint64_t a1, uint64_t a2, uint64_t a3, uint64_t a4, uint64_t a5,
                          uint64_t a6, uint64_t a7, uint64_t a8) {
  return Twelve(a1, a2, a3, a4, a5, a6, a7, a8, 0, 0, 0, 0);
}
extern "C" uint64_t PtrIntDouble(const char* p, int n, double d) {
  return static_cast<uint64_t>(p[0]) * 1000000 + static_cast<uint64_t>(n) * 1000 +
         static_cast<uint64_t>(d * 100);
}
extern "C" uint64_t SixDoubles(double a, double b, double c, double d, double e, double f) {
  return static_cast<uint64_t>(a + 2 * b + 4 * c + 8 * d + 16 * e + 32 * f);
}
extern "C" uint64_t Mixed(double a, uint64_t b, double c, uint64_t d, double e, uint64_t f) {
  return static_cast<uint64_t>(a * 1 + c * 100 + e * 10000) + b * 1000000 + d * 100000000 +
         f * 10000000000;
}
extern "C" uint64_t SumVariadic(int n, ...) {
  va_list ap;
  va_start(ap, n);
  uint64_t r = 0;
  for (int i = 0; i < n; ++i) r = r * 10 + va_arg(ap, uint64_t);
  va_end(ap);
  return r;
}
extern "C" uint64_t NoArgs() { return 77; }

TEST(NativeCall, SixIntegerRegisters) {
  EXPECT_EQ(dl_native_call6(reinterpret_cast<const void*>(Six), 6, 1, 2, 3, 4, 5, 6), 654321u);
  // The count is not used: all six registers are always loaded.
  EXPECT_EQ(dl_native_call6(reinterpret_cast<const void*>(Six), 2, 1, 2, 3, 0, 0, 0), 321u);
}

TEST(NativeCall, ResultIsAlsoLeftInTheThreadContext) {
  // Cleared first so that a 77 left by an earlier call cannot pass for this one.
  zav::platform_current_tc()->Result = 0;
  EXPECT_EQ(dl_native_call6(reinterpret_cast<const void*>(NoArgs), 0, 0, 0, 0, 0, 0, 0), 77u);
  EXPECT_EQ(zav::platform_current_tc()->Result, 77u);
}

TEST(NativeCall, StackArgumentsBeyondTheRegisters) {
  uint64_t expect8 = 0, expect12 = 0;
  // Runs the callee's fold over the values 12 down to 1. Eight pads with zeros, which add nothing,
  // so expect8 needs just its eight digits.
  for (int i = 12; i >= 1; --i) expect12 = expect12 * 13 + static_cast<uint64_t>(i);
  for (int i = 8; i >= 1; --i) expect8 = expect8 * 13 + static_cast<uint64_t>(i);
  EXPECT_EQ(dl_native_call12(reinterpret_cast<const void*>(Twelve), 1, 2, 3, 4, 5, 6, 7, 8, 9, 10,
                             11, 12),
            expect12);
  EXPECT_EQ(dl_native_call8(reinterpret_cast<const void*>(Eight), 1, 2, 3, 4, 5, 6, 7, 8), expect8);
}

TEST(NativeCall, FloatMaskPlacesDoublesInVectorRegisters) {
  const char* text = "A";
  // Mask 4 is bit 2, the third argument: 'A' gives 65000000, 16 gives 16000 and 0.5 gives 50, in
  // all 65016050.
  EXPECT_EQ(dl_native_call_fmask(reinterpret_cast<const void*>(PtrIntDouble), 4,
                                 reinterpret_cast<uint64_t>(text), 16, Bits(0.5), 0, 0, 0),
            65u * 1000000 + 16 * 1000 + 50);
  EXPECT_EQ(dl_native_call_fmask(reinterpret_cast<const void*>(SixDoubles), 63, Bits(1), Bits(1),
                                 Bits(1), Bits(1), Bits(1), Bits(1)),
            63u);
  // Bits above 5 are ignored.
  EXPECT_EQ(dl_native_call_fmask(reinterpret_cast<const void*>(SixDoubles), 0xFFFF, Bits(1), 0, 0,
                                 0, 0, Bits(1)),
            33u);
  // 0x15 sets bits 0, 2 and 4, so a, c and e go as doubles while 2, 4 and 6 go as integers in the
  // positions between them.
  EXPECT_EQ(dl_native_call_fmask(reinterpret_cast<const void*>(Mixed), 0x15, Bits(1), 2, Bits(3), 4,
                                 Bits(5), 6),
            1u + 300 + 50000 + 2000000 + 400000000 + 60000000000);
}

TEST(NativeCall, VariadicCallees) {
  // The 1 after the callee counts its named parameters; the 7 is that parameter, n, and the digits
  // after it are read through va_arg.
  EXPECT_EQ(dl_native_call_variadic(reinterpret_cast<const void*>(SumVariadic), 1, 7, 1, 2, 3, 4,
                                    5, 6, 7),
            1234567u);
  char buf[64];
  dl_native_call_variadic(reinterpret_cast<const void*>(snprintf), 3,
                          reinterpret_cast<uint64_t>(buf), sizeof buf,
                          reinterpret_cast<uint64_t>("%d-%s-%ld"), 42,
                          reinterpret_cast<uint64_t>("x"), 1234567890123ull, 0, 0);
  EXPECT_STREQ(buf, "42-x-1234567890123");
}

TEST(NativeCall, ThunkMask) {
  const void* f = reinterpret_cast<const void*>(Six);
  EXPECT_EQ(dl_native_thunk_m(f, 0), f);
  EXPECT_EQ(dl_native_thunk_m(f, 0xFF), f);
  testing::internal::CaptureStdout();
  // Masks within the low eight bits hand the function back as it is; bit 8 asks for a thunk, which
  // yields null and a message on stdout.
  EXPECT_EQ(dl_native_thunk_m(f, 0x100), nullptr);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("the 32-bit int extension thunk is not available"), std::string::npos);
}

TEST(NativeCall, ForeignImages) {
  EXPECT_EQ(dl_native_is_foreign(reinterpret_cast<const void*>(strlen)), 1);
  EXPECT_EQ(dl_native_is_foreign(reinterpret_cast<const void*>(Six)), 0);
  EXPECT_EQ(dl_native_is_foreign(nullptr), 0);
  EXPECT_EQ(dl_native_callback(reinterpret_cast<const void*>(Six)), reinterpret_cast<const void*>(Six));
}

TEST(NativeCall, LoaderWrappers) {
  void* h = dl_open("libc.so.6", 2 /* RTLD_NOW */);
  ASSERT_NE(h, nullptr);
  void* f = dl_sym(h, "strlen");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(dl_native_call6(f, 1, reinterpret_cast<uint64_t>("hello"), 0, 0, 0, 0, 0), 5u);
  EXPECT_EQ(dl_sym(h, "no_such_symbol_anywhere"), nullptr);
  // Read straight after the failed lookup, since a later loader call may replace or clear the
  // message.
  EXPECT_NE(dl_error(), nullptr);
  EXPECT_EQ(dl_close(h), 0);
}

}  // namespace
