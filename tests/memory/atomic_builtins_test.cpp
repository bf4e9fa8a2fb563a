/*
 * Runs the atomic builtins in widths of 1, 2, 4 and 8 bytes through one table of function
 * pointers, so each test body is written once and loops over the widths. Most of these tests place
 * a Field among guard bytes, apply operations whose results depend on the ones before, and then
 * check that the neighbouring bytes are unchanged. Separate tests load from a write-protected
 * page, let threads count in fields that share a word, and compare the registry's names and
 * entries.
 */
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "memory/memory.h"

namespace {

// A field of the given width in the middle of a word of guard bytes, so a
// write outside the field shows in the neighbours.
struct Field {
  // The alignment makes the array two aligned 8-byte words, so offset alone decides where in a
  // word the field lies.
  alignas(8) unsigned char bytes[16];
  int offset;
  int width;
  Field(int w, int off, uint64_t value) : offset(off), width(w) {
    std::memset(bytes, 0x5A, sizeof bytes);
    // Copies the first width bytes of value, which on a little-endian machine are its low ones;
    // the rest of the array keeps the guard pattern.
    std::memcpy(bytes + offset, &value, static_cast<size_t>(width));
  }
  void* p() { return bytes + offset; }
  uint64_t get() const {
    // Starting from zero extends a narrow field without sign, so the result compares directly with
    // the uint64_t the builtins return.
    uint64_t v = 0;
    std::memcpy(&v, bytes + offset, static_cast<size_t>(width));
    return v;
  }
  bool neighbours_intact() const {
    for (int i = 0; i < 16; ++i)
      if ((i < offset || i >= offset + width) && bytes[i] != 0x5A) return false;
    return true;
  }
};

// The order of the members must match the list in OPS, which fills them by position. Many share
// one signature, so two swapped entries would still compile.
struct Ops {
  uint64_t (*fetch_add)(volatile void*, uint64_t);
  uint64_t (*add_fetch)(volatile void*, uint64_t);
  uint64_t (*fetch_sub)(volatile void*, uint64_t);
  uint64_t (*sub_fetch)(volatile void*, uint64_t);
  uint64_t (*or_fetch)(volatile void*, uint64_t);
  uint64_t (*and_fetch)(volatile void*, uint64_t);
  uint64_t (*test_and_set)(volatile void*, uint64_t);
  uint64_t (*val_cas)(volatile void*, uint64_t, uint64_t);
  uint64_t (*bool_cas)(volatile void*, uint64_t, uint64_t);
  uint64_t (*load)(volatile void*, int64_t);
  void (*store)(volatile void*, uint64_t, int64_t);
  void (*release)(volatile void*);
  uint64_t (*cmpxchg)(volatile void*, void*, uint64_t, int64_t, int64_t, int64_t);
  uint64_t (*exchange)(volatile void*, uint64_t, int64_t);
  int width;
};

#define OPS(W)                                                                                \
  Ops {                                                                                       \
    zav_sync_fetch_and_add_##W, zav_sync_add_and_fetch_##W, zav_sync_fetch_and_sub_##W,       \
        zav_sync_sub_and_fetch_##W, zav_sync_or_and_fetch_##W, zav_sync_and_and_fetch_##W,    \
        zav_sync_lock_test_and_set_##W, zav_sync_val_compare_and_swap_##W,                    \
        zav_sync_bool_compare_and_swap_##W, zav_atomic_load_n_##W, zav_atomic_store_n_##W,    \
        zav_sync_lock_release_##W, zav_atomic_compare_exchange_n_##W,                         \
        zav_atomic_exchange_n_##W, W                                                          \
  }

const Ops kWidths[] = {OPS(1), OPS(2), OPS(4), OPS(8)};

// Width 8 is handled apart because shifting a 64-bit value by 64 is undefined. Width 2 gives (1 <<
// 16) - 1 = 0xFFFF.
uint64_t Mask(int width) { return width == 8 ? ~0ull : (1ull << (8 * width)) - 1; }

TEST(AtomicBuiltins, ArithmeticWrapsInEveryWidthAndKeepsNeighbours) {
  for (const Ops& o : kWidths) {
    const uint64_t m = Mask(o.width);
    // Each width at an offset that keeps it inside one aligned word.
    const int offset = o.width == 8 ? 8 : o.width == 4 ? 4 : o.width == 2 ? 6 : 7;
    SCOPED_TRACE(o.width);
    Field f(o.width, offset, m);  // all ones
    // The fetch forms return the old value and the others the new one: all ones plus 1 returns m
    // and leaves 0, 0 minus 1 returns m, and subtracting m returns m and leaves 0 again.
    EXPECT_EQ(o.fetch_add(f.p(), 1), m);
    EXPECT_EQ(f.get(), 0u);
    EXPECT_EQ(o.sub_fetch(f.p(), 1), m);
    EXPECT_EQ(o.fetch_sub(f.p(), m), m);
    EXPECT_EQ(f.get(), 0u);
    // The operand is wider than most fields: width 1 keeps 0x90, width 2 0x7890 and width 4
    // 0x34567890.
    EXPECT_EQ(o.add_fetch(f.p(), 0x1234567890ull), 0x1234567890ull & m);  // value cut to width
    EXPECT_EQ(o.or_fetch(f.p(), 0x0F), (0x1234567890ull & m) | 0x0F);
    // The low byte is now 0x90 | 0x0F = 0x9F, and 0x9F & 0x3C = 0x1C. The mask has no higher bits,
    // so every width gives the same result.
    EXPECT_EQ(o.and_fetch(f.p(), 0x3C), 0x1Cu & m);
    EXPECT_EQ(o.test_and_set(f.p(), 7), 0x1Cu & m);
    EXPECT_EQ(o.exchange(f.p(), 9, 5), 7u);
    EXPECT_EQ(f.get(), 9u);
    EXPECT_TRUE(f.neighbours_intact());
  }
}

TEST(AtomicBuiltins, CompareAndSwapForms) {
  for (const Ops& o : kWidths) {
    SCOPED_TRACE(o.width);
    Field f(o.width, 8, 5);
    EXPECT_EQ(o.val_cas(f.p(), 4, 6), 5u);
    EXPECT_EQ(f.get(), 5u);
    EXPECT_EQ(o.bool_cas(f.p(), 4, 6), 0u);
    EXPECT_EQ(o.bool_cas(f.p(), 5, 6), 1u);
    EXPECT_EQ(f.get(), 6u);

    // A failing compare-exchange writes the field's value, in the operand's
    // width, into the expected value's place; a succeeding one leaves it.
    unsigned char expected[8];
    std::memset(expected, 0xEE, sizeof expected);
    // Only the low byte is set, so width 2 expects 0xEE01; no width matches the field's 6, and the
    // exchange must fail.
    expected[0] = 1;
    // The last three arguments are the weak flag and the two memory orders. 99 and -3 name no
    // order, yet the call must work as usual.
    EXPECT_EQ(o.cmpxchg(f.p(), expected, 9, 1, 99, -3), 0u);
    EXPECT_EQ(expected[0], 6);
    for (int i = 1; i < o.width; ++i) EXPECT_EQ(expected[i], 0);
    for (int i = o.width; i < 8; ++i) EXPECT_EQ(expected[i], 0xEE);
    // The failed call left 6, zero-extended to the field's width, in expected, so the same buffer
    // now matches. This is how a retry loop uses it.
    EXPECT_EQ(o.cmpxchg(f.p(), expected, 9, 0, 0, 0), 1u);
    EXPECT_EQ(expected[0], 6);
    EXPECT_EQ(f.get(), 9u);
    EXPECT_TRUE(f.neighbours_intact());
  }
}

TEST(AtomicBuiltins, LoadStoreAndRelease) {
  for (const Ops& o : kWidths) {
    SCOPED_TRACE(o.width);
    Field f(o.width, 8, 3);
    for (int64_t order : {0, 2, 3, 5, 12345}) EXPECT_EQ(o.load(f.p(), order), 3u);
    // Storing 1 first makes the release visible, since it must bring the field to 0.
    o.store(f.p(), 1, 3);
    EXPECT_EQ(f.get(), 1u);
    o.release(f.p());
    EXPECT_EQ(f.get(), 0u);
    EXPECT_EQ(o.load(f.p(), 0), 0u);
    EXPECT_TRUE(f.neighbours_intact());
  }
}

// A load only reads: every width loads from a read-only page, aligned, at
// an offset inside its word and across a word.
TEST(AtomicBuiltins, ALoadReadsAReadOnlyPage) {
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  void* m = mmap(nullptr, page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(m, MAP_FAILED);
  auto* bytes = static_cast<unsigned char*>(m);
  for (int i = 0; i < 64; ++i) bytes[i] = static_cast<unsigned char>(0x10 + i);
  const uint32_t five = 5;
  std::memcpy(bytes + 16, &five, 4);
  // From here a write to the page faults, so a load built on a compare-exchange or a locked add of
  // zero would crash the test.
  ASSERT_EQ(mprotect(m, page, PROT_READ), 0);
  EXPECT_EQ(zav_atomic_load_n_4(bytes + 16, 5), 5u);
  for (const Ops& o : kWidths) {
    SCOPED_TRACE(o.width);
    // At offset 7 every width above 1 crosses into the next 8-byte word. The bytes all differ, so
    // a read from the wrong place gives a wrong value.
    for (int offset : {0, o.width == 1 ? 1 : o.width / 2, 3, 7}) {
      uint64_t want = 0;
      std::memcpy(&want, bytes + 32 + offset, static_cast<size_t>(o.width));
      EXPECT_EQ(o.load(bytes + 32 + offset, 5), want) << offset;
    }
  }
  munmap(m, page);
}

TEST(AtomicBuiltins, SubWordCountersUnderThreads) {
  // Four 1-byte counters and two 2-byte counters sharing aligned words.
  alignas(8) unsigned char bytes[8] = {};
  std::vector<std::thread> threads;
  for (int b = 0; b < 4; ++b)
    threads.emplace_back([&, b] { for (int i = 0; i < 10000; ++i) zav_sync_fetch_and_add_1(bytes + b, 1); });
  for (int h = 0; h < 2; ++h)
    threads.emplace_back([&, h] { for (int i = 0; i < 10000; ++i) zav_sync_add_and_fetch_2(bytes + 4 + 2 * h, 3); });
  for (auto& t : threads) t.join();
  // Each counter wraps 39 times and ends at 10000 - 39 * 256 = 16; a carry that escaped a wrap, or
  // a lost update in the shared word, would spoil a neighbour.
  for (int b = 0; b < 4; ++b) EXPECT_EQ(bytes[b], 10000 & 0xFF);
  uint16_t h0, h1;
  std::memcpy(&h0, bytes + 4, 2);
  std::memcpy(&h1, bytes + 6, 2);
  // 10000 additions of 3 fit in 16 bits, so these two counters never wrap and one lost update
  // shows.
  EXPECT_EQ(h0, 30000);
  EXPECT_EQ(h1, 30000);
}

TEST(AtomicBuiltins, RegistryNamesEveryFunction) {
  uint64_t n = 0;
  const zav::AtomicBuiltin* table = zav::AtomicBuiltins(&n);
  std::set<std::string> names;
  for (uint64_t i = 0; i < n; ++i) {
    names.insert(table[i].name);
    EXPECT_NE(table[i].entry, nullptr);
  }
  // The set drops duplicates, so equal sizes mean that no name is registered twice.
  EXPECT_EQ(names.size(), n);
  for (const char* expect : {"__sync_fetch_and_add_1", "__sync_val_compare_and_swap_4",
                             "__atomic_compare_exchange_n_8", "__atomic_load_n_2",
                             "__sync_lock_release_8"})
    EXPECT_TRUE(names.count(expect)) << expect;
  for (uint64_t i = 0; i < n; ++i) {
    if (std::string(table[i].name) == "__sync_fetch_and_add_8") {
      EXPECT_EQ(table[i].entry, reinterpret_cast<const void*>(&zav_sync_fetch_and_add_8));
    }
  }
}

}  // namespace
