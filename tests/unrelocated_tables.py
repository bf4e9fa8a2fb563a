#!/usr/bin/env python3
# Tables that a start need not write take no load-time relocation: the
# loader of a position-independent executable writes every page that holds
# a pointer it must relocate, at every start, before main runs. Fails
# naming the objects whose names match the pattern and that hold a
# relocated word, and fails when fewer objects than given match (a rename
# would otherwise leave nothing checked).
#
#   python3 tests/unrelocated_tables.py <executable> <name pattern> <at least>
import bisect
import re
import struct
import sys

from elf_file import ElfFile


def relocated_words(elf):
    """The addresses the dynamic relocations write (RELA and packed RELR)."""
    data = elf.data
    out = []
    for h in elf.headers:
        name = elf.section_name(h)
        offset, size = h[4], h[5]
        if name.startswith(".rela"):
            out += [struct.unpack_from("<Q", data, at)[0] for at in range(offset, offset + size, 24)]
        elif name == ".relr.dyn":
            where = 0
            for at in range(offset, offset + size, 8):
                entry, = struct.unpack_from("<Q", data, at)
                if entry & 1 == 0:
                    out.append(entry)
                    where = entry + 8
                else:
                    bits = entry >> 1
                    out += [where + 8 * i for i in range(63) if bits >> i & 1]
                    where += 63 * 8
    return sorted(out)


def main():
    path, pattern, least = sys.argv[1], re.compile(sys.argv[2]), int(sys.argv[3])
    elf = ElfFile(path)
    if ".symtab" not in elf.by_name:
        sys.exit(f"{path} has no symbol table")
    words = relocated_words(elf)
    matched = 0
    relocated = []
    for text, _, value, size in elf.objects():
        if not pattern.search(text):
            continue
        matched += 1
        inside = bisect.bisect_left(words, value + size) - bisect.bisect_left(words, value)
        if inside:
            relocated.append(f"  {text} ({size} bytes, {inside} relocated words)")
    if matched < least:
        sys.exit(f"{path}: {matched} objects match {pattern.pattern}, fewer than {least}")
    if relocated:
        lines = [f"{path}: {len(relocated)} of {matched} objects matching {pattern.pattern} are relocated:"]
        sys.exit("\n".join(lines + relocated[:8]))
    print(f"{matched} objects matching {pattern.pattern} take no relocation")


if __name__ == "__main__":
    main()
