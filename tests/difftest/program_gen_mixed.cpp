// The mixed programs of the differential test (seeds from kMixedSeedsFirst
// on): ints and floats side by side in one expression, with the int on
// either side of + - * / and of the comparisons; floats stored into ints
// (cut toward zero) and ints into floats, on a store, a parameter and a
// result; casts both ways; compound assignments of a float into an int and
// of an int into a float; floats stepped by ++ and --; conditions and
// loops driven by comparisons of an int with a float; and functions of an
// int and a float that answer an int or a float.
//
// A compound assignment into an int takes its right operand as an int
// first (cut toward zero), as the language does: `i *= 2.75` multiplies by
// 2, so the C twin casts that operand. Every float that becomes an int is
// first brought within +-1e6 (fc), so that no conversion leaves the range
// that both languages and both targets convert alike; every float store is
// brought back within +-1e6, and floats are printed as f2int(f * 1000).
#include "program_gen.h"
#include "program_parts.h"

#include <string>
#include <vector>

namespace zav::difftest {

namespace {

constexpr const char* kZavPrelude =
    "int f2int(float f) { if (f > -1000000000000.0 && f < 1000000000000.0) return (int)f; return 0; }\n"
    "int fp(float f) { return f2int(f * 1000); }\n"
    "float fc(float f) { if (f > -1000000.0 && f < 1000000.0) return f; return 0.5; }\n"
    "int gi0 = 7, gi1 = -3, gi2 = 1000, gi3 = 0;\n"
    "float gd0 = 2.75, gd1 = -0.5, gd2 = 1000.125, gd3 = 0.0;\n";

constexpr const char* kCPrelude =
    "#include <stdio.h>\n"
    "static long long f2int(double f) { if (f > -1000000000000.0 && f < 1000000000000.0) return (long long)f; "
    "return 0; }\n"
    "static long long fp(double f) { return f2int(f * 1000); }\n"
    "static double fc(double f) { if (f > -1000000.0 && f < 1000000.0) return f; return 0.5; }\n"
    "long long gi0 = 7, gi1 = -3, gi2 = 1000, gi3 = 0;\n"
    "double gd0 = 2.75, gd1 = -0.5, gd2 = 1000.125, gd3 = 0.0;\n";

constexpr const char* kFloatLiterals[] = {"0.5", "-2.25", "3.0", "1000.0", "0.125", "-7.75", "2.5", "-1.0"};
constexpr const char* kCompares[] = {"<", "<=", ">", ">=", "==", "!="};

struct Function {
  std::string name;
  bool real;  // answers a float
};

struct Scope {
  std::vector<std::string> ints;
  std::vector<std::string> floats;
  std::vector<std::string> intTargets;
  std::vector<std::string> floatTargets;
  std::vector<std::string> counters;  // loop counters free to take
  int calls = 0;                      // the functions before this one that may be called
  bool prints = false;                // statements may print (the main code's functions)
};

class MixedGen {
 public:
  explicit MixedGen(uint64_t seed) : r_(seed) {}

  ProgramTwins Program() {
    ProgramTwins out{kZavPrelude, kCPrelude};
    const int functions = 1 + r_.Below(4);
    for (int i = 0; i < functions; ++i) AddTo(&out, FunctionText(i));
    AddTo(&out, RunFunction(functions));
    out.zav += "run();\n";
    out.c += "int main(void)\n{\n   run();\n   return 0;\n}\n";
    return out;
  }

 private:
  Twin Var(const std::vector<std::string>& names) { return Both(PickFrom(r_, names)); }

  // An int that stays small enough to be exact as a float.
  Twin SmallInt(Scope& s, int d) {
    if (d <= 0 || r_.Chance(40)) {
      if (r_.Chance(40)) return Both(std::to_string(r_.Below(41) - 20));
      return r_.Chance(70) ? Wrap("(", Var(s.ints), " & 1023)") : Var(s.ints);
    }
    return Wrap("(", Int(s, d - 1), " & 1023)");
  }

  Twin Int(Scope& s, int d) {
    if (d <= 0 || r_.Chance(20)) {
      if (r_.Chance(70)) return Var(s.ints);
      return Both(std::to_string(r_.Below(201) - 100));
    }
    switch (r_.Below(9)) {
      case 0: return Join(Int(s, d - 1), "+", Int(s, d - 1));
      case 1: return Join(Int(s, d - 1), "-", Int(s, d - 1));
      case 2: return Join(SmallInt(s, d - 1), "*", Int(s, d - 1));
      case 3: {
        // A comparison of an int with a float, of either order, or of two floats.
        const char* op = kCompares[r_.Below(6)];
        const int form = r_.Below(3);
        Twin a = form == 1 ? Float(s, d - 1) : Int(s, d - 1);
        Twin b = form == 0 ? Float(s, d - 1) : form == 1 ? Int(s, d - 1) : Float(s, d - 1);
        if (form == 2) a = Float(s, d - 1);
        return Join(a, op, b);
      }
      case 4: return Wrap("f2int(", Float(s, d - 1), ")");
      case 5: return Wrap("((int)(fc(", Float(s, d - 1), ")))");
      case 6: return Cond(Join(Int(s, 0), "<", Float(s, d - 1)), Int(s, d - 1), Int(s, d - 1));
      case 7:
        if (s.calls > 0) return CallOf(s, d, false);
        [[fallthrough]];
      default: {
        // An int division by a divisor that is never 0.
        Twin a = Int(s, d - 1), b = Wrap("((", SmallInt(s, d - 1), " & 7) + 1)");
        return Join(a, "/", b);
      }
    }
  }

  Twin Float(Scope& s, int d) {
    if (d <= 0 || r_.Chance(20)) {
      if (r_.Chance(65)) return Var(s.floats);
      return Both(kFloatLiterals[r_.Below(8)]);
    }
    switch (r_.Below(10)) {
      case 0: return Join(Float(s, d - 1), "+", Float(s, d - 1));
      case 1: return Join(Float(s, d - 1), "-", Float(s, d - 1));
      case 2: return Join(Float(s, d - 1), "*", Float(s, d - 1));
      case 3: {
        // An int on the left of float arithmetic.
        static const char* kOps[] = {"+", "-", "*"};
        return Join(SmallInt(s, d - 1), kOps[r_.Below(3)], Float(s, d - 1));
      }
      case 4: {
        static const char* kOps[] = {"+", "-", "*"};
        return Join(Float(s, d - 1), kOps[r_.Below(3)], SmallInt(s, d - 1));
      }
      case 5: {
        // A division by an int or a float that is never 0.
        Twin a = Float(s, d - 1);
        if (r_.Chance(50)) return Join(a, "/", Wrap("((", SmallInt(s, d - 1), " & 7) + 1)"));
        Twin b = Float(s, d - 1);
        return Join(a, "/", Join(Join(b, "*", b), "+", Both("1.0")));
      }
      case 6: {
        Twin i = SmallInt(s, d - 1);
        return {"((float)(" + i.z + "))", "((double)(" + i.c + "))"};
      }
      case 7: return Cond(Join(Float(s, 0), ">=", Int(s, d - 1)), Float(s, d - 1), Float(s, d - 1));
      case 8:
        if (s.calls > 0) return CallOf(s, d, true);
        [[fallthrough]];
      default: return Wrap("(- ", Float(s, d - 1), ")");
    }
  }

  // A call of an earlier function: an int argument given a float (cut
  // toward zero) or an int, and a float argument given an int or a float.
  Twin CallOf(Scope& s, int d, bool real) {
    const int f = r_.Below(s.calls);
    const Function& fn = functions_[static_cast<size_t>(f)];
    Twin a = r_.Chance(50) ? Wrap("fc(", Float(s, d - 1), ")") : Int(s, d - 1);
    Twin x = r_.Chance(50) ? SmallInt(s, d - 1) : Float(s, d - 1);
    Twin call = Call(fn.name, a, x);
    if (fn.real == real) return call;
    if (real) return Wrap("(", call, " + 0.0)");
    return Wrap("f2int(", call, ")");
  }

  Twin ClampFloat(const std::string& v, const std::string& in) { return ClampPlace(v, v, in); }

  Twin Print(Scope& s, const std::string& in) {
    if (r_.Chance(50)) {
      Twin e = Int(s, 3);
      return {in + "print \"\" + " + e.z + " + \"\\n\";\n", in + "printf(\"%lld\\n\", (long long)(" + e.c + "));\n"};
    }
    Twin e = Float(s, 3);
    return {in + "print \"\" + fp(" + e.z + ") + \"\\n\";\n", in + "printf(\"%lld\\n\", fp(" + e.c + "));\n"};
  }

  Twin Statement(Scope& s, int budget, const std::string& in) {
    switch (r_.Below(s.prints ? 13 : 10)) {
      case 0: {
        const std::string v = PickFrom(r_, s.floatTargets);
        Twin out = StoreLine(in, v, "=", Float(s, 3));
        Add(&out, ClampFloat(v, in));
        return out;
      }
      case 1: return StoreLine(in, PickFrom(r_, s.intTargets), "=", Int(s, 3));
      case 2:
        // A float stored into an int: cut toward zero.
        return StoreLine(in, PickFrom(r_, s.intTargets), "=", Wrap("fc(", Float(s, 3), ")"));
      case 3: {
        // An int stored into a float.
        const std::string v = PickFrom(r_, s.floatTargets);
        Twin out = StoreLine(in, v, "=", Int(s, 2));
        Add(&out, ClampFloat(v, in));
        return out;
      }
      case 4: {
        static const char* kOps[] = {"+=", "-=", "*="};
        const char* op = kOps[r_.Below(3)];
        const std::string v = PickFrom(r_, s.floatTargets);
        Twin out = StoreLine(in, v, op, r_.Chance(50) ? Float(s, 2) : SmallInt(s, 2));
        Add(&out, ClampFloat(v, in));
        return out;
      }
      case 5: {
        // A float into an int by a compound assignment: taken as an int first.
        static const char* kOps[] = {"+=", "-=", "*="};
        const char* op = kOps[r_.Below(3)];
        const std::string v = PickFrom(r_, s.intTargets);
        if (r_.Chance(40)) return StoreLine(in, v, op, Int(s, 2));
        Twin e = Wrap("fc(", Float(s, 2), ")");
        return {in + v + " " + op + " " + e.z + ";\n", in + v + " " + op + " (long long)(" + e.c + ");\n"};
      }
      case 6: {
        const std::string v = PickFrom(r_, s.floatTargets);
        static const char* kSteps[] = {"++", "--"};
        const char* step = kSteps[r_.Below(2)];
        Twin out = Both(r_.Chance(50) ? in + v + step + ";\n" : in + step + v + ";\n");
        Add(&out, ClampFloat(v, in));
        return out;
      }
      case 7: {
        // A condition of an int against a float.
        const char* op = kCompares[r_.Below(6)];
        Twin c = r_.Chance(50) ? Join(Int(s, 2), op, Float(s, 2)) : Join(Float(s, 2), op, Int(s, 2));
        if (r_.Chance(30)) c = Join(c, r_.Chance(50) ? "&&" : "||", Join(Float(s, 1), "!=", Int(s, 1)));
        Twin body = Block(s, budget / 2, in + "   ");
        if (r_.Chance(50)) {
          Twin other = Block(s, budget / 2, in + "   ");
          return IfElse(in, c, body, &other);
        }
        return IfElse(in, c, body, nullptr);
      }
      case 8: {
        if (s.counters.empty() || budget < 3) return StoreLine(in, PickFrom(r_, s.intTargets), "=", Int(s, 2));
        const std::string k = s.counters.back();
        s.counters.pop_back();
        const std::string n = std::to_string(1 + r_.Below(5));
        Twin body = Block(s, budget / 2, in + "   ");
        s.counters.push_back(k);
        // The counter is read by the body as an int beside floats.
        return ForLoop(in, k, n, body);
      }
      case 9: {
        // A float accumulated in a loop while it stays below an int.
        if (s.counters.empty()) return StoreLine(in, PickFrom(r_, s.intTargets), "=", Int(s, 2));
        const std::string k = s.counters.back();
        const std::string v = PickFrom(r_, s.floatTargets);
        Twin limit = Int(s, 1);
        Twin step = Float(s, 1);
        Twin out = Both(in + k + " = 0;\n");
        const std::string head = in + "while (" + v + " < ";
        out.z += head + limit.z + " && " + k + " < 6) {\n" + in + "   " + v + " = " + v + " + " + step.z + " + 1;\n";
        out.c += head + limit.c + " && " + k + " < 6) {\n" + in + "   " + v + " = " + v + " + " + step.c + " + 1;\n";
        Add(&out, ClampFloat(v, in + "   "));
        Add(&out, Both(in + "   " + k + "++;\n" + in + "}\n"));
        return out;
      }
      default: return Print(s, in);
    }
  }

  Twin Block(Scope& s, int budget, const std::string& in) {
    Twin out;
    const int n = 1 + r_.Below(budget > 4 ? 4 : budget < 1 ? 1 : budget);
    for (int i = 0; i < n; ++i) Add(&out, Statement(s, budget - 1, in));
    return out;
  }

  // A function of (int a, float x) that answers an int or a float; its
  // locals are an int and a float, and it writes no global.
  Twin FunctionText(int index) {
    const bool real = r_.Chance(50);
    const std::string name = (real ? "mf" : "mi") + std::to_string(index);
    Scope s;
    s.ints = {"a", "li", "gi0", "gi1", "gi2"};
    s.floats = {"x", "ld", "gd0", "gd1", "gd2"};
    s.intTargets = {"a", "li"};
    s.floatTargets = {"x", "ld"};
    s.counters = {"k"};
    s.calls = index;
    Twin out = {std::string(real ? "float " : "int ") + name + "(int a, float x)\n{\n",
                std::string(real ? "double " : "long long ") + name + "(long long a, double x)\n{\n"};
    // The locals' first values read the parameters and the globals only.
    Scope first = s;
    first.ints = {"a", "gi0", "gi1", "gi2"};
    first.floats = {"x", "gd0", "gd1", "gd2"};
    Twin li = Int(first, 1), ld = Float(first, 1);
    out.z += "   int k = 0;\n   int li = " + li.z + ";\n   float ld = " + ld.z + ";\n";
    out.c += "   long long k = 0;\n   long long li = " + li.c + ";\n   double ld = " + ld.c + ";\n";
    Add(&out, ClampFloat("ld", "   "));
    Add(&out, ClampFloat("x", "   "));
    Add(&out, Block(s, 4, "   "));
    // The result: of the other kind where the chance falls so (an int
    // function answering a float cuts it toward zero).
    if (real) {
      Twin e = r_.Chance(30) ? Int(s, 2) : Float(s, 2);
      out.z += "   return " + e.z + ";\n}\n";
      out.c += "   return " + e.c + ";\n}\n";
    } else {
      Twin e = r_.Chance(30) ? Wrap("fc(", Float(s, 2), ")") : Int(s, 2);
      out.z += "   return " + e.z + ";\n}\n";
      out.c += "   return " + e.c + ";\n}\n";
    }
    functions_.push_back({name, real});
    return out;
  }

  Twin RunFunction(int functions) {
    Scope s;
    s.ints = {"gi0", "gi1", "gi2", "gi3", "i0", "i1"};
    s.floats = {"gd0", "gd1", "gd2", "gd3", "d0", "d1"};
    s.intTargets = {"gi0", "gi3", "i0", "i1"};
    s.floatTargets = {"gd1", "gd3", "d0", "d1"};
    s.counters = {"k0", "k1"};
    s.calls = functions;
    s.prints = true;
    Twin out = {"void run()\n{\n   int k0 = 0;\n   int k1 = 0;\n   int i0 = 5;\n   int i1 = -9;\n"
                "   float d0 = 1.5;\n   float d1 = -3.25;\n",
                "static void run(void)\n{\n   long long k0 = 0;\n   long long k1 = 0;\n   long long i0 = 5;\n"
                "   long long i1 = -9;\n   double d0 = 1.5;\n   double d1 = -3.25;\n"};
    for (int i = 0; i < 8; ++i) Add(&out, Block(s, 6, "   "));
    // Every variable at the end.
    for (const char* v : {"gi0", "gi1", "gi3", "i0", "i1"}) {
      out.z += std::string("   print \"\" + ") + v + " + \"\\n\";\n";
      out.c += std::string("   printf(\"%lld\\n\", ") + v + ");\n";
    }
    for (const char* v : {"gd1", "gd3", "d0", "d1"}) {
      out.z += std::string("   print \"\" + fp(") + v + ") + \"\\n\";\n";
      out.c += std::string("   printf(\"%lld\\n\", fp(") + v + "));\n";
    }
    out.z += "}\n";
    out.c += "}\n";
    return out;
  }

  Random r_;
  std::vector<Function> functions_;
};

}  // namespace

ProgramTwins GenerateMixedProgram(uint64_t seed) { return MixedGen(seed).Program(); }

}  // namespace zav::difftest
