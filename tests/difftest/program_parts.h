// What the two program generators of the differential test share: the
// seeded number sequence and the pieces of code written in both languages.
#pragma once

#include <cstdint>
#include <string>

namespace zav::difftest {

// splitmix64: the same sequence on every machine and library. The seed is
// mixed into the start: started at seed times the step, the sequence of
// seed n + 1 would be that of seed n one number on, and neighbouring seeds
// would write much the same program.
class Random {
 public:
  explicit Random(uint64_t seed) : state_(Mix(seed + 0x2545F4914F6CDD1Dull)) {}
  uint64_t Next() { return Mix(state_ += 0x9E3779B97F4A7C15ull); }
  int Below(int n) { return static_cast<int>(Next() % static_cast<uint64_t>(n)); }
  bool Chance(int percent) { return Below(100) < percent; }

 private:
  static uint64_t Mix(uint64_t z) {
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }

  uint64_t state_;
};

// One piece of code in both languages.
struct Twin {
  std::string z;
  std::string c;
};

inline Twin Both(const std::string& s) { return {s, s}; }
inline Twin Wrap(const char* open, const Twin& t, const char* close) {
  return {open + t.z + close, open + t.c + close};
}
inline Twin Join(const Twin& a, const char* op, const Twin& b) {
  return {"(" + a.z + " " + op + " " + b.z + ")", "(" + a.c + " " + op + " " + b.c + ")"};
}

}  // namespace zav::difftest
