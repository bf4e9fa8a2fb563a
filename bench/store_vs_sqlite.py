#!/usr/bin/env python3
# Inserts and selects on a fresh store through a zav script, side by side
# with the same work through the sqlite3 command-line tool (Debian package
# sqlite3), as ratios in one run. Run by hand, never as a test:
#
#   python3 bench/store_vs_sqlite.py [build/bin/zav] [--rows N] [--single N]
#                                   [--selects M] [--repeat R]
#
# Every figure is the best of R runs (default 3) of a whole process on a
# store or database made anew in a temporary folder, less the best time of
# a run that only makes the database, the collection and the template (or
# the table), so start-up and the schema are left out:
#   one transaction  N rows inserted between START TRANSACTION and COMMIT
#                    (BEGIN and COMMIT)
#   transactions of 100
#                    N rows inserted in transactions of 100 rows each
#   one per insert   N rows (--single, default N / 20) each inserted in a
#                    transaction of its own
#   selects by key   K selects (--keyed, default N) of one row by its
#                    object id (sqlite3: its rowid) over the N rows, the
#                    ids scattered (1 + q * 7919 mod N for q = 0 .. K - 1:
#                    with the default every row once, in an order that
#                    jumps across the file). zav runs them from a loop of
#                    its script, one statement with the id as a bound
#                    variable; sqlite3 reads one statement a select. So
#                    many, since the fill they are taken from costs far
#                    more than a few thousand keyed selects and its spread
#                    on a loaded machine would hide them
#   selects          M selects by a condition on an unindexed field, each
#                    row of the result read back (its Name printed), over
#                    the N rows of the first phase
#   updates          U updates (--updates, default 10) each of the rows of
#                    one value of the unindexed field (about N / 1000 rows),
#                    each read back
#   updates by key   U transactions of as many updates of one row each by
#                    its object id (sqlite3: its rowid) as the rows of one
#                    value of the unindexed field, each read back as above
# The phases over the N rows of the first phase are timed as the difference
# from it. Beside the times the bench prints the peak resident size of the
# first phase's run of each engine and the size of the file it left, and
# the peak resident size of one run of every phase of each engine.
# zav runs from its image: the first run compiles it into Bin/, the timed
# runs load it. Both engines print the names that every select found and
# the bench checks that they print the same. Ratios are zav / sqlite3:
# below 1 zav is faster. sqlite3 runs with its own default durability
# (PRAGMA synchronous = FULL: an fdatasync at every commit); the store
# syncs every commit too, before it reports the commit written, so the
# one-per-insert ratio mostly weighs syncs: --sqlite-sync OFF compares the
# work alone.
import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from peak_run import peak_run  # noqa: E402

AGES = 1000  # the condition's values: each select finds about N / AGES rows

CLASS = ("shared class attrib(db_col, people) TItem { variant attrib(db, d_string) Name; "
         "variant attrib(db, d_dword) Age; }\n")
OPEN = """int h = corvane_file("bench.ulm", "", "store.log");
variant err;
corvane {
  CREATE DATABASE ERR_OUT &err;
  CREATE COLLECTION people ERR_OUT &err;
  CREATE TEMPLATE TItem, string, Name, DWORD, Age ERR_OUT &err;
}
if (err != "") { print "schema ["; print err; print "]\\n"; }
int put(int k) {
  variant obj = new TItem; obj.Name = "n" + k; obj.Age = k % """ + str(AGES) + """; variant e;
  corvane { INSERT TItem INTO people OBJECT &obj ERR_OUT &e; }
  if (e != "") { print "insert ["; print e; print "]\\n"; }
  return 0;
}
int show(variant out) {
  int k = 0;
  while (k < count(out)) { print out[k].Name; print "\\n"; k = k + 1; }
  return 0;
}
int fill(int n) {
  int i = 0;
  while (i < n) { put(i); i = i + 1; }
  return 0;
}
variant o;
"""
CLOSE = "corv_close(h);\n"


def zav_select(age):
    # TO leaves the array holding exactly the rows found; o is emptied
    # first all the same, so both sides read back only what they found.
    return f"o = 0;\ncorvane {{ SELECT a FROM people WHERE Age = {age} TO &o; }}\nshow(o);\n"


def sql_select(age):
    return f"SELECT Name FROM people WHERE Age = {age};\n"


def keyed_ids(rows, keyed):
    return [1 + (q * 7919) % rows for q in range(keyed)]


def zav_by_key(rows, keyed):
    # The ids of keyed_ids, made by the script itself.
    return (f"int by_key(int n) {{\n  int q = 0;\n  int k;\n  while (q < n) {{\n"
            f"    k = 1 + (q * 7919) % {rows};\n    o = 0;\n"
            f"    corvane {{ SELECT a FROM people WHERE obj_id = &k TO &o; }}\n"
            f"    show(o);\n    q = q + 1;\n  }}\n  return 0;\n}}\nby_key({keyed});\n")


def sql_by_key(k):
    return f"SELECT Name FROM people WHERE rowid = {k};\n"


def zav_update(age, to):
    return f"corvane {{ UPDATE people SET Age = {to} WHERE Age = {age}; }}\n" + zav_select(to)


def sql_update(age, to):
    return f"UPDATE people SET Age = {to} WHERE Age = {age};\n" + sql_select(to)


def keyed_round(rows, age):
    """The object ids (rowids) of the rows one value of the field is given: the
    rows k with k % AGES == age, as they were inserted (ids from 1)."""
    return [k + 1 for k in range(age, rows, AGES)]


def zav_update_by_key(rows, age, to):
    return ("corvane { START TRANSACTION; }\n"
            + "".join(f"corvane {{ UPDATE people SET Age = {to} WHERE obj_id = {k}; }}\n"
                      for k in keyed_round(rows, age))
            + "corvane { COMMIT; }\n" + zav_select(to))


def sql_update_by_key(rows, age, to):
    return ("BEGIN;\n" + "".join(f"UPDATE people SET Age = {to} WHERE rowid = {k};\n"
                                  for k in keyed_round(rows, age))
            + "COMMIT;\n" + sql_select(to))


SQL_SCHEMA = "CREATE TABLE people (Name TEXT, Age INTEGER);\n"


def sql_insert(k):
    return f"INSERT INTO people VALUES ('n{k}', {k % AGES});\n"


def programs(rows, single, selects, keyed, updates, sync="FULL"):
    """The zav script and the SQL of every phase, the baseline first."""
    ages = [(q * 7919) % AGES for q in range(selects)]
    keys = keyed_ids(rows, keyed)
    changed = [((q * 7919) % AGES, AGES + q) for q in range(updates)]
    fill_zav = CLASS + OPEN + "corvane { START TRANSACTION; }\n" f"fill({rows});\ncorvane {{ COMMIT; }}\n" + zav_select(0)
    batches = "".join(f"corvane {{ START TRANSACTION; }}\nfill_from({b * 100}, {min(rows, b * 100 + 100)});\n"
                      "corvane { COMMIT; }\n" for b in range((rows + 99) // 100))
    fill_from = ("int fill_from(int a, int b) {\n  int i = a;\n  while (i < b) { put(i); i = i + 1; }\n"
                 "  return 0;\n}\n")
    zav = {
        "base": CLASS + OPEN + CLOSE,
        "one transaction": fill_zav + CLOSE,
        "transactions of 100": CLASS + OPEN + fill_from + batches + zav_select(0) + CLOSE,
        "one per insert": CLASS + OPEN + f"fill({single});\n" + zav_select(0) + CLOSE,
        "selects by key": fill_zav + zav_by_key(rows, keyed) + CLOSE,
        "selects": fill_zav + "".join(zav_select(a) for a in ages) + CLOSE,
        "updates": fill_zav + "".join(zav_update(a, t) for a, t in changed) + CLOSE,
        "updates by key": fill_zav + "".join(zav_update_by_key(rows, a, t) for a, t in changed) + CLOSE,
    }
    fill_txn = "BEGIN;\n" + "".join(sql_insert(k) for k in range(rows)) + "COMMIT;\n" + sql_select(0)
    sql_batches = "".join("BEGIN;\n" + "".join(sql_insert(k) for k in range(b * 100, min(rows, b * 100 + 100)))
                          + "COMMIT;\n" for b in range((rows + 99) // 100))
    sql = {
        "base": "",
        "one transaction": fill_txn,
        "transactions of 100": sql_batches + sql_select(0),
        "one per insert": "".join(sql_insert(k) for k in range(single)) + sql_select(0),
        "selects by key": fill_txn + "".join(sql_by_key(k) for k in keys),
        "selects": fill_txn + "".join(sql_select(a) for a in ages),
        "updates": fill_txn + "".join(sql_update(a, t) for a, t in changed),
        "updates by key": fill_txn + "".join(sql_update_by_key(rows, a, t) for a, t in changed),
    }
    head = f"PRAGMA synchronous = {sync};\n" + SQL_SCHEMA
    return zav, {phase: head + text for phase, text in sql.items()}


def timed(cmd, cwd, stdin_path=None):
    start = time.perf_counter()
    with open(stdin_path, "rb") if stdin_path else open(os.devnull, "rb") as stdin:
        r = subprocess.run(cmd, cwd=cwd, stdin=stdin, capture_output=True)
    return time.perf_counter() - start, r


def names(out):
    """The lines a run printed that are row names, in order."""
    return [line for line in out.decode(errors="replace").splitlines() if line.startswith("n") and line[1:].isdigit()]


def main():
    parser = argparse.ArgumentParser(description="zav store against sqlite3")
    parser.add_argument("zav", nargs="?", default="build/bin/zav")
    parser.add_argument("--rows", type=int, default=100_000)
    parser.add_argument("--single", type=int, help="rows inserted one per transaction (default rows / 20)")
    parser.add_argument("--selects", type=int, default=200)
    parser.add_argument("--keyed", type=int, help="selects of one row by its id (default rows)")
    parser.add_argument("--updates", type=int, default=10, help="updates of the rows of one value")
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--sqlite-sync", default="FULL", choices=["FULL", "NORMAL", "OFF"],
                        help="sqlite3's PRAGMA synchronous (default FULL, its own default)")
    options = parser.parse_args()
    zav = os.path.abspath(options.zav)
    if not os.access(zav, os.X_OK):
        sys.exit(f"no zav executable at {zav} (build it first, or name it)")
    sqlite = shutil.which("sqlite3")
    if not sqlite:
        sys.exit("sqlite3 is not installed (apt-get install sqlite3)")
    rows = max(1, options.rows)
    single = max(1, options.single if options.single else rows // 20)
    repeat = max(1, options.repeat)
    keyed = max(0, options.keyed if options.keyed is not None else rows)
    zav_src, sql_src = programs(rows, single, max(0, options.selects), keyed,
                                max(0, options.updates), options.sqlite_sync)
    sizes = {}
    work = tempfile.mkdtemp(prefix="zav_store_vs_sqlite_")
    times, outputs, notes, peaks = {}, {}, [], {}
    try:
        for phase in zav_src:
            folder = os.path.join(work, phase.replace(" ", "_"))
            os.makedirs(folder)
            script = os.path.join(folder, "main.zav")
            with open(script, "w") as f:
                f.write(zav_src[phase])
            sql_file = os.path.join(folder, "main.sql")
            with open(sql_file, "w") as f:
                f.write(sql_src[phase])

            def fresh():
                for name in os.listdir(folder):
                    if name not in ("main.zav", "main.sql", "Bin"):
                        path = os.path.join(folder, name)
                        shutil.rmtree(path) if os.path.isdir(path) else os.remove(path)

            fresh()
            _, r = timed([zav, "-quiet", "main.zav"], folder)  # compiles the image
            best_zav, best_sql = None, None
            for _ in range(repeat):
                fresh()
                t, rz = timed([zav, "-quiet", "main.zav"], folder)
                best_zav = t if best_zav is None else min(best_zav, t)
                fresh()
                t, rs = timed([sqlite, "bench.db"], folder, sql_file)
                best_sql = t if best_sql is None else min(best_sql, t)
            # The peak resident size of each engine's run of the phase, and
            # the file the first phase leaves.
            fresh()
            _, peak_zav, _ = peak_run([zav, "-quiet", "main.zav"], folder)
            size_zav = os.path.getsize(os.path.join(folder, "bench.ulm"))
            fresh()
            _, peak_sql, _ = peak_run(["sh", "-c", f'exec "{sqlite}" bench.db < main.sql'], folder)
            size_sql = os.path.getsize(os.path.join(folder, "bench.db")) if os.path.exists(
                os.path.join(folder, "bench.db")) else 0
            peaks[phase] = (peak_zav, peak_sql)
            if phase == "one transaction":
                sizes = {"peak KB": (peak_zav, peak_sql), "file KB": (size_zav // 1024, size_sql // 1024)}
            for engine, run in (("zav", rz), ("sqlite3", rs)):
                text = (run.stdout + run.stderr).decode(errors="replace")
                if run.returncode != 0 or any(w in text for w in ("insert [", "schema [", "rror")):
                    notes.append(f"{phase}: {engine} exit {run.returncode}: {text[-300:]!r}")
            times[phase] = (best_zav, best_sql)
            outputs[phase] = (names(rz.stdout), names(rs.stdout))
    finally:
        shutil.rmtree(work, ignore_errors=True)

    base_zav, base_sql = times.pop("base")
    outputs.pop("base")
    alike = 0
    for phase, (z, s) in outputs.items():
        if sorted(z) != sorted(s):
            notes.append(f"{phase}: the results differ: zav found {len(z)} rows, sqlite3 {len(s)}")
        else:
            alike += len(z)
    counts = {"one transaction": rows, "transactions of 100": rows, "one per insert": single,
              "selects by key": keyed, "selects": options.selects, "updates": options.updates,
              "updates by key": options.updates}
    over_fill = ("selects by key", "selects", "updates", "updates by key")
    work_time = {}
    notes_noise = []
    for phase, (z, s) in times.items():
        if phase in over_fill:
            z, s = z - times["one transaction"][0], s - times["one transaction"][1]
        else:
            z, s = z - base_zav, s - base_sql
        if z <= 0 or s <= 0:
            # The phase's own work is below the spread of the runs it is
            # taken from: a ratio of two differences of noise means nothing.
            notes_noise.append(f"{phase}: {'zav' if z <= 0 else 'sqlite3'}'s work is within the noise of the "
                               f"runs it is taken from ({min(z, s) * 1e3:.1f} ms): no ratio")
        work_time[phase] = (max(z, 1e-6), max(s, 1e-6))
    print(f"rows {rows}, one per insert {single}, selects {options.selects} "
          f"(each finds about {rows // AGES} rows), best of {repeat}, sqlite3 synchronous {options.sqlite_sync}")
    print(f"start-up and schema: zav {base_zav * 1e3:.1f} ms, sqlite3 {base_sql * 1e3:.1f} ms, "
          f"zav/sqlite {base_zav / max(base_sql, 1e-6):.2f}")
    print(f"{'phase':<22}{'count':>8}{'zav ms':>10}{'sqlite3 ms':>12}{'zav us/op':>11}{'sqlite us/op':>14}{'zav/sqlite':>12}")
    for phase, (z, s) in work_time.items():
        n = max(1, counts[phase])
        ratio = f"{z / s:>12.2f}" if z > 1e-6 and s > 1e-6 else f"{'-':>12}"
        print(f"{phase:<22}{counts[phase]:>8}{z * 1e3:>10.1f}{s * 1e3:>12.1f}{z / n * 1e6:>11.1f}"
              f"{s / n * 1e6:>14.1f}{ratio}")
    for what, (z, s) in sizes.items():
        print(f"{what + ' (one transaction)':<22}{'':>8}{z:>10}{s:>12}{'':>11}{'':>14}{z / max(s, 1):>12.2f}")
    print(f"{'peak KB of the run':<22}{'':>8}{'zav':>10}{'sqlite3':>12}{'':>11}{'':>14}{'zav/sqlite':>12}")
    for phase, (z, s) in peaks.items():
        if phase != "base":
            print(f"{'  ' + phase:<22}{'':>8}{z:>10}{s:>12}{'':>11}{'':>14}{z / max(s, 1):>12.2f}")
    print(f"both engines found the same {alike} rows" if not notes else "see the notes:")
    for note in notes + notes_noise:
        print("note: " + note)


if __name__ == "__main__":
    main()
