// Gates: how a page number becomes a file address. 507 gates of 8 bytes
// form a gate page; the gate table holds the address of every gate page.
// This header pins the file forms of the gate table, a gate page and a
// store page byte for byte, their in-memory forms, and the page check CRC.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zav {

constexpr uint64_t kGatesPerPage = 507;           // (4092 - 36) / 8
constexpr uint64_t kGatePageHeaderBytes = 36;
constexpr uint64_t kGateTableHeaderBytes = 20;
constexpr uint64_t kGateCrcOffset = 4092;
constexpr uint16_t kGateCrcTag = 0xC72C;
constexpr uint64_t kGateTableBytesAtCreation = 16777216;
constexpr uint64_t kGatePageMemBytes = 32500;     // an in-memory gate page as the loader takes it

// Gate page index and slot of page n (counted from 1); page 0 gives an
// index beyond every table.
constexpr uint64_t GateIndexOf(uint64_t page) { return (page - 1) / kGatesPerPage; }
constexpr uint64_t GateSlotOf(uint64_t page) { return (page - 1) % kGatesPerPage; }
constexpr uint64_t PageOfGate(uint64_t index, uint64_t slot) {
  return index * kGatesPerPage + slot + 1;
}

// The gate table's header in the file, followed by one 8-byte cell (the
// file address of a gate page) per gate page.
struct __attribute__((packed)) GateMonoHeader {
  uint8_t Type;          // 1
  uint8_t Reserved[3];
  uint64_t MonoSize;     // bytes of the whole table area
  uint64_t EndOff;       // 20 + 8 x gate pages listed
};
static_assert(sizeof(GateMonoHeader) == 20);
static_assert(offsetof(GateMonoHeader, MonoSize) == 4);
static_assert(offsetof(GateMonoHeader, EndOff) == 12);

// A gate page in the file: 4096 bytes, CRC at 4092 when tagged.
struct __attribute__((packed)) GatePage {
  uint8_t Type;               // 2
  uint8_t Reserved;
  uint16_t Tag;               // 0xC72C when the CRC belongs to the page
  uint64_t Size;              // 36 + 8 x entries
  uint64_t GatePageNo;        // index + 1
  uint64_t NextFreeGatePage;  // next gate page with free gates, 0 = end
  uint64_t FreeGates;
  uint64_t Adr[kGatesPerPage];
  uint32_t Crc;
};
static_assert(sizeof(GatePage) == 4096);
static_assert(offsetof(GatePage, Size) == 4);
static_assert(offsetof(GatePage, GatePageNo) == 12);
static_assert(offsetof(GatePage, NextFreeGatePage) == 20);
static_assert(offsetof(GatePage, FreeGates) == 28);
static_assert(offsetof(GatePage, Adr) == 36);
static_assert(offsetof(GatePage, Crc) == kGateCrcOffset);

// A page-cache entry: a store node of type 2.
struct PageCacheEntry {
  uint8_t* Buffer;        // the current page: plain, or the opened copy
  uint8_t* RawImage;      // the sealed image as read, for a page stored encrypted
  void* KeyCtx;           // the context the page was last opened or sealed with
  uint64_t PageNo;
  void* Attachments;      // head of the page's attachment list
  PageCacheEntry* Prev;   // towards the most recently used end
  PageCacheEntry* Next;   // towards the least recently used end
};
static_assert(sizeof(PageCacheEntry) == 56);

// A value bound to a position of a cached page: a store node of type 11.
struct PageAttachment {
  int64_t Key;
  int64_t Value;
  uint64_t Offset;
  PageAttachment* Previous;
  PageAttachment* Next;
};
static_assert(sizeof(PageAttachment) == 40);

// One gate of an in-memory gate page: the address and the page's cache
// entry. The gates follow the page's 36 header bytes, so they lie
// misaligned: packed, every access to them is one that such a word allows.
struct __attribute__((packed)) MemGate {
  uint64_t Adr;
  PageCacheEntry* Cache;
};
static_assert(sizeof(MemGate) == 16);

// An in-memory gate page: the 36 header bytes as in the file, then gates.
struct __attribute__((packed)) MemGateHeader {
  uint8_t Head[kGatePageHeaderBytes];
};
inline MemGate* MemGates(void* gatePage) {
  return reinterpret_cast<MemGate*>(static_cast<uint8_t*>(gatePage) + kGatePageHeaderBytes);
}

// One cell of the in-memory gate table. The cells follow the table's file
// header and lie misaligned like the gates. None of their words is used
// atomically.
struct __attribute__((packed)) GateCell {
  uint64_t Adr;          // file address of the gate page, 0 = none
  int64_t CachedPages;   // pages of this gate page now in the page cache
  int64_t Attachments;   // page attachments on pages of this gate page
  void* GP;              // the in-memory gate page, null = not loaded
};
static_assert(sizeof(GateCell) == 32);

// The in-memory gate table: the file header, then GMaxCells cells.
inline GateCell* GateCells(void* table) {
  return reinterpret_cast<GateCell*>(static_cast<uint8_t*>(table) + kGateTableHeaderBytes);
}

// The common header of a chained page (types 5 to 9).
struct __attribute__((packed)) StorePage {
  uint8_t Type;
  uint8_t Flags;
  uint16_t Zero2;
  uint64_t OwnerWordA;
  uint64_t OwnerWordB;
  uint64_t SelfPage;
  uint8_t PageMac[32];
  uint8_t PageIv[32];
  uint64_t PrevPage;
  uint64_t NextPage;
};
static_assert(sizeof(StorePage) == 108);
static_assert(offsetof(StorePage, Flags) == 1);
static_assert(offsetof(StorePage, OwnerWordA) == 4);
static_assert(offsetof(StorePage, OwnerWordB) == 12);
static_assert(offsetof(StorePage, SelfPage) == 20);
static_assert(offsetof(StorePage, PageMac) == 28);
static_assert(offsetof(StorePage, PageIv) == 60);
static_assert(offsetof(StorePage, PrevPage) == 92);
static_assert(offsetof(StorePage, NextPage) == 100);

// The header of an object's first page (type 6).
struct __attribute__((packed)) ObjectFirstPage {
  StorePage Common;
  uint16_t UsedEnd;
  uint16_t PendingEnd;
  uint64_t LastPage;
  uint16_t LastEnd;
  uint64_t ChainValue;
  uint64_t SlotTable;
  uint64_t FreeSlotHead;
};
static_assert(sizeof(ObjectFirstPage) == 146);
static_assert(offsetof(ObjectFirstPage, UsedEnd) == 108);
static_assert(offsetof(ObjectFirstPage, PendingEnd) == 110);
static_assert(offsetof(ObjectFirstPage, LastPage) == 112);
static_assert(offsetof(ObjectFirstPage, LastEnd) == 120);
static_assert(offsetof(ObjectFirstPage, ChainValue) == 122);
static_assert(offsetof(ObjectFirstPage, SlotTable) == 130);
static_assert(offsetof(ObjectFirstPage, FreeSlotHead) == 138);
// A chained page's header bytes: every header word a record's write or
// commit changes lies below this (an object's first page has the longest).
constexpr uint64_t kChangedHeadBytes = sizeof(ObjectFirstPage);

// The header of a further page of an object chain (type 8).
struct __attribute__((packed)) ObjectNextPage {
  StorePage Common;
  uint16_t UsedEnd;
  uint16_t PendingEnd;
  uint16_t StartSkip;
};
static_assert(sizeof(ObjectNextPage) == 114);

// The header of a list page (type 7) with the 164-byte list header.
struct __attribute__((packed)) ListPage {
  StorePage Common;
  uint64_t ListSize;
  uint64_t RefCount;
  uint64_t IndexPage;
  uint64_t OwnerStamp;
  uint8_t Reserved[24];
};
static_assert(sizeof(ListPage) == 164);
static_assert(offsetof(ListPage, ListSize) == 108);
static_assert(offsetof(ListPage, RefCount) == 116);
static_assert(offsetof(ListPage, IndexPage) == 124);
static_assert(offsetof(ListPage, OwnerStamp) == 132);

// Page types and flag bits.
enum StorePageType : uint8_t {
  kPageGateMap = 1,
  kPageGate = 2,
  kPageType3 = 3,
  kPageBlock = 4,
  kPageFree = 5,
  kPageObjectFirst = 6,
  kPageList = 7,
  kPageObjectNext = 8,
  kPageIndex = 9,
};
enum StorePageFlag : uint8_t {
  kPageFlagAllocated = 0x01,
  kPageFlagStable = 0x02,
  kPageFlagCommitting = 0x04,
  kPageFlagOld = 0x08,
  kPageFlagEncrypted = 0x10,
  kPageFlagMarked = 0x20,
  kPageFlagOpened = 0x40,
  kPageFlagDirty = 0x80,
};
constexpr uint64_t kBlockDataStart = 92;
constexpr uint64_t kFreeDataStart = 108;
constexpr uint64_t kObjectFirstDataStart = 146;
constexpr uint64_t kObjectNextDataStart = 114;
constexpr uint64_t kIndexDataStart = 116;
constexpr uint64_t kPlainPageLimit = 4096;
constexpr uint64_t kSealedPageLimit = 4064;

// Process-wide counters of the page cache and the gates, for diagnostics.
extern int64_t CacheLoadCount;
extern int64_t CacheNetPages;
extern int64_t ReleasedGatePages;

// The sealed form's header length H of a page (-1 for types 1 to 3, 0 for
// a block page), with the tail through the output; and the clear header
// length C of a page type.
int64_t SealedHeaderLength(const uint8_t* page, uint64_t listHeaderSize, uint64_t* tail);
int64_t ClearHeaderLength(uint8_t type, int64_t h, uint64_t listHeaderSize);
// The page MAC over two ranges under the key's MAC key; 1 on success.
int64_t ComputePageMac(const uint8_t* k, const uint8_t* a, uint64_t la, const uint8_t* b,
                       uint64_t lb, uint8_t* out);
// The gap cipher (AES-256-CTR under the key's gap key); 1 on success.
int64_t CipherPageGap(const uint8_t* k, const uint8_t* counter, const uint8_t* in, uint8_t* out,
                      int64_t n);
// Set on the thread when a page fails its check; the high level clears it.
extern thread_local int64_t UlmarPageCheckFailed;
// 1 while this thread's page writes are each made durable (a bulk write
// to a list atom raises it for its run).
extern thread_local int64_t UlmarSyncWrites;
// 1 while this thread's page writes are each written through after every
// page kept for the commit: the index links a new node with such a write,
// so what it names is in the file before the link is.
extern thread_local int64_t UlmarOrderedWrites;
// Inside a transaction's work, the part a page kept now plays in an atom
// whose records name one another (the list index): 1 while records are
// appended at the atom's end, 2 while a slot leading to them is rewritten;
// 0 otherwise. The commit's write puts such pages after every other kept
// page: the pages appended to from the last back to the first, then the
// pages of rewritten slots and the atom's first page (its committed end;
// UlmarChainFirstOffset, its file offset). Every record and slot names
// only records appended after it or beside it on its page, so what a page
// names is in the file before the page is, at any point of the write.
extern thread_local int64_t UlmarChainOrder;
extern thread_local uint64_t UlmarChainFirstOffset;
// The stamp the high level sets while it writes a list for an object
// record; new list pages carry it.
extern thread_local uint64_t UlmarOwnerStamp;
// Pages handed out by the allocator on this thread.
extern thread_local int64_t UlmarAllocCount;
// The transactions this thread has open on the high level, 1 while the
// thread writes as a store's finisher, and 1 while a statement transaction
// of this thread is open (set by the statement-transaction built-ins):
// inside any of them a page write is kept for the end of the work, which
// writes it and owes the sync (ThreadFlushOwed records that).
extern thread_local int64_t ThreadOpenTransactions;
extern thread_local int64_t ThreadFinisherWriting;
extern thread_local int64_t ThreadStatementTx;
extern thread_local int64_t ThreadFlushOwed;

// The store's page check CRC: reflected, polynomial constant 0xEDB88820.
uint32_t StoreCrc(const uint8_t* data, uint64_t length);
// The check of `length` bytes followed by `zeros` zero bytes: equal to
// StoreCrc over the whole run.
uint32_t StoreCrcWithZeroTail(const uint8_t* data, uint64_t length, uint64_t zeros);

}  // namespace zav
