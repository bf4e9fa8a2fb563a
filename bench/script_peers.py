#!/usr/bin/env python3
# Compile time and run time of a few small programs under zav, side by side
# with the same programs under tcc -run, lua5.4, luajit and gcc -O0 (Debian
# packages tcc, lua5.4 and luajit), as ratios in one run. Run by hand, never
# as a test:
#
#   python3 bench/script_peers.py [build/bin/zav] [--repeat N] [--only "recursive fib,..."]
#
# For each program and engine it takes the best of N runs (default 5):
#   zav   compile = first run (no image in Bin/) - run from the image;
#         run     = the run from the image (start-up, load and run)
#   tcc   compile = tcc -c to an object; run = tcc -run - compile
#   lua   compile = luac5.4 -p (parse only); run = lua5.4 - compile
#   luajit run = luajit - luajit -b (the twin's bytecode compile)
#   gcc   run = the program built by gcc -O0 (its compile is not counted)
# Ratios are zav / peer: below 1 zav is faster. Compile ratios are per
# source line. A program that zav cannot compile yet, or whose output
# differs from the peers', is named and left out of the ratios; a peer that
# is not installed is skipped; a compile or run that is a difference of two
# runs (above) and comes out under a millisecond is within their noise, and
# is named and makes no ratio. "many functions" and "calls and globals" only
# measure the compile: their runs do no work, so they have no run ratios.
# The compile ratios of the small programs are within the noise of a run.
# The four call programs (recursive fib, eight-parameter calls, virtual
# dispatch, small calls) are sized so that zav's run takes about 100-300 ms
# (fib(36); 1,500,000 recursions of 21 calls with eight parameters;
# 80,000,000 rounds of two virtual calls; 200,000,000 small calls): at a
# tenth of that (about 10-25 ms) their ratios against luajit moved by up to
# 1.5 times from run to run.
# The memory columns are the peak resident size of the run from the image
# (the child's ru_maxrss) and its ratios to lua5.4's, luajit's and the gcc
# -O0 program's.
#
# Every twin computes what the zav program computes, on data of the same
# shape, and prints the same text (a twin that prints anything else is
# named and left out). Where the zav program keeps its data in objects'
# members (binary trees, nbody objects) the Lua twin comes in two shapes,
# its nodes' members as slots of a table's array part and as named fields,
# and each makes a row of its own ("[lua slots]", "[lua fields]").
# Under the table stands the warm start (bench/start_peers.py): a script
# that does nothing, run from its image, against `lua5.4 -e ''`, `luajit
# -e ''` and an empty gcc -O0 program.
import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile

from peak_run import peak_run
from start_peers import warm_start_row

N_LOOP = 50_000_000
N_FIB = 36  # 48 million calls
N_CALLS = 200_000_000  # calls of a two-parameter function that returns their sum
N_STR = 20_000  # the string is printed whole: there is no length() built-in yet
N_ARR = 1_000_000  # a global of 10,000,000 ints asks the page allocator for 1.6 GB
N_FUNCS = 2_000  # the compile-only program: many small functions
N_APPENDS = 2_000_000  # appends of one character (lua: table.concat of the pieces)
N_APPENDS_SHORT = 30_000  # s = s + "x" under every engine's own form
N_BUILD = 200_000  # texts of 40 pieces built and compared
N_TREES = 20  # binary trees of depth 14, made and walked
N_DTORS = 200_000  # objects whose destructor runs when their variable takes the next one
N_LOCAL_CALLS = 20  # calls of a function with a local array of 10^6 cells
N_EIGHT = 1_500_000  # calls of a recursion 21 deep that passes eight parameters
N_DISPATCH = 80_000_000  # rounds of two virtual calls through a base-typed variable
N_SIEVE = 2_000_000  # the sieves: three rounds up to this bound
N_MAT = 160  # the matrix product: two products of N x N doubles
N_BODY_STEPS = 200_000  # steps of five bodies

# The Lua twin of "nbody objects", for either shape of a body: make is
# the constructor of one body from seven locals, X to MASS each member's
# access.
NBODY_LUA = """local function cut7(v) local t = string.format("%.12f", v) return t:sub(1, #t - 5) end
local sqrt = math.sqrt
local bodies = {{false, false, false, false, false}}
local function energy()
  local e = 0.0
  for i = 1, 5 do
    local a = bodies[i]
    e = e + 0.5 * a{MASS} * (a{VX} * a{VX} + a{VY} * a{VY} + a{VZ} * a{VZ})
    for j = i + 1, 5 do
      local b = bodies[j]
      local dx, dy, dz = a{X} - b{X}, a{Y} - b{Y}, a{Z} - b{Z}
      e = e - a{MASS} * b{MASS} / sqrt(dx * dx + dy * dy + dz * dz)
    end
  end
  return e
end
local function advance(dt)
  for i = 1, 5 do
    local a = bodies[i]
    for j = i + 1, 5 do
      local b = bodies[j]
      local dx, dy, dz = a{X} - b{X}, a{Y} - b{Y}, a{Z} - b{Z}
      local d2 = dx * dx + dy * dy + dz * dz
      local mag = dt / (d2 * sqrt(d2))
      a{VX} = a{VX} - dx * b{MASS} * mag
      a{VY} = a{VY} - dy * b{MASS} * mag
      a{VZ} = a{VZ} - dz * b{MASS} * mag
      b{VX} = b{VX} + dx * a{MASS} * mag
      b{VY} = b{VY} + dy * a{MASS} * mag
      b{VZ} = b{VZ} + dz * a{MASS} * mag
    end
  end
  for i = 1, 5 do
    local a = bodies[i]
    a{X} = a{X} + dt * a{VX}
    a{Y} = a{Y} + dt * a{VY}
    a{Z} = a{Z} + dt * a{VZ}
  end
end
for k = 1, 5 do
  local i = k - 1
  local x, y, z = i * 6.5 - 13, (i % 3) * 0.75 + 0.1 * i, 1.25 * i * i - 5
  local vx, vy, vz = 0.01 * (2 - i), 0.02 * (i % 2) - 0.01, 0.005 * i
  local mass = 1 + 0.5 * i
  bodies[k] = {make}
end
print(cut7(energy()))
for n = 1, {steps} do advance(0.001) end
print(cut7(energy()))
"""

def GLOBAL_APPENDS(n, in_function):
    """The twins of n one-character appends to a global string, made in the
    main code or inside a function called once; each prints the length."""
    if in_function:
        zav = f"""string g;
void add(int n)
{{
   int i;
   for (i = 0; i < n; i++)
   {{
      g = g + "x";
   }}
}}
g = "";
add({n});
print strlen(g);
print "\\n";
"""
    else:
        zav = f"""string g;
int i;
g = "";
for (i = 0; i < {n}; i++)
{{
   g = g + "x";
}}
print strlen(g);
print "\\n";
"""
    if n > N_APPENDS_SHORT:
        c_step = """      if (n + 2 > cap) { cap *= 2; g = realloc(g, cap); }
      g[n++] = 'x';"""
        lua_loop = "for i = 1, n do t[#t + 1] = \"x\" end\n  g = table.concat(t)"
        lua_setup = "t = {}\n"
    else:
        c_step = """      char* t = malloc(n + 2);
      memcpy(t, g, n);
      t[n] = 'x';
      free(g); g = t; n++;"""
        lua_loop = "for i = 1, n do g = g .. \"x\" end"
        lua_setup = ""
    c = f"""#include <stdio.h>
#include <stdlib.h>
#include <string.h>
static char* g;
static size_t n = 0, cap = 16;
static void add(long k) {{
   for (long i = 0; i < k; i++) {{
{c_step}
   }}
}}
int main(void) {{
   g = malloc(cap);
   add({n});
   printf("%zu\\n", n);
   free(g);
   return 0;
}}
"""
    if in_function:
        lua = f"""g = ""
{lua_setup}function add(n)
  {lua_loop}
end
add({n})
print(#g)
"""
    else:
        lua = f"""g = ""
{lua_setup}local n = {n}
{lua_loop.replace(chr(10) + "  ", chr(10))}
print(#g)
"""
    return {"zav": zav, "c": c, "lua": lua}


PROGRAMS = {
    "integer loop": {
        "zav": f"""void main()
{{
   int i;
   int s;
   s = 0;
   for (i = 0; i < {N_LOOP}; i++)
   {{
      s = s + (i & 7);
   }}
   print s;
   print "\\n";
}}
""",
        "c": f"""#include <stdio.h>
int main(void) {{
   long i, s = 0;
   for (i = 0; i < {N_LOOP}; i++) s = s + (i & 7);
   printf("%ld\\n", s);
   return 0;
}}
""",
        "lua": f"""local s = 0
for i = 0, {N_LOOP} - 1 do s = s + (i & 7) end
print(s)
""",
    },
    "recursive fib": {
        "zav": f"""int fib(int n)
{{
   if (n < 2) return n;
   return fib(n - 1) + fib(n - 2);
}}
void main()
{{
   print fib({N_FIB});
   print "\\n";
}}
""",
        "c": f"""#include <stdio.h>
long fib(long n) {{ if (n < 2) return n; return fib(n - 1) + fib(n - 2); }}
int main(void) {{ printf("%ld\\n", fib({N_FIB})); return 0; }}
""",
        "lua": f"""local function fib(n) if n < 2 then return n end return fib(n - 1) + fib(n - 2) end
print(fib({N_FIB}))
""",
    },
    "eight-parameter calls": {
        "zav": f"""int r8(int a, int b, int c, int d, int e, int f, int g, int h)
{{
   if (a < 1) return b + c + d + e + f + g + h;
   return r8(a - 1, c, d, e, f, g, h, b) + 1;
}}
void main()
{{
   int i;
   int s;
   s = 0;
   for (i = 0; i < {N_EIGHT}; i++)
   {{
      s = s + r8(20, i & 7, 1, 2, 3, 4, 5, 6);
   }}
   print s;
   print "\\n";
}}
""",
        "c": f"""#include <stdio.h>
long r8(long a, long b, long c, long d, long e, long f, long g, long h) {{
   if (a < 1) return b + c + d + e + f + g + h;
   return r8(a - 1, c, d, e, f, g, h, b) + 1;
}}
int main(void) {{
   long i, s = 0;
   for (i = 0; i < {N_EIGHT}; i++) s = s + r8(20, i & 7, 1, 2, 3, 4, 5, 6);
   printf("%ld\\n", s);
   return 0;
}}
""",
        "lua": f"""local function r8(a, b, c, d, e, f, g, h)
  if a < 1 then return b + c + d + e + f + g + h end
  return r8(a - 1, c, d, e, f, g, h, b) + 1
end
local s = 0
for i = 0, {N_EIGHT} - 1 do s = s + r8(20, i & 7, 1, 2, 3, 4, 5, 6) end
print(s)
""",
    },
    "virtual dispatch": {
        "zav": f"""class Shape
{{
   int k;
   virtual int area(int x)
   {{
      return x;
   }}
}}
class Square : public Shape
{{
   virtual int area(int x)
   {{
      return x * x;
   }}
}}
class Twice : public Shape
{{
   virtual int area(int x)
   {{
      return x + x;
   }}
}}
void main()
{{
   Shape a = new Square;
   Shape b = new Twice;
   int i;
   int s;
   s = 0;
   for (i = 0; i < {N_DISPATCH}; i++)
   {{
      s = s + a.area(i & 15) + b.area(i & 7);
   }}
   print s;
   print "\\n";
}}
""",
        "c": f"""#include <stdio.h>
typedef struct Shape {{ long (*area)(struct Shape*, long); long k; }} Shape;
static long square(Shape* s, long x) {{ (void)s; return x * x; }}
static long twice(Shape* s, long x) {{ (void)s; return x + x; }}
int main(void) {{
   Shape a = {{square, 0}}, b = {{twice, 0}};
   Shape* volatile pa = &a;
   Shape* volatile pb = &b;
   long i, s = 0;
   for (i = 0; i < {N_DISPATCH}; i++) s = s + pa->area(pa, i & 15) + pb->area(pb, i & 7);
   printf("%ld\\n", s);
   return 0;
}}
""",
        "lua": f"""local Square = {{}} Square.__index = Square
function Square.area(self, x) return x * x end
local Twice = {{}} Twice.__index = Twice
function Twice.area(self, x) return x + x end
local a = setmetatable({{k = 0}}, Square)
local b = setmetatable({{k = 0}}, Twice)
local s = 0
for i = 0, {N_DISPATCH} - 1 do s = s + a:area(i & 15) + b:area(i & 7) end
print(s)
""",
    },
    "small calls": {
        "zav": f"""int add(int a, int b)
{{
   return a + b;
}}
void main()
{{
   int i;
   int s;
   s = 0;
   for (i = 0; i < {N_CALLS}; i++)
   {{
      s = add(s, i & 3);
   }}
   print s;
   print "\\n";
}}
""",
        "c": f"""#include <stdio.h>
long add(long a, long b) {{ return a + b; }}
int main(void) {{
   long i, s = 0;
   for (i = 0; i < {N_CALLS}; i++) s = add(s, i & 3);
   printf("%ld\\n", s);
   return 0;
}}
""",
        "lua": f"""local function add(a, b) return a + b end
local s = 0
for i = 0, {N_CALLS} - 1 do s = add(s, i & 3) end
print(s)
""",
    },
    "string building": {
        "zav": f"""void main()
{{
   int i;
   string s;
   s = "";
   for (i = 0; i < {N_STR}; i++)
   {{
      s += "ab";
   }}
   print s;
   print "\\n";
}}
""",
        "c": f"""#include <stdio.h>
#include <stdlib.h>
#include <string.h>
int main(void) {{
   size_t n = 0, cap = 16;
   char* s = malloc(cap);
   for (int i = 0; i < {N_STR}; i++) {{
      if (n + 3 > cap) {{ cap *= 2; s = realloc(s, cap); }}
      memcpy(s + n, "ab", 2);
      n += 2;
   }}
   s[n] = 0;
   printf("%s\\n", s);
   free(s);
   return 0;
}}
""",
        "lua": f"""local s = ""
for i = 1, {N_STR} do s = s .. "ab" end
print(s)
""",
    },
    "array fill": {
        "zav": f"""int a[{N_ARR}];
void main()
{{
   int i;
   int s;
   for (i = 0; i < {N_ARR}; i++)
   {{
      a[i] = i & 15;
   }}
   s = 0;
   for (i = 0; i < {N_ARR}; i++)
   {{
      s = s + a[i];
   }}
   print s;
   print "\\n";
}}
""",
        "c": f"""#include <stdio.h>
static long a[{N_ARR}];
int main(void) {{
   long i, s = 0;
   for (i = 0; i < {N_ARR}; i++) a[i] = i & 15;
   for (i = 0; i < {N_ARR}; i++) s = s + a[i];
   printf("%ld\\n", s);
   return 0;
}}
""",
        "lua": f"""local a = {{}}
for i = 1, {N_ARR} do a[i] = (i - 1) & 15 end
local s = 0
for i = 1, {N_ARR} do s = s + a[i] end
print(s)
""",
    },
    "appends": {
        "zav": f"""void main()
{{
   int i;
   string s;
   s = "";
   for (i = 0; i < {N_APPENDS}; i++)
   {{
      s = s + "x";
   }}
   print s == "";
   print "\\n";
}}
""",
        "c": f"""#include <stdio.h>
#include <stdlib.h>
#include <string.h>
int main(void) {{
   size_t n = 0, cap = 16;
   char* s = malloc(cap);
   for (int i = 0; i < {N_APPENDS}; i++) {{
      if (n + 2 > cap) {{ cap *= 2; s = realloc(s, cap); }}
      s[n++] = 'x';
   }}
   s[n] = 0;
   printf("%d\\n", n == 0);
   free(s);
   return 0;
}}
""",
        "lua": f"""local t = {{}}
for i = 1, {N_APPENDS} do t[#t + 1] = "x" end
local s = table.concat(t)
print(s == "" and 1 or 0)
""",
    },
    "30,000 appends": {
        "zav": f"""void main()
{{
   int i;
   string s;
   s = "";
   for (i = 0; i < {N_APPENDS_SHORT}; i++)
   {{
      s = s + "x";
   }}
   print s == "";
   print "\\n";
}}
""",
        "c": f"""#include <stdio.h>
#include <stdlib.h>
#include <string.h>
int main(void) {{
   char* s = calloc(1, 1);
   size_t n = 0;
   for (int i = 0; i < {N_APPENDS_SHORT}; i++) {{
      char* t = malloc(n + 2);
      memcpy(t, s, n);
      t[n] = 'x'; t[n + 1] = 0;
      free(s); s = t; n++;
   }}
   printf("%d\\n", n == 0);
   free(s);
   return 0;
}}
""",
        "lua": f"""local s = ""
for i = 1, {N_APPENDS_SHORT} do s = s .. "x" end
print(s == "" and 1 or 0)
""",
    },
    # Appends to a global string: used inside a function (the main()
    # below, and add() called once) and in the script's main code. Lua's own
    # form for 2,000,000 pieces is table.concat; for 30,000 every engine
    # appends with its own operator.
    "global appends": {
        "zav": f"""string s;
void main()
{{
   int i;
   s = "";
   for (i = 0; i < {N_APPENDS}; i++)
   {{
      s = s + "x";
   }}
   print s == "";
   print "\\n";
}}
""",
        "c": f"""#include <stdio.h>
#include <stdlib.h>
static char* s;
int main(void) {{
   size_t n = 0, cap = 16;
   s = malloc(cap);
   for (int i = 0; i < {N_APPENDS}; i++) {{
      if (n + 2 > cap) {{ cap *= 2; s = realloc(s, cap); }}
      s[n++] = 'x';
   }}
   s[n] = 0;
   printf("%d\\n", n == 0);
   free(s);
   return 0;
}}
""",
        "lua": f"""t = {{}}
for i = 1, {N_APPENDS} do t[#t + 1] = "x" end
s = table.concat(t)
print(s == "" and 1 or 0)
""",
    },
    # The appends a newcomer writes: a sum of the text and three pieces,
    # one of them a number, in the main code.
    "appends of three pieces": {
        "zav": f"""string s;
int i;
s = "";
for (i = 0; i < {N_APPENDS}; i++)
{{
   s = s + "," + i + ";";
}}
print bytelen(s);
print "\\n";
""",
        "c": f"""#include <stdio.h>
#include <stdlib.h>
static char* s;
int main(void) {{
   size_t n = 0, cap = 16;
   s = malloc(cap);
   for (int i = 0; i < {N_APPENDS}; i++) {{
      if (n + 24 > cap) {{ cap *= 2; s = realloc(s, cap); }}
      n += (size_t)sprintf(s + n, ",%d;", i);
   }}
   printf("%zu\\n", n);
   free(s);
   return 0;
}}
""",
        "lua": f"""t = {{}}
for i = 0, {N_APPENDS} - 1 do t[#t + 1] = "," .. i .. ";" end
s = table.concat(t)
print(#s)
""",
    },
    "global appends in the main code": GLOBAL_APPENDS(N_APPENDS, False),
    "30,000 global appends": GLOBAL_APPENDS(N_APPENDS_SHORT, False),
    "30,000 global appends in a function": GLOBAL_APPENDS(N_APPENDS_SHORT, True),
    "string build and compare": {
        "zav": f"""void main()
{{
   int i;
   int j;
   int same;
   string t;
   string u;
   u = "";
   for (j = 0; j < 40; j++) u = u + "ab";
   same = 0;
   for (i = 0; i < {N_BUILD}; i++)
   {{
      t = "";
      for (j = 0; j < 40; j++)
      {{
         t = t + "ab";
      }}
      if (t == u) same++;
   }}
   print same;
   print "\\n";
}}
""",
        "c": f"""#include <stdio.h>
#include <string.h>
int main(void) {{
   char u[96] = "", t[96];
   int same = 0;
   for (int j = 0; j < 40; j++) strcat(u, "ab");
   for (int i = 0; i < {N_BUILD}; i++) {{
      t[0] = 0;
      for (int j = 0; j < 40; j++) strcat(t, "ab");
      if (strcmp(t, u) == 0) same++;
   }}
   printf("%d\\n", same);
   return 0;
}}
""",
        "lua": f"""local u = ""
for j = 1, 40 do u = u .. "ab" end
local same = 0
for i = 1, {N_BUILD} do
   local t = ""
   for j = 1, 40 do t = t .. "ab" end
   if t == u then same = same + 1 end
end
print(same)
""",
    },
    "binary trees": {
        "zav": f"""class Node
{{
   Node left;
   Node right;
}}
Node make(int d)
{{
   Node n = new Node;
   if (d > 0)
   {{
      n.left = make(d - 1);
      n.right = make(d - 1);
   }}
   return n;
}}
int check(Node n, int d)
{{
   if (d == 0) return 1;
   return 1 + check(n.left, d - 1) + check(n.right, d - 1);
}}
void main()
{{
   int i;
   int s;
   s = 0;
   for (i = 0; i < {N_TREES}; i++)
   {{
      Node t = make(14);
      s = s + check(t, 14);
   }}
   print s;
   print "\\n";
}}
""",
        "c": f"""#include <stdio.h>
#include <stdlib.h>
typedef struct Node {{ struct Node *left, *right; }} Node;
static Node* make(int d) {{
   Node* n = calloc(1, sizeof(Node));
   if (d > 0) {{ n->left = make(d - 1); n->right = make(d - 1); }}
   return n;
}}
static long check(Node* n, int d) {{ return d == 0 ? 1 : 1 + check(n->left, d - 1) + check(n->right, d - 1); }}
static void drop(Node* n) {{ if (n) {{ drop(n->left); drop(n->right); free(n); }} }}
int main(void) {{
   long s = 0;
   for (int i = 0; i < {N_TREES}; i++) {{ Node* t = make(14); s += check(t, 14); drop(t); }}
   printf("%ld\\n", s);
   return 0;
}}
""",
        # A ZAV node has both members from its creation, a leaf's empty:
        # each twin's node is made with its two slots (false standing for
        # the empty member), once in the table's array part and once as
        # named fields in its hash part.
        "lua": {
            "slots": f"""local function make(d)
  local n = {{false, false}}
  if d > 0 then n[1] = make(d - 1); n[2] = make(d - 1) end
  return n
end
local function check(n, d)
  if d == 0 then return 1 end
  return 1 + check(n[1], d - 1) + check(n[2], d - 1)
end
local s = 0
for i = 1, {N_TREES} do local t = make(14); s = s + check(t, 14) end
print(s)
""",
            "fields": f"""local function make(d)
  local n = {{left = false, right = false}}
  if d > 0 then n.left = make(d - 1); n.right = make(d - 1) end
  return n
end
local function check(n, d)
  if d == 0 then return 1 end
  return 1 + check(n.left, d - 1) + check(n.right, d - 1)
end
local s = 0
for i = 1, {N_TREES} do local t = make(14); s = s + check(t, 14) end
print(s)
""",
        },
    },
    "destructor runs": {
        "zav": f"""int dropped = 0;
class D
{{
   int v;
}}
D::~D() {{ dropped++; }}
void run()
{{
   int i;
   for (i = 0; i < {N_DTORS}; i++)
   {{
      D d = new D;
      d.v = i;
   }}
}}
run();
print dropped;
print "\\n";
""",
        "c": f"""#include <stdio.h>
#include <stdlib.h>
typedef struct D {{ long v; }} D;
static long dropped = 0;
static void drop(D* d) {{ dropped++; free(d); }}
int main(void) {{
   D* d = 0;
   for (long i = 0; i < {N_DTORS}; i++) {{
      if (d) drop(d);
      d = calloc(1, sizeof(D));
      d->v = i;
   }}
   if (d) drop(d);
   printf("%ld\\n", dropped);
   return 0;
}}
""",
        "lua": f"""dropped = 0
local mt = {{__gc = function() dropped = dropped + 1 end}}
local function run()
  for i = 0, {N_DTORS} - 1 do local d = setmetatable({{v = i}}, mt) end
end
run()
collectgarbage()
collectgarbage()
print(dropped)
""",
    },
    "local array calls": {
        "zav": f"""int fill(int k)
{{
   int a[1000000];
   int i;
   int s;
   for (i = 0; i < 1000000; i++) a[i] = (i + k) & 7;
   s = 0;
   for (i = 0; i < 1000000; i = i + 1000) s = s + a[i];
   return s;
}}
void main()
{{
   int k;
   int s;
   s = 0;
   for (k = 0; k < {N_LOCAL_CALLS}; k++) s = s + fill(k);
   print s;
   print "\\n";
}}
""",
        "c": f"""#include <stdio.h>
#include <stdlib.h>
static long fill(int k) {{
   long* a = malloc(1000000 * sizeof(long));
   long s = 0;
   for (long i = 0; i < 1000000; i++) a[i] = (i + k) & 7;
   for (long i = 0; i < 1000000; i += 1000) s += a[i];
   free(a);
   return s;
}}
int main(void) {{
   long s = 0;
   for (int k = 0; k < {N_LOCAL_CALLS}; k++) s += fill(k);
   printf("%ld\\n", s);
   return 0;
}}
""",
        "lua": f"""local function fill(k)
  local a = {{}}
  for i = 0, 999999 do a[i + 1] = (i + k) & 7 end
  local s = 0
  for i = 0, 999999, 1000 do s = s + a[i + 1] end
  return s
end
local s = 0
for k = 0, {N_LOCAL_CALLS} - 1 do s = s + fill(k) end
print(s)
""",
    },
    # Element stores and reads of a global int array.
    "sieve": {
        "zav": f"""int flags[{N_SIEVE + 1}];
void main()
{{
   int i;
   int j;
   int count;
   int round;
   for (round = 0; round < 3; round++)
   {{
      for (i = 0; i <= {N_SIEVE}; i++) flags[i] = 1;
      count = 0;
      for (i = 2; i <= {N_SIEVE}; i++)
      {{
         if (flags[i])
         {{
            count++;
            for (j = i + i; j <= {N_SIEVE}; j = j + i) flags[j] = 0;
         }}
      }}
   }}
   print count;
   print "\\n";
}}
""",
        "c": f"""#include <stdio.h>
static long flags[{N_SIEVE + 1}];
int main(void) {{
   long count = 0;
   for (int round = 0; round < 3; round++) {{
      for (long i = 0; i <= {N_SIEVE}; i++) flags[i] = 1;
      count = 0;
      for (long i = 2; i <= {N_SIEVE}; i++)
         if (flags[i]) {{
            count++;
            for (long j = i + i; j <= {N_SIEVE}; j += i) flags[j] = 0;
         }}
   }}
   printf("%ld\\n", count);
   return 0;
}}
""",
        "lua": f"""local flags = {{}}
local count = 0
for round = 1, 3 do
  for i = 0, {N_SIEVE} do flags[i] = 1 end
  count = 0
  for i = 2, {N_SIEVE} do
    if flags[i] ~= 0 then
      count = count + 1
      for j = i + i, {N_SIEVE}, i do flags[j] = 0 end
    end
  end
end
print(count)
""",
    },
    # The same sieve on a function's local array.
    "local sieve": {
        "zav": f"""int sieve(int n)
{{
   int flags[{N_SIEVE + 1}];
   int i;
   int j;
   int count;
   for (i = 0; i <= n; i++) flags[i] = 1;
   count = 0;
   for (i = 2; i <= n; i++)
   {{
      if (flags[i])
      {{
         count++;
         for (j = i + i; j <= n; j = j + i) flags[j] = 0;
      }}
   }}
   return count;
}}
void main()
{{
   int round;
   int count;
   for (round = 0; round < 3; round++) count = sieve({N_SIEVE});
   print count;
   print "\\n";
}}
""",
        "c": f"""#include <stdio.h>
#include <stdlib.h>
static long sieve(long n) {{
   long* flags = malloc((n + 1) * sizeof(long));
   long count = 0;
   for (long i = 0; i <= n; i++) flags[i] = 1;
   for (long i = 2; i <= n; i++)
      if (flags[i]) {{
         count++;
         for (long j = i + i; j <= n; j += i) flags[j] = 0;
      }}
   free(flags);
   return count;
}}
int main(void) {{
   long count = 0;
   for (int round = 0; round < 3; round++) count = sieve({N_SIEVE});
   printf("%ld\\n", count);
   return 0;
}}
""",
        "lua": f"""local function sieve(n)
  local flags = {{}}
  for i = 0, n do flags[i] = 1 end
  local count = 0
  for i = 2, n do
    if flags[i] ~= 0 then
      count = count + 1
      for j = i + i, n, i do flags[j] = 0 end
    end
  end
  return count
end
local count = 0
for round = 1, 3 do count = sieve({N_SIEVE}) end
print(count)
""",
    },
    # Reads of C double arrays in a matrix product's inner step.
    "matmul": {
        "zav": f"""double a[{N_MAT}][{N_MAT}];
double b[{N_MAT}][{N_MAT}];
double m[{N_MAT}][{N_MAT}];
void main()
{{
   int i;
   int j;
   int k;
   float s;
   int round;
   for (i = 0; i < {N_MAT}; i++)
      for (j = 0; j < {N_MAT}; j++)
      {{
         a[i][j] = (i - j) * 0.5;
         b[i][j] = ((i * j) % 7) * 0.25;
      }}
   for (round = 0; round < 2; round++)
      for (i = 0; i < {N_MAT}; i++)
         for (j = 0; j < {N_MAT}; j++)
         {{
            s = 0;
            for (k = 0; k < {N_MAT}; k++) s = s + a[i][k] * b[k][j];
            m[i][j] = s;
         }}
   s = 0;
   for (i = 0; i < {N_MAT}; i++) s = s + m[i][(i * 3) % {N_MAT}];
   print s;
   print "\\n";
}}
""",
        "c": f"""#include <stdio.h>
#include <string.h>
static double a[{N_MAT}][{N_MAT}], b[{N_MAT}][{N_MAT}], m[{N_MAT}][{N_MAT}];
static void cut7(double v) {{
   char t[64];
   snprintf(t, sizeof t, "%.12f", v);
   t[strlen(t) - 5] = 0;
   puts(t);
}}

int main(void) {{
   for (int i = 0; i < {N_MAT}; i++)
      for (int j = 0; j < {N_MAT}; j++) {{
         a[i][j] = (i - j) * 0.5;
         b[i][j] = ((i * j) % 7) * 0.25;
      }}
   for (int round = 0; round < 2; round++)
      for (int i = 0; i < {N_MAT}; i++)
         for (int j = 0; j < {N_MAT}; j++) {{
            double s = 0;
            for (int k = 0; k < {N_MAT}; k++) s = s + a[i][k] * b[k][j];
            m[i][j] = s;
         }}
   double s = 0;
   for (int i = 0; i < {N_MAT}; i++) s = s + m[i][(i * 3) % {N_MAT}];
   cut7(s);
   return 0;
}}
""",
        # Rows of doubles in the tables' array part (Lua counts from 1).
        "lua": f"""local function cut7(v) local t = string.format("%.12f", v) return t:sub(1, #t - 5) end
local N = {N_MAT}
local a, b, m = {{}}, {{}}, {{}}
for i = 1, N do
  local ai, bi = {{}}, {{}}
  a[i], b[i], m[i] = ai, bi, {{}}
  for j = 1, N do
    ai[j] = (i - j) * 0.5
    bi[j] = (((i - 1) * (j - 1)) % 7) * 0.25
  end
end
for round = 1, 2 do
  for i = 1, N do
    local ai, mi = a[i], m[i]
    for j = 1, N do
      local s = 0.0
      for k = 1, N do s = s + ai[k] * b[k][j] end
      mi[j] = s
    end
  end
end
local s = 0.0
for i = 1, N do s = s + m[i][((i - 1) * 3) % N + 1] end
print(cut7(s))
""",
    },
    # Reads and stores of small C double arrays with float locals.
    "nbody": {
        "zav": f"""double x[5];
double y[5];
double z[5];
double vx[5];
double vy[5];
double vz[5];
double mass[5];
float energy()
{{
   float e;
   float dx;
   float dy;
   float dz;
   int i;
   int j;
   e = 0;
   for (i = 0; i < 5; i++)
   {{
      e = e + 0.5 * mass[i] * (vx[i] * vx[i] + vy[i] * vy[i] + vz[i] * vz[i]);
      for (j = i + 1; j < 5; j++)
      {{
         dx = x[i] - x[j];
         dy = y[i] - y[j];
         dz = z[i] - z[j];
         e = e - mass[i] * mass[j] / sqrt(dx * dx + dy * dy + dz * dz);
      }}
   }}
   return e;
}}
void advance(float dt)
{{
   float dx;
   float dy;
   float dz;
   float d2;
   float mag;
   int i;
   int j;
   for (i = 0; i < 5; i++)
   {{
      for (j = i + 1; j < 5; j++)
      {{
         dx = x[i] - x[j];
         dy = y[i] - y[j];
         dz = z[i] - z[j];
         d2 = dx * dx + dy * dy + dz * dz;
         mag = dt / (d2 * sqrt(d2));
         vx[i] = vx[i] - dx * mass[j] * mag;
         vy[i] = vy[i] - dy * mass[j] * mag;
         vz[i] = vz[i] - dz * mass[j] * mag;
         vx[j] = vx[j] + dx * mass[i] * mag;
         vy[j] = vy[j] + dy * mass[i] * mag;
         vz[j] = vz[j] + dz * mass[i] * mag;
      }}
   }}
   for (i = 0; i < 5; i++)
   {{
      x[i] = x[i] + dt * vx[i];
      y[i] = y[i] + dt * vy[i];
      z[i] = z[i] + dt * vz[i];
   }}
}}
void main()
{{
   int i;
   int n;
   for (i = 0; i < 5; i++)
   {{
      x[i] = i * 6.5 - 13;
      y[i] = (i % 3) * 0.75 + 0.1 * i;
      z[i] = 1.25 * i * i - 5;
      vx[i] = 0.01 * (2 - i);
      vy[i] = 0.02 * (i % 2) - 0.01;
      vz[i] = 0.005 * i;
      mass[i] = 1 + 0.5 * i;
   }}
   print energy();
   print "\\n";
   for (n = 0; n < {N_BODY_STEPS}; n++) advance(0.001);
   print energy();
   print "\\n";
}}
""",
        "c": f"""#include <math.h>
#include <stdio.h>
#include <string.h>
static double x[5], y[5], z[5], vx[5], vy[5], vz[5], mass[5];
static void cut7(double v) {{
   char t[64];
   snprintf(t, sizeof t, "%.12f", v);
   t[strlen(t) - 5] = 0;
   puts(t);
}}

static double energy(void) {{
   double e = 0;
   for (int i = 0; i < 5; i++) {{
      e = e + 0.5 * mass[i] * (vx[i] * vx[i] + vy[i] * vy[i] + vz[i] * vz[i]);
      for (int j = i + 1; j < 5; j++) {{
         double dx = x[i] - x[j], dy = y[i] - y[j], dz = z[i] - z[j];
         e = e - mass[i] * mass[j] / sqrt(dx * dx + dy * dy + dz * dz);
      }}
   }}
   return e;
}}
static void advance(double dt) {{
   for (int i = 0; i < 5; i++)
      for (int j = i + 1; j < 5; j++) {{
         double dx = x[i] - x[j], dy = y[i] - y[j], dz = z[i] - z[j];
         double d2 = dx * dx + dy * dy + dz * dz;
         double mag = dt / (d2 * sqrt(d2));
         vx[i] = vx[i] - dx * mass[j] * mag;
         vy[i] = vy[i] - dy * mass[j] * mag;
         vz[i] = vz[i] - dz * mass[j] * mag;
         vx[j] = vx[j] + dx * mass[i] * mag;
         vy[j] = vy[j] + dy * mass[i] * mag;
         vz[j] = vz[j] + dz * mass[i] * mag;
      }}
   for (int i = 0; i < 5; i++) {{
      x[i] = x[i] + dt * vx[i];
      y[i] = y[i] + dt * vy[i];
      z[i] = z[i] + dt * vz[i];
   }}
}}
int main(void) {{
   for (int i = 0; i < 5; i++) {{
      x[i] = i * 6.5 - 13;
      y[i] = (i % 3) * 0.75 + 0.1 * i;
      z[i] = 1.25 * i * i - 5;
      vx[i] = 0.01 * (2 - i);
      vy[i] = 0.02 * (i % 2) - 0.01;
      vz[i] = 0.005 * i;
      mass[i] = 1 + 0.5 * i;
   }}
   cut7(energy());
   for (int n = 0; n < {N_BODY_STEPS}; n++) advance(0.001);
   cut7(energy());
   return 0;
}}
""",
        # ZAV's arrays are blocks of doubles: the twin keeps its five values
        # per quantity in the tables' array part (Lua counts from 1).
        "lua": f"""local function cut7(v) local t = string.format("%.12f", v) return t:sub(1, #t - 5) end
local function five() return {{0.0, 0.0, 0.0, 0.0, 0.0}} end
local x, y, z, vx, vy, vz, mass = five(), five(), five(), five(), five(), five(), five()
local sqrt = math.sqrt
local function energy()
  local e = 0.0
  for i = 1, 5 do
    e = e + 0.5 * mass[i] * (vx[i] * vx[i] + vy[i] * vy[i] + vz[i] * vz[i])
    for j = i + 1, 5 do
      local dx, dy, dz = x[i] - x[j], y[i] - y[j], z[i] - z[j]
      e = e - mass[i] * mass[j] / sqrt(dx * dx + dy * dy + dz * dz)
    end
  end
  return e
end
local function advance(dt)
  for i = 1, 5 do
    for j = i + 1, 5 do
      local dx, dy, dz = x[i] - x[j], y[i] - y[j], z[i] - z[j]
      local d2 = dx * dx + dy * dy + dz * dz
      local mag = dt / (d2 * sqrt(d2))
      vx[i] = vx[i] - dx * mass[j] * mag
      vy[i] = vy[i] - dy * mass[j] * mag
      vz[i] = vz[i] - dz * mass[j] * mag
      vx[j] = vx[j] + dx * mass[i] * mag
      vy[j] = vy[j] + dy * mass[i] * mag
      vz[j] = vz[j] + dz * mass[i] * mag
    end
  end
  for i = 1, 5 do
    x[i] = x[i] + dt * vx[i]
    y[i] = y[i] + dt * vy[i]
    z[i] = z[i] + dt * vz[i]
  end
end
for k = 1, 5 do
  local i = k - 1
  x[k] = i * 6.5 - 13
  y[k] = (i % 3) * 0.75 + 0.1 * i
  z[k] = 1.25 * i * i - 5
  vx[k] = 0.01 * (2 - i)
  vy[k] = 0.02 * (i % 2) - 0.01
  vz[k] = 0.005 * i
  mass[k] = 1 + 0.5 * i
end
print(cut7(energy()))
for n = 1, {N_BODY_STEPS} do advance(0.001) end
print(cut7(energy()))
""",
    },
    # The same five bodies as objects with named members, reached through a
    # global array of objects.
    "nbody objects": {
        "zav": f"""class Body
{{
   float x;
   float y;
   float z;
   float vx;
   float vy;
   float vz;
   float mass;
}}
Body bodies[5];
float energy()
{{
   float e;
   float dx;
   float dy;
   float dz;
   int i;
   int j;
   e = 0;
   for (i = 0; i < 5; i++)
   {{
      Body a = bodies[i];
      e = e + 0.5 * a.mass * (a.vx * a.vx + a.vy * a.vy + a.vz * a.vz);
      for (j = i + 1; j < 5; j++)
      {{
         Body b = bodies[j];
         dx = a.x - b.x;
         dy = a.y - b.y;
         dz = a.z - b.z;
         e = e - a.mass * b.mass / sqrt(dx * dx + dy * dy + dz * dz);
      }}
   }}
   return e;
}}
void advance(float dt)
{{
   float dx;
   float dy;
   float dz;
   float d2;
   float mag;
   int i;
   int j;
   for (i = 0; i < 5; i++)
   {{
      Body a = bodies[i];
      for (j = i + 1; j < 5; j++)
      {{
         Body b = bodies[j];
         dx = a.x - b.x;
         dy = a.y - b.y;
         dz = a.z - b.z;
         d2 = dx * dx + dy * dy + dz * dz;
         mag = dt / (d2 * sqrt(d2));
         a.vx = a.vx - dx * b.mass * mag;
         a.vy = a.vy - dy * b.mass * mag;
         a.vz = a.vz - dz * b.mass * mag;
         b.vx = b.vx + dx * a.mass * mag;
         b.vy = b.vy + dy * a.mass * mag;
         b.vz = b.vz + dz * a.mass * mag;
      }}
   }}
   for (i = 0; i < 5; i++)
   {{
      Body a = bodies[i];
      a.x = a.x + dt * a.vx;
      a.y = a.y + dt * a.vy;
      a.z = a.z + dt * a.vz;
   }}
}}
void main()
{{
   int i;
   int n;
   for (i = 0; i < 5; i++)
   {{
      Body a = new Body;
      a.x = i * 6.5 - 13;
      a.y = (i % 3) * 0.75 + 0.1 * i;
      a.z = 1.25 * i * i - 5;
      a.vx = 0.01 * (2 - i);
      a.vy = 0.02 * (i % 2) - 0.01;
      a.vz = 0.005 * i;
      a.mass = 1 + 0.5 * i;
      bodies[i] = a;
   }}
   print energy();
   print "\\n";
   for (n = 0; n < {N_BODY_STEPS}; n++) advance(0.001);
   print energy();
   print "\\n";
}}
""",
        "c": f"""#include <math.h>
#include <stdio.h>
#include <string.h>
typedef struct Body {{ double x, y, z, vx, vy, vz, mass; }} Body;
static Body* bodies[5];
static void cut7(double v) {{
   char t[64];
   snprintf(t, sizeof t, "%.12f", v);
   t[strlen(t) - 5] = 0;
   puts(t);
}}

static double energy(void) {{
   double e = 0;
   for (int i = 0; i < 5; i++) {{
      Body* a = bodies[i];
      e = e + 0.5 * a->mass * (a->vx * a->vx + a->vy * a->vy + a->vz * a->vz);
      for (int j = i + 1; j < 5; j++) {{
         Body* b = bodies[j];
         double dx = a->x - b->x, dy = a->y - b->y, dz = a->z - b->z;
         e = e - a->mass * b->mass / sqrt(dx * dx + dy * dy + dz * dz);
      }}
   }}
   return e;
}}
static void advance(double dt) {{
   for (int i = 0; i < 5; i++) {{
      Body* a = bodies[i];
      for (int j = i + 1; j < 5; j++) {{
         Body* b = bodies[j];
         double dx = a->x - b->x, dy = a->y - b->y, dz = a->z - b->z;
         double d2 = dx * dx + dy * dy + dz * dz;
         double mag = dt / (d2 * sqrt(d2));
         a->vx = a->vx - dx * b->mass * mag;
         a->vy = a->vy - dy * b->mass * mag;
         a->vz = a->vz - dz * b->mass * mag;
         b->vx = b->vx + dx * a->mass * mag;
         b->vy = b->vy + dy * a->mass * mag;
         b->vz = b->vz + dz * a->mass * mag;
      }}
   }}
   for (int i = 0; i < 5; i++) {{
      Body* a = bodies[i];
      a->x = a->x + dt * a->vx;
      a->y = a->y + dt * a->vy;
      a->z = a->z + dt * a->vz;
   }}
}}
int main(void) {{
   static Body store[5];
   for (int i = 0; i < 5; i++) {{
      Body* a = &store[i];
      a->x = i * 6.5 - 13;
      a->y = (i % 3) * 0.75 + 0.1 * i;
      a->z = 1.25 * i * i - 5;
      a->vx = 0.01 * (2 - i);
      a->vy = 0.02 * (i % 2) - 0.01;
      a->vz = 0.005 * i;
      a->mass = 1 + 0.5 * i;
      bodies[i] = a;
   }}
   cut7(energy());
   for (int n = 0; n < {N_BODY_STEPS}; n++) advance(0.001);
   cut7(energy());
   return 0;
}}
""",
        # A body with its seven members from its creation: once as seven
        # slots of the table's array part, once as named fields.
        "lua": {
            "slots": NBODY_LUA.format(
                make="{x, y, z, vx, vy, vz, mass}",
                X="[1]", Y="[2]", Z="[3]", VX="[4]", VY="[5]", VZ="[6]", MASS="[7]", steps=N_BODY_STEPS),
            "fields": NBODY_LUA.format(
                make="{x = x, y = y, z = z, vx = vx, vy = vy, vz = vz, mass = mass}",
                X=".x", Y=".y", Z=".z", VX=".vx", VY=".vy", VZ=".vz", MASS=".mass", steps=N_BODY_STEPS),
        },
    },
    # Compiling only: many small functions that are never called, so that
    # the compile time per line is measured by what the compiler handles
    # today. The run prints nothing.
    "many functions": {
        "zav": "".join(f"void f{k}()\n{{\n   int a;\n   int b;\n}}\n" for k in range(N_FUNCS))
        + "void main()\n{\n}\n",
        "c": "".join(f"void f{k}(void)\n{{\n   int a;\n   int b;\n   (void)a; (void)b;\n}}\n" for k in range(N_FUNCS))
        + "int main(void)\n{\n   return 0;\n}\n",
        "lua": "".join(f"local function f{k}()\n   local a\n   local b\nend\n" for k in range(min(N_FUNCS, 180)))
        + "".join(f"function g{k}()\n   local a\n   local b\nend\n" for k in range(N_FUNCS - min(N_FUNCS, 180))),
        "compile_only": True,
    },
    # Compiling only: functions that compute, call the one before and store
    # a global of their own, the names the lookups search growing with them.
    "calls and globals": {
        "zav": "".join(f"int g{k};\n" for k in range(N_FUNCS))
        + "".join(f"int f{k}(int a, int b)\n{{\n   int c;\n   int d;\n   c = a + b * {k};\n"
                  f"   d = {f'f{k - 1}(a, b)' if k else 'a'};\n   g{k} = c + d;\n"
                  f"   if (c > d) c = d;\n   return c - d;\n}}\n" for k in range(N_FUNCS))
        + "void main()\n{\n}\n",
        "c": "".join(f"long g{k};\n" for k in range(N_FUNCS))
        + "".join(f"long f{k}(long a, long b)\n{{\n   long c;\n   long d;\n   c = a + b * {k};\n"
                  f"   d = {f'f{k - 1}(a, b)' if k else 'a'};\n   g{k} = c + d;\n"
                  f"   if (c > d) c = d;\n   return c - d;\n}}\n" for k in range(N_FUNCS))
        + "int main(void)\n{\n   return 0;\n}\n",
        "lua": "".join(f"g{k} = 0\n" for k in range(N_FUNCS))
        + "".join(f"function f{k}(a, b)\n   local c\n   local d\n   c = a + b * {k}\n"
                  f"   d = {f'f{k - 1}(a, b)' if k else 'a'}\n   g{k} = c + d\n"
                  f"   if c > d then c = d end\n   return c - d\nend\n" for k in range(N_FUNCS)),
        "compile_only": True,
    },
}

# A script's main code is its statements outside functions: the zav
# programs call their main at the end.
for _program in PROGRAMS.values():
    if "void main()" in _program["zav"]:
        _program["zav"] += "main();\n"


class Run:
    def __init__(self, returncode, stdout, peak_kb):
        self.returncode = returncode
        self.stdout = stdout
        self.peak_kb = peak_kb


def timed(cmd, cwd):
    elapsed, peak, r = peak_run(cmd, cwd, RUN_TIMEOUT[0])
    if r is None:
        return elapsed, Run(TIMED_OUT, b"", 0)
    return elapsed, Run(r.returncode, r.stdout, peak)


TIMED_OUT = -1000  # the return code of a run that did not finish in time
RUN_TIMEOUT = [None]


def best(n, fn):
    times, last = [], None
    for _ in range(n):
        t, last = fn()
        times.append(t)
        if last.returncode == TIMED_OUT:
            break
    return min(times), last


# A peer's run is its whole run less its compile, and zav's compile its
# first run less its run from the image; where such a difference is smaller
# than this (seconds) it is within the noise of the two runs, and no ratio
# is made of it.
PEER_RUN_FLOOR = 0.001


def peer_run(seconds, name, what, notes, quiet=False):
    """The difference, or None (with a note unless quiet) when it is within
    the noise of the two runs it comes from."""
    if seconds < PEER_RUN_FLOOR:
        if not quiet:
            notes.append(f"{name}: {what} is within the noise of the runs it is taken from "
                         f"({seconds * 1e3:.2f} ms): no ratio")
        return None
    return seconds


def lines(text):
    return max(1, text.count("\n"))


def luajit_source(text):
    # The twins mask with Lua 5.4's `x & n`; luajit has bit.band for it.
    return re.sub(r"(\w+|\([^()]*\)) & (\d+)", r"bit.band(\1, \2)", text)


def main():
    parser = argparse.ArgumentParser(description="zav against tcc -run and lua5.4")
    parser.add_argument("zav", nargs="?", default="build/bin/zav")
    parser.add_argument("--repeat", type=int, default=5)
    parser.add_argument("--timeout", type=float, default=120.0, help="seconds a run may take")
    parser.add_argument("--only", default="", help="comma-separated program names to run (default all)")
    parser.add_argument("--start-runs", type=int, default=300, help="starts of each side in the warm-start row")
    parser.add_argument("--no-start", action="store_true", help="leave out the warm-start row")
    options = parser.parse_args()
    RUN_TIMEOUT[0] = options.timeout
    repeat = max(1, options.repeat)
    zav = os.path.abspath(options.zav)
    if not os.access(zav, os.X_OK):
        sys.exit(f"no zav executable at {zav} (build it first, or name it)")
    tcc = shutil.which("tcc")
    lua = shutil.which("lua5.4")
    luac = shutil.which("luac5.4")
    luajit = shutil.which("luajit")
    gcc = shutil.which("gcc")
    work = tempfile.mkdtemp(prefix="zav_peers_")
    rows, notes = [], []
    try:
        # A comma before three digits belongs to a name ("30,000 appends").
        chosen = [n.strip() for n in re.split(r",(?!\d{3})", options.only) if n.strip()]
        unknown = [n for n in chosen if n not in PROGRAMS]
        if unknown:
            sys.exit("no such program: " + ", ".join(unknown))
        for name, src in PROGRAMS.items():
            if chosen and name not in chosen:
                continue
            tag = name.replace(" ", "_")
            script = os.path.join(work, tag + ".zav")
            with open(script, "w") as f:
                f.write(src["zav"])
            image_dir = os.path.join(work, "Bin")

            def zav_first():
                shutil.rmtree(image_dir, ignore_errors=True)
                return timed([zav, "-quiet", script], work)

            first, r = best(repeat, zav_first)
            if r.returncode == TIMED_OUT:
                notes.append(f"{name}: zav did not finish in {options.timeout:g} s")
                continue
            if r.returncode != 0:
                notes.append(f"{name}: zav cannot compile or run it yet (exit {r.returncode})")
                continue
            cached, r = best(repeat, lambda: timed([zav, "-quiet", script], work))
            zav_out = r.stdout.decode()
            zav_compile = peer_run(first - cached, name, "zav's compile", notes)
            row = {"name": name, "zav_compile": None if zav_compile is None else zav_compile / lines(src["zav"]),
                   "zav_run": cached, "zav_mem": r.peak_kb, "compile_only": src.get("compile_only", False)}
            if tcc:
                c_file = os.path.join(work, tag + ".c")
                with open(c_file, "w") as f:
                    f.write(src["c"])
                # tcc unlinks its output before writing it: never hand it a device.
                obj_file = os.path.join(work, tag + ".o")
                compile_t, _ = best(repeat, lambda: timed([tcc, "-c", c_file, "-o", obj_file], work))
                total, r = best(repeat, lambda: timed([tcc, "-run", c_file], work))
                if r.stdout.decode().strip() != zav_out.strip():
                    notes.append(f"{name}: tcc printed {r.stdout.decode().strip()!r}, zav {zav_out.strip()!r}")
                else:
                    row["tcc_compile"] = compile_t / lines(src["c"])
                    row["tcc_run"] = peer_run(total - compile_t, name, "tcc's run", notes,
                                             src.get("compile_only", False))
            if gcc:
                c_file = os.path.join(work, tag + ".c")
                with open(c_file, "w") as f:
                    f.write(src["c"])
                exe_file = os.path.join(work, tag + ".gcc")
                obj_file = os.path.join(work, tag + ".gcc.o")
                compile_t, c = best(repeat, lambda: timed([gcc, "-O0", "-c", c_file, "-o", obj_file], work))
                linked = subprocess.run([gcc, "-O0", c_file, "-o", exe_file, "-lm"], cwd=work,
                                        capture_output=True)
                if c.returncode != 0 or linked.returncode != 0:
                    notes.append(f"{name}: gcc -O0 cannot build the C twin")
                else:
                    run_t, r = best(repeat, lambda: timed([exe_file], work))
                    if r.stdout.decode().strip() != zav_out.strip():
                        notes.append(f"{name}: gcc -O0 printed {r.stdout.decode().strip()!r}, zav {zav_out.strip()!r}")
                    else:
                        row["gcc_compile"] = compile_t / lines(src["c"])
                        row["gcc_run"] = max(run_t, 1e-6)
                        row["gcc_mem"] = r.peak_kb
            # A program whose data has more than one Lua shape has a twin of
            # each, by name: each makes a row of its own beside the same
            # zav, tcc and gcc figures.
            twins = src["lua"] if isinstance(src["lua"], dict) else {"": src["lua"]}
            for shape, lua_src in twins.items():
                lua_row = dict(row)
                if shape:
                    lua_row["name"] = f"{name} [lua {shape}]"
                if lua and luac:
                    lua_tag = tag + ("_" + shape if shape else "")
                    l_file = os.path.join(work, lua_tag + ".lua")
                    with open(l_file, "w") as f:
                        f.write(lua_src)
                    if luajit:
                        # luajit speaks Lua 5.1: a twin that needs 5.4 is named and left out.
                        jit_file = os.path.join(work, lua_tag + ".jit.lua")
                        with open(jit_file, "w") as f:
                            f.write(luajit_source(lua_src))
                        bc_file = os.path.join(work, lua_tag + ".ljbc")
                        jit_compile, _ = best(repeat, lambda: timed([luajit, "-b", jit_file, bc_file], work))
                        jit_total, r = best(repeat, lambda: timed([luajit, jit_file], work))
                        if r.stdout.decode().strip() != zav_out.strip():
                            notes.append(f"{lua_row['name']}: luajit printed {r.stdout.decode().strip()[:80]!r}")
                        else:
                            lua_row["luajit_run"] = peer_run(jit_total - jit_compile, lua_row["name"], "luajit's run",
                                                            notes, src.get("compile_only", False))
                            lua_row["luajit_mem"] = r.peak_kb
                    compile_t, _ = best(repeat, lambda: timed([luac, "-p", l_file], work))
                    total, r = best(repeat, lambda: timed([lua, l_file], work))
                    if r.stdout.decode().strip() != zav_out.strip():
                        notes.append(f"{lua_row['name']}: lua5.4 printed {r.stdout.decode().strip()[:80]!r}, "
                                     f"zav {zav_out.strip()[:80]!r}")
                    else:
                        lua_row["lua_compile"] = compile_t / lines(lua_src)
                        lua_row["lua_run"] = peer_run(total - compile_t, lua_row["name"], "lua5.4's run", notes,
                                                     src.get("compile_only", False))
                        lua_row["lua_mem"] = r.peak_kb
                rows.append(lua_row)
    finally:
        shutil.rmtree(work, ignore_errors=True)

    if not tcc:
        notes.append("tcc is not installed: no tcc ratios (apt-get install tcc)")
    if not (lua and luac):
        notes.append("lua5.4 is not installed: no lua ratios (apt-get install lua5.4)")
    if not luajit:
        notes.append("luajit is not installed: no luajit ratios (apt-get install luajit)")
    if not gcc:
        notes.append("gcc is not installed: no gcc -O0 ratios")
    width = max([len("program")] + [len(row["name"]) for row in rows]) + 2
    print(f"{'program':<{width}}{'zav us/line':>12}{'zav run s':>11}"
          f"{'compile/tcc':>13}{'run/tcc':>9}{'compile/lua':>13}{'run/lua':>9}{'run/luajit':>12}"
          f"{'run/gcc-O0':>12}{'zav MB':>8}{'mem/lua':>9}{'mem/luajit':>12}{'mem/gcc':>9}")
    for row in rows:
        def ratio(key, peer):
            if key.endswith("_run") and row["compile_only"]:
                return "-"  # no work to run: the run is the start-up alone
            if peer not in row or row[peer] is None or row[peer] <= 0 or row[key] is None:
                return "-"
            value = row[key] / row[peer]
            return f"{value:.2f}" if value < 1000 else ">999"

        def mem(peer):
            return f"{row['zav_mem'] / row[peer]:.2f}" if row.get(peer) and row["zav_mem"] else "-"
        compile_us = "-" if row["zav_compile"] is None else f"{row['zav_compile'] * 1e6:.2f}"
        print(f"{row['name']:<{width}}{compile_us:>12}{row['zav_run']:>11.3f}"
              f"{ratio('zav_compile', 'tcc_compile'):>13}{ratio('zav_run', 'tcc_run'):>9}"
              f"{ratio('zav_compile', 'lua_compile'):>13}{ratio('zav_run', 'lua_run'):>9}"
              f"{ratio('zav_run', 'luajit_run'):>12}{ratio('zav_run', 'gcc_run'):>12}"
              f"{row['zav_mem'] / 1024:>8.1f}{mem('lua_mem'):>9}{mem('luajit_mem'):>12}{mem('gcc_mem'):>9}")
    if not options.no_start:
        for line in warm_start_row(zav, options.start_runs):
            print(line)
    for note in notes:
        print("note: " + note)


if __name__ == "__main__":
    main()
