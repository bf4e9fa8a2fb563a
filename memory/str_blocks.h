// String blocks and pointer lists: two containers on allocator pages.
#pragma once

#include <cstddef>
#include <cstdint>

// String blocks and pointer lists
// ---------------------------------------------------------------------------
//
// Two containers on pages of the page allocator, one page per request, of
// which they use the first 4096 bytes.

namespace zav {

// A string block: its first page, whose first 48 bytes are this header.
struct StrBlok {
  uint64_t NextPage;   // first data page, 0 when none
  uint64_t CurPage;    // page that receives additions
  uint64_t BigList;    // newest oversized area; each links to the one before
  uint64_t PageCount;  // data pages taken since made or cleared
  uint64_t FreeBytes;  // free in the current page (4048 header page, 4088 data page)
  uint64_t First;      // first area handed out (or what StrBlokSetFirst stored)
};
static_assert(sizeof(StrBlok) == 48);

// A pointer list: its first page, whose first 56 bytes are this header. It
// holds 505 pointers; every later page starts with its previous and next
// page and holds 510.
struct PtrList {
  uint64_t PrevPage;   // 0 on the first page
  uint64_t NextPage;
  uint64_t CurPage;    // page that receives pushes
  uint64_t FreeBytes;  // free in the current page (4040 first page, 4080 later)
  uint64_t UsedBytes;  // 8 x pointers held
  uint64_t PageCount;  // pages in the chain
  uint64_t KeepPages;  // pages a reset or a pop may keep linked
};
static_assert(sizeof(PtrList) == 56);

}  // namespace zav

extern "C" {

zav::StrBlok* StrBlokAlloc();
// n zeroed bytes owned by the block, or 0 when a page could not be had.
void* StrBlokAdd(zav::StrBlok* block, uint64_t n);
// n bytes owned by the block, as StrBlokAdd gives them but not cleared:
// for a caller that writes every one of them before any is read.
void* StrBlokTake(zav::StrBlok* block, uint64_t n);
uint64_t StrBlokFirst(zav::StrBlok* block);
void StrBlokSetFirst(zav::StrBlok* block, uint64_t value);
void StrBlokClear(zav::StrBlok* block);
void StrBlokFree(zav::StrBlok* block);
uint64_t StrBlokNextData(uint64_t p);
int64_t StrBlokPageEnd(uint64_t p);

zav::PtrList* PtrListAlloc();
int64_t PtrListPush(zav::PtrList* list, uint64_t value);
uint64_t PtrListPop(zav::PtrList* list);
uint64_t PtrListCount(zav::PtrList* list);
// Pointer number i, counted from 1 (1 <= i <= count).
uint64_t PtrListAt(zav::PtrList* list, uint64_t i);
void PtrListSetAt(zav::PtrList* list, uint64_t i, uint64_t value);
void PtrListReset(zav::PtrList* list);
void PtrListFree(zav::PtrList* list);
void PtrListSetKeep(zav::PtrList* list, uint64_t n);

}  // extern "C"
