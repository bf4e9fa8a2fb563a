// A call of a built-in class method for the tests, in the class's
// convention.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace fx {

// A call of a V_GM method in the class's convention: the argument block's
// word 2 is the object (its word 2 the vgm_state), word 4 + i the address of
// argument i's storage; the result goes to word 3 of the result slot.
struct Call {
  uint64_t object[3] = {};
  uint64_t args[16] = {};
  uint64_t result[4] = {};
  std::vector<std::unique_ptr<uint64_t[]>> storage;
  int next = 0;
  explicit Call(void* state = nullptr) {
    object[2] = reinterpret_cast<uint64_t>(state);
    args[2] = reinterpret_cast<uint64_t>(object);
  }
  uint64_t* Slot(int words) {
    storage.emplace_back(new uint64_t[words]());
    args[4 + next++] = reinterpret_cast<uint64_t>(storage.back().get());
    return storage.back().get();
  }
  Call& Int(uint64_t v) {
    *Slot(1) = v;
    return *this;
  }
  Call& Ptr(const void* p) { return Int(reinterpret_cast<uint64_t>(p)); }
  Call& Dbl(double d) {
    std::memcpy(Slot(1), &d, 8);
    return *this;
  }
  // A string argument without text.
  Call& NoStr() {
    Slot(2);
    return *this;
  }
  Call& Str(const std::string& s) {
    auto* text = new uint64_t[s.size() / 8 + 1]();
    storage.emplace_back(text);
    std::memcpy(text, s.data(), s.size());
    uint64_t* slot = Slot(2);
    slot[0] = s.size();
    slot[1] = reinterpret_cast<uint64_t>(text);
    return *this;
  }
  uint64_t Out(int i) const { return *reinterpret_cast<const uint64_t*>(args[4 + i]); }
  // Runs the method; the result slot holds a marker before, so an untouched
  // slot shows.
  int64_t Run(int64_t (*method)(uint64_t*, uint64_t, uint64_t*)) {
    result[3] = kUntouched;
    EXPECT_EQ(method(args, 0, result), 0);
    return static_cast<int64_t>(result[3]);
  }
  static constexpr uint64_t kUntouched = 0xDEADBEEF;
};

}  // namespace fx
