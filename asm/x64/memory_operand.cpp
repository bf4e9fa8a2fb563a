// Addressing of the memory operand of an x86 instruction: ModRM mod and
// r/m, the SIB byte, the displacement width and the address-size prefix,
// after the ModRM and SIB tables of 16-bit and 32-bit addressing. In 64-bit
// code the 32-bit forms are used with the REX bits that the encoder adds; a
// displacement without base or index is then relative to the next
// instruction (RIP-relative).
//
//   ModRM  7 6 | 5 4 3 | 2 1 0        SIB  7 6   | 5 4 3 | 2 1 0
//          mod | reg   | r/m               scale | index | base
//
// r/m 100 selects a SIB byte (so rsp and r12 as a base need one: SIB 0x24),
// mod 00 with r/m 101 (or SIB base 101) means "no base, disp32" (so rbp and
// r13 as a base take an explicit zero disp8), and SIB index 100 means "no
// index" unless REX.X makes it r12.
#include <cstdint>

#include "asm/detail/x64.h"

namespace zav {
namespace {

uint8_t ScaleBits(int64_t scale) {
  switch (scale) {
    case 2: return 0x40;
    case 4: return 0x80;
    case 8: return 0xC0;
    default: return 0x00;
  }
}

// The r/m of a 16-bit address: bx+si 0, bx+di 1, bp+si 2, bp+di 3, si 4,
// di 5, bx 7; -1 for any other register or pair (bp alone included).
int64_t Rm16(int64_t base, int64_t index) {
  enum { BX = 3, BP = 5, SI = 6, DI = 7 };
  auto pair = [&](int64_t x, int64_t y) {
    return (base == x && index == y) || (base == y && index == x);
  };
  if (pair(BX, SI)) return 0;
  if (pair(BX, DI)) return 1;
  if (pair(BP, SI)) return 2;
  if (pair(BP, DI)) return 3;
  if (index == -1) {
    if (base == BX) return 7;
    if (base == SI) return 4;
    if (base == DI) return 5;
  }
  return -1;
}

}  // namespace

// Fills modMod, modRm, bSIB, sibByte, dispSize and bAddr67 for the memory
// operand, and rexMemB/rexMemX for the encoder's REX byte. A base of rsp or
// r12 without an index takes SIB 0x24; a base (or index) of rbp or r13
// without a displacement takes a zero disp8; a lone scaled register becomes
// the SIB index with a 32-bit displacement; a memory operand without any
// register is a 32-bit displacement (RIP-relative in 64-bit code), also when
// the displacement is zero.
int64_t EncodeX86Memory(TAsmBinZAV* a) {
  x64::MarkOperandsWritten(a);
  bool memA = a->opA == KindRegMem;
  bool memB = !memA && a->opB == KindRegMem;
  if (!memA && !memB) return 1;

  int64_t size = memA ? a->szA : a->szB;
  int64_t* present = memA ? &a->bValA : &a->bImm;
  int64_t* disp = memA ? &a->valA : &a->valB;
  const int64_t base = a->baseCode, index = a->indexCode, scale = a->scale;
  const bool baseExt = (memA ? a->wide1 : a->wide2) != 0;
  const bool indexExt = a->wideIndex != 0;
  a->rexMemB = 0;
  a->rexMemX = 0;

  if (base == -1 && index == -1) {
    // A direct address: with no displacement given it is the address 0.
    if (*present == 0) {
      *present = 1;
      *disp = 0;
    }
    if (a->b32 == 0) {
      if (static_cast<uint64_t>(*disp) >= 0xFFFF) {
        AsmWarning(a, "Displacement overflow 16-bit limit of address");
        size = 32;
      }
    } else {
      size = 32;
    }
  }

  bool use16 = size <= 16 && (a->b32 == 0 || a->bAddr67 != 0);
  if (use16) {
    if (*present != 0 && base != -1) {
      if (static_cast<uint64_t>(*disp) >= 0xFFFF) {
        AsmError(a, "Displacement overflow");
        return 2;
      }
      if (static_cast<uint64_t>(*disp) <= 0x7F) {
        a->modMod = 0x40;
        a->dispSize = 8;
      } else {
        a->modMod = 0x80;
        a->dispSize = 16;
      }
    } else {
      a->modMod = 0x00;
      if (*present != 0 && base == -1) {
        a->modRm = 6;
        a->dispSize = 16;
      }
    }
    if (base != -1) {
      int64_t rm = Rm16(base, index);
      if (rm < 0) {
        AsmError(a, "Invalid indexing mode");
        return 2;
      }
      a->modRm = static_cast<uint8_t>(rm);
    }
    return 1;
  }

  if (a->b32 == 0) a->bAddr67 = 1;
  // A displacement is four bytes that the processor sign-extends to the
  // address size: with 64-bit addresses only -2^31 .. 2^31-1 keep their
  // meaning, with 32-bit ones (0x67) the unsigned doublewords as well.
  if (*present != 0) {
    const int64_t least = INT32_MIN;
    const int64_t most = a->bAddr67 != 0 ? int64_t{UINT32_MAX} : int64_t{INT32_MAX};
    if (*disp < least || *disp > most) {
      AsmError(a, "Displacement overflow");
      return 2;
    }
  }
  if (*present != 0 && base != -1) {
    if (static_cast<uint64_t>(*disp) <= 0x7F && a->bDisp32 == 0) {
      a->modMod = 0x40;
      a->dispSize = 8;
    } else {
      a->modMod = 0x80;
      a->dispSize = 32;
    }
  } else {
    a->modMod = 0x00;
    if (*present != 0 && base == -1) {
      a->modRm = 5;
      a->dispSize = 32;
    }
  }
  if (base == -1 && index == -1) return 1;

  if (base == 4 && index == -1 && scale == -1) {
    a->bSIB = 1;
    a->sibByte = 0x24;  // scale 1, no index, base rsp/r12
    a->modRm = 4;
    a->rexMemB = baseExt;
    return 1;
  }
  // The register that ends in the SIB index field: the index, or a lone
  // register with a scale. Code 4 there means "no index" unless it is r12.
  // rsp (and r12) as a base with an index is SIB base 100.
  int64_t sibIndex = index != -1 ? index : (scale != -1 ? base : -1);
  bool sibIndexExt = index != -1 ? indexExt : baseExt;
  if (sibIndex == 4 && !sibIndexExt) {
    AsmError(a, "Invalid indexing mode");
    return 2;
  }
  if ((base == 5 || index == 5) && *present == 0) {
    a->modMod = 0x40;
    a->dispSize = 8;
    *present = 1;
    *disp = 0;
  }
  if (index != -1 || scale != -1) {
    a->bSIB = 1;
    a->modRm = 4;
    uint8_t sib_base;
    if (index == -1 || base == -1) {
      // No base: SIB base 101 with mod 00 is a bare 32-bit displacement.
      sib_base = 5;
      a->modMod = 0x00;
      a->dispSize = 32;
      if (*present == 0) {
        *present = 1;
        *disp = 0;
      }
      a->rexMemX = sibIndexExt;
    } else {
      sib_base = static_cast<uint8_t>(base);
      a->rexMemB = baseExt;
      a->rexMemX = indexExt;
    }
    a->sibByte = static_cast<uint8_t>(ScaleBits(scale) + sibIndex * 8 + sib_base);
    return 1;
  }
  a->modRm = static_cast<uint8_t>(base);
  a->rexMemB = baseExt;
  return 1;
}

}  // namespace zav
