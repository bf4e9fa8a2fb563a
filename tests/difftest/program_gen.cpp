/*
 * Builds a random program twice from one seed, as a ZAV script and as a C program that should
 * print the same text. Generating methods return a pair of fragments, z for the script and c for
 * C, made from the same random draws, so the two sides grow in step from expressions to
 * statements, blocks and functions. A Scope tells these methods which names and calls the function
 * being written may use. Functions are emitted callee first, after a fixed prelude on each side,
 * and tmain comes last and prints the final state. Seeds from certain thresholds upward go to
 * other generators instead.
 */
#include "program_gen.h"
#include "program_parts.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace zav::difftest {

namespace {

// Globals and helpers that generated code relies on; each has a counterpart in kCPrelude that must
// compute the same values, so change both together. sdiv and smod avoid a zero divisor and the -1
// that overflows with the lowest int. f2int gives 0 for a value out of range, and for a NaN, which
// fails both comparisons. fp turns a float into whole thousandths: fp(2.25) is 2250. rec stops
// outside 1 .. 8: rec(2, 1) becomes rec(1, 5) + 1, then rec(0, 16) + 2, which is 18.
constexpr const char* kZavPrelude =
    "int ga[8];\n"
    "float gaf[8];\n"
    "int64 gl[8];\n"
    "int gi0 = 3, gi1 = -7, gi2 = 11, gi3 = 0;\n"
    "float gf0 = 1.5, gf1 = -2.25, gf2 = 0.125;\n"
    "double gd[8];\n"
    "double gm[8][8];\n"
    "string gs0 = \"\";\n"
    "string gs1 = \"a\";\n"
    "string gsa[4];\n"
    "gsa[0] = \"\"; gsa[1] = \"\"; gsa[2] = \"\"; gsa[3] = \"\";\n"
    "class Box { string s; int n; float f; }\n"
    "Box gb = new Box;\n"
    "int sdiv(int a, int b) { if (b == 0 || b == -1) return a; return a / b; }\n"
    "int smod(int a, int b) { if (b == 0 || b == -1) return 0; return a % b; }\n"
    "int f2int(float f) { if (f > -1000000000000.0 && f < 1000000000000.0) return (int)f; return 0; }\n"
    "int fp(float f) { return f2int(f * 1000); }\n"
    "int rec(int n, int a) { if (n <= 0 || n > 8) return a; return rec(n - 1, a * 3 + n) + 1; }\n";

// Here int and int64 are both long long and float is double, so the arithmetic has the same width
// whichever script type was drawn. Strings are fixed arrays of 2048 bytes, which is why
// TextStatement has to limit their length. shr takes its left operand as unsigned, so zeros and
// not copies of the sign come in from the left: shr(-1, 1) is 9223372036854775807.
constexpr const char* kCPrelude =
    "#include <stdio.h>\n"
    "#include <string.h>\n"
    "double gd[8];\n"
    "double gm[8][8];\n"
    "char gs0[2048] = \"\";\n"
    "char gs1[2048] = \"a\";\n"
    "char gsa[4][2048];\n"
    "struct Box { char s[2048]; long long n; double f; } gb;\n"
    // The text of a sum built from the old text: a piece may be the text
    // itself, as it was before the statement.
    "static void scat(char* d, const char* a, const char* b) { char t[4096]; snprintf(t, sizeof t, \"%s%s%s\", d, a, b); "
    "strcpy(d, t); }\n"
    "long long ga[8];\n"
    "double gaf[8];\n"
    "long long gl[8];\n"
    "long long gi0 = 3, gi1 = -7, gi2 = 11, gi3 = 0;\n"
    "double gf0 = 1.5, gf1 = -2.25, gf2 = 0.125;\n"
    "long long sdiv(long long a, long long b) { if (b == 0 || b == -1) return a; return a / b; }\n"
    "long long smod(long long a, long long b) { if (b == 0 || b == -1) return 0; return a % b; }\n"
    "long long f2int(double f) { if (f > -1000000000000.0 && f < 1000000000000.0) return (long long)f; "
    "return 0; }\n"
    "long long fp(double f) { return f2int(f * 1000); }\n"
    "long long rec(long long n, long long a) { if (n <= 0 || n > 8) return a; return rec(n - 1, a * 3 + n) + 1; }\n"
    "static long long shr(unsigned long long a, long long n) { return (long long)(a >> n); }\n";

// The class of the objects made and replaced by whole-statement
// assignments: its destructor counts the objects released, which the
// program prints at its end.
constexpr const char* kZavCell =
    "int gdrop = 0;\n"
    "class Cell { int n; float f; string s; }\n"
    "Cell::~Cell() { gdrop = gdrop + 1; }\n"
    "Cell gc = new Cell;\n"
    "Cell mkcell(int n, float f)\n{\n"
    "   Cell c = new Cell;\n"
    "   if (!(f > -1000000.0 && f < 1000000.0)) f = 0.5;\n"
    "   c.n = n * 3 + 1;\n"
    "   c.f = f;\n"
    "   c.s = \"m\" + (n & 15);\n"
    "   return c;\n}\n";

// A C struct has no destructor, so nothing here counts released objects: the statements that
// replace a Cell and the end of each procedure raise gdrop by hand. mkcell must match the script's
// version line by line. A NaN fails both comparisons and becomes 0.5, and the mask keeps the
// number in the text within 0 .. 15, so n = 20 gives c.n = 61 and the text m4.
constexpr const char* kCCell =
    "long long gdrop = 0;\n"
    "struct Cell { long long n; double f; char s[2048]; } gc;\n"
    "static struct Cell mkcell(long long n, double f)\n{\n"
    "   struct Cell c;\n"
    "   memset(&c, 0, sizeof c);\n"
    "   if (!(f > -1000000.0 && f < 1000000.0)) f = 0.5;\n"
    "   c.n = n * 3 + 1;\n"
    "   c.f = f;\n"
    "   snprintf(c.s, sizeof c.s, \"m%lld\", n & 15);\n"
    "   return c;\n}\n";

// What the function being written may use.
struct Scope {
  std::vector<std::string> ints;    // readable int variables
  std::vector<std::string> floats;  // readable float variables
  // The names a statement may assign. Loop counters and the scratch variables lq and lr are left
  // out, so no generated body can change the counter of a loop around it.
  std::vector<std::string> intTargets;
  std::vector<std::string> floatTargets;
  // A pure function gets its own index here, so it can call just those written before it; that
  // rules out endless recursion among them. Zero means no call may be drawn, and callers test for
  // it before PureCall.
  int pureCalls = 0;    // pure functions pure0 .. pureN-1 may be called
  // Set to a procedure's own index for the same reason as above: proc0 calls no procedure, proc1
  // may call proc0.
  int procCalls = 0;    // procedures proc0 .. procN-1 may be called (statements only)
  // Also decides whether the function may print. Where it is false, statements that would print or
  // store into a global assign to a parameter or local instead.
  bool writesGlobals = false;
  // Goes up and is not given back when a loop ends, so nested loops cannot share a counter.
  // Whoever takes one checks for fewer than six first, because Locals declares k0 .. k5.
  int loopCounter = 0;  // loop variables k0 .. taken so far
  // Statement opens no further block of any kind once this reaches two, which bounds how often the
  // innermost statements run.
  int loopDepth = 0;
  std::vector<std::string> loops;  // the counters of the loops around, each within 0 .. 3
  std::vector<std::string> texts;  // readable string variables
  std::vector<std::string> textTargets;
  bool leafCalls = false;  // the leaf functions and their recursive callers may be called
  // When set, Locals must declare lc, lv, lq and lr, as the statements drawn later name them
  // without any further check.
  bool cells = false;      // the frame holds the Cell lc and the int array lv
};

// The rule behind every method here is that z and c must yield the same value although the
// languages differ in widths, conversions and order of evaluation. Expressions come out bracketed,
// as calls, casts, names or literals, so that callers can put them beside an operator. Depth and
// budget arguments shrink on the way down and make the random recursion end.
class Generator {
 public:
  explicit Generator(uint64_t seed) : r_(seed) {}

  // The order of the steps carries information: leaves_ must be filled before the recursive
  // functions and before the other functions ask whether leaf calls are allowed, and cells_ must
  // be settled before the procedures and tmain are written. It also puts each function's
  // definition ahead of its callers, which the C side needs.
  ProgramTwins Program() {
    ProgramTwins out;
    out.zav = kZavPrelude;
    out.c = kCPrelude;
    // A share of the programs adds functions of numbers alone that call
    // nothing (leaves), recursive functions that call them, and objects
    // of a class with a destructor, made and replaced by assignments.
    if (r_.Chance(65)) {
      // Gives two to five leaves, followed by one or two recursive functions. At least one leaf
      // must exist before LeafRecursion runs, since LeafCall needs a leaf to choose.
      const int leaves = 2 + r_.Below(4);
      for (int i = 0; i < leaves; ++i) Append(&out, LeafFunction(i));
      const int recs = 1 + r_.Below(2);
      for (int i = 0; i < recs; ++i) Append(&out, LeafRecursion(i));
    }
    if (r_.Chance(50)) {
      // The flag and the class text belong together: with the flag set, later functions name Cell,
      // gc and gdrop, which exist only if this text was appended.
      cells_ = true;
      Append(&out, {kZavCell, kCCell});
    }
    // Two or three pure functions, then one or two procedures. The counts are passed on so that
    // later functions know which numbers can be called.
    const int pures = 2 + r_.Below(2);
    for (int i = 0; i < pures; ++i) Append(&out, PureFunction(i));
    const int procs = 1 + r_.Below(2);
    for (int i = 0; i < procs; ++i) Append(&out, Procedure(i, pures));
    Append(&out, MainFunction(pures, procs));
    return out;
  }

 private:
  static void Append(ProgramTwins* out, const Twin& t) { AddTo(out, t); }

  std::string Pick(const std::vector<std::string>& v) { return PickFrom(r_, v); }

  // An int constant; the C twin's is a long long (a plain C constant is
  // a 32-bit int, whose shifts and products would wrap at 32 bits).
  Twin IntConst() {
    const std::string v = SmallInt();
    return {v, v + "LL"};
  }

  std::string SmallInt() {
    // The list mixes large magnitudes with values near 8 and 16 bit limits to reach wrapping and
    // narrowing. The lowest entry is one above the 64-bit minimum, since in C the minimum would be
    // a minus applied to a literal too large for a long long. The bound in the draw below must
    // equal the number of entries.
    static const char* kSpecial[] = {"9223372036854775807", "-9223372036854775807", "4611686018427387904",
                                     "65535", "-65536", "255", "-1", "0", "1", "-6600000000000000000",
                                     "300", "1000"};
    if (r_.Chance(8)) return kSpecial[r_.Below(12)];
    // The usual case, a number from -20 to 20. It can start with a minus sign, which is why
    // callers that put a unary operator in front look at the first character.
    return std::to_string(r_.Below(41) - 20);
  }

  std::string FloatConst() {
    // Each of these is exact in binary, so both programs start from identical bits and no
    // difference can come from reading a decimal literal.
    static const char* kValues[] = {"0.5", "1.5", "2.25", "-0.75", "3.0", "-1.25", "0.0", "4.5", "-3.5"};
    return kValues[r_.Below(9)];
  }

  // A subscript: a variable or a constant, or a deeper expression.
  Twin Index(Scope& s, int depth) {
    // The mask maps any int into 0 .. 7, negative ones too: -5 & 7 is 3. At depth zero the
    // subscript is built without calling Int, which matters because Int at depth zero may itself
    // ask for an array element; calling back would let the two recurse without a bound.
    if (depth <= 0) return Wrap("(", r_.Chance(70) ? Both(Pick(s.ints)) : IntConst(), " & 7)");
    return Wrap("(", Int(s, depth), " & 7)");
  }

  // An int expression of at most the depth.
  Twin Int(Scope& s, int depth) {
    // Depth zero, or one draw in five, ends the expression with a constant, an array element or a
    // variable. Because of the early end, a depth is a limit and not the size reached.
    if (depth <= 0 || r_.Chance(20)) {
      switch (r_.Below(4)) {
        case 0: return IntConst();
        case 1: {
          Twin i = Index(s, 0);
          const char* array = r_.Chance(50) ? "ga" : "gl";
          return {std::string(array) + "[" + i.z + "]", std::string(array) + "[" + i.c + "]"};
        }
        default: return Both(Pick(s.ints));
      }
    }
    const int d = depth - 1;
    // Forms 0 to 25 have cases of their own, 26 and 27 are leaf uses, and 28 lands in the default.
    // A new case has to raise the bound too, or it is not drawn.
    switch (r_.Below(29)) {
      case 0: return Join(Int(s, d), "+", Int(s, d));
      case 1: return Join(Int(s, d), "-", Int(s, d));
      case 2: return Join(Int(s, d), "*", Int(s, d));
      case 3: return Join(Int(s, d), "&", Int(s, d));
      case 4: return Join(Int(s, d), "|", Int(s, d));
      case 5: return Join(Int(s, d), "^", Int(s, d));
      case 6: {
        static const char* kCompare[] = {"<", "<=", ">", ">=", "==", "!="};
        return Join(Int(s, d), kCompare[r_.Below(6)], Int(s, d));
      }
      case 7: {
        static const char* kCompare[] = {"<", "<=", ">", ">=", "==", "!="};
        Twin a = Float(s, d), b = Float(s, d);
        return Join(a, kCompare[r_.Below(6)], b);
      }
      case 8: return Join(Int(s, d), "&&", Int(s, d));
      case 9: return Join(Int(s, d), "||", Int(s, d));
      case 10: return Wrap("(- ", Int(s, d), ")");
      case 11: return Wrap("(~", Int(s, d), ")");
      case 12: return Wrap("(!", Int(s, d), ")");
      case 13: {
        Twin a = Int(s, d), b = Int(s, d);
        // Division goes through the guarded helpers because the divisor is a random expression: a
        // zero, or the lowest int divided by -1, would stop the C program.
        const char* f = r_.Chance(50) ? "sdiv" : "smod";
        return Call(f, a, b);
      }
      case 14: {
        // The C twin shifts a long long: a comparison, !, && or || there
        // is a 32-bit int, whose 1 << 31 would wrap.
        Twin a = Int(s, d), n = Int(s, d);
        // The mask holds the count within 0 .. 31, as a negative count or one of 64 and more is
        // undefined in C. A count of -1 becomes 31.
        return {"(" + a.z + " << (" + n.z + " & 31))", "((long long)(" + a.c + ") << (" + n.c + " & 31))"};
      }
      case 15: {
        Twin a = Int(s, d), n = Int(s, d);
        return ShiftRight(a, n, "31");
      }
      case 16: {
        Twin c = Int(s, d), a = Int(s, d), b = Int(s, d);
        return Cond(c, a, b);
      }
      case 17: {
        Twin f = Float(s, d);
        return Wrap("f2int(", f, ")");
      }
      case 18:
        // The first pure function, and the argument scopes of procedure calls, have no pure
        // function to call; a plain sum takes the place of the call there.
        if (s.pureCalls > 0) return PureCall(s, d);
        return Join(Int(s, d), "+", Int(s, d));
      case 19: {
        // An unbracketed chain: the precedence of * over + and -.
        Twin a = Int(s, d), b = Int(s, d), c = Int(s, d);
        // With a = 1, b = 2 and c = 3 the text 1 + 2 * 3 is 7, while a parser that went strictly
        // left to right would answer 9.
        const char* op1 = r_.Chance(50) ? "+" : "-";
        return {"(" + a.z + " " + op1 + " " + b.z + " * " + c.z + ")",
                "(" + a.c + " " + op1 + " " + b.c + " * " + c.c + ")"};
      }
      case 20: {
        Twin i = Index(s, d);
        const char* array = r_.Chance(50) ? "ga" : "gl";
        return {std::string(array) + "[" + i.z + "]", std::string(array) + "[" + i.c + "]"};
      }
      case 21: {
        // A unary operand right after a binary operator, unbracketed.
        static const char* kOps[] = {"+", "-", "*", "&", "|", "^", "<", ">=", "==", "&&", "||"};
        static const char* kUnary[] = {"-", "~", "!", "- -", "+"};
        const char* op = kOps[r_.Below(11)];
        const char* u = kUnary[r_.Below(5)];
        Twin a = Int(s, d), b = Int(s, 0);
        // A negative constant keeps a blank after a minus: "--" would be a
        // decrement.
        const std::string gap = b.z[0] == '-' ? " " : "";
        // With the operator *, the unary minus and the constant -5, this gives a * - -5 in the
        // script and the same with the LL suffix in C. Testing b.z alone is enough, as both texts
        // start with the same character.
        return {"(" + a.z + " " + op + " " + u + gap + b.z + ")", "(" + a.c + " " + op + " " + u + gap + b.c + ")"};
      }
      case 22: {
        // A cast of a float: out of range it is the lowest int in both.
        Twin f = Float(s, d);
        return {"(int)(" + f.z + ")", "((long long)(" + f.c + "))"};
      }
      case 23: {
        // A bracketed call on the left of an operator whose right operand
        // is a call.
        if (s.pureCalls == 0) return Join(Int(s, d), "-", Int(s, d));
        // Each call brings three arguments of its own, so one more level is taken off here to hold
        // down the size of an expression with two calls in it. The lower limit keeps the depth
        // from going negative.
        Twin a = PureCall(s, d - 1 > 0 ? d - 1 : 0), b = PureCall(s, d - 1 > 0 ? d - 1 : 0);
        static const char* kOps[] = {"+", "-", "*", "<", "^"};
        return Join(Wrap("(", a, ")"), kOps[r_.Below(5)], b);
      }
      case 24: {
        // An int and a float compared: the int is widened.
        static const char* kCompare[] = {"<", "<=", ">", ">=", "==", "!="};
        Twin a = Int(s, d), b = Float(s, d);
        return Join(a, kCompare[r_.Below(6)], b);
      }
      case 25: {
        // Recursion.
        Twin n = Int(s, d), a = Int(s, d);
        // The mask gives a first argument of 0 .. 7, inside the range that rec counts down from,
        // so a call goes at most seven levels further before it returns.
        return {"rec(" + n.z + " & 7, " + a.z + ")", "rec(" + n.c + " & 7, " + a.c + ")"};
      }
      case 26:
      case 27:
        if (s.leafCalls) return LeafUse(s, d);
        return Wrap("(", Int(s, d), ")");
      default: return Wrap("(", Int(s, d), ")");
    }
  }

  // The variables of a leaf function: its parameters and locals.
  struct LeafScope {
    // Unlike Scope, the leaf scope has no separate list of targets: LeafStatement assigns to the
    // names in these lists, parameters included.
    std::vector<std::string> ints;
    std::vector<std::string> reals;
    int counters = 0;  // loop counters w0 .. taken so far
  };

  // An int expression of a leaf: numbers and its variables, no call (a
  // guarded division is written out in place).
  Twin LeafInt(LeafScope& s, int depth) {
    if (depth <= 0 || r_.Chance(20)) {
      if (r_.Chance(25)) return IntConst();
      // The list must hold a name by now. LeafFunction sees to that by making the first local an
      // int when no parameter is one.
      return Both(Pick(s.ints));
    }
    const int d = depth - 1;
    static const char* kOps[] = {"+", "-", "*", "&", "|", "^", "<", "<=", ">", ">=", "==", "!=", "&&", "||"};
    switch (r_.Below(10)) {
      case 0: return Wrap("(- ", LeafInt(s, d), ")");
      case 1: return Wrap("(!", LeafInt(s, d), ")");
      case 2: {
        Twin c = LeafInt(s, d), a = LeafInt(s, d), b = LeafInt(s, d);
        return Cond(c, a, b);
      }
      case 3: {
        static const char* kCompare[] = {"<", "<=", ">", ">=", "==", "!="};
        return Join(LeafReal(s, d), kCompare[r_.Below(6)], LeafReal(s, d));
      }
      case 4: {
        // The divisor is a plain variable because it is written out three times, and a is written
        // twice; nothing in a leaf expression has a side effect, so the repeats are harmless. With
        // a = 7 the result is 3 for a divisor of 2, and 7 itself for a divisor of 0 or -1 under
        // either operator.
        const std::string b = Pick(s.ints);
        Twin a = LeafInt(s, d);
        const char* op = r_.Chance(50) ? "/" : "%";
        const std::string z = "((" + b + " == 0 || " + b + " == -1) ? " + a.z + " : " + a.z + " " + op + " " + b + ")";
        const std::string c = "((" + b + " == 0 || " + b + " == -1) ? " + a.c + " : " + a.c + " " + op + " " + b + ")";
        return {z, c};
      }
      case 5: {
        // A double taken as an int only within range.
        Twin f = LeafReal(s, d);
        // The range test comes before the cast, since converting an out-of-range double to an
        // integer is undefined in C. A NaN fails the comparisons and gives 7 as well.
        return {"((" + f.z + ") > -1000000000000.0 && (" + f.z + ") < 1000000000000.0 ? (int)(" + f.z + ") : 7)",
                "((" + f.c + ") > -1000000000000.0 && (" + f.c + ") < 1000000000000.0 ? (long long)(" + f.c + ") : 7)"};
      }
      case 6: {
        Twin a = LeafInt(s, d), n = LeafInt(s, 0);
        return {"(" + a.z + " << (" + n.z + " & 31))", "((long long)(" + a.c + ") << (" + n.c + " & 31))"};
      }
      default: return Join(LeafInt(s, d), kOps[r_.Below(14)], LeafInt(s, d));
    }
  }

  Twin LeafReal(LeafScope& s, int depth) {
    if (depth <= 0 || r_.Chance(25)) {
      // A leaf may have no double at all, so the empty list is tested before a name is picked from
      // it.
      if (r_.Chance(30) || s.reals.empty()) return Both(FloatConst());
      return Both(Pick(s.reals));
    }
    const int d = depth - 1;
    switch (r_.Below(6)) {
      case 0: return Join(LeafReal(s, d), "+", LeafReal(s, d));
      case 1: return Join(LeafReal(s, d), "-", LeafReal(s, d));
      case 2: return Join(LeafReal(s, d), "*", LeafReal(s, d));
      // The divisor is a non-zero power of two, plain or negated, so the division cannot produce
      // an infinity from a finite value and in the normal range only shifts the exponent.
      case 3: return Join(LeafReal(s, d), "/", Both(r_.Chance(50) ? "2.0" : "-4.0"));
      case 4: {
        Twin c = LeafInt(s, d), a = LeafReal(s, d), b = LeafReal(s, d);
        return Cond(c, a, b);
      }
      default: return Join(LeafReal(s, d), r_.Chance(50) ? "+" : "*", Wrap("(", LeafInt(s, d), " & 1023)"));
    }
  }

  Twin LeafStatement(LeafScope& s, int budget, const std::string& in) {
    // Without budget only the two assignment forms remain, which ends the recursion through
    // LeafBlock. Otherwise form 2 is an if, and forms 3 and 4 are loops.
    const int form = budget <= 0 ? r_.Below(2) : r_.Below(5);
    switch (form) {
      case 0:
      case 1: {
        if (form == 1 && !s.reals.empty()) {
          const std::string v = Pick(s.reals);
          // The clamp follows the store at once, so the next expression that reads the variable
          // starts from a limited value. Repeated products inside a loop would otherwise grow
          // towards infinity.
          Twin e = LeafReal(s, 2), clamp = ClampFloat(v, in);
          return {in + v + " = " + e.z + ";\n" + clamp.z, in + v + " = " + e.c + ";\n" + clamp.c};
        }
        const std::string v = Pick(s.ints);
        Twin e = LeafInt(s, 2);
        return {in + v + " = " + e.z + ";\n", in + v + " = " + e.c + ";\n"};
      }
      case 2: {
        Twin c = LeafInt(s, 2), body = LeafBlock(s, budget - 1, in + "   ");
        Twin out = {in + "if (" + c.z + ") {\n" + body.z + in + "}", in + "if (" + c.c + ") {\n" + body.c + in + "}"};
        if (r_.Chance(50)) {
          Twin other = LeafBlock(s, budget - 1, in + "   ");
          out.z += " else {\n" + other.z + in + "}";
          out.c += " else {\n" + other.c + in + "}";
        }
        out.z += "\n";
        out.c += "\n";
        return out;
      }
      default: {
        // LeafFunction declares only w0 .. w2. Once they are taken, a call with no budget turns
        // this statement into an assignment. Counters are not reused, so an inner loop cannot
        // reset the outer one's counter.
        if (s.counters >= 3) return LeafStatement(s, 0, in);
        const std::string w = "w" + std::to_string(s.counters++);
        const std::string n = std::to_string(1 + r_.Below(5));
        Twin body = LeafBlock(s, budget - 1, in + "   ");
        if (r_.Chance(50)) {
          // The step stands at the end of the body, which works because leaf code contains no
          // continue that could jump over it. Leaf bodies start with a budget of 2, so loops nest
          // at most two deep and the innermost block runs at most 5 * 5 = 25 times for one pass
          // through the outer loop.
          return {in + w + " = 0;\n" + in + "while (" + w + " < " + n + ") {\n" + body.z + in + "   " + w + " = " + w +
                      " + 1;\n" + in + "}\n",
                  in + w + " = 0;\n" + in + "while (" + w + " < " + n + ") {\n" + body.c + in + "   " + w + " = " + w +
                      " + 1;\n" + in + "}\n"};
        }
        return {in + "for (" + w + " = 0; " + w + " < " + n + "; " + w + "++) {\n" + body.z + in + "}\n",
                in + "for (" + w + " = 0; " + w + " < " + n + "; " + w + "++) {\n" + body.c + in + "}\n"};
      }
    }
  }

  Twin LeafBlock(LeafScope& s, int budget, const std::string& in) {
    Twin out;
    const int n = 1 + r_.Below(3);
    for (int i = 0; i < n; ++i) {
      Twin st = LeafStatement(s, budget, in);
      out.z += st.z;
      out.c += st.c;
    }
    return out;
  }

  // A function of int, int64 and double parameters and locals that calls
  // nothing: its frame may lie on the machine stack. Some locals are left
  // to start at zero; some leaves have many locals.
  Twin LeafFunction(int index) {
    // The signature is recorded while the text is written, because LeafCall later needs the kind
    // of each parameter to make fitting arguments.
    Leaf leaf;
    leaf.real = r_.Chance(35);
    const int params = 1 + r_.Below(4);
    LeafScope s;
    std::string zp, cp;
    for (int i = 0; i < params; ++i) {
      // The int kind is listed twice and so is drawn half the time. The C side has two types only:
      // i and l both become long long.
      static const char kKinds[] = {'i', 'i', 'l', 'd'};
      const char kind = kKinds[r_.Below(4)];
      leaf.params += kind;
      const std::string v = "a" + std::to_string(i);
      static const char* kZ[] = {"int ", "int64 ", "double "};
      const int t = kind == 'i' ? 0 : kind == 'l' ? 1 : 2;
      zp += std::string(i ? ", " : "") + kZ[t] + v;
      cp += std::string(i ? ", " : "") + (t == 2 ? "double " : "long long ") + v;
      (t == 2 ? s.reals : s.ints).push_back(v);
    }
    const std::string name = "leaf" + std::to_string(index);
    Twin out = {std::string(leaf.real ? "double " : "int ") + name + "(" + zp + ")\n{\n",
                std::string(leaf.real ? "double " : "long long ") + name + "(" + cp + ")\n{\n"};
    // A double argument may be large: it is brought into range first.
    for (const std::string& v : s.reals) {
      Twin clamp = ClampFloat(v, "   ");
      out.z += clamp.z;
      out.c += clamp.c;
    }
    // Usually one to four locals, but in about one leaf of seven 20 to 31 of them, which makes for
    // a much larger frame.
    const int locals = r_.Chance(15) ? 20 + r_.Below(12) : 1 + r_.Below(4);
    for (int i = 0; i < locals; ++i) {
      const std::string v = "b" + std::to_string(i);
      // Without an int parameter the first local is an int, left at zero.
      const bool first = s.ints.empty();
      const bool real = !first && r_.Chance(30);
      const bool wide = !real && r_.Chance(40);
      std::string zi, ci;
      if (!first && r_.Chance(50)) {
        // The name joins the scope at the end of this pass, so an initializer can read parameters
        // and earlier locals but not the variable being declared.
        Twin e = real ? LeafReal(s, 1) : LeafInt(s, 1);
        zi = " = " + e.z;
        ci = " = " + e.c;
      } else {
        // The script's declaration stays bare, while C would leave such a local indeterminate; the
        // twin therefore writes the zero out.
        ci = " = 0";
      }
      out.z += std::string("   ") + (real ? "double " : wide ? "int64 " : "int ") + v + zi + ";\n";
      out.c += std::string("   ") + (real ? "double " : "long long ") + v + ci + ";\n";
      if (real) {
        Twin clamp = ClampFloat(v, "   ");
        out.z += clamp.z;
        out.c += clamp.c;
      }
      (real ? s.reals : s.ints).push_back(v);
    }
    // Three counters, the same number that LeafStatement checks against. They are not part of the
    // scope's lists, so the body neither reads nor assigns them as ordinary variables.
    out.z += "   int w0, w1, w2;\n";
    out.c += "   long long w0 = 0, w1 = 0, w2 = 0;\n";
    Twin body = LeafBlock(s, 2, "   ");
    out.z += body.z;
    out.c += body.c;
    // Every local counts in the result, those never written too.
    std::string sumZ, sumC;
    for (int i = 0; i < locals; ++i) {
      const std::string v = "b" + std::to_string(i);
      const bool real = std::find(s.reals.begin(), s.reals.end(), v) != s.reals.end();
      // A double adds only whether it is positive, 0 or 1, which keeps the sum an int sum in both
      // languages.
      sumZ += real ? " + (" + v + " > 0.0)" : " + " + v;
      sumC += real ? " + (" + v + " > 0.0)" : " + " + v;
    }
    if (leaf.real) {
      Twin e = LeafReal(s, 2);
      // The substr drops the leading plus and its blanks: for the locals b0 and b1 the sum starts
      // as \" + b0 + b1\" and goes into the brackets as \"b0 + b1\". The mask holds the int part
      // within 0 .. 255 before it meets the double.
      out.z += "   double r = " + e.z + " + ((" + sumZ.substr(3) + ") & 255);\n";
      out.c += "   double r = " + e.c + " + ((" + sumC.substr(3) + ") & 255);\n";
      Twin clamp = ClampFloat("r", "   ");
      out.z += clamp.z + "   return r;\n}\n";
      out.c += clamp.c + "   return r;\n}\n";
    } else {
      Twin e = LeafInt(s, 2);
      out.z += "   return " + e.z + sumZ + ";\n}\n";
      out.c += "   return " + e.c + sumC + ";\n}\n";
    }
    // The position in this list is the number in the function's name, as leaves are written in the
    // order of their index. LeafCall depends on that to form the name.
    leaves_.push_back(leaf);
    return out;
  }

  // A call of a leaf whose arguments are expressions of the caller, leaf
  // calls among them; one that answers a double, taken as an int.
  Twin LeafCall(Scope& s, int depth, bool real, const std::string& first = "") {
    // The optional first is a text that must appear in the result, such as a loop counter or a
    // recursive call. It becomes the first argument if that is not a double, and is otherwise
    // combined with the result by ^. Either way it occurs once.
    std::vector<int> fit;
    for (size_t i = 0; i < leaves_.size(); ++i)
      if (leaves_[i].real == real) fit.push_back(static_cast<int>(i));
    if (fit.empty()) {
      // No leaf has the wanted kind of result, so one of the other kind is called and converted.
      // This calls itself only once, provided that leaves_ is not empty: if one kind is missing,
      // the other is there. The mask limits an int taken as a float to 0 .. 4095.
      Twin any = LeafCall(s, depth, !real);
      if (real) return {"((float)(" + any.z + " & 4095))", "((double)(" + any.c + " & 4095))"};
      any = Wrap("f2int(", any, ")");
      return first.empty() ? any : Join(any, "^", Both(first));
    }
    const int f = fit[static_cast<size_t>(r_.Below(static_cast<int>(fit.size())))];
    const Leaf& leaf = leaves_[static_cast<size_t>(f)];
    Twin out = Both("leaf" + std::to_string(f) + "(");
    for (size_t i = 0; i < leaf.params.size(); ++i) {
      Twin a;
      if (leaf.params[i] == 'd')
        a = Float(s, depth);
      else if (i == 0 && !first.empty())
        a = Both(first);
      else
        a = Int(s, depth);
      // An int64 (a global array's cell) is not taken for an int
      // parameter without a cast; the cast takes the argument itself, an
      // array's cell among them.
      if (leaf.params[i] == 'i') a.z = "(int)(" + a.z + ")";
      out.z += (i ? ", " : "") + a.z;
      out.c += (i ? ", " : "") + a.c;
    }
    out.z += ")";
    out.c += ")";
    // A double parameter cannot take first, so it has not been used yet and is joined here. The
    // early return skips the float cast below; that fits, since the callers that pass first ask
    // for an int result.
    if (!first.empty() && (leaf.params.empty() || leaf.params[0] == 'd')) return Join(out, "^", Both(first));
    // A double is not taken where a float is wanted without a cast.
    if (real) out.z = "(float)(" + out.z + ")";
    return out;
  }

  // A recursive function beside the leaves: it calls them at every depth
  // and itself in their arguments.
  Twin LeafRecursion(int index) {
    // The scope has no pure functions and no targets, so the expressions read n, a, x and the
    // global arrays and call leaves or recursive functions written earlier.
    Scope s;
    s.ints = {"n", "a"};
    s.floats = {"x"};
    s.leafCalls = true;
    const std::string name = "lrec" + std::to_string(index);
    Twin out = {"int " + name + "(int n, int a, float x)\n{\n", "long long " + name + "(long long n, long long a, double x)\n{\n"};
    Twin clamp = ClampFloat("x", "   ");
    out.z += clamp.z;
    out.c += clamp.c;
    Twin base = LeafCall(s, 1, false);
    // This line ends the recursion: any n outside 1 .. 7 returns without calling itself, and each
    // further call passes n - 1.
    out.z += "   if (n <= 0 || n > 7) return " + base.z + ";\n";
    out.c += "   if (n <= 0 || n > 7) return " + base.c + ";\n";
    const std::string self = name + "(n - 1, a + n, x * 0.5)";
    // The text of the self call goes in once, so each level makes one call of itself and the work
    // grows with the depth and does not double at each level.
    Twin step = LeafCall(s, 1, false, self);
    Twin more = LeafCall(s, 1, false);
    out.z += "   int r = " + step.z + ";\n   return r ^ " + more.z + ";\n}\n";
    out.c += "   long long r = " + step.c + ";\n   return r ^ " + more.c + ";\n}\n";
    // Counted only after the text is complete, so that LeafUse cannot choose this function while
    // its own body is being written. Otherwise it could call itself without lowering n.
    ++leafRecs_;
    return out;
  }

  // A leaf call whose result decides a &&, || or ?:, or a recursion.
  Twin LeafUse(Scope& s, int depth) {
    const int d = depth > 0 ? depth - 1 : 0;
    switch (r_.Below(6)) {
      case 0: return Join(LeafCall(s, d, false), "&&", Int(s, d));
      case 1: return Join(Int(s, d), "||", LeafCall(s, d, false));
      case 2: {
        Twin c = LeafCall(s, d, false), a = LeafCall(s, d, false), b = Int(s, d);
        return Cond(c, a, b);
      }
      case 3:
        // While the first recursive function is being written there is none to name, and the case
        // becomes a plain leaf call. The mask gives the called function an n of at most 7, the
        // largest it still counts down from.
        if (leafRecs_ > 0) {
          Twin n = Int(s, d), a = Int(s, d), x = Float(s, d);
          const std::string name = "lrec" + std::to_string(r_.Below(leafRecs_));
          return {name + "(" + n.z + " & 7, " + a.z + ", " + x.z + ")", name + "(" + n.c + " & 7, " + a.c + ", " + x.c + ")"};
        }
        [[fallthrough]];
      default: return LeafCall(s, d, false);
    }
  }

  Twin PureCall(Scope& s, int depth) {
    // At least one pure function must be available here; both places that call this method test
    // pureCalls first.
    const int f = r_.Below(s.pureCalls);
    Twin a = Int(s, depth), b = Int(s, depth), c = Float(s, depth);
    // A later argument that begins with a unary operator.
    if (r_.Chance(30)) {
      static const char* kUnary[] = {"!", "~", "-"};
      Twin leaf = Int(s, 0);
      // The blank keeps a minus before a negative constant from reading as a decrement. The
      // replaced argument is a constant, an element or a variable, so the operator applies to all
      // of it.
      const std::string u = std::string(kUnary[r_.Below(3)]) + (leaf.z[0] == '-' ? " " : "");
      b = {u + leaf.z, u + leaf.c};
    }
    const std::string name = "pure" + std::to_string(f);
    return {name + "(" + a.z + ", " + b.z + ", " + c.z + ")", name + "(" + a.c + ", " + b.c + ", " + c.c + ")"};
  }

  // A float expression; it stays far from infinity when its variables are
  // within +-1e6.
  Twin Float(Scope& s, int depth) {
    // The products stay limited only because a stored float is clamped before it is read again. A
    // new form here must not be able to grow without a bound from operands of that size.
    if (depth <= 0 || r_.Chance(25)) {
      switch (r_.Below(3)) {
        case 0: return Both(FloatConst());
        case 1: {
          Twin i = Index(s, 0);
          return {"gaf[" + i.z + "]", "gaf[" + i.c + "]"};
        }
        default: return Both(Pick(s.floats));
      }
    }
    const int d = depth - 1;
    switch (r_.Below(10)) {
      case 0: return Join(Float(s, d), "+", Float(s, d));
      case 1: return Join(Float(s, d), "-", Float(s, d));
      case 2: return Join(Float(s, d), "*", Float(s, d));
      case 3: return Join(Float(s, d), "/", Both(r_.Chance(50) ? "2.0" : "-4.0"));
      case 4: return Wrap("(- ", Float(s, d), ")");
      case 5: {
        // An int operand of float arithmetic: small, so that it stays exact.
        Twin i = Wrap("(", Int(s, d), " & 1023)");
        return Join(Float(s, d), r_.Chance(50) ? "+" : "*", i);
      }
      case 6: {
        Twin c = Int(s, d), a = Float(s, d), b = Float(s, d);
        return Cond(c, a, b);
      }
      case 7: {
        Twin i = Index(s, d);
        return {"gaf[" + i.z + "]", "gaf[" + i.c + "]"};
      }
      case 8:
        if (s.leafCalls) return LeafCall(s, d, true);
        [[fallthrough]];
      default: {
        // A cast of an int; a large one rounds alike in both.
        Twin i = Int(s, d);
        // The division brings even the largest int down to about 9223372, so the result can take
        // part in further products without getting near infinity.
        return {"((float)(" + i.z + ") / 1000000000000.0)", "((double)(" + i.c + ") / 1000000000000.0)"};
      }
    }
  }

  // For places whose text is the same in both languages, such as a variable, a member or an
  // element with a plain subscript.
  static Twin ClampFloat(const std::string& place, const std::string& indent) { return ClampPlace(place, place, indent); }

  // A pure function prints nothing: its calls may stand beside each other
  // in one expression, whose order of evaluation C leaves open.
  Twin PrintInt(Scope& s, const Twin& e, const std::string& indent) {
    if (!s.writesGlobals) {
      // The value still takes part: it is stored into a parameter or local that later code may
      // read, so the expression is tested although nothing is printed.
      const std::string v = Pick(s.intTargets);
      return {indent + v + " = " + e.z + ";\n", indent + v + " = " + e.c + ";\n"};
    }
    // The empty text at the front makes the sum a text sum. In C the cast is needed because a
    // comparison or a logical operator yields a 32-bit int, which does not match %lld.
    return {indent + "print \"\" + " + e.z + " + \"\\n\";\n", indent + "printf(\"%lld\\n\", (long long)(" + e.c + "));\n"};
  }

  Twin Statement(Scope& s, int budget, const std::string& in) {
    // A quarter of the statements skip the list of kinds below and are self operations or text
    // statements.
    if (r_.Chance(25)) return r_.Chance(55) ? SelfOperation(s, in) : TextStatement(s, in);
    if (s.leafCalls && s.loopCounter < 6 && r_.Chance(10)) {
      // Leaf calls in a loop, the counter an argument.
      const std::string k = "k" + std::to_string(s.loopCounter++);
      const std::string v = Pick(s.intTargets);
      static const char* kOps[] = {"+", "-", "^"};
      Twin call = LeafCall(s, 1, false, k);
      // One to six passes. This counter can reach 5, so it is not put into s.loops, whose users
      // count on 0 .. 3; it is handed to the leaf call directly.
      const std::string head = in + "for (" + k + " = 0; " + k + " < " + std::to_string(1 + r_.Below(6)) + "; " + k + "++) ";
      const char* op = kOps[r_.Below(3)];
      return {head + v + " = " + v + " " + op + " " + call.z + ";\n", head + v + " = " + v + " " + op + " " + call.c + ";\n"};
    }
    if (s.cells && r_.Chance(15)) return CellStatement(s, in);
    // Kinds 11 and up contain blocks. They are drawn only with budget left and fewer than two
    // loops around, and their bodies get half or a third of the budget, so nesting comes to an
    // end.
    const int kind = r_.Below(s.loopDepth < 2 && budget > 1 ? 16 : 11);
    switch (kind) {
      case 0:
      case 1: {
        const std::string v = Pick(s.intTargets);
        Twin e = Int(s, 3);
        return {in + v + " = " + e.z + ";\n", in + v + " = " + e.c + ";\n"};
      }
      case 2: {
        const std::string v = Pick(s.floatTargets);
        Twin e = Float(s, 3);
        Twin clamp = ClampFloat(v, in);
        return {in + v + " = " + e.z + ";\n" + clamp.z, in + v + " = " + e.c + ";\n" + clamp.c};
      }
      case 3: {
        static const char* kCompound[] = {"+=", "-=", "*="};
        const std::string v = Pick(s.intTargets);
        Twin e = Int(s, 2);
        return StoreLine(in, v, kCompound[r_.Below(3)], e);
      }
      case 4: {
        if (!s.writesGlobals) return PrintInt(s, Int(s, 3), in);
        Twin i = Index(s, 1), e = Int(s, 3);
        const char* array = r_.Chance(50) ? "ga" : "gl";
        static const char* kStores[] = {"=", "=", "=", "+=", "-=", "*="};
        const char* op = kStores[r_.Below(6)];
        return {in + array + "[" + i.z + "] " + op + " " + e.z + ";\n", in + array + "[" + i.c + "] " + op + " " + e.c + ";\n"};
      }
      case 5: {
        if (!s.writesGlobals) return PrintInt(s, Wrap("fp(", Float(s, 3), ")"), in);
        // The subscript is drawn at depth zero because the place is written again in the clamp. It
        // is then a constant or an int variable, which the store into gaf does not change, so the
        // clamp reaches the same element.
        Twin i = Index(s, 0), e = Float(s, 3);
        const std::string place = "gaf[" + i.z + "]";
        Twin clamp = ClampFloat(place, in);
        static const char* kStores[] = {"=", "=", "+=", "-=", "*="};
        const std::string op = kStores[r_.Below(5)];
        return {in + place + " " + op + " " + e.z + ";\n" + clamp.z,
                in + "gaf[" + i.c + "] " + op + " " + e.c + ";\n" + clamp.c};
      }
      case 6: {
        const std::string v = Pick(s.intTargets);
        static const char* kSteps[] = {"++", "--"};
        if (s.intTargets.size() >= 3 && r_.Chance(40)) {
          // A step inside an expression, on a variable used once in it.
          std::string u = Pick(s.intTargets), w = Pick(s.intTargets);
          // All three names must differ: C gives no meaning to an expression that steps a variable
          // and also reads or assigns it without an order between the two. If they do not, the
          // statement becomes a plain step below.
          if (u != v && w != v && u != w) {
            static const char* kForms[] = {"%s + ++%s", "%s - --%s", "%s++ >= %s", "%s-- <= %s", "%s * - -%s"};
            char text[128];
            std::snprintf(text, sizeof text, kForms[r_.Below(5)], u.c_str(), w.c_str());
            return Both(in + v + " = " + text + ";\n");
          }
        }
        const char* step = kSteps[r_.Below(2)];
        if (r_.Chance(50)) return Both(in + v + step + ";\n");
        return Both(in + step + v + ";\n");
      }
      case 7: return PrintInt(s, Int(s, 3), in);
      case 8: return PrintInt(s, Wrap("fp(", Float(s, 3), ")"), in);
      case 9: {
        if (s.procCalls == 0) return PrintInt(s, Int(s, 2), in);
        const std::string v = Pick(s.intTargets);
        const int f = r_.Below(s.procCalls);
        // Works on a copy, so pure calls are switched off for the two arguments only and the
        // caller's scope keeps them.
        Scope plain = s;
        plain.pureCalls = 0;
        Twin a = Int(plain, 2), b = Int(plain, 2);
        const std::string name = "proc" + std::to_string(f);
        // The call stands alone on the right side. A procedure may change globals, and beside
        // another operand it would matter whether that one was read before or after the call.
        return StoreLine(in, v, "=", Call(name, a, b));
      }
      case 10: {
        const std::string v = Pick(s.intTargets);
        if (r_.Chance(50)) {
          // A ?: of an int and a float stored into an int. The int stays
          // within 53 bits: C takes it through a double (the usual
          // conversions of the branches), which rounds larger ones.
          Twin c = Int(s, 2), i = Wrap("(", Int(s, 1), " & 1023)"), f = Float(s, 1);
          const bool intFirst = r_.Chance(50);
          const Twin& a = intFirst ? i : f;
          const Twin& b = intFirst ? f : i;
          return {in + v + " = (" + c.z + " ? " + a.z + " : " + b.z + ");\n",
                  in + v + " = (" + c.c + " ? " + a.c + " : " + b.c + ");\n"};
        }
        // The other half of these statements goes through f2int, so a value out of range is stored
        // as 0.
        Twin e = Float(s, 2);
        return {in + v + " = f2int(" + e.z + ");\n", in + v + " = f2int(" + e.c + ");\n"};
      }
      case 11:
      case 12: {
        Twin c = Int(s, 3);
        Twin body = Block(s, budget / 2, in + "   ");
        if (r_.Chance(50)) {
          Twin other = Block(s, budget / 2, in + "   ");
          return IfElse(in, c, body, &other);
        }
        return IfElse(in, c, body, nullptr);
      }
      case 13: return Loop(s, budget, in);
      case 14: return Switch(s, budget, in);
      default: return Loop(s, budget, in);
    }
  }

  // A subscript of an array of 8 that reads only int variables and
  // literals: a loop counter around (0 .. 3) or a constant.
  std::string PlainSubscript(Scope& s) {
    if (!s.loops.empty() && r_.Chance(75)) {
      const std::string k = Pick(s.loops);
      // With counters of 0 .. 3 the largest results are 4, 6, 6 and 3, all below 8. A loop with
      // more passes on that list would break this, as would a new form with a larger factor.
      switch (r_.Below(4)) {
        case 0: return k + " + 1";
        case 1: return "2 * " + k;
        case 2: return k + " + " + Pick(s.loops);
        default: return k;
      }
    }
    return std::to_string(r_.Below(8));
  }

  // An int expression that reads numbers only: no call.
  Twin QuietInt(Scope& s, int depth) {
    if (depth <= 0 || r_.Chance(25)) {
      switch (r_.Below(4)) {
        case 0: return IntConst();
        case 1: {
          const char* array = r_.Chance(50) ? "ga" : "gl";
          return Both(std::string(array) + "[" + PlainSubscript(s) + "]");
        }
        default: return Both(Pick(s.ints));
      }
    }
    const int d = depth - 1;
    // No comparison or logical operator is offered, so in C each operand stays a long long and
    // needs no cast.
    static const char* kOps[] = {"+", "-", "*", "&", "|", "^"};
    switch (r_.Below(8)) {
      case 0: return Wrap("(- ", QuietInt(s, d), ")");
      case 1: return Wrap("(~", QuietInt(s, d), ")");
      default: return Join(QuietInt(s, d), kOps[r_.Below(6)], QuietInt(s, d));
    }
  }

  // A float expression that reads numbers only, the C double array among
  // them.
  Twin QuietFloat(Scope& s, int depth) {
    if (depth <= 0 || r_.Chance(25)) {
      switch (r_.Below(5)) {
        case 0: return Both(FloatConst());
        case 1: return Both("gd[" + PlainSubscript(s) + "]");
        case 4:
          // ld is the frame's own array, which exists because these expressions are used only in
          // statements that follow Locals. gm and gd are globals that pure functions may read too.
          if (r_.Chance(50)) return Both("ld[" + PlainSubscript(s) + "]");
          return Both("gm[" + PlainSubscript(s) + "][" + PlainSubscript(s) + "]");
        case 2: return Both("gaf[" + PlainSubscript(s) + "]");
        default: return Both(Pick(s.floats));
      }
    }
    const int d = depth - 1;
    switch (r_.Below(5)) {
      case 0: return Join(QuietFloat(s, d), "+", QuietFloat(s, d));
      case 1: return Join(QuietFloat(s, d), "-", QuietFloat(s, d));
      case 2: return Join(QuietFloat(s, d), "*", QuietFloat(s, d));
      case 3: return Wrap("(- ", QuietFloat(s, d), ")");
      default: return Join(QuietFloat(s, d), "/", Both(r_.Chance(50) ? "2.0" : "-4.0"));
    }
  }

  // A call of a procedure, which may change the globals: the variables of
  // the statement are read after it. The C twin calls it first, into t_.
  bool ProcedureCall(Scope& s, Twin* call) {
    // False means that no procedure can be called and that *call was left alone; the callers then
    // choose another form.
    if (s.procCalls == 0) return false;
    Scope plain = s;
    plain.pureCalls = 0;
    Twin a = Int(plain, 2), b = Int(plain, 2);
    const std::string name = "proc" + std::to_string(r_.Below(s.procCalls));
    *call = {name + "(" + a.z + ", " + b.z + ")", name + "(" + a.c + ", " + b.c + ")"};
    return true;
  }

  // "v = v op e" of an int or a float, a variable, a member or an array
  // element: e reads numbers only, or calls functions.
  Twin SelfOperation(Scope& s, const std::string& in) {
    const bool isFloat = r_.Chance(40);
    std::string v;
    // Which arrays can be written depends on the scope: gm, gd, gaf, ga, gl and the members of gb
    // need writesGlobals, while ld belongs to the frame and is open to pure functions as well.
    if (isFloat && r_.Chance(25)) {
      // A C double array of the frame or the module, of one or two
      // dimensions.
      if (r_.Chance(50))
        v = "ld[" + PlainSubscript(s) + "]";
      else if (s.writesGlobals)
        v = "gm[" + PlainSubscript(s) + "][" + PlainSubscript(s) + "]";
      else
        v = "ld[" + PlainSubscript(s) + "]";
    } else if (s.writesGlobals && r_.Chance(50)) {
      if (isFloat) {
        static const char* kPlaces[] = {"gd", "gd", "gaf", "gb.f"};
        const std::string place = kPlaces[r_.Below(4)];
        v = place == "gb.f" ? place : place + "[" + PlainSubscript(s) + "]";
      } else {
        static const char* kPlaces[] = {"ga", "gl", "gb.n"};
        const std::string place = kPlaces[r_.Below(3)];
        v = place == "gb.n" ? place : place + "[" + PlainSubscript(s) + "]";
      }
    } else {
      v = Pick(isFloat ? s.floatTargets : s.intTargets);
    }
    static const char* kIntOps[] = {"+", "-", "*", "&", "|", "^"};
    static const char* kChain[] = {"+", "-", "*"};
    const char* op = isFloat ? kChain[r_.Below(3)] : kIntOps[r_.Below(6)];
    Twin out;
    Twin call;
    // Forms 0 and 1 read numbers only, 2 and 6 are chains, 3 divides a float, 4 may call
    // functions, and 5 calls a procedure where one is available.
    switch (r_.Below(7)) {
      case 0:
      case 1: {
        Twin e = isFloat ? QuietFloat(s, 2) : QuietInt(s, 2);
        out = {in + v + " = " + v + " " + op + " " + e.z + ";\n", in + v + " = " + v + " " + op + " " + e.c + ";\n"};
        break;
      }
      case 2:
      case 6: {
        // An unbracketed chain: the first operator applies to v alone.
        Twin a = isFloat ? QuietFloat(s, 0) : QuietInt(s, 0), b = isFloat ? QuietFloat(s, 1) : QuietInt(s, 1);
        const char* op1 = kChain[r_.Below(3)];
        const char* op2 = kChain[r_.Below(3)];
        const std::string gap = b.z[0] == '-' ? " " : "";
        out = {in + v + " = " + v + " " + op1 + " " + a.z + " " + op2 + " " + gap + b.z + ";\n",
               in + v + " = " + v + " " + op1 + " " + a.c + " " + op2 + " " + gap + b.c + ";\n"};
        break;
      }
      case 3:
        if (isFloat) {
          const char* by = r_.Chance(50) ? "2.0" : "-4.0";
          // Only a constant divides here, so no zero test is needed. An int target goes on to the
          // next form.
          out = Both(in + v + " = " + v + " / " + by + ";\n");
          break;
        }
        [[fallthrough]];
      case 4: {
        Twin e = isFloat ? Float(s, 2) : Int(s, 2);
        out = {in + v + " = " + v + " " + op + " " + e.z + ";\n", in + v + " = " + v + " " + op + " " + e.c + ";\n"};
        break;
      }
      case 5: {
        if (!ProcedureCall(s, &call)) {
          Twin e = isFloat ? QuietFloat(s, 1) : QuietInt(s, 1);
          out = {in + v + " = " + v + " " + op + " " + e.z + ";\n", in + v + " = " + v + " " + op + " " + e.c + ";\n"};
          break;
        }
        // v is read when its operator applies, after the call; so a
        // factor of the call is bracketed with it ("v * 4 * f()" reads v
        // before f runs).
        const bool scaled = r_.Chance(50);
        const std::string scale = scaled ? "(" + std::to_string(r_.Below(5) + 1) + " * " : "";
        // For a float target the call's result is cut to 0 .. 1023, so that the conversion is
        // exact and a product stays moderate.
        std::string z = isFloat ? "(" + call.z + " & 1023)" : call.z;
        std::string c = isFloat ? "(t_ & 1023)" : "t_";
        if (scaled) {
          z += ")";
          c += ")";
        }
        // The C block runs the call first and reads v afterwards. If gi0 is 3, and the procedure
        // sets it to 10 and returns 4, then gi0 = gi0 + call gives 14 and not 7. The braces let
        // the name t_ be used again in the next statement.
        out = {in + v + " = " + v + " " + op + " " + scale + z + ";\n",
               in + "{ long long t_ = " + call.c + "; " + v + " = " + v + " " + op + " " + scale + c + "; }\n"};
        break;
      }
    }
    if (isFloat) {
      Twin clamp = ClampFloat(v, in);
      out.z += clamp.z;
      out.c += clamp.c;
    }
    return out;
  }

  // One piece of a text sum: zav's operand, and in C the text's
  // expression after the setup that writes a number's digits.
  struct Piece {
    std::string z;
    // Must run before c is used, inside the same C block: it declares the buffer that c then
    // names. It is empty for a piece that is a text already.
    std::string setup;
    std::string c;
  };

  Piece TextPiece(Scope& s, const std::string& target, int* numbers) {
    // The running number gives the buffers of two pieces in one statement different names, since
    // both are declared in the same block.
    const std::string name = "n" + std::to_string((*numbers)++) + "_";
    switch (r_.Below(8)) {
      case 0: {
        static const char* kTexts[] = {"\"ab\"", "\"x\"", "\"\"", "\"-\"", "\"12\""};
        const std::string t = kTexts[r_.Below(5)];
        return {t, "", t};
      }
      // The target appended to itself. scat allows this because it puts the whole result together
      // in a buffer of its own before it writes to the target.
      case 1: return {target, "", target};
      case 2:
      case 3: {
        const std::string t = Pick(s.texts);
        return {t, "", t};
      }
      case 4: {
        Twin e = Wrap("fp(", Float(s, 1), ")");
        // The longest 64-bit number takes 20 characters with its sign, 21 with the end mark, so 32
        // bytes hold it.
        return {e.z, "char " + name + "[32]; snprintf(" + name + ", 32, \"%lld\", (long long)(" + e.c + ")); ", name};
      }
      case 5: {
        // A number named alone, as the in-place append takes it.
        Twin e = QuietInt(s, 0);
        // This operand stands without brackets, so a negative constant is exchanged for a variable
        // to keep a bare sign from following the plus.
        if (e.z[0] == '-') e = Both(Pick(s.ints));
        return {e.z, "char " + name + "[32]; snprintf(" + name + ", 32, \"%lld\", (long long)(" + e.c + ")); ", name};
      }
      default: {
        Twin e = r_.Chance(50) ? QuietInt(s, 1) : Int(s, 2);
        return {"(" + e.z + ")", "char " + name + "[32]; snprintf(" + name + ", 32, \"%lld\", (long long)(" + e.c + ")); ",
                name};
      }
    }
  }

  // A string grown by "s = s + a" or "s = s + a + b", a copy of another
  // text, or printed.
  Twin TextStatement(Scope& s, const std::string& in) {
    std::string t;
    // The elements of gsa are global, so pure functions do not get them. The subscript is a
    // counter of 0 .. 3, a constant below 4, or an expression masked to that range.
    if (s.writesGlobals && r_.Chance(25)) {
      if (!s.loops.empty() && r_.Chance(60))
        t = "gsa[" + Pick(s.loops) + "]";
      else if (r_.Chance(50))
        t = "gsa[" + std::to_string(r_.Below(4)) + "]";
      else
        t = "gsa[(" + PlainSubscript(s) + ") & 3]";
    } else {
      t = Pick(s.textTargets);
    }
    int numbers = 0;
    Twin out;
    switch (r_.Below(8)) {
      case 0: {
        // A copy: the two must not share what either grows later.
        const std::string from = Pick(s.texts);
        out = {in + t + " = " + from + ";\n", in + "strcpy(" + t + ", " + from + ");\n"};
        break;
      }
      case 1: {
        // A function that may not print draws another text form instead.
        if (!s.writesGlobals) return TextStatement(s, in);
        // Returns at once, without the length check at the end, because printing leaves the text
        // as it was.
        return {in + "print \"\" + " + t + " + \"\\n\";\n", in + "printf(\"%s\\n\", " + t + ");\n"};
      }
      case 2: {
        // A prefix: not grown in place.
        static const char* kTexts[] = {"\"p\"", "\"<\""};
        const std::string p = kTexts[r_.Below(2)];
        // The new text is built in p_ first, since snprintf may not write into a buffer it is
        // reading from.
        out = {in + t + " = " + p + " + " + t + ";\n", in + "{ char p_[2048]; snprintf(p_, sizeof p_, \"%s%s\", " + p + ", " + t + "); strcpy(" + t + ", p_); }\n"};
        break;
      }
      case 3: {
        Twin call;
        // The procedure may itself change the target, so C runs it and keeps the digits of its
        // result before scat reads the old text. Without a procedure the statement becomes an
        // append of one piece.
        if (ProcedureCall(s, &call)) {
          Piece b = TextPiece(s, t, &numbers);
          out = {in + t + " = " + t + " + " + call.z + " + " + b.z + ";\n",
                 in + "{ long long t_ = " + call.c + "; char c_[32]; snprintf(c_, 32, \"%lld\", t_); " + b.setup + "scat(" + t +
                     ", c_, " + b.c + "); }\n"};
          break;
        }
        [[fallthrough]];
      }
      case 4:
      case 5: {
        Piece a = TextPiece(s, t, &numbers);
        out = {in + t + " = " + t + " + " + a.z + ";\n", in + "{ " + a.setup + "scat(" + t + ", " + a.c + ", \"\"); }\n"};
        break;
      }
      default: {
        Piece a = TextPiece(s, t, &numbers), b = TextPiece(s, t, &numbers);
        out = {in + t + " = " + t + " + " + a.z + " + " + b.z + ";\n",
               in + "{ " + a.setup + b.setup + "scat(" + t + ", " + a.c + ", " + b.c + "); }\n"};
        break;
      }
    }
    // This check keeps the C arrays large enough. A text enters a statement with at most 300
    // characters and can gain two pieces of at most 300 each, so it reaches 900 at the worst, well
    // under 2048, before it is cut back to one character.
    out.z += in + "if (strlen(" + t + ") > 300) " + t + " = \"c\";\n";
    out.c += in + "if (strlen(" + t + ") > 300) strcpy(" + t + ", \"c\");\n";
    return out;
  }

  // An object made or replaced by a whole-statement assignment, a member
  // of one written, or the frame's int array filled and read in loops.
  Twin CellStatement(Scope& s, const std::string& in) {
    const std::string o = r_.Chance(60) ? "lc" : "gc";
    switch (r_.Below(7)) {
      // Replacing the object releases the old one, whose destructor counts in the script. C clears
      // the struct in place and counts the release itself.
      case 0: return {in + o + " = new Cell;\n", in + "memset(&" + o + ", 0, sizeof " + o + "); gdrop++;\n"};
      case 1:
      case 2: {
        Twin a = Int(s, 2), b = Float(s, 2);
        // The new value is complete in t_ before o is overwritten, so arguments that read o still
        // see the old object. One release is counted, that of the object replaced; the one made
        // inside mkcell is handed out and lives on.
        return {in + o + " = mkcell(" + a.z + ", " + b.z + ");\n",
                in + "{ struct Cell t_ = mkcell(" + a.c + ", " + b.c + "); " + o + " = t_; gdrop++; }\n"};
      }
      case 3: {
        if (r_.Chance(50)) {
          Twin e = Int(s, 2);
          return {in + o + ".n = " + e.z + ";\n", in + o + ".n = " + e.c + ";\n"};
        }
        Twin e = Float(s, 2), clamp = ClampFloat(o + ".f", in);
        // The member is clamped like a float variable, because lc.f and gc.f are among the names
        // that float expressions read.
        return {in + o + ".f = " + e.z + ";\n" + clamp.z, in + o + ".f = " + e.c + ";\n" + clamp.c};
      }
      case 4:
      case 5: {
        Twin e = Int(s, 2);
        const std::string v = Pick(s.intTargets);
        Twin out = {in + "for (lq = 0; lq < 16; lq++) lv[lq] = " + e.z + " + lq;\n",
                    in + "for (lq = 0; lq < 16; lq++) lv[lq] = " + e.c + " + lq;\n"};
        // Every cell and its position affect v. For cells 5 and 6 and a v of 1, the first two
        // steps give 1 * 3 + 5 = 8 and 8 * 3 + 6 = 30. The product may overflow, which is defined
        // in the twin as it is compiled with -fwrapv.
        const std::string fold = in + "for (lq = 0; lq < 16; lq++) " + v + " = " + v + " * 3 + lv[lq];\n";
        out.z += fold;
        out.c += fold;
        return out;
      }
      default: {
        // A sieve: cells set, cleared at strides, counted.
        const std::string v = Pick(s.intTargets);
        // Strides start at the square: 2 clears 4, 6 and so on to 14, 3 clears 9, 12 and 15, and
        // from 4 on the square is already outside the array. Cells 0 and 1 stay set, with 2, 3, 5,
        // 7, 11 and 13. Doubling v at each cell packs them as 16 bits, so a v of 0 ends as 62740.
        const std::string z = in + "for (lq = 0; lq < 16; lq++) lv[lq] = 1;\n" + in +
                              "for (lq = 2; lq < 16; lq++) if (lv[lq]) for (lr = lq * lq; lr < 16; lr = lr + lq) lv[lr] = 0;\n" +
                              in + "for (lq = 0; lq < 16; lq++) " + v + " = " + v + " * 2 + lv[lq];\n";
        return Both(z);
      }
    }
  }

  Twin Loop(Scope& s, int budget, const std::string& in) {
    // All six counters of the frame are in use, so an ordinary statement takes the loop's place.
    if (s.loopCounter >= 6) return PrintInt(s, Int(s, 2), in);
    const std::string k = "k" + std::to_string(s.loopCounter++);
    const std::string n = std::to_string(1 + r_.Below(4));
    ++s.loopDepth;
    // The counter is on the list only while the body is written. After the loop it holds the
    // limit, up to 4, and a subscript such as 2 * k would then be 8, past the end of the arrays.
    s.loops.push_back(k);
    Twin body = Block(s, budget / 2, in + "   ");
    s.loops.pop_back();
    --s.loopDepth;
    Twin extra = Int(s, 2);
    const int form = r_.Below(3);
    // A break, or in a for loop a continue, under a condition of its own.
    if (r_.Chance(30)) {
      Twin c = Int(s, 2);
      // Only the for form may use continue. In the other two the step is the last line of the
      // body, so a continue would skip it and the loop would not end.
      const char* word = form == 0 && r_.Chance(50) ? "continue" : "break";
      const std::string line = in + "   if (";
      // The test goes in front of the body, so a break can leave the loop with no statement of
      // that pass run.
      body.z = line + c.z + ") " + word + ";\n" + body.z;
      body.c = line + c.c + ") " + word + ";\n" + body.c;
    }
    switch (form) {
      case 0: return ForLoop(in, k, n, body);
      case 1:
        // The \"|| 1\" makes the extra condition true whatever its value, so it is evaluated on
        // each test while the counter alone decides when the loop ends.
        return {in + k + " = 0;\n" + in + "while (" + k + " < " + n + " && (" + extra.z + " || 1)) {\n" + body.z +
                    in + "   " + k + "++;\n" + in + "}\n",
                in + k + " = 0;\n" + in + "while (" + k + " < " + n + " && (" + extra.c + " || 1)) {\n" + body.c +
                    in + "   " + k + "++;\n" + in + "}\n"};
      // The body runs before the first test, which adds no pass, as the limit is at least 1.
      default:
        return {in + k + " = 0;\n" + in + "do {\n" + body.z + in + "   " + k + "++;\n" + in + "} while (" + k + " < " + n + ");\n",
                in + k + " = 0;\n" + in + "do {\n" + body.c + in + "   " + k + "++;\n" + in + "} while (" + k + " < " + n + ");\n"};
    }
  }

  Twin Switch(Scope& s, int budget, const std::string& in) {
    Twin e = Int(s, 2);
    // The mask leaves 0 .. 3, negative values included: -1 & 3 is 3. Values 0, 1 and 2 have cases,
    // so the default is reached by 3.
    Twin out = {in + "switch ((" + e.z + ") & 3) {\n", in + "switch ((" + e.c + ") & 3) {\n"};
    for (int c = 0; c < 3; ++c) {
      Twin body = Block(s, budget / 3, in + "      ");
      AddCase(&out, in, std::to_string(c), body, r_.Chance(70));
    }
    AddDefault(&out, in, Block(s, budget / 3, in + "      "));
    return out;
  }

  Twin Block(Scope& s, int budget, const std::string& in) {
    Twin out;
    // One or two statements with a small budget, otherwise up to three. Each gets one less than
    // the block, which together with the division in the callers ends the nesting.
    const int n = 1 + r_.Below(budget < 3 ? 2 : 3);
    for (int i = 0; i < n; ++i) Add(&out, Statement(s, budget - 1, in));
    return out;
  }

  // Locals declared in lists, some after a loop of their own.
  Twin Locals(Scope& s, const std::string& in) {
    Twin out;
    // The initializers read only what is declared before them.
    Twin a = Int(s, 2), b = Int(s, 2);
    out.z = in + "int l0 = " + a.z + ", l1 = " + b.z + ", l2;\n";
    out.c = in + "long long l0 = " + a.c + ", l1 = " + b.c + ", l2 = 0;\n";
    Twin f = Float(s, 2);
    out.z += in + "float lf0 = " + f.z + ", lf1 = 0.25;\n";
    out.c += in + "double lf0 = " + f.c + ", lf1 = 0.25;\n";
    out.z += in + "l2 = 0;\n";
    out.c += in + "l2 = 0;\n";
    // l2 serves as the counter and is 8 afterwards, so it is set back to 0 before it becomes an
    // ordinary variable. The elements run from 0.0 to 3.5 in exact halves.
    out.z += in + "double ld[8];\n" + in + "for (l2 = 0; l2 < 8; l2++) ld[l2] = l2 * 0.5;\n" + in + "l2 = 0;\n";
    out.c += in + "double ld[8];\n" + in + "for (l2 = 0; l2 < 8; l2++) ld[l2] = l2 * 0.5;\n" + in + "l2 = 0;\n";
    out.z += in + "string ls0 = \"\";\n" + in + "string ls1 = \"b\";\n";
    out.c += in + "char ls0[2048] = \"\";\n" + in + "char ls1[2048] = \"b\";\n";
    for (const char* v : {"ls0", "ls1"}) {
      s.texts.push_back(v);
      s.textTargets.push_back(v);
    }
    // Six counters, matching the limit that Loop and Statement test. Adding one here without
    // raising that limit has no effect; the reverse would name an undeclared variable.
    out.z += in + "int k0, k1, k2, k3, k4, k5;\n";
    out.c += in + "long long k0, k1, k2, k3, k4, k5;\n";
    // A loop before a declaration list.
    out.z += in + "k0 = 0;\n" + in + "do { k0++; } while (k0 < 2);\n";
    out.c += in + "k0 = 0;\n" + in + "do { k0++; } while (k0 < 2);\n";
    out.z += in + "int l3 = 5, l4 = l0 + 1;\n";
    out.c += in + "long long l3 = 5, l4 = l0 + 1;\n";
    // The names enter the scope only after their declarations are written, so an initializer
    // cannot use one too early.
    for (const char* v : {"l0", "l1", "l2", "l3", "l4"}) {
      s.ints.push_back(v);
      s.intTargets.push_back(v);
    }
    for (const char* v : {"lf0", "lf1"}) {
      s.floats.push_back(v);
      s.floatTargets.push_back(v);
    }
    if (s.cells) {
      out.z += in + "int lv[16];\n" + in + "int lq, lr;\n" + in + "Cell lc = new Cell;\n";
      // C needs its zeros written out, for the array, the two counters and the struct, where the
      // script's declarations give no values.
      out.c += in + "long long lv[16] = {0};\n" + in + "long long lq = 0, lr = 0;\n" + in +
               "struct Cell lc;\n" + in + "memset(&lc, 0, sizeof lc);\n";
      // The members can be read like variables, but the numbers are not targets: only
      // CellStatement writes them. Of the two texts, lc.s is also a target.
      for (const char* v : {"lc.n", "gc.n"}) s.ints.push_back(v);
      for (const char* v : {"lc.f", "gc.f"}) s.floats.push_back(v);
      s.texts.push_back("lc.s");
      s.texts.push_back("gc.s");
      s.textTargets.push_back("lc.s");
    }
    return out;
  }

  // Its targets are its parameters and locals and writesGlobals stays false, so a call changes
  // nothing outside. Expressions with several such calls thus have one value in whatever order
  // they are evaluated. Locals must come before Block, because the body uses the names it
  // declares.
  Twin PureFunction(int index) {
    Scope s;
    s.ints = {"p0", "p1", "gi0", "gi1", "gi2", "gi3"};
    s.floats = {"p2", "gf0", "gf1", "gf2"};
    s.intTargets = {"p0", "p1"};
    s.floatTargets = {"p2"};
    s.pureCalls = index;
    s.leafCalls = !leaves_.empty();
    const std::string name = "pure" + std::to_string(index);
    Twin out = {"int " + name + "(int p0, int p1, float p2)\n{\n",
                "long long " + name + "(long long p0, long long p1, double p2)\n{\n"};
    Twin locals = Locals(s, "   ");
    Twin body = Block(s, 4, "   ");
    Twin result = Int(s, 3);
    // Lets the local array count in the result through two of its elements. If they were not
    // written since Locals, this is 0.5 - 3.0 = -2.5, which fp turns into -2500.
    const std::string fold = "   lf1 = ld[1] - ld[6];\n";
    out.z += locals.z + body.z + fold + "   return " + result.z + " + strlen(ls0) * 3 + strlen(ls1) + fp(lf1);\n}\n";
    // strlen is unsigned in C; the casts keep the whole sum signed, as the rest of the arithmetic
    // is.
    out.c += locals.c + body.c + fold + "   return " + result.c + " + (long long)strlen(ls0) * 3 + (long long)strlen(ls1) + fp(lf1);\n}\n";
    return out;
  }

  // Differs from a pure function in what it may touch: it assigns globals, prints and can replace
  // the shared object gc. Calls to it are therefore kept out of ordinary expressions and placed by
  // StoreLine or ProcedureCall.
  Twin Procedure(int index, int pures) {
    Scope s;
    s.ints = {"p0", "p1", "gi0", "gi1", "gi2", "gi3"};
    s.floats = {"gf0", "gf1", "gf2"};
    s.intTargets = {"p0", "p1", "gi0", "gi1", "gi2", "gi3"};
    s.floatTargets = {"gf0", "gf1", "gf2"};
    s.texts = {"gs0", "gs1", "gb.s", "gsa[0]", "gsa[3]"};
    s.textTargets = {"gs0", "gs1", "gb.s"};
    s.pureCalls = pures;
    s.procCalls = index;
    s.writesGlobals = true;
    s.leafCalls = !leaves_.empty();
    s.cells = cells_;
    const std::string name = "proc" + std::to_string(index);
    Twin out = {"int " + name + "(int p0, int p1)\n{\n", "long long " + name + "(long long p0, long long p1)\n{\n"};
    Twin locals = Locals(s, "   ");
    Twin body = Block(s, 5, "   ");
    Twin result = Int(s, 2);
    const std::string fold = "   lf1 = ld[1] - ld[6];\n";
    out.z += locals.z + body.z + fold + "   return " + result.z + " + strlen(ls0) * 3 + strlen(ls1) + fp(lf1);\n}\n";
    // In the script the local lc is released when the procedure ends and its destructor counts
    // that, so the twin counts one by hand on the way out. It holds for the single return at the
    // end; another return would need the same line.
    out.c += locals.c + body.c + fold + (cells_ ? "   gdrop++;\n" : "") + "   return " + result.c + " + (long long)strlen(ls0) * 3 + (long long)strlen(ls1) + fp(lf1);\n}\n";
    return out;
  }

  // Written last, with all pure functions and procedures open to it. The final prints turn hidden
  // differences into visible ones: a wrong value that was stored but not printed during the run
  // shows up here.
  Twin MainFunction(int pures, int procs) {
    Scope s;
    s.ints = {"gi0", "gi1", "gi2", "gi3"};
    s.floats = {"gf0", "gf1", "gf2"};
    s.intTargets = {"gi0", "gi1", "gi2", "gi3"};
    s.floatTargets = {"gf0", "gf1", "gf2"};
    s.texts = {"gs0", "gs1", "gb.s", "gsa[0]", "gsa[3]"};
    s.textTargets = {"gs0", "gs1", "gb.s"};
    s.pureCalls = pures;
    s.procCalls = procs;
    s.writesGlobals = true;
    s.leafCalls = !leaves_.empty();
    s.cells = cells_;
    Twin out = {"void tmain()\n{\n", "static void tmain(void)\n{\n"};
    Twin locals = Locals(s, "   ");
    out.z += locals.z;
    out.c += locals.c;
    // Four separate blocks, appended one after another, so the later ones work on globals that the
    // earlier ones changed.
    for (int i = 0; i < 4; ++i) Add(&out, Block(s, 6, "   "));
    // Everything the program computed.
    std::string z = "   int j;\n   for (j = 0; j < 8; j++) print \"\" + ga[j] + \" \" + gl[j] + \" \" + fp(gaf[j]) + \"\\n\";\n";
    std::string c = "   long long j;\n   for (j = 0; j < 8; j++) printf(\"%lld %lld %lld\\n\", ga[j], gl[j], fp(gaf[j]));\n";
    // Floats are printed through fp as whole thousandths, 0.125 as 125, so the comparison does not
    // depend on how either side formats a fraction.
    z += "   print \"\" + gi0 + \" \" + gi1 + \" \" + gi2 + \" \" + gi3 + \" \" + fp(gf0) + \" \" + fp(gf1) + \" \" + fp(gf2) + \"\\n\";\n";
    c += "   printf(\"%lld %lld %lld %lld %lld %lld %lld\\n\", gi0, gi1, gi2, gi3, fp(gf0), fp(gf1), fp(gf2));\n";
    z += "   print \"\" + l0 + \" \" + l1 + \" \" + l2 + \" \" + l3 + \" \" + l4 + \" \" + fp(lf0) + \" \" + fp(lf1) + \"\\n\";\n";
    c += "   printf(\"%lld %lld %lld %lld %lld %lld %lld\\n\", l0, l1, l2, l3, l4, fp(lf0), fp(lf1));\n";
    // The element is stored into a float variable first, and that is what fp receives; C goes
    // through dj too, to keep the same steps.
    z += "   float dj;\n   for (j = 0; j < 8; j++) { dj = gd[j]; print \"\" + fp(dj) + \"\\n\"; }\n";
    c += "   double dj;\n   for (j = 0; j < 8; j++) { dj = gd[j]; printf(\"%lld\\n\", fp(dj)); }\n";
    // One counter walks both dimensions: j = 10 reads gm[1][2].
    z += "   for (j = 0; j < 64; j++) { dj = gm[j / 8][j % 8]; print \"\" + fp(dj) + \" \"; }\n";
    c += "   for (j = 0; j < 64; j++) { dj = gm[j / 8][j % 8]; printf(\"%lld \", fp(dj)); }\n";
    z += "   for (j = 0; j < 8; j++) { dj = ld[j]; print \"\" + fp(dj) + \"\\n\"; }\n";
    c += "   for (j = 0; j < 8; j++) { dj = ld[j]; printf(\"%lld\\n\", fp(dj)); }\n";
    z += "   for (j = 0; j < 4; j++) print \"\" + gsa[j] + \"\\n\";\n";
    c += "   for (j = 0; j < 4; j++) printf(\"%s\\n\", gsa[j]);\n";
    z += "   print \"\" + gs0 + \"|\" + gs1 + \"|\" + gb.s + \"|\" + ls0 + \"|\" + ls1 + \"|\" + gb.n + \" \" + fp(gb.f) + \"\\n\";\n";
    c += "   printf(\"%s|%s|%s|%s|%s|%lld %lld\\n\", gs0, gs1, gb.s, ls0, ls1, gb.n, fp(gb.f));\n";
    // gdrop is printed while tmain's own lc is still alive, so that object is not in the count on
    // either side.
    if (cells_) {
      z += "   print \"\" + lc.n + \" \" + fp(lc.f) + \" \" + lc.s + \"|\" + gc.n + \" \" + fp(gc.f) + \" \" + gc.s + \"|\" + gdrop + \"\\n\";\n";
      c += "   printf(\"%lld %lld %s|%lld %lld %s|%lld\\n\", lc.n, fp(lc.f), lc.s, gc.n, fp(gc.f), gc.s, gdrop);\n";
      z += "   for (j = 0; j < 16; j++) print \"\" + lv[j] + \" \";\n";
      c += "   for (j = 0; j < 16; j++) printf(\"%lld \", lv[j]);\n";
    }
    // The script calls tmain from its top level, and C needs a main to do so. Returning 0 there
    // matches the exit code of a script that finished without an error.
    out.z += z + "}\ntmain();\n";
    out.c += c + "}\nint main(void)\n{\n   tmain();\n   return 0;\n}\n";
    return out;
  }

  // All choices come from this one sequence. Adding, removing or reordering a draw changes
  // everything drawn after it, so a seed then stands for a different program.
  Random r_;
  struct Leaf {
    std::string params;  // one letter a parameter: i int, l int64, d double
    bool real = false;   // answers a double
  };
  // Empty unless this program has leaves, and that is how the function writers decide on
  // leafCalls.
  std::vector<Leaf> leaves_;
  int leafRecs_ = 0;
  // Decided once in Program and copied into the scopes of procedures and tmain; pure functions do
  // not take it over.
  bool cells_ = false;
};

}  // namespace

// The thresholds are tested one after another and the first that the seed reaches wins, so they
// have to be listed from the highest to the lowest. A new range must go in at its place in that
// order, or an earlier test would take its seeds. Seeds below all of them use the Generator above.
ProgramTwins GenerateProgram(uint64_t seed) {
  if (seed >= kLifetimeSeedsFirst) return GenerateLifetimeProgram(seed);
  if (seed >= kRefSeedsFirst) return GenerateRefProgram(seed);
  if (seed >= kSwitchSeedsFirst) return GenerateSwitchProgram(seed);
  if (seed >= kMixedSeedsFirst) return GenerateMixedProgram(seed);
  if (seed >= kVariantSeedsFirst) return GenerateVariantProgram(seed);
  if (seed >= kStringSeedsFirst) return GenerateStringProgram(seed);
  if (seed >= kNarrowSeedsFirst) return GenerateNarrowProgram(seed);
  if (seed >= kFlowSeedsFirst) return GenerateFlowProgram(seed);
  if (seed >= kObjectSeedsFirst) return GenerateObjectProgram(seed);
  return Generator(seed).Program();
}

}  // namespace zav::difftest
