#!/usr/bin/env python3
# Compile time and peak memory of large generated scripts under zav, side by
# side with the same programs in C under tcc -c (Debian package tcc), as
# ratios in one run. Run by hand, never as a test:
#
#   python3 bench/compile_scale.py [build/bin/zav] [--repeat N] [--sizes 10000,300000]
#
# Three shapes, each at every size (in source lines):
#   small functions  many functions of ten lines that compute, call the one
#                    before and store a global of their own
#   long functions   functions of 2,000 lines each: locals, assignments,
#                    arithmetic and branches, with a few calls between them
#   one function     the statements of a long function, all in one
# zav compiles with -compile-only (the image is written, nothing runs); tcc
# compiles the C twin to an object. Each figure is the best of N runs
# (default 3) of the whole process, start-up included: wall time per source
# line, processor time (user + system, from wait4) per line, and the peak
# resident size (ru_maxrss, through /usr/bin/time). Ratios are zav / tcc: below 1
# zav is cheaper. On a busy machine the wall times of one run wander more
# than the processor times, so both are shown.
#
# The goals, marked per row in the last column: at most 3 times tcc's time
# per line at 10,000 and 300,000 lines (both time ratios are judged), and at
# most 4 times its peak memory on every shape and size.
import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time

LONG_BODY = 2_000  # lines of one long function, roughly
TIME = shutil.which("time") or "/usr/bin/time"
TIME_GOAL = 3.0          # time per line against tcc's, at the goal sizes
TIME_GOAL_SIZES = (10_000, 300_000)
MEMORY_GOAL = 4.0        # peak memory against tcc's, everywhere


def small_functions(lines):
    """Functions of ten lines each, the script and its C twin."""
    n = max(1, lines // 10)
    zav, c = [], []
    for k in range(n):
        zav.append(f"int g{k};\n")
        c.append(f"long g{k};\n")
    for k in range(n):
        call = f"f{k - 1}(a, b)" if k else "a"
        zav.append(f"int f{k}(int a, int b)\n{{\n   int c;\n   int d;\n   c = a + b * {k};\n"
                   f"   d = {call};\n   g{k} = c + d;\n   if (c > d) c = d;\n   return c - d;\n}}\n")
        c.append(f"long f{k}(long a, long b)\n{{\n   long c;\n   long d;\n   c = a + b * {k};\n"
                 f"   d = {call};\n   g{k} = c + d;\n   if (c > d) c = d;\n   return c - d;\n}}\n")
    zav.append("void main()\n{\n}\n")
    c.append("int main(void)\n{\n   return 0;\n}\n")
    return "".join(zav), "".join(c)


def long_function_body(k, ty, body=LONG_BODY):
    """The statements of long function k: about body lines."""
    out = [f"{ty} h{k}({ty} a, {ty} b)\n{{\n   {ty} x;\n   {ty} y;\n   {ty} z;\n   {ty} i;\n",
           "   x = a;\n   y = b;\n   z = 0;\n"]
    j = 0
    lines = 9
    while lines < body - 3:
        m = j % 6
        if m == 0:
            out.append(f"   x = x + y * {j % 97 + 1};\n")
        elif m == 1:
            out.append(f"   y = (y ^ x) + {j};\n")
        elif m == 2:
            out.append(f"   if (x > y)\n   {{\n      z = z + x - y;\n   }}\n   else\n   {{\n      z = z - {j};\n   }}\n")
        elif m == 3:
            out.append(f"   for (i = 0; i < 3; i++)\n   {{\n      z = z + i * {j % 13};\n   }}\n")
        elif m == 4:
            out.append(f"   x = (x & 65535) | (z << 2);\n")
        else:
            call = f"h{k - 1}(y, {j % 7})" if k else f"y + {j}"
            out.append(f"   while (z > 1000000)\n   {{\n      z = z / 2;\n   }}\n   y = {call};\n")
        lines += out[-1].count("\n")
        j += 1
    out.append("   return x + y + z;\n}\n")
    return "".join(out)


def long_functions(lines):
    """Functions of about LONG_BODY lines each, the script and its C twin."""
    n = max(1, lines // LONG_BODY)
    zav = "".join(long_function_body(k, "int") for k in range(n)) + "void main()\n{\n}\n"
    c = "".join(long_function_body(k, "long") for k in range(n)) + "int main(void)\n{\n   return 0;\n}\n"
    return zav, c


def one_function(lines):
    """One function that holds every line, the script and its C twin."""
    zav = long_function_body(0, "int", lines) + "void main()\n{\n}\n"
    c = long_function_body(0, "long", lines) + "int main(void)\n{\n   return 0;\n}\n"
    return zav, c


SHAPES = {"small functions": small_functions, "long functions": long_functions, "one function": one_function}

def timed(cmd, cwd):
    """(wall seconds, processor seconds, peak resident KB, CompletedProcess)
    of one run. The peak comes from /usr/bin/time, which reads the child's
    own rusage (a child forked from the interpreter would count the
    interpreter's copy in its peak); the processor time from wait4, in
    microseconds (time's own figure has centiseconds only), of time and
    the command it waited for."""
    report = os.path.join(cwd, ".rusage")
    wrapped = [TIME, "-f", "%M", "-o", report] + cmd if os.access(TIME, os.X_OK) else cmd
    start = time.perf_counter()
    # The output goes to files: a pipe left unread could stall the child.
    with open(os.path.join(cwd, ".out"), "w+b") as out, open(os.path.join(cwd, ".err"), "w+b") as err:
        child = subprocess.Popen(wrapped, cwd=cwd, stdin=subprocess.DEVNULL, stdout=out, stderr=err)
        _, status, usage = os.wait4(child.pid, 0)
        wall = time.perf_counter() - start
        out.seek(0)
        err.seek(0)
        out, err = out.read(), err.read()
    child.returncode = os.waitstatus_to_exitcode(status)
    r = subprocess.CompletedProcess(wrapped, child.returncode, out, err)
    peak = 0
    try:
        with open(report) as f:
            peak = int(f.read().split()[-1])
        os.remove(report)
    except (OSError, ValueError, IndexError):
        pass
    return wall, usage.ru_utime + usage.ru_stime, peak, r


def best(n, fn):
    """The least wall time, processor time and peak of n runs, and the last run."""
    walls, cpus, peaks, last = [], [], [], None
    for _ in range(n):
        wall, cpu, peak, last = fn()
        walls.append(wall)
        cpus.append(cpu)
        peaks.append(peak)
        if last.returncode != 0:
            break
    return min(walls), min(cpus), min(peaks), last


def goal_marks(size, time_ratios, mem_ratio):
    """What the row misses of the goals ("ok" when nothing)."""
    missed = []
    if size in TIME_GOAL_SIZES and max(time_ratios) > TIME_GOAL:
        missed.append(f"time>{TIME_GOAL:g}")
    if mem_ratio is not None and mem_ratio > MEMORY_GOAL:
        missed.append(f"mem>{MEMORY_GOAL:g}")
    return ",".join(missed) or "ok"


def main():
    parser = argparse.ArgumentParser(description="zav -compile-only against tcc -c")
    parser.add_argument("zav", nargs="?", default="build/bin/zav")
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--sizes", default="10000,300000", help="source lines, comma-separated")
    parser.add_argument("--keep", help="write the generated sources into this folder")
    options = parser.parse_args()
    zav = os.path.abspath(options.zav)
    if not os.access(zav, os.X_OK):
        sys.exit(f"no zav executable at {zav} (build it first, or name it)")
    tcc = shutil.which("tcc")
    if not tcc:
        sys.exit("tcc is not installed (apt-get install tcc)")
    sizes = [int(s) for s in options.sizes.split(",") if s]
    repeat = max(1, options.repeat)
    work = tempfile.mkdtemp(prefix="zav_compile_scale_")
    rows, notes = [], []
    try:
        for shape, make in SHAPES.items():
            for size in sizes:
                zav_src, c_src = make(size)
                tag = f"{shape.replace(' ', '_')}_{size}"
                script = os.path.join(work, tag + ".zav")
                c_file = os.path.join(work, tag + ".c")
                with open(script, "w") as f:
                    f.write(zav_src)
                with open(c_file, "w") as f:
                    f.write(c_src)
                if options.keep:
                    os.makedirs(options.keep, exist_ok=True)
                    shutil.copy(script, options.keep)
                    shutil.copy(c_file, options.keep)
                image_dir = os.path.join(work, "Bin")

                def zav_run():
                    shutil.rmtree(image_dir, ignore_errors=True)
                    return timed([zav, "-quiet", "-compile-only", "-", script], work)

                zt, zcpu, zpeak, r = best(repeat, zav_run)
                if r.returncode != 0:
                    notes.append(f"{shape} {size}: zav failed (exit {r.returncode}): "
                                 f"{(r.stdout + r.stderr).decode(errors='replace')[:300]!r}")
                    continue
                obj = os.path.join(work, tag + ".o")
                tt, tcpu, tpeak, r = best(repeat, lambda: timed([tcc, "-c", c_file, "-o", obj], work))
                if r.returncode != 0:
                    notes.append(f"{shape} {size}: tcc failed: {r.stderr.decode(errors='replace')[:300]!r}")
                    continue
                rows.append((shape, size, zav_src.count("\n"), c_src.count("\n"), zt, zcpu, zpeak, tt, tcpu,
                             tpeak))
    finally:
        shutil.rmtree(work, ignore_errors=True)

    print(f"{'shape':<17}{'lines':>8}{'zav us/line':>12}{'tcc us/line':>12}{'time/tcc':>10}"
          f"{'cpu/tcc':>9}{'zav MB':>9}{'tcc MB':>9}{'mem/tcc':>9}{'zav lines/s':>13}  goals")
    for shape, size, zl, cl, zt, zcpu, zpeak, tt, tcpu, tpeak in rows:
        zpl, tpl = zt / zl, tt / cl
        cpu_ratio = (zcpu / zl) / (tcpu / cl) if tcpu > 0 else float("nan")
        mem_ratio = zpeak / tpeak if tpeak else None
        mem = f"{mem_ratio:.2f}" if mem_ratio is not None else "-"
        print(f"{shape:<17}{zl:>8}{zpl * 1e6:>12.3f}{tpl * 1e6:>12.3f}{zpl / tpl:>10.2f}{cpu_ratio:>9.2f}"
              f"{zpeak / 1024:>9.1f}{tpeak / 1024:>9.1f}{mem:>9}{zl / zt:>13,.0f}  "
              f"{goal_marks(size, (zpl / tpl, cpu_ratio), mem_ratio)}")
    for note in notes:
        print("note: " + note)


if __name__ == "__main__":
    main()
