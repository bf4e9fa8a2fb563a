# One run of a command with its wall time and its peak resident size, for
# the benchmark scripts beside this file.
#
# The peak is read through /usr/bin/time (Debian package time): the rusage
# of a child forked from the interpreter would count the copy of the
# interpreter it was before its exec.

import os
import shutil
import subprocess
import time

TIME = shutil.which("time") or "/usr/bin/time"


def peak_run(cmd, cwd, timeout=None):
    """(elapsed seconds, peak resident KB, CompletedProcess), or
    (elapsed, 0, None) when the run did not finish within timeout."""
    peak_file = os.path.join(cwd, ".peak")
    wrapped = [TIME, "-f", "%M", "-o", peak_file] + cmd if os.access(TIME, os.X_OK) else cmd
    start = time.perf_counter()
    try:
        r = subprocess.run(wrapped, cwd=cwd, stdin=subprocess.DEVNULL, capture_output=True,
                           timeout=timeout)
    except subprocess.TimeoutExpired:
        return time.perf_counter() - start, 0, None
    elapsed = time.perf_counter() - start
    peak = 0
    try:
        with open(peak_file) as f:
            peak = int(f.read().split()[-1])
        os.remove(peak_file)
    except (OSError, ValueError, IndexError):
        pass
    return elapsed, peak, r
