#!/usr/bin/env python3
"""The store's query statements against a model, on random collections.

Each seed makes a collection (a class of a key and three to five fields of
mixed types, 0 to 300 rows with duplicates, empty texts, texts that differ
in case or in one byte past a common prefix, numbers at zero, below zero
and at their type's limits) and a run of random statements: SELECT with
WHERE chains of up to four comparisons (literals, negative ones too,
bound values of int, float and the C scalar types, and embedded <expr>
values) and ORDER BY of up to three keys, UPDATE (or UPDATE_AS) ... SET of one
to three fields ... WHERE, UPDATE ... SET OBJECT &p WHERE K = k [AND ...], DELETE ...
WHERE, an UPDATE or DELETE now and then without WHERE (every row) or
with an ORDER BY, WAIT_FOR_END and NO_TRANS on an UPDATE outside a
transaction, INSERT, some of them inside START TRANSACTION ... ROLLBACK
or COMMIT or a script transaction, and a close and reopen of the file
between them. The script prints each result; a model of the rules below
computes what it must print, and the two are compared line by line.

The rules the model follows:
- A row's field holds what its type keeps of the value written: BYTE, WORD
  and DWORD the low 8, 16, 32 bits, read back unsigned; SBYTE, SWORD and
  SDWORD the same bits read back signed; QWORD and SQWORD all 64 bits;
  double the double; string the text.
- In WHERE a whole number compares with a whole number as an unsigned
  64-bit word; with a double both are doubles (the whole number taken
  signed, -1 as -1.0); texts compare byte by byte (a shorter text that is the start
  of a longer one is smaller), case counting; a text and a number are
  unordered, so only != holds between them. gt and > mean greater, gteq
  greater or equal, le less, leeq less or equal.
- AND and OR are taken strictly from left to right, without precedence:
  a AND b OR c is (a AND b) OR c.
- A field the class lacks reads as the whole number 0; a statement that
  names it and matches none of the rows it read prints the warning that
  says so.
- ORDER BY orders ascending by its keys, the first key first, numbers by
  value (signed), texts byte by byte. Without --walk, rows equal in every
  key and the rows of a select without ORDER BY are compared as sets.
  With --walk their order is checked too: a walk meets the rows in the
  order they were written, a row an UPDATE changed moving to the end; of
  rows equal in every key the first met comes first, then the later ones
  in reverse order of arrival.
- UPDATE with no row matched gives "No one item updated" in ERR_OUT;
  ROLLBACK (and cvn_txn_abort) undoes every change since START
  TRANSACTION (cvn_txn_begin2), COMMIT (cvn_txn_commit) keeps them.
- A value written into a field of another kind: a double into a whole
  number field keeps its whole part, a whole number into a double field
  becomes that double.
- UPDATE_AS changes the rows as UPDATE does (the collection writes the
  row through its own template; here there is one).
- SET OBJECT &p saves the object in place of each row chosen, every
  field as an insert of it would keep it. ORDER BY changes nothing an
  UPDATE or DELETE does; WAIT_FOR_END and NO_TRANS change nothing outside
  a transaction but the walk: NO_TRANS updates in place, so a row keeps
  its place (and its stored texts: a SET of one is refused, so it is
  given only to a SET of numbers).
- The field list names nothing TO reads: SELECT a, SELECT K and SELECT
  CLASS Row (CLASS and a name reopen the list) give the same rows.
- Ids: every insert (SAVE_LIST ones too, which write a row with a new id
  as a plain insert does) gives OID_OUT the row's id and CID_OUT the
  collection's id, the same for every statement; the script keeps each
  K's id. A select's OID_OUT holds the id of each row of its TO array, in
  the same order. WHERE obj_id = &id reads the row of that id, or none
  once it was deleted, whatever other conditions beside it say. SELECT
  LAST_ID gives TO no row and OID_OUT one id per row matched (one when
  none matched), the first of them the collection's last id: the
  largest any row was given.
- INSERT ... OID_IN &id UPSERT writes the object in place of the row of
  that id, which moves to the end of the walk, or, when no row has the id
  (it was deleted), appends a row under a new id; without UPSERT an id a
  row has is refused with "Add prepared object error 1 (ulmar err 4)" and
  an id no row has appends as the upsert does.
- SELECT ... TO_ARRAY name. n fills cell n of a named array of the
  connection (CREATE ARRAY makes it, CLEAR ARRAY empties it, DROP ARRAY
  and a reopen, which makes a new connection, take it away; GET ARRAY
  hands it over): the array grows by n + 1 cells when it has fewer than
  n + 1, the cell's array by 1 + 2 x rows cells when it has fewer, and
  its first cells become the cid, then each row's id and object (the
  rows after them stay as an earlier select left them). A select that
  matched no row, or a name not made, changes nothing.
- HSELECT and MSELECT over rows that hold no sub-collection give after
  the cid three cells a row (id, object, no children) in the select's
  order; DEPTH changes nothing; an OID_OUT beside them holds the rows'
  ids in the same order; SUB_COL
  naming a member the class lacks gives no children; each SUBLISTS name
  the class lacks, or of a field of it that is no LIST, is reported once
  a row in the clause's order (to ERR_OUT: the last report).

Not modelled: "<" (in query text it opens a script expression); several
collections after FROM (their walk is no join: a match advances the first
source and starts the others again, and its rows need a model of that
walk); the HSELECT and MSELECT descents into sub-collections and lists
with their DEPTH limit (they need rows that hold them: LIST fields and
CREATE SUBCOLLECTION); LIST and BINARY fields. INSERT ... OBJECT names VALUES cannot be reached:
after OBJECT only "&" and a variable are taken, and VALUES is refused
after them. The language has no LIKE, IN, BETWEEN, LIMIT, OFFSET or
aggregates.

    python3 tools/store_query_diff.py --walk --zav build/bin/zav --work /tmp/sq --seeds 1-200

--big makes collections of 300 to 2500 rows (the id index splits), WHERE
chains of up to eight comparisons, ORDER BY of up to four keys and texts
of bytes from 0x80.

Prints a line per differing seed and "DIFFER n OF m" at the end; a
differing seed's script, expected and actual output stay in the work
folder. --wrap runs the engine through a command (for example
"qemu-aarch64-static -L /").
"""
import argparse, os, random, shutil, subprocess, sys

U64 = (1 << 64) - 1
WALK = False


def signed64(v):
    v &= U64
    return v - (1 << 64) if v >> 63 else v


def ordered_insert(ks, tuples):
    """The order ORDER BY builds row by row: an insertion into a list at
    each key level, a row equal in a key to a listed row going into that
    row's group, one equal in the last key directly after the first equal
    row, one greater than the last row straight to the end."""
    def insert(lst, k, t, level):
        # lst: list of (key value at this level, payload) where payload is a K
        # (last level) or a nested list
        a = t[level]
        last = level + 1 == len(t)
        if lst and a > lst[-1][0]:
            lst.append((a, k if last else make(k, t, level + 1)))
            return
        for i, (b, payload) in enumerate(lst):
            if a == b:
                if last:
                    lst.insert(i + 1, (a, k))
                else:
                    insert(payload, k, t, level + 1)
                return
            if a < b:
                lst.insert(i, (a, k if last else make(k, t, level + 1)))
                return
        lst.append((a, k if last else make(k, t, level + 1)))

    def make(k, t, level):
        lst = []
        insert(lst, k, t, level)
        return lst

    def flat(lst, out):
        for _, payload in lst:
            if isinstance(payload, list):
                flat(payload, out)
            else:
                out.append(payload)

    top = []
    for k, t in zip(ks, tuples):
        insert(top, k, t, 0)
    out = []
    flat(top, out)
    return out

TYPES = {
    # name: (template word, attrib, bits, signed, kind)
    "BYTE": ("BYTE", "d_byte", 8, False, "int"),
    "WORD": ("WORD", "d_word", 16, False, "int"),
    "DWORD": ("DWORD", "d_dword", 32, False, "int"),
    "SBYTE": ("SBYTE", "d_sbyte", 8, True, "int"),
    "SWORD": ("SWORD", "d_sword", 16, True, "int"),
    "SDWORD": ("SDWORD", "d_sdword", 32, True, "int"),
    "QWORD": ("QWORD", "d_qword", 64, False, "int"),
    "SQWORD": ("SQWORD", "d_sqword", 64, True, "int"),
    "double": ("double", "d_double", 64, True, "float"),
    "string": ("string", "d_string", 0, False, "text"),
}


def keep(t, v):
    """What a field of type t reads back after v was written into it."""
    kind = TYPES[t][4]
    if kind == "text":
        return v
    if kind == "float":
        return float(v)
    bits, signed = TYPES[t][2], TYPES[t][3]
    if isinstance(v, float):
        v = int(v)
    w = v & ((1 << bits) - 1)
    if signed and w >> (bits - 1):
        w -= 1 << bits
    if bits == 64 and t == "QWORD" and w >> 63:
        w -= 1 << 64  # read into a script int: the same 64 bits, printed signed
    return w


class Gen:
    def __init__(self, seed, big=False):
        self.r = random.Random(seed)
        self.big = big
        r = self.r
        pool = ["string", "string", "DWORD", "SDWORD", "double", "QWORD", "SQWORD", "BYTE", "SWORD", "WORD", "SBYTE"]
        n = r.randint(3, 5)
        self.fields = []
        for i in range(n):
            self.fields.append(("F%d" % i, r.choice(pool)))
        if not any(t == "string" for _, t in self.fields) and r.random() < 0.7:
            self.fields[0] = ("F0", "string")
        self.words = self.make_words()
        self.ints = self.make_ints()
        self.floats = [0.0, 0.25, -0.25, 1.5, -1.5, 2.0, 100.0, -100.0, 1e6, -1e6, 3.75, 12345.5]
        self.nextk = 1
        self.rows = {}  # K -> {field: value}
        self.walk = []  # K in the order a walk of the collection meets the rows
        self.lines = []  # script lines
        self.expect = []  # expected output lines
        self.varn = 0
        self.warnings = []  # the warnings the statement of this step gives
        self.in_tx = False  # a step inside a transaction is being made
        self.ever = []  # every K inserted, in order (the script keeps each one's id)
        # The connection's named arrays: name -> [outer cell count, {cell: its array's cell count}];
        # a name not here is not defined. A reopen makes a new connection, which has none.
        self.arrays = {}

    def make_words(self):
        r = self.r
        base = ["", "a", "A", "b", "B", "ab", "aB", "Ab", "abc", "abd", "abC", "abcd", "abc ", "z", "Z", "zz",
                "mid", "Mid", "mi", "0", "9", "_x", "x_", "a\\b", "a\\", "\\", "it's", "q\"d", "'\\'"]
        out = list(base)
        for _ in range(6):
            p = "pre" + "".join(r.choice("abcXYZ") for _ in range(r.randint(0, 4)))
            out.append(p + "a")
            out.append(p + "b")
            out.append(p + "A")
        if self.big:
            out += ["\u00e9", "e\u00e9", "\u00c9", "\u00e9a", "\u00ff", "z\u00e9"]
        return out

    def make_ints(self):
        vals = [0, 1, 2, 3, 7, 10, 42, 100, 127, 128, 255, 256, 1000, 32767, 32768, 65535, 65536,
                2147483647, 2147483648, 4294967295, 4294967296, -1, -2, -7, -128, -129, -32768, -65536,
                -2147483648, -2147483649, 9000000000, -9000000000, 9223372036854775807, -9223372036854775808]
        return vals

    def value_for(self, t):
        r = self.r
        kind = TYPES[t][4]
        if kind == "text":
            return r.choice(self.words)
        if kind == "float":
            return r.choice(self.floats)
        if r.random() < 0.5:
            return r.choice([0, 1, 2, 3, 5, 7, 42, 100, -1, -5])
        return r.choice(self.ints)

    # ---- script text helpers
    def var(self):
        self.varn += 1
        return "v%d" % self.varn

    @staticmethod
    def query_text(s):
        """A quoted text of a query statement: a backslash before a quote or
        a backslash of the text."""
        return "'" + s.replace("\\", "\\\\").replace("'", "\\'") + "'"

    @staticmethod
    def zav_text(s):
        return '"' + s.replace("\\", "\\\\").replace('"', '\\"') + '"'

    @staticmethod
    def zav_num(v):
        if isinstance(v, float):
            return repr(v) if "e" not in repr(v) else "%.1f" % v
        if v == -9223372036854775808:
            return "(-9223372036854775807 - 1)"
        return str(v)

    def out_row(self, k):
        row = self.rows[k]
        parts = [str(k)]
        for f, t in self.fields:
            parts.append(self.fmt(t, row[f]))
        return " ".join(parts)

    @staticmethod
    def fmt(t, v):
        kind = TYPES[t][4]
        if kind == "text":
            return "[" + v + "]"
        if kind == "float":
            return "%.7f" % v
        return str(v)

    # ---- the head of the script
    def head(self):
        L = self.lines
        members = "".join("  variant attrib(db, %s) %s;\n" % (TYPES[t][1], f) for f, t in self.fields)
        L.append("shared class attrib(db_col, rows) Row {\n  variant attrib(db, d_dword) K;\n%s}" % members)
        L.append('int h = corvane_file("t.ulm", "", "t.log");')
        self.expect.append("Db opened successfully")
        tmpl = ", ".join("%s, %s" % (TYPES[t][0], f) for f, t in self.fields)
        L.append("variant err;")
        L.append("corvane {\n  CREATE DATABASE ERR_OUT &err;\n  CREATE COLLECTION rows ERR_OUT &err;\n"
                 "  CREATE TEMPLATE Row, DWORD, K, %s ERR_OUT &err;\n}" % tmpl)
        args = ", ".join("variant %s" % f.lower() for f, _ in self.fields)
        sets = " ".join("p.%s = %s;" % (f, f.lower()) for f, _ in self.fields)
        # Each insert keeps the id it was given (OID_OUT) by its K, the
        # largest id so far and the collection id (CID_OUT), which every
        # statement must give alike.
        L.append("variant oids;\nint lastid = 0;\nint cid = -1;")
        L.append("int keep_ids(int k, variant id, variant c) {\n  oids[k] = id[0];\n  if (id[0] > lastid) lastid = id[0];\n"
                 "  if (cid == -1) cid = c[0];\n  if (c[0] != cid) { print \"cid differs: \"; print c[0]; print \"\\n\"; }\n  return 0;\n}")
        for fn, extra in (("add", ""), ("adds", " SAVE_LIST")):
            L.append("int %s(int k, %s) {\n  variant p = new Row;\n  p.K = k; %s\n  variant e; variant id; variant c;\n"
                     "  corvane { INSERT Row INTO rows OBJECT &p%s OID_OUT &id CID_OUT &c ERR_OUT &e; }\n"
                     "  if (e != \"\") { print \"insert: \"; print e; print \"\\n\"; } else keep_ids(k, id, c);\n  return 0;\n}"
                     % (fn, args, sets, extra))
        # The ids of a select beside its rows: each the id its row's K was
        # given, and the collection id the inserts gave.
        L.append("int idcheck(string title, variant rows, variant ids, variant c) {\n  print title; print \" ids=\";\n"
                 "  int k; int bad = -1;\n  if (cid == -1 && count(c) == 1) cid = c[0];\n  for (k = 0; k < count(rows); k++) { if (bad == -1 && ids[k] != oids[rows[k].K]) bad = k; }\n"
                 "  if (count(ids) != count(rows)) print \"count\"; else if (bad != -1) { print \"bad \"; print bad; } else print \"ok\";\n"
                 "  print \" cid=\"; print count(c) == 1 && c[0] == cid; print \"\\n\";\n  return 0;\n}")
        # A named array's cell that a select filled, and a tree of HSELECT
        # or MSELECT: the K of each of the first `rows` rows, then the
        # counts, whether each row's id is its K's and the cid cell.
        L.append("int showcell(string title, variant cell, int rows) {\n  print title; print \":\";\n  int j;\n"
                 "  for (j = 0; j < rows && 2 * j + 2 < count(cell); j++) { print \" \"; print cell[2 * j + 2].K; }\n"
                 "  print \"\\n\";\n  return 0;\n}")
        L.append("int cellcheck(string title, variant all, int at, int rows) {\n  print title; print \" cells=\"; print count(all);\n"
                 "  if (at < count(all)) {\n    print \" sub=\"; print count(all[at]);\n    int j; int bad = 0;\n"
                 "    for (j = 0; j < rows && 2 * j + 2 < count(all[at]); j++) { if (all[at][2 * j + 1] != oids[all[at][2 * j + 2].K]) bad = 1; }\n"
                 "    if (rows > 0) { print \" ids=\"; print bad == 0; print \" cid=\"; print all[at][0] == cid; }\n  }\n"
                 "  print \"\\n\";\n  return 0;\n}")
        L.append("int showtree(string title, variant t) {\n  print title; print \":\";\n  int j;\n"
                 "  for (j = 0; 3 * j + 2 < count(t); j++) { print \" \"; print t[3 * j + 2].K; }\n"
                 "  print \"\\n\";\n  return 0;\n}")
        L.append("int treecheck(string title, variant t, variant ids) {\n  print title; print \" cells=\"; print count(t);\n"
                 "  int j; int bad = 0; int kids = 0;\n"
                 "  for (j = 0; 3 * j + 2 < count(t); j++) { if (t[3 * j + 1] != oids[t[3 * j + 2].K]) bad = 1; if (count(t[3 * j + 3]) > 0) kids++; }\n"
                 "  if (count(t) > 0) { print \" ids=\"; print bad == 0; print \" cid=\"; print t[0] == cid; }\n"
                 "  int same = 1;\n  for (j = 0; j < count(ids); j++) { if (3 * j + 1 >= count(t) || ids[j] != t[3 * j + 1]) same = 0; }\n"
                 "  print \" kids=\"; print kids; print \" oid_out=\"; print count(ids); print \" same=\"; print same; print \"\\n\";\n  return 0;\n}")
        prints = " ".join('print " "; print %s;' % self.print_expr(f, t) for f, t in self.fields)
        L.append("int show(string title, variant rows) {\n  print title; print \":\";\n  int k;\n"
                 "  for (k = 0; k < count(rows); k++) { print \" \"; print rows[k].K; }\n  print \"\\n\";\n  return 0;\n}")
        L.append("int dump(string title, variant rows) {\n  print title; print \":\\n\";\n  int k;\n"
                 "  for (k = 0; k < count(rows); k++) { print rows[k].K; %s print \"\\n\"; }\n  return 0;\n}" % prints.replace("%s", "rows[k]"))

    @staticmethod
    def print_expr(f, t):
        if TYPES[t][4] == "text":
            return '"["; print %%s.%s; print "]"' % f
        return "%%s.%s" % f

    def insert(self):
        k = self.nextk
        self.nextk += 1
        row = {}
        vals = []
        for f, t in self.fields:
            v = self.value_for(t)
            row[f] = keep(t, v)
            vals.append(self.zav_text(v) if TYPES[t][4] == "text" else self.zav_num(v))
        self.rows[k] = row
        self.walk.append(k)
        self.ever.append(k)
        # SAVE_LIST writes a row with a new id as a plain insert does.
        self.lines.append("%s(%d, %s);" % ("adds" if self.r.random() < 0.2 else "add", k, ", ".join(vals)))

    # ---- conditions
    def operand(self, t, pre):
        """A right-hand operand for a field of type t: (text, value, kind)."""
        r = self.r
        kind = TYPES[t][4]
        if kind == "text":
            v = r.choice(self.words) if r.random() < 0.85 else r.choice(["q", "pre", "ab c"])
            form = r.random()
            if form < 0.4 and "<" not in v and ">" not in v and all(ord(c) < 128 for c in v):
                return self.query_text(v), v, "text"
            if form < 0.8 or "'" in v or "\\" in v or "<" in v or ">" in v:
                n = self.var()
                pre.append("string %s = %s;" % (n, self.zav_text(v)))
                return "&" + n, v, "text"
            n = self.var()
            pre.append("string %s = %s;" % (n, self.zav_text(v)))
            return "'<%s>'" % n, v, "text"
        if kind == "float" and r.random() < 0.8:
            v = r.choice(self.floats)
            if r.random() < 0.5 and abs(v) < 1e5:
                return "%.2f" % v, v, "float"
            n = self.var()
            pre.append("%s %s = %s;" % (r.choice(["float", "double"]), n, self.zav_num(v)))
            return "&" + n, v, "float"
        # whole numbers, also against a double field
        v = r.choice(self.ints) if r.random() < 0.5 else r.choice([0, 1, 2, 3, 5, 7, 42, 100, 255, -1, -5])
        if kind == "int" and TYPES[t][2] < 64 and r.random() < 0.3:
            # a value the field holds
            ks = list(self.rows)
            if ks:
                f = [f for f, tt in self.fields if tt == t]
                k = r.choice(ks)
                v = self.rows[k][f[0]] if f else k
        form = r.random()
        if -(1 << 63) < v < (1 << 63):
            if form < 0.4:
                # a literal, a negative one with or without a blank after its minus
                return ("- %d" % -v if v < 0 and r.random() < 0.2 else str(v)), v & U64, "int"
            if form < 0.6:
                n = self.var()
                pre.append("int %s = %d;" % (n, v))
                return "<%s>" % n, v & U64, "int"
        if form < 0.8:
            # a variable of a C type that holds the value
            fits = [c for c, lo, hi in self.C_TYPES if lo <= v <= hi]
            if fits:
                n = self.var()
                pre.append("%s %s = %s;" % (r.choice(fits), n, self.zav_num(v)))
                return "&" + n, v & U64, "int"
        n = self.var()
        pre.append("int %s = %s;" % (n, self.zav_num(v)))
        return "&" + n, v & U64, "int"

    C_TYPES = [("BYTE", 0, 255), ("WORD", 0, 65535), ("DWORD", 0, (1 << 32) - 1), ("SDWORD", -(1 << 31), (1 << 31) - 1),
               ("SWORD", -32768, 32767), ("QWORD", 0, (1 << 63) - 1), ("SQWORD", -(1 << 63), (1 << 63) - 1)]

    def condition(self, pre):
        r = self.r
        if r.random() < 0.12:
            f, t = "K", "DWORD"
        elif r.random() < 0.04:
            # a field the class lacks: it reads as the whole number 0
            f, t = "Zq", "QWORD"
        else:
            f, t = r.choice(self.fields)
        op = r.choice(["=", "=", "!=", "gt", ">", "le", "leeq", "gteq"])
        text, v, kind = self.operand(t, pre)
        return (f, t, op, v, kind), "%s %s %s" % (f, op, text)

    def where(self, pre, maxn=4):
        r = self.r
        n = r.randint(1, maxn)
        conds, texts, joins = [], [], []
        for i in range(n):
            c, tx = self.condition(pre)
            conds.append(c)
            texts.append(tx)
            if i + 1 < n:
                joins.append(r.choice(["AND", "OR"]))
        s = texts[0]
        for j, tx in zip(joins, texts[1:]):
            s += " %s %s" % (j, tx)
        return (conds, joins), s

    @staticmethod
    def field_value(row, k, f, t):
        if f == "K":
            return k
        if f == "Zq":
            return 0
        return row[f]

    @staticmethod
    def truth(a, akind, op, b, bkind):
        if akind == "text" or bkind == "text":
            if akind != bkind:
                return op == "!="
            ab, bb = a.encode("utf-8"), b.encode("utf-8")
            o = (ab > bb) - (ab < bb)
        elif akind == "float" or bkind == "float":
            x = float(a) if akind == "float" else float(signed64(a))
            y = float(b) if bkind == "float" else float(signed64(b))
            o = (x > y) - (x < y)
        else:
            x, y = a & U64, b & U64
            o = (x > y) - (x < y)
        return {"=": o == 0, "!=": o != 0, "gt": o > 0, ">": o > 0, "gteq": o >= 0, "le": o < 0,
                "leeq": o <= 0}[op]

    def matches(self, k, row, where):
        if where is None:
            return True
        conds, joins = where
        res = None
        for i, (f, t, op, v, kind) in enumerate(conds):
            a = self.field_value(row, k, f, t)
            akind = TYPES[t][4]
            x = self.truth(a, akind, op, v, kind)
            if i == 0:
                res = x
            elif joins[i - 1] == "AND":
                res = res and x
            else:
                res = res or x
        return res

    def sort_key(self, keys):
        def key(k):
            row = self.rows[k]
            out = []
            for f, t in keys:
                v = self.field_value(row, k, f, t)
                out.append(v.encode("utf-8") if TYPES[t][4] == "text" else v)
            return tuple(out)
        return key

    # ---- statements
    def select(self, pre, body, in_block=False):
        r = self.r
        where = None
        wtext = ""
        if r.random() < 0.85:
            where, s = self.where(pre, 8 if self.big else 4)
            wtext = " WHERE " + s
        keys = []
        otext = ""
        if r.random() < 0.6:
            cand = [("K", "DWORD")] + self.fields
            keys = [r.choice(cand) for _ in range(r.randint(1, 4 if self.big else 3))]
            otext = " ORDER BY " + ", ".join(f for f, _ in keys)
        n = self.var()
        pre.append("variant %s;" % n)
        # The field list names no field the output reads: a name, or CLASS
        # and a name (which reopens the list), gives the rows alike.
        head = r.choice(["a", "a", "a", "K", "CLASS Row", "CLASS a"])
        body.append("SELECT %s FROM rows%s%s TO &%s;" % (head, wtext, otext, n))
        got = [k for k in self.walk if where is None or self.matches(k, self.rows[k], where)]
        self.warnings += self.warn_if_absent(where, got)
        kf = self.sort_key(keys)
        if keys and WALK:
            got = ordered_insert(got, [kf(k) for k in got])
        return n, got, (keys, {k: kf(k) for k in got} if keys else None)

    def expect_select(self, n, got, keys, post):
        post.append('show("%s", %s);' % (n, n))
        self.expect.append(("SEL", n, got, keys[0], keys[1]))

    def to_array(self, pre, body, post):
        """SELECT ... TO_ARRAY name. n: a named array of the connection (made
        by CREATE ARRAY, emptied by CLEAR ARRAY, gone after DROP ARRAY or a
        reopen) takes the rows in its cell n: the array grows by n + 1 cells
        when it has fewer than n + 1, the cell's own array by 1 + 2 x rows
        cells when it has fewer, and its first cells become the cid, then
        each row's id and object. A select that matches no row, or a name
        not made, changes nothing."""
        r = self.r
        exp = []
        name = r.choice(["ta", "tb", "tc"])
        y = r.random()
        head = []
        if y < 0.45:
            head.append("CREATE ARRAY %s;" % name)
            self.arrays.setdefault(name, [0, {}])
        elif y < 0.55:
            head.append("CLEAR ARRAY %s;" % name)
            if name in self.arrays:
                self.arrays[name] = [0, {}]
        elif y < 0.62:
            head.append("DROP ARRAY %s;" % name)
            self.arrays.pop(name, None)
        at = r.randint(0, 4)
        n, got, keys = self.select(pre, body)
        body[-1] = body[-1].replace(" TO &%s;" % n, " TO_ARRAY %s. %d;" % (name, at))
        body[:0] = head
        body.append("GET ARRAY %s TO &%s;" % (name, n))
        rows = len(got)
        state = self.arrays.get(name)
        wrote = state is not None and rows > 0
        if wrote:
            if state[0] < at + 1:
                state[0] += at + 1
            cells = 1 + 2 * rows
            if state[1].get(at, 0) < cells:
                state[1][at] = state[1].get(at, 0) + cells
            post.append('showcell("%s", %s[%d], %d);' % (n, n, at, rows))
            exp.append(("SEL", n, got, keys[0], keys[1]))
        post.append('cellcheck("%s", %s, %d, %d);' % (n, n, at, rows if wrote else 0))
        want = "%s cells=%d" % (n, state[0] if state else 0)
        if state and at < state[0]:
            want += " sub=%d" % state[1].get(at, 0)
            if wrote:
                want += " ids=1 cid=1"
        exp.append(want)
        return exp

    def tree(self, pre, body, post):
        """HSELECT and MSELECT on rows without sub-collections: the rows of
        the select, three cells each after the cid (the id, the object and
        no children), DEPTH changing nothing; OID_OUT beside TO takes the
        rows' ids in the same order.
        SUB_COL naming no member gives no children; each SUBLISTS name that
        is no member of the row's class is reported once per row, in the
        clause's order (into ERR_OUT: the last one)."""
        r = self.r
        exp = []
        before = len(self.warnings)
        n, got, keys = self.select(pre, body)
        quiet = len(self.warnings) == before
        word = r.choice(["HSELECT", "MSELECT"])
        extra = ""
        if r.random() < 0.5:
            extra += " DEPTH = %d" % r.randint(0, 3)
        names = []
        if word == "HSELECT" and r.random() < 0.4:
            extra += " SUB_COL %s" % r.choice(["zz", "Sub"])
        if word == "MSELECT" and r.random() < 0.6:
            # The class's own fields hold no list: each is reported as a
            # name the class lacks.
            names = r.sample(["zz", "yy", "Sub", "K"] + [f for f, _ in self.fields], r.randint(1, 2))
            extra += " SUBLISTS " + ", ".join(names)
        o, e = self.var(), self.var()
        pre.append('variant %s; variant %s = "";' % (o, e))
        errout = quiet and names and r.random() < 0.5
        tail = " OID_OUT &%s" % o + (" ERR_OUT &%s" % e if errout else "")
        body[-1] = word + body[-1][len("SELECT"):].replace(" TO &%s;" % n, "%s TO &%s%s;" % (extra, n, tail))
        rows = len(got)
        msgs = ["The collection is not found (%s)" % x for _ in got for x in names]
        if not errout:
            self.warnings += [("QERR", m) for m in msgs]
        post.append('showtree("%s", %s);' % (n, n))
        exp.append(("SEL", n, got, keys[0], keys[1]))
        post.append('treecheck("%s", %s, %s);' % (n, n, o))
        exp.append("%s cells=%d%s kids=0 oid_out=%d same=1" % (n, 1 + 3 * rows if rows else 0,
                                                                      " ids=1 cid=1" if rows else "", rows))
        if errout:
            post.append('print "%s err=["; print %s; print "]\\n";' % (n, e))
            exp.append("%s err=[%s]" % (n, msgs[-1] if msgs else ""))
        return exp

    def where_or_all(self, pre):
        """A WHERE clause, or now and then none (every row); its text."""
        if self.r.random() < 0.06:
            return None, ""
        where, s = self.where(pre)
        return where, " WHERE " + s

    def order_unread(self):
        """An ORDER BY that UPDATE records and does not read and after which
        DELETE takes the same rows."""
        if self.r.random() < 0.8:
            return ""
        cand = [("K", "DWORD")] + self.fields
        return " ORDER BY " + ", ".join(f for f, _ in self.r.sample(cand, self.r.randint(1, 2)))

    def update(self, pre, body):
        r = self.r
        where, s = self.where_or_all(pre)
        targets = r.sample(self.fields, r.randint(1, min(3, len(self.fields))))
        sets, vals = [], []
        for f, t in targets:
            kind = TYPES[t][4]
            v = self.value_for(t)
            if kind == "text":
                if r.random() < 0.5 and all(ord(c) < 128 for c in v):
                    sets.append("%s = %s" % (f, self.query_text(v)))
                else:
                    nv = self.var()
                    pre.append("string %s = %s;" % (nv, self.zav_text(v)))
                    sets.append("%s = &%s" % (f, nv))
            elif kind == "float":
                nv = self.var()
                if r.random() < 0.2:
                    v = r.choice([0, 3, -4, 1000])  # a whole number into a double
                    pre.append("int %s = %d;" % (nv, v))
                else:
                    pre.append("float %s = %s;" % (nv, self.zav_num(v)))
                sets.append("%s = &%s" % (f, nv))
            elif r.random() < 0.15:
                # a double into a whole-number field: its whole part
                v = r.choice([2.75, -2.75, 0.5, 100.25])
                nv = self.var()
                pre.append("float %s = %s;" % (nv, self.zav_num(v)))
                sets.append("%s = &%s" % (f, nv))
            else:
                fits = [c for c, lo, hi in self.C_TYPES if lo <= v <= hi]
                if -(1 << 63) < v < (1 << 63) and r.random() < 0.5:
                    sets.append("%s = %d" % (f, v))
                elif fits and r.random() < 0.4:
                    nv = self.var()
                    pre.append("%s %s = %s;" % (r.choice(fits), nv, self.zav_num(v)))
                    sets.append("%s = &%s" % (f, nv))
                else:
                    nv = self.var()
                    pre.append("int %s = %s;" % (nv, self.zav_num(v)))
                    sets.append("%s = &%s" % (f, nv))
            vals.append((f, t, v))
        e = self.var()
        pre.append('variant %s = "";' % e)
        mod = self.modifier(any(TYPES[t][4] == "text" for _, t, _ in vals))
        word = "UPDATE_AS" if r.random() < 0.15 else "UPDATE"
        body.append("%s rows SET %s%s%s%s ERR_OUT &%s;" % (word, ", ".join(sets), s, self.order_unread(), mod, e))
        hit = [k for k in self.walk if self.matches(k, self.rows[k], where)]
        self.warnings += self.warn_if_absent(where, hit)
        for k in hit:
            for f, t, v in vals:
                self.rows[k][f] = keep(t, v)
        # In place (NO_TRANS) a row keeps its place in the walk.
        if mod != " NO_TRANS":
            self.walk = [k for k in self.walk if k not in hit] + hit
        return e, "No one item updated" if not hit else ""

    def update_object(self, pre, body):
        """UPDATE ... SET OBJECT &p: the object saved in place of the row
        of its key (or of none: a key no row has), each field kept as its
        type keeps it, as an insert keeps it."""
        r = self.r
        ks = list(self.rows)
        k = r.choice(ks) if ks and r.random() < 0.85 else self.nextk + 50
        n, vals = self.new_object(pre, k)
        where, s = ([("K", "DWORD", "=", k, "int")], []), "K = %d" % k
        if r.random() < 0.3:
            (c, tx) = self.condition(pre)
            where, s = ([where[0][0], c], ["AND"]), s + " AND " + tx
        e = self.var()
        pre.append('variant %s = "";' % e)
        body.append("UPDATE rows SET OBJECT &%s WHERE %s%s ERR_OUT &%s;" % (n, s, self.modifier(True), e))
        hit = [kk for kk in self.walk if self.matches(kk, self.rows[kk], where)]
        self.warnings += self.warn_if_absent(where, hit)
        for kk in hit:
            self.rows[kk] = dict(vals)
        self.walk = [kk for kk in self.walk if kk not in hit] + hit
        return e, "No one item updated" if not hit else ""

    def new_object(self, pre, k):
        """A script object of the class with key k and random fields; its
        variable and the fields as a row keeps them."""
        n = self.var()
        pre.append("variant %s = new Row; %s.K = %d;" % (n, n, k))
        vals = {}
        for f, t in self.fields:
            v = self.value_for(t)
            vals[f] = keep(t, v)
            pre.append("%s.%s = %s;" % (n, f, self.zav_text(v) if TYPES[t][4] == "text" else self.zav_num(v)))
        return n, vals

    def write_with_id(self, pre, body, post):
        """INSERT ... OID_IN with the id a K was given, with UPSERT or
        without. An upsert writes the object in place of the row of that
        id, which moves to the end of the walk; of an id no row has (its
        row was deleted) it appends a row under a new id. Without UPSERT an
        id a row has is refused with status 4 and an id no row has appends
        as the upsert does. In a transaction only rows there are upserted:
        the ids the script keeps are not taken back by a ROLLBACK."""
        r = self.r
        ks = [k for k in self.ever if k in self.rows] if self.in_tx else list(self.ever)
        if not ks:
            return self.delete(pre, body)
        k = r.choice(ks)
        upsert = self.in_tx or r.random() < 0.7
        n, vals = self.new_object(pre, k)
        x, idv, e = self.var(), self.var(), self.var()
        pre.append("variant %s = oids[%d]; variant %s; variant %s = \"\";" % (x, k, idv, e))
        body.append("INSERT Row INTO rows OBJECT &%s OID_IN &%s%s OID_OUT &%s ERR_OUT &%s;"
                    % (n, x, " UPSERT" if upsert else "", idv, e))
        if not self.in_tx:
            post.append("if (%s == \"\") { oids[%d] = %s[0]; if (%s[0] > lastid) lastid = %s[0]; }" % (e, k, idv, idv, idv))
        if k in self.rows and not upsert:
            return e, "Add prepared object error 1 (ulmar err 4)"
        self.rows[k] = dict(vals)
        self.walk = [kk for kk in self.walk if kk != k] + [k]
        return e, ""

    def direct(self, pre, body):
        """SELECT ... WHERE obj_id = &x [AND cond], x the id a K was given:
        that row whatever cond says, or none when it was deleted."""
        if not self.ever:
            return self.select(pre, body)
        k = self.r.choice(self.ever)
        n, x = self.var(), self.var()
        pre.append("variant %s; variant %s = oids[%d];" % (n, x, k))
        more = ""
        if self.r.random() < 0.3:
            # a condition beside the id changes nothing: the row of the id is
            # read and kept whatever it says
            c, tx = self.condition(pre)
            if c[0] != "Zq":
                more = " AND " + tx
        body.append("SELECT a FROM rows WHERE obj_id = &%s%s TO &%s;" % (x, more, n))
        return n, [k] if k in self.rows else [], ([], None)

    def last_id(self, pre, body, post):
        """SELECT LAST_ID: TO takes no row, OID_OUT the ids of the rows
        matched (one when none matched) with the collection's last id (the
        largest given so far) first."""
        where, s = self.where_or_all(pre)
        got = [k for k in self.walk if self.matches(k, self.rows[k], where)]
        self.warnings += self.warn_if_absent(where, got)
        n, lo = self.var(), self.var()
        pre.append("variant %s; variant %s;" % (n, lo))
        body.append("SELECT LAST_ID FROM rows%s TO &%s OID_OUT &%s;" % (s, n, lo))
        post.append('print "%s last="; print count(%s); print " "; print count(%s); print " "; print %s[0] == lastid; print "\\n";'
                    % (n, n, lo, lo))
        return "%s last=0 %d 1" % (n, max(1, len(got)))

    def modifier(self, texts=False):
        """WAIT_FOR_END or NO_TRANS, which change nothing a statement outside
        a transaction leaves; only outside one. NO_TRANS updates the row in
        place, which keeps its stored texts (a text that does not fit is
        refused): only for a SET of no text field."""
        if self.in_tx or self.r.random() < 0.8:
            return ""
        return " " + ("WAIT_FOR_END" if texts else self.r.choice(["WAIT_FOR_END", "NO_TRANS"]))

    def delete(self, pre, body):
        where, s = self.where_or_all(pre)
        e = self.var()
        pre.append('variant %s = "";' % e)
        body.append("DELETE FROM rows%s%s ERR_OUT &%s;" % (s, self.order_unread(), e))
        self.warnings += self.warn_if_absent(where, [k for k in self.rows if self.matches(k, self.rows[k], where)])
        for k in [k for k in sorted(self.rows) if self.matches(k, self.rows[k], where)]:
            del self.rows[k]
        self.walk = [k for k in self.walk if k in self.rows]
        return e, ""

    def warn_if_absent(self, where, hit):
        """The warning of a statement that names the absent field and matched
        no row of the rows it read."""
        if hit or not self.rows or where is None:
            return []
        if any(c[0] == "Zq" for c in where[0]):
            return [("WARN", "Zq")]
        return []

    def dump(self):
        n = self.var()
        self.lines.append("variant %s;\ncorvane { SELECT a FROM rows ORDER BY K TO &%s; }\ndump(\"%s\", %s);" % (n, n, n, n))
        self.expect.append("%s:" % n)
        for k in sorted(self.rows):
            self.expect.append(self.out_row(k))

    def step(self):
        r = self.r
        z = r.random()
        pre, body, post = [], [], []
        if z < 0.11:
            # a select into a named array, or the tree of HSELECT or MSELECT
            exp = (self.to_array if z < 0.06 else self.tree)(pre, body, post)
            self.emit(pre, body, post)
            self.expect.extend(exp)
            return
        x = r.random()
        if x < 0.12:
            # a transaction of a few statements in one block
            saved = {k: dict(v) for k, v in self.rows.items()}
            saved_walk = list(self.walk)
            body.append("START TRANSACTION;")
            pend = []
            self.in_tx = True
            for _ in range(r.randint(1, 4)):
                y = r.random()
                if y < 0.04:
                    e, msg = self.write_with_id(pre, body, [])
                    pend.append(("ERR", e, msg))
                elif y < 0.08:
                    e, msg = self.update_object(pre, body)
                    pend.append(("ERR", e, msg))
                elif y < 0.4:
                    e, msg = self.update(pre, body)
                    pend.append(("ERR", e, msg))
                elif y < 0.7:
                    e, msg = self.delete(pre, body)
                    pend.append(("ERR", e, msg))
                else:
                    n, got, keys = self.select(pre, body)
                    pend.append(("SEL", n, got, keys))
            self.in_tx = False
            commit = r.random() < 0.5
            if not commit:
                self.rows = saved
                self.walk = saved_walk
            self.lines.extend(pre)
            if r.random() < 0.3:
                # a script transaction: one block a statement
                self.lines.append("if (cvn_txn_begin2()) {")
                for b in body[1:]:
                    self.lines.append("  corvane { %s }" % b)
                self.lines.append("  cvn_txn_commit();" if commit else "  cvn_txn_abort();")
                self.lines.append('} else print "no txn\\n";')
            else:
                body.append("COMMIT;" if commit else "ROLLBACK;")
                self.lines.append("corvane { " + " ".join(body) + " }")
            self.flush_warnings()
            for p in pend:
                if p[0] == "ERR":
                    self.lines.append('print "%s=["; print %s; print "]\\n";' % (p[1], p[1]))
                    self.expect.append("%s=[%s]" % (p[1], p[2]))
                else:
                    self.lines.append('show("%s", %s);' % (p[1], p[1]))
                    self.expect_select(p[1], p[2], p[3], [])
            return
        if x < 0.52:
            # a select, now and then with the ids of its rows and the
            # collection id, or of one row by its id
            ids = 0.44 <= x < 0.49
            if x >= 0.49:
                n, got, keys = self.direct(pre, body)
            else:
                n, got, keys = self.select(pre, body)
            if ids:
                o, c = self.var(), self.var()
                pre.append("variant %s; variant %s;" % (o, c))
                body[-1] = body[-1][:-1] + " OID_OUT &%s CID_OUT &%s;" % (o, c)
            self.lines.extend(pre)
            self.lines.append("corvane { " + " ".join(body) + " }")
            self.flush_warnings()
            self.expect_select(n, got, keys, self.lines)
            if ids:
                self.lines.append('idcheck("%s", %s, %s, %s);' % (n, n, o, c))
                self.expect.append("%s ids=ok cid=1" % n)
            return
        if x < 0.55:
            post = []
            want = self.last_id(pre, body, post)
            self.emit(pre, body, post)
            self.expect.append(want)
            return
        post = []
        if x < 0.62:
            e, msg = self.update(pre, body)
        elif x < 0.68:
            e, msg = self.update_object(pre, body)
        elif x < 0.72:
            e, msg = self.write_with_id(pre, body, post)
        elif x < 0.82:
            e, msg = self.delete(pre, body)
        elif x < 0.9:
            self.insert()
            return
        elif x < 0.95:
            self.lines.append('corv_close(h);\nh = corvane_file("t.ulm", "", "t.log");')
            self.expect.append("Db opened successfully")
            self.arrays = {}
            return
        else:
            self.dump()
            return
        self.emit(pre, body, post)
        self.lines.append('print "%s=["; print %s; print "]\\n";' % (e, e))
        self.expect.append("%s=[%s]" % (e, msg))

    def emit(self, pre, body, post):
        """The step's lines: what it sets up, its block, then what it prints."""
        self.lines.extend(pre)
        self.lines.append("corvane { " + " ".join(body) + " }")
        self.flush_warnings()
        self.lines.extend(post)

    def flush_warnings(self):
        for w in self.warnings:
            self.expect.append(w)
        self.warnings = []

    def build(self, steps):
        self.head()
        n = self.r.choice([0, 1, 2, 5, 20, 60, 150, 300]) if not self.big else self.r.choice([300, 1000, 2500])
        for _ in range(n):
            self.insert()
        self.dump()
        for _ in range(steps):
            self.step()
        self.dump()
        self.lines.append("corv_close(h);")
        return "\n".join(self.lines) + "\n"


def check(gen, out):
    """Compares the run's lines with the model's; answers the first difference or None."""
    lines = [l for l in out.split("\n")]
    # the lines of the run after the engine's banner
    i = 0
    while i < len(lines) and lines[i] != "Db opened successfully":
        i += 1
    lines = lines[i:]
    j = 0
    for e in gen.expect:
        if j >= len(lines):
            return "run ended early, expected %r" % (e,)
        got = lines[j]
        j += 1
        if isinstance(e, tuple) and e[0] == "QERR":
            w = "Corvane query error " + e[1] + ", string: "
            if not got.startswith(w):
                return "line %d: expected the report %r, got %r" % (j, w, got)
            if j < len(lines) and lines[j].startswith("   at "):
                j += 1
            continue
        if isinstance(e, tuple) and e[0] == "WARN":
            w = "Corvane query warning no row matched: the rows read have no field %s (is its name misspelt?)" % e[1]
            if not got.startswith(w):
                return "line %d: expected the warning %r, got %r" % (j, w, got)
            if j < len(lines) and lines[j].startswith("   at "):
                j += 1
            continue
        if isinstance(e, tuple):
            _, n, want, keys, tuples = e
            pref = n + ":"
            if not got.startswith(pref):
                return "line %d: expected %s..., got %r" % (j, pref, got)
            ks = [int(x) for x in got[len(pref):].split()]
            if WALK:
                if ks != want:
                    return "%s: rows or order differ: want %s got %s" % (n, want, ks)
                continue
            if not keys:
                if sorted(ks) != sorted(want):
                    return "%s: rows differ: want %s got %s" % (n, sorted(want), sorted(ks))
                continue
            if sorted(ks) != sorted(want):
                return "%s: rows differ: want %s got %s" % (n, sorted(want), sorted(ks))
            for a, b in zip(ks, ks[1:]):
                if tuples[a] > tuples[b]:
                    return "%s: order wrong at %d then %d (keys %s)" % (n, a, b, [f for f, _ in keys])
            continue
        if got != e:
            return "line %d: expected %r, got %r" % (j, e, got)
    return None


def parse_seeds(s):
    out = []
    for part in s.split(","):
        if "-" in part:
            a, b = part.split("-")
            out.extend(range(int(a), int(b) + 1))
        else:
            out.append(int(part))
    return out


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--zav", default="build/bin/zav")
    ap.add_argument("--wrap", default="")
    ap.add_argument("--work", required=True)
    ap.add_argument("--seeds", default="1-50")
    ap.add_argument("--steps", type=int, default=40)
    ap.add_argument("--big", action="store_true", help="thousands of rows, texts of bytes from 0x80")
    ap.add_argument("--walk", action="store_true", help="check the order of the rows a walk meets and of ties")
    args = ap.parse_args()
    global WALK
    WALK = args.walk
    zav = os.path.abspath(args.zav)
    os.makedirs(args.work, exist_ok=True)
    differ = 0
    seeds = parse_seeds(args.seeds)
    for seed in seeds:
        gen = Gen(seed, args.big)
        text = gen.build(args.steps)
        d = os.path.join(args.work, "s%d" % seed)
        shutil.rmtree(d, ignore_errors=True)
        os.makedirs(d)
        with open(os.path.join(d, "t.zav"), "w") as f:
            f.write(text)
        cmd = args.wrap.split() + [zav, "-quiet", "t.zav"]
        try:
            p = subprocess.run(cmd, cwd=d, capture_output=True, timeout=600)
            out = p.stdout.decode("utf-8", "replace")
        except subprocess.TimeoutExpired:
            out = "TIMEOUT"
        why = check(gen, out)
        if why is None:
            shutil.rmtree(d, ignore_errors=True)
            continue
        differ += 1
        with open(os.path.join(d, "out.txt"), "w") as f:
            f.write(out)
        with open(os.path.join(d, "expect.txt"), "w") as f:
            for e in gen.expect:
                f.write(repr(e) + "\n")
        print("seed %d: %s" % (seed, why), flush=True)
    print("DIFFER %d OF %d" % (differ, len(seeds)))
    return 1 if differ else 0


if __name__ == "__main__":
    sys.exit(main())
