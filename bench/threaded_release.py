#!/usr/bin/env python3
# Peak memory and time of a script whose two threads make and drop strings,
# arrays and objects at a high rate, side by side with its lua5.4 twin
# (Lua has no threads: the twin does both threads' work in turn). Once a
# second thread has run, released memory waits in the quarantines for a
# reader that raced its release: this shows what they hold at such a rate.
# Run by hand, never as a test:
#
#   python3 bench/threaded_release.py [build/bin/zav] [--repeat N] [--rounds R]
#
# Each thread, R rounds (default 3000): a text grown by appends of eight
# characters to 0.5 - 4.6 KB, a function with a local array of 20,000 cells,
# and a binary tree of objects seven levels deep, made and walked. The
# figures are the best of N runs (default 3): the run's time, its peak
# resident size (the child's ru_maxrss) and their ratios to lua5.4's. Both
# sides print the same sum, which is checked.
import argparse
import os
import shutil
import sys
import tempfile

from peak_run import peak_run

ZAV = """int lockw = 0;
int done = 0;
int total = 0;
class Node
{{
   Node left;
   Node right;
   int v;
}}
Node make(int d)
{{
   Node n = new Node;
   n.v = d;
   if (d > 0)
   {{
      n.left = make(d - 1);
      n.right = make(d - 1);
   }}
   return n;
}}
int check(Node n, int d)
{{
   if (d == 0) return n.v + 1;
   return 1 + check(n.left, d - 1) + check(n.right, d - 1);
}}
int fill(int k)
{{
   int a[20000];
   int i;
   int s;
   for (i = 0; i < 20000; i++) a[i] = (i + k) & 7;
   s = 0;
   for (i = 0; i < 20000; i = i + 100) s = s + a[i];
   return s;
}}
int text(int k)
{{
   string t;
   int j;
   int n;
   t = "";
   n = 0;
   for (j = 0; j < 64 + (k & 511); j++)
   {{
      t += "abcdefgh";
      if (t == "x") n++;
   }}
   return n + 1;
}}
void finish(int s)
{{
   futex_lock(lockw, 100000);
   done = done + 1;
   total = total + s;
   futex_unlock(lockw);
}}
void worker(variant v)
{{
   int k;
   int s;
   s = 0;
   for (k = 0; k < {rounds}; k++)
   {{
      s = s + text(k);
      s = s + fill(k);
      Node t = make(6);
      s = s + check(t, 6);
   }}
   finish(s);
}}
variant a = 1;
variant b = 2;
CreateThread("worker", a);
CreateThread("worker", b);
while (done < 2) {{ }}
print total;
print "\\n";
"""

LUA = """local function make(d)
  local n = {{v = d}}
  if d > 0 then n.left = make(d - 1); n.right = make(d - 1) end
  return n
end
local function check(n, d)
  if d == 0 then return n.v + 1 end
  return 1 + check(n.left, d - 1) + check(n.right, d - 1)
end
local function fill(k)
  local a = {{}}
  for i = 0, 19999 do a[i + 1] = (i + k) & 7 end
  local s = 0
  for i = 0, 19999, 100 do s = s + a[i + 1] end
  return s
end
local function text(k)
  local t = ""
  local n = 0
  for j = 0, 64 + (k & 511) - 1 do
    t = t .. "abcdefgh"
    if t == "x" then n = n + 1 end
  end
  return n + 1
end
local function worker()
  local s = 0
  for k = 0, {rounds} - 1 do
    s = s + text(k)
    s = s + fill(k)
    local t = make(6)
    s = s + check(t, 6)
  end
  return s
end
print(worker() + worker())
"""

def run(cmd, cwd):
    """Elapsed seconds, stdout and peak resident KB of one run."""
    elapsed, peak, r = peak_run(cmd, cwd)
    if r.returncode != 0:
        sys.exit(f"{cmd[0]} failed (exit {r.returncode}): {r.stderr.decode(errors='replace')[-400:]}")
    return elapsed, r.stdout.decode(), peak


def best(n, cmd, cwd):
    runs = [run(cmd, cwd) for _ in range(n)]
    return min(r[0] for r in runs), runs[-1][1], min(r[2] for r in runs)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("zav", nargs="?", default="build/bin/zav")
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--rounds", type=int, default=3000)
    options = parser.parse_args()
    zav = os.path.abspath(options.zav)
    if not os.access(zav, os.X_OK):
        sys.exit(f"no zav executable at {zav} (build it first, or name it)")
    lua = shutil.which("lua5.4")
    work = tempfile.mkdtemp(prefix="zav_threaded_")
    try:
        script = os.path.join(work, "threaded_release.zav")
        with open(script, "w") as f:
            f.write(ZAV.format(rounds=options.rounds))
        run([zav, "-quiet", script], work)  # the image is made once
        zt, zout, zpeak = best(options.repeat, [zav, "-quiet", script], work)
        zsum = zout.split()[-1] if zout.split() else "?"
        print(f"zav     {zt:8.3f} s  {zpeak / 1024:8.1f} MB  sum {zsum}")
        if lua:
            twin = os.path.join(work, "threaded_release.lua")
            with open(twin, "w") as f:
                f.write(LUA.format(rounds=options.rounds))
            lt, lout, lpeak = best(options.repeat, [lua, twin], work)
            lsum = lout.split()[-1] if lout.split() else "?"
            print(f"lua5.4  {lt:8.3f} s  {lpeak / 1024:8.1f} MB  sum {lsum}")
            if lsum != zsum:
                print("the sums differ: the ratios are not comparable")
            print(f"zav / lua5.4: time {zt / lt:.2f}, peak memory {zpeak / max(lpeak, 1):.2f}")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
