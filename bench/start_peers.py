#!/usr/bin/env python3
# The warm start: zav running a script that does nothing from the image an
# earlier run left in Bin/, side by side with `lua5.4 -e ''`, `luajit -e ''`
# and an empty C program built by gcc -O0, as ratios in one run. Run by
# hand, never as a test:
#
#   python3 bench/start_peers.py [build/bin/zav] [--runs N] [--syscalls]
#
# The engines are started by turns, N times each (default 300), so that a
# change of the machine's load falls on all of them alike; each side's time
# is the fastest start and the median one, and the ratios are zav / peer
# (below 1 zav starts faster). With --syscalls each start is also counted
# once under `strace -f -c` (Debian package strace): the system calls of
# every thread, and the mprotect calls among them.
#
# bench/script_peers.py prints the same row (warm_start_row) under its table.
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

EMPTY_C = "int main(void)\n{\n   return 0;\n}\n"


def start_once(cmd, cwd):
    """Seconds from the start of cmd to its end; the output is dropped."""
    start = time.perf_counter()
    r = subprocess.run(cmd, cwd=cwd, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
    elapsed = time.perf_counter() - start
    if r.returncode != 0:
        raise RuntimeError(f"{' '.join(cmd)} ended with {r.returncode}")
    return elapsed


def syscall_counts(cmd, cwd):
    """(all system calls, mprotect calls) of one run of cmd and its threads,
    or None without strace."""
    strace = shutil.which("strace")
    if not strace:
        return None
    out = os.path.join(cwd, ".strace")
    subprocess.run([strace, "-f", "-c", "-o", out] + cmd, cwd=cwd, stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    total = mprotect = 0
    with open(out) as f:
        for line in f:
            parts = line.split()
            # % time, seconds, usecs/call, calls, [errors,] syscall
            if len(parts) >= 5 and parts[0][0].isdigit() and not line.startswith("-"):
                name = parts[-1]
                calls = int(parts[3])
                if name == "total":
                    total = calls
                elif name == "mprotect":
                    mprotect = calls
    os.remove(out)
    return total, mprotect


def warm_start_sides(zav, work):
    """The commands of each side, by name, zav first; the zav image is made
    here by a first run. A peer that is not installed is left out."""
    script = os.path.join(work, "start.zav")
    with open(script, "w") as f:
        f.write("int started = 1;\n")
    subprocess.run([zav, "-quiet", script], cwd=work, stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
    sides = {"zav": [zav, "-quiet", script]}
    lua = shutil.which("lua5.4")
    if lua:
        sides["lua5.4"] = [lua, "-e", ""]
    luajit = shutil.which("luajit")
    if luajit:
        sides["luajit"] = [luajit, "-e", ""]
    gcc = shutil.which("gcc")
    if gcc:
        c_file = os.path.join(work, "empty.c")
        exe = os.path.join(work, "empty.gcc")
        with open(c_file, "w") as f:
            f.write(EMPTY_C)
        if subprocess.run([gcc, "-O0", c_file, "-o", exe], cwd=work, capture_output=True).returncode == 0:
            sides["gcc -O0"] = [exe]
    return sides


def measure(sides, work, runs):
    """{name: (fastest, median)} over runs starts of each side, by turns."""
    times = {name: [] for name in sides}
    for name, cmd in sides.items():  # one start each first, so that every file is cached
        start_once(cmd, work)
    for _ in range(runs):
        for name, cmd in sides.items():
            times[name].append(start_once(cmd, work))
    return {name: (min(t), statistics.median(t)) for name, t in times.items()}


def warm_start_row(zav, runs=300, syscalls=False):
    """The lines of the warm-start comparison."""
    work = tempfile.mkdtemp(prefix="zav_start_")
    try:
        sides = warm_start_sides(zav, work)
        result = measure(sides, work, runs)
        counts = {name: syscall_counts(cmd, work) for name, cmd in sides.items()} if syscalls else {}
    finally:
        shutil.rmtree(work, ignore_errors=True)
    zav_best, zav_median = result["zav"]
    lines = [f"warm start: zav {zav_best * 1e3:.2f} ms fastest, {zav_median * 1e3:.2f} ms median "
             f"of {runs} (a script that does nothing, from its image)"]
    for name, (best, median) in result.items():
        if name == "zav":
            continue
        lines.append(f"  against {name:<8} fastest {zav_best / best:.2f}  median {zav_median / median:.2f}"
                     f"  ({name} {best * 1e3:.2f} / {median * 1e3:.2f} ms)")
    for name, c in counts.items():
        if c is not None:
            lines.append(f"  system calls of {name:<8} {c[0]:>4} ({c[1]} mprotect)")
    return lines


def main():
    parser = argparse.ArgumentParser(description="zav's warm start against lua5.4, luajit and gcc -O0")
    parser.add_argument("zav", nargs="?", default="build/bin/zav")
    parser.add_argument("--runs", type=int, default=300)
    parser.add_argument("--syscalls", action="store_true", help="count each side's system calls with strace")
    options = parser.parse_args()
    zav = os.path.abspath(options.zav)
    if not os.access(zav, os.X_OK):
        sys.exit(f"no zav executable at {zav} (build it first, or name it)")
    for line in warm_start_row(zav, max(1, options.runs), options.syscalls):
        print(line)


if __name__ == "__main__":
    main()
