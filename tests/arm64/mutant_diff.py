#!/usr/bin/env python3
"""Runs mutants of real scripts through the x86-64 and the AArch64 engine
and reports where the two disagree.

The scripts are the suite's script cases (tests/scripts/*.case), the
examples' cases that CMake made in the build folder and the bench
programs of bench/script_peers.py (at small sizes). Each mutant changes one
to three places of a case's script in ways that keep it a program more
often than flipped bytes do: literals set to edge values, an operator
swapped for one of its kind, a declaration's type swapped, a loop's bound
moved, a statement duplicated, deleted or swapped with its neighbour, a
cast added, an operand nested into a deep expression, locals and
parameters added, a break or continue put into a loop (or one turned
into the other), a position or length argument of a string or array
built-in set to a boundary value, two members of a class swapped, a
statement moved into another function, a statement wrapped in a try. Both engines run each mutant in fresh folders; their
standard output, error stream (masked as the case runner masks it) and
exit status are compared. A case whose unmutated script already differs,
or gives another output on a second x86-64 run, is left out.

  python3 tests/arm64/mutant_diff.py --out DIR [--mutants N] [--seed S]
      [--first K] [--jobs J] [--only REGEX] [--asan build-asan/bin/zav [--no-arm]]
      [--x86 ZAV] [--arm ZAV] [--replay N]

Every mutant that differs, and differs the same way on a second run of
each engine, is kept under DIR/diff/<n>/ (its files, both engines'
streams and what was mutated; one whose output changes from run to run
under DIR/unsteady/<n>/); with --asan each mutant that the
x86-64 engine compiles is also run under the sanitizer engine, and its
findings are kept under DIR/asan/<n>/. A mutant is named by the seed and
its number: the same seed and number make the same mutant again
(--replay N).
"""
import argparse
import concurrent.futures
import json
import os
import random
import re
import resource
import shutil
import subprocess
import sys
import threading

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

# ---------------------------------------------------------------- cases


class Case:
    def __init__(self, name):
        self.name = name
        self.files = []  # (name, bytes)
        self.args = []
        self.env = []
        self.stdin = None
        self.cwd = ""
        self.cpu = 0
        self.nofile = 0
        self.runs = 1


def parse_case(path, name):
    """The case file's blocks, or None where it needs what this tool does
    not give (per-run arguments, a memory cap)."""
    c = Case(name)
    folder = os.path.dirname(path)
    block = None
    with open(path, "rb") as f:
        lines = f.read().decode("utf-8", "surrogateescape").split("\n")
    if lines and lines[-1] == "":
        lines.pop()
    blocks = []
    for line in lines:
        if line.startswith("--- "):
            head = line[4:]
            drop = head.endswith(" -n")
            if drop:
                head = head[:-3]
            text = None
            if " < " in head:
                head, source = head.split(" < ", 1)
                source = os.path.join(folder, source)
                try:
                    with open(source, "rb") as s:
                        text = s.read().decode("utf-8", "surrogateescape")
                except OSError:
                    return None
            kind, _, bname = head.partition(" ")
            block = [kind, bname, [] if text is None else text, drop]
            blocks.append(block)
            continue
        if block is not None:
            if isinstance(block[2], str):
                return None
            block[2].append(line)
            continue
        if not line or line.startswith("#"):
            continue
        key, _, value = line.partition(": ")
        if key == "memory":
            return None
        if key == "cwd":
            c.cwd = value
        elif key == "cpu":
            c.cpu = int(value)
        elif key == "nofile":
            c.nofile = int(value)
        elif key == "runs":
            c.runs = int(value)
    for kind, bname, text, drop in blocks:
        if not isinstance(text, str):
            text = "".join(l + "\n" for l in text)
            if drop and text:
                text = text[:-1]
        if kind == "args":
            if bname:
                return None
            c.args += text.split("\n")[:-1] if text.endswith("\n") else text.split("\n")
        elif kind == "env":
            c.env += [l for l in text.split("\n") if l]
        elif kind == "stdin":
            c.stdin = text.encode("utf-8", "surrogateescape")
        elif kind == "file":
            c.files.append((bname, text))
    if not any(n.endswith(".zav") for n, _ in c.files):
        return None
    return c


def listed_cases():
    left = set()
    for listing in ("target_specific.txt", "differences.txt", "qemu_user.txt"):
        with open(os.path.join(ROOT, "tests", "arm64", listing)) as f:
            for line in f:
                if re.match("[a-z]", line):
                    left.add(line.split()[0])
    return left


# Small sizes for the bench programs: each runs in a moment under qemu.
BENCH_SIZES = {"N_LOOP": 3000, "N_FIB": 12, "N_CALLS": 2000, "N_STR": 50, "N_ARR": 500, "N_FUNCS": 20,
               "N_APPENDS": 300, "N_APPENDS_SHORT": 100, "N_BUILD": 50, "N_TREES": 2, "N_DTORS": 50,
               "N_LOCAL_CALLS": 2, "N_EIGHT": 20, "N_DISPATCH": 500, "N_SIEVE": 300, "N_MAT": 6,
               "N_BODY_STEPS": 50}


def bench_cases():
    path = os.path.join(ROOT, "bench", "script_peers.py")
    with open(path) as f:
        text = f.read()
    for name, value in BENCH_SIZES.items():
        text = re.sub(r"(?m)^%s = [0-9_]+" % name, "%s = %d" % (name, value), text)
    text = text.split("\ndef timed(", 1)[0]
    sys.path.insert(0, os.path.join(ROOT, "bench"))
    space = {"__name__": "script_peers_small"}
    try:
        exec(compile(text, path, "exec"), space)
    except Exception as e:  # the bench's own imports missing: go on without it
        print("bench programs left out: %s" % e, file=sys.stderr)
        return []
    out = []
    for name, twins in space.get("PROGRAMS", {}).items():
        if "zav" not in twins:
            continue
        c = Case("bench." + re.sub(r"[^a-z0-9]+", "_", name.lower()).strip("_"))
        c.files = [("main.zav", twins["zav"])]
        c.args = ["-quiet", "main.zav"]
        out.append(c)
    return out


def all_cases(build):
    left = listed_cases()
    cases = []
    folder = os.path.join(ROOT, "tests", "scripts")
    for f in sorted(os.listdir(folder)):
        if f.endswith(".case") and "script." + f[:-5] not in left:
            c = parse_case(os.path.join(folder, f), "script." + f[:-5])
            if c:
                cases.append(c)
    for prefix in ("example", "guide", "library"):
        folder = os.path.join(build, "tests", "examples", prefix)
        if os.path.isdir(folder):
            for f in sorted(os.listdir(folder)):
                if f.endswith(".case") and prefix + "." + f[:-5] not in left:
                    c = parse_case(os.path.join(folder, f), prefix + "." + f[:-5])
                    if c:
                        cases.append(c)
    return cases + bench_cases()


# ---------------------------------------------------------------- mutation

TOKEN = re.compile(r"""
  (?P<comment>//[^\n]*|/\*.*?\*/)
 |(?P<str>"(?:\\.|[^"\\\n])*"|'(?:\\.|[^'\\\n])*')
 |(?P<num>0[xX][0-9a-fA-F]+|(?:[0-9]+\.[0-9]*|\.[0-9]+|[0-9]+)(?:[eE][+-]?[0-9]+)?)
 |(?P<ident>[A-Za-z_][A-Za-z_0-9]*)
 |(?P<op><<=|>>=|\+\+|--|&&|\|\||==|!=|<=|>=|<<|>>|\+=|-=|\*=|/=|%=|&=|\|=|\^=|->|::|[-+*/%<>=!&|^~?:;,.(){}\[\]])
 |(?P<ws>\s+)
 |(?P<other>.)
""", re.S | re.X)


def tokens(text):
    out = []
    directive = False
    for m in TOKEN.finditer(text):
        kind = m.lastgroup
        t = m.group()
        if kind == "other" and t == "#" and (not out or "\n" in out[-1][1] or out[-1][0] == "nl"):
            directive = True
        if kind == "ws" and "\n" in t:
            directive = False
        out.append(["dir" if directive and kind != "ws" else kind, t])
    return out


def text_of(toks):
    return "".join(t for _, t in toks)


INT_EDGES = ["0", "1", "(-1)", "2", "3", "7", "31", "32", "63", "64", "255", "256", "65535", "65536",
             "2147483647", "2147483648", "(-2147483648)", "(-2147483649)", "4294967295", "4294967296",
             "9223372036854775807", "(-9223372036854775807 - 1)", "(-2)", "1000", "(-7)"]
FLOAT_EDGES = ["0.0", "(-0.0)", "1.0", "0.5", "(-1.5)", "2.5", "1e308", "1.7976931348623157e308",
               "4.9e-324", "2.2250738585072014e-308", "1e-310", "(1e308 * 10.0)", "(0.0 / 0.0)",
               "((1e308 * 10.0) - (1e308 * 10.0))", "2147483648.0", "(-2147483649.0)", "9.3e18",
               "(-9.3e18)", "4294967296.5", "1e15", "0.1", "123456789.987654321"]
OP_KINDS = [["+", "-", "*", "/", "%"], ["&", "|", "^"], ["<<", ">>"], ["<", ">", "<=", ">=", "==", "!="],
            ["&&", "||"], ["+=", "-=", "*=", "/=", "%=", "&=", "|=", "^=", "<<=", ">>="], ["++", "--"],
            ["+", "-", "*", "/", "%", "&", "|", "^", "<<", ">>"]]
TYPES = ["int", "double", "float", "string", "int64", "variant", "bool", "BYTE", "WORD", "DWORD"]
CASTS = ["(int)", "(double)", "(float)", "(int64)", "(string)", "(BYTE)", "(DWORD)"]
KEYWORDS = set(TYPES) | {"if", "else", "for", "while", "do", "return", "switch", "case", "break", "continue",
                         "class", "void", "new", "delete", "print", "try", "catch", "true", "false", "NULL",
                         "default", "struct", "this", "const", "static", "sizeof", "public", "private",
                         "virtual", "vector", "object", "thread", "shared", "goto", "asm", "import",
                         "native", "function", "throw", "char", "unsigned", "long", "short", "uint"}


def code_at(toks, kinds):
    return [i for i, (k, _) in enumerate(toks) if k in kinds]


def prev_code(toks, i):
    i -= 1
    while i >= 0 and toks[i][0] in ("ws", "comment"):
        i -= 1
    return i


def next_code(toks, i):
    i += 1
    while i < len(toks) and toks[i][0] in ("ws", "comment"):
        i += 1
    return i


def tok(toks, i):
    return toks[i][1] if 0 <= i < len(toks) else ""


def is_float(t):
    return not t.lower().startswith("0x") and ("." in t or "e" in t.lower())


def operands(toks):
    """Plain variables read in an expression: an identifier after an
    operator or an opening bracket, not called, indexed, assigned or
    declared."""
    out = []
    for i in code_at(toks, ("ident",)):
        t = toks[i][1]
        if t in KEYWORDS:
            continue
        p, n = tok(toks, prev_code(toks, i)), tok(toks, next_code(toks, i))
        if p not in ("=", "+", "-", "*", "/", "%", "(", "[", ",", "<", ">", "<=", ">=", "==", "!=", "&", "|",
                     "^", "<<", ">>", "return", "+=", "-=", "*=", "&&", "||", "?", ":", "print"):
            continue
        if n in ("(", "[", ".", "=", "++", "--", "->", "::", "+=", "-=", "*=", "/=", "%=", "&=", "|=", "^="):
            continue
        out.append(i)
    return out


def m_int(toks, rng):
    sites = [i for i in code_at(toks, ("num",)) if not is_float(toks[i][1])]
    if not sites:
        return None
    i = rng.choice(sites)
    old = toks[i][1]
    pick = rng.random()
    if pick < 0.7:
        toks[i][1] = rng.choice(INT_EDGES)
    elif pick < 0.85:
        v = int(old, 0) if not old.startswith("0") or old.lower().startswith("0x") or old == "0" else int(old)
        toks[i][1] = str(v + rng.choice([-1, 1, 2])) if v > 0 else "1"
    else:
        toks[i][1] = old + ".0" if not old.lower().startswith("0x") else old
    return "int %s -> %s" % (old, toks[i][1])


def m_float(toks, rng):
    sites = [i for i in code_at(toks, ("num",)) if is_float(toks[i][1])]
    if not sites:
        return None
    i = rng.choice(sites)
    old = toks[i][1]
    toks[i][1] = rng.choice(FLOAT_EDGES)
    return "float %s -> %s" % (old, toks[i][1])


def m_op(toks, rng):
    sites = []
    for i in code_at(toks, ("op",)):
        for kind in OP_KINDS:
            if toks[i][1] in kind:
                sites.append((i, kind))
    if not sites:
        return None
    i, kind = rng.choice(sites)
    old = toks[i][1]
    toks[i][1] = rng.choice([o for o in kind if o != old])
    return "op %s -> %s" % (old, toks[i][1])


def m_type(toks, rng):
    sites = [i for i in code_at(toks, ("ident",))
             if toks[i][1] in TYPES and toks[next_code(toks, i)][0:1] == ["ident"]
             if next_code(toks, i) < len(toks)]
    if not sites:
        return None
    i = rng.choice(sites)
    old = toks[i][1]
    toks[i][1] = rng.choice([t for t in TYPES if t != old])
    return "type %s -> %s" % (old, toks[i][1])


def m_loop(toks, rng):
    fors = [i for i in code_at(toks, ("ident",)) if toks[i][1] in ("for", "while")]
    if not fors:
        return None
    i = rng.choice(fors)
    j = next_code(toks, i)
    if tok(toks, j) != "(":
        return None
    depth, k = 0, j
    while k < len(toks):
        if toks[k][1] == "(":
            depth += 1
        elif toks[k][1] == ")":
            depth -= 1
            if depth == 0:
                break
        k += 1
    inner = toks[j:k + 1]
    what = rng.choice([m_int, m_op, m_int])(inner, rng)
    if what is None:
        return None
    toks[j:k + 1] = inner
    return "loop " + what


def statement_lines(lines):
    return [i for i, l in enumerate(lines)
            if l.strip().endswith(";") and "{" not in l and "}" not in l and not l.strip().startswith("#")
            and not l.strip().startswith("for") and not l.strip().startswith("//") and '"' not in l.split(";")[-1]]


def m_lines(text, rng):
    lines = text.split("\n")
    sites = statement_lines(lines)
    if not sites:
        return None, None
    i = rng.choice(sites)
    pick = rng.random()
    if pick < 0.4:
        lines.insert(i, lines[i])
        what = "duplicate line %d" % (i + 1)
    elif pick < 0.7:
        what = "delete line %d: %s" % (i + 1, lines[i].strip())
        del lines[i]
    else:
        if i + 1 not in sites:
            return None, None
        lines[i], lines[i + 1] = lines[i + 1], lines[i]
        what = "swap lines %d and %d" % (i + 1, i + 2)
    return "\n".join(lines), what


def m_cast(toks, rng):
    sites = operands(toks) + [i for i in code_at(toks, ("num",))
                              if tok(toks, prev_code(toks, i)) in ("=", "+", "-", "*", "(", ",", "return")]
    if not sites:
        return None
    i = rng.choice(sites)
    cast = rng.choice(CASTS)
    toks[i][1] = cast + toks[i][1]
    return "cast %s at %s" % (cast, toks[i][1])


def deep(rng, leaf, depth):
    if depth == 0 or rng.random() < 0.15:
        return leaf if rng.random() < 0.6 else str(rng.choice([1, 2, 3, 5, 7, 11, 255, 1000]))
    op = rng.choice(["+", "-", "*", "+", "-", "&", "|", "^"])
    return "(%s %s %s)" % (deep(rng, leaf, depth - 1), op, deep(rng, leaf, depth - 1))


def m_nest(toks, rng):
    sites = operands(toks)
    if not sites:
        return None
    i = rng.choice(sites)
    old = toks[i][1]
    if rng.random() < 0.5:
        # The same value, through a wide tree: every leaf is live at once.
        n = rng.choice([4, 8, 12, 16])
        parts = ["(%s + %d)" % (old, k) for k in range(n)]
        toks[i][1] = "((%s - (%d * %s)) - %d)" % (" + ".join(parts), n - 1, old, sum(range(n)))
    else:
        toks[i][1] = deep(rng, old, rng.choice([3, 4, 5]))
    return "nest %s" % old


def m_locals(toks, rng):
    sites = [i for i in code_at(toks, ("op",)) if toks[i][1] == "{" and tok(toks, prev_code(toks, i)) == ")"]
    if not sites:
        return None
    i = rng.choice(sites)
    n = rng.choice([2, 5, 9, 17])
    decls = []
    for k in range(n):
        t = rng.choice(["int", "int", "double", "string", "int64"])
        v = {"int": str(k * 3 + 1), "int64": str(k * 1000000007), "double": "%d.25" % k,
             "string": '"z%d"' % k}[t]
        decls.append("%s zq%d = %s;" % (t, k, v))
    sums = " + ".join("zq%d" % k for k in range(n) if decls[k].startswith("int "))
    if sums:
        decls.append('if ((%s) == -12345) print "zq";' % sums)
    toks[i][1] = "{ " + " ".join(decls) + " "
    return "locals %d" % n


def m_params(toks, rng):
    """A function gets more int parameters, its calls more arguments."""
    funcs = []
    depth = 0
    for i, (k, t) in enumerate(toks):
        if t == "{":
            depth += 1
        elif t == "}":
            depth -= 1
        elif k == "ident" and depth == 0 and t not in KEYWORDS:
            p = prev_code(toks, i)
            n = next_code(toks, i)
            if tok(toks, p) in TYPES + ["void"] and tok(toks, n) == "(":
                funcs.append((i, t))
    if not funcs:
        return None
    site, name = rng.choice(funcs)
    n = rng.choice([1, 2, 4, 7])
    extra_types = [rng.choice(["int", "int", "double", "int64"]) for _ in range(n)]

    def close_of(open_at):
        depth, k = 0, open_at
        while k < len(toks):
            if toks[k][1] == "(":
                depth += 1
            elif toks[k][1] == ")":
                depth -= 1
                if depth == 0:
                    return k
            k += 1
        return None

    for i in reversed(range(len(toks))):
        if toks[i][0] != "ident" or toks[i][1] != name:
            continue
        o = next_code(toks, i)
        if tok(toks, o) != "(":
            continue
        if tok(toks, prev_code(toks, i)) == ".":
            continue
        c = close_of(o)
        if c is None:
            return None
        empty = next_code(toks, o) == c
        if i == site:
            body = next_code(toks, c)
            if tok(toks, body) != "{":
                return None
            toks[body][1] = "{ " + " ".join("zqp%d = zqp%d + %d;" % (k, k, k + 1) for k in range(n)) + " "
            params = ", ".join("%s zqp%d" % (extra_types[k], k) for k in range(n))
        else:
            params = ", ".join(str(k * 7 + 3) for k in range(n))
        if not empty:
            params = ", " + params
        toks[c][1] = params + ")"
    return "params %s +%d" % (name, n)


BUILTIN_EDGES = ["-1", "0", "1", "(-2147483648)", "2147483647", "4294967296", "9223372036854775807",
                 "(-9223372036854775807 - 1)", "65536"]
# Built-ins of strings and arrays whose arguments after the first are
# positions, lengths or counts.
BOUNDED_BUILTINS = {"substr", "s_Get", "s_Byte", "StrToChar", "explode", "strlen", "left", "right", "mid",
                    "s_Find", "s_Insert", "s_Delete", "apush", "aremove", "ainsert", "asize", "StrPos"}


def close_paren(toks, open_at):
    depth, k = 0, open_at
    while k < len(toks):
        if toks[k][1] in ("(", "["):
            depth += 1
        elif toks[k][1] in (")", "]"):
            depth -= 1
            if depth == 0:
                return k
        k += 1
    return None


def parens_after(toks, i):
    """The positions of the "(" that follows token i and of its ")", or None
    when no closed pair follows it."""
    o = next_code(toks, i)
    if tok(toks, o) != "(":
        return None
    c = close_paren(toks, o)
    return None if c is None else (o, c)


def m_builtin(toks, rng):
    """An argument after the first of a string or array built-in set to a
    boundary value (a negative position, a length past the end)."""
    sites = []
    for i in code_at(toks, ("ident",)):
        if toks[i][1] not in BOUNDED_BUILTINS:
            continue
        pair = parens_after(toks, i)
        if pair is None:
            continue
        o, c = pair
        depth, starts = 0, []
        for k in range(o + 1, c):
            t = toks[k][1]
            if t in ("(", "["):
                depth += 1
            elif t in (")", "]"):
                depth -= 1
            elif t == "," and depth == 0:
                starts.append(k)
        ends = starts[1:] + [c]
        for a, b in zip(starts, ends):
            sites.append((a, b, toks[i][1]))
    if not sites:
        return None
    a, b, name = rng.choice(sites)
    edge = rng.choice(BUILTIN_EDGES)
    toks[a + 1:b] = [["num", " " + edge]]
    return "builtin %s argument -> %s" % (name, edge)


def m_flow(toks, rng):
    """A loop body gets a break or continue, guarded or not, at its start or
    its end; or a break becomes a continue and back."""
    swaps = [i for i in code_at(toks, ("ident",)) if toks[i][1] in ("break", "continue")]
    if swaps and rng.random() < 0.3:
        i = rng.choice(swaps)
        old = toks[i][1]
        toks[i][1] = "continue" if old == "break" else "break"
        return "flow %s -> %s" % (old, toks[i][1])
    loops = []
    for i in code_at(toks, ("ident",)):
        if toks[i][1] not in ("for", "while"):
            continue
        pair = parens_after(toks, i)
        if pair is None:
            continue
        b = next_code(toks, pair[1])
        if tok(toks, b) == "{":
            loops.append((b, toks[i][1]))
    if not loops:
        return None
    b, kind = rng.choice(loops)
    # A continue ahead of a while loop's own step would never end it.
    word = rng.choice(["break", "continue"]) if kind == "for" else "break"
    guard = rng.choice(["", "if (%s) " % rng.choice(["1", "0", "true"])])
    toks[b][1] = "{ %s%s; " % (guard, word)
    return "flow %s%s at a loop's start" % (guard, word)


def m_members(text, rng):
    """Two neighbouring member declarations of a class swap places."""
    lines = text.split("\n")
    sites = []
    depth, in_class = 0, False
    for i, l in enumerate(lines):
        s = l.strip()
        if depth == 0 and (s.startswith("class ") or s.startswith("struct ")):
            in_class = True
        if in_class and depth == 1 and s.endswith(";") and "(" not in s and "{" not in s and "}" not in s:
            sites.append(i)
        depth += l.count("{") - l.count("}")
        if depth == 0 and "}" in l:
            in_class = False
    pairs = [i for i in sites if i + 1 in sites]
    if not pairs:
        return None, None
    i = rng.choice(pairs)
    lines[i], lines[i + 1] = lines[i + 1], lines[i]
    return "\n".join(lines), "members swap lines %d and %d" % (i + 1, i + 2)


def m_move(text, rng):
    """A statement of one function moves to the start of another's body."""
    lines = text.split("\n")
    bodies = []  # (line of the opening brace of a function body, its statement lines)
    depth, current = 0, None
    for i, l in enumerate(lines):
        s = l.strip()
        if depth == 0 and s == "{" and i > 0 and lines[i - 1].rstrip().endswith(")"):
            current = (i, [])
            bodies.append(current)
        elif current is not None and depth == 1 and s.endswith(";") and "{" not in s and "}" not in s:
            current[1].append(i)
        depth += l.count("{") - l.count("}")
        if depth == 0:
            current = None
    donors = [b for b in bodies if b[1]]
    if len(bodies) < 2 or not donors:
        return None, None
    src = rng.choice(donors)
    dst = rng.choice([b for b in bodies if b is not src])
    i = rng.choice(src[1])
    line = lines[i]
    del lines[i]
    at = dst[0] + 1 if dst[0] < i else dst[0]
    lines.insert(at, line)
    return "\n".join(lines), "move line %d into the function at line %d" % (i + 1, dst[0] + 1)


def m_try(text, rng):
    """A statement is wrapped in a try with a catch that prints, or the
    statements of a function body are."""
    lines = text.split("\n")
    sites = [i for i in statement_lines(lines) if lines[i].startswith("   ") or not lines[i].startswith(" ")]
    if not sites:
        return None, None
    i = rng.choice(sites)
    lines[i] = 'try { %s } catch { print "caught\\n"; }' % lines[i].strip()
    return "\n".join(lines), "try around line %d" % (i + 1)


TOKEN_MUTATIONS = [m_int, m_int, m_float, m_op, m_op, m_type, m_loop, m_cast, m_nest, m_nest, m_locals,
                   m_params, m_builtin, m_flow]
TEXT_MUTATIONS = [m_lines, m_lines, m_members, m_move, m_try]


def mutate(text, rng):
    done = []
    for _ in range(rng.choice([1, 1, 2, 3])):
        for _try in range(8):
            if rng.random() < 0.2:
                new, what = rng.choice(TEXT_MUTATIONS)(text, rng)
                if new is not None:
                    text = new
                    done.append(what)
                    break
                continue
            toks = tokens(text)
            what = rng.choice(TOKEN_MUTATIONS)(toks, rng)
            if what is not None:
                text = text_of(toks)
                done.append(what)
                break
    return text, done


# ---------------------------------------------------------------- running

MASKS = [
    (re.compile(r"(Compilation (started|finished), )[0-9]{2,}:[0-9]{2,}:[0-9]{2,}"), r"\1@TIME@"),
    (re.compile(r"((phase|summary):)([0-9]+ (hr|min), )*[0-9]+ sec,[0-9]+ ms"), r"\1@ELAPSED@"),
    (re.compile(r"(MainCodeOff  )[0-9a-fA-F]+"), r"\1@ADDR@"),
    (re.compile(r"0x[0-9a-fA-F]+"), "0x@HEX@"),
    (re.compile(r"\b(tid|pid)([= ])-?[0-9]+"), r"\1\2@ID@"),
    (re.compile(r"(PgAllocated: )[0-9]+"), r"\1@N@"),
    (re.compile(r"(?m)^([0-9a-fA-F]{2} )+$"), "@BYTES@"),
    (re.compile(r"\bDw=-?[0-9]+"), "Dw=@N@"),
]


def mask(data, folder):
    text = data.decode("utf-8", "replace").replace(folder, "@TMP@")
    for rx, to in MASKS:
        text = rx.sub(to, text)
    return text


def run(engine, case, files, folder, timeout, asan=False):
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    for name, text in files:
        path = os.path.join(folder, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(text.replace("@TMP@", folder).replace("@SRC@", folder).encode("utf-8", "surrogateescape"))
    env = {k: v for k, v in os.environ.items() if not k.startswith("ZAV_")}
    for line in case.env:
        k, _, v = line.partition("=")
        env[k] = v.replace("@TMP@", folder)
    if asan:
        env["ASAN_OPTIONS"] = ("detect_leaks=0:handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_abort=0:"
                               "allow_user_segv_handler=1:halt_on_error=1")
        env["UBSAN_OPTIONS"] = "halt_on_error=1:print_stacktrace=1:suppressions=%s" % os.path.join(
            ROOT, "tools", "sanitizer", "ubsan.supp")
    args = [a.replace("@TMP@", folder) for a in case.args]
    cwd = os.path.join(folder, case.cwd) if case.cwd else folder
    os.makedirs(cwd, exist_ok=True)

    def limits():
        os.setsid()
        if case.nofile:
            resource.setrlimit(resource.RLIMIT_NOFILE, (case.nofile, case.nofile))

    out, err, codes = b"", b"", []
    for _ in range(case.runs):
        try:
            p = subprocess.run(engine + args, cwd=cwd, env=env, input=case.stdin or b"",
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=timeout,
                               preexec_fn=limits)
        except subprocess.TimeoutExpired as e:
            return None
        out += p.stdout
        err += p.stderr
        codes.append(p.returncode)
    return {"stdout": mask(out, folder), "stderr": mask(err, folder), "exit": codes}


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--x86", default=os.path.join(ROOT, "build", "bin", "zav"))
    ap.add_argument("--arm", default=os.path.join(ROOT, "build-arm64", "bin", "zav"))
    ap.add_argument("--build", default=os.path.join(ROOT, "build"))
    ap.add_argument("--asan", default=None, help="the sanitizer engine, to run each mutant that compiles")
    ap.add_argument("--no-arm", action="store_true", help="the sanitizer runs alone, no comparison")
    ap.add_argument("--out", required=True)
    ap.add_argument("--mutants", type=int, default=500)
    ap.add_argument("--first", type=int, default=0, help="the number of the first mutant")
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--jobs", type=int, default=6)
    ap.add_argument("--only", default=None, help="cases whose name matches")
    ap.add_argument("--replay", type=int, default=None, help="make mutant N again and run it")
    ap.add_argument("--timeout", type=float, default=20.0, help="seconds an x86-64 run may take")
    a = ap.parse_args()
    a.x86, a.arm, a.out = os.path.abspath(a.x86), os.path.abspath(a.arm), os.path.abspath(a.out)
    if a.asan:
        a.asan = os.path.abspath(a.asan)

    x86 = [a.x86]
    arm = ["qemu-aarch64-static", "-L", "/", a.arm]
    asan = [a.asan] if a.asan else None
    os.makedirs(a.out, exist_ok=True)
    work = os.path.join(a.out, "run")
    cases = all_cases(a.build)
    if a.only:
        cases = [c for c in cases if re.search(a.only, c.name)]

    # The unmutated scripts first: a case the engines already disagree on,
    # or one whose output changes from run to run, tells nothing.
    base_file = os.path.join(a.out, "baseline.json")
    base = {}
    if os.path.exists(base_file):
        with open(base_file) as f:
            base = json.load(f)
    todo = [c for c in cases if c.name not in base]

    def baseline(c):
        r1 = run(x86, c, c.files, os.path.join(work, "b-" + c.name + "-x1"), a.timeout)
        r2 = run(x86, c, c.files, os.path.join(work, "b-" + c.name + "-x2"), a.timeout)
        r3 = r1 if a.no_arm else run(arm, c, c.files, os.path.join(work, "b-" + c.name + "-a"), a.timeout * 6)
        for d in ("x1", "x2", "a"):
            shutil.rmtree(os.path.join(work, "b-" + c.name + "-" + d), ignore_errors=True)
        if r1 is None or r2 is None or r3 is None:
            return c.name, "timeout"
        if r1 != r2:
            return c.name, "unsteady"
        if r1 != r3:
            return c.name, "differs"
        return c.name, "ok"

    with concurrent.futures.ThreadPoolExecutor(a.jobs) as pool:
        for name, verdict in pool.map(baseline, todo):
            base[name] = verdict
    with open(base_file, "w") as f:
        json.dump(base, f, indent=0, sort_keys=True)
    usable = [c for c in cases if base.get(c.name) == "ok"]
    print("cases: %d, usable: %d (%s)" % (len(cases), len(usable), ", ".join(
        "%s %d" % (v, sum(1 for c in cases if base.get(c.name) == v)) for v in ("unsteady", "differs", "timeout"))),
        flush=True)
    usable.sort(key=lambda c: c.name)

    counts = {"ran": 0, "compiled": 0, "same": 0, "differ": 0, "timeout": 0, "asan": 0, "failed": 0, "unsteady": 0}
    lock = threading.Lock()

    def one(n):
        rng = random.Random("%d/%d" % (a.seed, n))
        c = rng.choice(usable)
        target = rng.choice([i for i, (name, _) in enumerate(c.files) if name.endswith(".zav")])
        text, done = mutate(c.files[target][1], rng)
        files = list(c.files)
        files[target] = (files[target][0], text)
        rx = run(x86, c, files, os.path.join(work, "%d-x" % n), a.timeout)
        if rx is None:
            with lock:
                counts["timeout"] += 1
            shutil.rmtree(os.path.join(work, "%d-x" % n), ignore_errors=True)
            return
        compiled = "Compilation unsuccesful" not in rx["stderr"]
        ra = rx if a.no_arm else run(arm, c, files, os.path.join(work, "%d-a" % n), a.timeout * 6)
        finding = None
        if asan and compiled:
            rs = run(asan, c, files, os.path.join(work, "%d-s" % n), a.timeout * 4, asan=True)
            if rs is not None and re.search(r"ERROR: AddressSanitizer|runtime error:|ERROR: LeakSanitizer",
                                            rs["stderr"]):
                finding = rs
        # A difference is kept only where each engine gives it again: a
        # mutant that made a race of its threads, or reads memory that no
        # variable owns, gives another output on the next run.
        unsteady = False
        if ra is not None and ra != rx and not a.no_arm:
            unsteady = (run(x86, c, files, os.path.join(work, "%d-x" % n), a.timeout) != rx or
                        run(arm, c, files, os.path.join(work, "%d-a" % n), a.timeout * 6) != ra)
        for d in ("x", "a", "s"):
            shutil.rmtree(os.path.join(work, "%d-%s" % (n, d)), ignore_errors=True)
        record = {"case": c.name, "file": files[target][0], "seed": a.seed, "n": n, "mutations": done}

        def keep(kind, streams):
            folder = os.path.join(a.out, kind, str(n))
            os.makedirs(folder, exist_ok=True)
            for name, t in files:
                path = os.path.join(folder, "files", name)
                os.makedirs(os.path.dirname(path), exist_ok=True)
                with open(path, "w", encoding="utf-8", errors="surrogateescape") as f:
                    f.write(t)
            with open(os.path.join(folder, "record.json"), "w") as f:
                json.dump(dict(record, **streams), f, indent=1)

        with lock:
            counts["ran"] += 1
            counts["compiled"] += compiled
            if ra is None:
                counts["timeout"] += 1
                keep("arm_timeout", {"x86": rx})
            elif ra == rx:
                counts["same"] += 1
            elif unsteady:
                counts["unsteady"] += 1
                keep("unsteady", {"x86": rx, "arm": ra})
            else:
                counts["differ"] += 1
                keep("diff", {"x86": rx, "arm": ra})
                print("differs: %d %s %s" % (n, c.name, done), flush=True)
            if finding:
                counts["asan"] += 1
                keep("asan", {"asan": finding})
                print("sanitizer: %d %s %s" % (n, c.name, done), flush=True)

    def guarded(n):
        try:
            one(n)
        except Exception as e:  # an engine gone or a folder not made: said, and the run goes on
            with lock:
                counts["failed"] += 1
            print("mutant %d not run: %s" % (n, e), flush=True)

    numbers = [a.replay] if a.replay is not None else range(a.first, a.first + a.mutants)
    with concurrent.futures.ThreadPoolExecutor(a.jobs) as pool:
        for k, _ in enumerate(pool.map(guarded, numbers)):
            if k % 200 == 199:
                print("progress %s" % counts, flush=True)
    print("result %s" % counts, flush=True)
    return 1 if counts["differ"] or counts["asan"] else 0


if __name__ == "__main__":
    sys.exit(main())
