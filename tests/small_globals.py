#!/usr/bin/env python3
# The executable's small zeroed globals (its ".bss") stay within a few
# pages: every large zeroed table is marked ZAV_LARGE_ZEROED
# (platform/base/large_data.h) and lies behind them, so a start that touches
# flags, hooks and locks of many files faults few pages. Fails naming the
# largest objects of the section when it has grown past the bound.
#
#   python3 tests/small_globals.py <executable> <most bytes>
import struct
import sys


def sections(data):
    """{name: (size, index, file offset)} of a 64-bit little-endian ELF file."""
    if data[:4] != b"\x7fELF" or data[4] != 2 or data[5] != 1:
        sys.exit("not a 64-bit little-endian ELF file")
    shoff, = struct.unpack_from("<Q", data, 0x28)
    shentsize, shnum, shstrndx = struct.unpack_from("<HHH", data, 0x3A)
    headers = [struct.unpack_from("<IIQQQQIIQQ", data, shoff + i * shentsize) for i in range(shnum)]
    names_at = headers[shstrndx][4]
    result = {}
    for index, h in enumerate(headers):
        start = names_at + h[0]
        name = data[start:data.index(b"\0", start)].decode()
        result[name] = (h[5], index, h[4])
    return result


def largest_objects(data, found, index, count):
    """The count largest symbols of section index as (size, name)."""
    if ".symtab" not in found or ".strtab" not in found:
        return []
    size, _, offset = found[".symtab"]
    strings = found[".strtab"][2]
    objects = []
    for at in range(offset, offset + size, 24):
        name, _, _, shndx, _, sym_size = struct.unpack_from("<IBBHQQ", data, at)
        if shndx == index and sym_size > 0:
            start = strings + name
            objects.append((sym_size, data[start:data.index(b"\0", start)].decode(errors="replace")))
    return sorted(objects, reverse=True)[:count]


def main():
    path, most = sys.argv[1], int(sys.argv[2])
    with open(path, "rb") as f:
        data = f.read()
    found = sections(data)
    if ".bss" not in found:
        sys.exit(f"{path} has no .bss section")
    size, index, _ = found[".bss"]
    if size > most:
        lines = [f"{path}: .bss holds {size} bytes, more than {most}; its largest objects:"]
        lines += [f"  {s:>10} {n}" for s, n in largest_objects(data, found, index, 8)]
        lines.append("mark large zeroed tables ZAV_LARGE_ZEROED (platform/base/large_data.h)")
        sys.exit("\n".join(lines))
    print(f".bss holds {size} bytes (at most {most})")


if __name__ == "__main__":
    main()
