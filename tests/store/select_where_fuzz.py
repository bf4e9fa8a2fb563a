#!/usr/bin/env python3
# Generated WHERE conditions over a small collection of rows of two
# classes (texts, signed and unsigned numbers, doubles, fields left unset,
# deleted rows; no text against a stored number field, which the store
# refuses), each asked of the collection and of the same rows read
# whole into a script array first: the stored collection answers from its
# rows' stored images, the array from the objects, and both must choose
# the same rows. Usage: select_where_fuzz.py <zav> <work folder> [count] [seed]
import os
import random
import shutil
import subprocess
import sys

CLASSES = """shared class attrib(db_col, zoo) TItem { variant attrib(db, d_string) Name; variant attrib(db, d_dword) Age;
  variant attrib(db, d_dword) Delta; variant attrib(db, d_dword) Weight; variant attrib(db, d_dword) Code; variant Spare; }
shared class attrib(db_col, zoo) TPet { variant attrib(db, d_dword) Legs; variant attrib(db, d_string) Name;
  variant attrib(db, d_dword) Age; }
"""

FIELDS = ["Name", "Age", "Delta", "Weight", "Code", "Legs", "Spare", "Missing"]
TEXTS = ["''", "'item'", "'item3'", "'item12'", "'pet'", "'pet7'", "'zz'", "'Item3'"]
OPERATORS = ["=", "!=", "le", "gt", ">", "leeq", "gteq"]


def fill():
    lines = []
    for k in range(40):
        if k % 4 == 3:
            lines.append(f"p = new TPet; p.Legs = {k % 5}; p.Name = \"pet{k}\"; p.Age = {k % 7};")
            lines.append("corvane { INSERT TPet INTO zoo OBJECT &p ERR_OUT &e; }")
            continue
        lines.append("a = new TItem;")
        if k % 9 != 5:
            lines.append(f"a.Name = \"{'item' + str(k) if k % 11 != 4 else ''}\";")
        if k % 6 != 1:
            lines.append(f"a.Age = {k % 7};")
        lines.append(f"a.Delta = {3 - k % 8}; a.Weight = {(k % 5) * 1.5}; a.Code = {k * 7 % 13};")
        lines.append("corvane { INSERT TItem INTO zoo OBJECT &a ERR_OUT &e; }")
    lines.append("corvane { DELETE FROM zoo WHERE Age = 6 AND Code gt 5; }")
    return "\n".join(lines) + "\n"


# The stored number fields: a text compared with one of them is refused
# by the store (the language has no such comparison), so the conditions
# give them numbers only.
NUMBER_FIELDS = {"Age", "Delta", "Weight", "Code", "Legs"}


def operand(rng, right, left=None):
    r = rng.random()
    if not right:
        return rng.choice(FIELDS)
    texts = left not in NUMBER_FIELDS
    if r < 0.45 or (not texts and r < 0.85):
        return str(rng.randrange(0, 9))
    if r < 0.85:
        return rng.choice(TEXTS)
    return rng.choice(["&lim", "&txt", "&flt"] if texts else ["&lim", "&flt"])


def condition(rng):
    items = []
    for n in range(rng.randrange(1, 4)):
        if n:
            items.append(rng.choice(["AND", "OR"]))
        left = operand(rng, False)
        items.append(f"{left} {rng.choice(OPERATORS)} {operand(rng, True, left)}")
    return " ".join(items)


def script(count, seed):
    rng = random.Random(seed)
    body = [CLASSES, 'int h = corvane_file("rows.ulm", "", "store.log");\nvariant err;\n',
            "corvane {\n  CREATE DATABASE ERR_OUT &err;\n  CREATE COLLECTION zoo ERR_OUT &err;\n",
            "  CREATE TEMPLATE TItem, string, Name, DWORD, Age, SDWORD, Delta, double, Weight, WORD, Code ERR_OUT &err;\n",
            "  CREATE TEMPLATE TPet, DWORD, Legs, string, Name, BYTE, Age ERR_OUT &err;\n}\n",
            'if (err != "") { print "schema "; print err; print "\\n"; }\n',
            "variant a; variant p; variant e;\n", fill(),
            "variant all; variant ids;\ncorvane { SELECT a FROM zoo TO &all OID_OUT &ids; }\n",
            'int lim = 4; string txt = "item3"; variant flt = 2.5;\n',
            "variant o; variant i; variant q; variant j;\nint same = 0;\n",
            # The rows the two sources chose, compared by the id each row was stored under.
            "int check(int n, variant o, variant i, variant q, variant j) {\n"
            "  int k = 0;\n"
            "  if (count(o) != count(q)) { print \"differ \"; print n; print \": \"; print count(o); print \" \";"
            " print count(q); print \"\\n\"; return 0; }\n"
            "  while (k < count(o)) {\n"
            "    if (i[k] != ids[j[k] - 1]) { print \"differ \"; print n; print \" at \"; print k; print \"\\n\"; return 0; }\n"
            "    k = k + 1;\n  }\n  return 1;\n}\n"]
    chosen = 0
    for n in range(count):
        c = condition(rng)
        body.append(f"o = 0; i = 0; q = 0; j = 0;\ncorvane {{ SELECT a FROM zoo WHERE {c} TO &o OID_OUT &i; }}\n"
                    f"corvane {{ SELECT a FROM pa : &all WHERE {c} TO &q OID_OUT &j; }}\n"
                    f"same = same + check({n}, o, i, q, j);\n")
        chosen += 1
    body.append('print "rows "; print count(all); print ", same "; print same; print "\\n";\ncorv_close(h);\n')
    return "".join(body), chosen


def main():
    zav, work = os.path.abspath(sys.argv[1]), sys.argv[2]
    count = int(sys.argv[3]) if len(sys.argv) > 3 else 3000
    seed = int(sys.argv[4]) if len(sys.argv) > 4 else 20261231
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    text, chosen = script(count, seed)
    with open(os.path.join(work, "main.zav"), "w") as f:
        f.write(text)
    r = subprocess.run([zav, "-quiet", "main.zav"], cwd=work, capture_output=True, text=True)
    out = r.stdout + r.stderr
    lines = out.splitlines()
    # A select that matched nothing over a field no row has is warned
    # about: the same condition over the stored rows (line n) and over the
    # array of them (line n + 1) warns alike, and some condition names
    # the field no class has.
    warned = {int(lines[k + 1].rsplit(" ", 1)[1]) for k in range(len(lines) - 1)
              if lines[k].startswith("Corvane query warning ") and lines[k + 1].startswith("   at ")}
    unpaired = sorted(n for n in warned if (n + 1 not in warned) and (n - 1 not in warned))
    tail = [line for line in lines if line.startswith(("rows ", "differ ", "schema ", "Corvane"))
            and not line.startswith("Corvane query warning no row matched: the rows read have no field Missing ")]
    expected = f"rows 39, same {chosen}"
    if r.returncode != 0 or tail != [expected] or unpaired or not warned:
        print(out[-4000:])
        print(f"expected the one line {expected!r}, got {tail[:20]!r}; warnings without their pair at {unpaired[:20]}")
        sys.exit(1)
    print(tail[0])


if __name__ == "__main__":
    main()
