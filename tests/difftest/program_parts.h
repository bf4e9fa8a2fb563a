// What the two program generators of the differential test share: the
// seeded number sequence and the pieces of code written in both languages.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "program_gen.h"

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

// The variables a piece of code may read, and those it may write.
struct Variables {
  std::vector<std::string> ints;
  std::vector<std::string> intTargets;
  std::vector<std::string> floats;
  std::vector<std::string> floatTargets;
  std::vector<std::string> texts;
  std::vector<std::string> textTargets;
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

// "(c ? a : b)", "f(a, b)" and the logical right shift "(a >> (n & mask))"
// (in C through shr, which shifts the unsigned word).
inline Twin Cond(const Twin& c, const Twin& a, const Twin& b) {
  return {"(" + c.z + " ? " + a.z + " : " + b.z + ")", "(" + c.c + " ? " + a.c + " : " + b.c + ")"};
}
inline Twin Call(const std::string& f, const Twin& a, const Twin& b) {
  return {f + "(" + a.z + ", " + b.z + ")", f + "(" + a.c + ", " + b.c + ")"};
}
inline Twin ShiftRight(const Twin& a, const Twin& n, const std::string& mask) {
  return {"(" + a.z + " >> (" + n.z + " & " + mask + "))", "shr(" + a.c + ", " + n.c + " & " + mask + ")"};
}

// Appends a piece to both texts, or to both programs.
inline void Add(Twin* out, const Twin& t) {
  out->z += t.z;
  out->c += t.c;
}
inline void AddTo(ProgramTwins* out, const Twin& t) {
  out->zav += t.z;
  out->c += t.c;
}

// One of the names, chosen by the sequence.
inline std::string PickFrom(Random& r, const std::vector<std::string>& v) {
  return v[static_cast<size_t>(r.Below(static_cast<int>(v.size())))];
}

// The statement "v op e;" (op an assignment, plain or compound).
inline Twin StoreLine(const std::string& in, const std::string& v, const char* op, const Twin& e) {
  return {in + v + " " + op + " " + e.z + ";\n", in + v + " " + op + " " + e.c + ";\n"};
}

// "if (c) { body }", with "else { other }" where other is given.
inline Twin IfElse(const std::string& in, const Twin& c, const Twin& body, const Twin* other) {
  Twin out = {in + "if (" + c.z + ") {\n" + body.z + in + "}", in + "if (" + c.c + ") {\n" + body.c + in + "}"};
  if (other != nullptr) {
    out.z += " else {\n" + other->z + in + "}";
    out.c += " else {\n" + other->c + in + "}";
  }
  Add(&out, Both("\n"));
  return out;
}

// A for loop of counter k from 0 while below n.
inline Twin ForLoop(const std::string& in, const std::string& k, const std::string& n, const Twin& body) {
  const std::string head = in + "for (" + k + " = 0; " + k + " < " + n + "; " + k + "++) {\n";
  return {head + body.z + in + "}\n", head + body.c + in + "}\n"};
}

// "k = -1; while (k < n - 1) { k++; body }": the counter steps first, so
// a continue does not loop for ever.
inline Twin WhileLoop(const std::string& in, const std::string& k, const std::string& n, const Twin& body) {
  const std::string head = in + k + " = -1;\n" + in + "while (" + k + " < " + n + " - 1) {\n" + in + "   " + k + "++;\n";
  return {head + body.z + in + "}\n", head + body.c + in + "}\n"};
}

// The body of a loop of counter k, made by body() while the scope holds
// the counter among its loops and the loop among what a break or a
// continue leaves (with the tries open at it).
template <class Scope, class Body>
Twin InLoop(Scope& s, const std::string& k, Body body) {
  ++s.depth;
  s.loops.push_back(k);
  s.exits.push_back({true, s.tries});
  Twin out = body();
  s.exits.pop_back();
  s.loops.pop_back();
  --s.depth;
  return out;
}

// A case of a switch on a number, its body left by break or falling on,
// and the default that closes it (C's default takes a statement).
inline void AddCase(Twin* out, const std::string& in, const std::string& value, const Twin& body, bool brk) {
  const std::string label = in + "   case " + value + ":\n";
  const std::string end = brk ? in + "      break;\n" : "";
  Add(out, {label + body.z + end, label + body.c + end});
}
inline void AddDefault(Twin* out, const std::string& in, const Twin& last) {
  out->z += in + "   default:\n" + last.z + in + "}\n";
  out->c += in + "   default:\n" + last.c + in + "      ;\n" + in + "}\n";
}

// "try { body }", its catch still to come; the C twin arms a frame of its
// own try stack (tj, td) and pops it where the body ends.
inline Twin TryBody(const std::string& in, const Twin& body) {
  return {in + "try {\n" + body.z + in + "}", in + "if (setjmp(tj[td++]) == 0) {\n" + body.c + in + "   td--;\n" + in + "}"};
}

// A double brought back into +-1e6 after a store (zav's place, C's place).
inline Twin ClampPlace(const std::string& z, const std::string& c, const std::string& in) {
  return {in + "if (!(" + z + " > -1000000.0 && " + z + " < 1000000.0)) " + z + " = 0.5;\n",
          in + "if (!(" + c + " > -1000000.0 && " + c + " < 1000000.0)) " + c + " = 0.5;\n"};
}

}  // namespace zav::difftest
