#!/usr/bin/env python3
"""Damaged store files against the engine, by hand (no CI runs it).

Makes a few real stores with a plain engine (rows of several sizes with
deletes and updates; BINARY data, a cleared collection and its free pages),
then damages copies of them and has the engine under test (a sanitizer
build, say) open each as a script would, list its collections, select,
insert and delete, and close it. One store is encrypted, its pages
checked: a select of a damaged copy must give rows the store held, all
of them or fewer (or a row read across a damaged link) with an error. Damage: bits flipped and words set in any
page that holds data, in the header's fields and in the links and self
numbers of chain pages, pages zeroed or copied over others, the version
changed, the file cut short, and chains linked back to a page of their own.
A run is a fault when the engine dies of a signal, ends with a status
other than 0 or 1, prints a sanitizer's or the memory manager's report or
a caught fault, neither refuses the store nor gets to the end of its
script within the time limit, refuses the store after writing to it, or
gives from the encrypted store a row it never held with no error.

    python3 tools/store_hostile.py --zav build-asan/bin/zav --maker build/bin/zav \\
        --work /tmp/hostile --runs 300 --seed 1

Prints a line per faulty run (its folder, with the damaged file, is kept)
and "FAULTS n" at the end.
"""
import argparse, hashlib, os, random, shutil, struct, subprocess
from concurrent.futures import ThreadPoolExecutor

PAGE = 4096
MARKS = ["ERROR: AddressSanitizer", "runtime error: ", "Caught SIG", "[PGMEM-FATAL]", "DOUBLE_FREE",
         "Incorrect memory management", "GUARD_OVERFLOW", "CH_OVERFLOW", "seg handler"]

MAKERS = [r'''
shared class attrib(db_col, people) TItem { variant attrib(db, d_string) Name; variant attrib(db, d_dword) Age; variant attrib(db, d_string) Note; }
int h = corvane_file("base.ulm", "", "base.log");
corvane { CREATE DATABASE; CREATE COLLECTION people; CREATE COLLECTION other; CREATE TEMPLATE TItem, string, Name, DWORD, Age, string, Note; }
int i = 0;
while (i < 300) {
  variant o = new TItem; o.Name = "n" + i; o.Age = i % 50;
  string s = "x"; int k = 0; while (k < (i % 7) * 120) { s = s + "abcdefghij"; k = k + 10; }
  o.Note = s;
  corvane { INSERT TItem INTO people OBJECT &o; }
  i = i + 1;
}
corvane { DELETE FROM people WHERE Age = 3; UPDATE people SET Age = 99 WHERE Age = 4; }
corv_close(h);
print "made\n";
''', r'''
shared class attrib(db_col, files) TFile { variant attrib(db, d_string) Name; variant attrib(db, d_binary) Data; }
shared class attrib(db_col, junk) TJunk { variant attrib(db, d_string) Name; variant attrib(db, d_dword) N; }
int h = corvane_file("base.ulm", "", "base.log");
corvane { CREATE DATABASE; CREATE COLLECTION files; CREATE COLLECTION junk; CREATE TEMPLATE TFile, string, Name, BINARY, Data; CREATE TEMPLATE TJunk, string, Name, DWORD, N; }
int i = 0;
while (i < 4) { variant f = new TFile; f.Name = "f" + i; corvane { INSERT TFile INTO files OBJECT &f; } i = i + 1; }
variant hb = 0;
corvane { OPEN_SIMPLE_BIN files.oid : 1.fld : Data TO &hb; }
BYTE* buf = alloc_buf(20000);
int k = 0; while (k < 20000) { buf[k] = k % 251; k = k + 1; }
int len = 20000;
corv_write_buf(hb, buf, len, 0);
corvane { CLOSE_BIN <hb>; }
i = 0;
while (i < 400) { variant j = new TJunk; j.Name = "junk" + i; j.N = i; corvane { INSERT TJunk INTO junk OBJECT &j; } i = i + 1; }
corvane { CLEAR COLLECTION junk; }
i = 0;
while (i < 50) { variant j = new TJunk; j.Name = "again" + i; j.N = i; corvane { INSERT TJunk INTO junk OBJECT &j; } i = i + 1; }
corv_close(h);
print "made\n";
''', r'''
print corvane_set_enc("a hostile passphrase"); print "\n";
shared class attrib(db_col, people) TItem { variant attrib(db, d_string) Name; variant attrib(db, d_dword) Age; variant attrib(db, d_string) Note; }
int h = corvane_file("base.ulm", "", "base.log");
corvane { CREATE DATABASE; CREATE COLLECTION people; CREATE TEMPLATE TItem, string, Name, DWORD, Age, string, Note; }
int i = 0;
corvane { START TRANSACTION; }
while (i < 250) {
  variant o = new TItem; o.Name = "e" + i; o.Age = i % 40;
  string s = "y"; int k = 0; while (k < (i % 5) * 150) { s = s + "0123456789"; k = k + 10; }
  o.Note = s;
  corvane { INSERT TItem INTO people OBJECT &o; }
  i = i + 1;
}
corvane { COMMIT; }
corvane { DELETE FROM people WHERE Age = 3; UPDATE people SET Age = 77 WHERE Age = 4; }
corv_close(h);
print "made\n";
''']

# The encrypted store's pages carry a check: what a select of it gives is
# its rows, or fewer with an error; a row it never held is a fault.
ENCRYPTED = len(MAKERS) - 1

USER = r'''
shared class attrib(db_col, people) TItem { variant attrib(db, d_string) Name; variant attrib(db, d_dword) Age; variant attrib(db, d_string) Note; }
int h = corvane_file("db.ulm", "", "store.log");
if (h == 0) { print "REFUSED\n"; }
else {
  variant cols; variant rows; variant e; variant o = new TItem; o.Name = "z"; o.Age = 5; o.Note = "q";
  corvane { SHOW COLLECTIONS TO &cols; }
  corvane { SELECT a FROM people WHERE Age = 7 TO &rows ERR_OUT &e; }
  corvane { SELECT a FROM files TO &rows ERR_OUT &e; }
  corvane { SELECT a FROM junk TO &rows ERR_OUT &e; }
  corvane { INSERT TItem INTO people OBJECT &o ERR_OUT &e; }
  corvane { DELETE FROM people WHERE Age = 9 ERR_OUT &e; }
  corv_close(h);
  print "DONE\n";
}
'''

USER_ENCRYPTED = r'''
print corvane_set_enc("a hostile passphrase"); print "\n";
shared class attrib(db_col, people) TItem { variant attrib(db, d_string) Name; variant attrib(db, d_dword) Age; variant attrib(db, d_string) Note; }
int h = corvane_file("db.ulm", "", "store.log");
if (h == 0) { print "REFUSED\n"; }
else {
  variant rows; variant e = ""; variant o = new TItem; o.Name = "z"; o.Age = 5; o.Note = "q";
  corvane { SELECT a FROM people TO &rows ERR_OUT &e; }
  int k;
  for (k = 0; k < count(rows); k++) { print "ROW "; print rows[k].Name; print "|"; print rows[k].Age; print "|"; print rows[k].Note; print "\n"; }
  print "ERR ["; print e; print "]\n";
  variant e2 = "";
  corvane { INSERT TItem INTO people OBJECT &o ERR_OUT &e2; }
  corvane { DELETE FROM people WHERE Age = 9 ERR_OUT &e2; }
  corv_close(h);
  print "DONE\n";
}
'''


def rows_of(out):
    """The rows a select printed (a multiset) and whether it said an error."""
    rows = {}
    for line in out.splitlines():
        if line.startswith("ROW "):
            rows[line] = rows.get(line, 0) + 1
    return rows, "ERR [" in out and "ERR []" not in out


def write_sparse(path, img):
    with open(path, "wb") as f:
        f.truncate(len(img))
        for at in range(0, len(img), PAGE):
            if any(img[at:at + PAGE]):
                f.seek(at)
                f.write(img[at:at + PAGE])


def chains_of(img):
    """The chains of object and list pages, first page first, by page number."""
    by_self = {}
    for at in range(PAGE, len(img), PAGE):
        if img[at] in (6, 7, 8):
            by_self.setdefault(struct.unpack_from("<Q", img, at + 20)[0], at)
    chains = []
    for g, at in by_self.items():
        if img[at] not in (6, 7):
            continue
        chain, cur = [g], at
        while True:
            nxt = struct.unpack_from("<Q", img, cur + 100)[0]
            if nxt == 0 or nxt in chain or nxt not in by_self:
                break
            chain.append(nxt)
            cur = by_self[nxt]
        if len(chain) >= 4:
            chains.append(chain)
    return by_self, chains


def mutate(rnd, base):
    img = bytearray(base["image"])
    pages = base["pages"]
    what, cut = [], None
    for _ in range(rnd.choice([1, 1, 1, 2, 3])):
        kind = rnd.choice(["flip", "flip", "word", "word", "link", "header", "truncate", "zero", "copy", "version",
                           "loop"])
        if kind == "flip":
            p, o = rnd.choice(pages), rnd.randrange(PAGE)
            img[p + o] ^= 1 << rnd.randrange(8)
            what.append(f"flip {p // PAGE}:{o}")
        elif kind in ("word", "link", "header"):
            p = 0 if kind == "header" else rnd.choice(pages)
            if kind == "link":
                o = rnd.choice([0, 4, 8, 12, 16, 20, 24, 28, 100, 104])
            elif kind == "header":
                o = rnd.choice([10, 32, 34, 36, 44, 52, 60, 68, 76, 84, 92, 100, 108, 116, 124, 132, 136, 144, 148,
                                152, 160, 200])
            else:
                o = rnd.randrange(0, PAGE - 8)
            v = rnd.choice([0, 1, 2, 0xFFFFFFFF, 0xFFFFFFFFFFFFFFFF, 0x7FFFFFFFFFFFFFFF, rnd.randrange(1 << 16),
                            rnd.randrange(1 << 32), len(img), len(img) + PAGE, rnd.randrange(len(img) // PAGE) * PAGE])
            w = rnd.choice([4, 8])
            img[p + o:p + o + w] = (v & ((1 << (8 * w)) - 1)).to_bytes(w, "little")
            what.append(f"{kind} {p // PAGE}:{o}={v:#x}/{w}")
        elif kind == "truncate":
            n = rnd.choice([rnd.randrange(len(img)), rnd.randrange(len(img) // PAGE) * PAGE, rnd.randrange(200),
                            max(pages) + rnd.randrange(PAGE)])
            cut = n if cut is None else min(cut, n)
            what.append(f"truncate {n}")
        elif kind == "zero":
            p = rnd.choice(pages)
            img[p:p + PAGE] = bytes(PAGE)
            what.append(f"zero {p // PAGE}")
        elif kind == "copy":
            a, b = rnd.choice(pages), rnd.choice(pages)
            img[b:b + PAGE] = img[a:a + PAGE]
            what.append(f"copy {a // PAGE}->{b // PAGE}")
        elif kind == "version":
            v = rnd.choice([0, 1, 6, 8, 9, 0xFFFF])
            img[10:12] = v.to_bytes(2, "little")
            what.append(f"version {v}")
        elif kind == "loop" and base["chains"]:
            chain = rnd.choice(base["chains"])
            k = rnd.randrange(2, len(chain) - 1)
            j = rnd.randrange(1, k)
            struct.pack_into("<Q", img, base["by_self"][chain[k]] + 100, chain[j])
            what.append(f"loop chain {chain[0]} page {k}->{j}")
    if cut is not None:
        del img[cut:]
    return img, what


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--zav", required=True, help="the engine under test")
    ap.add_argument("--maker", help="the engine that makes the stores (default: the one under test)")
    ap.add_argument("--work", required=True)
    ap.add_argument("--runs", type=int, default=200)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--jobs", type=int, default=3)
    ap.add_argument("--timeout", type=int, default=120, help="seconds a run may take")
    args = ap.parse_args()
    zav = os.path.abspath(args.zav)
    maker = os.path.abspath(args.maker or args.zav)
    work = os.path.abspath(args.work)
    os.makedirs(work, exist_ok=True)
    here = os.path.dirname(os.path.abspath(__file__))
    env = dict(os.environ)
    env.setdefault("ASAN_OPTIONS", "detect_leaks=0:handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_abort=0:"
                                   "allow_user_segv_handler=1:halt_on_error=1")
    env.setdefault("UBSAN_OPTIONS", "halt_on_error=1:print_stacktrace=1:suppressions=" +
                   os.path.join(here, "sanitizer", "ubsan.supp"))
    bases = []
    for i, text in enumerate(MAKERS):
        folder = os.path.join(work, f"base{i}")
        shutil.rmtree(folder, ignore_errors=True)
        os.makedirs(folder)
        with open(os.path.join(folder, "make.zav"), "w") as f:
            f.write(text)
        r = subprocess.run([maker, "-quiet", "make.zav"], cwd=folder, capture_output=True, text=True,
                           errors="replace", timeout=900)
        if "made" not in r.stdout:
            raise SystemExit(f"base {i} not made:\n{r.stdout[-2000:]}{r.stderr[-2000:]}")
        image = open(os.path.join(folder, "base.ulm"), "rb").read()
        by_self, chains = chains_of(image)
        bases.append({"image": image, "by_self": by_self, "chains": chains,
                      "pages": [a for a in range(0, len(image), PAGE) if any(image[a:a + PAGE])]})
    # The rows of the encrypted store, as the script reads them whole.
    folder = os.path.join(work, "encrypted_rows")
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    write_sparse(os.path.join(folder, "db.ulm"), bases[ENCRYPTED]["image"])
    with open(os.path.join(folder, "main.zav"), "w") as f:
        f.write(USER_ENCRYPTED)
    r = subprocess.run([zav, "-quiet", "main.zav"], cwd=folder, capture_output=True, text=True, errors="replace",
                       timeout=900, env=env)
    held, said = rows_of(r.stdout)
    if "DONE" not in r.stdout or said or sum(held.values()) == 0:
        raise SystemExit(f"the encrypted store does not read whole:\n{r.stdout[-2000:]}{r.stderr[-2000:]}")
    short, beside = [0], [0]

    def one(i):
        rnd = random.Random(args.seed * 1000003 + i)
        bi = rnd.randrange(len(bases))
        img, what = mutate(rnd, bases[bi])
        folder = os.path.join(work, f"r{i}")
        shutil.rmtree(folder, ignore_errors=True)
        os.makedirs(folder)
        path = os.path.join(folder, "db.ulm")
        write_sparse(path, img)
        with open(os.path.join(folder, "main.zav"), "w") as f:
            f.write(USER_ENCRYPTED if bi == ENCRYPTED else USER)
        faults, out, refused = [], "", False
        try:
            r = subprocess.run([zav, "-quiet", "main.zav"], cwd=folder, capture_output=True, text=True,
                               errors="replace", timeout=args.timeout, env=env)
            out = r.stdout + r.stderr
            refused = "REFUSED" in r.stdout
            if r.returncode not in (0, 1):
                faults.append(f"status {r.returncode}")
            faults += [f"printed {m}" for m in MARKS if m in out]
            if not refused and "DONE" not in r.stdout:
                faults.append("neither refused nor done")
            if refused and hashlib.sha256(open(path, "rb").read()).digest() != hashlib.sha256(img).digest():
                faults.append("a refused open changed the file")
            if bi == ENCRYPTED and not refused:
                got, said = rows_of(r.stdout)
                wrong = sum(n - held.get(row, 0) for row, n in got.items() if n > held.get(row, 0))
                if wrong and not said:
                    faults.append(f"{wrong} rows the store never held, with no error")
                elif wrong:
                    beside[0] += 1
                elif not said and got != held:
                    short[0] += 1
        except subprocess.TimeoutExpired:
            faults.append("no end within the time limit")
        if faults:
            write_sparse(os.path.join(folder, "damaged.ulm"), img)
            with open(os.path.join(folder, "fault.txt"), "w") as f:
                f.write(f"base {bi}\n" + "\n".join(what) + "\n" + "\n".join(faults) + "\n--- output\n" + out)
        else:
            shutil.rmtree(folder, ignore_errors=True)
        return i, bi, what, faults, refused

    faults = refused = 0
    with ThreadPoolExecutor(args.jobs) as ex:
        for i, bi, what, found, ref in ex.map(one, range(args.runs)):
            if found:
                faults += 1
                print(f"run {i} (base {bi}, {'; '.join(what)}): {'; '.join(found)}", flush=True)
            refused += ref
    # A damaged link of a clear page header may end a list early without an
    # error, or lead a row read across it onto another page of the chain,
    # which the select's error then follows (the README says so): such runs
    # are counted, not faults.
    print(f"runs {args.runs}, refused {refused}, encrypted selects short without an error {short[0]}, "
          f"with a wrong row beside an error {beside[0]}")
    print("FAULTS", faults)
    raise SystemExit(1 if faults else 0)


if __name__ == "__main__":
    main()
