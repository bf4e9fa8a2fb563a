// The narrow programs of the differential test (seeds from
// kNarrowSeedsFirst on): BYTE, WORD, DWORD, char, SWORD and SDWORD values
// held by globals, locals, parameters, references, members and array cells,
// stored from int expressions (cut to their width), stepped, read into int
// expressions (widened by their sign) and taken as the left operand of an
// operation (a DWORD's and an SDWORD's done in 32 bits, a narrower one's
// as an int's); functions of narrow parameters and results;
// int shifts by counts of any size (the count taken modulo 64); divisions
// by constants of either sign; and switches whose cases are sparse,
// negative or large, nested, inside loops left by break and continue, with
// the default anywhere among the cases or missing.
//
// A switch places the body of its default after the last case's body, so
// that a case written just before the default falls through into the case
// after it and the last case falls into the default: the C twin writes the
// default last. The twins keep the narrow values away from what the two
// languages decide differently: a narrow value is the left operand only of
// a store into itself or of a DWORD operation stored whole into an int,
// and it is compared only once widened into an int. A narrow value shifted
// takes its count modulo 32.
#include "program_gen.h"
#include "program_parts.h"

#include <string>
#include <vector>

namespace zav::difftest {

namespace {

constexpr const char* kZavPrelude =
    "int g0 = 3, g1 = -7, g2 = 11, g3 = 0;\n"
    "BYTE nb = 200;\n"
    "WORD nw = 65000;\n"
    "DWORD nd = 4000000000;\n"
    "char nc = -5;\n"
    "SWORD nsw = -300;\n"
    "SDWORD nsd = -70000;\n"
    "class NB { BYTE b; WORD w; DWORD d; char c; SWORD sw; SDWORD sd; int n; }\n"
    "NB no = new NB;\n"
    "BYTE ab[4];\n"
    "WORD aw[4];\n"
    "DWORD ad[4];\n"
    "char ac[4];\n"
    "SWORD asw[4];\n"
    "SDWORD asd[4];\n"
    "int gs = 0;\n"
    "int gt = 0;\n"
    "int st() { gt = gt + 1; return gt; }\n";

constexpr const char* kCPrelude =
    "#include <stdio.h>\n"
    "#include <stdint.h>\n"
    "long long g0 = 3, g1 = -7, g2 = 11, g3 = 0;\n"
    "uint8_t nb = 200;\n"
    "uint16_t nw = 65000;\n"
    "uint32_t nd = 4000000000u;\n"
    "signed char nc = -5;\n"
    "int16_t nsw = -300;\n"
    "int32_t nsd = -70000;\n"
    "struct NB { uint8_t b; uint16_t w; uint32_t d; signed char c; int16_t sw; int32_t sd; long long n; } no;\n"
    "uint8_t ab[4];\n"
    "uint16_t aw[4];\n"
    "uint32_t ad[4];\n"
    "signed char ac[4];\n"
    "int16_t asw[4];\n"
    "int32_t asd[4];\n"
    "long long gs = 0;\n"
    "long long gt = 0;\n"
    "static long long st(void) { gt = gt + 1; return gt; }\n"
    "static long long shl(long long a, long long n) { return (long long)((unsigned long long)a << (n & 63)); }\n"
    "static long long shr(long long a, long long n) { return (long long)((unsigned long long)a >> (n & 63)); }\n";

// The narrow types: 0 BYTE, 1 WORD, 2 DWORD, 3 char, 4 SWORD, 5 SDWORD.
constexpr int kTypes = 6;
constexpr const char* kZavType[] = {"BYTE", "WORD", "DWORD", "char", "SWORD", "SDWORD"};
constexpr const char* kCType[] = {"uint8_t", "uint16_t", "uint32_t", "signed char", "int16_t", "int32_t"};
constexpr const char* kGlobals[] = {"nb", "nw", "nd", "nc", "nsw", "nsd"};
// A 4-byte type, whose operations are done in 32 bits.
bool Wide32(int type) { return type == 2 || type == 5; }
bool Signed(int type) { return type >= 3; }

struct Narrow {
  std::string z;
  std::string c;
  int type;
};

struct Scope {
  std::vector<std::string> ints;
  std::vector<std::string> intTargets;
  std::vector<Narrow> narrows;
  std::vector<std::string> loops;  // counters of the loops around
  int counters = 0;
  int depth = 0;
  int calls = 0;  // nf0 .. that may be called
  bool inLoop = false;
};

class NarrowGenerator {
 public:
  explicit NarrowGenerator(uint64_t seed) : r_(seed) {}

  ProgramTwins Program() {
    ProgramTwins out{kZavPrelude, kCPrelude};
    const int functions = 2 + r_.Below(3);
    for (int i = 0; i < functions; ++i) AddTo(&out, Function(i));
    AddTo(&out, MainFunction(functions));
    return out;
  }

 private:
  std::string Pick(const std::vector<std::string>& v) { return PickFrom(r_, v); }

  Twin IntConst() {
    static const char* kSpecial[] = {"9223372036854775807", "-9223372036854775807", "4294967295", "4294967296",
                                     "65535", "-65536", "255", "256", "-1", "0", "-129", "2147483648"};
    const std::string v = r_.Chance(12) ? kSpecial[r_.Below(12)] : std::to_string(r_.Below(41) - 20);
    return {v, v + "LL"};
  }

  // A narrow place: a global, a member, an array cell or a local or
  // parameter of the function.
  Narrow PickNarrow(Scope& s) {
    const int form = r_.Below(s.narrows.empty() ? 3 : 5);
    if (form >= 3) return s.narrows[static_cast<size_t>(r_.Below(static_cast<int>(s.narrows.size())))];
    const int t = r_.Below(kTypes);
    if (form == 0) return {kGlobals[t], kGlobals[t], t};
    if (form == 1) {
      static const char* kMembers[] = {"no.b", "no.w", "no.d", "no.c", "no.sw", "no.sd"};
      return {kMembers[t], kMembers[t], t};
    }
    static const char* kArrays[] = {"ab", "aw", "ad", "ac", "asw", "asd"};
    const std::string i = !s.loops.empty() && r_.Chance(50) ? "(" + Pick(s.loops) + " & 3)" : std::to_string(r_.Below(4));
    return {std::string(kArrays[t]) + "[" + i + "]", std::string(kArrays[t]) + "[" + i + "]", t};
  }

  Twin Int(Scope& s, int depth) {
    if (depth <= 0 || r_.Chance(18)) {
      if (r_.Chance(25)) return IntConst();
      return Both(Pick(s.ints));
    }
    const int d = depth - 1;
    switch (r_.Below(14)) {
      case 0: return Join(Int(s, d), "+", Int(s, d));
      case 1: return Join(Int(s, d), "-", Int(s, d));
      case 2: return Join(Int(s, d), "*", Int(s, d));
      case 3: {
        static const char* kOps[] = {"&", "|", "^"};
        return Join(Int(s, d), kOps[r_.Below(3)], Int(s, d));
      }
      case 4: {
        static const char* kCompare[] = {"<", "<=", ">", ">=", "==", "!="};
        return Join(Int(s, d), kCompare[r_.Below(6)], Int(s, d));
      }
      case 5:
      case 6: {
        // A narrow value widened as the right operand of an int operation.
        static const char* kOps[] = {"+", "-", "*", "^", "|", "&", "<", ">=", "=="};
        // (In C a long long, whatever the left operand's type: an int from
        // a comparison and a DWORD would make an unsigned.)
        Narrow n = PickNarrow(s);
        return Join(Int(s, d), kOps[r_.Below(9)], {n.z, "(long long)" + n.c});
      }
      case 7: {
        // A shift by a count of any size, or by a constant beyond the word.
        Twin a = Int(s, d);
        Twin n = r_.Chance(50) ? Int(s, d) : Both(std::to_string(r_.Below(140) - 10));
        const bool left = r_.Chance(50);
        return {"(" + a.z + (left ? " << " : " >> ") + "(" + n.z + "))",
                std::string(left ? "shl(" : "shr(") + a.c + ", " + n.c + ")"};
      }
      case 8: {
        // A division by a constant of either sign (never -1 nor 0).
        static const char* kDivisors[] = {"2", "3", "-2", "-3", "7", "-7", "1000", "-65536"};
        const std::string v = kDivisors[r_.Below(8)];
        Twin a = Int(s, d);
        const char* op = r_.Chance(50) ? "/" : "%";
        return {"(" + a.z + " " + op + " " + v + ")", "(" + a.c + " " + op + " " + v + "LL)"};
      }
      case 9: return Wrap("(- ", Int(s, d), ")");
      case 10: return Wrap("(~", Int(s, d), ")");
      case 11: {
        Twin c = Int(s, d), a = Int(s, d), b = Int(s, d);
        return Cond(c, a, b);
      }
      default: return Wrap("(", Int(s, d), ")");
    }
  }

  Twin Statement(Scope& s, int budget, const std::string& in) {
    const int kind = r_.Below(budget > 1 && s.depth < 3 ? 14 : 9);
    switch (kind) {
      case 0:
      case 1: {
        const std::string v = Pick(s.intTargets);
        return StoreLine(in, v, "=", Int(s, 3));
      }
      case 2: {
        // A narrow place given an int: cut to its width.
        Narrow n = PickNarrow(s);
        Twin e = Int(s, 2);
        return {in + n.z + " = " + e.z + ";\n", in + n.c + " = (" + kCType[n.type] + ")(" + e.c + ");\n"};
      }
      case 3: {
        // A narrow place stored from itself and an int.
        static const char* kOps[] = {"+", "-", "*", "&", "|", "^"};
        const int o = r_.Below(6);
        const char* op = kOps[o];
        Narrow n = PickNarrow(s);
        Twin e = Int(s, 2);
        if (o < 3 && r_.Chance(40)) {
          // The compound form.
          return {in + n.z + " " + op + "= " + e.z + ";\n",
                  in + n.c + " = (" + kCType[n.type] + ")(" + n.c + " " + op + " (" + e.c + "));\n"};
        }
        return {in + n.z + " = " + n.z + " " + op + " " + e.z + ";\n",
                in + n.c + " = (" + kCType[n.type] + ")(" + n.c + " " + op + " (" + e.c + "));\n"};
      }
      case 4: {
        // A narrow place shifted and stored back. A DWORD or SDWORD takes
        // a count of any size modulo 32; a narrower one a count below 32,
        // which shifts all its bits out from its width on.
        Narrow n = PickNarrow(s);
        const bool left = r_.Chance(50);
        if (Signed(n.type) && !left) return Statement(s, budget, in);  // a signed right shift: not the same in both
        const bool constant = r_.Chance(50);
        Twin cnt = constant ? Both(std::to_string(r_.Below(Wide32(n.type) ? 70 : 32))) : Int(s, 1);
        if (!constant && !Wide32(n.type)) cnt = Wrap("((", cnt, ") & 31)");
        return {in + n.z + " = " + n.z + (left ? " << (" : " >> (") + cnt.z + ");\n",
                in + n.c + " = (" + kCType[n.type] + ")((uint32_t)" + n.c + (left ? " << (" : " >> (") + "(" + cnt.c +
                    ") & 31));\n"};
      }
      case 5: {
        Narrow n = PickNarrow(s);
        const char* step = r_.Chance(50) ? "++" : "--";
        return {in + n.z + step + ";\n", in + n.c + " = (" + kCType[n.type] + ")(" + n.c + (step[0] == '+' ? " + 1" : " - 1") + ");\n"};
      }
      case 6: {
        // A DWORD operation, done in 32 bits, stored into an int; its right
        // operand an int or a narrow value. (An operation of a narrower
        // left operand is an int's.)
        Narrow dw = PickNarrowOf(s, 2);
        static const char* kOps[] = {"+", "-", "*", "&", "|", "^"};
        const char* op = kOps[r_.Below(6)];
        const std::string v = Pick(s.intTargets);
        Twin e;
        if (r_.Chance(50)) {
          Narrow n = PickNarrow(s);
          e = {n.z, n.c};
        } else {
          e = Int(s, 1);
        }
        if (r_.Chance(30)) {
          // A narrower left operand: the operation is an int's; an SDWORD
          // one's is done in 32 bits and widened by the sign.
          Narrow left = PickNarrow(s);
          if (left.type == 5) {
            return {in + v + " = " + left.z + " " + op + " " + e.z + ";\n",
                    in + v + " = (long long)(int32_t)((uint32_t)" + left.c + " " + op + " (uint32_t)(" + e.c + "));\n"};
          }
          if (left.type != 2) {
            return {in + v + " = " + left.z + " " + op + " " + e.z + ";\n",
                    in + v + " = (long long)" + left.c + " " + op + " (long long)(" + e.c + ");\n"};
          }
        }
        return {in + v + " = " + dw.z + " " + op + " " + e.z + ";\n",
                in + v + " = (long long)(uint32_t)(" + dw.c + " " + op + " (uint32_t)(" + e.c + "));\n"};
      }
      case 7: {
        // A narrow value read whole into an int, or the int folded with it.
        Narrow n = PickNarrow(s);
        const std::string v = Pick(s.intTargets);
        if (r_.Chance(40)) return {in + v + " = " + n.z + ";\n", in + v + " = " + n.c + ";\n"};
        static const char* kOps[] = {"+", "-", "^", "*"};
        const char* op = kOps[r_.Below(4)];
        return {in + v + " = " + v + " " + op + " " + n.z + ";\n", in + v + " = " + v + " " + op + " " + n.c + ";\n"};
      }
      case 8: {
        if (s.calls == 0) return StoreLine(in, Pick(s.intTargets), "=", Int(s, 2));
        return CallLine(s, in);
      }
      case 9:
      case 10: return Switch(s, budget, in);
      case 11: return Loop(s, budget, in);
      case 12: {
        Twin c = Int(s, 2), body = Block(s, budget / 2, in + "   ");
        if (r_.Chance(50)) {
          Twin other = Block(s, budget / 2, in + "   ");
          return IfElse(in, c, body, &other);
        }
        return IfElse(in, c, body, nullptr);
      }
      default: return Loop(s, budget, in);
    }
  }

  Narrow PickNarrowOf(Scope& s, int type) {
    for (int tries = 0; tries < 8; ++tries) {
      Narrow n = PickNarrow(s);
      if (n.type == type) return n;
    }
    return {"nd", "nd", 2};
  }

  Twin Block(Scope& s, int budget, const std::string& in) {
    Twin out;
    const int n = 1 + r_.Below(budget < 3 ? 2 : 3);
    for (int i = 0; i < n; ++i) Add(&out, Statement(s, budget - 1, in));
    return out;
  }

  // A case value: sparse, negative or beyond 32 bits.
  std::string CaseValue() {
    static const char* kValues[] = {"0", "1", "2", "3", "-1", "-2", "7", "100", "-100", "255", "256", "65536",
                                    "4294967296", "-4294967296", "1000000000000", "9223372036854775807"};
    return kValues[r_.Below(16)];
  }

  // A switch: its cases in any order, some falling on, its default
  // anywhere or missing; the C twin writes the default last. A switch on
  // a call that counts its calls (st) evaluates it once for every case
  // compared up to the one that matches: its C twin compares in a chain
  // of gotos inside a switch that only gives break its target.
  Twin Switch(Scope& s, int budget, const std::string& in) {
    // Not a narrow value alone: a case value beyond its width would be
    // compared at the narrow width.
    const bool counted = r_.Chance(25);
    Twin e = r_.Chance(50) ? Wrap("(", Int(s, 2), ") & 3") : Int(s, 2);
    if (counted) e = r_.Chance(50) ? Both("st()") : Join(Both("st()"), r_.Chance(50) ? "+" : "^", e);
    const int cases = 1 + r_.Below(4);
    std::vector<std::string> values;
    while (static_cast<int>(values.size()) < cases) {
      const std::string v = r_.Chance(60) ? std::to_string(values.size() + (counted ? 1 : 0)) : CaseValue();
      bool seen = false;
      for (const std::string& w : values) seen = seen || w == v;
      if (!seen) values.push_back(v);
    }
    const bool hasDefault = r_.Chance(75);
    // A default may not be the first label.
    const int defaultAt = hasDefault ? 1 + r_.Below(cases) : -1;
    const std::string id = "s" + std::to_string(labels_++);
    ++s.depth;
    Twin def;
    std::string zbodies, cbodies;
    const std::string body = in + "      ";
    for (int i = 0; i <= cases; ++i) {
      if (i == defaultAt) {
        def = Block(s, budget / 3, body);
        if (r_.Chance(50)) Add(&def, Both(body + "break;\n"));
        zbodies += in + "   default:\n" + def.z;
      }
      if (i == cases) break;
      Twin b = Block(s, budget / 3, body);
      const int end = r_.Below(10);
      if (end < 5) {
        Add(&b, Both(body + "break;\n"));
      } else if (end == 5 && s.inLoop) {
        Add(&b, Both(body + "continue;\n"));
      }
      const std::string& v = values[static_cast<size_t>(i)];
      zbodies += in + "   case " + v + ":\n" + b.z;
      cbodies += (counted ? in + "   " + id + "_" + std::to_string(i) + ":\n" : in + "   case " + v + "LL:\n") + b.c;
    }
    if (hasDefault) cbodies += in + "   " + (counted ? id + "_d:\n" : std::string("default:\n")) + def.c + in + "      ;\n";
    --s.depth;
    Twin out = {in + "switch (" + e.z + ") {\n" + zbodies + in + "}\n", ""};
    if (!counted) {
      // C switches on a long long only when the expression is one (a
      // comparison and a constant make an int).
      out.c = in + "switch ((long long)(" + e.c + ")) {\n" + cbodies + in + "}\n";
      return out;
    }
    out.c = in + "switch (0) {\n" + in + "default:\n";
    for (int i = 0; i < cases; ++i) {
      out.c += in + "   if ((long long)(" + e.c + ") == " + values[static_cast<size_t>(i)] + "LL) goto " + id + "_" +
               std::to_string(i) + ";\n";
    }
    out.c += in + "   goto " + id + (hasDefault ? "_d" : "_e") + ";\n" + cbodies + in + "   " + id + "_e:\n" + in + "      ;\n" +
             in + "}\n";
    return out;
  }

  Twin Loop(Scope& s, int budget, const std::string& in) {
    if (s.counters >= 4) return StoreLine(in, Pick(s.intTargets), "+=", Int(s, 2));
    const std::string k = "k" + std::to_string(s.counters++);
    const std::string n = std::to_string(1 + r_.Below(5));
    ++s.depth;
    const bool wasInLoop = s.inLoop;
    s.inLoop = true;
    s.loops.push_back(k);
    s.ints.push_back(k);
    Twin body = Block(s, budget / 2, in + "   ");
    s.ints.pop_back();
    s.loops.pop_back();
    s.inLoop = wasInLoop;
    --s.depth;
    if (r_.Chance(40)) {
      Twin c = Int(s, 2);
      const char* word = r_.Chance(50) ? "continue" : "break";
      body.z = in + "   if (" + c.z + ") " + word + ";\n" + body.z;
      body.c = in + "   if (" + c.c + ") " + word + ";\n" + body.c;
    }
    return ForLoop(in, k, n, body);
  }

  // The call of a function of narrow parameters, its result into an int.
  Twin CallLine(Scope& s, const std::string& in) {
    const int f = r_.Below(s.calls);
    const std::string& params = params_[static_cast<size_t>(f)];
    Twin call = Both("nf" + std::to_string(f) + "(");
    for (size_t i = 0; i < params.size(); ++i) {
      Twin a;
      if (params[i] == 'i') {
        a = Int(s, 1);
      } else {
        // A narrow argument is a place of the parameter's type; one given
        // to a reference is the C twin's address of it.
        const bool ref = params[i] >= 'a';
        const int t = ref ? params[i] - 'a' : params[i] - '0';
        Narrow n = PickNarrowOf(s, t);
        if (n.type != t) n = {kGlobals[t], kGlobals[t], t};
        a = {n.z, ref ? "&" + n.c : n.c};
      }
      call.z += (i ? ", " : "") + a.z;
      call.c += (i ? ", " : "") + a.c;
    }
    call.z += ")";
    call.c += ")";
    const std::string v = Pick(s.intTargets);
    return StoreLine(in, v, "=", call);
  }

  // A narrow array of the frame laid after its narrow locals, filled in a
  // loop; two of its cells are places of the function.
  Twin LocalArray(Scope& s, const std::string& in) {
    const int t = r_.Below(kTypes);
    const std::string a = "la" + std::to_string(arrays_++);
    const std::string step = std::to_string(1 + r_.Below(200));
    Twin out = {in + kZavType[t] + " " + a + "[4];\n", in + kCType[t] + " " + a + "[4];\n"};
    out.z += in + "for (k3 = 0; k3 < 4; k3++) " + a + "[k3] = k3 * " + step + " + 250;\n";
    out.c += in + "for (k3 = 0; k3 < 4; k3++) " + a + "[k3] = (" + kCType[t] + ")(k3 * " + step + " + 250);\n";
    for (int i = 0; i < 2; ++i) {
      const std::string cell = a + "[" + std::to_string(r_.Below(4)) + "]";
      s.narrows.push_back({cell, cell, t});
    }
    return out;
  }

  // A function of int and narrow parameters and narrow locals; it writes
  // only its own variables and answers an int or a narrow value.
  Twin Function(int index) {
    Scope s;
    s.calls = index;
    std::string params;
    const int count = 1 + r_.Below(4);
    std::string zp, cp;
    for (int i = 0; i < count; ++i) {
      const bool narrow = r_.Chance(70);
      const int t = r_.Below(kTypes);
      // Some narrow parameters are references to the caller's place.
      const bool ref = narrow && r_.Chance(30);
      const std::string v = "p" + std::to_string(i);
      params += ref ? static_cast<char>('a' + t) : narrow ? static_cast<char>('0' + t) : 'i';
      zp += std::string(i ? ", " : "") + (narrow ? kZavType[t] : "int") + (ref ? " &" : " ") + v;
      cp += std::string(i ? ", " : "") + (narrow ? kCType[t] : "long long") + (ref ? " *" : " ") + v;
      if (narrow) {
        s.narrows.push_back({v, ref ? "(*" + v + ")" : v, t});
      } else {
        s.ints.push_back(v);
        s.intTargets.push_back(v);
      }
    }
    const int result = r_.Below(kTypes + 1);  // kTypes: int
    const std::string name = "nf" + std::to_string(index);
    Twin out = {std::string(result == kTypes ? "int" : kZavType[result]) + " " + name + "(" + zp + ")\n{\n",
                std::string("static ") + (result == kTypes ? "long long" : kCType[result]) + " " + name + "(" + cp + ")\n{\n"};
    out.z += "   int l0 = 1, l1 = -2;\n   int k0, k1, k2, k3;\n";
    out.c += "   long long l0 = 1, l1 = -2;\n   long long k0 = 0, k1 = 0, k2 = 0, k3 = 0;\n";
    for (const char* v : {"l0", "l1"}) {
      s.ints.push_back(v);
      s.intTargets.push_back(v);
    }
    // Narrow locals beside each other, some left at zero.
    const int locals = 1 + r_.Below(4);
    for (int i = 0; i < locals; ++i) {
      const int t = r_.Below(kTypes);
      const std::string v = "q" + std::to_string(i);
      if (r_.Chance(50)) {
        const std::string init = std::to_string(r_.Below(300) - 40);
        out.z += std::string("   ") + kZavType[t] + " " + v + " = " + init + ";\n";
        out.c += std::string("   ") + kCType[t] + " " + v + " = (" + kCType[t] + ")(" + init + ");\n";
      } else {
        out.z += std::string("   ") + kZavType[t] + " " + v + ";\n";
        out.c += std::string("   ") + kCType[t] + " " + v + " = 0;\n";
      }
      s.narrows.push_back({v, v, t});
    }
    Add(&out, LocalArray(s, "   "));
    Add(&out, Block(s, 4, "   "));
    // Everything the function holds counts in its result.
    std::string zsum = "l0 + l1", csum = "l0 + l1";
    for (const Narrow& n : s.narrows) {
      zsum += " + " + n.z;
      csum += " + " + n.c;
    }
    for (const std::string& v : s.ints) {
      if (v[0] != 'p') continue;
      zsum += " + " + v;
      csum += " + " + v;
    }
    Twin e = Int(s, 2);
    out.z += "   int r = " + e.z + ";\n   r = r * 31 + " + zsum + ";\n   return r;\n}\n";
    out.c += "   long long r = " + e.c + ";\n   r = r * 31 + " + csum + ";\n   return " +
             (result == kTypes ? std::string("r") : "(" + std::string(kCType[result]) + ")r") + ";\n}\n";
    params_.push_back(params);
    return out;
  }

  Twin MainFunction(int functions) {
    Scope s;
    s.ints = {"g0", "g1", "g2", "g3", "gs", "no.n"};
    s.intTargets = {"g0", "g1", "g2", "g3", "no.n"};
    s.calls = functions;
    Twin out = {"void tmain()\n{\n   int k0, k1, k2, k3;\n",
                "static void tmain(void)\n{\n   long long k0 = 0, k1 = 0, k2 = 0, k3 = 0;\n"};
    // Narrow locals of the frame, printed at the end.
    std::string zshow, cshow, cformat;
    for (int i = 0; i < 4; ++i) {
      const int t = r_.Below(kTypes);
      const std::string v = "m" + std::to_string(i);
      const std::string init = std::to_string(r_.Below(600) - 100);
      out.z += std::string("   ") + kZavType[t] + " " + v + " = " + init + ";\n";
      out.c += std::string("   ") + kCType[t] + " " + v + " = (" + kCType[t] + ")(" + init + ");\n";
      s.narrows.push_back({v, v, t});
      zshow += " + \" \" + " + v;
      cshow += ", (long long)" + v;
      cformat += " %lld";
    }
    Add(&out, LocalArray(s, "   "));
    for (int i = 0; i < 3; ++i) {
      Add(&out, Block(s, 6, "   "));
      // A mark of the run so far, so that a difference shows where it began.
      Add(&out, {"   gs = gs * 7 + g0 + g1 + g2 + g3 + nb + nw + nd + nc + nsw + nsd;\n   print \"\" + gs + \"\\n\";\n",
                 "   gs = gs * 7 + g0 + g1 + g2 + g3 + nb + nw + nd + nc + nsw + nsd;\n   printf(\"%lld\\n\", gs);\n"});
    }
    out.z += "   int j;\n   print \"\" + g0 + \" \" + g1 + \" \" + g2 + \" \" + g3 + \" \" + nb + \" \" + nw + \" \" + nd + \" \" + nc + \" \" + nsw + \" \" + nsd + \" \" + gt + \"\\n\";\n";
    out.c += "   long long j;\n   printf(\"%lld %lld %lld %lld %d %d %u %d %d %d %lld\\n\", g0, g1, g2, g3, nb, nw, nd, nc, nsw, nsd, gt);\n";
    out.z += "   print \"\" + no.b + \" \" + no.w + \" \" + no.d + \" \" + no.c + \" \" + no.sw + \" \" + no.sd + \" \" + no.n + \"\\n\";\n";
    out.c += "   printf(\"%d %d %u %d %d %d %lld\\n\", no.b, no.w, no.d, no.c, no.sw, no.sd, no.n);\n";
    out.z += "   for (j = 0; j < 4; j++) print \"\" + ab[j] + \" \" + aw[j] + \" \" + ad[j] + \" \" + ac[j] + \" \" + asw[j] + \" \" + asd[j] + \"\\n\";\n";
    out.c += "   for (j = 0; j < 4; j++) printf(\"%d %d %u %d %d %d\\n\", ab[j], aw[j], ad[j], ac[j], asw[j], asd[j]);\n";
    out.z += "   print \"\"" + zshow + " + \"\\n\";\n";
    out.c += "   printf(\"" + cformat + "\\n\"" + cshow + ");\n";
    out.z += "}\ntmain();\n";
    out.c += "}\nint main(void)\n{\n   tmain();\n   return 0;\n}\n";
    return out;
  }

  Random r_;
  int labels_ = 0;                    // the C twin's switch labels s0_ ..
  int arrays_ = 0;                    // the frames' arrays la0 ..
  std::vector<std::string> params_;  // per function: one letter a parameter, i int or the narrow type's digit
};

}  // namespace

ProgramTwins GenerateNarrowProgram(uint64_t seed) { return NarrowGenerator(seed).Program(); }

}  // namespace zav::difftest
