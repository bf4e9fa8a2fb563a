// The words that may lie misaligned: at every offset within a word, a store
// writes its eight bytes and no neighbour, and a load reads them back.
#include <cstdint>
#include <cstring>

#include <gtest/gtest.h>

#include "memory/words.h"

namespace {

constexpr unsigned char kGuard = 0xA5;
constexpr uint64_t kValue = 0x0123456789ABCDEFull;

struct Guarded {
  alignas(8) unsigned char bytes[24];
  Guarded() { std::memset(bytes, kGuard, sizeof bytes); }
  // Whether every byte outside [at, at + 8) still holds the guard.
  bool NeighboursKept(int at) const {
    for (int i = 0; i < static_cast<int>(sizeof bytes); ++i)
      if ((i < at || i >= at + 8) && bytes[i] != kGuard) return false;
    return true;
  }
};

TEST(MisalignedWords, EachOffsetStoresItsEightBytesAndReadsThemBack) {
  using Store = void (*)(void*, uint64_t);
  using Load = uint64_t (*)(const void*);
  const struct {
    const char* name;
    Store store;
    Load load;
  } forms[] = {
      {"plain", zav::StoreWordAt, zav::LoadWordAt},
      {"release and acquire", zav::StoreReleaseAt, zav::LoadAcquireAt},
  };
  for (const auto& form : forms) {
    for (int at = 0; at < 8; ++at) {
      Guarded g;
      form.store(g.bytes + 8 + at, kValue);
      uint64_t written;
      std::memcpy(&written, g.bytes + 8 + at, sizeof written);
      EXPECT_EQ(written, kValue) << form.name << " at offset " << at;
      EXPECT_TRUE(g.NeighboursKept(8 + at)) << form.name << " at offset " << at;
      EXPECT_EQ(form.load(g.bytes + 8 + at), kValue) << form.name << " at offset " << at;
    }
  }
}

}  // namespace
