// Handles and pointers: a handle stands for one open page chain, known by
// its first page; a pointer is a position (page, offset) on one handle's
// chain. Both are store nodes (types 0 and 1), packed as laid out here.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zav {

struct StorePointer;

struct __attribute__((packed)) StoreHandle {
  uint64_t FirstPage;        // page number of the chain's first page
  uint64_t PageType;         // 7 list, 4 block, 6 object
  StoreHandle* PrevHandle;   // neighbours in the store's open list of this type
  StoreHandle* NextHandle;
  void* Key;                 // page-key context of every read and write; null = plain
  uint64_t HeadWord;         // the 8 bytes at 108 of a list or block first page
  uint8_t bMarked;           // a marked list, or a pending first-page replacement
  uint64_t* PageTable;       // a list atom's in-memory page table
  StorePointer* FirstPointer;  // head of the pointer list
  StorePointer* WriteMark;   // the pointer holding the open write; a list's table count
  uint64_t WriteStartOff;    // where the open write began
  uint64_t WriteStartPage;
  StoreHandle* Atom;         // an object's slot-table handle: 0 not loaded, -1 none
};
static_assert(sizeof(StoreHandle) == 97);
static_assert(offsetof(StoreHandle, PrevHandle) == 16);
static_assert(offsetof(StoreHandle, Key) == 32);
static_assert(offsetof(StoreHandle, HeadWord) == 40);
static_assert(offsetof(StoreHandle, bMarked) == 48);
static_assert(offsetof(StoreHandle, PageTable) == 49);
static_assert(offsetof(StoreHandle, FirstPointer) == 57);
static_assert(offsetof(StoreHandle, WriteMark) == 65);
static_assert(offsetof(StoreHandle, WriteStartOff) == 73);
static_assert(offsetof(StoreHandle, WriteStartPage) == 81);
static_assert(offsetof(StoreHandle, Atom) == 89);

struct __attribute__((packed)) StorePointer {
  uint64_t PageNo;           // the page the pointer stands on
  uint64_t Offset;           // byte offset in it; 146 is the first payload byte
  StoreHandle* Handle;       // the owning handle, set once
  int32_t WriteFlags;        // 0, or 2 for a durable record write
  StorePointer* PrevPointer; // neighbours in the handle's pointer list
  StorePointer* NextPointer;
};
static_assert(sizeof(StorePointer) == 44);
static_assert(offsetof(StorePointer, Handle) == 16);
static_assert(offsetof(StorePointer, WriteFlags) == 24);
static_assert(offsetof(StorePointer, PrevPointer) == 28);
static_assert(offsetof(StorePointer, NextPointer) == 36);

constexpr uint64_t kChainDataStart = 146;  // first payload byte of a chain's first page

// A pointer at the same place that lives in its holder's frame: it is on no
// handle's pointer list, so nothing but its holder reaches it and it is
// never given back. It reads and rewrites bytes in place; a chain's open
// write is held through a listed pointer instead. Its holder keeps the handle open while it uses
// it, as the holder of the pointer it was made from does.
inline StorePointer FramePointer(const StorePointer* at) {
  StorePointer p = {};
  p.PageNo = at->PageNo;
  p.Offset = at->Offset;
  p.Handle = at->Handle;
  return p;
}

// The write mark of a chain whose writer went away with its write still
// open (its commit failed): a pointer that no one holds, so every later
// write on the chain is refused as while another pointer holds it.
StorePointer* AbandonedWriteMark();

// The no-handle value (all bits set).
inline StoreHandle* NoHandle() { return reinterpret_cast<StoreHandle*>(~uintptr_t{0}); }

}  // namespace zav
