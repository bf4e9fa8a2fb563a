// Helpers of the array tests: a fresh executive per test (array numbers
// start at 1), index lists as compiled code passes them, stores and reads
// that assign as compiled code does after ArraySet and ArrayGet, and the
// quarantine's injected clock.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "exec/detail/array_internal.h"
#include "tests/exec/value_test_util.h"

namespace array_test {

// One index: a cell number or a key.
struct Ix {
  Ix(uint64_t n) : number(n) {}  // NOLINT: indexes read like a[1]["k"]
  Ix(int n) : number(static_cast<uint64_t>(n)) {}  // NOLINT
  Ix(const char* k) : key(k) {}  // NOLINT
  uint64_t number = 0;
  std::string key;  // empty: a cell number
};

// The index list of one access, kept alive with the values it points to.
class IndexList {
 public:
  explicit IndexList(std::initializer_list<Ix> path);
  const zav::IndexDescriptor* data() const { return list_.data(); }
  uint64_t size() const { return list_.size(); }

 private:
  std::vector<zav::IndexDescriptor> list_;
  std::vector<uint64_t> numbers_;
  std::vector<zav::StringSlot> keys_;
  std::vector<std::string> texts_;
};

// ArraySet / ArrayGet on a path.
zav::Variant* SetCell(zav::Variant* a, std::initializer_list<Ix> path);
zav::Variant* GetCell(zav::Variant* a, std::initializer_list<Ix> path, bool snapshot = false);
// a[path] = value, as compiled code does it (the store, then the variant
// assignment with its post-store check).
void Put(zav::Variant* a, std::initializer_list<Ix> path, int64_t value);
// The int that a[path] reads (0 for an empty cell).
int64_t Read(zav::Variant* a, std::initializer_list<Ix> path);

// The header behind an array variant, or null.
zav::VarrayHeader* HeaderOf(const zav::Variant* a);
// A block laid out as a header with the given counts (cells zeroed).
zav::VarrayHeader* NewHeader(uint64_t arr_num, uint64_t capacity);

// Each test runs on an executive of its own with the settings forgotten and
// the quarantine drained; environment variables it sets are removed again.
class ArrayTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  void SetEnv(const char* name, const char* value);
  zav::TScriptExec* exec_ = nullptr;
  std::vector<std::string> env_;
};

// The quarantine's clock, moved by the test.
struct QuarClock {
  static inline int64_t now = 5000000;
  static int64_t Read() { return now; }
};

}  // namespace array_test
