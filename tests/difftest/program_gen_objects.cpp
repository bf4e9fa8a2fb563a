// The object programs of the differential test (seeds from
// kObjectSeedsFirst on): classes with members, methods and virtual methods
// over one and two base classes, objects shared between variables of
// their bases, open arrays and variant arrays that grow, texts grown in
// place on locals, globals, members and elements, compared and measured,
// doubles beside ints and 32-bit C floats, functions of many parameters
// called within each other's arguments, switches on numbers and texts,
// loops left by break and continue, and the wrap and shifts of BYTE, WORD,
// DWORD and int64.
//
// The C twin holds every object as one struct of all members, tagged with
// its class; a virtual method is a function that chooses the body by the
// tag. Where an operator's operands differ in type, the engine converts the
// right one to the left one's type; the programs keep a narrow type on the
// left only where the result is stored back into it (the same bits in
// both), and compare a narrow value only with an int on its left.
#include "program_gen.h"
#include "program_parts.h"

#include <string>
#include <vector>

namespace zav::difftest {

namespace {

// sdiv and smod answer b == 0 and b == -1 without dividing: the first has no quotient, and the
// smallest int divided by -1 has none that fits. f2int needs both comparisons to hold, so a NaN or
// a huge double gives 0 instead of an undefined conversion. The globals below must keep the same
// start values as in the C prelude.
constexpr const char* kZavPrelude =
    "int sdiv(int a, int b) { if (b == 0 || b == -1) return a; return a / b; }\n"
    "int smod(int a, int b) { if (b == 0 || b == -1) return 0; return a % b; }\n"
    "int f2int(float f) { if (f > -1000000000000.0 && f < 1000000000000.0) return (int)f; return 0; }\n"
    "int fp(float f) { return f2int(f * 1000); }\n"
    "int da[];\n"
    "int dn = 0;\n"
    "string sa[];\n"
    "int si;\n"
    "for (si = 0; si < 8; si++) sa[si] = \"\";\n"
    "variant va;\n"
    "va[0] = 5;\n"
    "int vaget(int i) { if (i < 0 || i >= count(va)) return 0; int t = va[i]; return t; }\n"
    "int gi0 = 3, gi1 = -7, gi2 = 11;\n"
    "float gx0 = 1.5;\n"
    "double gx1 = -2.25;\n"
    "string gs0 = \"g\";\n"
    "string gs1 = \"\";\n";

// The twin of the zav prelude, with int as long long and float as double. shr takes its operand
// unsigned, so zeros come in from the left. scat builds the result in t before copying it, so a or
// b may be d itself. num writes into the caller's buffer, which must hold 32 chars and live as
// long as the text is used. van stands for count(va). struct O uses k for the class tag, so no
// class may have a member of that name.
constexpr const char* kCPrelude =
    "#include <stdio.h>\n"
    "#include <stdlib.h>\n"
    "#include <string.h>\n"
    "#include <stdint.h>\n"
    "long long sdiv(long long a, long long b) { if (b == 0 || b == -1) return a; return a / b; }\n"
    "long long smod(long long a, long long b) { if (b == 0 || b == -1) return 0; return a % b; }\n"
    "long long f2int(double f) { if (f > -1000000000000.0 && f < 1000000000000.0) return (long long)f; "
    "return 0; }\n"
    "long long fp(double f) { return f2int(f * 1000); }\n"
    "static long long shr(unsigned long long a, long long n) { return (long long)(a >> n); }\n"
    "static void scat(char* d, const char* a, const char* b) { char t[1024]; snprintf(t, sizeof t, \"%s%s%s\", d, a, b); "
    "strcpy(d, t); }\n"
    "static const char* num(char* b, long long v) { snprintf(b, 32, \"%lld\", v); return b; }\n"
    "long long da[64];\n"
    "long long dn = 0;\n"
    "char sa[8][1024];\n"
    "long long va[64] = {5};\n"
    "long long van = 1;\n"
    "long long vaget(long long i) { if (i < 0 || i >= van) return 0; return va[i]; }\n"
    "long long gi0 = 3, gi1 = -7, gi2 = 11;\n"
    "double gx0 = 1.5;\n"
    "double gx1 = -2.25;\n"
    "char gs0[1024] = \"g\";\n"
    "char gs1[1024] = \"\";\n"
    "struct O { int k; long long a, b, c, d, m, e, g, h, j, n, u; double x; char s[1024]; };\n";

// The classes: K0 <- K1 <- K2, M0, K3 of K0 and M0, K4 of M0 and K0.
enum Kind { kK0, kK1, kK2, kM0, kK3, kK4, kK5, kK6, kN0, kK7, kKinds };

// The parents' order carries meaning: Members, Body and CtorOrder walk it from left to right.
struct ClassInfo {
  const char* name;
  std::vector<int> parents;
  const char* own;  // its own int member
};

// Rows stand in the order of Kind, because a Kind is used as the index here and as the tag in C.
// Each class comes after its parents, so Classes can write them in table order. Own names must
// differ between classes, since the C twin keeps the members of all of them in one struct.
const ClassInfo kClasses[kKinds] = {
    {"K0", {}, "a"}, {"K1", {kK0}, "c"}, {"K2", {kK1}, "d"},
    {"M0", {}, "m"}, {"K3", {kK0, kM0}, "e"}, {"K4", {kM0, kK0}, "g"},
    {"K5", {kK4}, "h"}, {"K6", {kK3}, "j"}, {"N0", {}, "n"}, {"K7", {kK0, kM0, kN0}, "u"},
};

// The virtual methods, the line that declares each and its parameters.
enum Method { kVm, kVn, kVo, kMethods };
// Indexed by Method. The same names serve as zav's method names and as the names of C's choosing
// functions.
const char* const kMethodNames[kMethods] = {"vm", "vn", "vo"};

// True for the class itself as well as for any base, however far up: Derives(kK5, kM0) goes from
// K5 to K4 to M0. It ends because a parent always stands earlier in the table than its child.
bool Derives(int k, int base) {
  if (k == base) return true;
  for (int p : kClasses[k].parents)
    if (Derives(p, base)) return true;
  return false;
}

// Whether objects of class k have method m: vm and vn come from K0, vo
// from M0 or N0.
bool HasMethod(int k, int m) { return m == kVo ? Derives(k, kM0) || Derives(k, kN0) : Derives(k, kK0); }

// Scope of the code being written.
struct Objects {
  std::string name;  // as zav writes it
  std::string c;     // as C writes it
  // The declared class of the variable, a Kind. The object it holds at run time may be of a
  // derived class, so only members and methods of this type may be written on it.
  int type;
};

// What the expressions and statements of one frame may name. Common and Locals fill it before any
// statement is drawn.
struct Scope : Variables {
  std::vector<Objects> objects;
  std::vector<std::string> loops;  // counters of the loops around, each 0 .. 3
  // How many of k0 .. k3 are taken. It is not lowered when a loop ends, so no two loops of a frame
  // share a counter.
  int counters = 0;
  // Loops around the current statement. Statement opens no further nested construct from a depth
  // of 2 on.
  int depth = 0;
  int procs = 0;     // procedures proc0 .. that may be called
  bool narrow = false;  // the frame holds bv, wv, dv, qv and mf
  // In a method: the class, and the C form of a member.
  int self = -1;
};

// Builds both texts side by side: a helper returns a Twin whose z and c parts mean the same, so a
// change to one part needs its match in the other. The tables and lists at the end of the class
// fill up during Program, so one generator makes one program.
class ObjectGenerator {
 public:
  explicit ObjectGenerator(uint64_t seed) : r_(seed) {}

  // The order of the steps matters. Classes reads overrides_ and ctor_; ManyFunction records the
  // parameter kinds that later calls need; Globals fills globals_, which each later scope copies;
  // MainFunction comes last because it writes out globalInit_.
  ProgramTwins Program() {
    ProgramTwins out{kZavPrelude, kCPrelude};
    for (int k = 0; k < kKinds; ++k) {
      for (int m = 0; m < kMethods; ++m) overrides_[k][m] = false;
      ctor_[k] = r_.Chance(60);
    }
    // K0 needs its constructor in every program, since that is where b, x and s get their values.
    ctor_[kK0] = true;
    // The roots must define their methods. Otherwise Body would find none for a class that
    // HasMethod says has one, and its -1 would be used as an index.
    overrides_[kK0][kVm] = overrides_[kK0][kVn] = overrides_[kM0][kVo] = true;
    overrides_[kK1][kVm] = true;
    overrides_[kK1][kVn] = r_.Chance(40);
    overrides_[kK2][kVn] = r_.Chance(60);
    overrides_[kK2][kVm] = r_.Chance(40);
    overrides_[kK3][kVo] = true;
    overrides_[kK3][kVm] = r_.Chance(50);
    overrides_[kK4][kVm] = true;
    overrides_[kK4][kVo] = r_.Chance(50);
    // Below a class with two parents: a method of its first parent's line
    // overridden again (the second parent's are left to the class above).
    overrides_[kK5][kVo] = r_.Chance(50);
    overrides_[kK6][kVm] = r_.Chance(50);
    overrides_[kK6][kVn] = r_.Chance(50);
    // A method overriding the vo of two later parents, M0 and N0.
    overrides_[kN0][kVo] = true;
    // K7 gets vo from both M0 and N0, so it carries its own in every program. Without it Body
    // would settle on M0's, the first parent in order that has the method.
    overrides_[kK7][kVo] = true;
    overrides_[kK7][kVm] = r_.Chance(50);
    Append(&out, Classes());
    // Set only now, once the class bodies are written. Int calls many functions while this is
    // above 0, so it must match the number of functions written by the next line.
    manies_ = 1 + r_.Below(3);
    for (int i = 0; i < manies_; ++i) Append(&out, ManyFunction(i));
    Append(&out, Globals());
    const int procs = 1 + r_.Below(2);
    for (int i = 0; i < procs; ++i) Append(&out, Procedure(i));
    Append(&out, MainFunction(procs));
    return out;
  }

 private:
  static void Append(ProgramTwins* out, const Twin& t) { AddTo(out, t); }

  std::string Pick(const std::vector<std::string>& v) { return PickFrom(r_, v); }

  // Mostly -20 .. 20, with 8 in 100 taken from values at the edges of 8, 16, 32 and 64 bits. The
  // most negative one is -9223372036854775807, as C has no long long literal for the number one
  // below it.
  std::string SmallInt() {
    static const char* kSpecial[] = {"9223372036854775807", "-9223372036854775807", "4294967295", "65535",
                                     "-65536", "255", "-1", "0", "2147483648", "1000"};
    if (r_.Chance(8)) return kSpecial[r_.Below(10)];
    return std::to_string(r_.Below(41) - 20);
  }
  // The LL suffix makes C compute in 64 bits even where both operands are constants.
  Twin IntConst() {
    const std::string v = SmallInt();
    return {v, v + "LL"};
  }
  // Each value is exact in binary, even in a 32-bit float, so reading the literal brings in no
  // rounding that could differ between the twins.
  std::string FloatConst() {
    static const char* kValues[] = {"0.5", "1.5", "2.25", "-0.75", "3.0", "-1.25", "0.0", "4.5", "-3.5"};
    return kValues[r_.Below(9)];
  }

  // The class whose body a method of kind k runs.
  int Body(int k, int m) const {
    if (overrides_[k][m]) return k;
    // The first parent that has the method decides, and the search goes on upwards from there. For
    // K6 and vo: K6 has none of its own, its parent K3 has one, so the answer is K3.
    for (int p : kClasses[k].parents) {
      if (HasMethod(p, m)) return Body(p, m);
    }
    // Reached only for a class without the method. The dispatch in Classes asks HasMethod first,
    // so it does not see this value.
    return -1;
  }

  // The int members of a class: its own and its bases'.
  static void Members(int k, std::vector<std::string>* out) {
    // Bases come first, then the own member, so K3 gives a, b, m, e. The constructors in Classes
    // rely on the own member being last in all classes but K0, where b follows it.
    for (int p : kClasses[k].parents) Members(p, out);
    out->push_back(kClasses[k].own);
    if (k == kK0) out->push_back("b");
  }

  // The C form takes the object as an explicit first parameter.
  static std::string MethodParams(int m, bool c) {
    if (c) return m == kVn ? "struct O* self, long long p, long long q" : "struct O* self, long long p";
    return m == kVn ? "int p, int q" : "int p";
  }

  // A method's call: zav's text and C's, on the object o (C: co).
  Twin MethodCall(const std::string& o, const std::string& co, int m, const Twin& p, const Twin& q) {
    // An empty o means a call from inside a method: zav writes vn(p, q) and C writes vn(self, p,
    // q). With an object go3 they become go3.vn(p, q) and vn(go3, p, q).
    const std::string zo = o.empty() ? "" : o + ".";
    const std::string name = kMethodNames[m];
    // Only vn takes two arguments. For the other methods q is dropped, so callers may pass
    // anything there.
    if (m == kVn) return {zo + name + "(" + p.z + ", " + q.z + ")", name + "(" + co + ", " + p.c + ", " + q.c + ")"};
    return {zo + name + "(" + p.z + ")", name + "(" + co + ", " + p.c + ")"};
  }

  // An int expression of a method's body: its members and parameters, and
  // calls of the methods its class has that the method may call.
  Twin BodyInt(int k, int m, const std::vector<std::string>& params, int depth) {
    std::vector<std::string> members;
    Members(k, &members);
    // A leaf: 2 in 10 are constants, 3 in 10 parameters, and the rest members, some of them
    // written with an explicit this.
    if (depth <= 0 || r_.Chance(20)) {
      const int pick = r_.Below(10);
      if (pick < 2) return IntConst();
      if (pick < 5) return Both(Pick(params));
      const std::string v = Pick(members);
      if (r_.Chance(30)) return {"this->" + v, "self->" + v};
      return {v, "self->" + v};
    }
    const int d = depth - 1;
    static const char* kOps[] = {"+", "-", "*", "&", "|", "^", "<", ">=", "==", "!="};
    switch (r_.Below(8)) {
      case 0: {
        Twin a = BodyInt(k, m, params, d), b = BodyInt(k, m, params, d);
        return {"sdiv(" + a.z + ", " + b.z + ")", "sdiv(" + a.c + ", " + b.c + ")"};
      }
      case 1: {
        // vm calls vn; an override of vo calls vm where its class has it.
        Twin p = BodyInt(k, m, params, d), q = BodyInt(k, m, params, 0);
        // The calls go one way only, from vo to vm to vn, so a method body cannot recurse. The C
        // text names the choosing function and not a fixed body such as K0_vn, so an override
        // further down is the one that runs.
        if (m == kVm) return MethodCall("", "self", kVn, p, q);
        if (m == kVo && Derives(k, kK0)) return MethodCall("", "self", kVm, p, q);
        // Reached by vn, which must call nothing, and by a vo in a class that has no vm, such as
        // M0 or N0.
        return Join(p, "+", q);
      }
      case 2: return Wrap("(- ", BodyInt(k, m, params, d), ")");
      default: {
        Twin a = BodyInt(k, m, params, d), b = BodyInt(k, m, params, d);
        return Join(a, kOps[r_.Below(10)], b);
      }
    }
  }

  // The body of method m in class k, between its braces.
  Twin MethodBody(int k, int m) {
    std::vector<std::string> params = {"p"};
    if (m == kVn) params.push_back("q");
    Twin t = BodyInt(k, m, params, 2);
    Twin out = {"   int t = " + t.z + ";\n", "   long long t = " + t.c + ";\n"};
    // Added only after the initialiser is written, so t cannot be read in its own declaration.
    params.push_back("t");
    if (r_.Chance(50)) {
      Twin c = BodyInt(k, m, params, 1), e = BodyInt(k, m, params, 2);
      out.z += "   if (" + c.z + ") t = t + " + e.z + ";\n";
      out.c += "   if (" + c.c + ") t = t + " + e.c + ";\n";
    }
    Twin r = BodyInt(k, m, params, 2);
    out.z += "   return t ^ " + r.z + ";\n";
    out.c += "   return t ^ " + r.c + ";\n";
    return out;
  }

  Twin Classes() {
    Twin out;
    // Class bodies go straight into out.z and outside definitions wait here, so they come after
    // every class is declared.
    std::string after;  // methods and constructors defined after the classes
    // The C prototypes come first in the output because bodies call each other and the choosing
    // functions in any order.
    std::string cProtos = "static struct O* mk(int k);\n", cBodies;
    for (int m = 0; m < kMethods; ++m)
      cProtos += std::string("static long long ") + kMethodNames[m] + "(" + MethodParams(m, true) + ");\n";
    for (int k = 0; k < kKinds; ++k) {
      const ClassInfo& ci = kClasses[k];
      std::string z = std::string("class ") + ci.name;
      for (size_t i = 0; i < ci.parents.size(); ++i)
        z += std::string(i ? ", " : " : ") + "public " + kClasses[ci.parents[i]].name;
      z += "\n{\n   int " + std::string(ci.own) + ";\n";
      if (k == kK0) z += "   int b;\n   double x;\n   string s;\n";
      for (int m = 0; m < kMethods; ++m) {
        if (!overrides_[k][m]) continue;
        Twin body = MethodBody(k, m);
        const std::string head = std::string("int ") + kMethodNames[m] + "(" + MethodParams(m, false) + ")";
        // Half the bodies stand inside the class and half outside it, to cover both forms. The C
        // twin is the same for both.
        if (r_.Chance(50)) {
          z += "   virtual " + head + "\n   {\n" + body.z + "   }\n";
        } else {
          z += "   virtual " + head + ";\n";
          after += std::string("int ") + ci.name + "::" + kMethodNames[m] + "(" + MethodParams(m, false) + ")\n{\n" + body.z + "}\n";
        }
        // Each override becomes a C function named by class and method, such as K3_vo. The plain
        // name vo is kept for the function that chooses among them.
        cProtos += std::string("static long long ") + ci.name + "_" + kMethodNames[m] + "(" + MethodParams(m, true) + ");\n";
        cBodies += std::string("static long long ") + ci.name + "_" + kMethodNames[m] + "(" + MethodParams(m, true) + ")\n{\n" +
                   body.c + "}\n";
      }
      if (k == kK0) {
        // A method that is not virtual, and one that writes members.
        z += "   int nm(int p) { return vm(p) + vn(p, a) * 3 + a; }\n";
        // s grows by "u" and the number, so up(7) turns "k" into "ku7". The cut back to "w" above
        // 60 chars keeps a call in a loop from growing the text without end.
        z += "   void up(int p) { a = a + p; b = b ^ (p * 3); s = s + \"u\" + p; if (strlen(s) > 60) s = \"w\"; }\n";
        cBodies += "static long long nm(struct O* self, long long p) { return vm(self, p) + vn(self, p, self->a) * 3 + self->a; }\n";
        cBodies += "static void up(struct O* self, long long p) { char b_[32]; self->a = self->a + p; self->b = self->b ^ (p * 3); "
                   "scat(self->s, \"u\", num(b_, p)); if (strlen(self->s) > 60) strcpy(self->s, \"w\"); }\n";
      }
      if (k == kM0) {
        z += "   int mo(int p) { return vo(p) ^ m; }\n";
        cBodies += "static long long mo(struct O* self, long long p) { return vo(self, p) ^ self->m; }\n";
      }
      z += "}\n";
      out.z += z;
      // A class without a constructor leaves its own member at its starting value. The C object
      // comes zeroed from calloc, so the twins agree only as long as new in zav gives zeros too.
      if (ctor_[k]) {
        std::vector<std::string> members;
        Members(k, &members);
        std::string zc = std::string(ci.name) + "::" + ci.name + "()\n{\n";
        std::string cc = std::string("static void ") + ci.name + "_ctor(struct O* self)\n{\n";
        const std::string own = ci.own;
        Twin e = IntConst();
        // Derives the own member from another one, for example e = m * 2 + 7 in K3. The size check
        // keeps M0 and N0, which have a single member, away from a draw out of nothing.
        if (r_.Chance(60) && members.size() > 1) {
          // Leaving out the last entry leaves out the own member, so what is read was set by a
          // base's constructor or is still zero. For K0 the one candidate is a itself, read before
          // its first store.
          const std::string from = members[static_cast<size_t>(r_.Below(static_cast<int>(members.size()) - 1))];
          e = {from + " * 2 + " + e.z, "self->" + from + " * 2 + " + e.c};
        }
        zc += "   " + own + " = " + e.z + ";\n";
        cc += "   self->" + own + " = " + e.c + ";\n";
        if (k == kK0) {
          zc += "   b = 5;\n   x = 0.5;\n   s = \"k\";\n";
          cc += "   self->b = 5;\n   self->x = 0.5;\n   strcpy(self->s, \"k\");\n";
        }
        after += zc + "}\n";
        cBodies += cc + "}\n";
      }
    }
    out.z += after;
    // The C constructor runs the bases' first, in the order the class names them.
    std::string runs;
    // Writes one case of mk for each tag. K5, tag 6, runs the constructors of M0, K0, K4 and K5 in
    // that order, less those whose class has none.
    for (int k = 0; k < kKinds; ++k) {
      runs += "   case " + std::to_string(k) + ":";
      std::vector<int> order;
      CtorOrder(k, &order);
      for (int c : order)
        if (ctor_[c]) runs += std::string(" ") + kClasses[c].name + "_ctor(o);";
      runs += " break;\n";
    }
    std::string dispatch;
    // Writes the choosing functions. The body for each tag is settled here by Body, so tag 7 (K6)
    // under vo gives: case 7: return K3_vo(self, p);
    for (int m = 0; m < kMethods; ++m) {
      dispatch += std::string("static long long ") + kMethodNames[m] + "(" + MethodParams(m, true) + ")\n{\n   switch (self->k) {\n";
      for (int k = 0; k < kKinds; ++k) {
        if (!HasMethod(k, m)) continue;
        dispatch += "   case " + std::to_string(k) + ": return " + kClasses[Body(k, m)].name + "_" + kMethodNames[m] +
                    (m == kVn ? "(self, p, q);\n" : "(self, p);\n");
      }
      // Ends the function for tags without the method, which no generated call passes.
      dispatch += "   }\n   return 0;\n}\n";
    }
    // mk sets the tag before any constructor runs and returns zeroed memory. The C twin keeps
    // every object until it exits, so variables may share one without counting owners.
    out.c = cProtos + cBodies + dispatch + "static struct O* mk(int k)\n{\n   struct O* o = calloc(1, sizeof *o);\n   o->k = k;\n" +
            "   switch (k) {\n" + runs + "   }\n   return o;\n}\n";
    return out;
  }

  // Appends the bases before the class itself. No class in the table reaches the same base twice,
  // so no constructor is listed twice.
  static void CtorOrder(int k, std::vector<int>* out) {
    for (int p : kClasses[k].parents) CtorOrder(p, out);
    out->push_back(k);
  }

  // A function of many parameters of mixed types; its calls stand within
  // each other's arguments.
  Twin ManyFunction(int index) {
    // One letter for each parameter type: i int, l int64, d double, f float, m m_float, s string.
    // The int is listed three times to make it the most common. Within this function the name
    // hides the enum's class count.
    static const char kKinds[] = {'i', 'i', 'i', 'd', 'f', 's', 'l', 'm'};
    // Between 7 and 12 parameters.
    const int n = 7 + r_.Below(6);
    std::string kinds;
    for (int i = 0; i < n; ++i) kinds += kKinds[r_.Below(8)];
    // ManyCall reads this to build arguments that fit. The position must equal index, which holds
    // because Program asks for the functions in order from 0.
    manyKinds_.push_back(kinds);
    std::string zp, cp, clamps, zsum, csum;
    for (int i = 0; i < n; ++i) {
      const std::string v = "a" + std::to_string(i);
      const std::string sep = i ? ", " : "";
      // A weight of 1 .. 7, so that arguments that change places usually change the sum.
      const std::string k = std::to_string(r_.Below(7) + 1);
      switch (kinds[static_cast<size_t>(i)]) {
        case 'i':
          zp += sep + "int " + v;
          cp += sep + "long long " + v;
          zsum += " + " + v + " * " + k;
          csum += " + " + v + " * " + k;
          break;
        case 'l':
          zp += sep + "int64 " + v;
          cp += sep + "long long " + v;
          // The parentheses are needed because ^ binds less tightly than the + signs around it.
          zsum += " + (" + v + " ^ " + k + ")";
          csum += " + (" + v + " ^ " + k + ")";
          break;
        case 'd':
        case 'f': {
          zp += sep + (kinds[static_cast<size_t>(i)] == 'd' ? "double " : "float ") + v;
          cp += sep + "double " + v;
          // Written as a negated test so that a NaN, for which both comparisons are false, is
          // replaced too. Below a million, the value times 7 and times 1000 in fp stays inside the
          // range of f2int.
          clamps += "   if (!(" + v + " > -1000000.0 && " + v + " < 1000000.0)) " + v + " = 0.5;\n";
          const std::string cast = kinds[static_cast<size_t>(i)] == 'd' ? "(float)" : "";
          zsum += " + fp(" + cast + "(" + v + " * " + k + "))";
          csum += " + fp(" + v + " * " + k + ")";
          break;
        }
        case 'm':
          zp += sep + "m_float " + v;
          cp += sep + "float " + v;
          // An m_float is not clamped; f2int inside fp answers 0 where the value is out of range
          // or NaN.
          zsum += " + fp((float)" + v + ")";
          csum += " + fp((double)" + v + ")";
          break;
        default:
          zp += sep + "string " + v;
          cp += sep + "const char* " + v;
          zsum += " + strlen(" + v + ") * " + k;
          csum += " + (long long)strlen(" + v + ") * " + k;
          break;
      }
    }
    const std::string name = "many" + std::to_string(index);
    // Every term starts with " + ", hence the 0 after return.
    return {"int " + name + "(" + zp + ")\n{\n" + clamps + "   return 0" + zsum + ";\n}\n",
            "static long long " + name + "(" + cp + ")\n{\n" + clamps + "   return 0" + csum + ";\n}\n"};
  }

  // Writes a call of one of many0 .. many(below - 1), so below must be at least 1. A nested call
  // gets f as its own bound and can only name a lower function; that, and not depth, ends the
  // nesting. many2 may hold many1, which may hold many0.
  Twin ManyCall(Scope& s, int depth, int below) {
    const int f = r_.Below(below);
    const std::string& kinds = manyKinds_[static_cast<size_t>(f)];
    Twin out = Both("many" + std::to_string(f) + "(");
    for (size_t i = 0; i < kinds.size(); ++i) {
      Twin a;
      switch (kinds[i]) {
        case 'i':
          a = f > 0 && r_.Chance(25) ? ManyCall(s, depth - 1, f) : Int(s, depth - 1);
          break;
        case 'l': a = Int(s, depth - 1); break;
        case 'd':
        case 'f':
        case 'm': a = Float(s, depth - 1); break;
        default: a = Both(Pick(s.texts)); break;
      }
      // Each argument takes its parameter's type by a cast.
      static const char* const kCasts[] = {"(int)(", "(int64)(", "(double)(", "(float)(", "(m_float)("};
      // The position of the letter in "ildfm" picks the cast from kCasts, so the two must stay in
      // the same order. A text is not found and gets no cast. Only the zav side is cast; in C the
      // prototype converts the argument.
      const size_t cast = std::string("ildfm").find(kinds[i]);
      if (cast != std::string::npos) a.z = kCasts[cast] + a.z + ")";
      out.z += (i ? ", " : "") + a.z;
      out.c += (i ? ", " : "") + a.c;
    }
    out.z += ")";
    out.c += ")";
    return out;
  }

  // The objects the code may reach: o of its type's members and methods.
  const Objects& PickObject(Scope& s) { return s.objects[static_cast<size_t>(r_.Below(static_cast<int>(s.objects.size())))]; }

  // Needs at least one object in the scope. The choice goes by the declared type, so the code is
  // valid whatever derived object the variable holds.
  Twin ObjectInt(Scope& s, int depth) {
    const Objects& o = PickObject(s);
    std::vector<std::string> members;
    Members(o.type, &members);
    // At depth 0 the arguments are drawn with depth 0 again, and Int may then come back here, one
    // time in six. With at most two arguments a call, such a chain dies out by chance and not by a
    // fixed bound.
    const int d = depth > 0 ? depth - 1 : 0;
    const int pick = r_.Below(10);
    if (pick < 4) {
      const std::string v = Pick(members);
      return {o.name + "." + v, o.c + "->" + v};
    }
    if (Derives(o.type, kK0)) {
      if (pick == 4) {
        Twin p = Int(s, d);
        return {o.name + ".nm(" + p.z + ")", "nm(" + o.c + ", " + p.c + ")"};
      }
      if (pick == 5) return {"strlen(" + o.name + ".s)", "(long long)strlen(" + o.c + "->s)"};
      if (pick == 6) return {"fp((float)" + o.name + ".x)", "fp(" + o.c + "->x)"};
      // Picks 7, 8 and 9 call vm or vn. Only a 9 on a type that also has vo goes on below, and
      // then half the time, so that classes with both lines use both.
      if (pick < 9 || !HasMethod(o.type, kVo) || r_.Chance(50)) {
        Twin p = Int(s, d), q = Int(s, d);
        return MethodCall(o.name, o.c, pick == 7 ? kVm : kVn, p, q);
      }
    }
    Twin p = Int(s, d);
    // Only the type N0 ends here: it has vo, but mo belongs to M0.
    if (!Derives(o.type, kM0)) return MethodCall(o.name, o.c, kVo, p, p);
    if (pick % 2 == 0 || (pick == 9 && r_.Chance(50))) return {o.name + ".mo(" + p.z + ")", "mo(" + o.c + ", " + p.c + ")"};
    return MethodCall(o.name, o.c, kVo, p, p);
  }

  // The mask must be one less than a power of two, the size of the array being read. It also
  // brings negative numbers into range: -1 & 63 is 63.
  Twin Index(Scope& s, int depth, int mask) {
    const std::string m = ") & " + std::to_string(mask) + ")";
    return Wrap("((", Int(s, depth), m.c_str());
  }

  // An int expression; it calls only functions that write nothing.
  Twin Int(Scope& s, int depth) {
    // A leaf: a constant, a use of an object, or, four times in six and whenever there are no
    // objects, a variable.
    if (depth <= 0 || r_.Chance(15)) {
      switch (r_.Below(6)) {
        case 0: return IntConst();
        case 1:
          if (!s.objects.empty()) return ObjectInt(s, 0);
          [[fallthrough]];
        default: return Both(Pick(s.ints));
      }
    }
    const int d = depth - 1;
    static const char* kOps[] = {"+", "-", "*", "&", "|", "^", "<", "<=", ">", ">=", "==", "!=", "&&", "||"};
    switch (r_.Below(22)) {
      case 0:
      case 1:
      case 2: return Join(Int(s, d), kOps[r_.Below(14)], Int(s, d));
      case 3: return Join(Int(s, d), r_.Chance(50) ? "+" : "*", Int(s, d));
      case 4: {
        Twin a = Int(s, d), b = Int(s, d);
        const char* f = r_.Chance(50) ? "sdiv" : "smod";
        return Call(f, a, b);
      }
      case 5: {
        Twin a = Int(s, d), n = Int(s, d);
        // The count is kept to 0 .. 63, as a wider shift is undefined in C. The left operand is
        // made unsigned because shifting a negative signed number left is undefined as well.
        return {"(" + a.z + " << (" + n.z + " & 63))", "((long long)((unsigned long long)(" + a.c + ") << (" + n.c + " & 63)))"};
      }
      case 6: {
        Twin a = Int(s, d), n = Int(s, d);
        return ShiftRight(a, n, "63");
      }
      case 7: {
        Twin c = Int(s, d), a = Int(s, d), b = Int(s, d);
        return Cond(c, a, b);
      }
      case 8: return FloatTaken("f2int", Float(s, d));
      case 9: return FloatTaken("fp", Float(s, d));
      case 10:
      case 11:
      case 12:
        if (!s.objects.empty()) return ObjectInt(s, d);
        return Join(Int(s, d), "-", Int(s, d));
      case 13: {
        Twin i = Index(s, d, 63);
        return {"da[" + i.z + "]", "da[" + i.c + "]"};
      }
      case 14: {
        Twin i = Int(s, d);
        // No mask is needed here, since vaget checks the index itself and answers 0 outside the
        // array.
        return {"vaget(" + i.z + ")", "vaget(" + i.c + ")"};
      }
      case 15: {
        const std::string t = Pick(s.texts);
        // strlen is unsigned in C. Without the cast, a length of 0 compared with > -1 would be
        // false, as the -1 would turn into the largest unsigned number.
        return {"strlen(" + t + ")", "(long long)strlen(" + t + ")"};
      }
      case 16: {
        const std::string a = Pick(s.texts), b = Pick(s.texts);
        static const char* kCompare[] = {"==", "!=", "<", ">"};
        const char* op = kCompare[r_.Below(4)];
        // zav compares the texts directly; C puts the sign of strcmp against 0 with the same
        // operator.
        return {"(" + a + " " + op + " " + b + ")", "(strcmp(" + a + ", " + b + ") " + op + " 0)"};
      }
      case 17:
        // Many calls start only from depth 2 on, as each brings 7 to 12 arguments and would swell
        // the program.
        if (manies_ > 0 && depth >= 2) return ManyCall(s, d, manies_);
        return Wrap("(~", Int(s, d), ")");
      case 18: {
        // An int and a double compared: the int is widened.
        static const char* kCompare[] = {"<", "<=", ">", ">=", "==", "!="};
        return Join(Int(s, d), kCompare[r_.Below(6)], Float(s, d));
      }
      case 19: {
        Twin i = Index(s, d, 7);
        return {"strlen(sa[" + i.z + "])", "(long long)strlen(sa[" + i.c + "])"};
      }
      default: return Wrap("(- ", Int(s, d), ")");
    }
  }

  Twin Float(Scope& s, int depth) {
    if (depth <= 0 || r_.Chance(25)) {
      switch (r_.Below(4)) {
        case 0: return Both(FloatConst());
        // Gives each object with an x an even chance in turn, so the first ones are taken more
        // often. If none is taken, a variable is used.
        case 1:
          for (const Objects& o : s.objects)
            if (Derives(o.type, kK0) && r_.Chance(50)) return {o.name + ".x", o.c + "->x"};
          [[fallthrough]];
        default: return Both(Pick(s.floats));
      }
    }
    const int d = depth - 1;
    switch (r_.Below(8)) {
      case 0: return Join(Float(s, d), "+", Float(s, d));
      case 1: return Join(Float(s, d), "-", Float(s, d));
      case 2: return Join(Float(s, d), "*", Float(s, d));
      // The divisor is a constant and a power of two apart from its sign, so a division by zero
      // cannot arise here.
      case 3: return Join(Float(s, d), "/", Both(r_.Chance(50) ? "2.0" : "-4.0"));
      // The int stands on the right, where it is converted to the type of the left operand, and
      // the mask keeps it at 0 .. 1023, which a double holds exactly.
      case 4: return Join(Float(s, d), r_.Chance(50) ? "+" : "*", Wrap("(", Int(s, d), " & 1023)"));
      case 5: {
        Twin c = Int(s, d), a = Float(s, d), b = Float(s, d);
        return Cond(c, a, b);
      }
      case 6: {
        Twin i = Int(s, d);
        // The division brings even the largest int down to about 9.2 million, so the result stays
        // modest in later sums and products.
        return {"((float)(" + i.z + ") / 1000000000000.0)", "((double)(" + i.c + ") / 1000000000000.0)"};
      }
      default: return Wrap("(- ", Float(s, d), ")");
    }
  }

  // A double handed to a function of a float: zav casts it (a double is
  // not taken for a float parameter), C passes it as it is.
  static Twin FloatTaken(const std::string& f, const Twin& e) {
    return {f + "((float)(" + e.z + "))", f + "(" + e.c + ")"};
  }

  static Twin Clamp(const std::string& z, const std::string& c, const std::string& in) { return ClampPlace(z, c, in); }

  static Twin Print(const Twin& e, const std::string& in) {
    // The cast in C is needed because a comparison or a logical operator yields a 32-bit int
    // there, while %lld reads a long long.
    return {in + "print \"\" + " + e.z + " + \"\\n\";\n", in + "printf(\"%lld\\n\", (long long)(" + e.c + "));\n"};
  }

  // A text to grow: a variable, a member of an object or an element.
  Twin TextTarget(Scope& s) {
    const int pick = r_.Below(10);
    if (pick < 2 && !s.objects.empty()) {
      // Tries four objects for one with a text. If none has one, pick is still below 4 and an
      // element of sa is taken instead.
      for (int tries = 0; tries < 4; ++tries) {
        const Objects& o = PickObject(s);
        if (Derives(o.type, kK0)) return {o.name + ".s", o.c + "->s"};
      }
    }
    if (pick < 4) {
      // Both kinds of index fit the 8 elements: the literal is 0 .. 7 and a loop counter inside
      // its loop is 0 .. 3.
      const std::string i = s.loops.empty() || r_.Chance(30) ? std::to_string(r_.Below(8)) : Pick(s.loops);
      return Both("sa[" + i + "]");
    }
    return Both(Pick(s.textTargets));
  }

  // Writes t = t + one or two pieces. The C form needs scat, which takes exactly two texts, and a
  // buffer for each number, so it is wrapped in braces to keep the names b0_, b1_ and p_ local to
  // the statement.
  Twin TextStatement(Scope& s, const std::string& in) {
    Twin t = TextTarget(s);
    Twin out;
    std::string setup, zs, cs;
    const int pieces = 1 + r_.Below(2);
    for (int i = 0; i < pieces; ++i) {
      const std::string b = "b" + std::to_string(i) + "_";
      switch (r_.Below(5)) {
        case 0: {
          static const char* kTexts[] = {"\"ab\"", "\"x\"", "\"\"", "\"-\"", "\"12\""};
          const std::string l = kTexts[r_.Below(5)];
          zs += " + " + l;
          cs += ", " + l;
          break;
        }
        case 1: {
          const std::string v = Pick(s.texts);
          zs += " + " + v;
          cs += ", " + v;
          break;
        }
        // The text added to itself. scat allows this because it does not touch its target until
        // the result is complete.
        case 2: {
          zs += " + " + t.z;
          cs += ", " + t.c;
          break;
        }
        default: {
          Twin e = Int(s, 1);
          zs += " + (" + e.z + ")";
          setup += "char " + b + "[32]; ";
          cs += ", num(" + b + ", " + e.c + ")";
          break;
        }
      }
    }
    // Fills the second text that scat expects.
    if (pieces == 1) cs += ", \"\"";
    if (r_.Chance(15)) {
      // A prefix: not grown in place.
      out = {in + t.z + " = \"p\" + " + t.z + zs + ";\n",
             in + "{ " + setup + "char p_[1024]; strcpy(p_, " + t.c + "); strcpy(" + t.c + ", \"p\"); scat(" + t.c + ", p_, \"\"); scat(" + t.c +
                 cs.substr(0) + "); }\n"};
      // The pieces that name the text read it as it was: not so in C, so
      // a prefix takes literals only. A cell of a text array is named by
      // any cell of that array a piece reads (its index may be the same).
      const std::string array = t.z.find('[') != std::string::npos ? t.z.substr(0, t.z.find('[') + 1) : t.z;
      // Starts over with fresh draws. Nothing has to be undone, since writing expressions leaves
      // the scope as it was.
      if (zs.find(t.z) != std::string::npos || zs.find(array) != std::string::npos) return TextStatement(s, in);
    } else {
      // The arguments of scat, num included, are evaluated before it writes, so a number that
      // depends on the length of the text sees the old one, as in zav.
      out = {in + t.z + " = " + t.z + zs + ";\n", in + "{ " + setup + "scat(" + t.c + cs + "); }\n"};
    }
    // The cap holds the buffers together: a text has at most 200 chars before a statement, so with
    // two pieces it reaches at most about 600, below the 1024 of each C buffer. Raising the cap or
    // the number of pieces must keep to that.
    out.z += in + "if (strlen(" + t.z + ") > 200) " + t.z + " = \"c\";\n";
    out.c += in + "if (strlen(" + t.c + ") > 200) strcpy(" + t.c + ", \"c\");\n";
    return out;
  }

  Twin ObjectStatement(Scope& s, const std::string& in) {
    const Objects& o = PickObject(s);
    switch (r_.Below(6)) {
      case 0:
      case 1: {
        // The declared class or any class derived from it may be stored in the variable. The C
        // side names it by its tag, the same number as its Kind.
        std::vector<int> fits;
        for (int k = 0; k < kKinds; ++k)
          if (Derives(k, o.type)) fits.push_back(k);
        const int k = fits[static_cast<size_t>(r_.Below(static_cast<int>(fits.size())))];
        return {in + o.name + " = new " + kClasses[k].name + ";\n", in + o.c + " = mk(" + std::to_string(k) + ");\n"};
      }
      case 2: {
        std::vector<const Objects*> fits;
        // After this assignment both variables share one object, so later writes through one show
        // through the other. w must be declared as o's type or below it. The pointers stay valid
        // because the scope's list is not changed here.
        for (const Objects& w : s.objects)
          if (Derives(w.type, o.type) && w.name != o.name) fits.push_back(&w);
        // No other variable fits, so another statement is drawn.
        if (fits.empty()) return ObjectStatement(s, in);
        const Objects& w = *fits[static_cast<size_t>(r_.Below(static_cast<int>(fits.size())))];
        return {in + o.name + " = " + w.name + ";\n", in + o.c + " = " + w.c + ";\n"};
      }
      case 3: {
        if (Derives(o.type, kK0) && r_.Chance(60)) {
          Twin e = Int(s, 2);
          return {in + o.name + ".up(" + e.z + ");\n", in + "up(" + o.c + ", " + e.c + ");\n"};
        }
        if (Derives(o.type, kK0)) {
          // The clamp follows the store at once, so x cannot run away when the statement is
          // repeated in a loop.
          Twin e = Float(s, 2), clamp = Clamp(o.name + ".x", o.c + "->x", in);
          return {in + o.name + ".x = " + e.z + ";\n" + clamp.z, in + o.c + "->x = " + e.c + ";\n" + clamp.c};
        }
        [[fallthrough]];
      }
      default: {
        std::vector<std::string> members;
        Members(o.type, &members);
        const std::string v = Pick(members);
        Twin e = Int(s, 2);
        return {in + o.name + "." + v + " = " + e.z + ";\n", in + o.c + "->" + v + " = " + e.c + ";\n"};
      }
    }
  }

  // The growing arrays: the open int array, the variant array.
  Twin ArrayStatement(Scope& s, const std::string& in) {
    // Drawn for every case, though the last one does not use it.
    Twin e = Int(s, 2);
    switch (r_.Below(4)) {
      // dn counts the appended cells and stops at 64, the size of the C array. The next case
      // writes any of the 64 cells without moving dn, so dn is not the length of da.
      case 0:
        return {in + "if (dn < 64) { da[dn] = " + e.z + "; dn++; }\n", in + "if (dn < 64) { da[dn] = " + e.c + "; dn++; }\n"};
      case 1: {
        Twin i = Index(s, 1, 63);
        return {in + "da[" + i.z + "] = " + e.z + ";\n", in + "da[" + i.c + "] = " + e.c + ";\n"};
      }
      case 2:
        return {in + "if (count(va) < 64) apush(va, " + e.z + ");\n", in + "if (van < 64) va[van++] = " + e.c + ";\n"};
      // An ordinary int variable serves as the counter and ends up equal to dn. dn itself is not
      // among intTargets, so the bound cannot change during the loop.
      default: {
        const std::string v = Pick(s.intTargets);
        return {in + "for (" + v + " = 0; " + v + " < dn; " + v + "++) da[" + v + "] = da[" + v + "] * 3 + " + v + ";\n",
                in + "for (" + v + " = 0; " + v + " < dn; " + v + "++) da[" + v + "] = da[" + v + "] * 3 + " + v + ";\n"};
      }
    }
  }

  // BYTE, WORD, DWORD and int64 stored back into themselves, and read
  // into an int.
  Twin NarrowStatement(Scope& s, const std::string& in) {
    static const char* kVars[] = {"bv", "wv", "dv", "qv"};
    static const char* kC[] = {"uint8_t", "uint16_t", "uint32_t", "long long"};
    static const int kBits[] = {8, 16, 32, 64};
    // One index for the three tables above, which must stay in step.
    const int w = r_.Below(4);
    const std::string v = kVars[w];
    switch (r_.Below(5)) {
      case 0:
      case 1: {
        static const char* kOps[] = {"+", "-", "*", "&", "|", "^"};
        const char* op = kOps[r_.Below(6)];
        Twin e = Int(s, 2);
        // The cast back to the variable's type keeps only its low bits, as the store does in zav:
        // a BYTE of 200 plus 100 gives 44.
        return {in + v + " = " + v + " " + op + " " + e.z + ";\n",
                in + v + " = (" + kC[w] + ")(" + v + " " + op + " (" + kC[w] + ")(" + e.c + "));\n"};
      }
      case 2: {
        Twin n = Int(s, 1);
        // The count stays below the width of the variable, 0 .. 7 for a BYTE.
        const std::string mask = std::to_string(kBits[w] - 1);
        if (r_.Chance(50))
          return {in + v + " = " + v + " << (" + n.z + " & " + mask + ");\n",
                  in + v + " = (" + kC[w] + ")((unsigned long long)" + v + " << (" + n.c + " & " + mask + "));\n"};
        // qv is the one signed type here, so it goes through shr to bring in zeros: -5 shifted by
        // 1 gives 9223372036854775805. The others are unsigned in C and shift that way already.
        if (w == 3) return {in + v + " = " + v + " >> (" + n.z + " & 63);\n", in + v + " = shr(" + v + ", " + n.c + " & 63);\n"};
        return {in + v + " = " + v + " >> (" + n.z + " & " + mask + ");\n", in + v + " = " + v + " >> (" + n.c + " & " + mask + ");\n"};
      }
      case 3: {
        Twin e = Float(s, 2);
        // The C cast rounds to 32 bits, so mf holds the same value in both.
        return {in + "mf = " + e.z + ";\n", in + "mf = (float)(" + e.c + ");\n"};
      }
      default: {
        const std::string t = Pick(s.intTargets);
        static const char* kOps[] = {"+", "-", "^", "|", "<", ">="};
        const char* op = kOps[r_.Below(6)];
        return {in + t + " = " + t + " " + op + " " + v + ";\n", in + t + " = " + t + " " + op + " " + v + ";\n"};
      }
    }
  }

  Twin Loop(Scope& s, int budget, const std::string& in) {
    // The frame declares only k0 .. k3. When they are used up, a print stands in for the loop.
    if (s.counters >= 4) return Print(Int(s, 2), in);
    const std::string k = "k" + std::to_string(s.counters++);
    // One to four rounds, so the counter stays within 0 .. 3, which TextTarget relies on for its
    // index.
    const std::string n = std::to_string(1 + r_.Below(4));
    ++s.depth;
    // The counter is offered only as an index while its body is written. It is not among the ints
    // to assign, so no statement inside can disturb the loop.
    s.loops.push_back(k);
    Twin body = Block(s, budget / 2, in + "   ");
    s.loops.pop_back();
    --s.depth;
    // The jump is put directly into the loop's body, first or last, so break leaves this loop and
    // not a switch inside it.
    if (r_.Chance(50)) {
      Twin c = Int(s, 2);
      const char* word = r_.Chance(50) ? "continue" : "break";
      const bool atEnd = r_.Chance(40);
      const std::string line = in + "   if (" + c.z + ") " + word + ";\n";
      const std::string cline = in + "   if (" + c.c + ") " + word + ";\n";
      body.z = atEnd ? body.z + line : line + body.z;
      body.c = atEnd ? body.c + cline : cline + body.c;
    }
    if (r_.Chance(60)) return ForLoop(in, k, n, body);
    // A while loop steps its counter first, so a continue does not loop for ever.
    return {in + k + " = -1;\n" + in + "while (" + k + " < " + n + " - 1) {\n" + in + "   " + k + "++;\n" + body.z + in + "}\n",
            in + k + " = -1;\n" + in + "while (" + k + " < " + n + " - 1) {\n" + in + "   " + k + "++;\n" + body.c + in + "}\n"};
  }

  // A switch on a number read from variables (read once for each case it
  // compares), its cases sparse and some falling through; or on a text.
  Twin Switch(Scope& s, int budget, const std::string& in) {
    Twin out;
    if (r_.Chance(30)) {
      const std::string t = Pick(s.texts);
      static const char* kCases[] = {"\"\"", "\"g\"", "\"k\"", "\"ab\"", "\"x\"", "\"kx\""};
      out.z = in + "switch (" + t + ") {\n";
      std::string celse;
      for (int c = 0; c < 3; ++c) {
        // Each round draws from its own pair of labels, 0 or 1, 2 or 3, 4 or 5, so no label comes
        // twice.
        const std::string l = kCases[(c * 2 + r_.Below(2)) % 6];
        Twin body = Block(s, budget / 3, in + "      ");
        out.z += in + "   case " + l + ":\n" + body.z + in + "      break;\n";
        // C cannot switch on a text, so the cases become a chain of if and else. This matches
        // because every text case ends in a break.
        out.c += in + celse + "if (strcmp(" + t + ", " + l + ") == 0) {\n" + body.c + in + "}\n";
        celse = "else ";
      }
      Twin last = Block(s, budget / 3, in + "      ");
      out.z += in + "   default:\n" + last.z + in + "}\n";
      out.c += in + "else {\n" + last.c + in + "}\n";
      return out;
    }
    const std::string v = Pick(s.ints);
    // The second form gives -3 .. 4, so the small labels are hit often; a bare variable mostly
    // lands in the default.
    Twin e = r_.Chance(50) ? Both(v) : Twin{"(" + v + " & 7) - 3", "(" + v + " & 7) - 3"};
    out = {in + "switch (" + e.z + ") {\n", in + "switch (" + e.c + ") {\n"};
    static const int kCases[] = {-3, -1, 0, 1, 2, 4, 7, 1000};
    // The index only moves up, by 1 to 3, so the labels are all different. It may run past the
    // table, as with 2, 5, 8, which leaves two cases.
    int at = r_.Below(3);
    for (int c = 0; c < 3 && at < 8; ++c, at += 1 + r_.Below(3)) {
      Twin body = Block(s, budget / 3, in + "      ");
      AddCase(&out, in, std::to_string(kCases[at]), body, r_.Chance(70));
    }
    AddDefault(&out, in, Block(s, budget / 3, in + "      "));
    return out;
  }

  Twin Statement(Scope& s, int budget, const std::string& in) {
    // Kinds 13 and up open blocks. They are drawn only while the budget is above 1 and fewer than
    // two loops are around; as Block and the nested constructs pass on a smaller budget, the
    // recursion ends.
    const int kind = r_.Below(s.depth < 2 && budget > 1 ? 17 : 13);
    switch (kind) {
      case 0:
      case 1: {
        const std::string v = Pick(s.intTargets);
        Twin e = Int(s, 3);
        return {in + v + " = " + e.z + ";\n", in + v + " = " + e.c + ";\n"};
      }
      case 2: {
        const std::string v = Pick(s.floatTargets);
        Twin e = Float(s, 3), clamp = Clamp(v, v, in);
        return {in + v + " = " + e.z + ";\n" + clamp.z, in + v + " = " + e.c + ";\n" + clamp.c};
      }
      case 3:
      case 4: return ObjectStatement(s, in);
      case 5:
      case 6: return TextStatement(s, in);
      case 7: return ArrayStatement(s, in);
      case 8:
        if (s.narrow) return NarrowStatement(s, in);
        [[fallthrough]];
      case 9: return Print(Int(s, 3), in);
      case 10: {
        // proc0 has no lower procedure to call and prints instead.
        if (s.procs == 0) return Print(Int(s, 2), in);
        Scope plain = s;
        plain.procs = 0;
        Twin a = Int(plain, 2), b = Int(plain, 2);
        const std::string v = Pick(s.intTargets);
        const std::string name = "proc" + std::to_string(r_.Below(s.procs));
        // A procedure may write globals, so its call stands alone with the result stored. Inside
        // an expression the outcome would hang on the order in which C evaluates the operands.
        return StoreLine(in, v, "=", Call(name, a, b));
      }
      case 11: {
        static const char* kCompound[] = {"+=", "-=", "*="};
        const std::string v = Pick(s.intTargets);
        Twin e = Int(s, 2);
        return StoreLine(in, v, kCompound[r_.Below(3)], e);
      }
      case 12:
        if (s.narrow) return NarrowStatement(s, in);
        return Print(FloatTaken("fp", Float(s, 2)), in);
      case 13:
      case 14: {
        Twin c = Int(s, 3), body = Block(s, budget / 2, in + "   ");
        if (r_.Chance(50)) {
          Twin other = Block(s, budget / 2, in + "   ");
          return IfElse(in, c, body, &other);
        }
        return IfElse(in, c, body, nullptr);
      }
      case 15: return Switch(s, budget, in);
      default: return Loop(s, budget, in);
    }
  }

  // One or two statements on a small budget, up to three from 3 on. Draws come from the caller's
  // scope, so counters used up here stay used up after the block.
  Twin Block(Scope& s, int budget, const std::string& in) {
    Twin out;
    const int n = 1 + r_.Below(budget < 3 ? 2 : 3);
    for (int i = 0; i < n; ++i) Add(&out, Statement(s, budget - 1, in));
    return out;
  }

  // The global objects: of each class, and of bases holding derived ones.
  Twin Globals() {
    Twin out;
    // Declared types. Earlier and wider ones such as K0 and M0 come more than once, so that
    // assignments between variables find partners.
    static const int kTypes[] = {kK0, kK0, kK1, kK3, kM0, kK4, kM0, kK2, kN0, kK5, kK6, kK7};
    for (int i = 0; i < 12; ++i) {
      const int t = kTypes[i];
      std::vector<int> fits;
      for (int k = 0; k < kKinds; ++k)
        if (Derives(k, t)) fits.push_back(k);
      const int k = fits[static_cast<size_t>(r_.Below(static_cast<int>(fits.size())))];
      const std::string name = "go" + std::to_string(i);
      out.z += std::string(kClasses[t].name) + " " + name + " = new " + kClasses[k].name + ";\n";
      // zav creates the object where it declares it. C allows no call in a file-scope initialiser,
      // so the creation is gathered in globalInit_ and run at the start of main.
      out.c += "struct O* " + name + ";\n";
      globalInit_ += "   " + name + " = mk(" + std::to_string(k) + ");\n";
      globals_.push_back({name, name, t});
    }
    return out;
  }

  void Common(Scope& s) {
    // dn may be read but is left out of intTargets below: it is the index for appending to da, and
    // any other value there could lead outside the array.
    s.ints = {"gi0", "gi1", "gi2", "dn"};
    s.intTargets = {"gi0", "gi1", "gi2"};
    s.floats = {"gx0", "gx1"};
    s.floatTargets = {"gx0", "gx1"};
    s.texts = {"gs0", "gs1"};
    s.textTargets = {"gs0", "gs1"};
    s.objects = globals_;
  }

  // The frame's variables: ints, doubles, a text, narrow ints, objects.
  Twin Locals(Scope& s, const std::string& in) {
    // Drawn before the names below join the scope, so the first initialiser cannot refer to a
    // local that does not exist yet.
    Twin a = Int(s, 2);
    // l2 has no initialiser in zav while C sets it to 0, so the twins agree only if zav starts its
    // locals at zero. The same goes for k0 .. k3.
    Twin out = {in + "int l0 = " + a.z + ", l1 = 4, l2;\n", in + "long long l0 = " + a.c + ", l1 = 4, l2 = 0;\n"};
    out.z += in + "float lx0 = 0.25;\n" + in + "double lx1 = -1.5;\n" + in + "string lt = \"k\";\n";
    out.c += in + "double lx0 = 0.25;\n" + in + "double lx1 = -1.5;\n" + in + "char lt[1024] = \"k\";\n";
    // bv, wv and dv start near the top of their ranges, so a few additions already make them wrap.
    out.z += in + "BYTE bv = 200;\n" + in + "WORD wv = 65000;\n" + in + "DWORD dv = 4000000000;\n" + in + "int64 qv = -5;\n" + in +
             "m_float mf = 0.5;\n";
    out.c += in + "uint8_t bv = 200;\n" + in + "uint16_t wv = 65000;\n" + in + "uint32_t dv = 4000000000u;\n" + in +
             "long long qv = -5;\n" + in + "float mf = 0.5f;\n";
    out.z += in + "int k0, k1, k2, k3;\n";
    out.c += in + "long long k0 = 0, k1 = 0, k2 = 0, k3 = 0;\n";
    for (const char* v : {"l0", "l1", "l2"}) {
      s.ints.push_back(v);
      s.intTargets.push_back(v);
    }
    for (const char* v : {"lx0", "lx1"}) {
      s.floats.push_back(v);
      s.floatTargets.push_back(v);
    }
    s.texts.push_back("lt");
    s.textTargets.push_back("lt");
    // Allows NarrowStatement, which names these variables without a further check.
    s.narrow = true;
    static const int kTypes[] = {kK0, kM0, kK1, kK3, kN0, kK4};
    for (int i = 0; i < 2; ++i) {
      const int t = kTypes[r_.Below(6)];
      std::vector<int> fits;
      for (int k = 0; k < kKinds; ++k)
        if (Derives(k, t)) fits.push_back(k);
      const int k = fits[static_cast<size_t>(r_.Below(static_cast<int>(fits.size())))];
      const std::string name = "lo" + std::to_string(i);
      out.z += in + kClasses[t].name + " " + name + " = new " + kClasses[k].name + ";\n";
      out.c += in + "struct O* " + name + " = mk(" + std::to_string(k) + ");\n";
      s.objects.push_back({name, name, t});
    }
    return out;
  }

  Twin Procedure(int index) {
    Scope s;
    Common(s);
    // A procedure may call only those with a lower number, so proc1 can call proc0 and there is no
    // recursion.
    s.procs = index;
    s.ints.push_back("p0");
    s.ints.push_back("p1");
    s.intTargets.push_back("p0");
    s.intTargets.push_back("p1");
    const std::string name = "proc" + std::to_string(index);
    Twin out = {"int " + name + "(int p0, int p1)\n{\n", "long long " + name + "(long long p0, long long p1)\n{\n"};
    Twin locals = Locals(s, "   ");
    Twin body = Block(s, 5, "   ");
    Twin r = Int(s, 2);
    // The result takes in the locals, so a wrong value left in one of them reaches the caller even
    // if the body printed nothing.
    out.z += locals.z + body.z + "   return " + r.z + " + strlen(lt) + fp((float)lx1) + bv + dv + qv + fp((float)mf);\n}\n";
    out.c += locals.c + body.c + "   return " + r.c + " + (long long)strlen(lt) + fp(lx1) + bv + dv + qv + fp(mf);\n}\n";
    return out;
  }

  // Prints the members that the declared type knows and calls its methods with fixed arguments.
  // The calls go by the object's actual class, so a wrong override shows up. cf and ca must take
  // on their parts in the same order as z.
  Twin ObjectReport(const Objects& o) {
    std::string z = "   print \"\"";
    std::string cf, ca;
    std::vector<std::string> members;
    Members(o.type, &members);
    for (const std::string& m : members) {
      z += " + " + o.name + "." + m + " + \" \"";
      cf += "%lld ";
      ca += ", " + o.c + "->" + m;
    }
    if (Derives(o.type, kK0)) {
      z += " + " + o.name + ".vm(3) + \" \" + " + o.name + ".vn(-2, 5) + \" \" + " + o.name + ".nm(7) + \" \" + fp((float)" + o.name +
           ".x) + \" \" + " + o.name + ".s";
      cf += "%lld %lld %lld %lld %s";
      ca += ", vm(" + o.c + ", 3), vn(" + o.c + ", -2, 5), nm(" + o.c + ", 7), fp(" + o.c + "->x), " + o.c + "->s";
    }
    // Holds for the declared type N0 alone, which has vo but no mo. The branch below covers the
    // types with M0 among their bases.
    if (!Derives(o.type, kM0) && HasMethod(o.type, kVo)) {
      z += " + \" \" + " + o.name + ".vo(4)";
      cf += " %lld";
      ca += ", vo(" + o.c + ", 4)";
    }
    if (Derives(o.type, kM0)) {
      z += " + \" \" + " + o.name + ".vo(4) + \" \" + " + o.name + ".mo(-6)";
      cf += " %lld %lld";
      ca += ", vo(" + o.c + ", 4), mo(" + o.c + ", -6)";
    }
    return {z + " + \"\\n\";\n", "   printf(\"" + cf + "\\n\"" + ca + ");\n"};
  }

  Twin MainFunction(int procs) {
    Scope s;
    Common(s);
    s.procs = procs;
    Twin out = {"void tmain()\n{\n", "static void tmain(void)\n{\n"};
    Twin locals = Locals(s, "   ");
    out.z += locals.z;
    out.c += locals.c;
    // Four blocks in a row with a budget of 6, larger than a procedure's, as most of the program's
    // work is done here.
    for (int i = 0; i < 4; ++i) Add(&out, Block(s, 6, "   "));
    // From here on the whole state is printed, so a difference that no statement showed still
    // comes out at the end.
    std::string z = "   int j;\n   print \"\" + dn + \" \" + count(va) + \"\\n\";\n";
    std::string c = "   long long j;\n   printf(\"%lld %lld\\n\", dn, van);\n";
    // Reads all 64 cells, including those never written, which are 0 in C.
    z += "   for (j = 0; j < 64; j++) print \"\" + da[j] + \" \";\n   print \"\\n\";\n";
    c += "   for (j = 0; j < 64; j++) printf(\"%lld \", da[j]);\n   printf(\"\\n\");\n";
    z += "   for (j = 0; j < count(va); j++) print \"\" + vaget(j) + \" \";\n   print \"\\n\";\n";
    c += "   for (j = 0; j < van; j++) printf(\"%lld \", va[j]);\n   printf(\"\\n\");\n";
    z += "   for (j = 0; j < 8; j++) print \"\" + sa[j] + \"|\";\n   print \"\\n\";\n";
    c += "   for (j = 0; j < 8; j++) printf(\"%s|\", sa[j]);\n   printf(\"\\n\");\n";
    z += "   print \"\" + gi0 + \" \" + gi1 + \" \" + gi2 + \" \" + fp(gx0) + \" \" + fp((float)gx1) + \" \" + gs0 + \"|\" + gs1 + \"\\n\";\n";
    c += "   printf(\"%lld %lld %lld %lld %lld %s|%s\\n\", gi0, gi1, gi2, fp(gx0), fp(gx1), gs0, gs1);\n";
    z += "   print \"\" + l0 + \" \" + l1 + \" \" + l2 + \" \" + fp(lx0) + \" \" + fp((float)lx1) + \" \" + lt + \" \" + bv + \" \" + wv + \" \" + dv + \" \" + qv + \" \" + fp((float)mf) + \"\\n\";\n";
    // The narrow values are cast because as variable arguments they would be passed as 32-bit
    // numbers, while %lld reads 64 bits.
    c += "   printf(\"%lld %lld %lld %lld %lld %s %lld %lld %lld %lld %lld\\n\", l0, l1, l2, fp(lx0), fp(lx1), lt, (long long)bv, "
         "(long long)wv, (long long)dv, qv, fp(mf));\n";
    // The twelve globals and then the two locals. Variables that share an object print it once
    // each.
    for (const Objects& o : s.objects) {
      Twin r = ObjectReport(o);
      z += r.z;
      c += r.c;
    }
    // The zav program runs from top to bottom, so the call of tmain stands last. In C, main
    // creates the global objects before it calls tmain.
    out.z += z + "}\ntmain();\n";
    out.c += c + "}\nint main(void)\n{\n" + globalInit_ + "   tmain();\n   return 0;\n}\n";
    return out;
  }

  Random r_;
  // Whether the class has its own body for the method. Fixed before Classes runs, and read by Body
  // to choose the C function.
  bool overrides_[kKinds][kMethods];
  bool ctor_[kKinds];
  int manies_ = 0;
  // For each many function, one letter per parameter in order.
  std::vector<std::string> manyKinds_;
  std::vector<Objects> globals_;
  // The C statements that create the global objects, in the order in which zav declares them.
  std::string globalInit_;
};

}  // namespace

// A new generator for each call, so nothing carries over from one seed to the next.
ProgramTwins GenerateObjectProgram(uint64_t seed) { return ObjectGenerator(seed).Program(); }

}  // namespace zav::difftest
