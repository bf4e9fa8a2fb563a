// The scanner record: creation, reset and release, owners, hooks, keyword
// registration, contexts, marks and position queries.
//
// Every node comes from the scanner's node pool and belongs to the record;
// keyword texts, the buffer and the file name belong to whoever passed them.
#include <cstring>
#include <initializer_list>
#include <new>

#include "memory/memory.h"
#include "parse/scanner/syntax.h"
#include "parse/scanner/syntax_internal.h"
#include "text/text.h"

namespace zav {

ScannerCounters g_ScannerCounters = {0, 0};

namespace {

const char kWhitespaceChars[] = " \r\n\t";
// The 31 printable special symbols, the asterisk twice.
const char kSpecialChars[] = "!\"#$%&'()*+,-./:;<=>?@[\\]^`{|}~*";

// The nodes of every record come from one pool of the process, under a
// lock of its own (records live on any thread): pages of the page
// allocator, each cut into places of the larger node's size behind a head
// that counts the places in use and lists those given back. A node is
// taken from the first page that has a place; a page whose last node goes
// back goes back itself. A parser's vocabulary is made and given back with
// every compile, so its nodes cost a take and a give of a place rather than
// an allocation and a free each.
constexpr uint64_t kNodePlace = sizeof(HookedWordNode);
static_assert(sizeof(IrpNode) <= kNodePlace && kNodePlace % 16 == 0);

struct NodePage {
  NodePage* prev;  // the pages with a place, newest first
  NodePage* next;
  void* freed;     // places given back, linked through their first word
  uint64_t used;   // places in use
  uint64_t cut;    // bytes of the page cut into places, the head's included
};
constexpr uint64_t kNodePageHead = (sizeof(NodePage) + kNodePlace - 1) / kNodePlace * kNodePlace;
static_assert(kPgPageSize >= kNodePageHead + kNodePlace);

struct NodePool {
  NodePage* open = nullptr;  // the pages that have a free or uncut place
  int lock = 0;
};
NodePool g_NodePool;

class NodePoolLock {
 public:
  NodePoolLock() {
    while (__atomic_test_and_set(&g_NodePool.lock, __ATOMIC_ACQUIRE)) {
    }
  }
  ~NodePoolLock() { __atomic_clear(&g_NodePool.lock, __ATOMIC_RELEASE); }
  NodePoolLock(const NodePoolLock&) = delete;
  NodePoolLock& operator=(const NodePoolLock&) = delete;
};

bool PageFull(const NodePage* page) {
  return page->freed == nullptr && page->cut + kNodePlace > kPgPageSize;
}

void OpenPage(NodePool& pool, NodePage* page) {
  page->prev = nullptr;
  page->next = pool.open;
  if (pool.open != nullptr) pool.open->prev = page;
  pool.open = page;
}

void ClosePage(NodePool& pool, NodePage* page) {
  if (page->prev != nullptr) {
    page->prev->next = page->next;
  } else {
    pool.open = page->next;
  }
  if (page->next != nullptr) page->next->prev = page->prev;
  page->prev = page->next = nullptr;
}

// A zero node of up to kNodePlace bytes, or null (no memory).
IrpNode* NewIrpNode(uint64_t bytes) {
  if (bytes > kNodePlace) return nullptr;
  NodePoolLock lock;
  NodePool& pool = g_NodePool;
  NodePage* page = pool.open;
  if (page == nullptr) {
    page = static_cast<NodePage*>(PgMemoryTryAlloc(1));  // all zero
    if (page == nullptr) return nullptr;
    page->cut = kNodePageHead;
    OpenPage(pool, page);
  }
  void* place = page->freed;
  if (place != nullptr) {
    std::memcpy(&page->freed, place, sizeof(void*));
    std::memset(place, 0, kNodePlace);
  } else {
    place = reinterpret_cast<uint8_t*>(page) + page->cut;  // an uncut place reads zero
    page->cut += kNodePlace;
  }
  ++page->used;
  if (PageFull(page)) ClosePage(pool, page);
  return static_cast<IrpNode*>(place);
}

void FreeNode(IrpNode* node) {
  auto* page = reinterpret_cast<NodePage*>(reinterpret_cast<uintptr_t>(node) & ~(uintptr_t{kPgPageSize} - 1));
  NodePoolLock lock;
  NodePool& pool = g_NodePool;
  const bool wasFull = PageFull(page);
  std::memcpy(node, &page->freed, sizeof(void*));
  page->freed = node;
  if (--page->used != 0) {
    if (wasFull) OpenPage(pool, page);
    return;
  }
  if (!wasFull) ClosePage(pool, page);
  (void)PgMemoryFree(page);  // our own page: a refusal is reported there
}

bool IsHookedWord(const IrpNode* node) {
  return node->handler == reinterpret_cast<AnyHandler>(&RunWordHooks);
}

// A keyword's length, or -1 for an absent, empty or oversized text.
int64_t KeywordLength(TSyntax* record, const char* text) {
  if (text == nullptr) return -1;
  int64_t n = record->strUtil.StrLen(text);
  if (n <= 0 || n > INT32_MAX) return -1;
  return n;
}

// Takes a hooked word out of the record's list of all hooked words.
void UnlinkHookedWord(TSyntax* record, HookedWordNode* word) {
  if (word->listPrev != nullptr) {
    word->listPrev->listNext = word->listNext;
  } else if (record->hookedWords == word) {
    record->hookedWords = word->listNext;
  }
  if (word->listNext != nullptr) word->listNext->listPrev = word->listPrev;
  word->listPrev = word->listNext = nullptr;
}

// Takes a node out of the chain it is linked in: a bucket chain (the bucket
// of its first byte) or one of the record's three lists.
void UnlinkNode(TSyntax* record, IrpNode* node) {
  NoteKeywordsLeft();
  if (node->prevNode != nullptr) {
    node->prevNode->nextNode = node->nextNode;
  } else {
    IrpNode** heads[] = {
        node->keywordText != nullptr
            ? &record->buckets[static_cast<uint8_t>(node->keywordText[0])].head
            : nullptr,
        &record->commentKeywords, &record->numberHooks, &record->wordHooks};
    for (IrpNode** head : heads) {
      if (head != nullptr && *head == node) {
        *head = node->nextNode;
        break;
      }
    }
  }
  if (node->nextNode != nullptr) node->nextNode->prevNode = node->prevNode;
  node->nextNode = node->prevNode = nullptr;
  if (IsHookedWord(node)) UnlinkHookedWord(record, reinterpret_cast<HookedWordNode*>(node));
}

void PushFront(IrpNode** head, IrpNode* node) {
  node->prevNode = nullptr;
  node->nextNode = *head;
  if (*head != nullptr) (*head)->prevNode = node;
  *head = node;
}

// A node of the handler and owner alone at the front of a hook list, or
// null (no memory).
IrpNode* PushHandlerNode(IrpNode** head, AnyHandler handler, uint64_t owner) {
  IrpNode* node = NewIrpNode(sizeof(IrpNode));
  if (node == nullptr) return nullptr;
  node->handler = handler;
  node->owner = owner;
  PushFront(head, node);
  return node;
}

// A keyword node for the text, or null (bad text, no memory).
IrpNode* MakeKeywordNode(TSyntax* record, const char* text, AnyHandler handler, uint64_t owner,
                         uint64_t bytes) {
  int64_t n = KeywordLength(record, text);
  if (n < 0) return nullptr;
  IrpNode* node = NewIrpNode(bytes);
  if (node == nullptr) return nullptr;
  node->keywordText = text;
  node->keywordLength = static_cast<int32_t>(n);
  node->handler = handler;
  node->owner = owner;
  return node;
}

enum HookSlot { kWordHook, kFallbackHook, kCommentSymbolHook, kSeparatorHook, kLineEndHook };

IrpNode** SlotOf(SyntaxOwner* o, HookSlot slot) {
  switch (slot) {
    case kWordHook: return &o->wordHook;
    case kFallbackHook: return &o->fallbackHook;
    case kCommentSymbolHook: return &o->commentSymbolHook;
    case kSeparatorHook: return &o->separatorHook;
    case kLineEndHook: return &o->lineEndHook;
  }
  return &o->wordHook;
}

// Sets one hook slot of an owner; the node it replaces is released. An owner
// number outside the array registers nothing.
IrpNode* SetHook(TSyntax* record, HookSlot slot, AnyHandler handler, uint64_t owner) {
  if (owner == 0 || owner > record->ownerCount) return nullptr;
  IrpNode* node = NewIrpNode(sizeof(IrpNode));
  if (node == nullptr) return nullptr;
  node->handler = handler;
  node->owner = owner;
  IrpNode** place = SlotOf(&record->owners[owner - 1], slot);
  if (*place != nullptr) FreeNode(*place);
  *place = node;
  return node;
}

uint64_t TopEntry(PtrList* stack, uint64_t fromTop) {
  return PtrListAt(stack, PtrListCount(stack) - fromTop);
}

// Makes the top pair of the stack current (1 and 0 for an empty stack).
void TakeTopPair(TSyntax* record) {
  PtrList* stack = record->contextStack;
  if (stack == nullptr || PtrListCount(stack) < 2) {
    record->context = 1;
    record->contextData = 0;
    return;
  }
  record->context = TopEntry(stack, 1);
  record->contextData = TopEntry(stack, 0);
}

bool EnsureContextStack(TSyntax* record) {
  if (record->contextStack == nullptr) record->contextStack = PtrListAlloc();
  return record->contextStack != nullptr;
}

// The context stack in place. While its pushes still go to the list's first
// page (about 250 pairs deep, which covers every ordinary statement) the
// pairs are written, dropped and read right there, the list's header kept
// exactly as its own push, pop and reset keep it; a stack that has reached a
// later page goes through the list's calls. The first page is the list's
// header followed by its slots, pointer i (from 1) at slot i - 1.
constexpr uint64_t kListPage = 4096;

inline uint64_t* FirstPageSlots(PtrList* l) { return reinterpret_cast<uint64_t*>(l + 1); }
inline bool PushesToFirstPage(const PtrList* l) { return l->CurPage == reinterpret_cast<uint64_t>(l); }

// A pair onto a first page with room for both; false leaves the list as it was.
inline bool PushPairInPlace(PtrList* l, uint64_t context, uint64_t data) {
  if (!PushesToFirstPage(l) || l->FreeBytes < 16) return false;
  auto* slot = reinterpret_cast<uint64_t*>(l->CurPage + kListPage - l->FreeBytes);
  slot[0] = context;
  slot[1] = data;
  l->FreeBytes -= 16;
  l->UsedBytes += 16;
  return true;
}

inline void PushPair(PtrList* l, uint64_t context, uint64_t data) {
  if (PushPairInPlace(l, context, data)) return;
  PtrListPush(l, context);
  PtrListPush(l, data);
}

}  // namespace

// ---------------------------------------------------------------------------
// Creation, reset and release
// ---------------------------------------------------------------------------

void InitSyntax(TSyntax* record) {
  new (&record->strUtil) TStrUtil();
  record->whitespaceChars = kWhitespaceChars;
  record->specialChars = kSpecialChars;
  record->contextCount = 3;
  record->fileName = "";
  record->lastLineEnd = ~uint64_t{0};
  ReInitSyntax(record);
}

int64_t ReInitSyntax(TSyntax* record) {
  ClearSyntax(record);
  for (KeywordBucket& b : record->buckets) b.charClass = CharWord;
  record->buckets[0].charClass = CharWhitespace;
  for (const char* p = record->whitespaceChars; p != nullptr && *p != 0; ++p) {
    record->buckets[static_cast<uint8_t>(*p)].charClass = CharWhitespace;
  }
  for (const char* p = record->specialChars; p != nullptr && *p != 0; ++p) {
    record->buckets[static_cast<uint8_t>(*p)].charClass = CharSpecial;
  }
  AddOwner(record, nullptr);
  record->currentOwner = 1;
  return 1;
}

void ClearSyntax(TSyntax* record) {
  NoteKeywordsLeft();
  record->marking = 0;
  record->markMode = 0;
  record->lineStart = 0;
  record->offset = 0;
  record->line = 0;
  if (record->errorTexts != nullptr) StrBlokFree(record->errorTexts);
  if (record->warningTexts != nullptr) StrBlokFree(record->warningTexts);
  record->errorTexts = record->warningTexts = nullptr;
  if (record->contextStack != nullptr) PtrListFree(record->contextStack);
  record->contextStack = nullptr;
  for (uint64_t i = 0; i < record->ownerCount; ++i) {
    SyntaxOwner& o = record->owners[i];
    for (IrpNode* node : {o.wordHook, o.fallbackHook, o.commentSymbolHook, o.separatorHook,
                          o.lineEndHook}) {
      if (node != nullptr) FreeNode(node);
    }
  }
  if (record->owners != nullptr) FreeS(record->owners);
  record->owners = nullptr;
  record->ownerCount = 0;
  FreeIrpChain(record, record->numberHooks);
  FreeIrpChain(record, record->commentKeywords);
  FreeIrpChain(record, record->wordHooks);
  record->numberHooks = record->commentKeywords = record->wordHooks = nullptr;
  for (KeywordBucket& b : record->buckets) {
    FreeIrpChain(record, b.head);
    b.head = nullptr;
    for (uint8_t& bits : b.lengths) bits = 0;
  }
  record->hookedWords = nullptr;
}

void DestroySyntax(TSyntax* record) {
  if (record == nullptr) return;
  ClearSyntax(record);
  FreeSourceList(record);
  for (KeywordBucket& b : record->buckets) {
    if (b.definer != nullptr) FreeNode(b.definer);
    b.definer = nullptr;
  }
  FreeBlock(record);
}

void FreeIrpChain(TSyntax* record, IrpNode* first) {
  if (first != nullptr) NoteKeywordsLeft();
  while (first != nullptr) {
    IrpNode* next = first->nextNode;
    FreeNode(first);
    first = next;
  }
}

void FreeSourceList(TSyntax* record) {
  SourceListEntry* e = record->sourceList;
  while (e != nullptr) {
    SourceListEntry* next = e->next;
    if (e->fileName != nullptr) FreeBlock(e->fileName);
    if (e->keep == 0 && e->buffer != nullptr) PgMemoryFree(e->buffer);
    FreeBlock(e);
    e = next;
  }
  record->sourceList = nullptr;
}

// ---------------------------------------------------------------------------
// Owners
// ---------------------------------------------------------------------------

uint64_t AddOwner(TSyntax* record, void* object) {
  uint64_t n = record->ownerCount;
  auto* grown = static_cast<SyntaxOwner*>(AllocS(static_cast<int64_t>((n + 1) * sizeof(SyntaxOwner))));
  if (grown == nullptr) return 0;
  if (n != 0) std::memcpy(grown, record->owners, n * sizeof(SyntaxOwner));
  grown[n] = SyntaxOwner{nullptr, nullptr, nullptr, nullptr, nullptr, object};
  if (record->owners != nullptr) FreeS(record->owners);
  record->owners = grown;
  record->ownerCount = n + 1;
  return n + 1;
}

int64_t SelectOwner(TSyntax* record, uint64_t owner) {
  if (owner == 0 || owner > record->ownerCount) return 0;
  record->receiver = record->owners[owner - 1].object;
  record->currentOwner = owner;
  return 1;
}

uint64_t GetCurOwner(TSyntax* record) { return record->currentOwner; }

void* GetOwnerObject(TSyntax* record, uint64_t owner) {
  if (owner == 0 || owner > record->ownerCount) return nullptr;
  return record->owners[owner - 1].object;
}

// ---------------------------------------------------------------------------
// Hooks
// ---------------------------------------------------------------------------

IrpNode* AddNoIrpIrp(TSyntax* record, TextHook handler, uint64_t owner) {
  return SetHook(record, kWordHook, reinterpret_cast<AnyHandler>(handler), owner);
}
IrpNode* AddNoSpIrpIrp(TSyntax* record, TextHook handler, uint64_t owner) {
  return SetHook(record, kFallbackHook, reinterpret_cast<AnyHandler>(handler), owner);
}
IrpNode* AddCommentNoIrp(TSyntax* record, TextHook handler, uint64_t owner) {
  return SetHook(record, kCommentSymbolHook, reinterpret_cast<AnyHandler>(handler), owner);
}
IrpNode* AddSpecialHook(TSyntax* record, TextHook handler, uint64_t owner) {
  return SetHook(record, kSeparatorHook, reinterpret_cast<AnyHandler>(handler), owner);
}
IrpNode* AddStringEndIrp(TSyntax* record, ScanHandler handler, uint64_t owner) {
  return SetHook(record, kLineEndHook, reinterpret_cast<AnyHandler>(handler), owner);
}

// ---------------------------------------------------------------------------
// Keywords and lists
// ---------------------------------------------------------------------------

IrpNode* AddIrp(TSyntax* record, const char* keyword, ScanHandler handler, uint64_t owner) {
  IrpNode* node = MakeKeywordNode(record, keyword, reinterpret_cast<AnyHandler>(handler), owner,
                                  sizeof(IrpNode));
  if (node == nullptr) return nullptr;
  KeywordBucket& bucket = record->buckets[static_cast<uint8_t>(keyword[0])];
  PushFront(&bucket.head, node);
  NoteKeyword(record, bucket, node);
  return node;
}

IrpNode* AddCommentIrp(TSyntax* record, const char* keyword, ScanHandler handler,
                       uint64_t owner) {
  IrpNode* node = MakeKeywordNode(record, keyword, reinterpret_cast<AnyHandler>(handler), owner,
                                  sizeof(IrpNode));
  if (node == nullptr) return nullptr;
  PushFront(&record->commentKeywords, node);
  return node;
}

IrpNode* AddChifrIrp(TSyntax* record, NumberHandler handler, uint64_t owner) {
  return PushHandlerNode(&record->numberHooks, reinterpret_cast<AnyHandler>(handler), owner);
}

IrpNode* AddWordHook(TSyntax* record, WordHookHandler handler, uint64_t owner) {
  return PushHandlerNode(&record->wordHooks, reinterpret_cast<AnyHandler>(handler), owner);
}

int64_t AddHookedWord(TSyntax* record, const char* word, uint64_t payload, uint64_t owner) {
  if (word == nullptr || record->buckets[static_cast<uint8_t>(word[0])].charClass == CharSpecial) {
    return 0;
  }
  IrpNode* node = MakeKeywordNode(record, word, reinterpret_cast<AnyHandler>(&RunWordHooks),
                                  owner, sizeof(HookedWordNode));
  if (node == nullptr) return 0;
  node->payload = payload;
  KeywordBucket& bucket = record->buckets[static_cast<uint8_t>(word[0])];
  PushFront(&bucket.head, node);
  NoteKeyword(record, bucket, node);
  auto* hooked = reinterpret_cast<HookedWordNode*>(node);
  hooked->listPrev = nullptr;
  hooked->listNext = record->hookedWords;
  if (record->hookedWords != nullptr) record->hookedWords->listPrev = hooked;
  record->hookedWords = hooked;
  return 1;
}

IrpNode* AddReservedWord(TSyntax* record, const char* word) {
  if (record->currentOwner != 1 || word == nullptr ||
      record->buckets[static_cast<uint8_t>(word[0])].charClass == CharSpecial) {
    return nullptr;
  }
  return AddIrp(record, word, &NullHandler, 1);
}

IrpNode* AddSpecialSymbol(TSyntax* record, const char* symbol, ScanHandler handler,
                          uint64_t owner) {
  if (symbol == nullptr || record->strUtil.StrLen(symbol) != 1) {
    SyntaxError(record, "An special symbol interpretator must contains only one symbol");
    return nullptr;
  }
  KeywordBucket& b = record->buckets[static_cast<uint8_t>(symbol[0])];
  if (b.definer != nullptr) {
    SyntaxError(record, "The special symbol already has an definer");
    return nullptr;
  }
  IrpNode* node = MakeKeywordNode(record, symbol, reinterpret_cast<AnyHandler>(handler), owner,
                                  sizeof(IrpNode));
  if (node == nullptr) return nullptr;
  b.definer = node;
  return node;
}

void RemoveKeyword(TSyntax* record, const char* word) {
  int64_t n = KeywordLength(record, word);
  if (n < 0) return;
  IrpNode* node = record->buckets[static_cast<uint8_t>(word[0])].head;
  while (node != nullptr) {
    IrpNode* next = node->nextNode;
    if (node->keywordLength == n && std::memcmp(node->keywordText, word, static_cast<size_t>(n)) == 0) {
      UnlinkNode(record, node);
      FreeNode(node);
    }
    node = next;
  }
}

void RemoveIrp(TSyntax* record, IrpNode* node) {
  if (node == nullptr) return;
  UnlinkNode(record, node);
  FreeNode(node);
}

void ClearHookedWords(TSyntax* record) {
  while (record->hookedWords != nullptr) {
    HookedWordNode* word = record->hookedWords;
    UnlinkNode(record, &word->node);  // also takes it off hookedWords
    FreeNode(&word->node);
  }
}

int64_t RunWordHooks(TSyntax* record, IrpNode* node) {
  for (IrpNode* hook = record->wordHooks; hook != nullptr;) {
    IrpNode* next = hook->nextNode;
    int64_t r = reinterpret_cast<WordHookHandler>(hook->handler)(record, hook, node);
    if (r != ScanPass) return r;
    hook = next;
  }
  return ScanError;
}

int64_t NullHandler(TSyntax*, IrpNode*) { return 0; }

// ---------------------------------------------------------------------------
// Contexts
// ---------------------------------------------------------------------------

uint64_t CreateContext(TSyntax* record) { return ++record->contextCount; }

// A stack that cannot take the pair (no page left) keeps the current pair
// unchanged on the stack, but the record still takes the new pair, so the
// handler that pushed sees its context; the failure is reported once.
uint64_t PushContextPaged(TSyntax* record, uint64_t context, uint64_t data) {
  PtrList* stack = record->contextStack;
  if (stack == nullptr || !PushPairInPlace(stack, context, data)) {
    if (!EnsureContextStack(record) || PtrListPush(record->contextStack, context) == 0 ||
        PtrListPush(record->contextStack, data) == 0) {
      ContextStackFailed(record);
    }
  }
  record->context = context;
  record->contextData = data;
  return data;
}

// The stack's count is read once; what the pops leave is known without
// asking again.
uint64_t PopContextPaged(TSyntax* record, uint64_t levels) {
  PtrList* stack = record->contextStack;
  if (stack == nullptr) {
    TakeTopPair(record);
    return record->contextData;
  }
  uint64_t n = PtrListCount(stack);
  const uint64_t drop = 2 * levels < n ? 2 * levels : n;
  if (PushesToFirstPage(stack)) {
    // What drop pops leave on a first page; nothing is given back there.
    stack->UsedBytes -= 8 * drop;
    stack->FreeBytes += 8 * drop;
  } else {
    for (uint64_t i = 0; i < drop; ++i) PtrListPop(stack);
  }
  n -= drop;
  if (n == 0) {
    PushPair(stack, 1, 0);
    n = PtrListCount(stack);
  }
  if (n >= 2 && PushesToFirstPage(stack)) {
    const uint64_t* slots = FirstPageSlots(stack);
    record->context = slots[n - 2];
    record->contextData = slots[n - 1];
  } else if (n < 2) {
    record->context = 1;
    record->contextData = 0;
  } else {
    record->context = PtrListAt(stack, n - 1);
    record->contextData = PtrListAt(stack, n);
  }
  return record->contextData;
}

namespace {

// The first pair of a stack reset, where it is not pushed in place.
[[gnu::noinline]] int64_t PushFirstPair(PtrList* stack) {
  PushPair(stack, 1, 0);
  return 0;
}

// The reset of a stack of more than one page, and its first pair.
[[gnu::noinline]] int64_t ClearPagedContexts(PtrList* stack) {
  PtrListReset(stack);
  return PushFirstPair(stack);
}

}  // namespace

int64_t ClearContexts(TSyntax* record) {
  record->context = 1;
  record->contextData = 0;
  PtrList* stack = record->contextStack;
  if (stack == nullptr) return 0;
  if (stack->NextPage != 0) return ClearPagedContexts(stack);
  // A one-page list: its reset gives nothing back, and the first pair fits.
  stack->CurPage = reinterpret_cast<uint64_t>(stack);
  stack->FreeBytes = kListPage - sizeof(PtrList);
  stack->UsedBytes = 0;
  if (!PushPairInPlace(stack, 1, 0)) return PushFirstPair(stack);
  return 0;
}

void StoreContextData(TSyntax* record) {
  PtrList* stack = record->contextStack;
  if (stack == nullptr || PtrListCount(stack) < 2) return;
  PtrListSetAt(stack, PtrListCount(stack), record->contextData);
}

// ---------------------------------------------------------------------------
// Marks and positions
// ---------------------------------------------------------------------------

int64_t BeginMark(TSyntax* record) {
  record->marking = 1;
  record->markOffset = static_cast<int32_t>(record->offset);
  return record->markOffset;
}

int64_t BeginLineMark(TSyntax* record) {
  int64_t at = BeginMark(record);
  record->markMode = 1;
  return at;
}

char* EndMark(TSyntax* record, uint64_t* length) {
  record->marking = 0;
  if (length != nullptr) *length = record->offset - static_cast<uint64_t>(static_cast<int64_t>(record->markOffset));
  return record->buffer + record->markOffset;
}

int64_t SetScanBuf(TSyntax* record, char* buffer, uint64_t length) {
  record->buffer = buffer;
  record->bufferLength = length;
  return 1;
}

int64_t LoadScanFile(TSyntax* record, const char* path) {
  int64_t length = 0;
  char* text = PgReadFileToBuf(path, &length, 0);
  if (text == nullptr) return 0;
  record->buffer = text;
  record->bufferLength = length > 0 ? static_cast<uint64_t>(length) : 0;
  return 1;
}

TSyntax* EmptyScanOp(TSyntax* record, uint64_t, uint64_t, uint64_t) { return record; }

}  // namespace zav
