// Number modes under real threads: a conversion on one thread never sees a
// mode that another thread asked for its own call, on the shared instances
// or on any instance shared between threads.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "text/text.h"

namespace zav {
namespace {

constexpr int kRounds = 20000;

// One reader per kind of call, all at once on the same objects:
//  - mode-0 integer reads of "017" on the shared instance (octal: 15; a
//    leaked typed mode would give 1 and 17, a decimal one 17, hex 23);
//  - StrToDouble on the same instance (typed mode for its call only);
//  - hexadecimal reads through a per-call instance, and FF on the shared
//    one, which must stay an error there;
//  - decimal-integer reads through a per-call instance.
void RunReaders(const TStrUtil& shared) {
  std::atomic<int> errors{0};
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  threads.emplace_back([&] {
    while (!go) {}
    for (int i = 0; i < kRounds; ++i) {
      const char* t = "017";
      int64_t v = 0;
      if (shared.StrToNumber(&t, nullptr, &v, nullptr) != 0 || v != 15) ++errors;
      const char* f = "FF";
      int64_t w = 0;
      if (shared.StrToNumber(&f, nullptr, &w, nullptr) == 0) ++errors;
    }
  });
  threads.emplace_back([&] {
    while (!go) {}
    for (int i = 0; i < kRounds; ++i) {
      const char* t = "2.5";
      double d = 0;
      if (shared.StrToDouble(&t, nullptr, &d) != 0 || d != 2.5) ++errors;
      const char* u = "017";
      if (shared.StrToDouble(&u, nullptr, &d) != 0 || d != 17.0) ++errors;
    }
  });
  threads.emplace_back([&] {
    while (!go) {}
    for (int i = 0; i < kRounds; ++i) {
      const char* t = "FF";
      int64_t v = 0;
      if (TStrUtil(1).StrToNumber(&t, nullptr, &v, nullptr) != 0 || v != 255) ++errors;
    }
  });
  threads.emplace_back([&] {
    while (!go) {}
    TStrUtil dec(2);
    for (int i = 0; i < kRounds; ++i) {
      const char* t = "017";
      int64_t v = 0;
      if (dec.StrToNumber(&t, nullptr, &v, nullptr) != 0 || v != 17) ++errors;
      const char* u = "0.5";
      int64_t w = 0;
      double d = 0;
      if (shared.StrToNumber(&u, nullptr, &w, &d) != 0 || w != 0 || d != 0.5) ++errors;
    }
  });
  go = true;
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(errors.load(), 0);
  EXPECT_EQ(shared.NumMode, 0);
}

TEST(NumModeThreads, SharedTextObject) { RunReaders(g_StrUtil); }

TEST(NumModeThreads, AuxiliaryInstance) { RunReaders(AuxStrUtil); }

// An instance that is not const, shared by threads that never set its
// mode: StrToDouble must not change it even for the length of a call.
TEST(NumModeThreads, MutableSharedInstance) {
  static TStrUtil shared;
  RunReaders(shared);
}

// An owner that changes its own instance's mode between reads sees each
// mode it set, while other threads read the shared one undisturbed.
TEST(NumModeThreads, OwnedInstanceModes) {
  std::atomic<int> errors{0};
  std::thread owner([&] {
    TStrUtil mine;
    for (int i = 0; i < kRounds; ++i) {
      mine.NumMode = (i & 1) ? 1 : 4;
      const char* t = "17";
      int64_t v = 0;
      if (mine.StrToNumber(&t, nullptr, &v, nullptr) != 0 || v != ((i & 1) ? 23 : 15)) ++errors;
    }
  });
  std::thread other([&] {
    for (int i = 0; i < kRounds; ++i) {
      const char* t = "17";
      int64_t v = 0;
      if (g_StrUtil.StrToNumber(&t, nullptr, &v, nullptr) != 0 || v != 17) ++errors;
    }
  });
  owner.join();
  other.join();
  EXPECT_EQ(errors.load(), 0);
}

}  // namespace
}  // namespace zav
