// The store's high level TUlmarHL: one object per open store file. It owns
// the store file object, keeps its 68-byte root record in the file header,
// the transaction log with its slots, the root nodes, and the records it
// puts into atoms (list headers, object record headers, root records, the
// object-id index of every list). Records on disk are packed little-endian
// and pinned here byte for byte.
//
// Status 5 is success; a failing operation leaves its code in the thread's
// LastStoreError and makes one report in the store's error log (Error).
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>

#include "platform/sync.h"
#include "store/base/handles.h"
#include "store/base/store_file.h"
#include "store/base/ulmar.h"
#include "store/high/hl_templates.h"

namespace zav {

// Status codes of the high level beyond the store base's.
enum UlmarHLStatus : int32_t {
  kHLNotOpen = 2,          // no file, or the file is not open
  kHLBadArgument = 3,      // bad or disagreeing arguments
  kHLAlreadyBound = 4,     // already there: bound, defined, a root of that identifier
  kHLOk = 5,
  kHLDamagedTemplate = 9,  // a template named by a template's entry is missing
  kHLEndOfList = 14,
  kHLUnknownFieldType = 15,
  kHLNameMissing = 16,     // a type item without its name item
  kHLNameNotFound = 17,    // no template, root or member of that name
  kHLBufferShort = 18,     // a buffer is too small (the size needed is written back)
  kHLOwnName = 20,         // a template-typed field named like its template; a missing template
  kHLSubListOpen = 25,     // a sub-list opened below the list is still open
  kHLCursorsOpen = 26,     // cursors made on the record (or through the handle) exist
  kHLNoTemplates = 27,     // class id out of range, or the store has no template atom
  kHLNoMemory = 28,
  kHLIoFailed = 30,        // a read or write of the store failed
  kHLAlreadyOpen = 39,
  kHLNoBlock = 44,         // block entry 0, a free entry, no page or no block table
  kHLNoPointer = 45,       // a page could not be opened or no pointer made on it
  kHLCursorKind = 41,      // the cursor stands on no object of a list
  kHLCheckFailed = 38,     // a page failed its authentication check during a read
  kHLTailCut = 43,         // a string or DATE value longer than the tail limit
  kHLNotProvided = 46,
  kHLNoTransaction = 53,   // no transaction bound to the handle or cursor
  kHLWrongTxState = 52,
  kHLOtherRoot = 54,       // the transaction is bound to another root
  kHLFixedPartTurnedDown = 60,  // a page read's row its test turned down on the fixed part: its texts unread
};

// ---- The store's root record in the file header (68 bytes) -----------------
struct __attribute__((packed)) StoreRootRecord {
  int32_t One;               // 1
  int16_t Zero;              // 0
  uint16_t FormatVersion;    // 9, or 11 for a store made under -enc2
  uint32_t NextClassId;      // 1 at creation
  uint64_t FreeClassIdGate;
  uint64_t TemplateGate;
  uint64_t NameListGate;     // single-root layout: the root's template-name list
  uint64_t RootListGate;     // single-root: the root's list atom; else the root page
  uint64_t TxLogGate;
  uint32_t RootId[4];        // single-root layout: the root's identifier; else zero
};
static_assert(sizeof(StoreRootRecord) == kStoreRootEntryBytes);
static_assert(offsetof(StoreRootRecord, FormatVersion) == 6);
static_assert(offsetof(StoreRootRecord, NextClassId) == 8);
static_assert(offsetof(StoreRootRecord, FreeClassIdGate) == 12);
static_assert(offsetof(StoreRootRecord, TemplateGate) == 20);
static_assert(offsetof(StoreRootRecord, NameListGate) == 28);
static_assert(offsetof(StoreRootRecord, RootListGate) == 36);
static_assert(offsetof(StoreRootRecord, TxLogGate) == 44);
static_assert(offsetof(StoreRootRecord, RootId) == 52);

// ---- Transaction log --------------------------------------------------------
enum TxState : uint32_t {
  kTxStarted = 0,
  kTxBegun = 1,
  kTxCommitAsked = 2,
  kTxRollbackAsked = 3,
  kTxFinished = 4,
};
constexpr int32_t kTxNumberMax = 1000000000;

// One slot's record in the log (56 bytes).
struct __attribute__((packed)) TxLogRecord {
  uint32_t State;
  int64_t StartTime;   // ns; -1 once finished
  int64_t EndTime;     // ns; -1 once finished
  int32_t Number;      // 1 to 1,000,000,000
  int64_t HeadGate;    // the transaction's newest object record; 0 when none
  int64_t HeadOffset;
  int64_t Reserved40;
  int64_t Reserved48;
};
static_assert(sizeof(TxLogRecord) == 56);
static_assert(offsetof(TxLogRecord, StartTime) == 4);
static_assert(offsetof(TxLogRecord, EndTime) == 12);
static_assert(offsetof(TxLogRecord, Number) == 20);
static_assert(offsetof(TxLogRecord, HeadGate) == 24);
static_assert(offsetof(TxLogRecord, HeadOffset) == 32);

struct RootNode;

// A transaction slot in memory (store node type 12): the log record, then
// the slot's bookkeeping.
struct __attribute__((packed)) TransactionRecord {
  TxLogRecord Log;
  StorePointer* LogPointer;   // at the start of this slot's record; 0 until appended
  void* WriteContext;         // for the log page at the end write; 0 = the file's default
  int64_t FreeLink;           // next free slot's number while on the free chain
  RootNode* BoundRoot;
  TransactionRecord* QueueLink;
};
static_assert(sizeof(TransactionRecord) == 96);

// ---- List, object and root records -----------------------------------------
// The first record of every list atom: 68 bytes from format version 8 on,
// the first 32 below.
struct __attribute__((packed)) ListHeader {
  uint32_t HeaderSize;
  uint64_t ListTime;
  uint32_t NextObjId;
  uint64_t IndexGate;
  uint8_t Reserved[44];
};
static_assert(sizeof(ListHeader) == 68);
static_assert(offsetof(ListHeader, NextObjId) == 12);
static_assert(offsetof(ListHeader, IndexGate) == 16);
static_assert(offsetof(ListHeader, Reserved) == 24);
constexpr uint32_t kListHeaderOld = 32;

// The head of every stored object version: 84 bytes from version 8 on,
// the first 72 below.
struct __attribute__((packed)) ObjectRecord {
  uint64_t TransTime;
  uint64_t EndTime;
  uint64_t TransNumber;
  uint32_t ObjId;
  uint32_t Flags;          // bits 0-7 the state, bit 30 DEL, bit 31 with state 1
  uint64_t NextGate;       // the transaction's previous record
  uint32_t NextOffset;
  uint64_t VersionGate;    // the next older version of the object
  uint32_t VersionOffset;
  uint8_t Reserved[28];
};
static_assert(sizeof(ObjectRecord) == 84);
static_assert(offsetof(ObjectRecord, ObjId) == 24);
static_assert(offsetof(ObjectRecord, Flags) == 28);
static_assert(offsetof(ObjectRecord, NextGate) == 32);
static_assert(offsetof(ObjectRecord, NextOffset) == 40);
static_assert(offsetof(ObjectRecord, VersionGate) == 44);
static_assert(offsetof(ObjectRecord, VersionOffset) == 52);
constexpr uint32_t kObjectRecordOld = 72;
// Zeroes what a header read of `bytes` leaves of a record (a store below
// version 8 reads the first 72): a walk reads a header per record into a
// record it does not clear whole first.
inline void ClearRecordTail(void* record, uint32_t bytes) {
  if (bytes < sizeof(ObjectRecord)) {
    __builtin_memset(static_cast<uint8_t*>(record) + bytes, 0, sizeof(ObjectRecord) - bytes);
  }
}
constexpr uint32_t kObjFlagDel = 0x40000000;
constexpr uint32_t kObjFlagBeginMark = 0x80000000;
constexpr uint32_t kObjBegin = 0x80000001;       // F_OBJ_BEGIN
constexpr uint32_t kObjProcessing = 5;           // PROCESSING
constexpr uint32_t kObjCommitted = 2;
constexpr uint32_t kObjCommittedDelete = 3;
constexpr uint32_t kObjCanceled = 4;             // CANCELED

// One root on the store's root page (114 bytes).
struct __attribute__((packed)) RootRecord {
  uint64_t ListGate;
  uint64_t SpareGate;
  uint32_t RootId[4];
  uint8_t Reserved32[32];
  uint32_t RootFlags;
  uint8_t Reserved68[30];
  uint64_t NameListAtom;
  uint64_t Reserved106;
};
static_assert(sizeof(RootRecord) == 114);
static_assert(offsetof(RootRecord, RootId) == 16);
static_assert(offsetof(RootRecord, RootFlags) == 64);
static_assert(offsetof(RootRecord, NameListAtom) == 98);

struct ObjectCursor;

// The in-memory record of one opened list (store node type 4).
struct __attribute__((packed)) AccessRecord {
  StoreHandle* Page;
  uint64_t Semaphore;
  uint64_t SemKey;
  uint32_t Counter;
  ObjectCursor* Cursor;
  AccessRecord* Parent;
  RootNode* Root;
  ObjectCursor* Cursors;
  uint32_t Lazy;
  AccessRecord* Children;
  uint64_t ObjNum;
  int64_t FieldSlot;
  AccessRecord* Prev;
  AccessRecord* Next;
  // How many of the Counter handles are parked: kept by their owner between
  // statements, holding nothing but the count (see ParkHandle). Changed
  // under hSem.
  uint64_t Parked;
};
static_assert(sizeof(AccessRecord) == 112);

// An opened list as a client holds it (store node type 3, 100 bytes).
struct __attribute__((packed)) ListHandle {
  TransactionRecord* Binding;   // the transaction the handle reads and writes as; 0 unbound
  uint64_t IndexGate;           // the list's index atom
  StoreHandle* IndexPage;       // the index page cached in the handle; 0 when none
  uint32_t NextObjId;
  uint64_t AnchorOffset;        // for a list held in an object field: the body-skip count,
  uint64_t AnchorField;         // the field's index among the fields of its kind,
  uint64_t AnchorFieldCount;    // and the LIST field count of its class
  StoreHandle* AnchorPage;      // where the pointer on the holding object stood
  uint32_t AnchorPos;
  AccessRecord* Access;
  ListHandle* PrevInRoot;       // the root's Handles chain (handles on a root's own record)
  ListHandle* NextInRoot;
  // The index page the handle's inserts opened, kept for its next insert
  // into the same index while the store has cut no list since (only the
  // inserts read it); 0 when none. The store's count of list cuts (its low
  // 32 bits) when it was opened.
  StoreHandle* InsertIndexPage;
  uint32_t InsertIndexCuts;
};
static_assert(sizeof(ListHandle) == 100);
static_assert(offsetof(ListHandle, Access) == 64);

// One object inside an opened list (store node type 5, 53 bytes).
struct __attribute__((packed)) ObjectCursor {
  TransactionRecord* Binding;
  uint8_t Kind;
  uint32_t ObjNum;
  StorePointer* Pointer;        // on the object's record
  uint32_t ClassId;
  ListHandle* Owner;            // the list that holds the object
  ObjectCursor* NextCursor;     // the record's Cursors chain of every live cursor
  // Where the body of the record the cursor stands on ends, as the last
  // read of the whole body found it, so that the next step starts there
  // instead of walking the body again. It holds only while the cursor
  // still stands where it stood for that read (StartPage 0: none).
  uint32_t BodyStartPage;
  uint16_t BodyStartOffset;
  uint16_t BodyEndOffset;
  uint32_t BodyEndPage;
};
static_assert(sizeof(ObjectCursor) == 53);
static_assert(offsetof(ObjectCursor, BodyStartPage) == 41);

// One full look at the thread's walk window, made where a walk reaches a
// record, that stands for the rest of that record's walk: while the window
// is still a copy made at the look's count of the store's page changes,
// the bytes it holds of the pointer's page are read from it without asking
// the store again. What it does not give is read through the window as
// ReadVia and SkipVia read (which may fill it anew: a copy made at the same
// count is taken on). The walk drops the look when it reads the record
// another way or writes, and takes a new one at the next record.
struct WindowLook {
  PageWindow* Window = nullptr;
  uint64_t Changes = 0;  // the window's count at the look
  bool Held = false;
  // The copy as the look took it: its page (kNone when there is none),
  // chain, first offset and length.
  static constexpr uint64_t kNone = ~uint64_t{0};
  uint64_t PageNo = kNone;
  const StoreHandle* Handle = nullptr;
  uint64_t From = 0;
  uint64_t Length = 0;

  // Holds the window as a full look has just found it.
  void Hold(PageWindow* w) {
    Window = w;
    Changes = w->Changes;
    Held = true;
    Take();
  }
  void Drop() {
    Held = false;
    PageNo = kNone;
  }
  // The bytes [Offset, Offset + n) of p's page lie in the copy (a read
  // also needs Offset short of its end, as WindowGives asks).
  [[gnu::always_inline]] bool Gives(const StorePointer* p, uint64_t n, bool read) const {
    if (p->PageNo != PageNo || p->Handle != Handle) return false;
    const uint64_t at = p->Offset - From;  // past the copy's end when before its start
    return (read ? at < Length : at <= Length) && n <= Length - at;
  }
  [[gnu::always_inline]] int64_t Read(TUlmar* file, StorePointer* p, void* destination, uint64_t n) {
    if (!Gives(p, n, true)) return ReadOn(file, p, destination, n);
    std::memcpy(destination, Window->Bytes + (p->Offset - From), n);
    p->Offset += n;
    return kUlmarOk;
  }
  [[gnu::always_inline]] int64_t Skip(TUlmar* file, StorePointer* p, uint64_t n) {
    if (!Gives(p, n, false)) return SkipOn(file, p, n);
    p->Offset += n;
    return kUlmarOk;
  }

 private:
  void Take() {
    const PageWindow* w = Window;
    if (w->PageNo == 0) {
      PageNo = kNone;
      return;
    }
    PageNo = w->PageNo;
    Handle = w->Handle;
    From = w->From;
    Length = w->To - w->From;
  }
  // After a read or skip through the window: a copy it made at the look's
  // count is taken on, any other ends the look.
  void Follow(const StorePointer* p) {
    if (Held && Window->Changes == Changes && Window->PageNo == p->PageNo && Window->Handle == p->Handle) {
      Take();
    } else {
      PageNo = kNone;
    }
  }
  int64_t ReadOn(TUlmar* file, StorePointer* p, void* destination, uint64_t n) {
    const int64_t status = file->ReadVia(Window, p, destination, n);
    if (Window != nullptr) Follow(p);
    return status;
  }
  int64_t SkipOn(TUlmar* file, StorePointer* p, uint64_t n) {
    const int64_t status = file->SkipVia(Window, p, n);
    if (Window != nullptr) Follow(p);
    return status;
  }
};

// A test a page read (ReadObjectPage) takes on a row's image once the
// fields of its fixed part are in place and before its texts are read:
// true turns the row down, and its texts are stepped over unread. Only a
// body of its class's current revision with no parent or embedded bodies
// is put to it (the image then holds every fixed field); the others are
// read whole. The test reads the fixed fields alone and has no effects.
// One whole-number item a page read tests in line: the word of width
// bytes at position (its sign extended by shift, 64 less its bits, 0 for
// an unsigned word) against value, ordered as unsigned words; bit
// (order + 1) of truths is set where the comparison holds for that order
// (-1, 0, 1).
struct FixedWordItem {
  uint8_t width;
  uint8_t shift;
  uint8_t truths;
  uint32_t position;
  uint64_t value;
};

// The whole-number word of width bytes (4, 2 or 1) at at, its sign
// extended by shift (64 less its bits; 0 for an unsigned word).
inline uint64_t FixedWordAt(const uint8_t* at, uint8_t width, uint8_t shift) {
  uint64_t v;
  if (width == 4) {
    uint32_t u32;
    __builtin_memcpy(&u32, at, 4);
    v = u32;
  } else if (width == 2) {
    uint16_t u16;
    __builtin_memcpy(&u16, at, 2);
    v = u16;
  } else {
    v = at[0];
  }
  return static_cast<uint64_t>(static_cast<int64_t>(v << shift) >> shift);
}

// Whether a comparison holds for v against value, both ordered as
// unsigned words: bit (order + 1) of truths, for the order -1, 0 or 1.
inline bool FixedWordHolds(uint64_t v, uint64_t value, uint8_t truths) {
  const unsigned order = static_cast<unsigned>((v > value) - (v < value) + 1);
  return ((truths >> order) & 1) != 0;
}

// Whether the items turn the image down: an item that does not hold.
inline bool FixedWordsTurnDown(const FixedWordItem* item, const FixedWordItem* end, const uint8_t* image) {
  for (; item != end; ++item) {
    if (!FixedWordHolds(FixedWordAt(image + item->position, item->width, item->shift), item->value, item->truths)) {
      return true;
    }
  }
  return false;
}

// With Words set, the page read tests the items [Words, WordsEnd) in
// line and never calls TurnsDown; the items stay put while the page is
// read.
struct FixedPartTest {
  bool (*TurnsDown)(void* context, const uint8_t* image, uint32_t objectId);
  void* Context;
  const FixedWordItem* Words = nullptr;
  const FixedWordItem* WordsEnd = nullptr;
};

// What a page read works out once for the rows of one template before it
// reads them with its caller's map: where each field the image takes lies
// in the body's data part. Only a template the map reads as its own (the
// class's current revision), with no parent or embedded bodies, no LIST
// or BINARY words, and a data part of one chunk that holds every field it
// names, is usable; any other is read field by field.
struct BodyPlan {
  static constexpr uint32_t kMostFields = 24;
  struct Field {
    uint32_t Slot;  // the image slot; for a text's length, may be none
    uint16_t At;    // the place in the data part
    uint8_t Size;   // the bytes copied (a fixed field)
    bool Tail;      // a text's length, its characters after the body
  };
  const uint8_t* Template = nullptr;  // the template it was made for (null: none yet)
  bool Usable = false;
  uint32_t DataSize = 0;    // the data part's bytes
  uint32_t DataFields = 0;  // the template's fields of the data part
  uint32_t Count = 0;       // the entries of Fields
  uint32_t Tails = 0;       // of them texts' lengths
  TemplateView View = {};
  Field Fields[kMostFields];
};

// One row of a walk's page (ReadObjectPage): its object id and class id,
// where its record starts, where its prefix lies in the page and the
// read's answer (5 read whole, 60 turned down by the read's test).
struct ObjectPageRow {
  uint32_t ObjectId;
  uint32_t ClassId;
  uint64_t PageNo;
  uint64_t Offset;
  uint64_t At;
  int64_t Status;
};

// One page's semaphore shared by every access record of the page.
struct SharedSemEntry {
  uint64_t Page;
  uint64_t Semaphore;
  uint32_t References;
  SharedSemEntry* Next;
};

// An opened block atom for random access (store node type 13).
struct __attribute__((packed)) BlockCursor {
  StoreHandle* Atom;
  uint64_t Size;        // the bytes mapped for random access
};
static_assert(sizeof(BlockCursor) == 16);

// A root in memory (store node type 9).
struct __attribute__((packed)) RootNode {
  RootRecord Record;
  AccessRecord RootAccess;
  StorePointer* RecordPointer;  // on the root page; 0 in the single-root layout
  void* NameListBuffer;
  void* NameListById;
  uint64_t NameListCount;
  uint64_t NameListSize;
  uint8_t Encrypted;
  ListHandle* Handles;
  RootNode* PrevRoot;
  RootNode* NextRoot;
};
static_assert(sizeof(RootNode) == 291);

// ---- The list index (object id tree) ---------------------------------------
constexpr uint64_t kIndexPreambleBytes = 32;
constexpr uint64_t kIndexRootBytes = 208;
constexpr uint64_t kIndexNodeBytes = 192;
constexpr uint32_t kIndexNodeBit = 0x80000000;

struct __attribute__((packed)) IndexSlot {
  uint64_t Gate;     // 0: empty
  uint32_t Offset;   // bit 31: an inner node
};
static_assert(sizeof(IndexSlot) == 12);

struct __attribute__((packed)) IndexRoot {
  uint32_t One;
  uint8_t Zero[12];
  IndexSlot Slots[16];
};
static_assert(sizeof(IndexRoot) == kIndexRootBytes);

struct __attribute__((packed)) IndexNode {
  IndexSlot Slots[16];
};
static_assert(sizeof(IndexNode) == kIndexNodeBytes);

// One search of the index, owned by the caller: passed zero-filled, then the
// inputs set (IndexPage, KeyWords, KeyUnits, WordWidths, Key, Mode, and the
// value for an insert). Results: 0 not found (empty inner slot), 1 found,
// 2 inserted, 3 not found (empty root slot, or the leaf holds another key).
struct IndexCursor {
  IndexRoot RootImage;
  uint64_t HolderGate;
  uint32_t HolderOffset;
  StorePointer* Pointer;     // released by the caller
  StoreHandle* IndexPage;
  uint32_t FirstBit;
  uint32_t KeyBits;
  uint32_t KeyWords;
  uint32_t KeyUnits;
  uint8_t* LeafBuffer;       // freed by the caller (FreeS)
  const uint8_t* WordWidths; // 0: 32-bit word, 1: 64-bit word
  const uint64_t* Key;
  uint32_t Mode;             // 0 find, 1 find or insert
  uint32_t Result;
  uint64_t ValueGate;
  uint32_t ValueOffset;
  uint32_t Digit;
  uint32_t PreviousDigit;
  uint32_t WordIndex;
  uint32_t BitPosition;
  uint32_t Depth;
  IndexNode* ParentNode;
  uint32_t LeafSize;
  uint64_t FoundGate;
  uint32_t FoundOffset;
  uint32_t LeafBufferSize;   // the size the leaf buffer was allocated with
  // Input: 1 makes the search keep Pointer in Own instead of making one,
  // so that nothing is allocated or quarantined for it; the caller then
  // gives it back through ReleaseIndexPointer, never ReleasePointer.
  uint32_t OwnPointer;
  StorePointer Own;
  uint64_t RootPage;         // where the root image was read from
  uint64_t RootOffset;
  // The pages of the index atom an insert has appended to, which its link
  // write must follow to the file; TouchedCount past the array's size
  // means that more were touched than it holds.
  uint64_t Touched[16];
  uint32_t TouchedCount;
};

// Where a find that found nothing stopped: the slot an insert of the same
// key into the same, unchanged tree fills, or the leaf it splits against.
// An insert resumes there instead of walking down again (IndexInsertFrom).
enum IndexStopKind : uint32_t {
  kIndexStopNone = 0,
  kIndexStopRootSlot = 1,  // an empty root slot
  kIndexStopRootLeaf = 2,  // a root slot's leaf of another key
  kIndexStopNodeSlot = 3,  // an empty slot of the inner node Node
  kIndexStopNodeLeaf = 4,  // a leaf of another key in a slot of Node
};
struct IndexStop {
  uint32_t Kind;
  uint64_t Key;
  // The cursor's digit state at the stop.
  uint32_t Digit;
  uint32_t WordIndex;
  uint32_t BitPosition;
  uint32_t Depth;
  // The holder node, its image and where the walk's pointer stood after
  // reading it (node kinds); the leaf met (leaf kinds).
  uint64_t NodeGate;
  uint32_t NodeOffset;
  uint64_t AfterGate;
  uint64_t AfterOffset;
  uint64_t LeafGate;
  uint32_t LeafOffset;
  IndexNode Node;
};

// ---- The template cache and the name chains, as the close gives them back ----
// One revision of a class in the cache (a heap block).
struct TemplateCacheEntry {
  StorePointer* Record;        // on the template record
  uint64_t Revision;
  void* Buffer;                // the template once read (a heap block), or null
  TemplateCacheEntry* Next;    // the next revision entry
};
// The cache's slot of one class: its current entry and its revision chain.
struct TemplateCacheSlot {
  TemplateCacheEntry* Current;
  TemplateCacheEntry* Revisions;
};
// A replaced cache table, kept until the close.
struct TemplateCacheRetired {
  TemplateCacheSlot* Table;
  TemplateCacheRetired* Next;
};
// One template name of a chain (a heap block of two words).
struct TemplateNameEntry {
  uint64_t NameOffset;         // in the root's name list
  TemplateNameEntry* Next;
  RootNode* Root;              // the root whose list holds the entry
};

// ---- Writing object versions ---------------------------------------------------
// The longest value of a "string" or "DATE" field an object body keeps.
constexpr uint32_t kTailMax = 1000;

enum WriteMode : int32_t {
  kWriteInsert = 1,      // a new object with the list's next automatic id
  kWriteVersion = 2,     // a new version of an existing object
  kWriteDelete = 3,      // a deletion version (a header without a body)
  kWriteInsertId = 4,    // a new object with the id given in ObjectId
};

// One object version on its way into a list, zero-filled and owned by the
// caller with every pointer in it.
struct TransactionObject {
  StorePointer* WritePointer;     // on the list atom: the append starts here
  StorePointer* RecordPointer;    // put on the new record's start; header rewrites go through it
  StorePointer* OldRecordPointer; // on the version being replaced (read by the caller)
  StorePointer* HeaderPointer;    // on the list's header (inserts)
  const uint8_t* Image;
  uint8_t RecordImage[84];        // the record header being written
  FieldMap* Map;
  IndexCursor Index;
  uint32_t ObjectId;
  ObjectCursor** CursorSlot;      // receives a pointer on the new record when set
  TransactionRecord* Transaction;
  ListHeader* ListHeaderImage;    // the list header as the caller read it (inserts)
  int32_t Mode;                   // WriteMode
  uint64_t IndexKey;              // the key word the index search reads
  uint8_t IndexWidths[1];
  uint8_t IndexLeaf[28];          // the leaf buffer of a one-word key's search
  // When set (a version), the body is a copy of the stored one this points
  // at (its prefix), and the map's values from the image go over it.
  StorePointer* CarryFrom;
};

// A sub-list made inside a transaction before the field that will hold it
// is written: found again by the same transaction, applied or dropped when
// the transaction ends (a heap block on the store's DeferredSlots).
struct DeferredSlotChange {
  int64_t TransactionNumber;
  StorePointer* OwnerPointer;     // owned: a duplicate of the owner cursor's pointer
  uint32_t AnchorOffset;
  uint32_t AnchorField;
  uint32_t AnchorFieldCount;
  uint64_t Gate;
  uint64_t ParentGate;
  uint32_t OwnerObjNum;
  DeferredSlotChange* Next;
};

// One shared key context: the SHA-256 digest of a key text, counted by its
// holders (a heap block on the store's KeyDigests list).
struct __attribute__((packed)) KeyDigest {
  uint8_t Digest[32];
  int32_t Holders;
  KeyDigest* Next;
};
static_assert(sizeof(KeyDigest) == 44);
static_assert(offsetof(KeyDigest, Holders) == 32);
static_assert(offsetof(KeyDigest, Next) == 36);
// Counts the stores that gave their key entries back: a word that named an
// entry is looked at again once it has moved on.
extern uint64_t KeyDigestsFreed;

// ---- The per-thread store state ---------------------------------------------
// (the words the page writes ask, whether a transaction or the finisher's
// work is under way, are the store file's: store/base/gates.h)
extern thread_local int64_t ThreadLastQueued;
extern thread_local int64_t LastStoreError;
extern thread_local int64_t IntegrityFailed;
extern thread_local int64_t AllocStamp;
extern thread_local void* ScratchPage;
extern thread_local void* NodeArena;

// The steps of a commit at which a test may stop the process, to see what
// a crash there leaves on disk: the committing thread's end of the
// transaction and the finisher's work on it.
enum CommitStep : int64_t {
  kStepSettled = 1,        // deferred slots settled, nothing of the end written
  kStepPagesWritten = 2,   // the pages kept for the commit written, not yet flushed
  kStepPagesSynced = 3,    // the transaction's pages flushed, its outcome not written
  kStepOutcomeWritten = 4, // the outcome record written, not yet flushed
  kStepOutcomeSynced = 5,  // the outcome record flushed, not yet queued
  kStepQueued = 6,         // handed to the finisher
  kStepWalkStarted = 7,    // the finisher took it off the queue
  kStepWalked = 8,         // the object records rewritten (kept for the flush), not yet flushed
  kStepWalkSynced = 9,     // the rewritten records flushed, the slot not yet freed
  kStepFinished = 10,      // counted as finished
};
// Called at each commit step; null in normal runs.
extern void (*g_StoreCommitStep)(int64_t step);
// Called by the end of a transaction after it set the end time and before
// it sets the outcome; null in normal runs. Tests use it to see which lock
// covers the two words.
class TUlmarHL;
extern void (*g_StoreBetweenEndWords)(TUlmarHL* store, TransactionRecord* tx);

// The realtime clock in nanoseconds, returned and stored through out.
int64_t ClockNowNs(int64_t* out);
// The realtime clock plus 50 ms, the deadline of every timed wait.
void DeadlineIn50Ms(PlatformTimespec* out);

// The registry of open stores (1024 entries of store and open time).
constexpr int64_t kOpenStoreEntries = 1024;
struct OpenStoreEntry {
  uint64_t Store;
  uint64_t Value;
};
extern OpenStoreEntry OpenStoreRegistry[kOpenStoreEntries];
void RegisterOpenStore(const void* store, uint64_t value);
void UnregisterOpenStore(const void* store);
// 1 with the store's open time when it is registered, else 0.
int64_t LookupOpenStore(const void* store, uint64_t* value);
// Waits up to the limit (ms) for the queued commits of every open store;
// what is still pending, or -1 when the registry cannot be locked.
int64_t DrainStoreCommits(int64_t limitMs);

// The process-wide outcomes of finished commits, by commit number & 0xFFF.
struct CommitOutcome {
  uint64_t Store;
  uint64_t Number;
  uint64_t Outcome;  // 1 finished, 0 failed
};
constexpr uint64_t kCommitOutcomeEntries = 4096;
extern CommitOutcome CommitOutcomeRing[kCommitOutcomeEntries];
void RecordCommitOutcome(const void* store, uint64_t number, uint64_t outcome);
// The clock in milliseconds the waits on the finisher measure their limits
// by (the monotonic clock; tests put in one they move).
extern int64_t (*g_CommitWaitClockMs)();
// The clock the stop of a finisher measures its 2 s by (the same clock;
// tests put in one they move).
extern int64_t (*g_FinisherStopClockMs)();
// What a stop leaves to a finisher that has not ended (TUlmarHL's
// FinisherTakesOver): the rest of the close, the object's destruction.
constexpr int32_t kFinisherClosesFile = 1;
constexpr int32_t kFinisherDestroys = 2;

// What the list walk does with a record whose write began and never ended
// (0 nothing, 1 repair and report, 2 report): decided at the first such
// record of the process from the environment, -1 until then. Tests put it
// back to -1 to have it read again.
extern int64_t g_StaleBeginRepairMode;

// The first start time of a transaction in this process (0 before it).
extern int64_t FirstTxStart;

class TUlmarHL;
// Starts the finisher thread of a store: 0, or the host's error number.
// Tests replace it to see the retry.
extern int (*g_UlmarHLStartThread)(void (*fn)(void*), void* arg);
// The finisher thread's entry.
void FinishTransThread(void* store);
// Called by a reader after it read a record header of an unfinished
// transaction and before it looks at the writer's slot (null: nothing).
// Tests use it to let the finisher run in between.
extern void (*g_UlmarHLBeforeWriterLook)(TUlmarHL* store);
// Called by the close of a parked handle after it read the list's page and
// before it takes hSem for the close itself (null: nothing). Tests use it
// to run a reset or clear of the list in between.
extern void (*g_UlmarHLBeforeParkedClose)(TUlmarHL* store, ListHandle* handle);
// Whether list walks answer "is this the current version" from the set of
// ids with more than one record (1, the default) or ask the index for
// every row (0). Tests turn it off to compare the two answers.
extern int32_t g_UlmarHLWalkVersionSets;
// Whether a page read takes a committed row that is its object's only
// record from the window at once (1, the default) or steps to every row
// through StepToVisible (0). Tests turn it off to compare the two walks.
extern int32_t g_UlmarHLPageSeesAtOnce;
// Whether a page read reads the bodies of a template by its plan (1, the
// default: BodyPlan) or field by field (0). Tests turn it off to compare.
extern int32_t g_UlmarHLPagePlansBodies;

struct VersionSets;  // hl_version_sets.cpp
// One list's entry of the sets of ids with more than one record (see
// OneRecordOf). Readers take no lock: Sequence is odd while the entry
// changes, and bits read are trusted only when it was even and the same
// before and after; bits only turn on while a set stands.
struct VersionSetEntry {
  uint64_t Gate;       // the list's first page; 0 unused
  uint64_t Sequence;   // odd while the entry changes or holds no set
  uint64_t Appends;    // appends noted since the entry was taken
  uint64_t IndexGate;  // the list header the set was made for
  uint32_t NextObjId;
  uint32_t Capacity;   // ids below this are counted
  uint64_t* Bits;      // Capacity bits of ids seen, then Capacity of ids seen twice
  int32_t Building;
};
namespace store_detail {
class TailList;       // body_walk.h
class WalkPageWatch;  // store/base/store_internal.h
}

class TUlmarHL final : public StoreRootObject {
 public:
  // A zero-filled, constructed store object (its finisher started); null
  // when there is no memory.
  static TUlmarHL* New();
  // Destroys the object; its memory is given back only when the finisher
  // has ended (else the thread may still use it).
  static void Destroy(TUlmarHL* store);

  // ---- Open, create, close ---------------------------------------------------
  int64_t Open(const char* path) { return OpenEx(path, 0, 0); }
  int64_t OpenEx(const char* path, int64_t reservedA, int64_t reservedB);
  int64_t Create(const char* path, const uint32_t rootId[4]);
  int64_t Close();

  // ---- Root-entry services the store file calls -------------------------------
  uint64_t RootEntrySize() override { return kStoreRootEntryBytes; }
  int64_t WriteRootEntry(uint8_t* entry, uint64_t index) override { return InitRootRecord(entry, index); }
  int64_t AttachRootEntry(TUlmar* file, uint8_t* entry, uint64_t index) override {
    return AttachFile(file, entry, index);
  }
  int64_t InitRootRecord(uint8_t* record, uint64_t index);
  int64_t AttachFile(TUlmar* file, uint8_t* record, uint64_t index);
  // The write context of page creation and opening (null: the file's default).
  void* PageContext(int64_t wanted);
  int64_t FreeCaches();

  // ---- Transaction log -----------------------------------------------------------
  int64_t StartTransaction(TransactionRecord** record, int64_t* number);
  int64_t LogTransactionBegin(TransactionRecord* record, StoreHandle* unused);

  // ---- Records ---------------------------------------------------------------
  // With indexFirst (a list that something names already), the new index
  // reaches the file before the header that names it.
  int64_t WriteListHeader(StoreHandle* list, TransactionRecord* tx, void* context, uint64_t indexGate,
                          bool indexFirst = false);
  // The steps of a reset that a kill between any two leaves readable: the
  // list atom cut back to its header (no row shows from that one write on),
  // the index atom's tree emptied in place and cut back to it, and the
  // header, kept in place, given its new values (the same index gate).
  // 5, or the failing status with *step the reset's step that failed
  // (1 the index, 2 the list, 3 the header).
  int64_t RenewListInPlace(StoreHandle* list, TransactionRecord* tx, void* context, uint64_t indexGate,
                           int32_t* step);
  uint32_t ListHeaderBytes() const;
  uint32_t ObjectRecordBytes() const {
    return StoreRoot != nullptr && Root()->FormatVersion >= 8 ? sizeof(ObjectRecord) : kObjectRecordOld;
  }

  // ---- The list index ----------------------------------------------------------
  // With `stop`, a find (mode 0) that finds nothing says there where it
  // stopped; anything else leaves stop->Kind kIndexStopNone.
  int64_t IndexFind(IndexCursor* cursor, IndexStop* stop = nullptr);
  // An insert (mode 1) of the key a find stopped for, into the tree that
  // find read, from where it stopped. The cursor holds the root image and
  // Pointer on the root that find read; the tree is unchanged since (the
  // list is locked and only the caller writes it). Any other cursor or
  // stop takes the whole walk of IndexFind.
  int64_t IndexInsertFrom(IndexCursor* cursor, const IndexStop* stop);
  // Gives back the cursor's Pointer, made or kept in Own, and clears it.
  void ReleaseIndexPointer(IndexCursor* cursor);
  int64_t IndexLeafStep(IndexCursor* cursor, uint64_t leafGate, uint32_t leafOffset, StorePointer* p,
                        int64_t inRoot);
  void IndexNextDigit(IndexCursor* cursor, const uint64_t* words);
  int64_t IndexAddNode(IndexCursor* cursor, StorePointer* p, IndexNode* image, int64_t inRoot);
  // Rewrites the leaf a find or insert left in the cursor (LeafBuffer) over
  // its place at cursor->Pointer, naming a record of the list: inside a
  // transaction's work its page is written only after every page that is
  // no link of the index, the list's pages among them. A status.
  int64_t IndexRelink(IndexCursor* cursor);

  // ---- Access records and handles --------------------------------------------
  // The record of a sub-list below the parent (found or made), its Counter
  // raised; null with LastStoreError set.
  AccessRecord* GetAccess(AccessRecord* parent, uint64_t gateNum, ObjectCursor* cursor, uint64_t fieldSlot,
                          void* context, int64_t mode);
  // The page's shared semaphore with one more reference; called under hSem.
  uint64_t AcquireSharedSem(uint64_t page);
  int64_t ReleaseSharedSem(uint64_t page);
  int64_t BindCursor(ObjectCursor* cursor, TransactionRecord* tx);
  int64_t BindHandle(ListHandle* handle, TransactionRecord* tx);
  int64_t FreeCursor(ObjectCursor* cursor);
  int64_t CloseHandle(ListHandle* handle);
  // Parks a handle its owner keeps open between statements: it drops its
  // binding and what the reads cached of the list (the index page, the
  // index gate and the next id), so that it gives what a fresh open gives
  // (the inserts' index page stays: an insert reads it as its own open
  // would), and is counted among its record's parked handles, which a
  // list's reset and clear do not count as other holders. 5; 26 with cursors on it, 25
  // when sub-lists are open below it or it holds an object's field list
  // (neither is parked: the caller closes it), and when its record is not
  // the one an open below the parent with the context and mode would make
  // (a record below another, or of another page key or type).
  int64_t ParkHandle(ListHandle* handle, ListHandle* parent, void* context, int64_t mode);
  // The record's page is what an open of GetAccess with the context and
  // mode would load: its key and type.
  bool MadeAsFor(const AccessRecord* r, void* context, int64_t mode) const;
  // Takes a parked handle back for a statement: it becomes what
  // OpenSubListHandle on the parent would give (the parent's binding), and
  // its list's page is read as that open reads it. false when the page
  // cannot be read: the handle is then open, to be closed.
  bool ResumeHandle(ListHandle* handle, ListHandle* parent);
  // Closes a parked handle its owner will not take back: its parked count
  // and its count go in one hold of hSem, so that a reset or clear, which
  // counts the holders under hSem, sees the handle either parked or gone,
  // never taken back and still open. 5.
  int64_t CloseParkedHandle(ListHandle* handle);
  // The handles other than one that hold the record and are not parked,
  // counted under hSem (its writers' lock): what makes a reset or clear
  // refuse.
  int64_t OtherListHolders(const AccessRecord* r);
  // Whether a reset or clear must leave the list alone: kHLCursorsOpen
  // while a cursor stands on it, kHLListShared while another handle holds
  // it, else 0. The caller holds the list's lock, under which cursors are
  // chained and unchained.
  int64_t ListInUse(const AccessRecord* r);
  // The number of list cuts (resets, truncating clears and the clears of a
  // list's objects) the store has made: a parked handle taken back after
  // one is closed and opened anew.
  uint64_t ListCutCount() const { return __atomic_load_n(&ListCuts, __ATOMIC_ACQUIRE); }
  int64_t CopyCursor(ObjectCursor* cursor, ObjectCursor** out);
  int64_t DuplicateHandle(ListHandle* handle, ListHandle** out);
  ListHandle* OpenSubListHandle(ListHandle* parent, uint64_t gateNum, void* context, int64_t mode);
  int64_t CloseRootHandle(ListHandle* handle);
  int64_t OpenRootHandle(ListHandle* handle, ListHandle** out);
  // The two method-table entries after OpenRootHandle that do nothing.
  int64_t NotProvidedA(int64_t ignored);
  void* NotProvidedB(int64_t ignored);
  // Gives a lazily made sub-list its atom; returns with the list lock held
  // (its token in *token) unless it returns 3.
  int64_t MaterializeSubList(ListHandle* handle, int64_t a, int64_t b, uint64_t* token);
  int64_t CreateFieldAtom(StorePointer* pointer, uint64_t skipCount, uint64_t fieldIndex, uint64_t* outGate,
                          uint64_t listFields, int64_t kind);

  // ---- Field maps ----------------------------------------------------------------
  // The map of the wanted fields of a template of the handle's root, laid
  // out in the order of the names (a null ends them); null with
  // LastStoreError set. The caller frees it with FreeFieldMap.
  FieldMap* NewFieldMap(ListHandle* handle, const char* templateName, uint32_t count, const char* const* names);
  FieldMap* NewFieldMapList(ListHandle* handle, const char* templateName, ...);
  int64_t FreeFieldMap(FieldMap* map);
  // Class id (and revision) of the object the cursor stands on; 0 with
  // LastStoreError set. The cursor's pointer stands where it stood.
  uint32_t GetObjectClass(ObjectCursor* cursor, uint32_t* revision);
  // Lets go of a handle; the last one of its list gives the list's page back.
  int64_t CloseListHandle(ListHandle* handle);
  // CloseListHandle's part under hSem: the count and, for the last
  // holder, the list's page; the handle itself is the caller's to free.
  void ReleaseListHandleHeld(ListHandle* handle);
  // Flushes the file after a list is let go, or owes the flush to the end
  // of the thread's statement or transaction: 5, or 30 when the flush failed.
  int64_t FlushAfterListClose();
  uint64_t ListPageAddress(ListHandle* handle);
  int64_t CurrentRevisionOf(FieldMap* map, uint32_t* classId, uint32_t* revision);

  // ---- Object bodies ---------------------------------------------------------------
  // Moves the pointer past the body at it and its sub-object bodies, at
  // most *budget bodies (-1: all).
  int64_t SkipObjectBody(const uint8_t* t, StorePointer* p, int32_t* budget);
  // Gives back the lists, binary atoms and blocks the body after its
  // prefix owns; the pointer ends after the body.
  int64_t ReleaseObjectBody(const uint8_t* t, StorePointer* p, void* context);
  // Marks every object of the list, releases what each owns and empties
  // the list atom.
  int64_t ClearListObjects(StoreHandle* list, void* context);
  // Appends the body of the map's class from the image at the pointer,
  // which holds the list's write mark; 43 when a tail was cut.
  int64_t WriteObjectBody(FieldMap* map, StorePointer* p, const uint8_t* image);
  int64_t UpdateObject(ObjectCursor* cursor, FieldMap* map, const uint8_t* image, int64_t spare);
  int64_t UpdateObjectBody(const uint8_t* t, StorePointer* p, FieldMap* map, const uint8_t* image);
  // Appends a copy of the stored body at `from` (its prefix, written under
  // template t) at `to`, record by record as the writer laid it out: the
  // new body names the same LIST lists and BINARY data, and takes a
  // reference on each block it names. 3 when the stored body is of
  // another class or revision than t.
  int64_t CopyObjectBody(const uint8_t* t, StorePointer* from, StorePointer* to);
  // Reads the body after its prefix (written under template t) into the
  // image. The strings of a body are appended at *used, each a 24-byte
  // header, its characters and a 0, all of them or none: *budget is what
  // the output may still take there, and 18 says it cannot take them.
  // A window (may be null) gives the bytes it holds of p's page; a memo
  // (may be null) the view of the template last read; a look (may be null)
  // the look at the window that the walk took at the body's record. A
  // test (may be null) is put to the image of the object objectId as
  // FixedPartTest says: 60 when it turns the row down, p then past the
  // body, its strings not appended.
  int64_t ReadObjectBody(const uint8_t* t, StorePointer* p, FieldMap* map, uint8_t* image, int64_t* budget,
                         uint64_t* used, PageWindow* window = nullptr, TemplateViewMemo* memo = nullptr,
                         WindowLook* look = nullptr, const FixedPartTest* test = nullptr, uint32_t objectId = 0);
  FieldMap* BuildRevisionMap(FieldMap* map, const uint8_t* old);
  // Makes the plan of template t's bodies read with the map (BodyPlan).
  void PlanBody(const uint8_t* t, const FieldMap* map, BodyPlan* plan);
  // Reads a body as ReadObjectBody reads it with the same arguments, by a
  // usable plan of its template made with the map; the map's field and
  // object numbers are 0, as a page read leaves them for each row.
  int64_t ReadPlannedBody(const BodyPlan& plan, StorePointer* p, FieldMap* map, uint8_t* image, int64_t* budget,
                          uint64_t* used, TemplateViewMemo* memo, WindowLook* look, const FixedPartTest* test,
                          uint32_t objectId);

  // ---- Object versions ---------------------------------------------------------------
  int64_t AddTransactionObjects(TransactionObject* t);
  // With insertedId and no cursors, the (last) new object's id is given
  // there and no cursor is made for it.
  int64_t InsertObjects(ListHandle* handle, FieldMap* map, uint32_t count, const uint8_t* image, uint32_t reserved,
                        ObjectCursor** cursors, void* key, uint32_t objectId, uint32_t* insertedId = nullptr);
  int64_t WriteObjectVersion(ObjectCursor* cursor, FieldMap* map, const uint8_t* image, int64_t spare);
  // A new version of the object that carries its stored body, with the
  // values the map gives from the image written over it as an update in
  // place writes them (LIST and BINARY fields keep what they hold, texts
  // stay as stored): what an update inside a transaction writes for a row
  // whose template holds such fields, so that a rollback takes it back.
  int64_t UpdateObjectVersion(ObjectCursor* cursor, FieldMap* map, const uint8_t* image);
  int64_t DeleteObject(ObjectCursor* cursor, void* key);
  // The reserved method-table entry between DeleteObject and WriteObjectVersion.
  int64_t ReservedObjectEntry(int64_t a, int64_t b, int64_t c);
  int64_t CreateSubListPage(ListHandle* handle, void* key, uint64_t* gate);
  uint64_t FindDeferredSlot(int64_t number, uint64_t parentGate, uint32_t ownerObjNum, uint64_t anchorOffset,
                            uint64_t anchorField, uint64_t anchorFieldCount);
  int64_t AddDeferredSlot(TransactionRecord* tx, StorePointer* owner, uint64_t anchorOffset, uint64_t anchorField,
                          uint64_t anchorFieldCount, uint64_t gate, uint64_t parentGate, uint32_t ownerObjNum);

  // ---- Roots -------------------------------------------------------------------
  // A new handle on the list of the root with this identifier; null with
  // LastStoreError 17 when no root has it.
  ListHandle* FindRoot(const uint32_t rootId[4], const void* key, uint64_t keyLength);
  ListHandle* OpenRoot(const uint32_t rootId[4]);
  // A new handle on the root's list, its page loaded on the first open.
  ListHandle* OpenRootList(RootNode* node, const void* key, uint64_t keyLength);
  // A new root with its list and spare atoms, appended to the root page
  // (the single-root layout moves to the root page first); a handle on its
  // list, or null. A failure to change the file closes the store.
  ListHandle* CreateRoot(const uint32_t rootId[4], int64_t ignored, int64_t flags);
  // Moves the single root to a new root page; entered with hSem held (code
  // its wait code), which it gives back on every path.
  int64_t MigrateSingleRoot(uint32_t code);
  int64_t RemoveRoot(const uint32_t* rootId);
  // 1 when the list has its page, 0 for a sub-list made without one.
  int64_t HasListPage(ListHandle* handle);
  // The tag word of the list's first page, kept for the list's owner.
  int64_t SetListTag(ListHandle* handle, uint64_t value);
  int64_t GetListTag(ListHandle* handle, uint64_t* value);

  // ---- The block table of a list ------------------------------------------------
  // Blocks are byte strings owned by a list, known by their entry number
  // (from 1) in the list's block table. A failure that the store reports
  // is 30; 44 stands for entry 0, a free entry, a list without page or
  // without block table, 45 for a table that cannot be loaded.
  int64_t NewBlock(ListHandle* handle, uint64_t* entry);
  // Drops one reference of the entry; the last one frees the block and
  // the entry, which a later NewBlock hands out again.
  int64_t ReleaseBlock(ListHandle* handle, uint64_t entry);
  int64_t GetBlockSize(ListHandle* handle, uint64_t entry, uint64_t* size);
  // Reads the whole block; 18 when it is larger than *size, which then
  // holds the size needed.
  int64_t ReadBlock(ListHandle* handle, uint64_t entry, void* destination, uint64_t* size);
  // The block's new contents: it is cut or grown to *size bytes.
  int64_t ReplaceBlock(ListHandle* handle, uint64_t entry, const void* source, uint64_t* size);
  // Random access within the block's size (a write never grows it).
  int64_t ReadBlockAt(ListHandle* handle, uint64_t entry, uint64_t offset, void* destination, uint64_t length);
  int64_t WriteBlockAt(ListHandle* handle, uint64_t entry, uint64_t offset, const void* source, uint64_t length);
  // A block opened for repeated random access over its first size bytes;
  // null with LastStoreError set. Writes through it are kept in the page
  // cache and written back when the cursor closes.
  BlockCursor* OpenBlockCursor(ListHandle* handle, uint64_t entry, uint64_t size);
  int64_t CloseBlockCursor(BlockCursor* cursor);
  int64_t ReadBlockCursorAt(BlockCursor* cursor, uint64_t offset, void* destination, uint64_t length);
  int64_t WriteBlockCursorAt(BlockCursor* cursor, uint64_t offset, const void* source, uint64_t length);

  // ---- Templates ---------------------------------------------------------------
  // Appends a template record to the store's template atom as one record,
  // making the atom (and rewriting the root record) on the first template.
  // 5, else 30 logged; a record already written stays.
  int64_t AppendTemplateRecord(const uint8_t* record, uint32_t size);
  // 5 with the class id of the root's template of this name (out may be
  // null), 17 when the root has none, 0 when the store is not open
  // (LastStoreError 2, logged). Names compare exactly.
  int64_t FindTemplateName(RootNode* root, const char* name, uint32_t* classId);
  // The code of a field type name (flag 0), else (flag 1) the class id of
  // the root's template of that name; 0 when it is neither.
  uint32_t FieldTypeCode(RootNode* root, const char* typeName, uint64_t* flag);
  // Reads the root's name list into memory and chains its entries; called
  // under NameListSem. 5, or 30 or 28 logged.
  int64_t LoadTemplateNames(RootNode* root);

  // Defines a template of the list's root from its items, alternately a
  // field type (a field type name or a template name of the root) and a
  // field name, ended by a null; with the revision flag set it adds that
  // revision to the template of the name. 5, else the failing status.
  int64_t DefineTemplate(ListHandle* list, const char* name, uint64_t count, const char* const* items,
                         int64_t revisionFlag, int64_t revision);
  // DefineTemplate of a new template from the item texts that follow the
  // name, ended by a null.
  int64_t DefineTemplateList(ListHandle* list, const char* name, ...);
  int64_t DoDefineTemplate(ListHandle* list, const char* name, uint64_t count, const char* const* items,
                           int64_t revisionFlag, uint32_t revision);

  // The template record of a class and revision (0: the current one), kept
  // by the cache for the life of the store; null with LastStoreError 27
  // (no templates, or a class id not below NextClassId), 17 (no such class
  // or revision), 30 or 28.
  const uint8_t* GetTemplate(uint32_t classId, uint32_t revision);
  // The class id (written whenever the name is found) and the current
  // template of a template name of the list's root; null when there is none.
  const uint8_t* GetTemplateByName(ListHandle* list, const char* name, uint32_t* classId);
  // The class id of a template name of the list's root; 0 when there is none.
  uint32_t GetTemplateId(ListHandle* list, const char* name);
  // The root's names by class id - 1 (its own array) and their count.
  int64_t ListTemplateNames(ListHandle* list, uint64_t* count, char*** names);
  // Builds the template cache from the template atom: 5 when it is built.
  int64_t LoadTemplateCache();

  // ---- Walks over a template's tree ------------------------------------------------
  // The tree of a template is the template, then the trees of its parent
  // classes, then those of its embedded templates (each fetched at the
  // revision of the template that names it); its objects are numbered in
  // that order from 0, its value slots are each template's own fields
  // (other fields, then LIST, then BINARY) in the same order. A template
  // that is missing (or would enter its own tree again) ends a walk with
  // the code each walk names.
  int64_t CountValueSlots(const uint8_t* t, uint32_t* count);
  // One u32 of 0xFFFFFFFF per value slot (a heap block the caller frees),
  // or null when there is none.
  int64_t NewSlotOffsets(const uint8_t* t, uint32_t** offsets);
  // Adds the number of sub-objects of the tree.
  int64_t CountMemberObjects(const uint8_t* t, uint32_t* count);
  // Adds each object's data size to the map's sizes in pre-order, counting
  // the map's object number up.
  int64_t FillObjectSizes(const uint8_t* t, FieldMap* map);
  int64_t IsAncestorClass(const uint8_t* t, uint32_t classId, uint32_t* levels);
  // Kind, slot and section (0 other fields, 1 embedded, 2 LIST, 3 BINARY)
  // of one of the template's own names; 17 when it has none of that name.
  int64_t FindFieldSlot(const uint8_t* t, const char* name, uint32_t* kind, uint32_t* slot, uint64_t* section);
  // The same among the parent classes' names, with the slot numbered in
  // the whole tree.
  int64_t FindInheritedField(const uint8_t* t, const char* name, uint32_t* kind, uint32_t* slot,
                             uint64_t* section);
  int64_t FindAncestorByName(const uint8_t* t, const char* name, uint32_t* classId, uint32_t* slot);
  // A LIST (mode 1) or BINARY (mode 0) field of that name, searched in the
  // template and then its parents.
  int64_t FindValueField(const uint8_t* t, const char* name, uint32_t* levels, uint32_t* index,
                         uint32_t* listCount, uint32_t* binaryCount, uint32_t mode);
  int64_t FindListField(const uint8_t* t, const char* name, uint32_t* levels, uint32_t* index,
                        uint32_t* listCount);
  int64_t FindBinaryField(const uint8_t* t, const char* name, uint32_t* levels, uint32_t* index,
                          uint32_t* listCount);
  // The class of the embedded member of that name and the number of the
  // tree's objects before the member's object (the template not counted).
  int64_t FindMemberObject(const uint8_t* t, const char* name, uint32_t* classId, uint32_t* objectOffset);

  // ---- Locks -------------------------------------------------------------------
  // Each lock returns its wait token; each unlock hands it back and returns
  // the semaphore's answer. The tag names the call site only.
  uint64_t LockList(AccessRecord* access, int64_t tag);
  uint64_t UnlockList(AccessRecord* access, int64_t tag, uint64_t token);
  uint64_t LockObject(ObjectCursor* cursor, int64_t tag);
  uint64_t UnlockObject(ObjectCursor* cursor, int64_t tag, uint64_t token);
  uint64_t LockHandle(ListHandle* handle);
  uint64_t UnlockHandle(ListHandle* handle, uint64_t token);

  // ---- Ending transactions and the finisher ---------------------------------------
  // Ends the transaction with the outcome (2 commit, 3 rollback): the
  // outcome goes into its log record and the finisher gets it. 5; 52 when
  // it is neither started nor begun; 30 when the log record cannot be written.
  int64_t EndTransaction(TransactionRecord* tx, uint32_t outcome);
  int64_t CommitTransaction(TransactionRecord* tx) { return EndTransaction(tx, kTxCommitAsked); }
  int64_t RollbackTransaction(TransactionRecord* tx) { return EndTransaction(tx, kTxRollbackAsked); }
  // Ends, in this process, a transaction whose outcome the file refused,
  // as the next open takes it: as one that never ended (nothing of it counts).
  void AbandonUnwrittenEnd(TransactionRecord* tx, uint32_t outcome);
  // Applies (apply 1) or drops the sub-list fields the transaction deferred.
  void SettleDeferredSlots(int64_t number, int64_t apply);
  int64_t ApplyDeferredSlot(StorePointer* owner, uint64_t anchorOffset, uint64_t anchorField,
                            uint64_t anchorFieldCount, uint64_t gate);
  void QueueForFinisher(TransactionRecord* tx);
  uint64_t QueuedCommitCount() const { return __atomic_load_n(&CommitsQueued, __ATOMIC_ACQUIRE); }
  uint64_t PendingCommitCount() const;
  // What the collection names of this store resolve to may have changed
  // (a collection was created, or a transaction rolled back): a new value
  // of RegistryGeneration, unique in the process, so a name resolved under
  // an older value (or on another store object) is looked up again.
  void RegistryChanged();
  // The current generation, made non-zero on first use.
  uint64_t CurrentRegistryGeneration();
  // 1 when the commits from + 1 to to all finished well (waiting for them
  // up to 10 s), 0 when the wait ran out, -1 when one failed.
  int64_t WaitCommitDone(uint64_t from, uint64_t to);
  // The same without waiting: 1, 2 when not all have finished, 0 on a failure.
  int64_t IsCommitDurable(uint64_t from, uint64_t to);
  int64_t WaitThreadCommit();
  int64_t WaitNoOpenTransactions();
  // Waits on FinisherDone in passes of at most 50 ms until done(this, arg)
  // holds or limitMs have passed by g_CommitWaitClockMs: the limit is a
  // time, as every finished commit wakes the waiters. Whether done holds.
  bool WaitForFinisher(int64_t limitMs, bool (*done)(const TUlmarHL*, uint64_t), uint64_t arg);
  // The finisher thread's loop; ends when StopFinisher is seen.
  int64_t FinishTransactions();

  // ---- The list or binary atom of an object field ---------------------------------
  // A new handle on what the field at the end of the path of names holds
  // (mode 0 or 3 BINARY, 1 LIST; a record made for an empty field has no
  // page yet), or for mode 2 the field's stored position; null with
  // LastStoreError set on failure. The names end with a null.
  ListHandle* OpenFieldSubList(ObjectCursor* cursor, int64_t mode, void* context, ...);
  ListHandle* OpenFieldSubListPath(ObjectCursor* cursor, int64_t mode, void* context, uint32_t count,
                                   const char* const* names);
  // A new list for an empty LIST field at the end of the path, with its
  // header written; a handle on it, or null with LastStoreError set (46
  // when the field already holds a list).
  ListHandle* CreateFieldSubList(ObjectCursor* cursor, void* context, ...);
  ListHandle* CreateFieldSubListPath(ObjectCursor* cursor, void* context, uint32_t count, const char* const* names);

  // ---- Runs of objects, binary fields, list reset, key digests -------------------
  // Reads *count object versions from the cursor on, each a 16-byte prefix
  // (header words at 56 and 64, the id) and its image; *budget bounds every
  // byte written, and 18 leaves the objects read whole in *count. A walk
  // may keep a memo of the template view for its reads (see
  // TemplateViewMemo).
  int64_t ReadObjects(ObjectCursor* cursor, FieldMap* map, uint32_t* count, uint8_t* out, int64_t* budget,
                      TemplateViewMemo* memo = nullptr);
  // A walk's page of rows: from the record the cursor stands on (read or
  // not), steps to each next record the reader sees and reads it as
  // ReadObjects reads one, into out (room bytes in all), up to *count rows,
  // all under one lock of the list. Each row is its prefix, then its image,
  // whose first fixedBytes (at least the map's ImageSize) are cleared
  // before the read; rows[i] says where it lies, where its record starts
  // and what the read answered. A row of a class other than the map's, or
  // one that does not fit the room left, is stepped to and not read: the
  // cursor stands on it, unread is set, and it is not counted. A row whose
  // read failed is the last one given, with that status; the cursor stands
  // on it. Otherwise the cursor stands on the last row given, its body's
  // end noted. The answer is the last step's: 5, or the failure of the
  // step after the rows *count gives, with ended as StepToVisible sets it.
  // The cursor is never freed here. With a test, a row it turns down on
  // its fixed part is given with status 60: its image holds the fixed
  // fields alone (no string is appended, a text's place is not set).
  int64_t ReadObjectPage(ObjectCursor* cursor, FieldMap* map, uint64_t fixedBytes, ObjectPageRow* rows,
                         uint32_t* count, uint8_t* out, uint64_t room, TemplateViewMemo* memo, bool* unread,
                         bool* ended, const FixedPartTest* test = nullptr);
  int64_t GetBinarySize(ListHandle* handle, uint64_t* size);
  int64_t TruncateBinary(ListHandle* handle, uint64_t size);
  // Writes at *position, making the field's atom on the first write.
  int64_t WriteBinary(ListHandle* handle, const void* buffer, const uint64_t* position, uint64_t n);
  // 18 with the size in *position when the range passes the end.
  int64_t ReadBinary(ListHandle* handle, void* buffer, uint64_t* position, uint64_t n);
  // Empties the list to a new list's state (header and empty index).
  int64_t ResetList(ListHandle* handle);
  int64_t ClearList(ListHandle* handle, int64_t mode);
  KeyDigest* AcquireKeyDigest(const void* text, uint64_t length);
  // One holder fewer; the last one takes the entry out of the list. 46.
  int64_t ReleaseKeyDigest(KeyDigest* entry);
  // 1 when the address is one of this store's key entries, held or
  // released; else 0.
  int64_t HoldsKeyDigest(const void* entry);

  // ---- Visibility and cursors ----------------------------------------------------
  // Whether the reader sees a live version of the object: with exact 0 the
  // pointer moves onto the version it sees; else valid says whether the
  // record at the pointer is that version. 5, 28 or 30.
  int64_t IsValidObject(ListHandle* reader, StorePointer* at, uint32_t objectId, int64_t* valid, int64_t exact,
                        uint32_t* classId, uint32_t* revision);
  // The newest record of the object in the list (the last of its records
  // in list order, before the record at stopGate and stopOffset when one
  // is given) into *gate and *offset, 0 when the list holds none: what the
  // index leaf should name where it names no record of the object. 5 or the
  // failure of the walk.
  int64_t FindNewestRecord(StoreHandle* list, uint32_t objectId, uint64_t* gate, uint64_t* offset,
                           uint64_t stopGate = 0, uint64_t stopOffset = 0);
  // Whether a record of the object begins at the position, on the chain of
  // the pointer `on`; a failed read is none.
  bool RecordOfObjectAt(const StorePointer* on, uint32_t objectId, uint64_t gate, uint64_t offset);
  // Moves the pointer to the first record at or after it that the reader
  // sees; 5, 14 at the end, or a failure status.
  // A window (may be null) gives the bytes it holds of the pages walked;
  // a look (may be null) gets the look at it that stands for the record
  // found (not held when there is none). The watch (may be null: one of
  // this call's own) is fed the page of every record met: a walk that
  // comes back to a page it left goes round a damaged link, and fails (30).
  int64_t CheckForDeleted(ListHandle* reader, StorePointer* at, uint32_t* objectId, PageWindow* window = nullptr,
                          WindowLook* look = nullptr, store_detail::WalkPageWatch* pages = nullptr);
  int64_t OpenCursor(ListHandle* handle, ObjectCursor** out, uint32_t objectId, void* key, uint32_t* classId,
                     uint32_t* revision);
  // Steps the cursor to the next object its reader sees. The steps of one
  // walk share a record of the pages they stood on, kept by the calling
  // thread for a few cursors while each stands where its last step left
  // it: a walk that comes back to a page it left fails (30) and ends, as
  // one that goes round within a step does; a cursor put elsewhere begins
  // a record anew.
  int64_t AdvanceCursor(ObjectCursor** cursor);
  // Drops the calling thread's record of the cursor's walk (at its free).
  static void ForgetCursorWalk(const ObjectCursor* cursor);
  // The two halves of a step: past the record the cursor stands on (its
  // noted body end, or over its header and body), then from there on to
  // the next record the reader sees, with its id and class id (unless
  // classId is null; ended: the failure ends the walk, which frees the
  // cursor). The cursor is not
  // moved: PlaceCursor puts it on a record a step found, its body's end
  // not noted. A look (may be null) gets the window's look that stands
  // for the record found.
  int64_t StepPastRecord(ObjectCursor* cursor, StorePointer* at);
  // Whether the step over a record that gave `skipped` (false unless 5)
  // ended where the next record starts: at `next`, or with none at the
  // list's end.
  bool RecordStartsAt(StorePointer* at, int64_t skipped, const StorePointer* next);
  int64_t StepToVisible(ListHandle* reader, StorePointer* at, uint32_t* objectId, uint32_t* classId,
                        PageWindow* window, bool* ended, WindowLook* look = nullptr,
                        store_detail::WalkPageWatch* pages = nullptr);
  // The answer of StepToVisible (without a class id) for the most common
  // record, taken from the window alone: true when the record at the
  // pointer lies whole in the window (its header and the 12 bytes after
  // it), is committed, is the list's only record of its object and is
  // seen by the reader's transaction. Then the object's id is set, the
  // pointer stays on the record and the look holds the window, as the
  // step leaves them. False leaves the record to the step.
  // The list's first page and the entry of its set (ListVersionsEntry)
  // are taken once for the page.
  bool SeenAtOnce(ListHandle* reader, const StorePointer* at, uint32_t* objectId, PageWindow* window,
                  WindowLook* look, uint64_t listGate, const VersionSetEntry* versions);
  static void PlaceCursor(ObjectCursor* cursor, uint64_t pageNo, uint64_t offset, uint32_t objectId,
                          uint32_t classId);
  int64_t OpenCursorWithClass(ListHandle* handle, ObjectCursor** out, uint32_t objectId, void* key);
  int64_t OpenFirstCursorWithClass(ListHandle* handle, ObjectCursor** out, void* key);
  int64_t ReadCursorClassId(ObjectCursor* cursor, PageWindow* window = nullptr);
  // Keeps in the cursor where the body of its record ends (end: after the
  // last byte of the body) when both places fit the memo's fields.
  static void NoteBodyEnd(ObjectCursor* cursor, const StorePointer* end);

  // ---- The ids with more than one record, per list ----------------------------------
  // What a walk needs to know of an object id without the index: whether
  // its list holds exactly one record of it. Kept per list (by the list's
  // first page) from one walk over the list's record headers and from
  // every record appended since; any other change of the list's records
  // (a reset or clear, another list header than the one it was made for)
  // drops it until the next walk makes it again.
  //
  // Before a record of the object is appended to the list: its id, and the
  // list header's next id after the append (0: unchanged).
  void NoteListAppend(uint64_t listGate, uint32_t objectId, uint32_t nextObjId);
  // The list's records are about to go or be replaced.
  void ForgetListVersions(uint64_t listGate);
  // A list header was just written for a list of no records: its set is
  // empty and current from now on, so that the first walk need not make it.
  void StartListVersions(uint64_t listGate, const ListHeader& header);
  // At a walk's start, with the list header it read and a pointer on the
  // list's first record: makes the list's set current when it is not.
  void PrepareListVersions(uint64_t listGate, const ListHeader& header, const StorePointer* first);
  // 1 when the list holds exactly one record of the object, by a set that
  // is current at the moment of the call; 0 when that is not known.
  int32_t OneRecordOf(uint64_t listGate, uint32_t objectId) const;
  // The search OneRecordOf makes for the list's entry, made once for many
  // answers (null: none stands), and OneRecordOf's answer through the
  // entry so found: 0 whenever it no longer holds the list's set.
  const VersionSetEntry* ListVersionsEntry(uint64_t listGate) const;
  static int32_t OneRecordIn(const VersionSetEntry* e, uint64_t listGate, uint32_t objectId) {
    if (e == nullptr || g_UlmarHLWalkVersionSets == 0) return 0;
    const uint64_t before = __atomic_load_n(&e->Sequence, __ATOMIC_ACQUIRE);
    if ((before & 1) != 0 || __atomic_load_n(&e->Gate, __ATOMIC_ACQUIRE) != listGate) return 0;
    const uint64_t* bits = __atomic_load_n(&e->Bits, __ATOMIC_ACQUIRE);
    const uint32_t capacity = __atomic_load_n(&e->Capacity, __ATOMIC_ACQUIRE);
    if (bits == nullptr || objectId >= capacity) return 0;
    const uint64_t twice = (uint64_t{capacity} + 63) / 64;
    const bool one = (__atomic_load_n(&bits[objectId / 64], __ATOMIC_RELAXED) >> (objectId % 64) & 1) != 0 &&
                     (__atomic_load_n(&bits[twice + objectId / 64], __ATOMIC_RELAXED) >> (objectId % 64) & 1) == 0;
    __atomic_thread_fence(__ATOMIC_ACQUIRE);
    if (__atomic_load_n(&e->Sequence, __ATOMIC_ACQUIRE) != before ||
        __atomic_load_n(&e->Gate, __ATOMIC_ACQUIRE) != listGate) {
      return 0;
    }
    return one ? 1 : 0;
  }
  void FreeListVersions();

  // ---- Error log ---------------------------------------------------------------
  // One report for the site; 0 when nothing was written, else the close's result.
  int64_t Error(int64_t site);

  StoreRootRecord* Root() const { return reinterpret_cast<StoreRootRecord*>(StoreRoot); }

  // ---- Fields, in the order of the object -----------------------------------------
  uint8_t* StoreRoot = nullptr;
  TUlmarLL* File = nullptr;
  int32_t FileIndex = 0;
  TemplateNameEntry* TemplateNameChains[256] = {};
  TStrUtil StrUtil;
  TemplateCacheSlot* TemplateCache = nullptr;
  TransactionRecord** TxSlots = nullptr;
  int32_t TxLastNumber = 0;
  void* KeyDigests = nullptr;
  int32_t OpenTransactions = 0;
  int32_t TxSlotCapacity = 0;
  int64_t CreatedTime = 0;
  int64_t CreatedNs = 0;
  TUlmarLL* OwnedFile = nullptr;
  uint64_t hSem = 0;
  void* SharedSemTable[1024] = {};
  uint64_t NameListSem = 0;
  uint64_t TemplateCacheSem = 0;
  TransactionRecord* CommitHead = nullptr;  // changed under hSem, read atomically without it
  TransactionRecord* CommitTail = nullptr;
  uint64_t CommitsQueued = 0;
  uint64_t CommitsFinished = 0;
  uint64_t RegistryGeneration = 0;  // read and set atomically; see RegistryChanged
  uint64_t ListCuts = 0;            // read and raised atomically; see ListCutCount
  int32_t StopFinisher = 0;
  int32_t FinisherExited = 0;
  // What a stop that ran out of time left to the finisher still running
  // (kFinisherClosesFile, kFinisherDestroys): it does it as it ends, so the
  // file and the object outlive every use it makes of them. Under
  // FinisherMutex, as is FinisherExited's setting.
  int32_t FinisherTakesOver = 0;
  PlatformMutex FinisherMutex = {};
  PlatformCond FinisherWork = {};
  PlatformCond FinisherDone = {};
  StoreHandle* TxLogHandle = nullptr;
  StorePointer* TxLogPointer = nullptr;
  int32_t TxFreeHead = 0;
  void* DeferredSlots = nullptr;
  RootNode* RootList = nullptr;
  StoreHandle* RootPage = nullptr;
  void* PageCtx = nullptr;
  // Set by a connection while the finisher may be calling it: read and set
  // atomically.
  void (*CommitHook)(TUlmarHL*, int64_t, int64_t) = nullptr;
  uint8_t LogErrors = 0;
  // The store's error log: the file both the high level and the store file
  // append their reports to (owned; set by the connection layer).
  char* StorePath = nullptr;
  int32_t ReadOnly = 0;
  // Template cache tables a larger one replaced: a lookup that runs without
  // a lock may still read one, so they are given back only at the close.
  TemplateCacheRetired* RetiredCaches = nullptr;
  // Key digests left without a holder: a handle a script holds may still
  // name one, so they are wiped and given back only when the store goes.
  KeyDigest* RetiredKeyDigests = nullptr;
  // The per-list sets of ids with more than one record (see OneRecordOf);
  // made at the first walk, given back at the close.
  VersionSets* ListVersions = nullptr;

 private:
  TUlmarHL();
  ~TUlmarHL();
  TUlmarHL(const TUlmarHL&) = delete;
  TUlmarHL& operator=(const TUlmarHL&) = delete;

  // Sets LastStoreError, reports the site, returns the status.
  int64_t Fail(int64_t status, int64_t site);
  // A body's read that failed at the site: a failed page check, else an
  // I/O failure.
  int64_t FailBodyRead(int64_t site);
  // A body's tails after its data part: stepped over unread, or appended
  // to the image at *used as ReadObjectBody appends them (all of them or
  // none, 18; a tail without a slot stepped over).
  int64_t SkipBodyTails(const store_detail::TailList& tails, StorePointer* p, WindowLook* look);
  int64_t ReadBodyTails(const store_detail::TailList& tails, StorePointer* p, uint8_t* image, int64_t* budget,
                        uint64_t* used, WindowLook* look);
  int64_t ScanTxLog();
  bool UnwrittenLogTail(uint64_t gate, uint64_t offset);
  int64_t LoadRootPage();
  RootNode* NewSingleRoot();
  int64_t MakeFileObject();
  void DropFileObject();
  void FreeRootList();
  void FreeTxSlots();
  // Puts TxSlots' capacity to at least n entries (zero-filled); 28 on failure.
  int64_t GrowTxSlots(int64_t n);
  // Asks the finisher to end and gives it 2 s: whether it ended.
  bool StopFinisherThread();
  // Leaves what (kFinisherClosesFile or kFinisherDestroys) to a finisher
  // that has not ended: false when it has ended after all, and the caller
  // does it.
  bool LeaveToFinisher(int32_t what);
  // The finisher's last steps: what the stops left to it, then
  // FinisherExited. The object may be gone when it returns.
  void EndFinisher();
  // The close's part after the finisher's stop: the caches, roots and slots
  // and the file go; 2 when no file was open.
  int64_t CloseFile();
  int64_t AppendRootRecord(RootNode* node);
  ListHandle* CloseAfterRootFailure(uint32_t code, int64_t status, int64_t site);
  // One handle fewer on the record; a sub-list's record left with none is
  // unlinked and given back with its semaphore and page. Under hSem.
  void DropAccessCount(AccessRecord* access);
  // CloseHandle's part under hSem (the cursors asked for before): 25 with
  // sub-lists open below the record, else the handle is closed and freed.
  int64_t CloseHandleHeld(ListHandle* handle);
  // A cursor into, and out of, its record's Cursors chain; the caller holds
  // the record's list lock.
  void ChainCursor(ObjectCursor* cursor);
  void UnchainCursor(ObjectCursor* cursor);
  bool HandleHasCursors(ListHandle* handle);
  int64_t IndexInsertLeaf(IndexCursor* cursor, StorePointer* p, IndexSlot* slot, const void* holder,
                          uint64_t holderBytes, int64_t overHolder);
  int64_t IndexSplit(IndexCursor* cursor, uint64_t leafGate, uint32_t leafOffset, StorePointer* p,
                     int64_t inRoot);
  int64_t IndexFail(IndexCursor* cursor, int64_t site, StorePointer* a, StorePointer* b);
  // Writes through what the link at page `link` names (see hl_index.cpp).
  int64_t IndexLinkReady(IndexCursor* cursor, uint64_t link);
  // WriteObjectVersion, and with `carry` UpdateObjectVersion.
  int64_t WriteVersionOf(ObjectCursor* cursor, FieldMap* map, const uint8_t* image, bool carry);
  int64_t BlockGate(ListHandle* handle, uint64_t entry, uint64_t* gate);
  // Gives the cache one slot more for a new class id and then takes that
  // id (NextClassId rises); under hSem.
  uint32_t TakeNextClassId();
  // Makes the entry the class's current revision in the cache (when the
  // cache is built); 5, or 28.
  int64_t PushTemplateEntry(uint32_t classId, uint32_t revision, uint8_t* record);
  // Adds the name with its class id to the root's list, in memory and in
  // the root's name-list atom; 5, or 28 or 30 logged.
  int64_t RegisterTemplateName(RootNode* root, const char* name, uint32_t classId);
  // A class id given back for reuse, taken from the store's free-id atoms;
  // 5 with the id, else 30 logged.
  int64_t TakeFreeClassId(uint32_t* classId);
  // The parents' search of FindInheritedField and FindAncestorByName, with
  // the tree's first slot number of the template searched.
  int64_t FindInParents(const uint8_t* t, const char* name, uint32_t base, uint32_t* kind, uint32_t* slot,
                        uint64_t* section);
  int64_t FindAncestorFrom(const uint8_t* t, const char* name, uint32_t base, uint32_t* classId, uint32_t* slot);
  int64_t OpenBlockAtom(ListHandle* handle, uint64_t entry, StoreHandle** atom);
  // The body walks' recursion with the template of each body.
  int64_t WriteBodyOf(const uint8_t* t, FieldMap* map, StorePointer* p, const uint8_t* image);
  // Whether a write with the caller's key context may go through the page.
  bool KeyAllowed(const StoreHandle* page, const void* key) const;
  // A translation map of an old revision matched against the class's
  // current template, whose fields the caller's map numbers from base.
  FieldMap* BuildRevisionMapFor(FieldMap* map, const uint8_t* old, const uint8_t* current, uint64_t base);
  // Under hSem: 2 (logged) when the store is not open, 41 for a cursor of
  // kind 1, 53 for one without transaction when one is needed, else 0.
  int64_t CheckCursor(ObjectCursor* cursor, int64_t needsBinding, int64_t site);
  // Where a path of names ends: the field's index among the fields of its
  // kind, the declaring template's LIST and BINARY counts, the body-skip
  // count, and whether the stored object predates the field.
  struct FieldPath {
    uint32_t Skip;
    uint32_t Index;
    uint32_t ListCount;
    uint32_t BinaryCount;
    bool Empty;
  };
  // Walks the names from the template (members, then the value field of
  // the kind mode names: 0 BINARY, 1 LIST), under hSem; 5 or the failure.
  int64_t WalkFieldPath(const uint8_t* t, uint32_t count, const char* const* names, uint32_t mode,
                        uint32_t revision, bool retry, FieldPath* path);
  // Reports, or re-flags on request, a record whose write began and never
  // ended (its writer is gone); the pointer stands on the record.
  void RepairStaleBegin(ListHandle* reader, StorePointer* at, const ObjectRecord* header);
  // Reads the object record header at the pointer, which stays where it stood.
  int64_t ReadRecordHeader(StorePointer* at, ObjectRecord* header);
  // 1 when a transaction whose records are not yet written has one in the
  // list's pages, or a sub-list field change waits on an object there; else
  // 0, or the failing status (28, or 30 when the list's pages cannot be read).
  int64_t ListHasPendingWrites(StoreHandle* page);
};

}  // namespace zav
