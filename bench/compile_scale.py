#!/usr/bin/env python3
# Compile time and peak memory of large generated scripts under zav, side by
# side with the same programs in C under tcc -c (Debian package tcc), as
# ratios in one run. Run by hand, never as a test:
#
#   python3 bench/compile_scale.py [build/bin/zav] [--repeat N] [--sizes 10000,300000]
#
# Two shapes, each at every size (in source lines):
#   small functions  many functions of ten lines that compute, call the one
#                    before and store a global of their own
#   long functions   functions of 2,000 lines each: locals, assignments,
#                    arithmetic and branches, with a few calls between them
#   one function     the statements of a long function, all in one
# zav compiles with -compile-only (the image is written, nothing runs); tcc
# compiles the C twin to an object. Each figure is the best of N runs
# (default 3) of the whole process, start-up included: time per source line
# and the peak resident size (ru_maxrss through /usr/bin/time). Ratios are
# zav / tcc: below 1 zav is cheaper.
import argparse
import os
import shutil
import sys
import tempfile

from peak_run import peak_run

LONG_BODY = 2_000  # lines of one long function, roughly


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
    return peak_run(cmd, cwd)


def best(n, fn):
    """The least time and the least peak of n runs, and the last run."""
    times, peaks, last = [], [], None
    for _ in range(n):
        t, peak, last = fn()
        times.append(t)
        peaks.append(peak)
        if last.returncode != 0:
            break
    return min(times), min(peaks), last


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

                zt, zpeak, r = best(repeat, zav_run)
                if r.returncode != 0:
                    notes.append(f"{shape} {size}: zav failed (exit {r.returncode}): "
                                 f"{(r.stdout + r.stderr).decode(errors='replace')[:300]!r}")
                    continue
                obj = os.path.join(work, tag + ".o")
                tt, tpeak, r = best(repeat, lambda: timed([tcc, "-c", c_file, "-o", obj], work))
                if r.returncode != 0:
                    notes.append(f"{shape} {size}: tcc failed: {r.stderr.decode(errors='replace')[:300]!r}")
                    continue
                rows.append((shape, zav_src.count("\n"), c_src.count("\n"), zt, zpeak, tt, tpeak))
    finally:
        shutil.rmtree(work, ignore_errors=True)

    print(f"{'shape':<17}{'lines':>8}{'zav us/line':>12}{'tcc us/line':>12}{'time/tcc':>10}"
          f"{'zav MB':>9}{'tcc MB':>9}{'mem/tcc':>9}{'zav lines/s':>13}")
    for shape, zl, cl, zt, zpeak, tt, tpeak in rows:
        zpl, tpl = zt / zl, tt / cl
        mem = f"{zpeak / tpeak:.2f}" if tpeak else "-"
        print(f"{shape:<17}{zl:>8}{zpl * 1e6:>12.3f}{tpl * 1e6:>12.3f}{zpl / tpl:>10.2f}"
              f"{zpeak / 1024:>9.1f}{tpeak / 1024:>9.1f}{mem:>9}{zl / zt:>13,.0f}")
    for note in notes:
        print("note: " + note)


if __name__ == "__main__":
    main()
