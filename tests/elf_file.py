# The parts of a 64-bit little-endian ELF file that the tree's checks of the
# built engine read: its section headers by name and its symbol table's
# objects. Imported by the check scripts beside it.
import struct
import sys


class ElfFile:
    def __init__(self, path):
        with open(path, "rb") as f:
            self.data = f.read()
        data = self.data
        if data[:4] != b"\x7fELF" or data[4] != 2 or data[5] != 1:
            sys.exit(f"{path}: not a 64-bit little-endian ELF file")
        shoff, = struct.unpack_from("<Q", data, 0x28)
        shentsize, shnum, shstrndx = struct.unpack_from("<HHH", data, 0x3A)
        # Each header: (name, type, flags, address, offset, size, link, info, align, entsize).
        self.headers = [struct.unpack_from("<IIQQQQIIQQ", data, shoff + i * shentsize) for i in range(shnum)]
        self.names_at = self.headers[shstrndx][4]
        self.by_name = {self.section_name(h): h for h in self.headers}

    def text_at(self, offset):
        return self.data[offset:self.data.index(b"\0", offset)].decode(errors="replace")

    def section_name(self, header):
        return self.text_at(self.names_at + header[0])

    def objects(self):
        """(name, section index, address, size) of every sized data object
        of the symbol table; an empty list when there is none."""
        if ".symtab" not in self.by_name or ".strtab" not in self.by_name:
            return []
        symtab, strings = self.by_name[".symtab"], self.by_name[".strtab"][4]
        out = []
        for at in range(symtab[4], symtab[4] + symtab[5], 24):
            name, info, _, shndx, value, size = struct.unpack_from("<IBBHQQ", self.data, at)
            if info & 0xF != 1 or size == 0 or shndx == 0 or shndx >= len(self.headers):
                continue
            out.append((self.text_at(strings + name), shndx, value, size))
        return out
