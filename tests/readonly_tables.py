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
import sys

from elf_file import ElfFile

SHF_WRITE = 1


def main():
    path, pattern, least = sys.argv[1], re.compile(sys.argv[2]), int(sys.argv[3])
    elf = ElfFile(path)
    if ".symtab" not in elf.by_name:
        sys.exit(f"{path} has no symbol table")
    matched = 0
    written = []
    for text, shndx, _, size in elf.objects():
        if not pattern.search(text):
            continue
        matched += 1
        if elf.headers[shndx][2] & SHF_WRITE:
            written.append(f"  {text} ({size} bytes in {elf.section_name(elf.headers[shndx])})")
    if matched < least:
        sys.exit(f"{path}: {matched} objects match {pattern.pattern}, fewer than {least}")
    if written:
        lines = [f"{path}: {len(written)} of {matched} objects matching {pattern.pattern} lie in writable data:"]
        sys.exit("\n".join(lines + written[:8]))
    print(f"{matched} objects matching {pattern.pattern} lie in read-only data")


if __name__ == "__main__":
    main()
