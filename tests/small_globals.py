#!/usr/bin/env python3
# The executable's small zeroed globals (its ".bss") stay within a few
# pages: every large zeroed table is marked ZAV_LARGE_ZEROED
# (platform/base/large_data.h) and lies behind them, so a start that touches
# flags, hooks and locks of many files faults few pages. Fails naming the
# largest objects of the section when it has grown past the bound.
#
#   python3 tests/small_globals.py <executable> <most bytes>
import sys

from elf_file import ElfFile


def main():
    path, most = sys.argv[1], int(sys.argv[2])
    elf = ElfFile(path)
    if ".bss" not in elf.by_name:
        sys.exit(f"{path} has no .bss section")
    bss = elf.by_name[".bss"]
    size, index = bss[5], elf.headers.index(bss)
    if size > most:
        lines = [f"{path}: .bss holds {size} bytes, more than {most}; its largest objects:"]
        largest = sorted(((n_bytes, name) for name, at, _, n_bytes in elf.objects() if at == index), reverse=True)
        lines += [f"  {s:>10} {n}" for s, n in largest[:8]]
        lines.append("mark large zeroed tables ZAV_LARGE_ZEROED (platform/base/large_data.h)")
        sys.exit("\n".join(lines))
    print(f".bss holds {size} bytes (at most {most})")


if __name__ == "__main__":
    main()
