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


def relocated_words(data, headers, section_name):
    """The addresses the dynamic relocations write (RELA and packed RELR)."""
    out = []
    for h in headers:
        name = section_name(h)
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
    with open(path, "rb") as f:
        data = f.read()
    if data[:4] != b"\x7fELF" or data[4] != 2 or data[5] != 1:
        sys.exit("not a 64-bit little-endian ELF file")
    shoff, = struct.unpack_from("<Q", data, 0x28)
    shentsize, shnum, shstrndx = struct.unpack_from("<HHH", data, 0x3A)
    headers = [struct.unpack_from("<IIQQQQIIQQ", data, shoff + i * shentsize) for i in range(shnum)]
    names_at = headers[shstrndx][4]

    def section_name(h):
        start = names_at + h[0]
        return data[start:data.index(b"\0", start)].decode()

    by_name = {section_name(h): h for h in headers}
    if ".symtab" not in by_name:
        sys.exit(f"{path} has no symbol table")
    words = relocated_words(data, headers, section_name)
    symtab, strtab = by_name[".symtab"], by_name[".strtab"]
    matched = 0
    relocated = []
    for at in range(symtab[4], symtab[4] + symtab[5], 24):
        name, info, _, shndx, value, size = struct.unpack_from("<IBBHQQ", data, at)
        if info & 0xF != 1 or size == 0 or shndx == 0 or shndx >= len(headers):  # objects only
            continue
        start = strtab[4] + name
        text = data[start:data.index(b"\0", start)].decode(errors="replace")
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
