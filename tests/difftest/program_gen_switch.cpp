// The switch programs of the differential test (seeds from
// kSwitchSeedsFirst on): switches whose value is evaluated again for every
// case it is compared with (a value that counts its evaluations, or one
// that answers another number each time), cases of negative and large
// values, of calls that count their evaluations and of variables, falling on or left by break, the default anywhere among them or
// missing, switches nested in switches and in loops whose cases break and
// continue; and try and catch around faults (a division or a remainder by
// zero) raised in the switch value, in case bodies and in calls up to four
// deep, with locals and globals changed before the fault and read after
// the catch.
//
// The C twin writes the comparison chain itself: "if (value == c1) m = 1;
// else if (value == c2) m = 2; ..." evaluates the value once per case
// compared, as the language does, and a C switch on m runs the bodies. The
// default's body stands after the last case's body (the last case falls
// into it, a case written before it falls into the case after it), so the
// C twin writes it last. A fault is a long jump to the innermost try (the
// frames on a stack of their own, td counting them); the C locals are
// volatile, so that the values stored before a fault are the ones read
// after it. No break, continue or return leaves a try: those leave loops
// and switches within one try body.
#include "program_gen.h"
#include "program_parts.h"

#include <string>
#include <vector>

namespace zav::difftest {

namespace {

constexpr const char* kZavPrelude =
    "int gcnt = 0;\n"
    "int gm = 1;\n"
    "int g0 = 3, g1 = -7, g2 = 11, g3 = 0;\n"
    "int gv[8];\n"
    "gv[0] = 0; gv[1] = 1; gv[2] = -1; gv[3] = -5; gv[4] = 1000000; gv[5] = 9223372036854775807;\n"
    "gv[6] = -9223372036854775807; gv[7] = 4294967296;\n"
    "int sv(int x) { gcnt = gcnt + 1; return x; }\n"
    "int nx() { gcnt = gcnt + 1; return gv[gcnt & 7]; }\n"
    "int dz(int a, int b) { return a / b; }\n"
    "int mz(int a, int b) { return a % b; }\n";

constexpr const char* kCPrelude =
    "#include <stdio.h>\n"
    "#include <stdlib.h>\n"
    "#include <setjmp.h>\n"
    "static jmp_buf tj[40];\n"
    "static int td = 0;\n"
    "static void fault(void) { if (td <= 0) { printf(\"fault outside a try\\n\"); exit(3); } td--; longjmp(tj[td], 1); }\n"
    "long long gcnt = 0;\n"
    "long long gm = 1;\n"
    "long long g0 = 3, g1 = -7, g2 = 11, g3 = 0;\n"
    "long long gv[8] = {0, 1, -1, -5, 1000000, 9223372036854775807LL, -9223372036854775807LL, 4294967296LL};\n"
    "long long sv(long long x) { gcnt = gcnt + 1; return x; }\n"
    "long long nx(void) { gcnt = gcnt + 1; return gv[gcnt & 7]; }\n"
    "long long dz(long long a, long long b) { if (b == 0) fault(); return a / b; }\n"
    "long long mz(long long a, long long b) { if (b == 0) fault(); return a % b; }\n";

// Case values: the numbers gv holds and some it does not.
constexpr const char* kCaseValues[] = {"0",          "1",       "-1",  "-5",  "1000000", "9223372036854775807",
                                       "-9223372036854775807", "4294967296", "2", "-2", "7",   "-1000000"};

struct Scope {
  std::vector<std::string> ints;
  std::vector<std::string> intTargets;
  std::vector<std::string> counters;  // loop counters free to take
  std::vector<std::string> loops;     // the counters of the loops around
  std::vector<int> exits;             // tries open at each loop or switch around
  std::vector<int> exitLoops;         // 1 where that exit is a loop
  int tries = 0;
  int calls = 0;  // the functions after this one, d(first) .. d(last)
  int first = 0;
};

class SwitchGen {
 public:
  explicit SwitchGen(uint64_t seed) : r_(seed) {}

  ProgramTwins Program() {
    ProgramTwins out{kZavPrelude, kCPrelude};
    const int functions = 1 + r_.Below(4);
    // The deepest first: d(i) calls only d(j) with j > i.
    for (int i = functions - 1; i >= 0; --i) AddTo(&out, FunctionText(i, functions));
    AddTo(&out, MainText(functions));
    static const char* kGlobals[] = {"gcnt", "gm", "g0", "g1", "g2", "g3"};
    out.zav += "try {\n   tmain();\n} catch {\n   print \"fault\\n\";\n}\n";
    out.c += "int main(void)\n{\n   if (setjmp(tj[td++]) == 0) {\n      tmain();\n      td--;\n   } else {\n"
             "      printf(\"fault\\n\");\n   }\n";
    for (const char* g : kGlobals) {
      out.zav += std::string("print \"\" + ") + g + " + \"\\n\";\n";
      out.c += std::string("   printf(\"%lld\\n\", ") + g + ");\n";
    }
    out.c += "   return 0;\n}\n";
    return out;
  }

 private:
  Twin Var(const std::vector<std::string>& names) { return Both(PickFrom(r_, names)); }

  Twin Const() {
    if (r_.Chance(15)) {
      const std::string v = kCaseValues[r_.Below(12)];
      return {v, v + "LL"};
    }
    return Both(std::to_string(r_.Below(21) - 10));
  }

  // An int expression without calls.
  Twin Int(Scope& s, int d) {
    if (d <= 0 || r_.Chance(25)) return r_.Chance(65) ? Var(s.ints) : Const();
    switch (r_.Below(8)) {
      case 0: return Join(Int(s, d - 1), "+", Int(s, d - 1));
      case 1: return Join(Int(s, d - 1), "-", Int(s, d - 1));
      case 2: return Join(Int(s, d - 1), "*", Int(s, d - 1));
      case 3: return Join(Int(s, d - 1), "^", Int(s, d - 1));
      case 4: return Join(Int(s, d - 1), r_.Chance(50) ? "<" : "==", Int(s, d - 1));
      case 5: {
        Twin i = Int(s, d - 1);
        return {"gv[(" + i.z + ") & 7]", "gv[(" + i.c + ") & 7]"};
      }
      case 6: return Cond(Int(s, d - 1), Int(s, d - 1), Int(s, d - 1));
      default: return Join(Int(s, d - 1), "&", Int(s, d - 1));
    }
  }

  // A divisor of 0 .. 7 (never -1); 0 in one round of a loop around.
  Twin Divisor(Scope& s) {
    if (!s.loops.empty() && r_.Chance(50)) {
      return Both("((" + PickFrom(r_, s.loops) + " - " + std::to_string(r_.Below(3)) + ") & 7)");
    }
    if (r_.Chance(50)) return Wrap("((", Int(s, 1), ") & 7)");
    return Wrap("((", Int(s, 1), ") & 7 | 1)");
  }

  // A quotient or remainder that faults where the divisor is 0.
  Twin Faulting(Scope& s) {
    Twin a = Int(s, 1), b = Divisor(s);
    const bool rem = r_.Chance(40);
    if (r_.Chance(50)) return {"(" + a.z + (rem ? " % " : " / ") + b.z + ")", std::string(rem ? "mz(" : "dz(") + a.c + ", " + b.c + ")"};
    return Call(rem ? "mz" : "dz", a, b);
  }

  Twin Print(Scope& s, const std::string& in) {
    Twin e = Int(s, 2);
    return {in + "print \"\" + " + e.z + " + \"\\n\";\n", in + "printf(\"%lld\\n\", (long long)(" + e.c + "));\n"};
  }

  // The value a switch compares with each case, written in both twins as
  // it is evaluated at each comparison.
  Twin SwitchValue(Scope& s) {
    switch (r_.Below(6)) {
      case 0: return Both("nx()");
      case 1: return Wrap("sv(", Int(s, 2), ")");
      case 2: {
        Twin i = Int(s, 1);
        return {"sv(gv[(" + i.z + ") & 7])", "sv(gv[(" + i.c + ") & 7])"};
      }
      case 3: return Wrap("sv(", Faulting(s), ")");
      case 4: {
        Twin i = Int(s, 1);
        return {"gv[(" + i.z + ") & 7]", "gv[(" + i.c + ") & 7]"};
      }
      default: return Int(s, 2);
    }
  }

  Twin Switch(Scope& s, int budget, const std::string& in) {
    Twin value = SwitchValue(s);
    const int cases = 1 + r_.Below(4);
    const bool hasDefault = r_.Chance(70);
    const int defaultAt = hasDefault ? r_.Below(cases + 1) : -1;
    // Distinct case values.
    std::vector<std::string> values;
    while (static_cast<int>(values.size()) < cases) {
      const std::string v = kCaseValues[r_.Below(12)];
      bool seen = false;
      for (const std::string& w : values) seen = seen || w == v;
      if (!seen) values.push_back(v);
    }
    // A case value may be a call that counts its evaluations or a
    // variable; the switch value is evaluated before it.
    std::vector<Twin> labels;
    for (const std::string& v : values) {
      const int form = r_.Below(100);
      if (form < 15) {
        labels.push_back({"sv(" + v + ")", "sv(" + v + "LL)"});
      } else if (form < 25) {
        labels.push_back(Var(s.ints));
      } else {
        labels.push_back({v, v + "LL"});
      }
    }
    const std::string m = "m" + std::to_string(switches_++);
    const std::string t = "t" + m;
    Twin out = {in + "switch (" + value.z + ") {\n", in + "{\n" + in + "   long long " + m + " = 0, " + t + ";\n"};
    for (int c = 0; c < cases; ++c) {
      out.c += in + "   " + (c == 0 ? "" : "else ") + "if ((" + t + " = " + value.c + ", " + t + " == " +
               labels[static_cast<size_t>(c)].c + ")) " + m + " = " + std::to_string(c + 1) + ";\n";
    }
    out.c += in + "   switch (" + m + ") {\n";
    s.exits.push_back(s.tries);
    s.exitLoops.push_back(0);
    Twin defaultBody;
    for (int c = 0; c <= cases; ++c) {
      if (c == defaultAt) {
        defaultBody = Block(s, budget / 3, in + "      ");
        if (r_.Chance(60)) Add(&defaultBody, Both(in + "      break;\n"));
        out.z += in + "   default:\n" + defaultBody.z;
      }
      if (c == cases) break;
      const std::string label = in + "   case " + labels[static_cast<size_t>(c)].z + ":\n";
      Twin body = Block(s, budget / 3, in + "      ");
      if (r_.Chance(60)) Add(&body, Both(in + "      break;\n"));
      out.z += label + body.z;
      out.c += in + "   case " + std::to_string(c + 1) + ":\n" + body.c;
    }
    s.exitLoops.pop_back();
    s.exits.pop_back();
    if (hasDefault) out.c += in + "   default:\n" + defaultBody.c;
    out.z += in + "}\n";
    out.c += in + "      ;\n" + in + "   }\n" + in + "}\n";
    return out;
  }

  Twin Try(Scope& s, int budget, const std::string& in) {
    ++s.tries;
    Twin body = Block(s, budget / 2, in + "   ");
    --s.tries;
    Twin out = TryBody(in, body);
    Twin other;
    if (r_.Chance(70)) {
      const std::string k = std::to_string(1 + r_.Below(9));
      other = Both(in + "   gm = gm * 3 + " + k + ";\n");
    }
    if (r_.Chance(60)) Add(&other, Block(s, budget / 3, in + "   "));
    out.z += " catch {\n" + other.z + in + "}\n";
    out.c += " else {\n" + other.c + in + "}\n";
    return out;
  }

  Twin Loop(Scope& s, int budget, const std::string& in) {
    const std::string k = s.counters.back();
    s.counters.pop_back();
    s.loops.push_back(k);
    s.exits.push_back(s.tries);
    s.exitLoops.push_back(1);
    Twin body = Block(s, budget / 2, in + "   ");
    s.exitLoops.pop_back();
    s.exits.pop_back();
    s.loops.pop_back();
    s.counters.push_back(k);
    const std::string n = std::to_string(1 + r_.Below(5));
    if (r_.Chance(50)) return ForLoop(in, k, n, body);
    return WhileLoop(in, k, n, body);
  }

  // A break or a continue under a condition, where it leaves no try.
  Twin Leaving(Scope& s, const std::string& in) {
    if (s.exits.empty() || s.exits.back() != s.tries) return Assign(s, in);
    bool cont = r_.Chance(40);
    if (cont) {
      // A continue goes to the innermost loop: no try may stand between.
      bool ok = false;
      for (size_t i = s.exits.size(); i-- > 0;) {
        if (s.exits[i] != s.tries) break;
        if (s.exitLoops[i] == 1) {
          ok = true;
          break;
        }
      }
      if (!ok) cont = false;
    }
    Twin c = Int(s, 2);
    const char* word = cont ? "continue" : "break";
    return {in + "if (" + c.z + ") " + word + ";\n", in + "if (" + c.c + ") " + word + ";\n"};
  }

  Twin Assign(Scope& s, const std::string& in) {
    const std::string v = PickFrom(r_, s.intTargets);
    if (r_.Chance(35)) {
      Twin f = Faulting(s);
      return {in + v + " = " + v + " + " + f.z + ";\n", in + v + " = " + v + " + " + f.c + ";\n"};
    }
    return StoreLine(in, v, "=", Int(s, 3));
  }

  Twin Statement(Scope& s, int budget, const std::string& in) {
    const int pick = r_.Below(budget <= 1 ? 4 : 10);
    switch (pick) {
      case 0: return Assign(s, in);
      case 1: return Print(s, in);
      case 2:
        // A call stands alone as the right side: the function writes globals.
        if (s.calls > 0) return CallLine(s, s.first + r_.Below(s.calls), in);
        return Assign(s, in);
      case 3: return Leaving(s, in);
      case 4:
      case 5: return Switch(s, budget, in);
      case 6: return s.tries < 2 ? Try(s, budget, in) : Switch(s, budget, in);
      case 7: return s.counters.empty() ? Assign(s, in) : Loop(s, budget, in);
      case 8: {
        Twin c = Int(s, 2);
        Twin body = Block(s, budget / 2, in + "   ");
        return IfElse(in, c, body, nullptr);
      }
      default: return Assign(s, in);
    }
  }

  Twin CallLine(Scope& s, int f, const std::string& in) {
    const std::string v = PickFrom(r_, s.intTargets);
    Twin call = Call("d" + std::to_string(f), Int(s, 2), Int(s, 2));
    return {in + v + " = " + call.z + ";\n", in + v + " = " + call.c + ";\n"};
  }

  Twin Block(Scope& s, int budget, const std::string& in) {
    Twin out;
    const int n = 1 + r_.Below(budget > 3 ? 3 : budget < 1 ? 1 : budget);
    for (int i = 0; i < n; ++i) Add(&out, Statement(s, budget - 1, in));
    return out;
  }

  // Locals of a function: two ints, the loop counters; volatile in C.
  static Twin Locals(const std::string& first0, const std::string& first1) {
    return {"   int k0 = 0;\n   int k1 = 0;\n   int l0 = " + first0 + ";\n   int l1 = " + first1 + ";\n",
            "   volatile long long k0 = 0;\n   volatile long long k1 = 0;\n   volatile long long l0 = " + first0 +
                ";\n   volatile long long l1 = " + first1 + ";\n"};
  }

  Twin FunctionText(int index, int functions) {
    Scope s;
    s.ints = {"a", "b", "l0", "l1", "g0", "g1", "g2", "gcnt"};
    s.intTargets = {"a", "l0", "l1", "g0", "g3"};
    s.counters = {"k0", "k1"};
    s.first = index + 1;
    s.calls = functions - index - 1;
    const std::string name = "d" + std::to_string(index);
    Twin out = {"int " + name + "(int a, int b)\n{\n", "long long " + name + "(volatile long long a, volatile long long b)\n{\n"};
    Add(&out, Locals("a + 1", "b - 2"));
    Add(&out, Block(s, 6, "   "));
    Add(&out, Block(s, 4, "   "));
    Twin e = Int(s, 2);
    out.z += "   return " + e.z + ";\n}\n";
    out.c += "   return " + e.c + ";\n}\n";
    return out;
  }

  Twin MainText(int functions) {
    Scope s;
    s.ints = {"l0", "l1", "g0", "g1", "g2", "g3", "gcnt", "gm"};
    s.intTargets = {"l0", "l1", "g1", "g2"};
    s.counters = {"k0", "k1"};
    s.first = 0;
    s.calls = functions;
    Twin out = {"void tmain()\n{\n", "static void tmain(void)\n{\n"};
    Add(&out, Locals("5", "-9"));
    for (int i = 0; i < 6; ++i) {
      // Each round in a try of its own, whose catch prints the locals: the
      // values stored before the fault.
      ++s.tries;
      Twin body = Block(s, 7, "      ");
      --s.tries;
      out.z += "   try {\n" + body.z + "   } catch {\n      print \"c\" + l0 + \" \" + l1 + \" \" + g1 + \"\\n\";\n   }\n";
      out.c += "   if (setjmp(tj[td++]) == 0) {\n" + body.c +
               "      td--;\n   } else {\n      printf(\"c%lld %lld %lld\\n\", l0, l1, g1);\n   }\n";
    }
    out.z += "   print \"\" + l0 + \" \" + l1 + \"\\n\";\n}\n";
    out.c += "   printf(\"%lld %lld\\n\", l0, l1);\n}\n";
    return out;
  }

  Random r_;
  int switches_ = 0;
};

}  // namespace

ProgramTwins GenerateSwitchProgram(uint64_t seed) { return SwitchGen(seed).Program(); }

}  // namespace zav::difftest
