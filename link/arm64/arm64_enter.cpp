// The shared words of the AArch64 enter routines (link/arm64/arm64_enter.h).
#include "link/arm64/arm64_enter.h"

#include "link/arm64/arm64_code.h"

namespace zav::link {

void A64Block::Address(uint64_t reg, uint64_t target) {
  Put(LinkA64Adrp(reg, Here(), target));
  Put(LinkA64AddImm(reg, reg, target & 0xfff));
}

void A64Block::Load(uint64_t page, uint64_t reg, uint64_t target) {
  Put(LinkA64Adrp(page, Here(), target));
  Put(LinkA64LdrX(reg, page, static_cast<int64_t>(target & 0xfff)));
}

void A64Block::MovSize(uint64_t reg, uint64_t value) {
  Put(0xd2800000 | (value & 0xffff) << 5 | reg);
  Put(0xf2a00000 | ((value >> 16) & 0xffff) << 5 | reg);
}

void A64Block::Bl(uint64_t target) { Put(0x94000000 | (((target - Here()) >> 2) & 0x3ffffff)); }

void A64Block::BackNe(int label) { Put(LinkA64BCond(Here(), Site(static_cast<uint64_t>(at[label])), kEnterNe)); }

void A64Block::Close() {
  for (uint32_t k = 0; k < nFix; ++k) {
    const Fixup& f = fix[k];
    if (f.word >= kCapacity || at[f.target] < 0) continue;
    const uint64_t s = Site(f.word), t = Site(static_cast<uint64_t>(at[f.target]));
    const uint64_t imm19 = ((t - s) >> 2) & 0x7ffff;
    uint64_t word = 0;
    switch (f.form) {
      case A64Form::kBCond: word = LinkA64BCond(s, t, f.field); break;
      case A64Form::kCbz: word = LinkA64Cbz(s, t, f.field, 0); break;
      case A64Form::kCbnz: word = LinkA64Cbz(s, t, f.field, 1); break;
      case A64Form::kCbzW: word = 0x34000000 | imm19 << 5 | f.field; break;
      case A64Form::kCbnzW: word = 0x35000000 | imm19 << 5 | f.field; break;
      case A64Form::kB: word = LinkA64B(s, t); break;
      case A64Form::kAdr: {
        const uint64_t d = t - s;
        word = 0x10000000 | (d & 3) << 29 | ((d >> 2) & 0x7ffff) << 5 | f.field;
        break;
      }
    }
    w[f.word] = static_cast<uint32_t>(word);
  }
}

void A64EnterFrame(A64Block& e) {
  e.Put(LinkA64StpPre(29, 30, kEnterSp, -kEnterFrameBytes));
  e.Put(0x910003fd);  // mov x29, sp
  for (uint64_t r = 19; r < 29; r += 2)
    e.Put(LinkA64Stp(r, r + 1, kEnterSp, 0x10 + 8 * static_cast<int64_t>(r - 19)));
  for (uint64_t r = 8; r < 16; r += 2)
    e.Put(LinkA64StpD(r, r + 1, kEnterSp, 0x60 + 8 * static_cast<int64_t>(r - 8)));
}

void A64EnterSearch(A64Block& e, int search, int scan, int found, int claim) {
  e.Put(0xd280000b);  // mov x11, #0
  e.Mark(search);
  e.Put(0x8b0b114d);  // add x13, x10, x11, lsl #4
  e.Put(0xc8dffdac);  // ldar x12, [x13]
  e.Put(0xeb09019f);  // cmp x12, x9
  e.Open(A64Form::kBCond, found, kEnterEq);
  e.Put(0x9100056b);  // add x11, x11, #1
  e.Put(0xf104017f);  // cmp x11, #256
  e.Open(A64Form::kBCond, search, kEnterLt);
  e.Put(0xd280000b);  // mov x11, #0
  e.Mark(scan);
  e.Put(0x8b0b114d);  // add x13, x10, x11, lsl #4
  e.Put(0xc85ffdac);  // ldaxr x12, [x13]
  e.Put(0xeb09019f);  // cmp x12, x9
  e.Open(A64Form::kBCond, found, kEnterEq);
  e.Open(A64Form::kCbz, claim, 12);
  e.Put(0xd5033f5f);  // clrex
  e.Put(0x9100056b);  // add x11, x11, #1
  e.Put(0xf104017f);  // cmp x11, #256
  e.Open(A64Form::kBCond, scan, kEnterLt);
}

void A64EnterClaim(A64Block& e, int claim, int scan) {
  e.Mark(claim);
  e.Put(0xc80efda9);  // stlxr w14, x9, [x13]: owner = this thread
  e.Open(A64Form::kCbnzW, scan, 14);
}

void A64EnterContextStart(A64Block& e, uint64_t slots, int zero, uint64_t counter, uint64_t pairs,
                          uint64_t code, uint64_t data) {
  e.Address(15, slots);
  e.Put(0x8b0b39f5);  // add x21, x15, x11, lsl #14
  e.Put(0xaa1503ef);  // mov x15, x21
  e.Put(0xd2800000 | (pairs & 0xffff) << 5 | counter);  // mov counter, #pairs
  e.Mark(zero);
  e.Put(0xa8817dff);                           // stp xzr, xzr, [x15], #16
  e.Put(0xf1000400 | counter << 5 | counter);  // subs counter, counter, #1
  e.BackNe(zero);
  e.Address(15, code);
  e.Put(LinkA64StrX(15, 21, kEnterTcCodeBase));
  e.Address(15, data);
  e.Put(LinkA64StrX(15, 21, kEnterTcDataBase));
}

void A64EnterCopyTls(A64Block& e, int copy, uint64_t image, uint64_t size) {
  e.Address(12, image);
  e.MovSize(14, size);
  e.Mark(copy);
  e.Put(0xf8408590);  // ldr x16, [x12], #8
  e.Put(0xf80085f0);  // str x16, [x15], #8
  e.Put(0xf10021ce);  // subs x14, x14, #8
  e.BackNe(copy);
}

void A64EnterSaveArgs(A64Block& e) {
  for (uint64_t r = 0; r < 8; r += 2) e.Put(LinkA64Stp(r, r + 1, kEnterSp, 0xa0 + 8 * static_cast<int64_t>(r)));
  for (uint64_t r = 0; r < 8; r += 2) e.Put(LinkA64StpD(r, r + 1, kEnterSp, 0xe0 + 8 * static_cast<int64_t>(r)));
  e.Put(LinkA64StrX(8, kEnterSp, 0x120));
  e.Put(LinkA64StrX(17, kEnterSp, 0x128));
}

void A64EnterRestoreArgs(A64Block& e) {
  e.Put(LinkA64LdrX(17, kEnterSp, 0x128));
  for (uint64_t r = 0; r < 8; r += 2) e.Put(LinkA64Ldp(r, r + 1, kEnterSp, 0xa0 + 8 * static_cast<int64_t>(r)));
  for (uint64_t r = 0; r < 8; r += 2) e.Put(LinkA64LdpD(r, r + 1, kEnterSp, 0xe0 + 8 * static_cast<int64_t>(r)));
  e.Put(LinkA64LdrX(8, kEnterSp, 0x120));
}

void A64EnterWaitContext(A64Block& e, int found, int wait) {
  e.Mark(found);
  e.Put(0xd5033f5f);  // clrex
  e.Mark(wait);
  e.Put(LinkA64LdrX(21, 13, 8));
  e.Open(A64Form::kCbz, wait, 21);
}

void A64EnterCall(A64Block& e) {
  for (uint64_t r = 0; r < 8; r += 2) e.Put(LinkA64Stp(r, r + 1, kEnterSp, 0x140 + 8 * static_cast<int64_t>(r)));
  e.Put(0x9107c3e9);  // add x9, sp, #0x1f0: the caller's stack arguments
  for (int64_t k = 0; k < 7; ++k) {
    e.Put(LinkA64Ldp(10, 11, 9, 16 * k));
    e.Put(LinkA64Stp(10, 11, kEnterSp, 0x180 + 16 * k));
  }
  e.Put(LinkA64LdrX(9, 21, kEnterTcArgBlock));
  e.Put(LinkA64StrX(9, kEnterSp, 0x130));
  e.Put(LinkA64LdrX(9, 21, kEnterTcFrameLink));
  e.Put(LinkA64StrX(9, kEnterSp, 0x138));
  e.Put(0x910503e9);  // add x9, sp, #0x140
  e.Put(LinkA64StrX(9, 21, kEnterTcArgBlock));
  for (uint64_t r = 0; r < 8; r += 2) e.Put(LinkA64StpD(r, r + 1, kEnterSp, 0xe0 + 8 * static_cast<int64_t>(r)));
  e.Put(LinkA64LdrX(10, 21, kEnterTcIntArgs));
  e.Put(LinkA64StrX(10, kEnterSp, 0x128));
  e.Put(LinkA64StrX(9, 21, kEnterTcIntArgs));
  e.Put(0x910383ea);  // add x10, sp, #0xe0
  e.Put(LinkA64StrX(10, 21, kEnterTcFpArgs));
  e.Put(LinkA64LdrX(10, 21, kEnterTcEntryFrame));
  e.Put(LinkA64StrX(10, kEnterSp, 0x120));
  e.Put(0x910003ea);  // mov x10, sp
  e.Put(LinkA64StrX(10, 21, kEnterTcEntryFrame));
  e.Put(0xd63f0220);  // blr x17
  e.Put(0x9e670000);  // fmov d0, x0
  e.Put(LinkA64LdrX(9, kEnterSp, 0x130));
  e.Put(LinkA64StrX(9, 21, kEnterTcArgBlock));
  e.Put(LinkA64LdrX(9, kEnterSp, 0x138));
  e.Put(LinkA64StrX(9, 21, kEnterTcFrameLink));
  e.Put(LinkA64LdrX(9, kEnterSp, 0x128));
  e.Put(LinkA64StrX(9, 21, kEnterTcIntArgs));
  e.Put(LinkA64LdrX(9, kEnterSp, 0x120));
  e.Put(LinkA64StrX(9, 21, kEnterTcEntryFrame));
  for (uint64_t r = 8; r < 16; r += 2)
    e.Put(LinkA64LdpD(r, r + 1, kEnterSp, 0x60 + 8 * static_cast<int64_t>(r - 8)));
  for (uint64_t r = 19; r < 29; r += 2)
    e.Put(LinkA64Ldp(r, r + 1, kEnterSp, 0x10 + 8 * static_cast<int64_t>(r - 19)));
  e.Put(LinkA64LdpPost(29, 30, kEnterSp, kEnterFrameBytes));
  e.Put(0xd65f03c0);  // ret
}

}  // namespace zav::link
