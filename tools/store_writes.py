#!/usr/bin/env python3
"""Every write road of the store, killed at each of its file changes and cut
by a power loss in each window between two syncs.

A road is a script that changes a prepared store (inserts, updates that keep
or grow a row, deletes, long values over pages, a value over 1000 bytes (kept
cut), several collections in one transaction, new collections and templates, a cleared collection, a
transaction larger than the pages a transaction keeps back, BINARY data written over, inside, cut and grown
again) and prints the
store's whole content after each of its steps. It runs with
store_write_journal.c preloaded, which records each write, size change and
data sync of the store file and each line printed, in order. From the
journal the store file is rebuilt:

- as a kill -9 before each change leaves it: it must open and hold what one
  of the steps around the kill left (the step before it or the step under
  way, never a part of a step, nor a rolled-back row);
- as a power loss leaves it: the file as the last completed sync made it
  durable, with any subset of the writes made since, each page's write
  whole or not at all and two writes of one page in either order (every
  subset while they are few, else a sample drawn from the seed): it must
  hold the content of a step at least as late as every step printed
  before that sync began. BINARY data is written in place, outside any
  transaction: a write or cut under way at the power loss may be kept in
  part (each block as one of the steps around it left it, the size one of
  theirs and all of it readable), what an earlier step wrote never.

Each rebuilt file then takes a new row in a transaction and must show it,
also once opened again.

With --full the roads run instead with the file size limited (as on a full
disk) at several sizes between the prepared store's and the road's end: the
road must end normally, the file then open (space returned) with what the
road last printed, and take a new row.

    python3 tools/store_writes.py --zav build/bin/zav --work /tmp/sw [--road clear] [--seed 3]
        [--no-power | --power-only]

Prints one line per road and "FAULTS n" at the end (exit 1 when n > 0); the
files of a fault are kept in the work folder.
"""
import argparse, itertools, os, random, shutil, struct, subprocess, sys

PAGE = 4096
COLS = ["ca", "cb", "cc"]

HEAD = r'''
shared class attrib(db_col, ca) TRow { variant attrib(db, d_string) Name; variant attrib(db, d_dword) Tx; variant attrib(db, d_dword) Idx; variant attrib(db, d_dword) Ver; variant attrib(db, d_string) Body; variant attrib(db, d_string) B2; variant attrib(db, d_string) B3; }
string pad(int tx, int idx, int ver) {
  string s = "b" + tx + "_" + idx + "_" + ver + ":";
  int want = 8 + ((tx * 131 + idx * 71 + ver * 977) % 5) * 240;
  if (ver >= 100) want = 800 + ver;
  while (bytelen(s) < want) s = s + "abcdefghijklmnopqrstuvwxyz0123456789";
  return s;
}
// What the store keeps of a value: its first 1000 bytes.
string kept(string s) { if (bytelen(s) > 1000) return substr(s, 0, 1000); return s; }
'''

# Per collection: an insert and a dump of every row (id, fields, whether the
# long value is the one its fields name).
PER_COL = r'''
int put_@C@(int tx, int idx, int ver) {
  variant r = new TRow; r.Name = "n" + idx; r.Tx = tx; r.Idx = idx; r.Ver = ver; r.Body = pad(tx, idx, ver); r.B2 = pad(tx + 1, idx, ver); r.B3 = pad(tx + 2, idx, ver); variant e;
  corvane { INSERT TRow INTO @C@ OBJECT &r ERR_OUT &e; }
  if (e != "") print "E insert @C@ " + tx + " " + idx + " [" + e + "]\n";
  return 0;
}
void dump_@C@() {
  variant o; variant ids; variant e;
  corvane { SELECT a FROM @C@ TO &o OID_OUT &ids ERR_OUT &e; }
  print "COL @C@ [" + e + "] " + count(o) + "\n";
  int k = 0;
  while (k < count(o)) {
    string ok = "ok"; string b = o[k].Body;
    if (b != kept(pad(o[k].Tx, o[k].Idx, o[k].Ver))) ok = "BAD" + bytelen(b);
    string b2 = o[k].B2; string b3 = o[k].B3;
    if (b2 != kept(pad(o[k].Tx + 1, o[k].Idx, o[k].Ver)) || b3 != kept(pad(o[k].Tx + 2, o[k].Idx, o[k].Ver))) ok = "BADN";
    print "R " + ids[k] + " " + o[k].Name + " " + o[k].Tx + " " + o[k].Idx + " " + o[k].Ver + " " + ok + "\n";
    k = k + 1;
  }
}
'''


def head(cols):
    text = HEAD + "".join(PER_COL.replace("@C@", c) for c in cols)
    text += "void state() { print \"STATE\\n\"; " + " ".join(f"dump_{c}();" for c in cols) + " print \"END\\n\"; }\n"
    return text


def rows(col, tx, n, ver=0, first=0):
    return f"{{ int i = {first}; while (i < {first + n}) {{ put_{col}({tx}, i, {ver}); i = i + 1; }} }}\n"


SETUP_DB = r'''
int h = corvane_file("k.ulm", "", "k.log");
variant err;
corvane { CREATE DATABASE ERR_OUT &err; }
corvane { CREATE TEMPLATE TRow, string, Name, DWORD, Tx, DWORD, Idx, DWORD, Ver, string, Body, string, B2, string, B3 ERR_OUT &err; }
'''


def setup(cols, fill):
    text = SETUP_DB
    for c in cols:
        text += f"corvane {{ CREATE COLLECTION {c} ERR_OUT &err; }}\n"
    text += "corvane { START TRANSACTION; }\n" + fill + "corvane { COMMIT; }\n"
    return text + 'corv_close(h);\nprint "setup\\n";\n'


def step(body):
    return body + "state();\n"


TX = "corvane { START TRANSACTION; }\n"
COMMIT = "corvane { COMMIT; }\n"
ROLLBACK = "corvane { ROLLBACK; }\n"

# name -> (collections of the dump, setup fill, road body)
ROADS = {
    "insert": (COLS[:1], rows("ca", 1, 5),
               step(TX + rows("ca", 2, 12) + COMMIT) +
               step(TX + rows("ca", 3, 8, 100) + ROLLBACK) +
               step(TX + rows("ca", 4, 6, 100) + rows("ca", 4, 1, 400, 6) + COMMIT) +
               step(rows("ca", 5, 1)) + step(rows("ca", 6, 1))),
    "update": (COLS[:1], rows("ca", 1, 30),
               step(TX + "corvane { UPDATE ca SET Name = 'kept' WHERE Idx le 10; }\n" + COMMIT) +
               step(TX + "corvane { UPDATE ca SET Ver = 7 WHERE Idx gt 20; }\n" + ROLLBACK) +
               step(TX + "variant nb = pad(1, 3, 150); variant nb2 = pad(2, 3, 150); variant nb3 = pad(3, 3, 150);\ncorvane { UPDATE ca SET Ver = 150, Body = &nb, B2 = &nb2, B3 = &nb3 WHERE Idx = 3; }\n" + COMMIT) +
               step("variant nc = pad(1, 4, 160); variant nc2 = pad(2, 4, 160); variant nc3 = pad(3, 4, 160);\ncorvane { UPDATE ca SET Ver = 160, Body = &nc, B2 = &nc2, B3 = &nc3 WHERE Idx = 4; }\n")),
    "delete": (COLS[:1], rows("ca", 1, 30),
               step(TX + "corvane { DELETE FROM ca WHERE Idx le 8; }\n" + COMMIT) +
               step(TX + "corvane { DELETE FROM ca WHERE Idx gt 20; }\n" + ROLLBACK) +
               step("corvane { DELETE FROM ca WHERE Idx = 15; }\n")),
    "multi": (COLS, rows("ca", 1, 4) + rows("cb", 1, 4) + rows("cc", 1, 4),
              step(TX + rows("ca", 2, 5) + rows("cb", 2, 5, 100) + rows("cc", 2, 5) +
                   "corvane { UPDATE ca SET Name = 'multi' WHERE Idx = 1; DELETE FROM cb WHERE Idx = 2; }\n" + COMMIT) +
              step(TX + rows("ca", 3, 5) + rows("cc", 3, 5, 100) +
                   "corvane { DELETE FROM ca WHERE Tx = 1; }\n" + ROLLBACK)),
    "create": (COLS[:1], rows("ca", 1, 3),
               step("corvane { CREATE COLLECTION cd; }\n") +
               step(TX + "corvane { CREATE COLLECTION ce; }\n" + rows("ca", 2, 3) + COMMIT) +
               step(TX + "corvane { CREATE COLLECTION cf; }\n" + ROLLBACK) +
               step("corvane { CREATE TEMPLATE TOther, string, Label, DWORD, Count; }\n")),
    "clear": (COLS[:2], rows("ca", 1, 5) + rows("cb", 1, 40, 100),
              step("corvane { CLEAR COLLECTION cb; }\n") +
              step(TX + rows("cb", 2, 20, 100) + COMMIT) +
              step("corvane { CLEAR COLLECTION cb; }\n")),
    "binary": (COLS[:1], rows("ca", 1, 3),
               step("putbin(1, 65, 6000, 0);\n") +
               step("putbin(1, 66, 3000, 2000);\n") +
               step(TX + "putbin(2, 67, 9000, 0);\n" + rows("ca", 2, 2) + COMMIT) +
               step("cutbin(1, 2500);\n") +
               step("putbin(1, 68, 5000, 2500);\n") +
               step(TX + "putbin(2, 69, 4000, 1000);\n" + ROLLBACK)),
    "large": (COLS[:1], rows("ca", 1, 3),
              step(TX + rows("ca", 2, 800, 100) + COMMIT) +
              step(TX + rows("ca", 3, 800, 100) + ROLLBACK)),
}

# The binary road: rows of fb with a BINARY field written in place (outside
# any transaction's keeping), its dump one line per row: the size and, per
# block of 256 bytes, the letter all its bytes hold ("?" for a mixed block).
BIN_HEAD = r'''
shared class attrib(db_col, fb) TFile { variant attrib(db, d_dword) N; variant attrib(db, d_binary) Data; }
BYTE* binbuf = alloc_buf(12000);
void putbin(int oid, int letter, int n, int at) {
  variant hb = 0; int i = 0;
  while (i < n) { binbuf[i] = letter; i = i + 1; }
  corvane { OPEN_SIMPLE_BIN fb.oid : <oid>.fld : Data TO &hb; }
  int len = n;
  if (corv_write_buf(hb, binbuf, len, at) != n) print "E binary write " + oid + "\n";
  corvane { CLOSE_BIN <hb>; }
}
void cutbin(int oid, int size) {
  variant hb = 0;
  corvane { OPEN_SIMPLE_BIN fb.oid : <oid>.fld : Data TO &hb; }
  corv_truncate_bin(hb, size);
  corvane { CLOSE_BIN <hb>; }
}
void dump_fb() {
  int oid = 1;
  while (oid <= 2) {
    variant hb = 0; int sz = 0;
    corvane { OPEN_SIMPLE_BIN fb.oid : <oid>.fld : Data TO &hb; }
    corv_get_bin_size(hb, sz);
    int n = sz;
    if (sz > 0) corv_read_buf(hb, binbuf, n, 0);
    string blocks = "";
    int b = 0;
    while (b * 256 < sz) {
      int c = binbuf[b * 256]; int i = b * 256; int end = i + 256;
      if (end > sz) end = sz;
      while (i < end) { if (binbuf[i] != c) c = 63; i = i + 1; }
      blocks = blocks + " " + c;
      b = b + 1;
    }
    print "BIN " + oid + " " + sz + " read " + n + " " + blocks + "\n";
    corvane { CLOSE_BIN <hb>; }
    oid = oid + 1;
  }
}
'''

BIN_SETUP = r'''
corvane { CREATE COLLECTION fb ERR_OUT &err; }
corvane { CREATE TEMPLATE TFile, DWORD, N, BINARY, Data ERR_OUT &err; }
{ variant f = new TFile; f.N = 1; variant e; corvane { INSERT TFile INTO fb OBJECT &f ERR_OUT &e; } f.N = 2; corvane { INSERT TFile INTO fb OBJECT &f ERR_OUT &e; } }
'''

# The create road also lists the collections.
SHOW = r'''
void show() { variant l; corvane { SHOW COLLECTIONS TO &l; } int k = 0; print "NAMES"; while (k < count(l)) { print " " + l[k]; k = k + 2; } print "\n"; }
'''


def road_text(name):
    cols, fill, body = ROADS[name]
    h = head(cols)
    if name == "create":
        h += SHOW
        h = h.replace('print "END\\n"; }', 'show(); print "END\\n"; }')
    made = setup(COLS[:3] if name == "multi" else cols, fill)
    if name == "binary":
        h = h.replace("void state() {", BIN_HEAD + "void state() {").replace('print "END\\n"; }', 'dump_fb(); print "END\\n"; }')
        made = made.replace("corvane { START TRANSACTION; }", BIN_SETUP + "corvane { START TRANSACTION; }", 1)
    return h, made, (
        h + 'int h = corvane_file("k.ulm", "", "k.log");\nstate();\n' + body + "corv_close(h);\nprint \"ROADDONE\\n\";\n")


def verify_text(h, count):
    # Each image: open, dump, a new row committed, dump, close, open, dump.
    return h + f'''
int i = 1;
while (i <= {count}) {{
  print "IMG " + i + "\\n";
  int h = corvane_file("img_" + i + ".ulm", "", "img.log");
  state();
  corvane {{ START TRANSACTION; }}
  put_ca(9999, i, 1);
  corvane {{ COMMIT; }}
  state();
  corv_close(h);
  h = corvane_file("img_" + i + ".ulm", "", "img.log");
  state();
  corv_close(h);
  i = i + 1;
}}
print "VERIFYDONE\\n";
'''


def parse_journal(path):
    b = open(path, "rb").read()
    i = 0
    ev = []
    while i < len(b):
        t = chr(b[i]); i += 1
        if t in "WZ":
            off, n = struct.unpack_from("<QQ", b, i); i += 16
            data = None
            if t == "W":
                data = b[i:i + n]; i += n
            ev.append(("W", off, n, data))
        elif t == "O":
            n, = struct.unpack_from("<Q", b, i); i += 8
            ev.append(("O", b[i:i + n])); i += n
        elif t == "T":
            n, = struct.unpack_from("<Q", b, i); i += 8
            ev.append(("T", n))
        elif t in "YS":
            n, = struct.unpack_from("<Q", b, i); i += 8
            ev.append((t, n))
        else:
            raise SystemExit(f"bad journal record {t!r} at {i}")
    return ev


class Image:
    """A store file as pages (absent = zero) and a size."""

    def __init__(self, pages=None, size=0):
        self.pages = dict(pages or {})
        self.size = size

    @staticmethod
    def read(path):
        img = Image()
        with open(path, "rb") as f:
            data = f.read()
        img.size = len(data)
        for p in range(0, len(data), PAGE):
            chunk = data[p:p + PAGE]
            if chunk.count(0) != len(chunk):
                img.pages[p // PAGE] = chunk.ljust(PAGE, b"\0")
        return img

    def copy(self):
        return Image(self.pages, self.size)

    def write(self, off, n, data):
        end = off + n
        at = off
        while at < end:
            p = at // PAGE
            lo = at - p * PAGE
            hi = min(PAGE, end - p * PAGE)
            old = self.pages.get(p, bytes(PAGE))
            piece = data[at - off:at - off + hi - lo] if data is not None else bytes(hi - lo)
            new = old[:lo] + piece + old[hi:]
            if new.count(0) == PAGE:
                self.pages.pop(p, None)
            else:
                self.pages[p] = new
            at = p * PAGE + hi
        self.size = max(self.size, end)

    def truncate(self, n):
        for p in [p for p in self.pages if p * PAGE >= n]:
            del self.pages[p]
        last = n // PAGE
        if n % PAGE and last in self.pages:
            self.pages[last] = self.pages[last][:n % PAGE].ljust(PAGE, b"\0")
        self.size = n

    def save(self, path):
        with open(path, "wb") as f:
            f.truncate(self.size)
            for p in sorted(self.pages):
                if p * PAGE >= self.size: continue
                f.seek(p * PAGE)
                f.write(self.pages[p][:self.size - p * PAGE])


def apply(img, e):
    if e[0] == "W":
        img.write(e[1], e[2], e[3])
    elif e[0] == "T":
        img.truncate(e[1])


def pieces(e):
    """A write split into its pages, each of which may reach the disk alone."""
    if e[0] != "W":
        return [e]
    out = []
    off, n, data = e[1], e[2], e[3]
    at = off
    while at < off + n:
        hi = min((at // PAGE + 1) * PAGE, off + n)
        out.append(("W", at, hi - at, None if data is None else data[at - off:hi - off]))
        at = hi
    return out


def parse_states(text):
    """The dumps a text holds, each a tuple of lines (rows sorted by id)."""
    states = []
    cur = None
    for ln in text.splitlines():
        # The walk's notes of what it stepped past are no content.
        if ln.startswith("CheckForDeleted: ") or ln.startswith("WARN [T499b]"):
            continue
        if ln == "STATE":
            cur = []
        elif ln == "END" and cur is not None:
            states.append(normal(cur))
            cur = None
        elif cur is not None:
            cur.append(ln)
    return states


def normal(lines):
    out = []
    block = []
    for ln in lines + ["COL"]:
        if ln.startswith("COL") or ln.startswith("NAMES"):
            out.extend(sorted(block, key=lambda r: int(r.split()[1])))
            block = []
            if ln != "COL": out.append(ln)
        elif ln.startswith("R "):
            block.append(ln)
        else:
            out.append(ln)
    return tuple(out)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--zav", default="build/bin/zav")
    ap.add_argument("--work", required=True)
    ap.add_argument("--road", action="append", help="a road (default: all)")
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--samples", type=int, default=24, help="power-loss subsets tried per sync window")
    ap.add_argument("--exhaustive", type=int, default=6, help="windows of at most this many pages: every subset")
    ap.add_argument("--no-power", action="store_true", help="the kill images only")
    ap.add_argument("--power-only", action="store_true", help="the power-loss images only")
    ap.add_argument("--full", action="store_true", help="run the roads on a full disk instead")
    ap.add_argument("--limits", type=int, default=10, help="file size limits tried per road with --full")
    ap.add_argument("--batch", type=int, default=40)
    ap.add_argument("--most", type=int, default=400, help="kill points checked of a road (a sample beyond)")
    ap.add_argument("--max-faults", type=int, default=12, help="a road stops after this many")
    args = ap.parse_args()
    zav = os.path.abspath(args.zav)
    work = os.path.abspath(args.work)
    os.makedirs(work, exist_ok=True)
    shim = os.path.join(work, "journal.so")
    src = os.path.join(os.path.dirname(os.path.abspath(__file__)), "store_write_journal.c")
    if not os.path.exists(shim) or os.path.getmtime(shim) < os.path.getmtime(src):
        subprocess.run(["gcc", "-shared", "-fPIC", "-O1", "-o", shim, src, "-ldl"], check=True)
    rnd = random.Random(args.seed)
    faults = 0
    for name in args.road or list(ROADS):
        if args.full:
            faults += full_road(name, zav, os.path.join(work, name + ".full"), rnd, args)
        else:
            faults += run_road(name, zav, os.path.join(work, name), shim, rnd, args)
    print("FAULTS", faults)
    sys.exit(1 if faults else 0)


def run(zav, folder, script, text, env=None, timeout=900):
    with open(os.path.join(folder, script), "w") as f:
        f.write(text)
    return subprocess.run([zav, "-quiet", script], cwd=folder, capture_output=True, text=True, timeout=timeout,
                          env=env, errors="replace")


def prepare(name, zav, folder):
    """A fresh folder with the road's store prepared; its texts, or None."""
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    h, setup_text, road = road_text(name)
    r = run(zav, folder, "setup.zav", h + setup_text)
    if "setup" not in r.stdout:
        print(f"{name}: setup failed\n{r.stdout[-2000:]}{r.stderr[-2000:]}")
        return None
    return h, road


def run_road(name, zav, folder, shim, rnd, args):
    texts = prepare(name, zav, folder)
    if texts is None:
        return 1
    h, road = texts
    base = Image.read(os.path.join(folder, "k.ulm"))
    env = dict(os.environ, LD_PRELOAD=shim, ZAV_WRITE_JOURNAL=os.path.join(folder, "journal.bin"),
               ZAV_WRITE_TARGET="k.ulm")
    r = run(zav, folder, "road.zav", road, env)
    if "ROADDONE" not in r.stdout or "E insert" in r.stdout or r.returncode != 0:
        print(f"{name}: road failed rc={r.returncode}\n{r.stdout[-3000:]}{r.stderr[-2000:]}")
        return 1
    ev = parse_journal(os.path.join(folder, "journal.bin"))
    # The states printed, and how many were complete before each event.
    text = ""
    done_before = []
    for e in ev:
        done_before.append(len(parse_states(text)) if e[0] != "O" else None)
        if e[0] == "O":
            text += e[1].decode("utf-8", "replace")
    states = parse_states(text)
    # Kill points: before each change of the file, and after the last.
    changes = [k for k, e in enumerate(ev) if e[0] in "WT"]
    images = []  # (label, Image, allowed states as (lo, hi) indices into states)
    img = base.copy()
    printed = 0
    k_prev = 0
    for k in changes + [len(ev)]:
        for j in range(k_prev, k):
            apply(img, ev[j])
        k_prev = k
        m = done_before[k] if k < len(ev) else len(states)
        # m states were printed: the store may hold the last of them or the next.
        images.append((f"kill before change {changes.index(k) + 1 if k < len(ev) else 'end'}", img.copy(),
                       (m - 1, min(m, len(states) - 1))))
    if len(images) > args.most:
        # A long road: a sample of its kill points, spread over it and at random.
        near = {i for i, (_, _, _) in enumerate(images) if i % max(1, len(images) // (args.most // 2)) == 0}
        near |= set(rnd.sample(range(len(images)), args.most // 2))
        near.add(len(images) - 1)
        images = [im for i, im in enumerate(images) if i in near]
    if args.power_only:
        images = []
    kills = len(images)
    if not args.no_power:
        images += power_images(ev, base, states, done_before, name, args)
    bad = check_images(name, zav, folder, h, images, states, args)
    print(f"{name}: {len(changes)} changes, {sum(1 for e in ev if e[0] == 'S')} syncs, {len(states)} steps; "
          f"{kills} kill images, {len(images) - kills} power-loss images; faults {bad}")
    return bad


def full_road(name, zav, folder, rnd, args):
    """The road on a disk that fills at a limit of the file's size."""
    import resource, signal
    texts = prepare(name, zav, folder)
    if texts is None:
        return 1
    h, road = texts
    shutil.copy(os.path.join(folder, "k.ulm"), os.path.join(folder, "base.ulm"))
    r = run(zav, folder, "road.zav", road)
    start = os.path.getsize(os.path.join(folder, "base.ulm"))
    end = os.path.getsize(os.path.join(folder, "k.ulm"))
    pages = max(1, (end - start) // PAGE)
    limits = sorted({start + PAGE * rnd.randrange(0, pages + 1) for _ in range(args.limits)} | {start, start + PAGE})
    bad = 0
    images = []
    for limit in limits:
        shutil.copy(os.path.join(folder, "base.ulm"), os.path.join(folder, "k.ulm"))

        def cap(limit=limit):
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
            resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))
        with open(os.path.join(folder, "road.zav"), "w") as f:
            f.write(road)
        r = subprocess.run([zav, "-quiet", "road.zav"], cwd=folder, capture_output=True, text=True, timeout=900,
                           errors="replace", preexec_fn=cap)
        states = parse_states(r.stdout)
        # A statement refused for the lack of room ends the run with 1.
        if r.returncode not in (0, 1) or "ROADDONE" not in r.stdout or not states:
            bad += 1
            print(f"  {name}: limit {limit}: the road did not end (rc {r.returncode}): {r.stderr[-300:]}")
            continue
        errors = sum(1 for ln in r.stdout.splitlines() if ln.startswith("E ") or "error" in ln.lower())
        images.append((f"full at {limit} ({errors} error lines)", Image.read(os.path.join(folder, "k.ulm")),
                       states[-1]))
    # Each file, space returned, holds what its road last printed and takes a row.
    for i in range(0, len(images), args.batch):
        batch = images[i:i + args.batch]
        lone = [(label, im, (0, 0)) for label, im, _ in batch]
        for j, (label, im, last) in enumerate(batch):
            bad += check_images(name, zav, folder, h, [lone[j]], [last], args)
    print(f"{name}: full disk at {len(limits)} sizes ({sum(1 for l, _, _ in images if not l.endswith('(0 error lines)'))} with failed statements); faults {bad}")
    return bad


def power_images(ev, base, states, done_before, name, args):
    """Images a power loss may leave: durable up to a sync's begin, then any
    subset of the changes recorded after it, cut at each next sync's end,
    kept in any order. Each window draws its sample from its own seed (the
    run's seed, the road and the window), so a run is the same every time."""
    out = []
    begun = {}       # sync number -> event index of its begin
    durable_upto = 0  # events before this index are durable
    lo_state = 0      # states printed before the durable point
    img = base.copy()  # image of the durable events
    applied = 0
    bounds = [k for k, e in enumerate(ev) if e[0] == "S"] + [len(ev)]
    for window_no, end in enumerate(bounds):
        rnd = random.Random(f"{args.seed}:{name}:{window_no}")
        window = [k for k in range(durable_upto, end) if ev[k][0] in "WT"]
        parts = []
        for k in window:
            for p in pieces(ev[k]):
                parts.append((k, p))
        subsets = []
        if len(parts) <= args.exhaustive:
            for n in range(1, len(parts) + 1):
                subsets += list(itertools.combinations(range(len(parts)), n))
        else:
            for _ in range(args.samples):
                subsets.append(tuple(i for i in range(len(parts)) if rnd.random() < rnd.choice([0.2, 0.5, 0.8])))
            for i in rnd.sample(range(len(parts)), min(len(parts), 4)):
                subsets.append(tuple(j for j in range(len(parts)) if j != i))
        orders = []
        for sub in subsets:
            if not sub:
                continue
            orders.append(list(sub))
            # The disk may keep two writes of one page in either order: one
            # more image with the subset put down in a shuffled order.
            touched = [parts[i][1][1] // PAGE for i in sub if parts[i][1][0] == "W"]
            if len(touched) != len(set(touched)):
                shuffled = list(sub)
                rnd.shuffle(shuffled)
                orders.append(shuffled)
        for order in orders:
            im = img.copy()
            for i in order:
                apply(im, parts[i][1])
            last = parts[max(order)][0]
            m = done_before[last]
            kept = sorted({parts[i][1][1] // PAGE for i in order if parts[i][1][0] == "W"})
            what = " ".join(map(str, kept)) if len(kept) <= 12 else f"{len(order)}"
            out.append((f"power loss after sync window to event {end}, {len(order)} of {len(parts)} pages "
                        f"({what}){'' if order == sorted(order) else ' out of order'}",
                        im, (lo_state - 1, min(m, len(states) - 1))))
        if end == len(ev):
            break
        # The sync that ends here covers what was recorded before its begin.
        number = ev[end][1]
        start = begun.get(number)
        if start is None:
            start = max(k for k in range(end) if ev[k][0] == "Y" and ev[k][1] == number)
        for j in range(applied, start):
            apply(img, ev[j])
        applied = max(applied, start)
        durable_upto = max(durable_upto, start)
        lo_state = max(lo_state, done_before[start] or 0)
    return out


def check_images(name, zav, folder, h, images, states, args):
    bad = 0
    for at in range(0, len(images), args.batch):
        batch = images[at:at + args.batch]
        vdir = os.path.join(folder, "v")
        shutil.rmtree(vdir, ignore_errors=True)
        os.makedirs(vdir)
        for i, (_, im, _) in enumerate(batch, 1):
            im.save(os.path.join(vdir, f"img_{i}.ulm"))
        r = run(zav, vdir, "verify.zav", verify_text(h, len(batch)))
        outs = split_images(r.stdout)
        for i, (label, im, (lo, hi)) in enumerate(batch, 1):
            got = outs.get(i)
            why = judge(got, states, lo, hi)
            if why is not None:
                bad += 1
                keep = os.path.join(folder, f"fault{bad}.ulm")
                im.save(keep)
                print(f"  {name}: {label}: {why} (kept {keep})")
                if got is None and "VERIFYDONE" not in r.stdout:
                    print("   verify stopped:", r.stderr[-800:])
            if bad >= args.max_faults:
                return bad
        # A verify run that stopped early leaves the images after it with no
        # answer: each was judged above as a fault, with the run's error text.
    return bad


def split_images(text):
    outs = {}
    cur = None
    for ln in text.splitlines():
        if ln.startswith("IMG "):
            cur = int(ln.split()[1])
            outs[cur] = []
        elif ln == "VERIFYDONE":
            cur = None
        elif cur is not None:
            outs[cur].append(ln)
    return outs


def without_binary(state):
    return tuple(ln for ln in state if not ln.startswith("BIN "))


def binary_fault(state, allowed):
    """Binary data is written in place, a write at a time: a file cut in one
    may hold it in part. Each row's data must read whole, its size within
    those of the steps allowed, and each block hold what one of them held
    there (a mixed block where they differ)."""
    def rows(st):
        out = {}
        for ln in st:
            if ln.startswith("BIN "):
                w = ln.split()
                out[w[1]] = (int(w[2]), int(w[4]), w[5:])
        return out
    have = rows(state)
    maybe = [rows(st) for st in allowed]
    for oid, (size, read, blocks) in have.items():
        known = [m[oid] for m in maybe if oid in m]
        if not known:
            continue
        if read != size:
            return f"binary {oid}: {read} of {size} bytes read"
        if not min(k[0] for k in known) <= size <= max(k[0] for k in known):
            return f"binary {oid}: size {size}, the steps' {sorted({k[0] for k in known})}"
        for b, c in enumerate(blocks):
            there = {k[2][b] for k in known if b < len(k[2])}
            if c not in there and not (c == "63" and len(there) > 1):
                return f"binary {oid}: block {b} holds {c}, the steps' {sorted(there)}"
    return None


def judge(lines, states, lo, hi):
    if lines is None:
        return "the verify run did not reach it"
    dumps = parse_states("\n".join(lines))
    if len(dumps) != 3:
        return f"{len(dumps)} dumps of 3: " + " | ".join(lines[-6:])
    first, after, again = dumps
    allowed = range(max(lo, 0), hi + 1)
    why = binary_fault(first, [states[j] for j in allowed])
    if why is not None:
        return why
    first = without_binary(first)
    states = [without_binary(st) for st in states]
    if not any(first == states[j] for j in allowed):
        near = min(allowed, key=lambda j: len(set(first) ^ set(states[j])))
        diff = sorted(set(first) ^ set(states[near]))[:8]
        return f"holds no state of steps {lo}..{hi}: against step {near}: {diff}"
    # A kill in a cut's page exchange leaves it to the open to complete: a note.
    errors = [ln for ln in lines if ln.startswith("E ") or ("[" in ln and "[]" not in ln and "WARN [T499b]" not in ln
                                                            and "WARN [T534] completed" not in ln)]
    if errors:
        return "errors: " + " | ".join(errors[:4])
    added = {ln for ln in set(after) - set(first) if ln.startswith("R ")}
    if len(added) != 1 or not any(" 9999 " in ln for ln in added):
        return f"the new row: {sorted(set(after) ^ set(first))[:6]}"
    if again != after:
        return f"reopened: {sorted(set(again) ^ set(after))[:6]}"
    return None


if __name__ == "__main__":
    main()
