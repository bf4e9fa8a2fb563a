// Native-form programs run on this machine (x86-64): a source with the
// directive native_only_flag 1 is parsed and compiled whole, its code and
// data are placed on an executable page with the compiler's relocations
// applied, and its functions are called from here as System V functions
// through the enter routine (r13 a test context whose code base is the
// module's). What they return shows pointer differences counted in
// elements, calls of script functions with their arguments in registers,
// parameters bound by the prologue, and the stack as it was after every
// call.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "native_program.h"

namespace zav::codegen_test {
namespace {

// ---------------------------------------------------------------------------
// Pointer differences
// ---------------------------------------------------------------------------

TEST(NativeRun, PointerDifferencesCountElementsOfEverySize) {
  struct Row {
    const char* what;
    const char* source;  // d() returns a difference
    int64_t want;
  };
  const char* const kStructs =
      "struct P12 { DWORD a; DWORD b; DWORD c; };\n"
      "struct P24 { int64 a; int64 b; int64 c; };\n";
  const Row rows[] = {
      {"BYTE (1)", "int d(){ BYTE a[10]; BYTE* p = &a[7]; BYTE* q = &a[2]; return p - q; }", 5},
      {"DWORD (4)", "int d(){ DWORD a[10]; DWORD* p = &a[7]; DWORD* q = &a[2]; return p - q; }", 5},
      {"DWORD (4), negative", "int d(){ DWORD a[10]; DWORD* p = &a[7]; DWORD* q = &a[2]; return q - p; }", -5},
      {"int (8)", "int d(){ int a[10]; int* p = &a[9]; int* q = &a[0]; return p - q; }", 9},
      {"int64 (8)", "int d(){ int64 a[10]; int64* p = &a[9]; int64* q = &a[1]; return p - q; }", 8},
      {"double (8), negative", "int d(){ double a[10]; double* p = &a[1]; double* q = &a[9]; return p - q; }", -8},
      {"struct of 12", "int d(){ P12 a[10]; P12* p = &a[7]; P12* q = &a[2]; return p - q; }", 5},
      {"struct of 24, negative", "int d(){ P24 a[10]; P24* p = &a[3]; P24* q = &a[9]; return p - q; }", -6},
      {"equal pointers", "int d(){ P24 a[4]; P24* p = &a[2]; P24* q = &a[2]; return p - q; }", 0},
      {"parameters", "int diff(DWORD* p, DWORD* q){ return p - q; }\n"
                     "int d(){ DWORD a[10]; return diff(&a[8], &a[1]) * 10 + diff(&a[1], &a[4]); }",
       67},
  };
  for (const Row& row : rows) {
    NativeProgram p(std::string(kStructs) + row.source);
    ASSERT_TRUE(p.Ready()) << row.what << "\n" << p.Errors();
    EXPECT_EQ(p.Call("d"), row.want) << row.what;
  }
}

// ---------------------------------------------------------------------------
// Calls of script functions
// ---------------------------------------------------------------------------

TEST(NativeRun, AScriptCallingATwoArgumentFunctionGetsItsValue) {
  NativeProgram p(
      "int add(int a, int b){ return a + b; }\n"
      "int sub(int a, int b){ return a - b; }\n"
      "int main(){ return add(2, 3); }\n"
      "int vars(){ int x = 10; int y = 3; return sub(x, y) * 100 + sub(y, x); }\n"
      "int nested(){ return add(add(1, 2), sub(30, 4)); }\n");
  ASSERT_TRUE(p.Ready()) << p.Errors();
  EXPECT_EQ(p.Call("main"), 5);
  EXPECT_EQ(p.Call("vars"), 693) << "the arguments keep their order";
  EXPECT_EQ(p.Call("nested"), 29) << "call results as arguments";
  // Called from here: the prologue binds rdi and rsi.
  EXPECT_EQ(p.Call("add", {40, 2}), 42);
  EXPECT_EQ(p.Call("sub", {2, 40}), -38);
}

TEST(NativeRun, ArgumentsOfTheIntegerAndPointerKinds) {
  struct Row {
    const char* what;
    const char* source;  // d() returns what the calls gave
    int64_t want;
  };
  const Row rows[] = {
      {"negative constants", "int neg(int a){ return -a; }\nint d(){ return neg(-7) * 10 + neg(3); }", 67},
      {"a global", "int g = 4;\nint twice(int x){ return x * 2; }\nint d(){ return twice(g); }", 8},
      {"a narrow parameter", "int b(BYTE x){ return x; }\nint d(){ return b(200); }", 200},
      {"a narrow local", "int id(int x){ return x; }\nint d(){ DWORD v = 4000000000; return id(v); }",
       4000000000},
      {"an element", "int id(int x){ return x; }\nint d(){ int a[3]; a[2] = 9; return id(a[2]); }", 9},
      {"a pointer written through",
       "int put(int* p, int v){ *p = v; return 0; }\nint d(){ int x = 1; put(&x, 9); return x; }", 9},
      {"a pointer variable",
       "int get(DWORD* p, int i){ return p[i]; }\n"
       "int d(){ DWORD a[4]; a[1] = 6; DWORD* p = &a[0]; return get(p, 1); }",
       6},
      {"a whole array",
       "int sum(int* a, int n){ int s = 0; int i; for (i = 0; i < n; i++) s = s + a[i]; return s; }\n"
       "int d(){ int a[5]; int i; for (i = 0; i < 5; i++) a[i] = i * i; return sum(a, 5); }",
       30},
      {"an array parameter given on to a pointer and to an array parameter",
       "int f(BYTE* s, int j){ return s[j]; }\n"
       "int via(BYTE s[], int j){ return f(s, j); }\n"
       "int again(BYTE s[], int j){ return via(s, j); }\n"
       "BYTE g[4];\n"
       "int d(){ BYTE q[4]; q[2] = 9; g[1] = 7; g[3] = 200; return via(q, 2) * 10000 + again(g, 1) * 1000 + f(g, 3); }",
       97200},
  };
  for (const Row& row : rows) {
    NativeProgram p(row.source);
    ASSERT_TRUE(p.Ready()) << row.what << "\n" << p.Errors();
    EXPECT_EQ(p.Call("d"), row.want) << row.what;
  }
}

// Elements of arrays of narrow C integers lie packed: each is read widened
// by its sign and stored, changed and stepped at its own width, so that
// its neighbours keep what was stored in them.
TEST(NativeRun, ElementsOfNarrowArraysKeepTheirNeighbours) {
  struct Row {
    const char* what;
    const char* source;  // d() returns what the elements hold
    int64_t want;
  };
  const Row rows[] = {
      {"BYTE stores and reads",
       "int d(){ BYTE b[4]; b[0] = 1; b[1] = 2; b[2] = 3; b[3] = 4;"
       " return b[0] + 10*b[1] + 100*b[2] + 1000*b[3]; }",
       4321},
      {"BYTE cut to its byte",
       "int d(){ BYTE b[3]; b[0] = 5; b[1] = 300; b[2] = 7; return b[0] + 1000*b[1] + 1000000*b[2]; }",
       7044005},
      {"char read signed",
       "int d(){ char c[3]; c[0] = -1; c[1] = -128; c[2] = 5; int x = c[0]; return x * 1000 + c[1] + c[2]; }",
       -1123},
      {"BYTE +=",
       "int d(){ BYTE b[3]; b[0] = 9; b[1] = 250; b[2] = 8; b[1] += 10;"
       " return b[0] + 1000*b[1] + 1000000*b[2]; }",
       8004009},
      {"SWORD -= and a variable subscript",
       "int d(){ SWORD w[3]; int i = 1; w[0] = 7; w[1] = 5; w[2] = 9; w[i] -= 10;"
       " return w[0] + 100*w[1] + 10000*w[2]; }",
       89507},
      {"WORD ++ and --",
       "int d(){ WORD w[3]; w[0] = 1; w[1] = 65535; w[2] = 3; w[1]++; w[0]--; return w[0] + 10*w[1] + 100*w[2]; }",
       300},
      {"DWORD read unsigned",
       "int d(){ DWORD v[3]; v[0] = 1; v[1] = 4000000000; v[2] = 2; int64 x = v[1]; return x + v[0] + v[2]; }",
       4000000003},
      {"SDWORD *=",
       "int d(){ SDWORD v[3]; v[0] = 1; v[1] = -3; v[2] = 2; v[1] *= 7; return v[0] + 1000*v[1] + 100000*v[2]; }",
       179001},
      {"loops over a BYTE array",
       "int d(){ BYTE b[5]; int i; int s = 0; for (i = 0; i < 5; i++) b[i] = i * 70;"
       " for (i = 0; i < 5; i++) s += b[i]; return s; }",
       444},
      {"an element as an argument",
       "int id(int x){ return x; }\n"
       "int d(){ char c[3]; c[0] = 4; c[1] = -6; c[2] = 4; return id(c[1]) * 10 + c[2]; }",
       -56},
      {"char and BYTE elements on the right of *= and /",
       "int d(){ char c[2]; BYTE b[2]; c[0] = -3; c[1] = 1; b[0] = 200; b[1] = 1; int y = 5; y *= c[0];"
       " return y * 1000 + b[0] / 4; }",
       -14950},
      {"a global BYTE array",
       "BYTE g[4];\nint d(){ g[0] = 1; g[1] = 255; g[2] = 3; g[1] += 2; return g[0] + 10*g[1] + 100*g[2]; }",
       311},
      {"a BYTE v[] parameter",
       "int sum(BYTE v[], int n){ int s = 0; int i; for (i = 0; i < n; i++) s += v[i]; return s; }\n"
       "int d(){ BYTE b[3]; b[0] = 1; b[1] = 200; b[2] = 3; return sum(b, 3); }",
       204},
      {"a BYTE pointer parameter",
       "int sum(BYTE* v, int n){ int s = 0; int i; for (i = 0; i < n; i++) s += v[i]; return s; }\n"
       "int d(){ BYTE b[3]; b[0] = 1; b[1] = 200; b[2] = 3; return sum(b, 3); }",
       204},
      {"a two-dimensional WORD array",
       "int d(){ WORD m[2][3]; int i; int j;"
       " for (i = 0; i < 2; i++) for (j = 0; j < 3; j++) m[i][j] = i * 10 + j;"
       " m[1][1] += 65535; return m[0][2] + 100*m[1][1] + 10000*m[1][2]; }",
       121002},
      {"comparisons on either side",
       "int d(){ BYTE b[2]; char c[2]; int big = 300; int r = 0; b[0] = 200; b[1] = 5; c[0] = -5; c[1] = 1;"
       " if (b[0] < big) r += 1; if (b[1] < b[0]) r += 10; if (c[0] < b[1]) r += 100; if (b[0] > 100) r += 1000;"
       " return r; }",
       1111},
      {"a BYTE parameter given an element",
       "int b(BYTE x){ return x; }\nint d(){ BYTE a[3]; a[0] = 1; a[1] = 200; a[2] = 3; return b(a[1]); }", 200},
  };

  for (const Row& row : rows) {
    NativeProgram p(row.source);
    EXPECT_TRUE(p.Ready()) << row.what << "\n" << p.Errors();
    if (p.Ready()) {
      EXPECT_EQ(p.Call("d"), row.want) << row.what;
    }
  }
}

// A call's value as a subscript names the element the call returns, for
// reads, stores and compound stores, with other calls beside it.
TEST(NativeRun, CallsInSubscriptsNameTheirElements) {
  struct Row {
    const char* what;
    const char* source;  // d() returns what the elements hold
    int64_t want;
  };
  const char* calls = "int two(){ return 2; }\nint one(){ return 1; }\nint id(int x){ return x; }\n";
  const Row rows[] = {
      {"an int store and read",
       "int d(){ int a[4]; a[1] = 5; a[two()] = 7; return a[2] * 10 + a[one()]; }", 75},
      {"an int compound store",
       "int d(){ int a[4]; a[2] = 3; a[two()] += 4; a[one()] = 1; a[one()] *= 9; return a[2] * 10 + a[1]; }", 79},
      {"a call with an argument",
       "int d(){ int a[4]; a[id(3)] = 8; a[id(1)] = 2; return a[3] * 10 + a[id(1)]; }", 82},
      {"two calls in one statement",
       "int d(){ int a[4]; a[1] = 4; a[2] = 6; a[one()] = a[two()] + a[one()]; return a[1]; }", 10},
      {"two subscripts",
       "int d(){ int m[3][3]; m[two()][one()] = 21; m[1][2] = 12; return m[2][1] * 100 + m[one()][two()]; }", 2112},
      {"a DWORD and a BYTE array",
       "int d(){ DWORD w[4]; BYTE b[4]; w[two()] = 70; b[one()] = 5; b[two()] = 1; w[two()] += b[one()];"
       " return w[2] * 10 + b[2]; }", 751},
      {"a global array",
       "int g[4];\nint d(){ g[two()] = 9; g[one()] = 1; g[two()] -= g[one()]; return g[2]; }", 8},
  };
  for (const Row& row : rows) {
    NativeProgram p(std::string(calls) + row.source);
    EXPECT_TRUE(p.Ready()) << row.what << "\n" << p.Errors();
    if (p.Ready()) {
      EXPECT_EQ(p.Call("d"), row.want) << row.what;
    }
  }
}

// A cast of a narrow C integer reads it at its own width, the signed
// types sign-extended: the bytes beside a BYTE local are its neighbours'.
TEST(NativeRun, CastsOfNarrowIntegersReadTheirOwnWidth) {
  struct Row {
    const char* what;
    const char* source;  // d() returns the cast
    int64_t want;
  };
  const Row rows[] = {
      {"BYTE beside BYTE", "int d(){ BYTE hi = 255; BYTE lo = 5; return (int)lo; }", 5},
      {"the other BYTE", "int d(){ BYTE hi = 255; BYTE lo = 5; return (int)hi; }", 255},
      {"SWORD", "int d(){ BYTE a = 1; SWORD s = -300; BYTE b = 2; return (int)s; }", -300},
      {"SBYTE", "int d(){ BYTE a = 9; SBYTE s = -3; BYTE b = 9; return (int)s; }", -3},
      {"SDWORD", "int d(){ SDWORD s = -70000; DWORD u = 7; return (int)s; }", -70000},
      {"WORD", "int d(){ WORD w = 65535; BYTE b = 1; return (int)w; }", 65535},
      {"DWORD", "int d(){ DWORD w = 4000000000; BYTE b = 1; return (int64)w; }", 4000000000},
      {"a BYTE parameter", "int c(BYTE x, BYTE y){ return (int)x; }\nint d(){ return c(5, 255); }", 5},
      {"a global SBYTE", "BYTE g0;\nSBYTE g1;\nBYTE g2;\nint d(){ g0 = 255; g1 = -4; g2 = 255; return (int)g1; }", -4},
  };
  for (const Row& row : rows) {
    NativeProgram p(row.source);
    EXPECT_TRUE(p.Ready()) << row.what << "\n" << p.Errors();
    if (p.Ready()) {
      EXPECT_EQ(p.Call("d"), row.want) << row.what;
    }
  }
}

// A pointer to rows (a parameter int p[][3], as the front end declares it
// from source) steps by whole rows, and the difference of two counts rows.
TEST(NativeRun, PointersToRowsStepByRows) {
  NativeProgram p(
      "int stepped(int p[][3]){ p += 1; return p[0][0]; }\n"
      "int twice(int p[][3]){ p += 2; return p[0][1]; }\n"
      "int back(int p[][3]){ p += 3; p -= 2; return p[0][2]; }\n"
      "int rows(int p[][3], int q[][3]){ p += 3; return p - q; }\n"
      "int fill(int m[][3]){ int i; int j; for (i = 0; i < 4; i++) for (j = 0; j < 3; j++) m[i][j] = i * 10 + j;"
      " return 0; }\n"
      "int d1(){ int m[4][3]; fill(m); return stepped(m); }\n"
      "int d2(){ int m[4][3]; fill(m); return twice(m); }\n"
      "int d3(){ int m[4][3]; fill(m); return back(m); }\n"
      "int d4(){ int m[4][3]; return rows(m, m); }\n");
  ASSERT_TRUE(p.Ready()) << p.Errors();
  EXPECT_EQ(p.Call("d1"), 10) << "one row of 24 bytes";
  EXPECT_EQ(p.Call("d2"), 21);
  EXPECT_EQ(p.Call("d3"), 12);
  EXPECT_EQ(p.Call("d4"), 3) << "the difference in rows";
}

// A file-scope int g[][3] keeps its open first dimension: without an
// initializer it is a pointer to rows, with one its rows are counted.
// (Each initialized array has a program of its own: here every global
// takes a slot of the shared block, which a larger array runs past.)
TEST(NativeRun, FileScopeArraysWithAnOpenFirstDimension) {
  NativeProgram p(
      "int g[][3];\n"
      "int h[][3];\n"
      "int fill(int m[][3]){ int i; int j; for (i = 0; i < 4; i++) for (j = 0; j < 3; j++) m[i][j] = i * 10 + j;"
      " return 0; }\n"
      "int stepped(){ int m[4][3]; fill(m); g = m; g += 2; return g[0][1]; }\n"
      "int rows(){ int m[4][3]; g = m; h = m; g += 3; return g - h; }\n");
  ASSERT_TRUE(p.Ready()) << p.Errors();
  EXPECT_EQ(p.Call("stepped"), 21) << "two rows of 24 bytes";
  EXPECT_EQ(p.Call("rows"), 3) << "the difference in rows";
  NativeProgram t("int t[][3] = {1, 2, 3, 4, 5, 6};\n"
                  "int d(){ return t[0][0]*100000 + t[0][1]*10000 + t[0][2]*1000 + t[1][0]*100 + t[1][1]*10 + t[1][2]; }\n");
  ASSERT_TRUE(t.Ready()) << t.Errors();
  EXPECT_EQ(t.Call("d"), 123456);
  NativeProgram u("int u[][2] = {1, 2, 3, 4, 5};\n"
                  "int d(){ return u[0][0]*100000 + u[0][1]*10000 + u[1][0]*1000 + u[1][1]*100 + u[2][0]*10 + u[2][1]; }\n");
  ASSERT_TRUE(u.Ready()) << u.Errors();
  EXPECT_EQ(u.Call("d"), 123450) << "five loose values fill three rows of two";
  NativeProgram local("int d(){ int m[][3] = {1, 2, 3, 4, 5, 6}; int k = 7; return m[1][2] * 10 + m[0][0]; }\n");
  ASSERT_TRUE(local.Ready()) << local.Errors();
  EXPECT_EQ(local.Call("d"), 61) << "a local's rows are counted too";
}

// Doubles, floats and integers at file scope keep the values their
// declarations give (a decimal, a whole number, a signed number, a
// constant expression, a list) in the module's data, so no start code must
// run first; a function reads them, assigns globals and locals and
// computes with them.
TEST(NativeRun, FileScopeDoublesHoldTheirDeclaredValues) {
  NativeProgram p(
      "double D = 2.5;\n"
      "double W = 3;\n"
      "float F = 1.25;\n"
      "int64 L = 7;\n"
      "double A[3] = {1.5, -2, 4.25};\n"
      "double G;\n"
      "float N = -0.5;\n"
      "int64 M = - -5;\n"
      "double P = +2.25;\n"
      "int K = -7;\n"
      "int X = 2 + 3;\n"
      "int Z = (1 << 4) * -3;\n"
      "double O = 1.5 * 2;\n"
      "double Q = 7 / 2 + 0.25;\n"
      "int folded(){ return X * 100000 + Z * 100 + (int)(O * 10.0) + (int)(Q * 4.0); }\n"
      "int signs(){ return K * 1000 + (int)(N * 4.0) * 100 + (int)M * 10 + (int)(P * 4.0); }\n"
      "int declared(){ return (int)(D * 100.0) * 1000 + (int)(W * 10.0) * 10 + (int)(F * 4.0); }\n"
      "int listed(){ return (int)((A[0] + A[1] + A[2]) * 100.0) + (int)L * 1000; }\n"
      "int assigned(){ double x = 0.5; double y; y = D * 2.0; G = x + y + W; D = G / 2.0;"
      " return (int)(G * 10.0) * 1000 + (int)(D * 100.0); }\n");
  ASSERT_TRUE(p.Ready()) << p.Errors();
  EXPECT_EQ(p.Call("declared"), 250305) << "2.5, 3 and 1.25 in the data";
  EXPECT_EQ(p.Call("listed"), 7375) << "1.5 - 2 + 4.25 and the int64";
  EXPECT_EQ(p.Call("signs"), -7141) << "-7, -0.5, 5 and 2.25";
  EXPECT_EQ(p.Call("folded"), 495243) << "5, -48, 3 and 3.25";
  EXPECT_EQ(p.Call("assigned"), 85425) << "G = 0.5 + 5 + 3, D = G / 2";
}

// A number before a pointer to rows is refused with the file and line.
TEST(NativeRun, ANumberBeforeAPointerToRowsIsRefused) {
  for (const char* source : {"int f(int p[][3]){ int* r = 2 + p; return 0; }\n",
                             "int g[][3];\nint f(){ int* r = 2 + g; return 0; }\n"}) {
    NativeProgram p(source);
    EXPECT_FALSE(p.Ready()) << source;
    EXPECT_NE(p.Errors().find("write the pointer first"), std::string::npos) << source << "\n" << p.Errors();
  }
}

TEST(NativeRun, ARecursiveFunctionCallsItself) {
  NativeProgram p(
      "int fib(int n){ if (n < 2) return n; return fib(n - 1) + fib(n - 2); }\n"
      "int main(){ return fib(10); }\n");
  ASSERT_TRUE(p.Ready()) << p.Errors();
  EXPECT_EQ(p.Call("main"), 55);
  EXPECT_EQ(p.Call("fib", {20}), 6765);
}

TEST(NativeRun, SixArgumentsTravelInTheirRegistersASeventhOnTheStack) {
  NativeProgram p(
      "int six(int a, int b, int c, int d, int e, int f){ return a + 10*b + 100*c + 1000*d + 10000*e + 100000*f; }\n"
      "int seven(int a, int b, int c, int d, int e, int f, int g){ return six(a, b, c, d, e, f) + 1000000*g; }\n"
      "int main(){ return six(1, 2, 3, 4, 5, 6); }\n");
  ASSERT_TRUE(p.Ready()) << p.Errors();
  EXPECT_EQ(p.Call("main"), 654321);
  EXPECT_EQ(p.Call("six", {6, 5, 4, 3, 2, 1}), 123456);
  // The seventh parameter is read from the caller's argument block.
  EXPECT_EQ(p.Call("seven", {1, 2, 3, 4, 5, 6, 7}), 7654321);
}

// From the seventh on the arguments stay in the caller's area, where the
// callee's prologue finds them; the area of an odd count is padded to 16
// bytes and released whole.
TEST(NativeRun, ScriptCallersPassArgumentsBeyondTheSixthOnTheStack) {
  NativeProgram p(
      "int seven(int a, int b, int c, int d, int e, int f, int g){ return a + 2*b + 4*c + 8*d + 16*e + 32*f + 64*g; }\n"
      "int eight(int a, int b, int c, int d, int e, int f, int g, int h){ return seven(h, g, f, e, d, c, b) * 10 + a; }\n"
      "int where(int a, int b, int c, int d, int e, int f, int g){ int x; return &x; }\n"
      "int callSeven(){ return seven(1, 0, 0, 0, 0, 0, 1); }\n"
      "int callEight(){ int k = 3; return eight(k, 1, 0, 0, 0, 0, 0, seven(0, 0, 0, 0, 0, 0, 1)); }\n"
      "int drift(){ int first = where(1, 2, 3, 4, 5, 6, 7); int last = 0; int i;\n"
      "  for (i = 0; i < 50; i++) last = where(i, i, i, i, i, i, i);\n"
      "  return (last - first) * 100 + first % 16; }\n");
  ASSERT_TRUE(p.Ready()) << p.Errors();
  EXPECT_EQ(p.Call("callSeven"), 65);
  // seven(64, 0, 0, 0, 0, 0, 1) is 128, times 10, plus 3.
  EXPECT_EQ(p.Call("callEight"), 1283);
  EXPECT_EQ(p.Call("drift"), 0) << "the same frame, 16-byte aligned, after calls with seven arguments";
  EXPECT_EQ(p.Call("callSeven"), 65);
}

TEST(NativeRun, TheStackIsAsItWasAfterEveryCall) {
  NativeProgram p(
      "int add(int a, int b){ return a + b; }\n"
      "int where(int a, int b){ int x; return &x; }\n"
      "int sum(){ int s = 0; int i; for (i = 0; i < 10; i++) s = add(s, i); return s; }\n"
      "int drift(){ int first = where(1, 2); int last = 0; int i;\n"
      "  for (i = 0; i < 100; i++) last = where(i, i);\n"
      "  return last - first; }\n");
  ASSERT_TRUE(p.Ready()) << p.Errors();
  EXPECT_EQ(p.Call("sum"), 45);
  EXPECT_EQ(p.Call("drift"), 0) << "a callee's frame lies at the same place on every call";
  EXPECT_EQ(p.Call("sum"), 45);
}

// A function's first local lies 32 bytes above its frame pointer, which the
// prologue leaves on a 16-byte boundary when the caller called with the
// stack so aligned.
TEST(NativeRun, CalleesFindTheStackAlignedTo16Bytes) {
  NativeProgram p(
      "int at1(int a){ int x; return &x; }\n"
      "int at3(int a, int b, int c){ int x; return &x; }\n"
      "int both(){ int p = at1(1); int q = at3(1, 2, 3); return (p % 16) * 100 + q % 16; }\n");
  ASSERT_TRUE(p.Ready()) << p.Errors();
  EXPECT_EQ(p.Call("at1", {1}) % 16, 0) << "entered from here";
  EXPECT_EQ(p.Call("both"), 0) << "entered through native calls with areas of 16 and 32 bytes";
}

// Doubles travel as their 64-bit pattern, a string constant as the address
// of its characters in the data, and a struct by value as the address of
// a copy in the caller's frame, which the callee may change without
// touching the caller's struct.
TEST(NativeRun, ArgumentsOfEveryKind) {
  struct Row {
    const char* what;
    const char* source;  // d() returns what the calls gave
    int64_t want;
  };
  const Row rows[] = {
      {"a double constant", "int half(double x){ return x / 2; }\nint d(){ return half(9.0); }", 4},
      {"a double variable", "int twice(double x){ return x * 2; }\nint d(){ double v = 3.5; return twice(v); }", 7},
      {"doubles among integers",
       "int mix(int a, double x, int b, double y){ return a * 1000 + x * 100 + b * 10 + y; }\n"
       "int d(){ return mix(1, 2.0, 3, 4.0); }",
       1234},
      {"string constants",
       "int second(BYTE* s){ return s[1]; }\nint d(){ return second(\"AZ\") * 1000 + second(\"AB\"); }",
       90 * 1000 + 66},
      {"a struct by value",
       "struct S { int a; int b; int c; };\n"
       "int sum(S s){ int* q = &s; int r = q[0] + q[1] + q[2]; q[0] = 50; return r; }\n"
       "int d(){ S v; int* q = &v; q[0] = 1; q[1] = 20; q[2] = 300; int r = sum(v); return r * 1000 + q[0]; }",
       321001},
      {"a large struct by value",
       "struct Big { int w[100]; };\n"
       "int last(Big b){ int* q = &b; return q[99] - q[0]; }\n"
       "int d(){ Big v; int* q = &v; q[0] = 4; q[99] = 1004; return last(v); }",
       1000},
  };
  for (const Row& row : rows) {
    NativeProgram p(row.source);
    ASSERT_TRUE(p.Ready()) << row.what << "\n" << p.Errors();
    EXPECT_EQ(p.Call("d"), row.want) << row.what;
  }
}

// Structs by value among other parameters, returned by value, and their
// members read and written by name: on a local, a parameter, a global and
// through a pointer.
TEST(NativeRun, StructsByValueAndTheirMembers) {
  struct Row {
    const char* what;
    const char* source;  // d() gives the result
    int64_t want;
  };
  const char* kS = "struct S { int a; int b; int c; };\n";
  const Row rows[] = {
      {"members of a local", "int d(){ S v; v.a = 3; v.b = v.a + 4; v.c = v.a * v.b; return v.a * 100 + v.b * 10 + v.c; }",
       3 * 100 + 7 * 10 + 21},
      {"a struct first, then integers",
       "int pick(S s, int k, int m){ return s.a * 1000 + s.c * 100 + k * 10 + m; }\n"
       "int d(){ S v; v.a = 1; v.c = 2; return pick(v, 3, 4); }",
       1234},
      {"two structs and an integer between",
       "int both(S x, int k, S y){ return x.b * 100 + k * 10 + y.b; }\n"
       "int d(){ S u; S w; u.b = 5; w.b = 7; return both(u, 6, w); }",
       567},
      {"the callee's copy is its own",
       "int spoil(S s, int k){ s.a = k; return s.a; }\n"
       "int d(){ S v; v.a = 9; int r = spoil(v, 4); return r * 10 + v.a; }",
       49},
      {"a struct returned by value",
       "S make(int k){ S r; r.a = k; r.b = k + 1; r.c = k + 2; return r; }\n"
       "int d(){ S v = make(4); return v.a * 100 + v.b * 10 + v.c; }",
       456},
      {"a returned struct passed on",
       "S make(int k){ S r; r.a = k; r.c = k * 2; return r; }\n"
       "int sum(S s, int k){ return s.a + s.c + k; }\n"
       "int d(){ S v = make(5); return sum(v, 100); }",
       115},
      {"a returned struct assigned",
       "S make(int k){ S r; r.a = k; r.c = 1; return r; }\nint d(){ S v; v.a = 9; v = make(3); return v.a * 10 + v.c; }",
       31},
      {"a member of a returned struct", "S make(int k){ S r; r.b = k * 2; return r; }\nint d(){ return make(3).b; }", 6},
      {"a returned struct as an argument",
       "S make(int k){ S r; r.a = k; return r; }\nint pick(S s, int k){ return s.a * 10 + k; }\n"
       "int d(){ return pick(make(1), 2); }",
       12},
      {"declared, then defined",
       "S make(int k);\nint pick(S s, int k);\nint d(){ return pick(make(4), 5); }\n"
       "S make(int k){ S r; r.a = k; return r; }\nint pick(S s, int k){ return s.a * 10 + k; }",
       45},
      {"a member of a member",
       "struct T { S in; int k; };\nint d(){ T t; t.in.b = 3; t.k = 4; return t.in.b * 10 + t.k; }", 34},
      {"a member of an element", "S arr[3];\nint d(){ arr[1].b = 5; arr[2].b = 7; return arr[1].b * 10 + arr[2].b; }", 57},
      {"a struct copied whole", "int d(){ S v; S w; v.a = 1; v.c = 2; w = v; v.a = 5; return w.a * 10 + w.c; }", 12},
      {"a global's members", "S g;\nint d(){ g.a = 8; g.c = g.a - 6; return g.a * 10 + g.c; }", 82},
      {"members through a pointer",
       "int fill(S* p, int k){ p->a = k; p->b = k * 3; return p->a + p->b; }\n"
       "int d(){ S v; int r = fill(&v, 2); return r * 100 + v.a * 10 + v.b; }",
       8 * 100 + 2 * 10 + 6},
  };
  for (const Row& row : rows) {
    NativeProgram p(std::string(kS) + row.source);
    ASSERT_TRUE(p.Ready()) << row.what << "\n" << p.Errors();
    EXPECT_EQ(p.Call("d"), row.want) << row.what;
  }
}

// The address of a whole struct or object is its block, wherever the
// operand keeps it (a local, a global, a parameter in registers or passed
// in memory, an object held by value): reading and writing the members
// through it sees what was stored.
TEST(NativeRun, TheAddressOfAWholeStructOrObjectIsItsBlock) {
  struct Row {
    const char* what;
    const char* source;  // d() returns what the address reads
    int64_t want;
  };
  const char* const kTypes =
      "native_only_flag 2\nclass A { public: int v; int w; };\nA::A(){ v = 7; w = 5; }\n"
      "struct S { int a; int b; int c; };\n"
      "struct L { int a; int b; int c; int d; int e; };\n";
  const Row rows[] = {
      {"a local", "int d(){ S v; v.b = 5; v.c = 6; int* p = &v; return p[1] * 10 + p[2]; }", 56},
      {"a global", "S g;\nint d(){ g.a = 4; g.c = 2; int* p = &g; return p[0] * 10 + p[2]; }", 42},
      {"a parameter in registers", "int f(S s){ int* p = &s; return p[0] * 10 + p[1]; }\n"
                                   "int d(){ S v; v.a = 3; v.b = 8; return f(v); }", 38},
      {"a parameter passed in memory", "int f(L s){ int* p = &s; return p[0] * 10 + p[4]; }\n"
                                       "int d(){ L v; v.a = 7; v.e = 9; return f(v); }", 79},
      {"written through", "int f(L s){ int* p = &s; p[3] = 6; return s.d; }\nint d(){ L v; return f(v); }", 6},
      {"an object held by value", "int d(){ A x; int* p = &x; int* q = &x.v; return (q - p) * 100 + q[0] * 10 + q[1]; }",
       575},
  };
  for (const Row& row : rows) {
    NativeProgram p(std::string(kTypes) + row.source);
    ASSERT_TRUE(p.Ready()) << row.what << "\n" << p.Errors();
    EXPECT_EQ(p.Call("d"), row.want) << row.what;
  }
}

// A parameter taken by reference reaches what the caller named: a struct's
// slot holds the address of its block, which the callee reads and writes
// in place, hands on and gives back as &s; an int's holds the address of a
// word that points at it, the callee's pointer.
TEST(NativeRun, ParametersByReferenceReachWhatTheCallerNamed) {
  struct Row {
    const char* what;
    const char* source;  // d() gives the result
    int64_t want;
  };
  const char* kS =
      "struct S { int a; int b; };\n"
      "int get(S ptr s){ return s->a * 10 + s->b; }\n";
  const Row rows[] = {
      {"members read through it", "int d(){ S v; v.a = 3; v.b = 4; return get(&v); }", 34},
      {"members written through it",
       "void put(S ptr s, int k){ s->b = k; s->a = s->a + 1; }\n"
       "int d(){ S v; v.a = 1; v.b = 2; put(&v, 9); return v.a * 10 + v.b; }",
       29},
      {"a local struct given by name", "int d(){ S v; v.a = 5; v.b = 6; return get(v); }", 56},
      {"a global struct given by name", "S g;\nint d(){ g.a = 7; g.b = 1; return get(g); }", 71},
      {"passed on to another", "int on(S ptr s){ return get(s) + 1; }\nint d(){ S v; v.a = 2; v.b = 3; return on(&v); }",
       24},
      {"its address is the caller's struct",
       "int via(S ptr s){ S* q; q = &s; q->b = 8; return q->a; }\n"
       "int d(){ S v; v.a = 4; v.b = 0; return via(&v) * 10 + v.b; }",
       48},
      {"an int read", "int inc(int& x){ return x + 1; }\nint d(){ int v; v = 41; return inc(v); }", 42},
      {"an int written",
       "void set(int& x, int k){ x = k; x += 2; }\nint d(){ int v; v = 1; set(v, 5); return v; }", 7},
      {"an int passed on",
       "int inc(int& x){ x = x + 1; return x; }\nint twice(int& x){ return inc(x) + inc(x); }\n"
       "int d(){ int v; v = 10; int r = twice(v); return r * 100 + v; }",
       23 * 100 + 12},
      {"an element and a member given by name",
       "int inc(int& x){ x = x + 1; return x; }\n"
       "int d(){ int a[3]; S v; a[1] = 20; v.b = 30; inc(a[1]); inc(v.b); return a[1] * 100 + v.b; }",
       21 * 100 + 31},
      {"a pointer taken by reference reads what it points at",
       "int peek(int* ptr q){ return q + 1; }\nint d(){ int v; int* p; v = 41; p = &v; return peek(p); }", 42},
  };
  for (const Row& row : rows) {
    NativeProgram p(std::string(kS) + row.source);
    ASSERT_TRUE(p.Ready()) << row.what << "\n" << p.Errors();
    EXPECT_EQ(p.Call("d"), row.want) << row.what;
  }
  // Called from here with the address of a struct of this side: &s is
  // that address, not the slot's nor a word read from the struct.
  NativeProgram p(std::string(kS) + "int64 where(S ptr s){ S* q; q = &s; return q; }\n");
  ASSERT_TRUE(p.Ready()) << p.Errors();
  int64_t block[2] = {0x1000, 2};
  const auto address = reinterpret_cast<uint64_t>(block);
  EXPECT_EQ(static_cast<uint64_t>(p.Call("where", {address})), address);
  EXPECT_EQ(p.Call("get", {address}), 0x1000 * 10 + 2);
}

// A variadic callee takes its named arguments in their registers; the
// thread context holds the address of the caller's area for the rest, and
// the stack is as it was after every call.
TEST(NativeRun, VariadicCalleesTakeTheirNamedArguments) {
  NativeProgram p(
      "int first(int n, ...){ return n; }\n"
      "int where(int a, ...){ int x; return &x; }\n"
      "int d(){ return first(4, 5, 6) * 10 + first(1); }\n"
      "int drift(){ int a = where(1, 2, 3, 4, 5, 6, 7, 8); int k = first(1, 2, 3); int b = where(1, 2, 3, 4, 5, 6, 7, 8);\n"
      "  return a - b + k - 1; }\n");
  ASSERT_TRUE(p.Ready()) << p.Errors();
  EXPECT_EQ(p.Call("d"), 41);
  EXPECT_EQ(p.Call("drift"), 0);
}

// A method's arguments travel like a function's, the object beside them:
// called on a local object and through a pointer to it.
TEST(NativeRun, MethodsTakeTheirArguments) {
  const char* sources[] = {
      "class K { int w; int add(int a, int b){ return a * 10 + b; } };\nint d(){ K k; return k.add(4, 2); }\n",
      "class K { int w; int add(int a, int b){ return a * 10 + b; } };\nint d(){ K k; K* p = &k; return p->add(4, 2); }\n",
  };
  for (const char* src : sources) {
    NativeProgram p(src);
    ASSERT_TRUE(p.Ready()) << src << p.Errors();
    EXPECT_EQ(p.Call("d"), 42) << src;
  }
}

// A call right after a parenthesised operand calls through the address
// the operand holds: a variable, a call's value, an element.
TEST(NativeRun, CallsThroughParenthesisedOperands) {
  NativeProgram p(
      "int64 seven(){ return 7; }\n"
      "int64 nine(){ return 9; }\n"
      "int64 table[2];\n"
      "int64 pick(int64 i){ if (i == 0) return seven; return nine; }\n"
      "int64 viaVariable(){ int64 fp = seven; return (fp)(); }\n"
      "int64 viaCall(){ return (pick(1))() * 10 + (pick(0))(); }\n"
      "int64 viaElement(){ table[0] = seven; table[1] = nine; return (table[1])() * 100 + (table[0])(); }\n");
  ASSERT_TRUE(p.Ready()) << p.Errors();
  EXPECT_EQ(p.Call("viaVariable"), 7);
  EXPECT_EQ(p.Call("viaCall"), 97);
  EXPECT_EQ(p.Call("viaElement"), 907);
}

// A call through an address passes its arguments as a call by name does:
// integers in their registers and beyond the sixth on the stack. (The
// address of a function that takes doubles is refused where it is taken;
// a struct by value is refused at the call, the callee's parameters being
// unknown.)
TEST(NativeRun, CallsThroughAddressesPassTheirArguments) {
  struct Row {
    const char* what;
    const char* source;  // d() gives the result
    int64_t want;
  };
  const Row rows[] = {
      {"a variable", "int64 add(int64 x, int64 y){ return x * 10 + y; }\nint64 d(){ int64 fp = add; return (fp)(4, 2); }",
       42},
      {"a call's value",
       "int64 sub(int64 x, int64 y){ return x - y; }\nint64 pick(){ return sub; }\n"
       "int64 d(){ return (pick())(9, 2); }",
       7},
      {"an element",
       "int64 table[2];\nint64 add(int64 x, int64 y){ return x + y; }\nint64 mul(int64 x, int64 y){ return x * y; }\n"
       "int64 d(){ table[0] = add; table[1] = mul; return (table[1])(6, 7) * 100 + (table[0])(6, 7); }",
       42 * 100 + 13},
      {"eight integers",
       "int64 last(int64 a, int64 b, int64 c, int64 e, int64 f, int64 g, int64 h, int64 i)"
       "{ return a + b * 2 + i * 1000 + h * 100; }\n"
       "int64 d(){ int64 fp = last; return (fp)(1, 2, 3, 4, 5, 6, 7, 8); }",
       8000 + 700 + 5},
      {"a pointer to a struct and an integer",
       "struct S { int a; int b; };\nint64 get(S* s, int64 k){ return s->a * 10 + s->b + k; }\n"
       "int64 d(){ S v; v.a = 3; v.b = 4; int64 fp = get; return (fp)(&v, 100); }",
       134},
  };
  for (const Row& row : rows) {
    NativeProgram p(row.source);
    ASSERT_TRUE(p.Ready()) << row.what << "\n" << p.Errors();
    EXPECT_EQ(p.Call("d"), row.want) << row.what;
  }
}

TEST(NativeRun, AStructByValueThroughAnAddressIsRefused) {
  NativeProgram p(
      "struct S { int a; int b; };\nint64 get(S s, int64 k){ return s.a + k; }\n"
      "int64 d(){ S v; int64 fp = get; return (fp)(v, 100); }\n");
  EXPECT_FALSE(p.Ready());
  EXPECT_NE(p.Errors().find("an indirect native call with a struct argument by value needs a typed function pointer: "
                            "the callee's parameter types are unknown (pass a pointer)"),
            std::string::npos)
      << p.Errors();
}

// The prologue clears a function's locals: what an earlier call left on
// the stack where the locals now lie reads as 0.
TEST(NativeRun, LocalsStartAtZeroWhateverTheStackHeld) {
  NativeProgram p(
      "int dirty(){ int a[200]; int i; for (i = 0; i < 200; i++) a[i] = 77; return a[199]; }\n"
      "int few(){ int b[4]; return b[0] + b[1] + b[2] + b[3]; }\n"
      "int many(){ int b[200]; int s = 0; int i; for (i = 0; i < 200; i++) s = s + b[i]; return s; }\n"
      "int both(){ int x = dirty(); int y = few(); int z = dirty(); return x * 10000 + y * 100 + many() + z - 77; }\n");
  ASSERT_TRUE(p.Ready()) << p.Errors();
  EXPECT_EQ(p.Call("both"), 770000);
}

// With the class semantics of native_only_flag 2 an object declared in a
// function is constructed where it is declared: its constructor runs on
// it, after the constructors of its bases, each on the same object; a
// method called by its bare name from another method runs on the object
// of the caller.
TEST(NativeRun, ObjectsHeldByValueAreConstructedWithTheirBases) {
  struct Row {
    const char* what;
    const char* source;  // d() returns what the object holds
    int64_t want;
  };
  const char* const kClasses =
      "native_only_flag 2\n"
      "class A { public: int v; };\n"
      "A::A(){ v = 7; }\n"
      "class B : public A { public: int w; int get(); int twice(); };\n"
      "B::B(){ w = v + 1; }\n"
      "int B::get(){ return w; }\n"
      "int B::twice(){ return get() * 2; }\n"
      "class S : public B { public: int a; };\n"
      "S::S(){ a = w + 1; }\n";
  const Row rows[] = {
      {"its own constructor", "int d(){ A x; return x.v; }", 7},
      {"one base", "int d(){ B x; return x.v * 10 + x.w; }", 78},
      {"two bases, in order", "int d(){ S x; return x.v * 100 + x.w * 10 + x.a; }", 789},
      {"a method by its bare name", "int d(){ B x; return x.twice(); }", 16},
      {"an inherited method by its bare name", "int d(){ S x; x.w = 20; return x.twice(); }", 40},
  };
  for (const Row& row : rows) {
    NativeProgram p(std::string(kClasses) + row.source);
    ASSERT_TRUE(p.Ready()) << row.what << "\n" << p.Errors();
    EXPECT_EQ(p.Call("d"), row.want) << row.what;
  }
}

// Among many functions (a list long enough for the lookups' name index)
// a call binds as in a short list: overloads by their arguments, a name
// declared before its body, names that only begin alike, and a generic
// atomic name, which its declared sized forms match.
TEST(NativeRun, CallsAmongManyFunctionsBindAsAmongFew) {
  struct Row {
    const char* what;
    const char* source;  // t() returns the value
    int64_t want;
  };
  const char* const kDeclared =
      "int64 __sync_fetch_and_add_8(int64* p, int64 v);\n"
      "DWORD __sync_fetch_and_add_4(DWORD* p, DWORD v);\n"
      "int late(int a);\n"
      "int pick(int a){ return 1; }\n"
      "int pick(double d){ return 2; }\n"
      "int pick(int a, int b){ return 3; }\n";
  const Row rows[] = {
      {"overloads", "int t(){ return pick(5) * 100 + pick(2.5) * 10 + pick(1, 2); }", 123},
      {"declared before its body", "int t(){ return late(4); }\nint late(int a){ return a * 7; }", 28},
      {"names that begin alike", "int t(){ return f1() * 100 + f10() * 10 + f3(); }", 1 * 100 + 10 * 10 + 3},
      {"generic atomic name", "int t(){ int64 x = 40; int64 o = __sync_fetch_and_add(&x, 2); return o * 100 + x; }", 4042},
      {"its width from the pointee", "int t(){ DWORD d = 0xFFFFFFFF; __sync_fetch_and_add(&d, 2); return d; }", 1},
  };
  for (const bool many : {false, true}) {
    std::string fillers;
    for (int i = 0; i < (many ? 40 : 11); ++i) {
      fillers += "int f" + std::to_string(i) + "(){ return " + std::to_string(i) + "; }\n";
    }
    for (const Row& row : rows) {
      NativeProgram p(std::string(kDeclared) + fillers + row.source + "\n");
      ASSERT_TRUE(p.Ready()) << row.what << (many ? " (many)" : "") << "\n" << p.Errors();
      EXPECT_EQ(p.Call("t"), row.want) << row.what << (many ? " (many)" : "");
    }
  }
}

// A source whose parse fails is no program, whatever it declared before
// the fault: a constructor is written Name::Name outside the class body,
// and one written inside it is refused.
TEST(NativeRun, ASourceWhoseParseFailedIsNotRun) {
  NativeProgram p(
      "native_only_flag 2\n"
      "class S { public: int w; S(){ w = 5; } };\n"
      "int d(){ S s; return s.w; }\n");
  EXPECT_FALSE(p.Ready());
  EXPECT_NE(p.Errors().find("Unexpected '}'"), std::string::npos) << p.Errors();
}

}  // namespace
}  // namespace zav::codegen_test
