// The text programs of the differential test (seeds from kStringSeedsFirst
// on): texts grown by "s = s + p1 + ... + pn" and "s += e" in every kind of
// string variable (locals, globals, strings of the main code, members
// through an object variable and named alone in a method, elements of a
// string array, parameters by reference), with pieces that read s itself,
// call functions of the script that read or change s or a global a later
// piece reads, fault inside a try, or are empty; appends in loops and in
// nested calls, texts grown long (their buffers doubling); comparisons,
// lengths, substrings and finds at edge positions; ints and doubles
// written as text; texts as function results and as arguments by value
// (the callee's changes stay its own); and switches on ints whose cases
// fall through, inside loops left by break and continue.
//
// The C twin keeps every text in a buffer of its own (a statement's
// temporaries static, as no function of the twin is entered again while it
// runs, so that the frames stay small) and computes a sum into a temporary: the old text first, then each piece left to right, the
// temporary stored at the end. So a piece sees the text as it was before
// the statement, changed only by what an earlier piece of the same sum
// did. The twins keep to forms whose order both define alike: a function
// that writes globals (pr0 ..) or a parameter by reference (sr0 ..) is a
// whole piece after the first, or stands alone (the first piece of
// "s + f()" is computed before s is read); an int operand is one call-free
// expression. "s += e" computes e, then appends it to s as it then stands.
// Positions and counts of substr, s_Left and s_Right are read unsigned.
// The cells of sb start empty (empty variants, which read as the empty
// text); an append of a number would make such a cell a number, so "+="
// and the references never take one. A fault (a division by zero through
// dz or an inline division) is raised only where a try catches it (tmain
// runs under one); in C it is a long jump to the innermost try, and no
// break, continue or return leaves a try.
#include "program_gen.h"
#include "program_parts.h"

#include <string>
#include <vector>

namespace zav::difftest {

namespace {

constexpr const char* kZavPrelude =
    "int dz(int a, int b) { return a / b; }\n"
    "int n0 = 3, n1 = -7, n2 = 0;\n"
    "float h0 = 1.5, h1 = -0.25;\n"
    "string g0 = \"ab\";\n"
    "string g1 = \"\";\n"
    "string g2 = \"xyz\";\n"
    "string tr = \"\";\n"
    "string sa[4];\n"
    // Cells that hold nothing (empty variants) until a statement stores
    // them.
    "string sb[6];\n"
    "sb[5] = \"\";\n"
    "class T {\n"
    "   string s; string u; int k;\n"
    "   void app(string x) { s = s + x + \".\" + u; k = k + 1; u += x; if (strlen(s) > 2000) s = s_Right(s, 9); "
    "if (strlen(u) > 2000) u = s_Left(u, 5); }\n"
    "   string get(int a) { return s + a + u; }\n";

// After the method of the program, which the class ends with.
constexpr const char* kZavObjects =
    "}\n"
    "T o = new T;\n"
    "T q = new T;\n"
    "o.s = \"o\";\n"
    "q.u = \"q\";\n"
    "int si;\n"
    "for (si = 0; si < 4; si++) sa[si] = \"e\" + si;\n";

constexpr const char* kCPrelude =
    "#include <stdio.h>\n"
    "#include <stdlib.h>\n"
    "#include <string.h>\n"
    "#include <setjmp.h>\n"
    "#define SZ 32768\n"
    "static jmp_buf tj[40];\n"
    "static int td = 0;\n"
    "static void fault(void) { if (td <= 0) { printf(\"fault outside a try\\n\"); exit(3); } td--; longjmp(tj[td], 1); }\n"
    "static long long dz(long long a, long long b) { if (b == 0) fault(); return a / b; }\n"
    // A text appended to another (it may be the other itself) and copied.
    "static void app(char* d, const char* a) { size_t l = strlen(d), m = strlen(a); memmove(d + l, a, m); d[l + m] = 0; }\n"
    "static void cpy(char* d, const char* a) { memmove(d, a, strlen(a) + 1); }\n"
    "static const char* num(char* b, long long v) { snprintf(b, SZ, \"%lld\", v); return b; }\n"
    // A double as the engine writes it: its exact digits, cut after seven
    // decimals.
    "static const char* fs(char* b, double v) { char t[1400]; snprintf(t, sizeof t, \"%.80f\", v); "
    "char* d = strchr(t, '.'); if (d != NULL) d[8] = 0; snprintf(b, SZ, \"%s\", t); return b; }\n"
    // Positions and counts are read unsigned: a negative position is past
    // the end (nothing), a negative count of substr takes the rest.
    "static const char* sub(char* b, const char* s, long long at, long long n) { unsigned long long l = strlen(s); "
    "if ((unsigned long long)at > l) { b[0] = 0; return b; } if ((unsigned long long)n > l - (unsigned long long)at) "
    "n = (long long)(l - (unsigned long long)at); memmove(b, s + at, (size_t)n); b[n] = 0; return b; }\n"
    "static const char* left(char* b, const char* s, long long n) { if ((unsigned long long)n > strlen(s)) n = 0; "
    "return sub(b, s, 0, n); }\n"
    "static const char* right(char* b, const char* s, long long n) { long long l = (long long)strlen(s); "
    "if ((unsigned long long)n > (unsigned long long)l) n = 0; return sub(b, s, l - n, n); }\n"
    "static long long slen(const char* s) { return (long long)strlen(s); }\n"
    "static long long cmp(const char* a, const char* b) { int c = strcmp(a, b); return c < 0 ? -1 : c > 0 ? 1 : 0; }\n"
    // The finds: -1 for an empty text or pattern, a start at or past the
    // end, or no match.
    "static long long lfind(const char* s, const char* p, long long at) { if (!*s || !*p || (unsigned long long)at >= strlen(s)) "
    "return -1; const char* r = strstr(s + at, p); return r ? (long long)(r - s) : -1; }\n"
    "static long long find(const char* s, const char* p) { if (!*s || !*p) return -1; return lfind(s, p, 0); }\n"
    "static long long findb(const char* s, const char* p) { long long l = (long long)strlen(s), m = (long long)strlen(p), i; "
    "if (!*s || !*p) return -1; for (i = l - m; i >= 0; i--) if (memcmp(s + i, p, (size_t)m) == 0) return i; return -1; }\n"
    "long long n0 = 3, n1 = -7, n2 = 0;\n"
    "double h0 = 1.5, h1 = -0.25;\n"
    "char g0[SZ] = \"ab\", g1[SZ] = \"\", g2[SZ] = \"xyz\", tr[SZ] = \"\", m0[SZ] = \"\", m1[SZ] = \"\";\n"
    "char sa[4][SZ], sb[6][SZ];\n"
    "struct T { char s[SZ]; char u[SZ]; long long k; };\n"
    "static struct T* mkt(void) { return calloc(1, sizeof(struct T)); }\n"
    "static void app_m(struct T* self, const char* x_) { char x[SZ], t[SZ]; cpy(x, x_); cpy(t, self->s); app(t, x); app(t, \".\"); "
    "app(t, self->u); cpy(self->s, t); self->k = self->k + 1; app(self->u, x); if (strlen(self->s) > 2000) { char b[SZ]; "
    "cpy(self->s, right(b, self->s, 9)); } if (strlen(self->u) > 2000) { char b[SZ]; cpy(self->u, left(b, self->u, 5)); } }\n"
    "static const char* get_m(char* out, struct T* self, long long a) { char b[SZ]; cpy(out, self->s); app(out, num(b, a)); "
    "app(out, self->u); return out; }\n"
    "struct T* o;\n"
    "struct T* q;\n";

// A loop or a switch a break or continue leaves, and the tries open at it.
struct Exit {
  bool loop;
  int tries;
};

// A variable or place in both languages.
struct Place {
  std::string z;
  std::string c;
};

struct TextScope {
  std::vector<Place> texts;    // read
  std::vector<Place> targets;  // written
  std::vector<Place> ints;
  std::vector<Place> intTargets;
  std::vector<std::string> loops;     // counters of the loops around, each 0 .. 3
  std::vector<Exit> exits;            // the loops and switches around
  int pures = 0;                      // sf0 .. that may be called
  int refs = 0;                       // sr0 .. that may be called
  bool faults = false;                // a fault here is caught
  bool procs = false;                 // pr0 .. and sr0 .. may be called
  bool writesGlobals = false;
  bool objects = true;                // o and q may be named
  int tries = 0;
  int counters = 0;
  int depth = 0;
  std::string counterPrefix = "k";
};

class StringGenerator {
 public:
  explicit StringGenerator(uint64_t seed) : r_(seed) {}

  ProgramTwins Program() {
    ProgramTwins out{kZavPrelude, kCPrelude};
    AddTo(&out, Method());
    out.zav += kZavObjects;
    pures_ = 1 + r_.Below(2);
    for (int i = 0; i < pures_; ++i) AddTo(&out, Pure(i));
    procs_ = 1 + r_.Below(2);
    refs_ = 1 + r_.Below(2);
    for (int i = 0; i < refs_; ++i) AddTo(&out, ByRef(i));
    for (int i = 0; i < procs_; ++i) AddTo(&out, Proc(i));
    AddTo(&out, MainFunction());
    AddTo(&out, Report());
    AddTo(&out, MainCode());
    return out;
  }

 private:
  Place Pick(const std::vector<Place>& v) { return v[static_cast<size_t>(r_.Below(static_cast<int>(v.size())))]; }

  // An element of the string array read: its subscript a loop counter, a
  // literal or a masked expression.
  Place Element(TextScope& s) {
    const std::string a = r_.Chance(60) ? "sa" : "sb";
    if (!s.loops.empty() && r_.Chance(50)) {
      const std::string k = s.loops[static_cast<size_t>(r_.Below(static_cast<int>(s.loops.size())))];
      return {a + "[" + k + "]", a + "[" + k + "]"};
    }
    if (r_.Chance(60)) {
      const std::string i = std::to_string(r_.Below(a == "sa" ? 4 : 6));
      return {a + "[" + i + "]", a + "[" + i + "]"};
    }
    const Place v = Pick(s.ints);
    return {a + "[(" + v.z + ") & 3]", a + "[(" + v.c + ") & 3]"};
  }

  // A text written: an element's subscript is a loop counter or a literal,
  // which no piece changes. A cell of sb may be empty, a variant that an
  // append of a number makes a number: with cells false it is not taken.
  Place Target(TextScope& s, bool cells = true) {
    if (s.writesGlobals && r_.Chance(15)) {
      const std::string a = cells && r_.Chance(50) ? "sb" : "sa";
      if (!s.loops.empty() && r_.Chance(60)) {
        const std::string k = s.loops[static_cast<size_t>(r_.Below(static_cast<int>(s.loops.size())))];
        return {a + "[" + k + "]", a + "[" + k + "]"};
      }
      const std::string i = std::to_string(r_.Below(a == "sa" ? 4 : 6));
      return {a + "[" + i + "]", a + "[" + i + "]"};
    }
    return Pick(s.targets);
  }
  Place Text(TextScope& s) {
    if (r_.Chance(10)) return Element(s);
    return Pick(s.texts);
  }

  Twin IntConst() {
    static const char* kSpecial[] = {"9223372036854775807", "-9223372036854775807", "4294967295", "-1", "0", "1000", "-65536"};
    const std::string v = r_.Chance(8) ? kSpecial[r_.Below(7)] : std::to_string(r_.Below(21) - 10);
    return {v, v + "LL"};
  }

  // A call-free int expression: numbers, lengths, comparisons and finds of
  // texts; with faults, a division that may fault.
  Twin Int(TextScope& s, int depth) {
    if (depth <= 0 || r_.Chance(20)) {
      if (r_.Chance(30)) return IntConst();
      const Place v = Pick(s.ints);
      return {v.z, v.c};
    }
    const int d = depth - 1;
    switch (r_.Below(12)) {
      case 0:
      case 1: {
        static const char* kOps[] = {"+", "-", "*", "&", "|", "^"};
        return Join(Int(s, d), kOps[r_.Below(6)], Int(s, d));
      }
      case 2: {
        const Place t = Text(s);
        return {"strlen(" + t.z + ")", "slen(" + t.c + ")"};
      }
      case 3:
      case 4: {
        // An order or an equality of two texts.
        static const char* kCompare[] = {"<", "<=", ">", ">=", "==", "!="};
        const char* op = kCompare[r_.Below(6)];
        const Place a = Text(s);
        Place b = r_.Chance(30) ? Literal() : Text(s);
        return {"(" + a.z + " " + op + " " + b.z + ")", std::string("(cmp(") + a.c + ", " + b.c + ") " + op + " 0)"};
      }
      case 5: {
        const Place t = Text(s);
        const Place p = r_.Chance(60) ? Literal() : Text(s);
        switch (r_.Below(3)) {
          case 0: return {"s_StrFind(" + t.z + ", " + p.z + ", 0)", "find(" + t.c + ", " + p.c + ")"};
          case 1: return {"s_StrFindB(" + t.z + ", " + p.z + ", 0)", "findb(" + t.c + ", " + p.c + ")"};
          default: {
            Twin at = Int(s, 0);
            return {"s_LStrFind(" + t.z + ", " + p.z + ", (" + at.z + ") & 7, 0)",
                    "lfind(" + t.c + ", " + p.c + ", (" + at.c + ") & 7)"};
          }
        }
      }
      case 6:
        if (s.faults) {
          Twin a = Int(s, d);
          const std::string k = s.loops.empty() ? "" : s.loops.back();
          Twin b = k.empty() || r_.Chance(40) ? Wrap("((", Int(s, d), ") & 3)") : Both("((" + k + " - " + std::to_string(r_.Below(3)) + ") & 3)");
          if (r_.Chance(50)) return {"(" + a.z + " / " + b.z + ")", "dz(" + a.c + ", " + b.c + ")"};
          return Call("dz", a, b);
        }
        return Int(s, d);
      case 7: return Cond(Int(s, d), Int(s, d), Int(s, d));
      case 8:
        if (s.objects) return {"o.k", "o->k"};
        return IntConst();
      default: return Join(Int(s, d), r_.Chance(50) ? "+" : "*", Int(s, d));
    }
  }

  Place Literal() {
    static const char* kTexts[] = {"\"\"", "\"a\"", "\"bc\"", "\"ab\"", "\"-\"", "\"xyz\"", "\"0123456789\"", "\" \""};
    const std::string l = kTexts[r_.Below(8)];
    return {l, l};
  }

  // One piece of a text: zav's operand, and C's text, which may use the
  // buffer b.
  Place Piece(TextScope& s, const Place& target, bool first, const std::string& b) {
    switch (r_.Below(16)) {
      case 0:
      case 1: return Literal();
      case 2: return target;
      case 3:
      case 4: return Text(s);
      case 5:
      case 6: {
        Twin e = Int(s, 2);
        return {"(" + e.z + ")", "num(" + b + ", " + e.c + ")"};
      }
      case 7: {
        // An int operand of the sum as it stands: a variable, a product.
        const Place v = Pick(s.ints);
        if (r_.Chance(50)) return {v.z, "num(" + b + ", " + v.c + ")"};
        const std::string k = std::to_string(r_.Below(5));
        return {v.z + " * " + k, "num(" + b + ", " + v.c + " * " + k + ")"};
      }
      case 8: {
        const char* f = r_.Chance(50) ? "h0" : "h1";
        return {f, std::string("fs(") + b + ", " + f + ")"};
      }
      case 9: {
        const Place t = r_.Chance(40) ? target : Text(s);
        Twin at = Int(s, 1), n = Int(s, 0);
        const char* mask = r_.Chance(50) ? ") & 15" : ") % 9";
        return {"substr(" + t.z + ", (" + at.z + mask + ", (" + n.z + mask + ")",
                "sub(" + b + ", " + t.c + ", (" + at.c + mask + ", (" + n.c + mask + ")"};
      }
      case 10: {
        const Place t = r_.Chance(40) ? target : Text(s);
        Twin n = Int(s, 1);
        const bool l = r_.Chance(50);
        const char* mask = r_.Chance(60) ? ") & 7" : ") % 5";
        return {std::string(l ? "s_Left(" : "s_Right(") + t.z + ", (" + n.z + mask + ")",
                std::string(l ? "left(" : "right(") + b + ", " + t.c + ", (" + n.c + mask + ")"};
      }
      case 11: {
        // A function given a text by value, the target's own too.
        const Place t = r_.Chance(50) ? target : Text(s);
        Twin n = Int(s, 1);
        if (s.pures == 0) return Literal();
        const std::string f = "sf" + std::to_string(r_.Below(s.pures));
        return {f + "(" + t.z + ", " + n.z + ")", f + "(" + b + ", " + t.c + ", " + n.c + ")"};
      }
      case 12:
      case 13:
        if (!first && s.procs) {
          Twin n = Int(s, 1);
          if (r_.Chance(25)) {
            // A method's text of whichever object q holds (it writes nothing).
            return {"q.get(" + n.z + ")", "get_m(" + b + ", q, " + n.c + ")"};
          }
          const std::string f = "pr" + std::to_string(r_.Below(procs_));
          return {f + "(" + n.z + ")", f + "(" + b + ", " + n.c + ")"};
        }
        if (!first && s.refs > 0) {
          // A text grown by reference, the target's own too.
          const Place t = r_.Chance(50) && target.z.rfind("sb[", 0) != 0 ? target : Target(s, false);
          const Place x = Text(s);
          const std::string f = "sr" + std::to_string(r_.Below(s.refs));
          return {f + "(" + t.z + ", " + x.z + ")", f + "(" + b + ", " + t.c + ", " + x.c + ")"};
        }
        return Literal();
      case 14: {
        if (!s.objects) return Literal();
        const bool u = r_.Chance(50);
        const char* obj = r_.Chance(50) ? "o" : "q";
        return {std::string(obj) + (u ? ".u" : ".s"), std::string(obj) + (u ? "->u" : "->s")};
      }
      default: {
        Twin e = Int(s, 1);
        return {"(" + e.z + ")", "num(" + b + ", " + e.c + ")"};
      }
    }
  }

  // A text kept short after every statement that grows it.
  static Twin Cap(const Place& t, const std::string& in) {
    return {in + "if (strlen(" + t.z + ") > 2000) " + t.z + " = s_Right(" + t.z + ", 9);\n",
            in + "if (strlen(" + t.c + ") > 2000) { static char b_[SZ]; cpy(" + t.c + ", right(b_, " + t.c + ", 9)); }\n"};
  }

  Twin TextStatement(TextScope& s, const std::string& in) {
    const int form = r_.Below(12);
    const Place t = Target(s, form <= 5 || form == 8 || form == 9 || form == 11);
    Twin out;
    if (form <= 5) {
      // t = t + p1 + ... + pn
      const int pieces = 1 + r_.Below(form <= 1 ? 2 : 5);
      out.z = in + t.z + " = " + t.z;
      out.c = in + "{ static char t_[SZ]; cpy(t_, " + t.c + ");";
      for (int i = 0; i < pieces; ++i) {
        const std::string b = "b" + std::to_string(i) + "_";
        const Place p = Piece(s, t, i == 0, b);
        out.z += " + " + p.z;
        out.c += " { static char " + b + "[SZ]; app(t_, " + p.c + "); }";
      }
      out.z += ";\n";
      out.c += " cpy(" + t.c + ", t_); }\n";
    } else if (form <= 7) {
      // t += e: e first, then appended to t as it then stands.
      const Place p = Piece(s, t, false, "b0_");
      out = {in + t.z + " += " + p.z + ";\n", in + "{ static char b0_[SZ]; const char* v_ = " + p.c + "; app(" + t.c + ", v_); }\n"};
    } else if (form == 8) {
      const Place a = Piece(s, t, true, "b0_");
      const Place b = Piece(s, t, false, "b1_");
      out = {in + t.z + " = \"<\" + " + a.z + " + " + b.z + ";\n",
             in + "{ static char t_[SZ]; cpy(t_, \"<\"); { static char b0_[SZ]; app(t_, " + a.c + "); } { static char b1_[SZ]; app(t_, " + b.c + "); } cpy(" + t.c + ", t_); }\n"};
    } else if (form == 9 && s.pures > 0) {
      // Through a function by value and back.
      Twin n = Int(s, 1);
      const std::string f = "sf" + std::to_string(r_.Below(s.pures));
      out = {in + t.z + " = " + f + "(" + t.z + ", " + n.z + ");\n",
             in + "{ static char b0_[SZ]; " + f + "(b0_, " + t.c + ", " + n.c + "); cpy(" + t.c + ", b0_); }\n"};
    } else if (form == 10 && s.refs > 0) {
      // By reference, given a piece; the text it answers is left.
      const Place p = Piece(s, t, true, "b0_");
      const std::string f = "sr" + std::to_string(r_.Below(s.refs));
      out = {in + f + "(" + t.z + ", \"\" + " + p.z + ");\n",
             in + "{ static char b0_[SZ], r_[SZ]; " + f + "(r_, " + t.c + ", " + p.c + "); }\n"};
    } else {
      const Place a = Text(s);
      out = {in + t.z + " = " + a.z + ";\n", in + "cpy(" + t.c + ", " + a.c + ");\n"};
    }
    Add(&out, Cap(t, in));
    return out;
  }

  Twin Print(TextScope& s, const std::string& in) {
    if (r_.Chance(50)) {
      Twin e = Int(s, 3);
      return {in + "print \"\" + " + e.z + " + \"\\n\";\n", in + "printf(\"%lld\\n\", (long long)(" + e.c + "));\n"};
    }
    const Place t = Text(s);
    return {in + "print " + t.z + " + \"|\\n\";\n", in + "printf(\"%s|\\n\", " + t.c + ");\n"};
  }

  Twin IntStatement(TextScope& s, const std::string& in) {
    if (s.writesGlobals && r_.Chance(20)) {
      const std::string f = r_.Chance(50) ? "h0" : "h1";
      Twin e = Int(s, 1);
      const char* k = r_.Chance(50) ? "-1.5" : "0.75";
      Twin out = {in + f + " = " + f + " * " + k + " + 0.125 * ((" + e.z + ") & 7);\n",
                  in + f + " = " + f + " * " + k + " + 0.125 * ((" + e.c + ") & 7);\n"};
      Add(&out, ClampPlace(f, f, in));
      return out;
    }
    const Place v = Pick(s.intTargets);
    Twin e = Int(s, 3);
    return {in + v.z + " = " + e.z + ";\n", in + v.c + " = " + e.c + ";\n"};
  }

  // A condition of texts: a comparison, or a find or length against a
  // number.
  Twin Condition(TextScope& s) {
    Twin a = Int(s, 2);
    if (r_.Chance(50)) {
      const Place t = Text(s);
      const Place u = r_.Chance(50) ? Literal() : Text(s);
      static const char* kCompare[] = {"<", "<=", ">", ">=", "==", "!="};
      const char* op = kCompare[r_.Below(6)];
      Twin c = {"(" + t.z + " " + op + " " + u.z + ")", std::string("(cmp(") + t.c + ", " + u.c + ") " + op + " 0)"};
      if (r_.Chance(30)) return Join(c, r_.Chance(50) ? "&&" : "||", a);
      return c;
    }
    return Join(a, r_.Chance(50) ? ">" : "==", Int(s, 1));
  }

  Twin Loop(TextScope& s, int budget, const std::string& in) {
    if (s.counters >= 4) return TextStatement(s, in);
    const std::string k = s.counterPrefix + std::to_string(s.counters++);
    const std::string n = std::to_string(1 + r_.Below(4));
    Twin body = InLoop(s, k, [&] { return Block(s, budget / 2, in + "   "); });
    if (r_.Chance(60)) return ForLoop(in, k, n, body);
    return WhileLoop(in, k, n, body);
  }

  // A switch on a small int, its cases falling on or left by break.
  Twin Switch(TextScope& s, int budget, const std::string& in) {
    Twin e = Int(s, 2);
    Twin out = {in + "switch ((" + e.z + ") & 3) {\n", in + "switch ((" + e.c + ") & 3) {\n"};
    ++s.depth;
    s.exits.push_back({false, s.tries});
    const int cases = 2 + r_.Below(3);
    for (int c = 0; c < cases; ++c) {
      Twin body = Block(s, budget / 3, in + "      ");
      AddCase(&out, in, std::to_string(c), body, r_.Chance(60));
    }
    Twin last = r_.Chance(50) ? Block(s, budget / 3, in + "      ") : Twin{};
    s.exits.pop_back();
    --s.depth;
    AddDefault(&out, in, last);
    return out;
  }

  // A break or a continue under a condition, where no try stands between
  // it and what it leaves.
  Twin Leaving(TextScope& s, const std::string& in) {
    if (s.exits.empty()) return TextStatement(s, in);
    const bool cont = r_.Chance(40);
    const Exit* left = &s.exits.back();
    if (cont) {
      left = nullptr;
      for (size_t i = s.exits.size(); i-- > 0;) {
        if (s.exits[i].loop) {
          left = &s.exits[i];
          break;
        }
      }
    }
    if (left == nullptr || left->tries != s.tries) return TextStatement(s, in);
    Twin c = Condition(s);
    const char* word = cont ? "continue" : "break";
    return {in + "if (" + c.z + ") " + word + ";\n", in + "if (" + c.c + ") " + word + ";\n"};
  }

  Twin Try(TextScope& s, int budget, const std::string& in) {
    const bool faults = s.faults;
    ++s.tries;
    s.faults = true;
    Twin body = Block(s, budget / 2, in + "   ");
    s.faults = faults;
    --s.tries;
    Twin other = Block(s, budget / 3, in + "   ");
    const std::string m = std::string(1, static_cast<char>('A' + r_.Below(26)));
    other.z = in + "   tr = tr + \"" + m + "\";\n" + other.z;
    other.c = in + "   app(tr, \"" + m + "\");\n" + other.c;
    return {in + "try {\n" + body.z + in + "} catch {\n" + other.z + in + "}\n",
            in + "if (setjmp(tj[td++]) == 0) {\n" + body.c + in + "   td--;\n" + in + "} else {\n" + other.c + in + "}\n"};
  }

  Twin Statement(TextScope& s, int budget, const std::string& in) {
    const bool nest = budget > 1 && s.depth < 3;
    switch (r_.Below(nest ? 20 : 13)) {
      case 0:
      case 1:
      case 2:
      case 3:
      case 4:
      case 5: return TextStatement(s, in);
      case 6: return IntStatement(s, in);
      case 7: return Print(s, in);
      case 8:
        if (s.procs) {
          // A method appending to the text of whichever object o or q holds.
          const Place p = Piece(s, {"o.s", "o->s"}, true, "b0_");
          const char* obj = r_.Chance(50) ? "o" : "q";
          if (r_.Chance(50)) {
            Twin n = Int(s, 1);
            return {in + obj + ".gm(" + n.z + ");\n", in + "gm_m(" + obj + ", " + n.c + ");\n"};
          }
          return {in + obj + ".app(\"\" + " + p.z + ");\n", in + "{ static char b0_[SZ]; app_m(" + obj + ", " + p.c + "); }\n"};
        }
        return TextStatement(s, in);
      case 9:
        if (s.procs) {
          switch (r_.Below(4)) {
            case 0: return {in + "q = o;\n", in + "q = o;\n"};
            case 1: return {in + "q = new T;\n", in + "q = mkt();\n"};
            case 2: return {in + "o = q;\n", in + "o = q;\n"};
            default: break;
          }
        }
        return TextStatement(s, in);
      case 10:
      case 11: return Leaving(s, in);
      case 12: {
        Twin c = Condition(s);
        Twin body = Block(s, 1, in + "   ");
        return IfElse(in, c, body, nullptr);
      }
      case 13:
      case 14: {
        Twin c = Condition(s);
        Twin body = Block(s, budget / 2, in + "   ");
        Twin other = Block(s, budget / 2, in + "   ");
        return IfElse(in, c, body, &other);
      }
      case 15:
      case 16: return Loop(s, budget, in);
      case 17: return Switch(s, budget, in);
      default:
        if (s.tries < 2) return Try(s, budget, in);
        return Loop(s, budget, in);
    }
  }

  Twin Block(TextScope& s, int budget, const std::string& in) {
    Twin out;
    const int n = 1 + r_.Below(3);
    for (int i = 0; i < n; ++i) Add(&out, Statement(s, budget, in));
    return out;
  }

  void Globals(TextScope& s, bool writes) {
    s.texts = {{"g0", "g0"}, {"g1", "g1"}, {"g2", "g2"}, {"tr", "tr"}, {"o.s", "o->s"}, {"q.u", "q->u"}};
    s.ints = {{"n0", "n0"}, {"n1", "n1"}, {"n2", "n2"}};
    s.writesGlobals = writes;
    s.procs = writes;
    s.pures = pures_;
    s.refs = writes ? refs_ : 0;
    if (writes) {
      s.targets = {{"g0", "g0"}, {"g1", "g1"}, {"g2", "g2"}, {"o.s", "o->s"}, {"q.s", "q->s"}, {"o.u", "o->u"}};
      s.intTargets = {{"n0", "n0"}, {"n1", "n1"}, {"n2", "n2"}};
    }
  }

  // Locals of a frame: two texts and an int, and the loop counters.
  static Twin Locals(TextScope& s, const std::string& in) {
    for (const char* v : {"l0", "l1"}) {
      s.texts.push_back({v, v});
      s.targets.push_back({v, v});
    }
    s.ints.push_back({"i0", "i0"});
    s.intTargets.push_back({"i0", "i0"});
    return {in + "string l0 = \"L\";\n" + in + "string l1 = \"\";\n" + in + "int i0 = 2;\n" + in + "int k0, k1, k2, k3;\n",
            in + "char l0[SZ] = \"L\";\n" + in + "char l1[SZ] = \"\";\n" + in + "long long i0 = 2;\n" + in +
                "long long k0 = 0, k1 = 0, k2 = 0, k3 = 0;\n"};
  }

  static Twin LocalsLeft(const std::string& in) {
    return {in + "print l0 + \"|\" + l1 + \"|\" + i0 + \"\\n\";\n", in + "printf(\"%s|%s|%lld\\n\", l0, l1, i0);\n"};
  }

  // gm(a), the method of T: its own members named alone, the globals
  // declared before the class.
  Twin Method() {
    TextScope s;
    s.texts = {{"g0", "g0"}, {"g1", "g1"}, {"g2", "g2"}, {"tr", "tr"}, {"s", "self->s"}, {"u", "self->u"}};
    s.targets = {{"g0", "g0"}, {"g2", "g2"}, {"s", "self->s"}, {"s", "self->s"}, {"u", "self->u"}};
    s.ints = {{"n0", "n0"}, {"n1", "n1"}, {"k", "self->k"}, {"a", "a"}};
    s.intTargets = {{"n2", "n2"}, {"k", "self->k"}, {"a", "a"}};
    s.writesGlobals = true;
    s.objects = false;
    Twin out = {"   void gm(int a)\n   {\n", "static void gm_m(struct T* self, long long a)\n{\n"};
    Add(&out, Locals(s, "      "));
    Add(&out, Block(s, 4, "      "));
    out.z += "   }\n";
    out.c += "}\n";
    return out;
  }

  // The end of a function answering a text, cut to 2000 bytes alike: the
  // sum in zav, C's statements that build it in out_.
  static Twin ReturnText(const std::string& sum, const std::string& build) {
    return {"   string r = " + sum + ";\n   if (strlen(r) > 2000) r = s_Left(r, 2000);\n   return r;\n}\n",
            "   " + build + "\n   if (strlen(out_) > 2000) out_[2000] = 0;\n   return out_;\n}\n"};
  }

  // sf<index>(p, a): a text from a text given by value, which it changes;
  // it writes nothing else.
  Twin Pure(int index) {
    TextScope s;
    s.texts = {{"g0", "g0"}, {"g2", "g2"}, {"p", "p"}, {"w", "w"}};
    s.targets = {{"p", "p"}, {"w", "w"}};
    s.ints = {{"a", "a"}, {"n0", "n0"}};
    s.intTargets = {{"a", "a"}};
    s.pures = index;
    const std::string name = "sf" + std::to_string(index);
    Twin out = {"string " + name + "(string p, int a)\n{\n   string w = \"w\";\n   int k0, k1, k2, k3;\n",
                "static const char* " + name + "(char* out_, const char* p_, long long a)\n{\n   char p[SZ], w[SZ] = \"w\";\n"
                "   long long k0 = 0, k1 = 0, k2 = 0, k3 = 0;\n   cpy(p, p_);\n"};
    Add(&out, Block(s, 3, "   "));
    Add(&out, ReturnText("p + a + w", "{ static char b_[SZ]; cpy(out_, p); app(out_, num(b_, a)); app(out_, w); }"));
    return out;
  }

  // pr<index>(a): writes globals and members, and answers a text.
  Twin Proc(int index) {
    TextScope s;
    Globals(s, true);
    s.procs = false;
    s.ints.push_back({"a", "a"});
    s.intTargets.push_back({"a", "a"});
    const std::string name = "pr" + std::to_string(index);
    Twin out = {"string " + name + "(int a)\n{\n", "static const char* " + name + "(char* out_, long long a)\n{\n"};
    Add(&out, Locals(s, "   "));
    Add(&out, Block(s, 4, "   "));
    const Place r = Pick(s.texts);
    Add(&out, ReturnText(r.z + " + a", "{ static char b_[SZ]; cpy(out_, " + r.c + "); app(out_, num(b_, a)); }"));
    return out;
  }

  // sr<index>(p, x): grows the text given by reference, which may be any
  // global's, and writes globals.
  Twin ByRef(int index) {
    TextScope s;
    Globals(s, true);
    s.procs = false;
    s.refs = index;
    s.texts.push_back({"p", "p"});
    s.texts.push_back({"x", "x"});
    s.targets.push_back({"p", "p"});
    s.targets.push_back({"p", "p"});
    s.targets.push_back({"x", "x"});
    const std::string name = "sr" + std::to_string(index);
    Twin out = {"string " + name + "(string &p, string x)\n{\n   int k0, k1, k2, k3;\n",
                "static const char* " + name + "(char* out_, char* p, const char* x_)\n{\n   char x[SZ];\n"
                "   long long k0 = 0, k1 = 0, k2 = 0, k3 = 0;\n   cpy(x, x_);\n"};
    Add(&out, Block(s, 4, "   "));
    Add(&out, ReturnText("p + \"/\" + x", "cpy(out_, p); app(out_, \"/\"); app(out_, x);"));
    return out;
  }

  Twin MainFunction() {
    TextScope s;
    Globals(s, true);
    s.faults = true;  // the main code's try catches what tmain raises
    Twin out = {"void tmain()\n{\n", "static void tmain(void)\n{\n"};
    Add(&out, Locals(s, "   "));
    for (int i = 0; i < 4; ++i) Add(&out, Block(s, 6, "   "));
    Add(&out, LocalsLeft("   "));
    out.z += "}\n";
    out.c += "}\n";
    return out;
  }

  static Twin Report() {
    return {"void report()\n{\n   int j;\n"
            "   print \"\" + n0 + \" \" + n1 + \" \" + n2 + \" \" + h0 + \" \" + h1 + \"\\n\";\n"
            "   print g0 + \"|\" + g1 + \"|\" + g2 + \"|\" + tr + \"\\n\";\n"
            "   print o.s + \"|\" + o.u + \"|\" + o.k + \"|\" + q.s + \"|\" + q.u + \"|\" + q.k + \"\\n\";\n"
            "   for (j = 0; j < 4; j++) print sa[j] + \"|\";\n   print \"\\n\";\n"
            "   for (j = 0; j < 6; j++) print \"\" + sb[j] + \"|\";\n   print \"\\n\";\n}\n",
            "static void report(void)\n{\n   char b0[1400], b1[1400];\n   int j;\n"
            "   printf(\"%lld %lld %lld %s %s\\n\", n0, n1, n2, fs(b0, h0), fs(b1, h1));\n"
            "   printf(\"%s|%s|%s|%s\\n\", g0, g1, g2, tr);\n"
            "   printf(\"%s|%s|%lld|%s|%s|%lld\\n\", o->s, o->u, o->k, q->s, q->u, q->k);\n"
            "   for (j = 0; j < 4; j++) printf(\"%s|\", sa[j]);\n   printf(\"\\n\");\n"
            "   for (j = 0; j < 6; j++) printf(\"%s|\", sb[j]);\n   printf(\"\\n\");\n}\n"};
  }

  // The main code: texts of its own grown outside any try (no fault
  // there), then tmain under a try.
  Twin MainCode() {
    TextScope s;
    Globals(s, true);
    s.counterPrefix = "mk";
    for (const char* v : {"m0", "m1"}) {
      s.texts.push_back({v, v});
      s.targets.push_back({v, v});
    }
    Twin body = Block(s, 5, "");
    Add(&body, Block(s, 5, ""));
    Twin out = {"string m0 = \"M\";\nstring m1 = \"\";\nint mk0, mk1, mk2, mk3;\n" + body.z +
                    "try {\n   tmain();\n} catch {\n   print \"fault\\n\";\n}\nreport();\nprint m0 + \"|\" + m1 + \"\\n\";\n",
                "int main(void)\n{\n   long long mk0 = 0, mk1 = 0, mk2 = 0, mk3 = 0;\n   int si;\n   o = mkt();\n   q = mkt();\n"
                "   strcpy(o->s, \"o\");\n   strcpy(q->u, \"q\");\n   for (si = 0; si < 4; si++) snprintf(sa[si], SZ, \"e%d\", si);\n"
                "   strcpy(m0, \"M\");\n" +
                    body.c + "   if (setjmp(tj[td++]) == 0) {\n      tmain();\n      td--;\n   } else {\n      printf(\"fault\\n\");\n   }\n"
                             "   report();\n   printf(\"%s|%s\\n\", m0, m1);\n   return 0;\n}\n"};
    return out;
  }

  Random r_;
  int pures_ = 1;
  int procs_ = 1;
  int refs_ = 1;
};

}  // namespace

ProgramTwins GenerateStringProgram(uint64_t seed) { return StringGenerator(seed).Program(); }

}  // namespace zav::difftest
