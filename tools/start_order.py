#!/usr/bin/env python3
# Writes driver/start_order.ld, the lists of the code and data sections that
# a warm start touches (zav starting a script that does nothing from its
# image), which the link of zav lays out side by side at the head of the
# code, the constants, the data and the zeroed data: the start then maps
# them with a few page faults instead of one for every stretch of the 3 MB
# of code and every page of data it would touch here and there.
# Run by hand after a change to what a start runs (a missing or renamed
# function only falls back to its place among the rest of the code):
#
#   python3 tools/start_order.py [build]
#
# Needs valgrind (Debian package valgrind) and a built build/bin/zav. The
# engine is linked once more into a temporary folder with a link map, run
# once to make the script's image and once more under valgrind's lackey,
# which names every instruction and data address the start used; the input
# sections that hold them, in the map's order, make the lists (a few rounds:
# see main).
import bisect
import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
ORDER_FILE = os.path.join(ROOT, "driver", "start_order.ld")
HEAD = """/* The code and data sections that a warm start touches, each kind laid out
   together at the head of its part (an addition to the default link script).
   Written by tools/start_order.py: run it again after a change to what a
   start runs. */
"""
# The parts of the image that are ordered, with the output section each
# list goes before. The relocated constants (.data.rel.ro) are left out:
# the loader writes every page of them at each start.
PARTS = [(".text", ".text.start"), (".rodata", ".rodata.start"), (".data", ".data.start"), (".bss", ".bss.start")]


def part_lists(lists):
    """The link script text of every part's list."""
    text = HEAD
    for output, name in PARTS:
        text += f"SECTIONS\n{{\n  {name} :\n  {{\n"
        text += "".join(f"    {p}\n" for p in lists.get(output, []))
        text += f"  }}\n}}\nINSERT BEFORE {output};\n"
    return text


def link_command(build):
    """The command that links bin/zav, run in the build folder."""
    out = subprocess.run(["ninja", "-C", build, "-t", "commands", "bin/zav"], capture_output=True, text=True,
                         check=True).stdout.strip().splitlines()
    return out[-1]


def relink(build, work, order):
    """zav and its link map in work, linked with the lists of order."""
    command = link_command(build)
    words = shlex.split(command.replace(": && ", "", 1).split(" && :")[0])
    words = ["-Wl,-T," + order if w.endswith("start_order.ld") else w for w in words]
    at = words.index("-o")
    words[at + 1] = os.path.join(work, "zav")
    words.insert(at, "-Wl,-Map," + os.path.join(work, "zav.map"))
    subprocess.run(words, cwd=build, check=True)
    bin_dir = os.path.join(build, "bin")
    for name in os.listdir(bin_dir):
        target = os.path.join(work, name)
        if os.path.isdir(os.path.join(bin_dir, name)) and not os.path.exists(target):
            os.symlink(os.path.join(bin_dir, name), target)
    return os.path.join(work, "zav"), os.path.join(work, "zav.map")


def touched_addresses(zav, work):
    """The addresses of zav's image (as the link map gives them) that one
    warm start ran or read or wrote."""
    script = os.path.join(work, "start.zav")
    with open(script, "w") as f:
        f.write("int started = 1;\n")
    subprocess.run([zav, "-quiet", script], cwd=work, capture_output=True, check=True)
    out = os.path.join(work, "lackey.out")
    subprocess.run(["valgrind", "--tool=lackey", "--trace-mem=yes", "--log-file=" + out, zav, "-quiet", script],
                   cwd=work, capture_output=True, check=True)
    # Routines every start runs, by their addresses in the image.
    marks = {}
    listing = subprocess.run(["nm", zav], capture_output=True, text=True, check=True).stdout
    for line in listing.splitlines():
        words = line.split()
        if len(words) == 3 and words[2] in ("main", "_start", "DriverMain", "ProcessMain"):
            marks[words[2]] = int(words[0], 16)
    code = set()
    data = set()
    with open(out) as f:
        for line in f:
            if line.startswith("I  "):
                code.add(int(line[3:].split(",")[0], 16))
            elif line[:3] in (" L ", " S ", " M "):
                data.add(int(line[3:].split(",")[0], 16))
    # Where valgrind loaded the image: the one start that puts the entry of
    # each of those routines among the instructions run.
    main = marks["main"]
    bases = [b for b in sorted({a - main for a in code if (a - main) % 4096 == 0 and a >= main})
             if all(b + m in code for m in marks.values())]
    if len(bases) != 1:
        sys.exit(f"start_order: the image's place in the run is not clear ({len(bases)} candidates)")
    base = bases[0]
    return {a - base for a in code | data if a >= base}


def image_sections(map_file):
    """(address, size, section, file, output section) of every input
    section of the ordered parts."""
    sections = []
    output = None
    pending = None
    with open(map_file) as f:
        for line in f:
            if re.match(r"^[.\w]", line):
                output = line.split()[0]
            one = re.match(r"^ (\S+)\s+0x([0-9a-f]+)\s+0x([0-9a-f]+)\s+(\S.*)$", line)
            name_only = re.match(r"^ (\S+)\s*$", line)
            rest = re.match(r"^\s+0x([0-9a-f]+)\s+0x([0-9a-f]+)\s+(\S.*)$", line)
            if one:
                entry = (int(one.group(2), 16), int(one.group(3), 16), one.group(1), one.group(4).strip())
                pending = None
            elif name_only:
                pending = name_only.group(1)
                continue
            elif rest and pending is not None:
                entry = (int(rest.group(1), 16), int(rest.group(2), 16), pending, rest.group(3).strip())
                pending = None
            else:
                pending = None
                continue
            # A part's list lies in the part's own section before it.
            part = next((p for p, listed in PARTS if output in (p, listed)), None)
            if part is not None and entry[0] != 0 and entry[1] != 0:
                sections.append(entry + (part,))
    sections.sort()
    return sections


def pattern(section, file):
    """The link script's name of an input section; None for the C start
    files, which stay where the default script puts them. Merged strings
    and constants share one name in every file: the file's is named too."""
    if re.match(r"\.(text|rodata|data|bss)\.", section) and not re.match(r"\.rodata\.(str|cst)\d", section):
        return f"*({section})"
    member = re.match(r"(?:.*/)?([^/(]+)\(([^)]+)\)$", file)
    if member is None:
        return None
    return f"*{member.group(1)}:{member.group(2)}({section})"


def main():
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build"))
    if shutil.which("valgrind") is None:
        sys.exit("start_order: valgrind is needed")
    work = tempfile.mkdtemp(prefix="zav_order_")
    order = os.path.join(work, "order.ld")
    lists = {}
    sizes = {}
    try:
        # A string that several files hold lies once in the image, where
        # the first of them put it; once that file's strings have moved,
        # a start reads the next file's copy. So the lists are made anew
        # with what they have found so far until a start finds nothing new.
        for _ in range(6):
            with open(order, "w") as f:
                f.write(part_lists(lists))
            zav, map_file = relink(build, work, order)
            addresses = touched_addresses(zav, work)
            sections = image_sections(map_file)
            starts = [s[0] for s in sections]
            taken = set()
            for address in addresses:
                i = bisect.bisect_right(starts, address) - 1
                if i >= 0 and address < sections[i][0] + sections[i][1]:
                    taken.add(i)
            found = 0
            for i in sorted(taken):
                address, size, section, file, output = sections[i]
                p = pattern(section, file)
                if p is not None and p not in lists.setdefault(output, []):
                    lists[output].append(p)
                    sizes[output] = sizes.get(output, 0) + size
                    found += 1
            if found == 0:
                break
    finally:
        shutil.rmtree(work, ignore_errors=True)
    with open(ORDER_FILE, "w") as f:
        f.write(part_lists(lists))
    for output, _ in PARTS:
        print(f"{output}: {len(lists.get(output, []))} sections, {sizes.get(output, 0)} bytes")


if __name__ == "__main__":
    main()
