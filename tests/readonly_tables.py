#!/usr/bin/env python3
# Tables that a start need not write lie in read-only data: the loader of a
# position-independent executable writes every page that holds a pointer it
# must relocate, at every start, so a table of pointers to texts costs a
# page fault per page before main runs. Fails naming the objects whose
# names match the pattern but lie in a writable section, and fails when
# no object matches (a rename would otherwise leave nothing checked).
#
#   python3 tests/readonly_tables.py <executable> <name pattern> <at least>
import re
import struct
import sys

SHF_WRITE = 1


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
    symtab, strtab = by_name[".symtab"], by_name[".strtab"]
    matched = 0
    written = []
    for at in range(symtab[4], symtab[4] + symtab[5], 24):
        name, info, _, shndx, _, size = struct.unpack_from("<IBBHQQ", data, at)
        if info & 0xF != 1 or size == 0 or shndx == 0 or shndx >= len(headers):  # objects only
            continue
        start = strtab[4] + name
        text = data[start:data.index(b"\0", start)].decode(errors="replace")
        if not pattern.search(text):
            continue
        matched += 1
        if headers[shndx][2] & SHF_WRITE:
            written.append(f"  {text} ({size} bytes in {section_name(headers[shndx])})")
    if matched < least:
        sys.exit(f"{path}: {matched} objects match {pattern.pattern}, fewer than {least}")
    if written:
        lines = [f"{path}: {len(written)} of {matched} objects matching {pattern.pattern} lie in writable data:"]
        sys.exit("\n".join(lines + written[:8]))
    print(f"{matched} objects matching {pattern.pattern} lie in read-only data")


if __name__ == "__main__":
    main()
