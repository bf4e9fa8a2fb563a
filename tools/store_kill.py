#!/usr/bin/env python3
"""The store under kill -9, by hand (no CI runs it: a round takes seconds).

Each round runs a script whose threads write transactions into one store
(rows with three strings of up to a thousand bytes, so that rows span pages;
some transactions rolled back, some deleted again and committed, a delete
rolled back; one thread filling and clearing another collection, which
frees and compacts pages), kills it with SIGKILL at a random point or lets
it end, opens the store again and checks it: every transaction the writer
reported committed has all its rows, each row whole; no rolled-back
transaction and no committed delete left a row; no transaction is partial.
The store is kept from round to round, so each round also opens what the
kills before it left.

    python3 tools/store_kill.py --zav build/bin/zav --work /tmp/kill --rounds 40 --seed 7

Prints one line per round and "FAULTS n" at the end; a failing round's
folder is copied beside the work folder.
"""
import argparse, os, random, signal, subprocess, sys

ap = argparse.ArgumentParser()
ap.add_argument("--zav", default="build/bin/zav")
ap.add_argument("--work", required=True)
ap.add_argument("--rounds", type=int, default=20)
ap.add_argument("--seed", type=int, default=1)
ap.add_argument("--threads", default="mix", help="writer threads per round, or mix")
args = ap.parse_args()
ZAV = os.path.abspath(args.zav)
WORK = args.work
ROUNDS = args.rounds
SEED = args.seed
MODE = args.threads
random.seed(SEED)
os.makedirs(WORK, exist_ok=True)

HEAD = r'''
shared class attrib(db_col, rows) TRow { variant attrib(db, d_string) Name; variant attrib(db, d_dword) Tx; variant attrib(db, d_dword) Idx; variant attrib(db, d_string) N2; variant attrib(db, d_string) N3; variant attrib(db, d_string) N4; }
shared class attrib(db_col, scratch) TJunk { variant attrib(db, d_string) Name; variant attrib(db, d_dword) Tx; variant attrib(db, d_dword) Idx; }
string pad(int tx, int idx) {
  string s = "n" + tx + "_" + idx + ":";
  int want = 12;
  if (tx % 4 == 0) want = 560 + (tx * 7 + idx * 131) % 400;
  while (bytelen(s) < want) s = s + "abcdefghijklmnopqrstuvwxyz0123456789";
  return s;
}
'''

SETUP = HEAD + r'''
int h = corvane_file("k.ulm", "", "k.log");
corvane { CREATE DATABASE; CREATE COLLECTION rows; CREATE COLLECTION scratch; CREATE TEMPLATE TRow, string, Name, DWORD, Tx, DWORD, Idx, string, N2, string, N3, string, N4; CREATE TEMPLATE TJunk, string, Name, DWORD, Tx, DWORD, Idx; }
corv_close(h);
print "setup\n";
'''

WRITER = HEAD + r'''
int done = 0;
int lockw = 0;
void say(string s) { spin_lock(lockw, 0); print s; spin_unlock(lockw); }
void worker(variant arg) {
  int w = arg;
  int hh = corvane_file("k.ulm", "", "k.log");
  int n = 0;
  while (n < NTX) {
    int tx = RUN * 100000 + w * 1000 + n;
    int k = 1 + (tx * 7 + tx / 3) % KMAX;
    int script = (w % 2 == 1);
    if (script) { if (cvn_txn_begin2() != 1) say("E begin " + tx + "\n"); }
    else { corvane { START TRANSACTION; } }
    int i = 0;
    while (i < k) {
      variant r = new TRow; r.Name = pad(tx, i); r.Tx = tx; r.Idx = i; r.N2 = pad(tx, i + 1000); r.N3 = pad(tx, i + 2000); r.N4 = pad(tx, i + 3000); variant e;
      corvane { INSERT TRow INTO rows OBJECT &r ERR_OUT &e; }
      if (e != "") say("E ins " + tx + " " + e + "\n");
      i = i + 1;
    }
    if (tx % 5 == 3) {
      if (script) cvn_txn_abort(); else { corvane { ROLLBACK; } }
      say("R " + tx + " " + k + "\n");
    } else {
      int c = 1;
      if (script) c = cvn_txn_commit(); else { corvane { COMMIT; } }
      if (c == 1) say("C " + tx + " " + k + "\n"); else say("E commit " + tx + " " + c + "\n");
      if (tx % 7 == 2) {
        corvane { START TRANSACTION; DELETE FROM rows WHERE Tx = &tx; ROLLBACK; }
        say("U " + tx + "\n");
      }
      if (tx % 11 == 5) {
        variant de;
        corvane { START TRANSACTION; DELETE FROM rows WHERE Tx = &tx ERR_OUT &de; COMMIT; }
        if (de == "") say("D " + tx + "\n"); else say("E del " + tx + " " + de + "\n");
      }
    }
    n = n + 1;
  }
  spin_lock(lockw, 0); done = done + 1; spin_unlock(lockw);
}
void clearer(variant arg) {
  int hh = corvane_file("k.ulm", "", "k.log");
  int round = 0;
  while (round < NCLEAR) {
    corvane { START TRANSACTION; }
    int j = 0;
    while (j < 40) {
      variant r = new TJunk; r.Name = pad(round * 4, j); r.Tx = round; r.Idx = j; variant e;
      corvane { INSERT TJunk INTO scratch OBJECT &r ERR_OUT &e; }
      j = j + 1;
    }
    corvane { COMMIT; }
    variant ce;
    corvane { CLEAR COLLECTION scratch ERR_OUT &ce; }
    if (ce != "") say("E clear " + ce + "\n");
    round = round + 1;
  }
  spin_lock(lockw, 0); done = done + 1; spin_unlock(lockw);
}
int h = corvane_file("k.ulm", "", "k.log");
int t = 0;
while (t < NTHREADS) { variant a = t; CreateThread("worker", a); t = t + 1; }
if (NCLEAR > 0) { variant b = 0; CreateThread("clearer", b); }
int want = NTHREADS; if (NCLEAR > 0) want = want + 1;
while (done < want) Sleep(5);
say("ALLDONE\n");
corv_close(h);
'''

CHECK = HEAD + r'''
int h = corvane_file("k.ulm", "", "k.log");
variant o; variant ids; variant oe;
corvane { SELECT a FROM rows TO &o ERR_OUT &oe; }
print "SEL [" + oe + "] " + count(o) + "\n";
int k = 0;
while (k < count(o)) {
  int tx = o[k].Tx; int idx = o[k].Idx; string nm = o[k].Name;
  string ok = "ok"; if (nm != pad(tx, idx)) ok = "BAD" + bytelen(nm);
  string n2 = o[k].N2; string n3 = o[k].N3; string n4 = o[k].N4;
  if (n2 != pad(tx, idx + 1000) || n3 != pad(tx, idx + 2000) || n4 != pad(tx, idx + 3000)) ok = "BADN";
  print "ROW " + tx + " " + idx + " " + ok + "\n";
  k = k + 1;
}
variant s; variant se;
corvane { SELECT a FROM scratch TO &s ERR_OUT &se; }
print "SCRATCH [" + se + "] " + count(s) + "\n";
int j = 0;
while (j < count(s)) { if (s[j].Name != pad(s[j].Tx * 4, s[j].Idx)) print "SBAD " + s[j].Tx + " " + s[j].Idx + "\n"; j = j + 1; }
corv_close(h);
print "CHECKDONE\n";
'''

def run_script(name, text, timeout=600):
    path = os.path.join(WORK, name)
    with open(path, "w") as f: f.write(text)
    return subprocess.run([ZAV, "-quiet", name], cwd=WORK, capture_output=True, text=True, timeout=timeout)

def fresh():
    for f in os.listdir(WORK):
        if f.startswith("k."): os.remove(os.path.join(WORK, f))
    r = run_script("setup.zav", SETUP)
    assert "setup" in r.stdout, r.stdout + r.stderr

expected = {}   # tx -> ("C"|"R"|"D", k)
faults = 0
fresh()
for rnd in range(1, ROUNDS + 1):
    threads = random.choice([1, 2, 4, 8]) if MODE == "mix" else int(MODE)
    kmax = random.choice([3, 20, 60])
    ntx = random.choice([20, 60, 200])
    nclear = random.choice([0, 0, 5, 30])
    text = (WRITER.replace("NTX", str(ntx)).replace("KMAX", str(kmax)).replace("RUN", str(rnd))
            .replace("NTHREADS", str(threads)).replace("NCLEAR", str(nclear)))
    path = os.path.join(WORK, "writer.zav")
    with open(path, "w") as f: f.write(text)
    out = open(os.path.join(WORK, "writer.out"), "w")
    err = open(os.path.join(WORK, "writer.err"), "w")
    p = subprocess.Popen([ZAV, "-quiet", "writer.zav"], cwd=WORK, stdout=out, stderr=err)
    delay = random.uniform(0.05, 2.5)
    try:
        p.wait(timeout=delay)
        killed = False
    except subprocess.TimeoutExpired:
        os.kill(p.pid, signal.SIGKILL)
        p.wait()
        killed = True
    out.close(); err.close()
    lines = open(os.path.join(WORK, "writer.out")).read().splitlines()
    for ln in lines:
        m = ln.split()
        if not m: continue
        if m[0] in ("C", "R"): expected[int(m[1])] = (m[0], int(m[2]))
        elif m[0] == "D": expected[int(m[1])] = ("D", 0)
        elif m[0] == "E": print(f"round {rnd}: writer error: {ln}"); faults += 1
    if not killed and p.returncode != 0:
        print(f"round {rnd}: writer exit {p.returncode}: {open(os.path.join(WORK,'writer.err')).read()[-2000:]}"); faults += 1
    r = run_script("check.zav", CHECK)
    if "CHECKDONE" not in r.stdout:
        print(f"round {rnd}: CHECK FAILED rc={r.returncode}\n{r.stdout[-3000:]}\n{r.stderr[-3000:]}")
        faults += 1
        os.system(f"cp -r {WORK} {WORK}.fail{rnd}")
        fresh(); expected = {}
        continue
    got = {}
    bad = []
    for ln in r.stdout.splitlines():
        m = ln.split()
        if m and m[0] == "SEL" and m[1] != "[]": bad.append(ln)
        if m and m[0] == "SCRATCH" and m[1] != "[]": bad.append(ln)
        if m and m[0] == "SBAD": bad.append(ln)
        if m and m[0] == "ROW":
            tx, idx = int(m[1]), int(m[2])
            if m[3] != "ok": bad.append(ln)
            got.setdefault(tx, set())
            if idx in got[tx]: bad.append("dup " + ln)
            got[tx].add(idx)
    for tx, idxs in got.items():
        e = expected.get(tx)
        if e is None:
            # unreported: must be whole (the commit may have landed before the kill)
            continue
        if e[0] in ("R", "D"): bad.append(f"tx {tx} {e[0]} has {len(idxs)} rows")
        elif idxs != set(range(e[1])): bad.append(f"tx {tx} committed {e[1]} has {sorted(idxs)[:10]}.. {len(idxs)}")
    for tx, e in expected.items():
        # A committed transaction the writer then deletes (tx % 11 == 5) may
        # be gone without its "D": the delete can land before a kill cuts
        # the writer short of reporting it.
        if e[0] == "C" and tx not in got and tx % 11 != 5:
            bad.append(f"tx {tx} committed {e[1]} rows missing")
    # A transaction whose end the writer did not report (killed before it
    # printed) is whole or absent: its rows are 0 to k - 1 without a gap.
    for tx, idxs in got.items():
        if tx in expected: continue
        if idxs != set(range(max(idxs) + 1)): bad.append(f"tx {tx} unreported, partial {sorted(idxs)}")
    status = "killed" if killed else "ended"
    print(f"round {rnd}: thr={threads} k={kmax} ntx={ntx} clr={nclear} {status} after {delay:.2f}s; rows {sum(len(v) for v in got.values())}, txs {len(got)}, bad {len(bad)}")
    for b in bad[:20]: print("   ", b)
    if bad:
        faults += 1
        os.system(f"cp -r {WORK} {WORK}.fail{rnd}")
        fresh(); expected = {}
print("FAULTS", faults)
sys.exit(1 if faults else 0)
