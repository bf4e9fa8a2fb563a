// The variant programs of the differential test (seeds from
// kVariantSeedsFirst on): variants of globals and frames, cells of a
// variant array and members of an object that hold an int, a double or
// nothing, operated on by each other, by typed ints and doubles
// and by constants on either side (an empty one on the left takes the type
// of the right, one on the right is a zero of the left's type; two empty
// ones give an empty result), compound assignments, increments of empty
// variants, unset; variants of texts appended to, compared and emptied;
// variants given to printf and s_Print under %d, %i, %h and %s; and
// declarations of the same names in sibling blocks, with and without a
// value, in and out of loop bodies.
//
// The C twin keeps each variant as a tagged value (V) and gives ZAV's
// rules in vop: the right operand converted to the left's type (a double
// truncated toward zero into an int, an int widened into a double), an int
// wrapping, a comparison giving the int 1 or 0, a bitwise operator on a
// double leaving the double. The variants of numbers and those of texts
// never meet in one operation, and no number is appended to a variant of a
// text, so no text is read as a number. A double is brought back into
// +-1e6 after each store (vclamp), a text cut to "c" past 40 characters
// (tcap). A name is one variable for its whole function: a declaration
// without a value sets it back to its empty value only where it is the
// name's first declaration and stands in a loop body, and otherwise
// leaves what the variable holds; the twin declares every name at the top
// of its function. printf receives a variant as the address of its value
// word and reads its kind from the type word before it: %s writes a text
// variant's text, %d and %i an int's word, %h a number's word (a double's
// bits); a value of another kind (a float to %d, a text to a number
// directive, a number other than an int 0 to %s) writes nothing and is
// reported after the print; an empty variant and an int 0 print as they
// stand.
//
// From kVariantFrameSeedsFirst on the frames also hold WORD, DWORD,
// SDWORD and BYTE locals between the variants, a text, an int array and
// an object, and each f<index> takes a WORD before its int and a variant
// by reference and an SDWORD after it: the frame's variants, texts,
// arrays, objects, by-reference slot and temporaries lie behind 2- and
// 4-byte values.
#include "program_gen.h"
#include "program_parts.h"

#include <string>
#include <vector>

namespace zav::difftest {

namespace {

constexpr const char* kZavPrelude =
    "variant vclamp(variant a) { if (is_float(a)) { float f = a; if (!(f > -1000000.0 && f < 1000000.0)) return 0.5; } "
    "return a; }\n"
    "variant tcap(variant a) { if (is_string(a)) { string s = a; if (strlen(s) > 40) return \"c\"; } return a; }\n"
    "variant n0 = 3;\n"
    "variant n1 = -2;\n"
    "variant n2 = 1.5;\n"
    "variant n3;\n"
    "variant t0 = \"ab\";\n"
    "variant t1;\n"
    "variant te;\n"
    // Cells and members that hold numbers, one cell stored empty.
    "variant va;\n"
    "va[0] = 1; va[1] = 2.5; va[2] = te; va[3] = -4;\n"
    "class H { variant x; variant y; }\n"
    "H ho = new H;\n"
    "ho.x = 3;\n"
    "int i0 = 5, i1 = -3;\n"
    "float x0 = 0.5;\n"
    "string s0 = \"\";\n";
constexpr const char* kZavFramePrelude = "WORD w0 = 7;\nSDWORD q0 = -2;\n";

constexpr const char* kCPrelude =
    "#include <stdio.h>\n"
    "#include <stdlib.h>\n"
    "#include <string.h>\n"
    "#include <unistd.h>\n"
    "typedef struct { int k; long long n; double f; char s[256]; } V;\n"
    "static V ve(void) { V v; memset(&v, 0, sizeof v); return v; }\n"
    "static V vi(long long n) { V v = ve(); v.k = 1; v.n = n; return v; }\n"
    "static V vf(double f) { V v = ve(); v.k = 2; v.f = f; return v; }\n"
    "static V vt(const char* s) { V v = ve(); v.k = 3; snprintf(v.s, sizeof v.s, \"%s\", s); return v; }\n"
    "enum { ADD, SUB, MUL, AND, OR, XOR, EQ, NE, LT, LE, GT, GE };\n"
    "static long long iop(long long x, long long y, int op) {\n"
    "  unsigned long long a = (unsigned long long)x, b = (unsigned long long)y;\n"
    "  switch (op) { case ADD: return (long long)(a + b); case SUB: return (long long)(a - b); "
    "case MUL: return (long long)(a * b); case AND: return x & y; case OR: return x | y; case XOR: return x ^ y; "
    "case EQ: return x == y; case NE: return x != y; case LT: return x < y; case LE: return x <= y; "
    "case GT: return x > y; default: return x >= y; }\n}\n"
    // A double's operation: a truth value, or the new double in *out (a
    // bitwise operator leaves it).
    "static int fop(double x, double y, int op, double* out) {\n"
    "  *out = x;\n"
    "  switch (op) { case ADD: *out = x + y; return -1; case SUB: *out = x - y; return -1; case MUL: *out = x * y; return -1; "
    "case EQ: return x == y; case NE: return x != y; case LT: return x < y; case LE: return x <= y; "
    "case GT: return x > y; case GE: return x >= y; default: return -1; }\n}\n"
    "static V vop(V a, V b, int op) {\n"
    "  if (a.k == 0) { if (b.k == 0) return a; a = ve(); a.k = b.k; }\n"
    "  if (b.k == 0) { b = ve(); b.k = a.k; }\n"
    "  else if (b.k != a.k) { if (a.k == 1) b = vi((long long)b.f); else if (a.k == 2) b = vf((double)b.n); }\n"
    "  if (a.k == 1) return vi(iop(a.n, b.n, op));\n"
    "  if (a.k == 2) { double r; int t = fop(a.f, b.f, op, &r); return t >= 0 ? vi(t) : vf(r); }\n"
    "  if (op == ADD) { char t[600]; snprintf(t, sizeof t, \"%s%s\", a.s, b.s); return vt(t); }\n"
    "  if (op == EQ) return vi(strcmp(a.s, b.s) == 0);\n"
    "  if (op == NE) return vi(strcmp(a.s, b.s) != 0);\n"
    "  return a;\n}\n"
    // A typed int or double on the left: the variant on the right in its
    // type (an empty one 0).
    "static long long vint(V v) { return v.k == 1 ? v.n : v.k == 2 ? (long long)v.f : 0; }\n"
    "static double vdbl(V v) { return v.k == 1 ? (double)v.n : v.k == 2 ? v.f : 0.0; }\n"
    "static long long xcmp(double x, V b, int op) { double r; return fop(x, vdbl(b), op, &r); }\n"
    "static double xop(double x, V b, int op) { double r; fop(x, vdbl(b), op, &r); return r; }\n"
    "static V vstep(V a, int d) { if (a.k == 0) return vi(d); if (a.k == 1) return vi(iop(a.n, d, ADD)); "
    "if (a.k == 2) return vf(a.f + d); return a; }\n"
    "static V vclamp(V a) { if (a.k == 2 && !(a.f > -1000000.0 && a.f < 1000000.0)) return vf(0.5); return a; }\n"
    "static V tcap(V a) { if (a.k == 3 && strlen(a.s) > 40) return vt(\"c\"); return a; }\n"
    "V n0, n1, n2, n3, t0, t1, te, va[4];\n"
    "struct { V x, y; } ho;\n"
    "long long i0 = 5, i1 = -3;\n"
    "double x0 = 0.5;\n"
    "char s0[1400] = \"\";\n"
    // A double as the engine writes it: its exact digits, cut after seven
    // decimals.
    "static const char* fs(char* b, double v) { char t[1400]; snprintf(t, sizeof t, \"%.80f\", v); "
    "char* d = strchr(t, '.'); if (d != NULL) d[8] = 0; snprintf(b, 1400, \"%s\", t); return b; }\n"
    "static const char* vtext(char* b, V v) { if (v.k == 1) snprintf(b, 1400, \"%lld\", v.n); else if (v.k == 2) fs(b, v.f); "
    "else if (v.k == 3) snprintf(b, 1400, \"%s\", v.s); else b[0] = 0; return b; }\n"
    // What a format directive reads of a variant: its value word, and a
    // text only where it holds one.
    "static long long vword(V v) { long long w = 0; if (v.k == 1) w = v.n; else if (v.k == 2) memcpy(&w, &v.f, 8); "
    "else if (v.k == 3) w = (long long)strlen(v.s); return w; }\n"
    "#define vstr(v) ((v).k == 3 ? (v).s : \"\")\n"
    // A print of values under %d, %i, %h and %s: a variant of another kind
    // than its directive takes (a float to %d or %i, a text to a number
    // directive, a number but an int 0 to %s) writes nothing, and the
    // first such value of the print is reported once it is over, the
    // first 20 reports of the run; a run with a refusal ends as a failed
    // one.
    "typedef struct { char o[8000]; int ref; char rl; int rk; } P;\n"
    "static void plit(P* p, const char* s) { strcat(p->o, s); }\n"
    "static void pint(P* p, char d, long long w) { char t[64]; snprintf(t, sizeof t, d == 'd' ? \"%llu\" : d == 'i' ? "
    "\"%lld\" : \"%llx\", w); strcat(p->o, t); }\n"
    "static void pval(P* p, int place, char d, V v) {\n"
    "  int k = v.k == 1 ? (v.n != 0) : v.k == 2 ? 2 : v.k == 3 ? 3 : 0;\n"
    "  if ((d == 's' && (k == 1 || k == 2)) || ((d == 'd' || d == 'i') && k >= 2) || (d == 'h' && k == 3)) {\n"
    "    if (p->ref == 0) { p->ref = place; p->rl = d; p->rk = k; }\n"
    "    return;\n"
    "  }\n"
    "  if (d == 's') strcat(p->o, vstr(v)); else pint(p, d, vword(v));\n"
    "}\n"
    "static int g_reports = 0;\n"
    "static int g_refused = 0;\n"
    "static void preport(const P* p, int line, const char* name, int first, const char* lead) {\n"
    "  if (p->ref == 0) return;\n"
    "  g_refused = 1;\n"
    "  if (g_reports++ >= 20) return;\n"
    "  int arg = first + p->ref - 1;\n"
    "  char dir[4096];\n"
    "  if (getcwd(dir, sizeof dir) == NULL) dir[0] = 0;\n"
    "  printf(\"%sRun-time error: cannot convert parameter %d to function operand type (%s/main.zav, string %d)\\r\\n\"\n"
    "         \"Hint: %%%c in the format of %s takes \", lead, arg, dir, line, p->rl, name);\n"
    "  if (p->rl == 's') printf(\"a text, and argument %d is not one: print a number with %%d, %%i or %%f\\r\\n\", arg);\n"
    "  else if (p->rk == 2) printf(\"an int, and argument %d is a float: print a float with %%f or %%e\\r\\n\", arg);\n"
    "  else printf(\"a number, and argument %d is a text: print a text with %%s\\r\\n\", arg);\n"
    "}\n";

// The operators of vop, by the name the twin gives them.
enum class OpKind { Arithmetic, Bitwise, Comparison };
struct Operator {
  const char* z;
  const char* c;
  OpKind kind;  // a typed double on the left takes no bitwise operator
};
constexpr Operator kOperators[] = {
    {"+", "ADD", OpKind::Arithmetic}, {"-", "SUB", OpKind::Arithmetic}, {"*", "MUL", OpKind::Arithmetic},
    {"&", "AND", OpKind::Bitwise},    {"|", "OR", OpKind::Bitwise},     {"^", "XOR", OpKind::Bitwise},
    {"==", "EQ", OpKind::Comparison}, {"!=", "NE", OpKind::Comparison}, {"<", "LT", OpKind::Comparison},
    {"<=", "LE", OpKind::Comparison}, {">", "GT", OpKind::Comparison},  {">=", "GE", OpKind::Comparison}};

// A name declared inside blocks, and whether its function declared it
// already (earlier in the text).
struct BlockName {
  const char* name;
  bool declared;
};

struct VariantScope {
  std::vector<std::string> numberTargets;  // variants of numbers (int, double, empty)
  std::vector<std::string> texts;  // variants of texts (text or empty)
  std::vector<std::string> textTargets;
  std::vector<std::string> ints;  // typed ints read
  std::vector<std::string> loops;  // counters of the loops around
  BlockName blockNames[3] = {{"b0", false}, {"b1", false}, {"b2", false}};
  int counters = 0;
  int calls = 0;  // f0 .. that may be called
  int depth = 0;
};

class VariantGenerator {
 public:
  explicit VariantGenerator(uint64_t seed) : r_(seed), frames_(seed >= kVariantFrameSeedsFirst) {}

  ProgramTwins Program() {
    ProgramTwins out{kZavPrelude, kCPrelude};
    if (frames_) out.zav += kZavFramePrelude;
    const int functions = 1 + r_.Below(3);
    for (int i = 0; i < functions; ++i) AddTo(&out, Function(i));
    AddTo(&out, MainFunction(functions));
    AddTo(&out, Report());
    out.zav += "tmain();\nreport();\n";
    out.c += "int main(void)\n{\n   n0 = vi(3);\n   n1 = vi(-2);\n   n2 = vf(1.5);\n   t0 = vt(\"ab\");\n"
             "   va[0] = vi(1);\n   va[1] = vf(2.5);\n   va[3] = vi(-4);\n   ho.x = vi(3);\n"
             "   tmain();\n   report();\n"
             "   if (g_refused) printf(\"The programm performed exit\\n\");\n   return g_refused;\n}\n";
    BindReportLines(&out);
    return out;
  }

 private:
  std::string Pick(const std::vector<std::string>& v) { return PickFrom(r_, v); }

  // A refused value's report names the line of its print in the script:
  // the twin's reports, in the order of the script's prints of values
  // (printf and s_Print, each on a line of its own), are given those lines.
  static void BindReportLines(ProgramTwins* t) {
    std::vector<int> lines;
    int line = 1;
    for (size_t start = 0; start < t->zav.size(); ++line) {
      size_t end = t->zav.find('\n', start);
      if (end == std::string::npos) end = t->zav.size();
      const std::string text = t->zav.substr(start, end - start);
      if (text.find("printf(0, \"") != std::string::npos || text.find("= s_Print(\"") != std::string::npos)
        lines.push_back(line);
      start = end + 1;
    }
    const std::string mark = "preport(&p_, ";
    size_t i = 0;
    for (size_t at = t->c.find(mark); at != std::string::npos; at = t->c.find(mark, at)) {
      const std::string arg = std::to_string(i < lines.size() ? lines[i] : 0) + ", ";
      t->c.insert(at + mark.size(), arg);
      at += mark.size() + arg.size();
      ++i;
    }
  }

  // A typed operand: an int variable or constant (twin: a long long), or a
  // double variable or constant.
  Twin IntOperand(VariantScope& s) {
    if (r_.Chance(40)) {
      static const char* kInts[] = {"0", "1", "-1", "3", "7", "-5", "9223372036854775807", "100"};
      const std::string v = kInts[r_.Below(8)];
      return {v, v + "LL"};
    }
    return Both(Pick(s.ints));
  }
  std::string DoubleOperand() {
    static const char* kDoubles[] = {"x0", "0.5", "-1.25", "0.0", "2.75", "1000.5"};
    return kDoubles[r_.Below(6)];
  }

  // A variant of numbers: a variable, a cell (at a loop counter where
  // there is one) or a member; as an operand also the one always empty.
  std::string NumberPlace(VariantScope& s) {
    if (r_.Chance(15)) {
      if (!s.loops.empty() && r_.Chance(50)) return "va[" + Pick(s.loops) + " & 3]";
      return "va[" + std::to_string(r_.Below(4)) + "]";
    }
    if (r_.Chance(8)) return r_.Chance(50) ? "ho.x" : "ho.y";
    return Pick(s.numberTargets);
  }
  std::string Number(VariantScope& s) { return r_.Chance(10) ? "te" : NumberPlace(s); }

  // The right side of a store into a variant of numbers: zav's expression
  // and the twin's V.
  Twin NumberExpression(VariantScope& s) {
    const Operator& op = kOperators[r_.Below(12)];
    const std::string o = op.c;
    const int form = r_.Below(10);
    if (form < 5) {
      const std::string a = Number(s), b = Number(s);
      return {a + " " + op.z + " " + b, "vop(" + a + ", " + b + ", " + o + ")"};
    }
    if (form < 7) {
      // A typed value on the right of the variant.
      const std::string a = Number(s);
      if (r_.Chance(60)) {
        Twin b = IntOperand(s);
        return {a + " " + op.z + " " + b.z, "vop(" + a + ", vi(" + b.c + "), " + o + ")"};
      }
      const std::string b = DoubleOperand();
      return {a + " " + op.z + " " + b, "vop(" + a + ", vf(" + b + "), " + o + ")"};
    }
    // A typed value on the left: an int takes every operator, a double the
    // arithmetic and the comparisons.
    const std::string b = Number(s);
    if (r_.Chance(60) || op.kind == OpKind::Bitwise) {
      Twin a = IntOperand(s);
      return {a.z + " " + op.z + " " + b, "vi(iop(" + a.c + ", vint(" + b + "), " + o + "))"};
    }
    const std::string a = DoubleOperand();
    if (op.kind == OpKind::Arithmetic) return {a + " " + op.z + " " + b, "vf(xop(" + a + ", " + b + ", " + o + "))"};
    return {a + " " + op.z + " " + b, "vi(xcmp(" + a + ", " + b + ", " + o + "))"};
  }

  static Twin ClampNumber(const std::string& t, const std::string& in) {
    return {in + t + " = vclamp(" + t + ");\n", in + t + " = vclamp(" + t + ");\n"};
  }

  Twin NumberStatement(VariantScope& s, const std::string& in) {
    const std::string t = NumberPlace(s);
    const bool plain = t.find_first_of("[.") == std::string::npos;
    Twin out;
    switch (r_.Below(8)) {
      case 0: {
        static const char* kCompound[][2] = {{"+=", "ADD"}, {"-=", "SUB"}, {"*=", "MUL"}};
        const int c = r_.Below(3);
        if (r_.Chance(50)) {
          const std::string b = Number(s);
          out = {in + t + " " + kCompound[c][0] + " " + b + ";\n", in + t + " = vop(" + t + ", " + b + ", " + kCompound[c][1] + ");\n"};
        } else {
          Twin b = IntOperand(s);
          out = {in + t + " " + kCompound[c][0] + " " + b.z + ";\n",
                 in + t + " = vop(" + t + ", vi(" + b.c + "), " + kCompound[c][1] + ");\n"};
        }
        break;
      }
      case 1: {
        const bool up = r_.Chance(50);
        out = {in + t + (up ? "++;\n" : "--;\n"), in + t + " = vstep(" + t + ", " + (up ? "1" : "-1") + ");\n"};
        break;
      }
      case 2:
        if (plain && r_.Chance(50)) return {in + "unset(" + t + ");\n", in + t + " = ve();\n"};
        {
          const std::string b = r_.Chance(50) ? Number(s) : "te";
          out = {in + t + " = " + b + ";\n", in + t + " = " + b + ";\n"};
        }
        break;
      case 3: {
        // Texts compared: the truth, or nothing where both are empty.
        const std::string a = Pick(s.texts);
        const bool eq = r_.Chance(50);
        const std::string b = r_.Chance(60) ? Pick(s.texts) : "\"ab\"";
        const std::string cb = b[0] == '"' ? "vt(" + b + ")" : b;
        return {in + t + " = " + a + (eq ? " == " : " != ") + b + ";\n",
                in + t + " = vop(" + a + ", " + cb + ", " + (eq ? "EQ" : "NE") + ");\n"};
      }
      default: {
        Twin e = NumberExpression(s);
        out = {in + t + " = " + e.z + ";\n", in + t + " = " + e.c + ";\n"};
      }
    }
    Add(&out, ClampNumber(t, in));
    return out;
  }

  // A typed int or the typed double given an operation with a variant on
  // its right.
  Twin TypedStatement(VariantScope& s, const std::string& in) {
    const std::string b = Number(s);
    if (r_.Chance(65)) {
      const std::string t = r_.Chance(50) ? "i0" : "i1";
      const Operator& op = kOperators[r_.Below(12)];
      Twin a = IntOperand(s);
      return {in + t + " = " + a.z + " " + op.z + " " + b + ";\n", in + t + " = iop(" + a.c + ", vint(" + b + "), " + op.c + ");\n"};
    }
    const Operator& op = kOperators[r_.Below(3)];
    const std::string a = DoubleOperand();
    Twin out = {in + "x0 = " + a + " " + op.z + " " + b + ";\n", in + "x0 = xop(" + a + ", " + b + ", " + op.c + ");\n"};
    Add(&out, ClampPlace("x0", "x0", in));
    return out;
  }

  std::string TextLiteral() {
    static const char* kTexts[] = {"\"ab\"", "\"x\"", "\"\"", "\"q-\"", "\"zz\""};
    return kTexts[r_.Below(5)];
  }

  Twin TextStatement(VariantScope& s, const std::string& in) {
    const std::string t = Pick(s.textTargets);
    Twin out;
    switch (r_.Below(6)) {
      case 0:
        if (r_.Chance(40)) return {in + "unset(" + t + ");\n", in + t + " = ve();\n"};
        {
          const std::string l = TextLiteral();
          out = {in + t + " = " + l + ";\n", in + t + " = vt(" + l + ");\n"};
        }
        break;
      case 1: {
        // A typed text on the left: the variant read as text.
        const std::string l = TextLiteral(), b = Pick(s.texts);
        out = {in + t + " = " + l + " + " + b + ";\n", in + "{ char c_[600]; snprintf(c_, sizeof c_, \"%s%s\", " + l + ", vstr(" + b + ")); " + t + " = vt(c_); }\n"};
        break;
      }
      case 2: {
        const std::string a = Pick(s.texts);
        const std::string l = TextLiteral();
        out = {in + t + " = " + a + " + " + l + ";\n", in + t + " = vop(" + a + ", vt(" + l + "), ADD);\n"};
        break;
      }
      case 3: {
        const std::string b = r_.Chance(70) ? Pick(s.texts) : "te";
        out = {in + t + " += " + b + ";\n", in + t + " = vop(" + t + ", " + b + ", ADD);\n"};
        break;
      }
      default: {
        const std::string a = Pick(s.texts), b = r_.Chance(80) ? Pick(s.texts) : "te";
        out = {in + t + " = " + a + " + " + b + ";\n", in + t + " = vop(" + a + ", " + b + ", ADD);\n"};
      }
    }
    out.z += in + t + " = tcap(" + t + ");\n";
    out.c += in + t + " = tcap(" + t + ");\n";
    return out;
  }

  // A value written as text: a variant by print, or variants and ints by
  // printf or s_Print.
  Twin PrintStatement(VariantScope& s, const std::string& in) {
    if (r_.Chance(40)) {
      const std::string v = r_.Chance(60) ? Number(s) : Pick(s.texts);
      return {in + "print \"\" + " + v + " + \"|\\n\";\n", in + "{ char b_[1400]; printf(\"%s|\\n\", vtext(b_, " + v + ")); }\n"};
    }
    std::string zf, zargs, cbody;
    const int n = 1 + r_.Below(4);
    for (int i = 0; i < n; ++i) {
      const bool typed = r_.Chance(20);
      const std::string v = typed ? Pick(s.ints) : r_.Chance(60) ? Number(s) : Pick(s.texts);
      const int d = r_.Below(typed ? 3 : 4);
      static const char* kZ[] = {"%d", "%i", "%h", "%s"};
      const char letter = "dihs"[d];
      zf += std::string(i > 0 ? "," : "") + kZ[d];
      zargs += ", " + v;
      if (i > 0) cbody += " plit(&p_, \",\");";
      cbody += typed ? std::string(" pint(&p_, '") + letter + "', " + v + ");"
                     : " pval(&p_, " + std::to_string(i + 1) + ", '" + letter + "', " + v + ");";
    }
    if (r_.Chance(30)) {
      return {in + "s0 = s_Print(\"<" + zf + ">\"" + zargs + ");\n" + in + "print s0 + \"\\n\";\n",
              in + "{ P p_ = {{0}}; plit(&p_, \"<\");" + cbody + " plit(&p_, \">\"); preport(&p_, \"s_Print\", 2, \"\"); " +
                  "snprintf(s0, sizeof s0, \"%s\", p_.o); }\n" + in + "printf(\"%s\\n\", s0);\n"};
    }
    return {in + "printf(0, \"[" + zf + "]\"" + zargs + ");\n",
            in + "{ P p_ = {{0}}; plit(&p_, \"[\");" + cbody + " plit(&p_, \"]\"); printf(\"%s\", p_.o); " +
                "preport(&p_, \"printf\", 3, \"\\r\\n\"); printf(\"\\n\"); }\n"};
  }

  // A block that declares one of the function's block names, with or
  // without a value, then works with it.
  Twin DeclarationBlock(VariantScope& s, int budget, const std::string& in) {
    const int which = r_.Below(3);
    BlockName& b = s.blockNames[which];
    const bool first = !b.declared;
    const bool value = r_.Chance(50);
    const std::string inner = in + "   ";
    Twin out = {in + "{\n", in + "{\n"};
    switch (which) {
      case 0:
        if (value) {
          Twin a = IntOperand(s);
          const std::string v = Number(s);
          Add(&out, {inner + "int b0 = " + a.z + " + " + v + ";\n", inner + "b0 = iop(" + a.c + ", vint(" + v + "), ADD);\n"});
        } else {
          Add(&out, {inner + "int b0;\n", first && !s.loops.empty() ? inner + "b0 = 0;\n" : ""});
        }
        break;
      case 1:
        if (value) {
          Twin e = NumberExpression(s);
          Add(&out, {inner + "variant b1 = " + e.z + ";\n", inner + "b1 = " + e.c + ";\n"});
          Add(&out, ClampNumber("b1", inner));
        } else {
          Add(&out, {inner + "variant b1;\n", first && !s.loops.empty() ? inner + "b1 = ve();\n" : ""});
        }
        break;
      default:
        if (value) {
          const std::string v = r_.Chance(50) ? Number(s) : Pick(s.texts);
          Add(&out, {inner + "string b2 = \"s\" + " + v + ";\n",
                     inner + "{ char b_[1400]; snprintf(b2, sizeof b2, \"s%s\", vtext(b_, " + v + ")); }\n"});
        } else {
          Add(&out, {inner + "string b2;\n", first && !s.loops.empty() ? inner + "b2[0] = 0;\n" : ""});
        }
    }
    if (first) {
      b.declared = true;
      if (which == 0) s.ints.push_back("b0");
      if (which == 1) s.numberTargets.push_back("b1");
    }
    Add(&out, ShowBlockNames(s, inner));
    if (budget > 1) Add(&out, Block(s, budget / 2, inner));
    Add(&out, {in + "}\n", in + "}\n"});
    return out;
  }

  // What the declared block names hold.
  static Twin ShowBlockNames(const VariantScope& s, const std::string& in) {
    Twin out = {in + "print \"b\"", in + "{ char b_[1400]; printf(\"b"};
    std::string cargs;
    if (s.blockNames[0].declared) {
      out.z += " + \" \" + b0";
      out.c += " %lld";
      cargs += ", b0";
    }
    if (s.blockNames[1].declared) {
      out.z += " + \" \" + b1";
      out.c += " %s";
      cargs += ", vtext(b_, b1)";
    }
    if (s.blockNames[2].declared) {
      out.z += " + \" \" + b2";
      out.c += " %s";
      cargs += ", b2";
    }
    out.z += " + \"\\n\";\n";
    out.c += "\\n\"" + cargs + "); }\n";
    return out;
  }

  Twin Condition(VariantScope& s) {
    Twin a = Both(Pick(s.ints));
    Twin b = IntOperand(s);
    static const char* kCompare[] = {"<", ">", "==", "!="};
    return Join(a, kCompare[r_.Below(4)], b);
  }

  Twin Statement(VariantScope& s, int budget, const std::string& in) {
    const bool nest = budget > 1 && s.depth < 3;
    switch (r_.Below(nest ? 16 : 12)) {
      case 0:
      case 1:
      case 2:
      case 3: return NumberStatement(s, in);
      case 4:
      case 5: return TextStatement(s, in);
      case 6: return TypedStatement(s, in);
      case 7:
      case 8: return PrintStatement(s, in);
      case 9:
        if (s.calls > 0) {
          const std::string f = "f" + std::to_string(r_.Below(s.calls));
          const std::string t = r_.Chance(50) ? "i0" : "i1";
          Twin a = IntOperand(s);
          if (frames_) {
            const std::string r = "n" + std::to_string(r_.Below(4));
            return {in + t + " = " + f + "(w0, " + a.z + ", " + r + ", q0);\n",
                    in + t + " = " + f + "(7, " + a.c + ", &" + r + ", -2);\n"};
          }
          return {in + t + " = " + f + "(" + a.z + ");\n", in + t + " = " + f + "(" + a.c + ");\n"};
        }
        return NumberStatement(s, in);
      case 10:
      case 11: return DeclarationBlock(s, budget, in);
      case 12: {
        Twin c = Condition(s);
        ++s.depth;
        Twin body = Block(s, budget / 2, in + "   ");
        // Made only when written: its declarations count from there on.
        const bool withElse = r_.Chance(50);
        Twin other = withElse ? Block(s, budget / 2, in + "   ") : Twin{};
        --s.depth;
        return IfElse(in, c, body, withElse ? &other : nullptr);
      }
      default: {
        if (s.counters >= 2) return DeclarationBlock(s, budget, in);
        const std::string k = "k" + std::to_string(s.counters++);
        const std::string n = std::to_string(1 + r_.Below(3));
        ++s.depth;
        s.loops.push_back(k);
        Twin body = Block(s, budget / 2, in + "   ");
        s.loops.pop_back();
        --s.depth;
        --s.counters;
        return r_.Chance(50) ? ForLoop(in, k, n, body) : WhileLoop(in, k, n, body);
      }
    }
  }

  Twin Block(VariantScope& s, int budget, const std::string& in) {
    Twin out;
    const int n = 1 + r_.Below(3);
    for (int i = 0; i < n; ++i) Add(&out, Statement(s, budget, in));
    return out;
  }

  static void Globals(VariantScope& s) {
    s.numberTargets = {"n0", "n1", "n2", "n3"};
    s.texts = {"t0", "t1"};
    s.textTargets = {"t0", "t1"};
    s.ints = {"i0", "i1"};
  }

  // The frame: two variants (the first starts empty), the block names
  // (declared by the twin only) and the loop counters; with frames_ the
  // narrow locals around them and the text, array and object after them.
  Twin Locals(VariantScope& s, const std::string& in, const std::string& second) const {
    for (const char* v : {"m0", "m1"}) s.numberTargets.push_back(v);
    Twin out = {in + "variant m0;\n" + in + "variant m1 = " + second + ";\n" + in + "int k0, k1;\n",
                in + "V m0 = ve();\n" + in + "V m1 = vi(" + second + ");\n" + in + "long long k0 = 0, k1 = 0;\n" + in +
                    "long long b0 = 0;\n" + in + "V b1 = ve();\n" + in + "char b2[1400] = \"\";\n" + in +
                    "(void)k0; (void)k1; (void)b0; (void)b1; (void)b2;\n"};
    if (!frames_) return out;
    out.z = in + "WORD l0 = 300;\n" + in + "variant m0;\n" + in + "DWORD l1 = 70000;\n" + in + "variant m1 = " +
            second + ";\n" + in + "SDWORD l2 = -5;\n" + in + "BYTE l3 = 200;\n" + in + "string l4 = \"w\";\n" + in +
            "WORD l5 = 9;\n" + in + "int la[2];\n" + in + "DWORD l6 = 1;\n" + in + "H lo = new H;\n" + in +
            "int k0, k1;\n";
    return out;
  }

  // What the frame's variables hold at the end.
  Twin LocalsLeft(const std::string& in) const {
    Twin out = {in + "print \"\" + m0 + \"|\" + m1 + \"\\n\";\n",
                in + "{ char b_[1400], c_[1400]; printf(\"%s|%s\\n\", vtext(b_, m0), vtext(c_, m1)); }\n"};
    if (!frames_) return out;
    out.z += in + "la[1] = l1 + l5;\n" + in + "lo.x = m1;\n" + in + "l4 += \"x\";\n" + in +
             "print \"\" + l0 + \"|\" + l2 + \"|\" + l3 + \"|\" + l6 + \"|\" + la[1] + \"|\" + lo.x + \"|\" + l4 + \"\\n\";\n";
    out.c += in + "{ char b_[1400]; printf(\"300|-5|200|1|70009|%s|wx\\n\", vtext(b_, m1)); }\n";
    return out;
  }

  // f<index>(p0): writes globals, calls the functions before it.
  Twin Function(int index) {
    VariantScope s;
    Globals(s);
    s.ints.push_back("p0");
    s.calls = index;
    const std::string name = "f" + std::to_string(index);
    Twin out = {"int " + name + "(int p0)\n{\n", "long long " + name + "(long long p0)\n{\n"};
    if (frames_) {
      out = {"int " + name + "(WORD w, int p0, variant &r, SDWORD q)\n{\n",
             "long long " + name + "(long long w, long long p0, V* r, long long q)\n{\n"};
    }
    Add(&out, Locals(s, "   ", "p0"));
    if (frames_) {
      // The by-reference variant and the narrow parameters, read and
      // written before the body.
      Add(&out, {"   r = r + p0;\n   r = vclamp(r);\n   m0 = r + w + q;\n   m0 = vclamp(m0);\n",
                 "   *r = vop(*r, vi(p0), ADD);\n   *r = vclamp(*r);\n   m0 = vop(vop(*r, vi(w), ADD), vi(q), ADD);\n"
                 "   m0 = vclamp(m0);\n"});
    }
    for (int i = 0; i < 2; ++i) Add(&out, Block(s, 5, "   "));
    Add(&out, LocalsLeft("   "));
    Twin r = IntOperand(s);
    out.z += "   return p0 + " + r.z + ";\n}\n";
    out.c += "   return (long long)((unsigned long long)p0 + (unsigned long long)" + r.c + ");\n}\n";
    return out;
  }

  Twin MainFunction(int functions) {
    VariantScope s;
    Globals(s);
    s.calls = functions;
    Twin out = {"void tmain()\n{\n", "static void tmain(void)\n{\n"};
    Add(&out, Locals(s, "   ", "7"));
    for (int i = 0; i < 4; ++i) Add(&out, Block(s, 7, "   "));
    Add(&out, LocalsLeft("   "));
    out.z += "}\n";
    out.c += "}\n";
    return out;
  }

  static Twin Report() {
    return {"void report()\n{\n"
            "   print \"\" + n0 + \"|\" + n1 + \"|\" + n2 + \"|\" + n3 + \"|\" + t0 + \"|\" + t1 + \"|\" + te + \"\\n\";\n"
            "   print \"\" + i0 + \" \" + i1 + \" \" + x0 + \" \" + s0 + \"\\n\";\n"
            "   printf(0, \"%d %i %h %s %d %s %d %s\", n0, n1, n2, n3, t0, t0, t1, t1);\n"
            "   print \"\" + va[0] + \"|\" + va[1] + \"|\" + va[2] + \"|\" + va[3] + \"|\" + ho.x + \"|\" + ho.y + \"\\n\";\n}\n",
            "static void report(void)\n{\n   char b[7][1400];\n"
            "   printf(\"%s|%s|%s|%s|%s|%s|%s\\n\", vtext(b[0], n0), vtext(b[1], n1), vtext(b[2], n2), vtext(b[3], n3), "
            "vtext(b[4], t0), vtext(b[5], t1), vtext(b[6], te));\n"
            "   printf(\"%lld %lld %s %s\\n\", i0, i1, fs(b[0], x0), s0);\n"
            "   { P p_ = {{0}}; pval(&p_, 1, 'd', n0); plit(&p_, \" \"); pval(&p_, 2, 'i', n1); plit(&p_, \" \"); "
            "pval(&p_, 3, 'h', n2); plit(&p_, \" \"); pval(&p_, 4, 's', n3); plit(&p_, \" \"); pval(&p_, 5, 'd', t0); "
            "plit(&p_, \" \"); pval(&p_, 6, 's', t0); plit(&p_, \" \"); pval(&p_, 7, 'd', t1); plit(&p_, \" \"); "
            "pval(&p_, 8, 's', t1); printf(\"%s\", p_.o); preport(&p_, \"printf\", 3, \"\\r\\n\"); printf(\"\\n\"); }\n"
            "   printf(\"%s|%s|%s|%s|%s|%s\\n\", vtext(b[0], va[0]), vtext(b[1], va[1]), vtext(b[2], va[2]), vtext(b[3], va[3]), "
            "vtext(b[4], ho.x), vtext(b[5], ho.y));\n}\n"};
  }

  Random r_;
  bool frames_;
};

}  // namespace

ProgramTwins GenerateVariantProgram(uint64_t seed) { return VariantGenerator(seed).Program(); }

}  // namespace zav::difftest
