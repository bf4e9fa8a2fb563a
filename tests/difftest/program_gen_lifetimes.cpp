// The lifetime programs of the differential test (seeds from
// kLifetimeSeedsFirst on): classes over one and two levels of bases whose
// constructors and destructors print, some classes without a constructor
// or a destructor of their own, virtual methods overridden or inherited
// and called through a method of the base; objects made, shared, stored
// over, held by a member of another object, given to functions as
// temporaries, and answered by functions whose locals go when they return.
//
// The C twin counts the holders of each object as the language does: a
// store takes its new value before it lets the old one go (a constructor
// prints before the destructor of what it replaces), a function's result
// is held until the statement that called it ends, a function's locals go
// in the reverse order of their declarations, a destructor runs the
// derived class's body first and then its bases', and a holder's members
// go after its destructor. No object holds itself, so none is left over.
#include "program_gen.h"
#include "program_parts.h"

#include <string>
#include <vector>

namespace zav::difftest {

namespace {

constexpr const char* kCPrelude =
    "#include <stdio.h>\n"
    "#include <stdlib.h>\n"
    "static long long seq = 0;\n"
    "struct Obj { int cls; long long id, w, rc, n; struct Obj* m; };\n"
    "static void destroy(struct Obj* o);\n"
    "static void hold(struct Obj* o) { if (o) o->rc++; }\n"
    "static void drop(struct Obj* o) { if (o && --o->rc == 0) destroy(o); }\n"
    "static void set(struct Obj** var, struct Obj* o) { struct Obj* old = *var; hold(o); *var = o; drop(old); }\n"
    "static void take(struct Obj** var, struct Obj* o) { struct Obj* old = *var; *var = o; drop(old); }\n"
    "static struct Obj* alloc(int cls) { struct Obj* o = calloc(1, sizeof *o); o->cls = cls; return o; }\n";

constexpr int kClasses = 4;  // K0; K1 and K3 of K0; K2 of K1
constexpr int kParent[kClasses] = {-1, 0, 1, 0};
constexpr int kHolder = 9;   // the class code of H in the C twin

struct Class {
  bool ctor = true;
  bool dtor = true;
  bool overrides = true;
  Twin body;      // of v(a)
  int grow = 0;   // the constructor's step of w
};

class LifeGen {
 public:
  explicit LifeGen(uint64_t seed) : r_(seed) {}

  ProgramTwins Program() {
    ProgramTwins out{"int seq = 0;\n", kCPrelude};
    for (int k = 0; k < kClasses; ++k) {
      Class& c = classes_[k];
      if (k != 0) {
        c.ctor = r_.Chance(60);
        c.dtor = r_.Chance(60);
        c.overrides = r_.Chance(70);
      }
      c.grow = r_.Below(21) - 10;
      c.body = Body();
    }
    AddTo(&out, ClassText());
    const int functions = 2 + r_.Below(3);
    for (int i = 0; i < functions; ++i) AddTo(&out, FunctionText(i));
    AddTo(&out, MainText());
    return out;
  }

 private:
  std::string N(long long n) { return std::to_string(n); }
  std::string K(int k) { return "K" + N(k); }

  // The body of v(a): an expression of a, w and id.
  Twin Body() {
    const std::string c1 = N(r_.Below(7) - 3), c2 = N(r_.Below(11) - 5);
    switch (r_.Below(3)) {
      case 0: return {"a * " + c1 + " + w - id", "a * " + c1 + " + o->w - o->id"};
      case 1: return {"(a - w) * " + c1 + " + " + c2, "(a - o->w) * " + c1 + " + " + c2};
      default: return {"a + w * " + c1 + " - " + c2, "a + o->w * " + c1 + " - " + c2};
    }
  }

  // The class whose v(a) an object of class k runs.
  int Overrider(int k) const {
    while (!classes_[k].overrides) k = kParent[k];
    return k;
  }

  Twin ClassText() {
    Twin out;
    std::string ctorC = "static struct Obj* mk(int cls)\n{\n   struct Obj* o = alloc(cls);\n";
    std::string dtorC = "static void destroy(struct Obj* o)\n{\n";
    std::string vC = "static long long v(struct Obj* o, long long a)\n{\n   switch (o->cls) {\n";
    for (int k = 0; k < kClasses; ++k) {
      const Class& c = classes_[k];
      std::string head = "class " + K(k) + (k == 0 ? "" : " : public " + K(kParent[k])) + " {";
      if (k == 0) head += " int id; int w;";
      if (c.overrides) head += " virtual int v(int a) { return " + c.body.z + "; }";
      if (k == 0) head += " int get() { return v(id) * 10; }";
      out.z += head + " }\n";
      if (k == 0) {
        out.z += "K0::K0() { seq++; id = seq; w = id * 2 + " + N(c.grow) + "; print \"K0+\" + id + \" \"; }\n";
      } else if (c.ctor) {
        out.z += K(k) + "::" + K(k) + "() { w = w + " + N(c.grow) + "; print \"" + K(k) + "+\" + id + \" \"; }\n";
      }
      if (c.dtor) out.z += K(k) + "::~" + K(k) + "() { print \"" + K(k) + "-\" + id + \" \"; }\n";
      vC += "      case " + N(k) + ": return " + classes_[Overrider(k)].body.c + ";\n";
    }
    out.z += "class H { K0 m; int n; }\n"
             "H::H() { seq++; n = seq; print \"H+\" + n + \" \"; }\n"
             "H::~H() { print \"H-\" + n + \" \"; }\n";
    // The C constructor runs the chain from the root; the destructor from
    // the class up.
    ctorC += "   if (cls == " + N(kHolder) + ") { o->n = ++seq; printf(\"H+%lld \", o->n); return o; }\n";
    ctorC += "   o->id = ++seq;\n   o->w = o->id * 2 + " + N(classes_[0].grow) + ";\n   printf(\"K0+%lld \", o->id);\n";
    for (int k = 1; k < kClasses; ++k) {
      // The classes whose chain runs k's constructor: k and those below it.
      std::string cond;
      for (int d = 1; d < kClasses; ++d) {
        int up = d;
        while (up > 0 && up != k) up = kParent[up];
        if (up == k) cond += (cond.empty() ? "" : " || ") + std::string("cls == ") + N(d);
      }
      if (classes_[k].ctor) {
        ctorC += "   if (" + cond + ") { o->w = o->w + " + N(classes_[k].grow) + "; printf(\"" + K(k) +
                 "+%lld \", o->id); }\n";
      }
    }
    ctorC += "   return o;\n}\n";
    dtorC += "   if (o->cls == " + N(kHolder) + ") { printf(\"H-%lld \", o->n); drop(o->m); return; }\n";
    for (int d = kClasses - 1; d >= 0; --d) {
      std::string chain;
      for (int up = d; up >= 0; up = kParent[up]) {
        if (classes_[up].dtor) chain += " printf(\"" + K(up) + "-%lld \", o->id);";
        if (up == 0) break;
      }
      dtorC += "   if (o->cls == " + N(d) + ") {" + chain + " }\n";
    }
    dtorC += "}\n";
    vC += "   }\n   return 0;\n}\nstatic long long get(struct Obj* o) { return v(o, o->id) * 10; }\n";
    out.c += vC + ctorC + dtorC;
    return out;
  }

  Twin Int(int d) {
    if (d <= 0 || r_.Chance(30)) {
      if (r_.Chance(50)) return Both(N(r_.Below(21) - 10));
      return ints_.empty() ? Both("1") : ints_[static_cast<size_t>(r_.Below(static_cast<int>(ints_.size())))];
    }
    switch (r_.Below(3)) {
      case 0: return Join(Int(d - 1), "+", Int(d - 1));
      case 1: return Join(Int(d - 1), "-", Int(d - 1));
      default: return Join(Int(d - 1), "&", Both(N(1 + r_.Below(255))));
    }
  }

  enum Kind { kMake, kUse, kHold };
  struct Function {
    Kind kind;
  };

  std::string NewOf() { return N(r_.Below(kClasses)); }

  Twin FunctionText(int i) {
    const Kind k = i == 0 ? kMake : static_cast<Kind>(r_.Below(3));
    functions_.push_back({k});
    const std::string f = "f" + N(i), in = "   ";
    ints_ = {Both("k")};
    if (k == kMake) {
      const std::string x = NewOf(), y = NewOf();
      Twin out = {"K0 " + f + "(int k)\n{\n" + in + "K0 r = new K" + x + "();\n" + in + "K0 s = new K" + y + "();\n",
                  "static struct Obj* " + f + "(long long k)\n{\n" + in + "struct Obj* r = 0;\n" + in +
                      "struct Obj* s = 0;\n" + in + "struct Obj* ret;\n" + in + "set(&r, mk(" + x + "));\n" + in +
                      "set(&s, mk(" + y + "));\n"};
      if (r_.Chance(40)) {
        Add(&out, {in + "s.w = s.w + k;\n", in + "s->w = s->w + k;\n"});
      }
      if (r_.Chance(30)) {
        const std::string z = NewOf();
        Add(&out, {in + "r = new K" + z + "();\n", in + "set(&r, mk(" + z + "));\n"});
      }
      const std::string leave = "hold(ret); drop(s); drop(r); return ret;";
      Add(&out, {in + "if ((k & 1) == 1) return r;\n" + in + "return s;\n}\n",
                 in + "if ((k & 1) == 1) { ret = r; " + leave + " }\n" + in + "ret = s; " + leave + "\n}\n"});
      return out;
    }
    if (k == kUse) {
      const std::string x = NewOf();
      ints_.push_back({"p.w", "p->w"});
      Twin e = Int(2);
      Twin out = {"int " + f + "(K0 p, int k)\n{\n" + in + "K0 q = new K" + x + "();\n" + in + "int t = p.v(" + e.z +
                      ") + q.get();\n",
                  "static long long " + f + "(struct Obj* p, long long k)\n{\n" + in + "struct Obj* q = 0;\n" + in +
                      "long long t, ret;\n" + in + "hold(p);\n" + in + "set(&q, mk(" + x + "));\n" + in + "t = v(p, " +
                      e.c + ") + get(q);\n"};
      // A call of an earlier function that makes an object.
      const int maker = MakerBefore(i);
      if (maker >= 0 && r_.Chance(50)) {
        Twin a = Int(1);
        Add(&out, {in + "q = f" + N(maker) + "(" + a.z + ");\n", in + "take(&q, f" + N(maker) + "(" + a.c + "));\n"});
      } else if (r_.Chance(50)) {
        Add(&out, {in + "q = p;\n", in + "set(&q, p);\n"});
      }
      Add(&out, {in + "return t + q.w;\n}\n", in + "ret = t + q->w;\n" + in + "drop(q);\n" + in + "drop(p);\n" + in +
                                                  "return ret;\n}\n"});
      return out;
    }
    Twin e = Int(1);
    return {"void " + f + "(H h, K0 p, int k)\n{\n" + in + "h.m = p;\n" + in + "h.n = h.n + p.v(" + e.z + ");\n}\n",
            "static void " + f + "(struct Obj* h, struct Obj* p, long long k)\n{\n" + in + "set(&h->m, p);\n" + in +
                "h->n = h->n + v(p, " + e.c + ");\n}\n"};
  }

  int MakerBefore(int i) {
    std::vector<int> can;
    for (int j = 0; j < i; ++j)
      if (functions_[static_cast<size_t>(j)].kind == kMake) can.push_back(j);
    return can.empty() ? -1 : can[static_cast<size_t>(r_.Below(static_cast<int>(can.size())))];
  }

  std::string Object() { return std::string(1, "abc"[r_.Below(3)]); }

  Twin MainText() {
    const std::string in = "   ";
    const std::string a = NewOf(), b = NewOf(), c = NewOf();
    Twin out = {"void tmain()\n{\n" + in + "K0 a = new K" + a + "();\n" + in + "K0 b = new K" + b + "();\n" + in +
                    "K0 c = new K" + c + "();\n" + in + "H h = new H();\n" + in + "H g = new H();\n" + in +
                    "int l = 0;\n",
                "static void tmain(void)\n{\n" + in + "struct Obj *a = 0, *b = 0, *c = 0, *h = 0, *g = 0, *t;\n" + in +
                    "long long l = 0;\n" + in + "set(&a, mk(" + a + "));\n" + in + "set(&b, mk(" + b + "));\n" + in +
                    "set(&c, mk(" + c + "));\n" + in + "set(&h, mk(" + N(kHolder) + "));\n" + in + "set(&g, mk(" +
                    N(kHolder) + "));\n"};
    ints_ = {Both("l"), {"a.w", "a->w"}, {"c.id", "c->id"}};
    const int lines = 8 + r_.Below(12);
    for (int s = 0; s < lines; ++s) {
      const std::string x = Object(), y = Object();
      const int f = r_.Below(static_cast<int>(functions_.size()));
      const std::string fn = "f" + N(f);
      const Kind kind = functions_[static_cast<size_t>(f)].kind;
      switch (r_.Below(9)) {
        case 0: {
          const std::string k = NewOf();
          Add(&out, {in + x + " = new K" + k + "();\n", in + "set(&" + x + ", mk(" + k + "));\n"});
          break;
        }
        case 1: Add(&out, {in + x + " = " + y + ";\n", in + "set(&" + x + ", " + y + ");\n"}); break;
        case 2: {
          const std::string hv = r_.Chance(50) ? "h" : "g";
          if (r_.Chance(50)) {
            Add(&out, {in + hv + ".m = " + x + ";\n", in + "set(&" + hv + "->m, " + x + ");\n"});
          } else {
            const std::string k = NewOf();
            Add(&out, {in + hv + ".m = new K" + k + "();\n", in + "set(&" + hv + "->m, mk(" + k + "));\n"});
          }
          break;
        }
        case 3:
          if (r_.Chance(50)) {
            Add(&out, {in + "g = h;\n", in + "set(&g, h);\n"});
          } else {
            Add(&out, {in + "h = new H();\n", in + "set(&h, mk(" + N(kHolder) + "));\n"});
          }
          break;
        case 4: {
          Twin e = Int(2);
          if (kind == kMake) {
            if (r_.Chance(60)) {
              Add(&out, {in + x + " = " + fn + "(" + e.z + ");\n", in + "take(&" + x + ", " + fn + "(" + e.c + "));\n"});
            } else {
              Add(&out, {in + fn + "(" + e.z + ");\n", in + "drop(" + fn + "(" + e.c + "));\n"});
            }
          } else if (kind == kUse) {
            Add(&out, {in + "l = " + fn + "(" + x + ", " + e.z + ");\n", in + "l = " + fn + "(" + x + ", " + e.c + ");\n"});
          } else {
            const std::string hv = r_.Chance(50) ? "h" : "g";
            Add(&out, {in + fn + "(" + hv + ", " + x + ", " + e.z + ");\n",
                       in + fn + "(" + hv + ", " + x + ", " + e.c + ");\n"});
          }
          break;
        }
        case 5: {
          // A temporary object given to a function: it goes when the statement ends.
          Twin e = Int(1);
          const std::string k = NewOf();
          if (kind == kUse) {
            Add(&out, {in + "l = " + fn + "(new K" + k + "(), " + e.z + ");\n",
                       in + "t = mk(" + k + "); hold(t); l = " + fn + "(t, " + e.c + "); drop(t);\n"});
          } else if (kind == kHold) {
            Add(&out, {in + fn + "(h, new K" + k + "(), " + e.z + ");\n",
                       in + "t = mk(" + k + "); hold(t); " + fn + "(h, t, " + e.c + "); drop(t);\n"});
          }
          break;
        }
        case 6: {
          Twin e = Int(1);
          Add(&out, {in + "l = l + " + x + ".v(" + e.z + ") + " + y + ".get();\n",
                     in + "l = l + v(" + x + ", " + e.c + ") + get(" + y + ");\n"});
          break;
        }
        case 7: {
          Twin e = Int(1);
          Add(&out, {in + x + ".w = " + e.z + ";\n", in + x + "->w = " + e.c + ";\n"});
          break;
        }
        default:
          Add(&out, {in + "print \"|\" + l + \" \" + h.n + \" \" + g.n + \" \";\n",
                     in + "printf(\"|%lld %lld %lld \", l, h->n, g->n);\n"});
          break;
      }
    }
    Add(&out, {in + "print \"\\n\";\n}\ntmain();\nprint \"\\nend\\n\";\n",
               in + "printf(\"\\n\");\n" + in + "drop(g); drop(h); drop(c); drop(b); drop(a);\n}\n"
                    "int main(void)\n{\n   tmain();\n   printf(\"\\nend\\n\");\n   return 0;\n}\n"});
    return out;
  }

  Random r_;
  Class classes_[kClasses];
  std::vector<Function> functions_;
  std::vector<Twin> ints_;
};

}  // namespace

ProgramTwins GenerateLifetimeProgram(uint64_t seed) { return LifeGen(seed).Program(); }

}  // namespace zav::difftest
