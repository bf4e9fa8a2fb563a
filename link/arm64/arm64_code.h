// ARM64 words of the link support: the patchers that fill the immediate
// fields of code whose targets are known late, and the encoders and byte
// writers with which the image writers generate their glue code.
//
// Contract of the patchers: each answers 0 patched, 1 the word (or one of
// the two words) is not the form it handles, 2 out of range (the site lies
// outside the code, or the distance or value does not fit the field), 3
// misaligned (a site, base or distance not a multiple of 4, or a low
// 12-bit offset not a multiple of the access size). Every check runs
// before anything is written, so a non-zero answer leaves the bytes as they
// were. Words are read and written byte by byte, little-endian: no buffer
// needs 4-byte alignment. Nothing prints, allocates or keeps state.
//
// Contract of the encoders: pure functions that OR their arguments into a
// base word and check nothing (a distance or offset that does not fit loses
// its high bits, one off its scale its low bits); the callers check range
// and alignment first. Register numbers are ORed in unmasked.
#pragma once

#include <cstdint>

namespace zav::link {

// ---- Word access -------------------------------------------------------------
uint32_t LinkGet32(const uint8_t* p);
void LinkStoreU32(uint8_t* p, uint32_t value);

// ---- Patchers ----------------------------------------------------------------
// ADRP Xd, page(target) for a word at site: no check of any kind.
uint64_t LinkA64Adrp(uint64_t reg, uint64_t site, uint64_t target);
// BL imm26 = (target - site) / 4.
[[nodiscard]] int64_t PatchA64Branch26(uint8_t* p, uint64_t site, uint64_t target);
// The page delta of an ADRP (within ±4 GiB).
[[nodiscard]] int64_t PatchA64AdrpPage(uint8_t* p, uint64_t site, uint64_t target);
// The low 12 bits of target into an unshifted 64-bit ADD (immediate).
[[nodiscard]] int64_t PatchA64AddLo12(uint8_t* p, uint64_t target);
// The low 12 bits of target, scaled by the access size, into a load or
// store with an unsigned immediate offset.
[[nodiscard]] int64_t PatchA64LdStLo12(uint8_t* p, uint64_t target);
// The BL, ADRP+ADD and ADRP+load/store forms at a code site (codeAddress the
// run-time address of code byte 0): a site is patched whole or not at all.
[[nodiscard]] int64_t PatchA64CodeReloc(uint8_t* code, uint64_t size, uint32_t site, uint64_t codeAddress,
                                        uint64_t target);
// The stored addend of an object's ADRP+ADD pair (the page field unsigned):
// 0 with it in *out, 1 (out untouched) when the words are not such a pair.
[[nodiscard]] int64_t ReadAdrpAddPair(const uint8_t* p, uint64_t* out);
// Rewrites the pair to hold value: 0, 1 not such a pair, 2 value of 33 bits
// or more.
[[nodiscard]] int64_t PatchAdrpAddPair(uint8_t* p, uint64_t value);
// 1 when the code (n bytes) begins with a module initialiser's prologue:
// str x30, [sp, #-16]! not followed by str x19, [sp, #-16]!.
int64_t IsInitChainPrologue(const uint8_t* p, uint64_t n);

// ---- Encoders ----------------------------------------------------------------
uint64_t LinkA64B(uint64_t site, uint64_t target);
uint64_t LinkA64BCond(uint64_t site, uint64_t target, uint64_t condition);
// CBZ Xt, or CBNZ Xt when nonZero is not 0.
uint64_t LinkA64Cbz(uint64_t site, uint64_t target, uint64_t reg, uint64_t nonZero);
uint64_t LinkA64AddImm(uint64_t destination, uint64_t source, uint64_t immediate);
uint64_t LinkA64StrX(uint64_t reg, uint64_t base, int64_t offset);
uint64_t LinkA64LdrX(uint64_t reg, uint64_t base, int64_t offset);
uint64_t LinkA64Stp(uint64_t first, uint64_t second, uint64_t base, int64_t offset);
uint64_t LinkA64Ldp(uint64_t first, uint64_t second, uint64_t base, int64_t offset);
uint64_t LinkA64StpPre(uint64_t first, uint64_t second, uint64_t base, int64_t offset);
uint64_t LinkA64LdpPost(uint64_t first, uint64_t second, uint64_t base, int64_t offset);
uint64_t LinkA64StpD(uint64_t first, uint64_t second, uint64_t base, int64_t offset);
uint64_t LinkA64LdpD(uint64_t first, uint64_t second, uint64_t base, int64_t offset);

// ---- Byte writers (little-endian; each answers 0) -----------------------------
int64_t LinkPut16(uint8_t* buffer, uint64_t offset, uint64_t value);
int64_t LinkPut32(uint8_t* buffer, uint64_t offset, uint64_t value);
int64_t LinkPut64(uint8_t* buffer, uint64_t offset, uint64_t value);

}  // namespace zav::link
