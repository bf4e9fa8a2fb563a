// The reference programs of the differential test (seeds from
// kRefSeedsFirst on): & parameters of int and variant given plain locals,
// globals, members, cells of open arrays, of 2-D arrays and of member
// arrays, and handed on to further calls (two of them may name one
// variable); arrays given whole to functions that grow them through a
// count taken by &; 2-D arrays given whole; recursion that hands an array
// down and changes its cells on the way down and back up.
//
// The C twin takes each & parameter as a pointer and each array as a
// pointer to its first cell. Arrays grow while cells of them are held by
// &: half the programs store none or few of the eight first cells of
// their arrays, so that a call's later argument makes a missing cell of
// the array of an earlier one, and the functions that hold cells by & call
// those that push. Variants hold ints only and are kept within 16 bits.
#include "program_gen.h"
#include "program_parts.h"

#include <string>
#include <vector>

namespace zav::difftest {

namespace {

constexpr const char* kZavPrelude =
    "int sdiv(int a, int b) { if (b == 0 || b == -1) return a; return a / b; }\n"
    "int gi0 = 3, gi1 = -7, gi2 = 11;\n"
    "int ga[];\n"
    "int gan = 8;\n"
    "int gp[];\n"
    "int gpn = 0;\n"
    "int gm[4][4];\n"
    "variant gv = 5;\n"
    "class O { int n; int c[]; variant v; }\n"
    "void push(int a[], int &n, int v) { if (n < 40) { a[n] = v; n++; } }\n";

constexpr const char* kCPrelude =
    "#include <stdio.h>\n"
    "static long long sdiv(long long a, long long b) { if (b == 0 || b == -1) return a; return a / b; }\n"
    "long long gi0 = 3, gi1 = -7, gi2 = 11;\n"
    "long long ga[64];\n"
    "long long gan = 8;\n"
    "long long gp[64];\n"
    "long long gpn = 0;\n"
    "long long gm[4][4];\n"
    "long long gv = 5;\n"
    "struct O { long long n; long long c[64]; long long v; };\n"
    "static void push(long long* a, long long* n, long long v) { if (*n < 40) { a[*n] = v; (*n)++; } }\n";

// The kinds of function: & ints, a & variant, an array grown through its
// count, a recursion over an array, a 2-D array.
enum Kind { kRefs, kVariantRef, kGrow, kRecurse, kGrid, kKinds };

// An int the code may read: its zav and C forms.
struct Scope {
  std::vector<Twin> ints;
  int self = -1;  // the function being written
};

class RefGen {
 public:
  explicit RefGen(uint64_t seed) : r_(seed) {}

  ProgramTwins Program() {
    ProgramTwins out{kZavPrelude, kCPrelude};
    const int functions = 2 + r_.Below(5);
    for (int i = 0; i < functions; ++i) AddTo(&out, FunctionText(i));
    AddTo(&out, MainText());
    return out;
  }

 private:
  std::string N(int n) { return std::to_string(n); }
  std::string F(int i) { return "f" + N(i); }

  Twin Int(const Scope& s, int d) {
    if (d <= 0 || r_.Chance(25)) {
      if (r_.Chance(70)) return s.ints[static_cast<size_t>(r_.Below(static_cast<int>(s.ints.size())))];
      return Both(N(r_.Below(41) - 20));
    }
    switch (r_.Below(6)) {
      case 0: return Join(Int(s, d - 1), "+", Int(s, d - 1));
      case 1: return Join(Int(s, d - 1), "-", Int(s, d - 1));
      case 2: return Join(Int(s, d - 1), "*", Both(N(r_.Below(7) - 3)));
      case 3: return Call("sdiv", Int(s, d - 1), Int(s, d - 1));
      case 4: return Join(Int(s, d - 1), "&", Both(N(1 + r_.Below(1023))));
      default: return Cond(Join(Int(s, d - 1), "<", Int(s, d - 1)), Int(s, d - 1), Int(s, d - 1));
    }
  }
  Twin Index(const Scope& s, int mask) {
    const Twin e = Int(s, 1);
    const std::string tail = ") & " + N(mask) + ")";
    return {"((" + e.z + tail, "((" + e.c + tail};
  }

  // A cell or variable an int & parameter can take, from the main code
  // (local) or any function (globals only, and the cells of an array the
  // function holds).
  Twin IntPlace(const Scope& s, bool local) {
    const int pick = r_.Below(local ? 9 : 5);
    switch (pick) {
      case 0: { const std::string g = "gi" + N(r_.Below(3)); return {g, "&" + g}; }
      case 1: { Twin i = Index(s, 7); return {"ga[" + i.z + "]", "&ga[" + i.c + "]"}; }
      case 2: {
        Twin i = Index(s, 3), j = Index(s, 3);
        return {"gm[" + i.z + "][" + j.z + "]", "&gm[" + i.c + "][" + j.c + "]"};
      }
      case 3: case 4: {
        if (!local && s.self >= 0 && kinds_[static_cast<size_t>(s.self)] == kRecurse) {
          Twin i = Index(s, 7);
          return {"a[" + i.z + "]", "&a[" + i.c + "]"};
        }
        const std::string g = "gi" + N(r_.Below(3));
        return {g, "&" + g};
      }
      case 5: { const std::string l = "l" + N(r_.Below(3)); return {l, "&" + l}; }
      case 6: { Twin i = Index(s, 7); return {"la[" + i.z + "]", "&la[" + i.c + "]"}; }
      case 7: {
        if (r_.Chance(50)) return {"o.n", "&o.n"};
        Twin i = Index(s, 7);
        return {"o.c[" + i.z + "]", "&o.c[" + i.c + "]"};
      }
      default: {
        Twin i = Index(s, 3), j = Index(s, 3);
        return {"lm[" + i.z + "][" + j.z + "]", "&lm[" + i.c + "][" + j.c + "]"};
      }
    }
  }

  Twin VariantPlace(bool local) {
    if (!local || r_.Chance(25)) return {"gv", "&gv"};
    switch (r_.Below(3)) {
      case 0: return {"lv", "&lv"};
      case 1: { const std::string c = N(r_.Below(4)); return {"va[" + c + "]", "&va[" + c + "]"}; }
      default: return {"o.v", "&o.v"};
    }
  }

  // An array a grow or recursion function may take, with its count.
  struct ArrayArg {
    Twin array;
    Twin count;
  };
  ArrayArg ArrayPlace(bool local) {
    switch (r_.Below(local ? 4 : 2)) {
      case 0: return {Both("ga"), {"gan", "&gan"}};
      case 1: return {Both("gp"), {"gpn", "&gpn"}};
      case 2: return {Both("la"), {"lan", "&lan"}};
      default: return {Both("lp"), {"lpn", "&lpn"}};
    }
  }

  // A call of an earlier function i of its kind, from a function (local
  // false, with s its scope) or from the main code, as an expression (the
  // functions that answer) or a statement.
  Twin CallOf(int i, const Scope& s, bool local) {
    const Kind k = kinds_[static_cast<size_t>(i)];
    if (k == kRefs) {
      Twin x = RefArg(s, local), y = RefArg(s, local), e = Int(s, 2);
      return {F(i) + "(" + x.z + ", " + y.z + ", " + e.z + ")", F(i) + "(" + x.c + ", " + y.c + ", " + e.c + ")"};
    }
    if (k == kVariantRef) {
      Twin v = s.self >= 0 && kinds_[static_cast<size_t>(s.self)] == kVariantRef && r_.Chance(50) ? Twin{"v", "v"}
                                                                                                    : VariantPlace(local);
      Twin e = Int(s, 2);
      return {F(i) + "(" + v.z + ", " + e.z + ")", F(i) + "(" + v.c + ", " + e.c + ")"};
    }
    if (k == kGrow) {
      ArrayArg a = s.self >= 0 && kinds_[static_cast<size_t>(s.self)] == kGrow && r_.Chance(50)
                       ? ArrayArg{Both("a"), Both("n")}
                       : ArrayPlace(local);
      Twin e = Int(s, 2);
      return {F(i) + "(" + a.array.z + ", " + a.count.z + ", " + e.z + ")",
              F(i) + "(" + a.array.c + ", " + a.count.c + ", " + e.c + ")"};
    }
    if (k == kRecurse) {
      Twin a = s.self >= 0 && kinds_[static_cast<size_t>(s.self)] == kRecurse && r_.Chance(50) ? Both("a")
                                                                                                : ArrayPlace(local).array;
      Twin e = Int(s, 1);
      const std::string d = N(r_.Below(6));
      return {F(i) + "(" + a.z + ", " + d + ", " + e.z + ")", F(i) + "(" + a.c + ", " + d + ", " + e.c + ")"};
    }
    Twin m = local && r_.Chance(50) ? Both("lm") : Both("gm");
    Twin e = Int(s, 1);
    return {F(i) + "(" + m.z + ", " + e.z + ")", F(i) + "(" + m.c + ", " + e.c + ")"};
  }

  // An int & argument: a place, or in a & ints function one of its own
  // parameters handed on.
  Twin RefArg(const Scope& s, bool local) {
    if (!local && s.self >= 0 && kinds_[static_cast<size_t>(s.self)] == kRefs && r_.Chance(50)) {
      return r_.Chance(50) ? Twin{"x", "x"} : Twin{"y", "y"};
    }
    return IntPlace(s, local);
  }

  // A call of an earlier function that a function of kind k may make: a
  // function that holds cells by & calls those that grow arrays too.
  int Callee(int self, Kind k) {
    std::vector<int> can;
    for (int i = 0; i < self; ++i) {
      const Kind c = kinds_[static_cast<size_t>(i)];
      if (k == kRefs && c != kRefs && c != kGrow) continue;
      if (k == kVariantRef && c != kVariantRef && c != kRefs && c != kGrow) continue;
      if (k == kRecurse && c == kGrow) continue;
      can.push_back(i);
    }
    return can.empty() ? -1 : can[static_cast<size_t>(r_.Below(static_cast<int>(can.size())))];
  }

  bool Answers(Kind k) const { return k == kGrow || k == kRecurse || k == kGrid; }

  Twin FunctionText(int i) {
    const Kind k = static_cast<Kind>(r_.Below(kKinds));
    kinds_.push_back(k);
    Scope s;
    s.self = i;
    for (int g = 0; g < 3; ++g) s.ints.push_back(Both("gi" + N(g)));
    s.ints.push_back(Both("k"));
    Twin out;
    const std::string in = "   ";
    auto callLine = [&] {
      const int c = Callee(i, k);
      if (c < 0) return;
      Twin call = CallOf(c, s, false);
      if (Answers(kinds_[static_cast<size_t>(c)])) {
        const std::string g = "gi" + N(r_.Below(3));
        Add(&out, {in + g + " = " + call.z + ";\n", in + g + " = " + call.c + ";\n"});
      } else {
        Add(&out, {in + call.z + ";\n", in + call.c + ";\n"});
      }
    };
    switch (k) {
      case kRefs: {
        out = {"void " + F(i) + "(int &x, int &y, int k)\n{\n",
               "static void " + F(i) + "(long long* x, long long* y, long long k)\n{\n"};
        s.ints.push_back({"x", "(*x)"});
        s.ints.push_back({"y", "(*y)"});
        const int lines = 2 + r_.Below(4);
        for (int l = 0; l < lines; ++l) {
          if (r_.Chance(25)) {
            callLine();
            continue;
          }
          const std::string v = r_.Chance(50) ? "x" : "y";
          const std::string op = r_.Chance(60) ? "=" : r_.Chance(50) ? "+=" : "-=";
          Twin e = Int(s, 3);
          Add(&out, {in + v + " " + op + " " + e.z + ";\n", in + "*" + v + " " + op + " " + e.c + ";\n"});
        }
        Add(&out, Both("}\n"));
        return out;
      }
      case kVariantRef: {
        out = {"void " + F(i) + "(variant &v, int k)\n{\n", "static void " + F(i) + "(long long* v, long long k)\n{\n"};
        const int lines = 1 + r_.Below(3);
        for (int l = 0; l < lines; ++l) {
          if (r_.Chance(25)) {
            callLine();
            continue;
          }
          Twin e = Int(s, 2);
          const std::string m = N(1 + r_.Below(3));
          Add(&out, {in + "v = (v * " + m + " + " + e.z + ") & 65535;\n",
                     in + "*v = (*v * " + m + " + " + e.c + ") & 65535;\n"});
        }
        Add(&out, Both("}\n"));
        return out;
      }
      case kGrow: {
        out = {"int " + F(i) + "(int a[], int &n, int k)\n{\n",
               "static long long " + F(i) + "(long long* a, long long* n, long long k)\n{\n"};
        s.ints.push_back({"n", "(*n)"});
        const int lines = 2 + r_.Below(4);
        for (int l = 0; l < lines; ++l) {
          Twin e = Int(s, 2);
          switch (r_.Below(4)) {
            case 0: Add(&out, {in + "push(a, n, " + e.z + ");\n", in + "push(a, n, " + e.c + ");\n"}); break;
            case 1: {
              Twin j = Index(s, 7);
              Add(&out, {in + "a[" + j.z + "] = " + e.z + ";\n", in + "a[" + j.c + "] = " + e.c + ";\n"});
              break;
            }
            case 2: {
              Twin j = Index(s, 7);
              Add(&out, {in + "a[" + j.z + "] += a[(k + " + N(l) + ") & 7];\n",
                         in + "a[" + j.c + "] += a[(k + " + N(l) + ") & 7];\n"});
              break;
            }
            default: callLine(); break;
          }
        }
        Twin j = Index(s, 7);
        Add(&out, {in + "return a[" + j.z + "] + n;\n}\n", in + "return a[" + j.c + "] + *n;\n}\n"});
        return out;
      }
      case kRecurse: {
        out = {"int " + F(i) + "(int a[], int d, int k)\n{\n",
               "static long long " + F(i) + "(long long* a, long long d, long long k)\n{\n"};
        s.ints.push_back(Both("d"));
        s.ints.push_back(Both("a[(d + 1) & 7]"));
        Add(&out, Both(in + "if (d <= 0) return a[k & 7];\n"));
        Twin e = Int(s, 2);
        Add(&out, {in + "a[d & 7] = a[(d + 1) & 7] + " + e.z + ";\n", in + "a[d & 7] = a[(d + 1) & 7] + " + e.c + ";\n"});
        if (r_.Chance(40)) callLine();
        Twin step = Int(s, 1);
        Add(&out, {in + "int r = " + F(i) + "(a, d - 1, k + " + step.z + ");\n",
                   in + "long long r = " + F(i) + "(a, d - 1, k + " + step.c + ");\n"});
        Add(&out, Both(in + "a[(d + k) & 7] += r & 255;\n"));
        if (r_.Chance(40)) callLine();
        Add(&out, Both(in + "return r + a[d & 7];\n}\n"));
        return out;
      }
      default: {
        out = {"int " + F(i) + "(int m[][], int k)\n{\n",
               "static long long " + F(i) + "(long long m[][4], long long k)\n{\n"};
        Add(&out, {in + "int i;\n", in + "long long i;\n"});
        Twin e = Int(s, 1);
        Add(&out, {in + "for (i = 0; i < 4; i++) m[i][(i + k) & 3] = m[i][(i + k) & 3] + i * " + e.z + ";\n",
                   in + "for (i = 0; i < 4; i++) m[i][(i + k) & 3] = m[i][(i + k) & 3] + i * " + e.c + ";\n"});
        if (r_.Chance(50)) {
          Twin j = Index(s, 3);
          Add(&out, {in + "m[" + j.z + "][k & 3] -= m[(k + 1) & 3][" + j.z + "];\n",
                     in + "m[" + j.c + "][k & 3] -= m[(k + 1) & 3][" + j.c + "];\n"});
        }
        if (r_.Chance(40)) callLine();
        Add(&out, Both(in + "return m[k & 3][(k + 1) & 3];\n}\n"));
        return out;
      }
    }
  }

  // What the main code prints: every variable and cell a call may change.
  Twin Dump(const std::string& in) {
    std::string z, c;
    auto one = [&](const std::string& v) {
      z += in + "print " + v + "; print \" \";\n";
      c += in + "printf(\"%lld \", (long long)(" + v + "));\n";
    };
    for (const char* v : {"l0", "l1", "l2", "gi0", "gi1", "gi2", "lan", "lpn", "gan", "gpn", "o.n", "lv", "o.v", "gv"})
      one(v);
    for (int q = 0; q < 4; ++q) one("va[" + N(q) + "]");
    z += in + "print \"\\n\";\n";
    c += in + "printf(\"\\n\");\n";
    for (const char* a : {"la", "lp", "ga", "gp", "o.c"}) {
      z += in + "for (j = 0; j < 12; j++) print \"\" + " + a + "[j] + \" \";\n";
      c += in + "for (j = 0; j < 12; j++) printf(\"%lld \", " + a + "[j]);\n";
    }
    for (const char* m : {"lm", "gm"}) {
      z += in + "for (j = 0; j < 16; j++) print \"\" + " + m + "[j / 4][j & 3] + \" \";\n";
      c += in + "for (j = 0; j < 16; j++) printf(\"%lld \", " + m + "[j / 4][j & 3]);\n";
    }
    z += in + "print \"\\n\";\n";
    c += in + "printf(\"\\n\");\n";
    return {z, c};
  }

  Twin MainText() {
    const std::string in = "   ";
    Twin out = {"void tmain()\n{\n", "static void tmain(void)\n{\n"};
    const std::string firsts = "l0 = " + N(r_.Below(21) - 10) + ", l1 = " + N(r_.Below(21) - 10) +
                               ", l2 = " + N(r_.Below(21) - 10) + ";\n";
    Add(&out, {in + "int j;\n" + in + "int " + firsts + in + "int la[];\n" + in + "int lan = 8;\n" + in +
                   "int lp[];\n" + in + "int lpn = 0;\n" + in + "int lm[4][4];\n" + in + "O o = new O();\n" + in +
                   "variant lv = 2;\n" + in + "variant va;\n",
               in + "long long j;\n" + in + "long long " + firsts + in + "long long la[64] = {0};\n" + in +
                   "long long lan = 8;\n" + in + "long long lp[64] = {0};\n" + in + "long long lpn = 0;\n" + in +
                   "long long lm[4][4] = {{0}};\n" + in + "struct O o = {0};\n" + in + "long long lv = 2;\n" + in +
                   "long long va[4];\n"});
    // The first cells stored: all eight, or none to two of them.
    const std::string stored = r_.Chance(50) ? "8" : N(r_.Below(3));
    Add(&out, Both(in + "for (j = 0; j < " + stored + "; j++) {\n" + in +
                   "   la[j] = j * 3 - 5; ga[j] = 7 - j; o.c[j] = j; lp[j] = j + 1; gp[j] = -j;\n" + in + "}\n" + in +
                   "for (j = 0; j < 16; j++) { lm[j / 4][j & 3] = j; gm[j / 4][j & 3] = 16 - j; }\n" + in +
                   "for (j = 0; j < 4; j++) va[j] = j + 1;\n" + in + "o.n = 6;\n" + in + "o.v = 3;\n"));
    Scope s;
    for (int g = 0; g < 3; ++g) s.ints.push_back(Both("gi" + N(g)));
    for (int l = 0; l < 3; ++l) s.ints.push_back(Both("l" + N(l)));
    s.ints.push_back(Both("o.n"));
    s.ints.push_back(Both("la[1]"));
    s.ints.push_back(Both("lm[2][3]"));
    const int lines = 6 + r_.Below(10);
    for (int l = 0; l < lines; ++l) {
      const int f = r_.Below(static_cast<int>(kinds_.size()));
      Twin call = CallOf(f, s, true);
      if (Answers(kinds_[static_cast<size_t>(f)])) {
        const std::string t = "l" + N(r_.Below(3));
        Add(&out, {in + t + " = " + call.z + ";\n", in + t + " = " + call.c + ";\n"});
      } else {
        Add(&out, {in + call.z + ";\n", in + call.c + ";\n"});
      }
      if (r_.Chance(20)) Add(&out, Dump(in));
    }
    Add(&out, Dump(in));
    out.z += "}\ntmain();\n";
    out.c += "}\nint main(void)\n{\n   tmain();\n   return 0;\n}\n";
    return out;
  }

  Random r_;
  std::vector<Kind> kinds_;
};

}  // namespace

ProgramTwins GenerateRefProgram(uint64_t seed) { return RefGen(seed).Program(); }

}  // namespace zav::difftest
