// The flow programs of the differential test (seeds from kFlowSeedsFirst
// on): try and catch around faults (a division or a remainder by zero)
// raised in expressions, in nested calls and in loops, tries nested in one
// function and across calls, break, continue and return leaving tries,
// loops and switches at any depth, switches whose cases fall through, texts
// grown from pieces, substrings and the digits of numbers, a variant that
// changes the type it holds, a variant array of texts, doubles printed with
// their seven cut decimals, and objects of a class with two parents held
// by variants, by an array of the later parent's class and by variables of
// it, passed to a parameter of it. Seeds from kFlowArraySeedsFirst on
// also grow arrays of ints, doubles and texts by stores past their end,
// copy them cell by cell and hand them to functions that read, store and
// grow them, and append to and compare the texts that objects hold.
//
// The C twin raises a fault as a long jump to the innermost try, whose
// frames it keeps on a stack of its own (td counts them); a jump out of a
// try by break, continue or return pops the frames it leaves. Functions
// named f0 .. write nothing but their own variables: their calls stand
// within expressions, whose order of evaluation C leaves open, and only a
// fault of theirs is seen. Procedures (proc0 ..) write globals and stand
// alone as the right side of an assignment.
#include "program_gen.h"
#include "program_parts.h"

#include <string>
#include <vector>

namespace zav::difftest {

namespace {

constexpr const char* kZavPrelude =
    "int sdiv(int a, int b) { if (b == 0 || b == -1) return a; return a / b; }\n"
    "int smod(int a, int b) { if (b == 0 || b == -1) return 0; return a % b; }\n"
    "int dz(int a, int b) { return a / b; }\n"
    "int mz(int a, int b) { return a % b; }\n"
    "int f2int(float f) { if (f > -1000000000000.0 && f < 1000000000000.0) return (int)f; return 0; }\n"
    "int g0 = 3, g1 = -7, g2 = 11, g3 = 0;\n"
    "float h0 = 1.5, h1 = -2.25;\n"
    "string t0 = \"\";\n"
    "string t1 = \"a\";\n"
    "string tr = \"\";\n"
    "int ga[8];\n"
    "variant gv = 0;\n"
    // Objects of a class with two parents held by variants and by an
    // array of the later parent's class, which take its part.
    "class P0 { int a; virtual int vf(int p) { return a * 3 + p; } }\n"
    "class Q0 { int m; virtual int vq(int p) { return m * 5 + p; } }\n"
    "class R0 : public P0, public Q0 { int e; virtual int vq(int p) { return e * 7 + p + m; } }\n"
    "int takeq(Q0 q) { return q.m * 3 + q.vq(1); }\n"
    "variant vo;\n"
    "Q0 qa[4];\n"
    "variant vs;\n"
    "int oi;\n"
    "for (oi = 0; oi < 4; oi++) { R0 r = new R0; r.a = oi; r.m = oi * 2 + 1; r.e = oi + 5; vo[oi] = r; qa[oi] = new Q0; "
    "qa[oi].m = 10 + oi; vs[oi] = \"v\" + oi; }\n";

// The arrays grown by stores past their end (a text array only at its end,
// its length dwn kept beside it), the functions they are handed to, and
// objects holding texts.
constexpr const char* kZavArrays =
    "int da[2];\n"
    "float dd[2];\n"
    "string dw[1];\n"
    "int dwn = 0;\n"
    "int asum(int v[], int n) { int i; int t = 0; for (i = 0; i < n; i++) t = t + v[i] * (i + 1); return t; }\n"
    "void aset(int ptr v[], int at, int x) { v[at] = x; }\n"
    "float dsum(float v[], int n) { int i; float t = 0.0; for (i = 0; i < n; i++) t = t + v[i]; return t; }\n"
    "string wjoin(string v[], int n) { int i; string t = \"\"; for (i = 0; i < n; i++) t = t + v[i] + \",\"; return t; }\n"
    "string wat(int i) { if (i < dwn) return dw[i]; return \"\"; }\n"
    "void wadd(string ptr v[], int at, string x) { v[at] = x + \";\"; }\n"
    "void acopy(int ptr w[], int v[], int n) { int i; for (i = 0; i < n; i++) w[i] = v[i] - i; }\n"
    "class S0 { int n; string s; void add(string x) { s = s + x; n = n + 1; if (strlen(s) > 60) s = \"c\"; } }\n"
    "S0 so = new S0;\n"
    "S0 sp = new S0;\n"
    "so.s = \"o\";\n"
    "sp.s = \"\";\n"
    "S0 sa[3];\n"
    "for (oi = 0; oi < 3; oi++) { sa[oi] = new S0; sa[oi].s = \"a\" + oi; }\n";

constexpr const char* kCArrays =
    "long long da[64];\n"
    "double dd[64];\n"
    "char dw[40][1024];\n"
    "long long dwn = 0;\n"
    "long long asum(long long* v, long long n) { long long i, t = 0; for (i = 0; i < n; i++) t = t + v[i] * (i + 1); return t; }\n"
    "void aset(long long* v, long long at, long long x) { v[at] = x; }\n"
    "double dsum(double* v, long long n) { long long i; double t = 0.0; for (i = 0; i < n; i++) t = t + v[i]; return t; }\n"
    "static const char* wjoin(char* b, char (*v)[1024], long long n) { long long i; b[0] = 0; "
    "for (i = 0; i < n; i++) scat(b, v[i], \",\"); return b; }\n"
    "static const char* wat(long long i) { return i < dwn ? dw[i] : \"\"; }\n"
    "static void wadd(char (*v)[1024], long long at, const char* x) { snprintf(v[at], 1024, \"%s;\", x); }\n"
    "void acopy(long long* w, long long* v, long long n) { long long i; for (i = 0; i < n; i++) w[i] = v[i] - i; }\n"
    "char sas[3][1024] = {\"a0\", \"a1\", \"a2\"};\n"
    "long long son = 0, san[3];\n"
    "static void sadd(char* s, long long* n, const char* x) { scat(s, x, \"\"); *n = *n + 1; if (strlen(s) > 60) strcpy(s, \"c\"); }\n"
    "char sos[1024] = \"o\";\n"
    "char sps[1024] = \"\";\n";

constexpr const char* kCPrelude =
    "#include <stdio.h>\n"
    "#include <stdlib.h>\n"
    "#include <string.h>\n"
    "#include <setjmp.h>\n"
    "static jmp_buf tj[40];\n"
    "static int td = 0;\n"
    // A fault resumes in the innermost try, whose frame it pops.
    "static void fault(void) { if (td <= 0) { printf(\"fault outside a try\\n\"); exit(3); } td--; longjmp(tj[td], 1); }\n"
    "static long long shr(unsigned long long a, long long n) { return (long long)(a >> n); }\n"
    "long long sdiv(long long a, long long b) { if (b == 0 || b == -1) return a; return a / b; }\n"
    "long long smod(long long a, long long b) { if (b == 0 || b == -1) return 0; return a % b; }\n"
    "long long dz(long long a, long long b) { if (b == 0) fault(); return a / b; }\n"
    "long long mz(long long a, long long b) { if (b == 0) fault(); return a % b; }\n"
    "long long f2int(double f) { if (f > -1000000000000.0 && f < 1000000000000.0) return (long long)f; return 0; }\n"
    "long long g0 = 3, g1 = -7, g2 = 11, g3 = 0;\n"
    "double h0 = 1.5, h1 = -2.25;\n"
    "char t0[1024] = \"\";\n"
    "char t1[1024] = \"a\";\n"
    "char tr[1024] = \"\";\n"
    "long long ga[8];\n"
    // A double as the engine writes it: its exact digits, cut after seven
    // decimals.
    "static const char* fs(char* b, double v) { char t[1400]; snprintf(t, sizeof t, \"%.80f\", v); "
    "char* d = strchr(t, '.'); if (d != NULL) d[8] = 0; snprintf(b, 1400, \"%s\", t); return b; }\n"
    "static const char* num(char* b, long long v) { snprintf(b, 1400, \"%lld\", v); return b; }\n"
    // The text of a sum built from the old text and up to two pieces, each
    // read before the sum is stored.
    "static void scat(char* d, const char* a, const char* b) { char t[3000]; snprintf(t, sizeof t, \"%s%s%s\", d, a, b); "
    "t[1000] = 0; strcpy(d, t); }\n"
    "static const char* sub(char* b, const char* s, long long at, long long n) { long long l = (long long)strlen(s); "
    "if (at >= l) at = l; if (n > l - at) n = l - at; memcpy(b, s + at, (size_t)n); b[n] = 0; return b; }\n"
    "static const char* left(char* b, const char* s, long long n) { long long l = (long long)strlen(s); "
    "if (n > l) n = 0; return sub(b, s, 0, n); }\n"
    "static const char* right(char* b, const char* s, long long n) { long long l = (long long)strlen(s); "
    "if (n > l) return sub(b, s, 0, 0); return sub(b, s, l - n, n); }\n"
    // The variant: an int (0), a text (1) or a double (2).
    "struct V { int k; long long n; double f; char s[1024]; } gv;\n"
    "static void vseti(long long n) { gv.k = 0; gv.n = n; }\n"
    "static void vsets(const char* s) { char t[1024]; strcpy(t, s); gv.k = 1; strcpy(gv.s, t); }\n"
    "static void vsetf(double f) { gv.k = 2; gv.f = f; }\n"
    "static void vaddi(long long n) { char b[1400]; if (gv.k == 0) gv.n += n; else if (gv.k == 2) gv.f += (double)n; "
    "else { scat(gv.s, num(b, n), \"\"); if (strlen(gv.s) > 100) strcpy(gv.s, \"c\"); } }\n"
    "struct Ob { int k; long long a, m, e; };\n"
    "static struct Ob* mko(int k) { struct Ob* o = calloc(1, sizeof *o); o->k = k; return o; }\n"
    "static long long vq(struct Ob* o, long long p) { return o->k == 1 ? o->e * 7 + p + o->m : o->m * 5 + p; }\n"
    "static long long takeq(struct Ob* q) { return q->m * 3 + vq(q, 1); }\n"
    "struct Ob* vo[4];\n"
    "struct Ob* qa[4];\n"
    "char vs[4][1024];\n"
    "static void objects(void) { int i; for (i = 0; i < 4; i++) { vo[i] = mko(1); vo[i]->a = i; vo[i]->m = i * 2 + 1; "
    "vo[i]->e = i + 5; qa[i] = mko(0); qa[i]->m = 10 + i; snprintf(vs[i], 1024, \"v%d\", i); } }\n"
    "static const char* vtext(char* b) { if (gv.k == 0) return num(b, gv.n); if (gv.k == 2) return fs(b, gv.f); "
    "snprintf(b, 1400, \"%s\", gv.s); return b; }\n";

// A construct a break or a continue leaves, and the tries open around it.
struct Exit {
  bool loop;
  int tries;
};

struct Scope : Variables {
  std::vector<std::string> loops;  // counters of the loops around, each 0 .. 3
  std::vector<Exit> exits;
  int faulters = 0;  // f0 .. that may be called
  int procs = 0;     // proc0 .. that may be called
  bool writesGlobals = false;
  bool returns = true;  // the function answers an int
  bool objects = false;  // the frame holds lq and lr
  int counters = 0;
  int tries = 0;  // tries open around the statement, in this function
  int depth = 0;  // loops and switches around
};

class FlowGenerator {
 public:
  explicit FlowGenerator(uint64_t seed) : r_(seed), arrays_(seed >= kFlowArraySeedsFirst) {}

  ProgramTwins Program() {
    ProgramTwins out{kZavPrelude, kCPrelude};
    if (arrays_) AddTo(&out, {kZavArrays, kCArrays});
    const int faulters = 2 + r_.Below(3);
    for (int i = 0; i < faulters; ++i) AddTo(&out, Function(i, false, i, 0));
    const int procs = 1 + r_.Below(2);
    for (int i = 0; i < procs; ++i) AddTo(&out, Function(i, true, faulters, i));
    AddTo(&out, MainFunction(faulters, procs));
    return out;
  }

 private:
  std::string Pick(const std::vector<std::string>& v) { return PickFrom(r_, v); }

  Twin IntConst() {
    static const char* kSpecial[] = {"9223372036854775807", "-9223372036854775807", "4294967295", "65535",
                                     "-65536", "255", "-1", "0", "1000", "7"};
    const std::string v = r_.Chance(8) ? kSpecial[r_.Below(10)] : std::to_string(r_.Below(41) - 20);
    return {v, v + "LL"};
  }
  std::string FloatConst() {
    static const char* kValues[] = {"0.5", "1.5", "2.25", "-0.75", "3.0", "-1.25", "0.0", "0.1", "-0.3", "7.7"};
    return kValues[r_.Below(10)];
  }

  // A divisor of 0 .. 7, which faults at 0, or of 1 .. 7: never -1.
  Twin Divisor(Scope& s, int depth) {
    // In a loop: 0 in one round of it.
    if (!s.loops.empty() && r_.Chance(40)) return Both("((" + Pick(s.loops) + " - " + std::to_string(r_.Below(4)) + ") & 7)");
    if (r_.Chance(40)) return Wrap("((", Int(s, depth), ") & 7)");
    return Wrap("((", Int(s, depth), ") & 7 | 1)");
  }

  // An int expression; a division in it may fault, and so may the calls of
  // the functions f0 .., which write nothing.
  Twin Int(Scope& s, int depth) {
    if (arrays_ && r_.Chance(8)) return ArrayInt(s);
    if (depth <= 0 || r_.Chance(15)) {
      switch (r_.Below(5)) {
        case 0: return IntConst();
        case 1: {
          Twin i = Wrap("(", Both(Pick(s.ints)), " & 7)");
          return {"ga[" + i.z + "]", "ga[" + i.c + "]"};
        }
        default: return Both(Pick(s.ints));
      }
    }
    const int d = depth - 1;
    static const char* kOps[] = {"+", "-", "*", "&", "|", "^", "<", "<=", ">", ">=", "==", "!=", "&&", "||"};
    switch (r_.Below(20)) {
      case 0:
      case 1:
      case 2: return Join(Int(s, d), kOps[r_.Below(14)], Int(s, d));
      case 3: {
        // A division that faults where its divisor is 0, inline or called.
        Twin a = Int(s, d), b = Divisor(s, d);
        const bool rem = r_.Chance(40);
        if (r_.Chance(50)) return {"(" + a.z + (rem ? " % " : " / ") + b.z + ")", std::string(rem ? "mz(" : "dz(") + a.c + ", " + b.c + ")"};
        return Call(rem ? "mz" : "dz", a, b);
      }
      case 4:
      case 5:
        if (s.faulters > 0) {
          Twin a = Int(s, d), b = Int(s, d);
          return Call("f" + std::to_string(r_.Below(s.faulters)), a, b);
        }
        [[fallthrough]];
      case 6: {
        Twin a = Int(s, d), b = Int(s, d);
        return Call(r_.Chance(50) ? "sdiv" : "smod", a, b);
      }
      case 7: {
        Twin a = Int(s, d), n = Int(s, d);
        return {"(" + a.z + " << (" + n.z + " & 63))", "((long long)((unsigned long long)(" + a.c + ") << (" + n.c + " & 63)))"};
      }
      case 8: return ShiftRight(Int(s, d), Int(s, d), "63");
      case 9: {
        Twin c = Int(s, d), a = Int(s, d), b = Int(s, d);
        return Cond(c, a, b);
      }
      case 10: return Wrap("f2int((float)(", Float(s, d), "))");
      case 11: {
        const std::string t = Pick(s.texts);
        return {"strlen(" + t + ")", "(long long)strlen(" + t + ")"};
      }
      case 12: {
        const std::string a = Pick(s.texts), b = Pick(s.texts);
        const bool eq = r_.Chance(50);
        return {"(" + a + (eq ? " == " : " != ") + b + ")", "(strcmp(" + a + ", " + b + ")" + (eq ? " == 0)" : " != 0)")};
      }
      case 13: return Wrap("(- ", Int(s, d), ")");
      case 14: return Wrap("(~", Int(s, d), ")");
      case 15:
        if (s.objects && r_.Chance(60)) return ObjectInt(s, d);
        return Wrap("(!", Int(s, d), ")");
      case 16: {
        // A comparison of an int and a double: the int is widened.
        static const char* kCompare[] = {"<", "<=", ">", ">=", "==", "!="};
        return Join(Int(s, d), kCompare[r_.Below(6)], Float(s, d));
      }
      default: return Join(Int(s, d), r_.Chance(50) ? "+" : "*", Int(s, d));
    }
  }

  Twin Float(Scope& s, int depth) {
    if (arrays_ && r_.Chance(10)) return ArrayFloat(s);
    if (depth <= 0 || r_.Chance(25)) {
      if (r_.Chance(30)) return Both(FloatConst());
      return Both(Pick(s.floats));
    }
    const int d = depth - 1;
    switch (r_.Below(7)) {
      case 0: return Join(Float(s, d), "+", Float(s, d));
      case 1: return Join(Float(s, d), "-", Float(s, d));
      case 2: return Join(Float(s, d), "*", Float(s, d));
      case 3: return Join(Float(s, d), "/", Both(r_.Chance(50) ? "2.0" : "-4.0"));
      case 4: return Join(Float(s, d), r_.Chance(50) ? "+" : "*", Wrap("(", Int(s, d), " & 1023)"));
      case 5: {
        Twin c = Int(s, d), a = Float(s, d), b = Float(s, d);
        return Cond(c, a, b);
      }
      default: return Wrap("(- ", Float(s, d), ")");
    }
  }

  // An int expression of numbers only: no call, no fault.
  Twin QuietInt(Scope& s, int depth) {
    if (depth <= 0 || r_.Chance(25)) return r_.Chance(30) ? IntConst() : Both(Pick(s.ints));
    const int d = depth - 1;
    static const char* kOps[] = {"+", "-", "*", "&", "|", "^"};
    if (r_.Chance(15)) return Wrap("(- ", QuietInt(s, d), ")");
    return Join(QuietInt(s, d), kOps[r_.Below(6)], QuietInt(s, d));
  }

  static Twin Clamp(const std::string& v, const std::string& in) { return ClampPlace(v, v, in); }

  // C's statement that leaves n tries before a jump out of them.
  static std::string Leave(int n) { return n > 0 ? "td -= " + std::to_string(n) + "; " : ""; }

  // One piece of a text sum: zav's operand, C's setup (which may fault
  // before anything is stored) and C's text.
  struct Piece {
    std::string z;
    std::string setup;
    std::string c;
  };

  Piece TextPiece(Scope& s, const std::string& target, int index) {
    const std::string b = "b" + std::to_string(index) + "_";
    const std::string buf = "char " + b + "[1400]; ";
    if (arrays_ && r_.Chance(20)) return ArrayPiece(s, buf, b);
    switch (r_.Below(11)) {
      case 0: {
        static const char* kTexts[] = {"\"ab\"", "\"x\"", "\"\"", "\"-\"", "\"12\"", "\" \""};
        const std::string l = kTexts[r_.Below(6)];
        return {l, "", l};
      }
      case 1: return {target, "", target};
      case 2: {
        const std::string t = Pick(s.texts);
        return {t, "", t};
      }
      case 3: {
        // Digits of a number that may fault.
        Twin e = Int(s, 2);
        return {"(" + e.z + ")", buf + "long long " + b + "v = " + e.c + "; ", "num(" + b + ", " + b + "v)"};
      }
      case 4: {
        Twin e = QuietInt(s, 1);
        return {"(" + e.z + ")", buf, "num(" + b + ", " + e.c + ")"};
      }
      case 5: {
        const std::string f = Pick(s.floats);
        return {f, buf, "fs(" + b + ", " + f + ")"};
      }
      case 6: {
        const std::string t = Pick(s.texts);
        Twin at = QuietInt(s, 1), n = QuietInt(s, 0);
        return {"substr(" + t + ", (" + at.z + ") & 7, (" + n.z + ") & 7)", buf,
                "sub(" + b + ", " + t + ", (" + at.c + ") & 7, (" + n.c + ") & 7)"};
      }
      case 7: {
        const std::string t = Pick(s.texts);
        Twin n = QuietInt(s, 1);
        const bool l = r_.Chance(50);
        return {std::string(l ? "s_Left(" : "s_Right(") + t + ", (" + n.z + ") & 7)", buf,
                std::string(l ? "left(" : "right(") + b + ", " + t + ", (" + n.c + ") & 7)"};
      }
      case 8:
        if (s.writesGlobals) {
          if (r_.Chance(50)) return {"gv", buf, "vtext(" + b + ")"};
          Twin i = QuietInt(s, 0);
          return {"vs[(" + i.z + ") & 3]", "", "vs[(" + i.c + ") & 3]"};
        }
        [[fallthrough]];
      default: {
        Twin e = QuietInt(s, 1);
        return {"(" + e.z + ")", buf, "num(" + b + ", " + e.c + ")"};
      }
    }
  }

  // A text grown in place by pieces, set, or given a prefix; kept short.
  Twin TextStatement(Scope& s, const std::string& in) {
    const std::string t = Pick(s.textTargets);
    Twin out;
    const int form = r_.Below(10);
    if (form == 0) {
      const std::string from = Pick(s.texts);
      out = {in + t + " = " + from + ";\n", in + "{ char c_[1024]; strcpy(c_, " + from + "); strcpy(" + t + ", c_); }\n"};
    } else if (form == 1) {
      Piece a = TextPiece(s, t, 0);
      if (a.z == t) a = {"\"p\"", "", "\"p\""};
      out = {in + t + " = \"<\" + " + a.z + ";\n",
             in + "{ " + a.setup + "char c_[3000]; snprintf(c_, sizeof c_, \"<%s\", " + a.c + "); c_[1000] = 0; strcpy(" + t + ", c_); }\n"};
    } else {
      Piece a = TextPiece(s, t, 0);
      if (r_.Chance(50)) {
        Piece b = TextPiece(s, t, 1);
        out = {in + t + " = " + t + " + " + a.z + " + " + b.z + ";\n",
               in + "{ " + a.setup + b.setup + "scat(" + t + ", " + a.c + ", " + b.c + "); }\n"};
      } else {
        out = {in + t + " = " + t + " + " + a.z + ";\n", in + "{ " + a.setup + "scat(" + t + ", " + a.c + ", \"\"); }\n"};
      }
    }
    out.z += in + "if (strlen(" + t + ") > 100) " + t + " = \"c\";\n";
    out.c += in + "if (strlen(" + t + ") > 100) strcpy(" + t + ", \"c\");\n";
    return out;
  }

  // The variant given an int, a text or a double, or grown by an int.
  Twin VariantStatement(Scope& s, const std::string& in) {
    switch (r_.Below(5)) {
      case 0: {
        Twin e = Int(s, 2);
        return {in + "gv = " + e.z + ";\n", in + "vseti(" + e.c + ");\n"};
      }
      case 1: {
        const std::string t = Pick(s.texts);
        return {in + "gv = " + t + ";\n", in + "vsets(" + t + ");\n"};
      }
      case 2: {
        const std::string f = Pick(s.floats);
        return {in + "gv = " + f + ";\n", in + "vsetf(" + f + ");\n"};
      }
      default: {
        Twin e = QuietInt(s, 1);
        return {in + "gv = gv + ((" + e.z + ") & 1023);\n" + in + "if (strlen(\"\" + gv) > 100) gv = \"c\";\n",
                in + "vaddi((" + e.c + ") & 1023);\n"};
      }
    }
  }

  Twin Print(const Twin& e, const std::string& in) {
    return {in + "print \"\" + " + e.z + " + \"\\n\";\n", in + "printf(\"%lld\\n\", (long long)(" + e.c + "));\n"};
  }

  Twin Loop(Scope& s, int budget, const std::string& in) {
    if (s.counters >= 5) return Assign(s, in);
    const std::string k = "k" + std::to_string(s.counters++);
    const std::string n = std::to_string(1 + r_.Below(4));
    Twin body = InLoop(s, k, [&] { return Block(s, budget / 2, in + "   "); });
    switch (r_.Below(3)) {
      case 0: return ForLoop(in, k, n, body);
      case 1: return WhileLoop(in, k, n, body);
      default:
        return {in + k + " = -1;\n" + in + "do {\n" + in + "   " + k + "++;\n" + body.z + in + "} while (" + k + " < " + n + " - 1);\n",
                in + k + " = -1;\n" + in + "do {\n" + in + "   " + k + "++;\n" + body.c + in + "} while (" + k + " < " + n + " - 1);\n"};
    }
  }

  // A switch on a small number, its cases falling on or left by break.
  Twin Switch(Scope& s, int budget, const std::string& in) {
    Twin e = Int(s, 2);
    Twin out = {in + "switch ((" + e.z + ") & 3) {\n", in + "switch ((" + e.c + ") & 3) {\n"};
    ++s.depth;
    s.exits.push_back({false, s.tries});
    const int cases = 2 + r_.Below(3);
    for (int c = 0; c < cases && c < 4; ++c) {
      Twin body = Block(s, budget / 3, in + "      ");
      AddCase(&out, in, std::to_string(c), body, r_.Chance(65));
    }
    Twin last = r_.Chance(50) ? Block(s, budget / 3, in + "      ") : Twin{};
    s.exits.pop_back();
    --s.depth;
    AddDefault(&out, in, last);
    return out;
  }

  // try { ... } with or without its catch.
  Twin Try(Scope& s, int budget, const std::string& in) {
    ++s.tries;
    Twin body = Block(s, budget / 2, in + "   ");
    --s.tries;
    Twin out = TryBody(in, body);
    if (r_.Chance(75)) {
      Twin other = Block(s, budget / 2, in + "   ");
      // A mark of the catch, where the function may write globals.
      if (s.writesGlobals && r_.Chance(60)) {
        const std::string m = std::string(1, static_cast<char>('A' + r_.Below(26)));
        const std::string line = in + "   tr = tr + \"" + m + "\";\n" + in + "   if (strlen(tr) > 60) tr = \"t\";\n";
        other.z = line + other.z;
        other.c = in + "   scat(tr, \"" + m + "\", \"\");\n" + in + "   if (strlen(tr) > 60) strcpy(tr, \"t\");\n" + other.c;
      }
      out.z += " catch {\n" + other.z + in + "}\n";
      out.c += " else {\n" + other.c + in + "}\n";
    } else {
      out.z += "\n";
      out.c += " else {\n" + in + "}\n";
    }
    return out;
  }

  // A break or continue, or a return, under a condition of its own.
  Twin Leaving(Scope& s, const std::string& in) {
    Twin c = Int(s, 2);
    const int pick = r_.Below(10);
    if (pick < 6 && !s.exits.empty()) {
      const bool cont = pick >= 3;
      int tries = s.exits.back().tries;
      if (cont) {
        bool found = false;
        for (size_t i = s.exits.size(); i-- > 0;) {
          if (s.exits[i].loop) {
            tries = s.exits[i].tries;
            found = true;
            break;
          }
        }
        if (!found) return Assign(s, in);
      }
      const char* word = cont ? "continue" : "break";
      return {in + "if (" + c.z + ") " + word + ";\n", in + "if (" + c.c + ") { " + Leave(s.tries - tries) + word + "; }\n"};
    }
    if (!s.returns) return Assign(s, in);
    Twin e = Int(s, 2);
    return {in + "if (" + c.z + ") return " + e.z + ";\n",
            in + "if (" + c.c + ") { long long r_ = " + e.c + "; " + Leave(s.tries) + "return r_; }\n"};
  }

  Twin Assign(Scope& s, const std::string& in) {
    const std::string v = Pick(s.intTargets);
    if (r_.Chance(30)) {
      // A store that faults where the divisor is 0.
      Twin a = Int(s, 2), b = Divisor(s, 1);
      return {in + v + " = " + v + " + " + a.z + " / " + b.z + ";\n", in + v + " = " + v + " + dz(" + a.c + ", " + b.c + ");\n"};
    }
    Twin e = Int(s, 3);
    return {in + v + " = " + e.z + ";\n", in + v + " = " + e.c + ";\n"};
  }

  Twin Statement(Scope& s, int budget, const std::string& in) {
    if (arrays_ && s.writesGlobals && r_.Chance(25)) return ArrayStatement(s, in);
    const bool nest = budget > 1 && s.depth < 3;
    const int kind = r_.Below(nest ? 21 : 14);
    switch (kind) {
      case 0:
      case 1: return Assign(s, in);
      case 2: {
        const std::string v = Pick(s.floatTargets);
        Twin e = Float(s, 3), clamp = Clamp(v, in);
        return {in + v + " = " + e.z + ";\n" + clamp.z, in + v + " = " + e.c + ";\n" + clamp.c};
      }
      case 3:
      case 4: return TextStatement(s, in);
      case 5:
        if (s.writesGlobals) {
          if (r_.Chance(50)) return VariantStatement(s, in);
          Twin i = Wrap("(", QuietInt(s, 1), ") & 7"), e = Int(s, 2);
          return {in + "ga[" + i.z + "] = " + e.z + ";\n", in + "ga[" + i.c + "] = " + e.c + ";\n"};
        }
        return Assign(s, in);
      case 6:
        if (s.writesGlobals) {
          if (r_.Chance(60)) return Print(Int(s, 3), in);
          // A double printed with its seven decimals.
          const std::string f = Pick(s.floats);
          return {in + "print " + f + ";\n" + in + "print \"\\n\";\n", in + "{ char b_[1400]; printf(\"%s\\n\", fs(b_, " + f + ")); }\n"};
        }
        return Assign(s, in);
      case 7: {
        if (s.procs == 0) return Assign(s, in);
        const std::string v = Pick(s.intTargets);
        Twin a = Int(s, 2), b = Int(s, 2);
        const std::string name = "proc" + std::to_string(r_.Below(s.procs));
        return StoreLine(in, v, "=", Call(name, a, b));
      }
      case 8: {
        static const char* kCompound[] = {"+=", "-=", "*="};
        const std::string v = Pick(s.intTargets);
        Twin e = Int(s, 2);
        return StoreLine(in, v, kCompound[r_.Below(3)], e);
      }
      case 9:
      case 10: return Leaving(s, in);
      case 11: return Assign(s, in);
      case 12: return TextStatement(s, in);
      case 13:
        if (s.objects) return r_.Chance(50) ? VariantStatement(s, in) : ObjectStatement(s, in);
        if (s.writesGlobals) return VariantStatement(s, in);
        return Assign(s, in);
      case 14:
      case 15: {
        Twin c = Int(s, 3), body = Block(s, budget / 2, in + "   ");
        if (r_.Chance(50)) {
          Twin other = Block(s, budget / 2, in + "   ");
          return IfElse(in, c, body, &other);
        }
        return IfElse(in, c, body, nullptr);
      }
      case 16:
      case 17:
        if (s.tries < 2) return Try(s, budget, in);
        [[fallthrough]];
      case 18: return Switch(s, budget, in);
      default: return Loop(s, budget, in);
    }
  }

  Twin Block(Scope& s, int budget, const std::string& in) {
    Twin out;
    const int n = 1 + r_.Below(budget < 3 ? 2 : 3);
    for (int i = 0; i < n; ++i) Add(&out, Statement(s, budget - 1, in));
    return out;
  }

  // The frame: ints, doubles, texts and loop counters, the C ones volatile
  // (a long jump back into the frame keeps what was stored).
  Twin Locals(Scope& s, const std::string& in) {
    Twin a = Int(s, 1);
    Twin out = {in + "int l0 = " + a.z + ", l1 = 4, l2;\n", in + "volatile long long l0 = " + a.c + ", l1 = 4, l2 = 0;\n"};
    out.z += in + "float x0 = 0.25;\n" + in + "double x1 = -1.5;\n" + in + "string s0 = \"k\";\n" + in + "string s1 = \"\";\n";
    out.c += in + "volatile double x0 = 0.25;\n" + in + "volatile double x1 = -1.5;\n" + in + "char s0[1024] = \"k\";\n" + in +
             "char s1[1024] = \"\";\n";
    out.z += in + "int k0, k1, k2, k3, k4;\n";
    out.c += in + "volatile long long k0 = 0, k1 = 0, k2 = 0, k3 = 0, k4 = 0;\n";
    for (const char* v : {"l0", "l1", "l2"}) {
      s.ints.push_back(v);
      s.intTargets.push_back(v);
    }
    for (const char* v : {"x0", "x1"}) {
      s.floats.push_back(v);
      s.floatTargets.push_back(v);
    }
    for (const char* v : {"s0", "s1"}) {
      s.texts.push_back(v);
      s.textTargets.push_back(v);
    }
    if (s.writesGlobals) {
      out.z += in + "Q0 lq = new Q0;\n" + in + "R0 lr = new R0;\n";
      out.c += in + "struct Ob* volatile lq = mko(0);\n" + in + "struct Ob* volatile lr = mko(1);\n";
      s.objects = true;
      if (arrays_) {
        out.z += in + "int la[1];\n" + in + "float lf[3];\n" + in + "string lw[1];\n" + in + "int lwn = 0;\n" + in + "int j;\n";
        out.c += in + "long long la[64] = {0};\n" + in + "double lf[64] = {0};\n" + in + "char lw[40][1024];\n" + in +
                 "volatile long long lwn = 0;\n" + in + "long long j;\n";
      }
    }
    return out;
  }

  // An object read: a member, a virtual call through the later parent, a
  // call that takes it as that parent.
  Twin ObjectInt(Scope& s, int depth) {
    Twin i = Wrap("((", QuietInt(s, 0), ") & 3)");
    switch (r_.Below(7)) {
      case 0: return {"lq.m", "lq->m"};
      case 1: {
        static const char* kMembers[] = {"a", "m", "e"};
        const std::string m = kMembers[r_.Below(3)];
        return {"lr." + m, "lr->" + m};
      }
      case 2: {
        Twin p = Int(s, depth);
        return {"lq.vq(" + p.z + ")", "vq(lq, " + p.c + ")"};
      }
      case 3: return {"qa[" + i.z + "].m", "qa[" + i.c + "]->m"};
      case 4: {
        Twin p = Int(s, depth);
        return {"qa[" + i.z + "].vq(" + p.z + ")", "vq(qa[" + i.c + "], " + p.c + ")"};
      }
      case 5: return {"takeq(vo[" + i.z + "])", "takeq(vo[" + i.c + "])"};
      default: return {"takeq(qa[" + i.z + "])", "takeq(qa[" + i.c + "])"};
    }
  }

  // Objects made, shared between the variants, the array and the frame's
  // variables, and their members written.
  Twin ObjectStatement(Scope& s, const std::string& in) {
    Twin i = Wrap("((", QuietInt(s, 1), ") & 3)");
    switch (r_.Below(9)) {
      case 0: return {in + "vo[" + i.z + "] = new R0;\n", in + "vo[" + i.c + "] = mko(1);\n"};
      case 1: return {in + "lq = vo[" + i.z + "];\n", in + "lq = vo[" + i.c + "];\n"};
      case 2: return {in + "qa[" + i.z + "] = lr;\n", in + "qa[" + i.c + "] = lr;\n"};
      case 3: return {in + "vo[" + i.z + "] = lr;\n", in + "vo[" + i.c + "] = lr;\n"};
      case 4:
        if (r_.Chance(50)) {
          Twin j = Wrap("((", QuietInt(s, 0), ") & 3)");
          return {in + "qa[" + i.z + "] = vo[" + j.z + "];\n", in + "qa[" + i.c + "] = vo[" + j.c + "];\n"};
        }
        return {in + "lq = qa[" + i.z + "];\n", in + "lq = qa[" + i.c + "];\n"};
      case 5: return {in + "lr = new R0;\n", in + "lr = mko(1);\n"};
      case 6: {
        Twin e = Int(s, 2);
        if (r_.Chance(50)) return {in + "lq.m = " + e.z + ";\n", in + "lq->m = " + e.c + ";\n"};
        return {in + "qa[" + i.z + "].m = " + e.z + ";\n", in + "qa[" + i.c + "]->m = " + e.c + ";\n"};
      }
      case 7: {
        // A cell of the variant array of texts given a text and a piece.
        const std::string t = Pick(s.texts);
        Piece a = TextPiece(s, t, 0);
        return {in + "vs[" + i.z + "] = " + t + " + " + a.z + ";\n",
                in + "{ " + a.setup + "char c_[3000]; snprintf(c_, sizeof c_, \"%s%s\", " + t + ", " + a.c + "); c_[1000] = 0; strcpy(vs[" +
                    i.c + "], c_); }\n"};
      }
      default: {
        Twin e = Int(s, 2);
        static const char* kMembers[] = {"a", "m", "e"};
        const std::string m = kMembers[r_.Below(3)];
        return {in + "lr." + m + " = " + e.z + ";\n", in + "lr->" + m + " = " + e.c + ";\n"};
      }
    }
  }

  // An index of a cell of an int or double array, often past its end.
  Twin Cell(Scope& s) { return Wrap("((", QuietInt(s, 1), ") & 31)"); }
  // A global array, or the frame's one where it has one.
  std::string IntArray(Scope& s) { return s.objects && r_.Chance(40) ? "la" : "da"; }
  std::string FloatArray(Scope& s) { return s.objects && r_.Chance(40) ? "lf" : "dd"; }

  // A read of an array: a cell (0 where never stored), a sum of its cells
  // by a function it is handed to, a text's length or a comparison.
  Twin ArrayInt(Scope& s) {
    switch (r_.Below(6)) {
      case 0:
      case 1: {
        const std::string a = IntArray(s);
        Twin i = Cell(s);
        return {a + "[" + i.z + "]", a + "[" + i.c + "]"};
      }
      case 2: {
        const std::string a = IntArray(s);
        Twin n = Wrap("((", QuietInt(s, 0), ") & 31)");
        return {"asum(" + a + ", " + n.z + ")", "asum(" + a + ", " + n.c + ")"};
      }
      case 3: {
        if (r_.Chance(50)) return {"strlen(so.s)", "(long long)strlen(sos)"};
        Twin i = Wrap("((", QuietInt(s, 0), ") % 3 + 3) % 3");
        return {"(sa[" + i.z + "].s == so.s)", "(strcmp(sas[" + i.c + "], sos) == 0)"};
      }
      case 4: {
        static const char* kWith[][2] = {{"sp.s", "sps"}, {"t0", "t0"}, {"\"o\"", "\"o\""}, {"t1", "t1"}};
        const int w = r_.Below(4);
        const bool eq = r_.Chance(50);
        return {std::string("(so.s ") + (eq ? "==" : "!=") + " " + kWith[w][0] + ")",
                std::string("(strcmp(sos, ") + kWith[w][1] + ")" + (eq ? " == 0)" : " != 0)")};
      }
      default: {
        Twin i = Wrap("((", QuietInt(s, 0), ") & 7)");
        return {"strlen(wat(" + i.z + "))", "(long long)strlen(wat(" + i.c + "))"};
      }
    }
  }

  Twin ArrayFloat(Scope& s) {
    const std::string a = FloatArray(s);
    if (r_.Chance(30)) {
      Twin n = Wrap("((", QuietInt(s, 0), ") & 7)");
      return {"dsum(" + a + ", " + n.z + ")", "dsum(" + a + ", " + n.c + ")"};
    }
    Twin i = Cell(s);
    return {a + "[" + i.z + "]", a + "[" + i.c + "]"};
  }

  Piece ArrayPiece(Scope& s, const std::string& buf, const std::string& b) {
    switch (r_.Below(4)) {
      case 0: {
        Twin i = Wrap("((", QuietInt(s, 0), ") & 7)");
        return {"wat(" + i.z + ")", "", "wat(" + i.c + ")"};
      }
      case 1: return {"so.s", "", "sos"};
      case 2: {
        const std::string a = IntArray(s);
        Twin i = Cell(s);
        return {a + "[" + i.z + "]", buf, "num(" + b + ", " + a + "[" + i.c + "])"};
      }
      default: {
        const std::string a = FloatArray(s);
        Twin i = Cell(s);
        return {a + "[" + i.z + "]", buf, "fs(" + b + ", " + a + "[" + i.c + "])"};
      }
    }
  }

  // A text added at the end of the text array, stored there or by a
  // function.
  Twin AppendText(Scope& s, const std::string& in, bool byCall) {
    Piece p = TextPiece(s, "so.s", 0);
    if (p.c == "so.s") p.c = "sos";
    const std::string z = byCall ? "wadd(dw, dwn, \"\" + " + p.z + ")" : "dw[dwn] = \"\" + " + p.z;
    const std::string c = byCall ? "wadd(dw, dwn, c_)" : "strcpy(dw[dwn], c_)";
    return {in + "if (dwn < 30) {\n" + in + "   " + z + ";\n" + in + "   dwn = dwn + 1;\n" + in + "}\n",
            in + "if (dwn < 30) { " + p.setup + "char c_[3000]; snprintf(c_, sizeof c_, \"%s\", " + p.c + "); c_[1000] = 0; " + c +
                "; dwn = dwn + 1; }\n"};
  }

  // Arrays grown, copied and handed on; texts of objects appended to.
  Twin ArrayStatement(Scope& s, const std::string& in) {
    const bool local = s.objects;
    switch (r_.Below(local ? 14 : 10)) {
      case 0: {
        const std::string a = IntArray(s);
        Twin i = Cell(s), e = Int(s, 2);
        return {in + a + "[" + i.z + "] = " + e.z + ";\n", in + "{ long long v_ = " + e.c + "; " + a + "[" + i.c + "] = v_; }\n"};
      }
      case 1: {
        const std::string a = FloatArray(s);
        Twin i = Cell(s), e = Float(s, 2);
        Twin clamp = ClampPlace(a + "[" + i.z + "]", a + "[" + i.c + "]", in);
        return {in + a + "[" + i.z + "] = " + e.z + ";\n" + clamp.z, in + "{ double v_ = " + e.c + "; " + a + "[" + i.c + "] = v_; }\n" + clamp.c};
      }
      case 2: {
        const std::string a = IntArray(s);
        Twin i = Cell(s), e = Int(s, 2);
        return {in + "aset(" + a + ", " + i.z + ", " + e.z + ");\n", in + "{ long long v_ = " + e.c + "; aset(" + a + ", " + i.c + ", v_); }\n"};
      }
      case 3: return AppendText(s, in, false);
      case 4:
      case 5: {
        // A text of an object grown by a piece, kept short.
        const bool o = r_.Chance(70);
        const std::string zt = o ? "so.s" : "sp.s", ct = o ? "sos" : "sps";
        Piece p = TextPiece(s, zt, 0);
        const std::string cp = p.c == zt ? ct : p.c;
        return {in + zt + " = " + zt + " + " + p.z + ";\n" + in + "if (strlen(" + zt + ") > 60) " + zt + " = \"c\";\n",
                in + "{ " + p.setup + "scat(" + ct + ", " + cp + ", \"\"); }\n" + in + "if (strlen(" + ct + ") > 60) strcpy(" + ct + ", \"c\");\n"};
      }
      case 6:
        if (r_.Chance(50)) return {in + "sp.s = so.s;\n", in + "strcpy(sps, sos);\n"};
        if (r_.Chance(50)) {
          Twin i = Wrap("((", QuietInt(s, 0), ") % 3 + 3) % 3");
          return {in + "so.s = sa[" + i.z + "].s;\n", in + "strcpy(sos, sas[" + i.c + "]);\n"};
        }
        return {in + "t0 = so.s + \"/\" + sp.s;\n", in + "{ char c_[3000]; snprintf(c_, sizeof c_, \"%s/%s\", sos, sps); c_[1000] = 0; strcpy(t0, c_); }\n"};
      case 7: return AppendText(s, in, true);
      case 8: {
        // A text of an object of an array grown by a piece.
        Twin i = Wrap("((", QuietInt(s, 0), ") % 3 + 3) % 3");
        Piece p = TextPiece(s, "so.s", 0);
        if (p.c == "so.s") p.c = "sos";
        return {in + "sa[" + i.z + "].s = sa[" + i.z + "].s + " + p.z + ";\n" + in + "if (strlen(sa[" + i.z + "].s) > 60) sa[" + i.z + "].s = \"c\";\n",
                in + "{ " + p.setup + "scat(sas[" + i.c + "], " + p.c + ", \"\"); }\n" + in + "if (strlen(sas[" + i.c + "]) > 60) strcpy(sas[" + i.c + "], \"c\");\n"};
      }
      case 9: {
        if (r_.Chance(50)) {
          // A method appending to the text of its object.
          Piece p = TextPiece(s, "so.s", 0);
          if (p.c == "so.s") p.c = "sos";
          if (r_.Chance(50)) return {in + "so.add(\"\" + " + p.z + ");\n", in + "{ " + p.setup + "sadd(sos, &son, " + p.c + "); }\n"};
          Twin i = Wrap("((", QuietInt(s, 0), ") % 3 + 3) % 3");
          return {in + "sa[" + i.z + "].add(\"\" + " + p.z + ");\n",
                  in + "{ " + p.setup + "long long i_ = " + i.c + "; sadd(sas[i_], &san[i_], " + p.c + "); }\n"};
        }
        const std::string n = std::to_string(1 + r_.Below(12));
        return {in + "acopy(da, da, " + n + ");\n", in + "acopy(da, da, " + n + ");\n"};
      }
      case 10: {
        // An array copied cell by cell into the frame's one, past its end.
        const std::string n = std::to_string(1 + r_.Below(12));
        if (r_.Chance(50)) return {in + "for (j = 0; j < " + n + "; j++) la[j] = da[j];\n", in + "for (j = 0; j < " + n + "; j++) la[j] = da[j];\n"};
        return {in + "for (j = 0; j < " + n + "; j++) lf[j] = dd[j];\n", in + "for (j = 0; j < " + n + "; j++) lf[j] = dd[j];\n"};
      }
      case 11: {
        const std::string n = std::to_string(1 + r_.Below(12));
        if (r_.Chance(50)) return {in + "acopy(la, da, " + n + ");\n", in + "acopy(la, da, " + n + ");\n"};
        return {in + "for (j = 0; j < " + n + "; j++) da[j] = la[j] + j;\n", in + "for (j = 0; j < " + n + "; j++) da[j] = la[j] + j;\n"};
      }
      case 12:
        return {in + "for (j = 0; j < dwn; j++) lw[j] = dw[j] + \"'\";\n" + in + "lwn = dwn;\n",
                in + "for (j = 0; j < dwn; j++) snprintf(lw[j], 1024, \"%s'\", dw[j]);\n" + in + "lwn = dwn;\n"};
      default:
        return {in + "t1 = wjoin(lw, lwn);\n" + in + "if (strlen(t1) > 100) t1 = \"c\";\n",
                in + "{ char b_[3000]; wjoin(b_, lw, lwn); b_[1000] = 0; strcpy(t1, b_); }\n" + in + "if (strlen(t1) > 100) strcpy(t1, \"c\");\n"};
    }
  }

  void Common(Scope& s, bool writes) {
    s.ints = {"g0", "g1", "g2", "g3"};
    s.floats = {"h0", "h1"};
    s.texts = {"t0", "t1", "tr"};
    s.writesGlobals = writes;
    if (writes) {
      s.intTargets = {"g0", "g1", "g2", "g3"};
      s.floatTargets = {"h0", "h1"};
      s.textTargets = {"t0", "t1"};
    }
  }

  // f<index> (writes only its own variables) or proc<index>.
  Twin Function(int index, bool proc, int faulters, int procs) {
    Scope s;
    Common(s, proc);
    s.faulters = faulters;
    s.procs = procs;
    for (const char* v : {"p0", "p1"}) {
      s.ints.push_back(v);
      s.intTargets.push_back(v);
    }
    const std::string name = (proc ? "proc" : "f") + std::to_string(index);
    Twin out = {"int " + name + "(int p0, int p1)\n{\n", "long long " + name + "(long long p0, long long p1)\n{\n"};
    Add(&out, Locals(s, "   "));
    const int blocks = proc ? 3 : 2;
    for (int i = 0; i < blocks; ++i) Add(&out, r_.Chance(35) ? Try(s, 8, "   ") : Block(s, proc ? 6 : 4, "   "));
    Twin r = Int(s, 2);
    out.z += "   return " + r.z + " + strlen(s0) * 3 + strlen(s1) + f2int(x0 * 1000) + k0;\n}\n";
    out.c += "   return " + r.c + " + (long long)strlen(s0) * 3 + (long long)strlen(s1) + f2int(x0 * 1000) + k0;\n}\n";
    return out;
  }

  Twin MainFunction(int faulters, int procs) {
    Scope s;
    Common(s, true);
    s.faulters = faulters;
    s.procs = procs;
    s.returns = false;
    Twin out = {"void tmain()\n{\n", "static void tmain(void)\n{\n"};
    Add(&out, Locals(s, "   "));
    for (int i = 0; i < 4; ++i) Add(&out, r_.Chance(50) ? Try(s, 12, "   ") : Block(s, 6, "   "));
    Add(&out, {"   print \"\" + l0 + \" \" + l1 + \" \" + l2 + \" \" + x0 + \" \" + x1 + \" \" + s0 + \"|\" + s1 + \"\\n\";\n}\n",
               "   { char b0[1400], b1[1400]; printf(\"%lld %lld %lld %s %s %s|%s\\n\", l0, l1, l2, fs(b0, x0), fs(b1, x1), s0, s1); }\n}\n"});
    // What the program computed, also where a fault ended tmain.
    Add(&out, {"void report()\n{\n   int j;\n   for (j = 0; j < 8; j++) print \"\" + ga[j] + \" \";\n"
               "   print \"\\n\" + g0 + \" \" + g1 + \" \" + g2 + \" \" + g3 + \" \" + h0 + \" \" + h1 + \"\\n\";\n"
               "   print t0 + \"|\" + t1 + \"|\" + tr + \"|\" + gv + \"\\n\";\n"
               "   for (j = 0; j < 4; j++) print \"\" + vs[j] + \" \" + qa[j].m + \" \" + takeq(qa[j]) + \" \" + takeq(vo[j]) + \"\\n\";\n}\n",
               "static void report(void)\n{\n   char b0[1400], b1[1400], b2[1400];\n   long long j;\n"
               "   for (j = 0; j < 8; j++) printf(\"%lld \", ga[j]);\n"
               "   printf(\"\\n%lld %lld %lld %lld %s %s\\n\", g0, g1, g2, g3, fs(b0, h0), fs(b1, h1));\n"
               "   printf(\"%s|%s|%s|%s\\n\", t0, t1, tr, vtext(b2));\n"
               "   for (j = 0; j < 4; j++) printf(\"%s %lld %lld %lld\\n\", vs[j], qa[j]->m, takeq(qa[j]), takeq(vo[j]));\n}\n"});
    if (arrays_) {
      Add(&out, {"void reporta()\n{\n   int j;\n   for (j = 0; j < 32; j++) print \"\" + da[j] + \" \";\n   print \"\\n\";\n"
                 "   for (j = 0; j < 32; j++) print \"\" + dd[j] + \" \";\n"
                 "   print \"\\n\" + dwn + \" \" + wjoin(dw, dwn) + \"|\" + so.s + \"|\" + sp.s + \"\\n\";\n"
                 "   print sa[0].s + \"|\" + sa[1].s + \"|\" + sa[2].s + \" \" + so.n + \" \" + sa[0].n + \" \" + sa[1].n + \" \" + sa[2].n + \"\\n\";\n}\n",
                 "static void reporta(void)\n{\n   char b0[3000];\n   long long j;\n   for (j = 0; j < 32; j++) printf(\"%lld \", da[j]);\n"
                 "   printf(\"\\n\");\n   for (j = 0; j < 32; j++) printf(\"%s \", fs(b0, dd[j]));\n"
                 "   printf(\"\\n%lld %s|%s|%s\\n\", dwn, wjoin(b0, dw, dwn), sos, sps);\n"
                 "   printf(\"%s|%s|%s %lld %lld %lld %lld\\n\", sas[0], sas[1], sas[2], son, san[0], san[1], san[2]);\n}\n"});
    }
    out.z += "try {\n   tmain();\n} catch {\n   print \"fault\\n\";\n}\nreport();\n";
    if (arrays_) out.z += "reporta();\n";
    out.c += "int main(void)\n{\n   vseti(0);\n   objects();\n   if (setjmp(tj[td++]) == 0) {\n      tmain();\n      td--;\n   } else {\n"
             "      printf(\"fault\\n\");\n   }\n   report();\n" + std::string(arrays_ ? "   reporta();\n" : "") + "   return 0;\n}\n";
    return out;
  }

  Random r_;
  bool arrays_;
};

}  // namespace

ProgramTwins GenerateFlowProgram(uint64_t seed) { return FlowGenerator(seed).Program(); }

}  // namespace zav::difftest
