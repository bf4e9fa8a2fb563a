// The packed form of a function's statements between its parse and its
// compilation (PackFunctionBody, UnpackFunctionBody in pardex.h).
//
// A closed body's statements are read again only when the function is
// compiled, long after its parse, so their items wait in one block of
// their own: per statement its ordinal, a head (the count of items and the
// form), then its items. In the common form (the template form) an item
// is written against the last item of the slot its words pick, in a table
// of slots kept across the body: the slot, the words that differ as their
// differences from the slot's, and the four links (the working and the
// parsed pair) as the item before, itself or the item after. A packing
// without room for a table writes per item a mask of its non-zero words
// and those words as the differences from the same word of the item
// before that had one; a statement whose links reach further writes them
// as positions in its list.
// The items go back to the item runs at once, where the next statements
// take them. A statement whose items hold anything a move would break (a
// text whose chunk names the item's word as its owner, the blocks of a
// walk, subscript copies, a link out of its own list) keeps its items.
// The statement nodes follow the same way where every link of theirs
// stays in the body: per node a mask of the words that are not the node
// before's (links: that are set), the links as node positions, the other
// words as the difference from the node before (most of them repeat, and
// are left out, or grow a little). The nodes but the first go back
// to the node runs, where the next body's take them; the first stays,
// without levels, and holds the block. A packed statement has no items and
// its mark.
#include <algorithm>
#include <bit>
#include <cstring>
#if defined(__SSE2__)
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#endif

#include "frontend/pardex.h"
#include "frontend/records/body_reads.h"
#include "memory/memory.h"
#include "platform/host.h"

namespace zav {

namespace {

constexpr uint64_t kItemWords = sizeof(ExprOperand) / 8;
static_assert(kItemWords == 31);
// The link words: the working pair of the base and the parsed pair.
constexpr uint64_t kLinkMask = (uint64_t{1} << (offsetof(ExprNode, prev) / 8)) |
                               (uint64_t{1} << (offsetof(ExprNode, next) / 8)) |
                               (uint64_t{1} << (offsetof(ExprOperand, listPrev) / 8)) |
                               (uint64_t{1} << (offsetof(ExprOperand, listNext) / 8));
// The node marks (two bytes of the node's padding): its items are packed,
// or were unpacked for the compilation; the body's first node holds the
// block in its last compiler word while it is packed.
constexpr uint64_t kMarkAt = 0;
constexpr uint64_t kBlockMarkAt = 1;
constexpr uint8_t kPacked = 1;
constexpr uint8_t kUnpacked = 2;
constexpr uint64_t kBlockWord = 6;
// The block marks: the items alone are packed, or the nodes as well (the
// block then starts with the length of the nodes' bytes); and the mark of
// a node that the read back made.
constexpr uint8_t kItemsPacked = 1;
constexpr uint8_t kNodesPacked = 2;
constexpr uint64_t kMadeAt = 3;  // byte 2 is the compiler's own-block mark
static_assert(kMadeAt != kOwnBlockMarkAt);

constexpr uint64_t kNodeWords = sizeof(BlockNode) / 8;
static_assert(kNodeWords == 22);

// A node's words from another copy, sixteen bytes at a time.
void CopyNodeWords(uint64_t* to, const uint64_t* from) {
  static_assert(kNodeWords % 2 == 0);
#pragma GCC unroll 11
  for (uint64_t k = 0; k < kNodeWords; k += 2) __builtin_memcpy(to + k, from + k, 16);
}

// A bit per word of a node that is not the same word of `before`, without
// a branch per word (most words of a node repeat the node before's: the
// file, the library, the marks, the compiler's words). With SSE2 as
// NonZeroWords, each pair's halves compared with the other copy's.
uint64_t NodeWordsThatDiffer(const uint64_t* w, const uint64_t* before) {
  constexpr uint64_t kAll = (uint64_t{1} << kNodeWords) - 1;
#if defined(__SSE2__)
  const auto pairEqual = [&](uint64_t at) {
    if (at + 2 > kNodeWords) return _mm_castsi128_ps(_mm_set1_epi32(-1));  // past the end: the same
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(w + at));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(before + at));
    return _mm_castsi128_ps(_mm_cmpeq_epi32(a, b));
  };
  const auto wordsEqual = [&](uint64_t at) {
    const __m128 a = pairEqual(at);
    const __m128 b = pairEqual(at + 2);
    const __m128 low = _mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0));
    const __m128 high = _mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1));
    return _mm_castps_si128(_mm_and_ps(low, high));
  };
  uint64_t equal = 0;
  for (uint64_t k = 0; k < kNodeWords; k += 16) {
    const __m128i first = _mm_packs_epi32(wordsEqual(k), wordsEqual(k + 4));
    const __m128i second = _mm_packs_epi32(wordsEqual(k + 8), wordsEqual(k + 12));
    equal |= static_cast<uint64_t>(_mm_movemask_epi8(_mm_packs_epi16(first, second))) << k;
  }
  return ~equal & kAll;
#else
  uint64_t mask = 0;
  for (uint64_t k = 0; k < kNodeWords; ++k) mask |= static_cast<uint64_t>(w[k] != before[k]) << k;
  return mask & kAll;
#endif
}

// The node links: the level a node opened, the parent pair and the
// neighbours.
constexpr uint64_t kNodeLinkMask = (uint64_t{1} << (offsetof(BlockNode, firstChild) / 8)) |
                                   (uint64_t{1} << (offsetof(BlockNode, lastChild) / 8)) |
                                   (uint64_t{1} << (offsetof(BlockNode, savedParentFirst) / 8)) |
                                   (uint64_t{1} << (offsetof(BlockNode, savedParentNode) / 8)) |
                                   (uint64_t{1} << (offsetof(BlockNode, prev) / 8)) |
                                   (uint64_t{1} << (offsetof(BlockNode, next) / 8));

uint8_t& NodeMark(BlockNode* n) { return n->pad0[kMarkAt]; }

// A bit per word that is not zero, without a branch per word (most words
// of a record are zero, in no order a branch could learn).
template <uint64_t kCount>
uint64_t NonZeroWords(const uint64_t* w) {
  static_assert(kCount > 0 && kCount <= 32);
  constexpr uint64_t kAll = (uint64_t{1} << kCount) - 1;
#if defined(__SSE2__)
  // Four words at a time: their low halves and their high halves gathered
  // apart, or-ed and tested against zero, a lane per word; sixteen words'
  // tests narrowed to a byte each and gathered at once, a bit per word set
  // where the word is zero. A pair past the end reads as zero; an odd last
  // word is tested alone.
  const __m128i zero = _mm_setzero_si128();
  const auto pairAt = [&](uint64_t at) {
    return _mm_castsi128_ps(at + 2 <= kCount ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(w + at)) : zero);
  };
  const auto zeroWords = [&](uint64_t at) {
    const __m128 a = pairAt(at);
    const __m128 b = pairAt(at + 2);
    const __m128i low = _mm_castps_si128(_mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)));
    const __m128i high = _mm_castps_si128(_mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1)));
    return _mm_cmpeq_epi32(_mm_or_si128(low, high), zero);
  };
  uint64_t zeros = 0;
  for (uint64_t k = 0; k < kCount; k += 16) {
    const __m128i first = _mm_packs_epi32(zeroWords(k), zeroWords(k + 4));
    const __m128i second = _mm_packs_epi32(zeroWords(k + 8), zeroWords(k + 12));
    zeros |= static_cast<uint64_t>(_mm_movemask_epi8(_mm_packs_epi16(first, second))) << k;
  }
  uint64_t mask = ~zeros & kAll;
  if constexpr (kCount % 2 == 1) mask |= static_cast<uint64_t>(w[kCount - 1] != 0) << (kCount - 1);
  return mask;
#else
  uint64_t mask = 0;
  for (uint64_t k = 0; k < kCount; ++k) mask |= static_cast<uint64_t>(w[k] != 0) << k;
  return mask & kAll;
#endif
}

// A growing byte buffer of the S heap.
struct Bytes {
  uint8_t* data = nullptr;
  uint64_t size = 0;
  uint64_t cap = 0;

  bool Reserve(uint64_t more) {
    if (size + more <= cap) return true;
    uint64_t n = cap < 256 ? 256 : cap * 2;
    while (n < size + more) n *= 2;
    auto* bigger = static_cast<uint8_t*>(AllocS(static_cast<int64_t>(n)));
    if (bigger == nullptr) return false;
    if (size != 0) std::memcpy(bigger, data, size);
    if (data != nullptr) FreeBlock(data);
    data = bigger;
    cap = n;
    return true;
  }
  void Put(uint64_t v) {  // Reserve(10) first
    size = static_cast<uint64_t>(PutAt(data + size, v) - data);
  }
  // A number at the cursor; the cursor after it. A run of numbers written
  // through a local cursor reads and writes size once.
  static uint8_t* PutAt(uint8_t* at, uint64_t v) {
    while (v >= 0x80) {
      *at++ = static_cast<uint8_t>(v | 0x80);
      v >>= 7;
    }
    *at++ = static_cast<uint8_t>(v);
    return at;
  }
};

// The parser keeps its buffers from body to body (ReleasePackScratch
// frees them).
Bytes Taken(PackScratch& kept) {
  Bytes b;
  b.data = kept.data;
  b.cap = kept.cap;
  kept = PackScratch{};
  return b;
}
void Keep(const Bytes& b, PackScratch* kept) {
  kept->data = b.data;
  kept->cap = b.cap;
}

// ---- The runs of packed bodies (PackRuns in pardex.h) ----
// A run: its head (the older run, its pages, its blocks still packed),
// then blocks, each behind a word that names its run. A block too large
// for the runs' growth gets a run of its own.
constexpr uint64_t kPackRunHead = 32;
constexpr uint64_t kPackRunPages = 8;  // a run's pages at most, but for a run of one block
constexpr uint64_t kPackPageBytes = 16384;  // the page allocator's unit
constexpr uint8_t kInRuns = 4;  // a block mark's bit: the block lies in the runs
constexpr uint8_t kOpensBracket = 8;  // a block mark's bit: a packed statement holds an opening bracket
// A block mark's bit: the block holds the items alone, an S-heap block,
// and the nodes' bytes are a block of their own in the first node's word
// kNodesWord (a body whose items take kApartBytes or more and an eighth
// of its text or more: few bodies of a text, so their blocks' room to
// spare stays small beside the copies they save).
constexpr uint8_t kApart = 16;
constexpr uint64_t kNodesWord = 5;
// A block mark's bit: the nodes can be made a top-level statement at a
// time (NodesByStatement).
constexpr uint8_t kLazyNodes = 32;
// The nodes' bytes streamed while a body is read begin with room for the
// count and the last node's place, each written in five bytes at its "}".
constexpr uint64_t kStreamHead = 10;
constexpr uint64_t kApartBytes = uint64_t{16} << 10;
// The form of a block mark: kItemsPacked or kNodesPacked.
constexpr uint8_t FormOf(uint8_t mark) { return mark & 3; }

uint64_t& RunWord(uint64_t run, uint64_t at) { return *reinterpret_cast<uint64_t*>(run + at); }

uint64_t NewPackRun(PackRuns& r, uint64_t pages) {
  const auto run = reinterpret_cast<uint64_t>(PgMemoryTryAlloc(static_cast<int64_t>(pages)));
  if (run == 0) return 0;
  RunWord(run, 0) = r.runs;
  RunWord(run, 8) = pages;
  RunWord(run, 16) = 0;
  r.runs = run;
  return run;
}

// Room for a packed body of n bytes, or null when the page allocator has
// none.
uint8_t* PackedRoom(PackRuns& r, uint64_t n) {
  const uint64_t need = 8 + ((n + 7) & ~uint64_t{7});
  if (r.cursor == 0 || r.cursor + need > r.limit) {
    const uint64_t grown = r.nextPages == 0 ? 1 : r.nextPages;
    const uint64_t fit = (kPackRunHead + need + kPackPageBytes - 1) / kPackPageBytes;
    const uint64_t run = NewPackRun(r, fit > grown ? fit : grown);
    if (run == 0) return nullptr;
    r.cursor = run + kPackRunHead;
    r.limit = run + RunWord(run, 8) * kPackPageBytes;
    if (grown < kPackRunPages) r.nextPages = grown * 2;
  }
  const uint64_t at = r.cursor;
  r.cursor += need;
  RunWord(at, 0) = r.runs;
  ++RunWord(r.runs, 16);
  return reinterpret_cast<uint8_t*>(at + 8);
}

int64_t DiscardPackPages(uint64_t address, uint64_t bytes) {
  return platform_madvise(reinterpret_cast<void*>(address), bytes, 4);  // the pages read zero again
}

// A body read back: its run goes back once it holds no packed body and
// bodies are no longer carved from it.
void LeaveRuns(PackRuns& r, uint8_t* block) {
  const uint64_t run = RunWord(reinterpret_cast<uint64_t>(block) - 8, 0);
  if (--RunWord(run, 16) != 0 || run == r.runs) return;
  uint64_t* link = &r.runs;
  while (*link != 0 && *link != run) link = &RunWord(*link, 0);
  if (*link == 0) return;
  *link = RunWord(run, 0);
  // Our own run: a refusal is reported there.
  (void)PgMemoryFreeDiscarding(reinterpret_cast<void*>(run), RunWord(run, 8) * kPackPageBytes, &DiscardPackPages);
}

void FreePacked(PackRuns& r, uint8_t mark, uint8_t* block) {
  if ((mark & kInRuns) != 0) {
    LeaveRuns(r, block);
  } else {
    FreeBlock(block);
  }
}

// Most numbers take one byte: that case reads and steps once.
uint64_t Get(const uint8_t** at) {
  const uint8_t* p = *at;
  uint64_t b = *p++;
  if (b < 0x80) {
    *at = p;
    return b;
  }
  uint64_t v = b & 0x7F;
  for (unsigned shift = 7;; shift += 7) {
    b = *p++;
    v |= (b & 0x7F) << shift;
    if (b < 0x80) {
      *at = p;
      return v;
    }
  }
}

// Pointer to position: an open table of the statement's items.
struct PlaceTable {
  uint64_t* keys = nullptr;
  uint64_t* values = nullptr;
  uint64_t mask = 0;

  static uint64_t Slot(uint64_t key, uint64_t m) { return ((key >> 3) * 0x9E3779B97F4A7C15ull >> 20) & m; }
  bool Make(uint64_t n) {
    uint64_t cap = 16;
    while (cap < 2 * n) cap *= 2;
    keys = static_cast<uint64_t*>(AllocSFill(static_cast<int64_t>(cap * 8), 0));
    values = static_cast<uint64_t*>(AllocS(static_cast<int64_t>(cap * 8)));
    mask = cap - 1;
    return keys != nullptr && values != nullptr;
  }
  void Add(uint64_t key, uint64_t value) {
    uint64_t s = Slot(key, mask);
    while (keys[s] != 0) s = (s + 1) & mask;
    keys[s] = key;
    values[s] = value;
  }
  // The position + 1, or 0 for a pointer out of the list.
  uint64_t Find(uint64_t key) const {
    for (uint64_t s = Slot(key, mask); keys[s] != 0; s = (s + 1) & mask) {
      if (keys[s] == key) return values[s] + 1;
    }
    return 0;
  }
  void Free() {
    if (keys != nullptr) FreeBlock(keys);
    if (values != nullptr) FreeBlock(values);
    *this = PlaceTable{};
  }
};

// The statement nodes of a body in one fixed order (each node, then its
// level, then its next), without recursion.
template <typename Visit>
bool WalkNodes(TPardex* p, BlockNode* first, Visit&& visit) {
  Bytes stack = Taken(p->packScratch[1]);
  bool ok = true;
  BlockNode* n = first;
  while (n != nullptr || stack.size != 0) {
    if (n == nullptr) {
      stack.size -= sizeof n;
      std::memcpy(&n, stack.data + stack.size, sizeof n);
      continue;
    }
    if (!visit(n)) {
      ok = false;
      break;
    }
    if (n->firstChild != nullptr) {
      if (n->next != nullptr) {
        if (!stack.Reserve(sizeof n)) {
          ok = false;
          break;
        }
        std::memcpy(stack.data + stack.size, &n->next, sizeof n);
        stack.size += sizeof n;
      }
      n = n->firstChild;
    } else {
      n = n->next;
    }
  }
  Keep(stack, &p->packScratch[1]);
  return ok;
}

// The same over one top-level node and its levels alone.
template <typename Visit>
bool WalkSubtree(TPardex* p, BlockNode* top, Visit&& visit) {
  if (top->firstChild == nullptr) return visit(top);  // most statements open no level (no visit makes one)
  BlockNode* const after = top->next;
  top->next = nullptr;
  const bool ok = WalkNodes(p, top, visit);
  top->next = after;
  return ok;
}

bool HoldsText(const ExprOperand* item) {
  return (item->operandKind == TypeCode::String && item->origWords[0] != 0) ||
         (item->valueKind == TypeCode::String && item->valueWords[0] != 0);
}

// An item whose words can move: it owns no text (whose chunk names the
// item's word), no block of a walk and no subscript copies.
bool Movable(const ExprOperand* item) {
  return !HoldsText(item) && item->subscripts == nullptr && item->evalBuffer == nullptr &&
         item->workRecord == nullptr && item->Idx == nullptr && item->MmbrIdx == nullptr;
}

// The statement's items when all of them can move: their count, or 0.
uint64_t MovableItems(const BlockNode* n, PlaceTable* places) {
  uint64_t count = 0;
  const ExprOperand* last = nullptr;
  for (const ExprOperand* item = n->items; item != nullptr; item = item->listNext) {
    if (!Movable(item)) return 0;
    last = item;
    ++count;
  }
  if (count == 0 || last != n->itemsLast || !places->Make(count)) return 0;
  uint64_t i = 0;
  for (const ExprOperand* item = n->items; item != nullptr; item = item->listNext) {
    places->Add(reinterpret_cast<uint64_t>(item), i++);
  }
  for (const ExprOperand* item = n->items; item != nullptr; item = item->listNext) {
    const auto* w = reinterpret_cast<const uint64_t*>(item);
    for (uint64_t k = 0; k < kItemWords; ++k) {
      if ((kLinkMask >> k & 1) != 0 && w[k] != 0 && places->Find(w[k]) == 0) return 0;
    }
  }
  return count;
}

// A count written in five bytes, so that it can be filled in after the
// items it counts; Get reads it as any other.
void PutFive(uint8_t* at, uint64_t v) {
  for (int i = 0; i < 4; ++i) {
    at[i] = static_cast<uint8_t>(v | 0x80);
    v >>= 7;
  }
  at[4] = static_cast<uint8_t>(v);
}

// A difference as a number that stays small either way.
uint64_t Zig(uint64_t d) { return d << 1 ^ static_cast<uint64_t>(static_cast<int64_t>(d) >> 63); }
uint64_t Unzig(uint64_t z) { return z >> 1 ^ (~(z & 1) + 1); }

// The masks a statement's items had, each in the slot its value picks: a
// mask found in its slot is written as the slot's number (below
// kMaskSlots), another as itself after them, and then holds its slot. The
// packing and the read back fill the slots alike, so they name the same
// masks. (A list of the latest masks, newest first, finds as many again but
// moves its entries at each mask.)
constexpr uint64_t kMaskSlots = 16;
struct RecentMasks {
  uint64_t masks[kMaskSlots];  // read only where filled has the slot's bit
  uint64_t filled = 0;  // a bit per slot that holds a mask

  static uint64_t Slot(uint64_t mask) { return mask * 0x9E3779B97F4A7C15ull >> 60; }
  // The number is written past `from` (the numbers below it mean something
  // else to the reader).
  void Put(Bytes* out, uint64_t mask, uint64_t from = 0) {
    const uint64_t s = Slot(mask);
    if ((filled >> s & 1) != 0 && masks[s] == mask) {
      out->Put(from + s);
      return;
    }
    out->Put(from + kMaskSlots + mask);
    masks[s] = mask;
    filled |= uint64_t{1} << s;
  }
  // The mask the number names (false when it names a slot without one).
  bool Get(uint64_t v, uint64_t* mask) {
    if (v >= kMaskSlots) {
      *mask = v - kMaskSlots;
      const uint64_t s = Slot(*mask);
      masks[s] = *mask;
      filled |= uint64_t{1} << s;
      return true;
    }
    if ((filled >> v & 1) == 0) return false;
    *mask = masks[v];
    return true;
  }
};
static_assert(kMaskSlots <= 64, "a bit of filled per slot");

// In the full form each link of an item is the item before, the item
// itself or the item after: two bits each, in one byte after the mask.
constexpr uint64_t kLinkWords[4] = {offsetof(ExprNode, prev) / 8, offsetof(ExprNode, next) / 8,
                                    offsetof(ExprOperand, listPrev) / 8, offsetof(ExprOperand, listNext) / 8};
static_assert(kLinkWords[0] == 7 && kLinkWords[1] == 8 && kLinkWords[2] == 15 && kLinkWords[3] == 16,
              "the links: two pairs of words");

// A statement's head: its count of items, then in the low two bits its
// form. The two full forms write per item the mask of its non-zero words
// and those words; the template forms write each item against the last
// item of its slot (ItemTemplates below).
constexpr uint64_t kFormBits = 2;
constexpr uint64_t kAnyLinksForm = 0;    // links as places in the statement
constexpr uint64_t kNeighbourForm = 1;   // every link the item before, itself or after
constexpr uint64_t kTemplateForm = 2;    // the same links, the words against a slot's
constexpr uint64_t kTemplateAfresh = 3;  // the same, every slot emptied first

// The links of an item in the neighbours' forms, two bits each: none, the
// item before, the item itself, the item after.
constexpr uint64_t kNoLink = 0, kLinkBefore = 1, kLinkSelf = 2, kLinkAfter = 3;
// The links of most items: both pairs name the item before and the item
// after (the prev words the one, the next words the other).
constexpr uint64_t kBetweenLinks = kLinkBefore | kLinkAfter << 2 | kLinkBefore << 4 | kLinkAfter << 6;
static_assert(offsetof(ExprNode, prev) < offsetof(ExprNode, next) &&
              offsetof(ExprOperand, listPrev) < offsetof(ExprOperand, listNext));

}  // namespace

// ---- Item templates (PackDict in pardex.h) ----
// The items of a body come in few shapes, and most repeat the last item
// of their shape but for a word or two: the same operator at another
// depth, another variable of the same kind, the same variable again. A
// table of slots holds per slot the words (links left out) of the last
// item that took it; an item's kind, operator, operand kind and record
// pick a pair of slots, and the packing one of the two (TemplateChoice).
// In the template form an item is its slot's byte, then,
// where its words are not the slot's, the mask of the words that differ
// and those words as their differences from the slot's, and last the
// byte of its links; the item then is the slot's. The packing and the read
// back fill the slots alike, from the same statements in the same order,
// across a body; a slot not yet taken holds zeros. A statement that fails
// half way (an item that cannot move, a link past the neighbours) has
// changed some slots: the packing empties them all, and its next statement
// in the template form tells the read back to empty its own (kTemplateAfresh).
constexpr uint64_t kDictSlots = 128;      // a slot's number takes seven bits of its byte
// A slot's words: an item's, and last the table's age when an item took it
// (a slot of an older age reads as zeros).
constexpr uint64_t kTemplateWords = 32;
constexpr uint64_t kAgeWord = kTemplateWords - 1;
struct PackDict {
  uint64_t age;     // the slots' age, 1 and on: a new stream of statements, or slots emptied, ages them all
  uint64_t afresh;  // 1: the slots were emptied since the last statement in the form
  void* block;      // the first table's: the heap block the tables lie in
  alignas(16) uint64_t image[kDictSlots][kTemplateWords];  // sixteen-byte pairs, which the compare reads whole
  uint8_t rare[kDictSlots];  // the packing's: 1 where a slot's words are not zero past kCommonPairs
  uint8_t lately[kDictSlots / 2];  // the packing's: the row of each pair of slots it used last
  uint64_t keys[kDictSlots];       // the packing's: the key of the item that took each slot last
};

namespace {

// The tables of the parser, one per use: the stream of a body being read,
// a body packed whole at its "}", the reader of a body being compiled, a
// body read back whole. Null when the heap had no room (the packing then
// writes the full forms; a read back that meets the template form fails).
enum : uint64_t { kStreamDict, kBodyDict, kReaderDict, kReadAllDict, kDictCount };

// Every slot emptied at once: none has the new age.
void EmptySlots(PackDict* d) {
  ++d->age;
  d->afresh = 0;
}

// The packing's slots emptied in the middle of a statement: its next
// statement in the template form has the read back empty its own.
void LoseSlots(PackDict* d) {
  ++d->age;
  d->afresh = 1;
}

PackDict* DictOf(TPardex* p, uint64_t which) {
  if (p->packDicts == nullptr) {
    // The heap's blocks are eight-byte aligned: the tables begin at the
    // block's first sixteen-byte boundary.
    void* block = AllocS(static_cast<int64_t>(kDictCount * sizeof(PackDict) + 8));
    if (block == nullptr) return nullptr;
    const auto at = reinterpret_cast<uint64_t>(block);
    p->packDicts = reinterpret_cast<PackDict*>((at + 15) & ~uint64_t{15});
    p->packDicts[0].block = block;
    for (uint64_t i = 0; i < kDictCount; ++i) {
      PackDict& d = p->packDicts[i];
      d.age = 1;
      d.afresh = 0;
      for (uint64_t slot = 0; slot < kDictSlots; ++slot) d.image[slot][kAgeWord] = 0;
      std::memset(d.lately, 0, sizeof d.lately);
      std::memset(d.keys, 0, sizeof d.keys);
    }
  }
  return &p->packDicts[which];
}

// A table emptied for a new stream of statements.
PackDict* FreshDict(TPardex* p, uint64_t which) {
  PackDict* d = DictOf(p, which);
  if (d != nullptr) EmptySlots(d);
  return d;
}

// An item's kind, operator, operand kind and record, mixed: its top seven
// bits are its slot.
uint64_t TemplateKey(const uint64_t* w) {
  const uint64_t a = (w[offsetof(ExprNode, kind) / 8] ^ std::rotl(w[offsetof(ExprNode, code) / 8], 8) ^
                      std::rotl(w[offsetof(ExprOperand, operandKind) / 8], 16)) *
                     0x9E3779B97F4A7C15ull;
  const uint64_t b = w[offsetof(ExprOperand, origWords) / 8] * 0xC2B2AE3D27D4EB4Full;
  return a ^ b;
}
constexpr uint64_t kKeySlotShift = 57;
static_assert(kDictSlots == uint64_t{1} << (64 - kKeySlotShift), "a key's top bits name a slot");

// An item's words set to zero, sixteen bytes at a time and the last word
// alone.
void ClearWords(uint64_t* w) {
  using Store = uint64_t __attribute__((vector_size(16)));
  const Store zero = {0, 0};
#pragma GCC unroll 16
  for (uint64_t k = 0; k + 2 <= kItemWords; k += 2) __builtin_memcpy(w + k, &zero, sizeof zero);
  if constexpr (kItemWords % 2 == 1) w[kItemWords - 1] = 0;
}

// The slot the packing writes an item against (the read back takes the
// slot from the bytes): of the pair of slots its key picks, the one an
// item of its key took last, else the one used less lately. Two items
// that pick the same pair and come by turns then each keep a slot. (Any
// choice reads back alike: a poor one only costs bytes.)
uint64_t TemplateChoice(PackDict* d, const uint64_t* w) {
  const uint64_t key = TemplateKey(w);
  const uint64_t pair = key >> kKeySlotShift & ~uint64_t{1};
  uint8_t& lately = d->lately[pair / 2];
  const uint64_t slot = d->keys[pair] == key ? pair : d->keys[pair + 1] == key ? pair + 1 : pair + (lately ^ 1);
  lately = static_cast<uint8_t>(slot & 1);
  d->keys[slot] = key;
  return slot;
}

// The words of a slot, zeros where no item took it since the table's age
// began.
uint64_t* TemplateRow(PackDict* d, uint64_t slot) {
  uint64_t* row = d->image[slot];
  if (row[kAgeWord] != d->age) {
    ClearWords(row);
    row[kAgeWord] = d->age;
    d->rare[slot] = 0;
  }
  return row;
}

// The words' pairs in the order of a mask's bits (bit 2i + j is word
// 2 * kPairOrder[i] + j): those that differ most often come first, so that
// most masks take one byte (the kind and its parsed copy, the record, the
// depth, the operator, the operand's kind, the value).
constexpr uint64_t kPairOrder[16] = {0, 10, 2, 1, 5, 9, 3, 4, 6, 7, 8, 11, 12, 13, 14, 15};
struct BitWords {
  uint8_t word[2 * 16];
};
constexpr BitWords MakeBitWords() {
  BitWords b{};
  for (uint64_t i = 0; i < 32; ++i) b.word[i] = static_cast<uint8_t>(2 * kPairOrder[i / 2] + i % 2);
  return b;
}
constexpr BitWords kBitWords = MakeBitWords();
// The bits a mask may have: every word of an item but its links.
constexpr uint64_t MakeTemplateBits() {
  uint64_t m = 0;
  uint64_t pairs = 0;
  for (uint64_t i = 0; i < 32; ++i) {
    const uint64_t k = kBitWords.word[i];
    pairs |= uint64_t{1} << (k / 2);
    if (k < kItemWords && (kLinkMask >> k & 1) == 0) m |= uint64_t{1} << i;
  }
  return pairs == 0xFFFF ? m : 0;
}
constexpr uint64_t kTemplateBits = MakeTemplateBits();
static_assert(kTemplateBits != 0, "kPairOrder names every pair once");
static_assert(kItemWords == 31 && kTemplateWords == 32, "the last pair is word 30 and the slot's age");

// The pairs of kPairOrder that hold the words most items have (the
// others are zero but in few items, links aside).
constexpr uint64_t kCommonPairs = 8;

// Whether the item has a word other than zero past the common pairs, links
// aside.
bool RareWords(const uint64_t* w) {
  static_assert(kPairOrder[8] == 6 && kPairOrder[9] == 7 && kPairOrder[10] == 8 && kPairOrder[11] == 11 &&
                    kPairOrder[15] == 15,
                "the rare words: 12 to 17 but the links 15 and 16, 22 to 30");
  static_assert(offsetof(ExprOperand, subscripts) / 8 == 12 && offsetof(ExprOperand, evalBuffer) / 8 == 13 &&
                    offsetof(ExprOperand, workRecord) / 8 == 14 && offsetof(ExprOperand, Idx) / 8 == 26 &&
                    offsetof(ExprOperand, MmbrIdx) / 8 == 28,
                "what keeps an item from moving but a text lies in the rare words");
#if defined(__SSE2__)
  const auto pairAt = [&](uint64_t k) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(w + k)); };
  const __m128i any = _mm_or_si128(_mm_or_si128(pairAt(12), pairAt(22)),
                                   _mm_or_si128(pairAt(24), _mm_or_si128(pairAt(26), pairAt(28))));
  return _mm_movemask_epi8(_mm_cmpeq_epi8(any, _mm_setzero_si128())) != 0xFFFF || (w[14] | w[17] | w[30]) != 0;
#else
  uint64_t any = w[14] | w[17];
  for (uint64_t k = 12; k < 14; ++k) any |= w[k];
  for (uint64_t k = 22; k < kItemWords; ++k) any |= w[k];
  return any != 0;
#endif
}

// A bit (in the order of kPairOrder) per word of the item, links aside,
// that is not the same word of the row, over the first kPairs pairs (the
// others the same in both). With SSE2 a pair's halves are
// compared at once, the halves of four words gathered apart and and-ed, a
// lane per word, and sixteen words' lanes narrowed to a byte each and
// gathered; the last pair is word 30 alone.
template <uint64_t kPairs>
uint64_t DiffWords(const uint64_t* w, const uint64_t* row) {
  static_assert(kPairs == 8 || kPairs == 16);
  constexpr uint64_t kBits = kTemplateBits & ((uint64_t{1} << (2 * kPairs)) - 1);
#if defined(__SSE2__)
  const auto pairEqual = [&](uint64_t pair) {
    const auto* at = reinterpret_cast<const __m128i*>(w + 2 * pair);
    const auto* rowAt = reinterpret_cast<const __m128i*>(row + 2 * pair);
    const __m128i a = pair == 15 ? _mm_loadl_epi64(at) : _mm_loadu_si128(at);
    const __m128i b = pair == 15 ? _mm_loadl_epi64(rowAt) : _mm_load_si128(rowAt);
    return _mm_castsi128_ps(_mm_cmpeq_epi32(a, b));
  };
  const auto wordsEqual = [&](uint64_t at) {
    const __m128 a = pairEqual(kPairOrder[at]);
    const __m128 b = pairEqual(kPairOrder[at + 1]);
    const __m128 low = _mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0));
    const __m128 high = _mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1));
    return _mm_castps_si128(_mm_and_ps(low, high));
  };
  uint64_t equal = 0;
#pragma GCC unroll 2
  for (uint64_t k = 0; k < kPairs; k += 8) {
    const __m128i first = _mm_packs_epi32(wordsEqual(k), wordsEqual(k + 2));
    const __m128i second = _mm_packs_epi32(wordsEqual(k + 4), wordsEqual(k + 6));
    equal |= static_cast<uint64_t>(_mm_movemask_epi8(_mm_packs_epi16(first, second))) << (2 * k);
  }
  return ~equal & kBits;
#else
  uint64_t m = 0;
  for (uint64_t b = 0; b < 2 * kPairs; ++b) {
    const uint64_t k = kBitWords.word[b];
    if (k < kItemWords) m |= static_cast<uint64_t>(w[k] != row[k]) << b;
  }
  return m & kBits;
#endif
}

// An item's words from a row, sixteen bytes at a time and the last word
// alone.
void CopyWords(uint64_t* w, const uint64_t* row) {
#pragma GCC unroll 16
  for (uint64_t k = 0; k + 2 <= kItemWords; k += 2) __builtin_memcpy(w + k, row + k, 16);
  if constexpr (kItemWords % 2 == 1) w[kItemWords - 1] = row[kItemWords - 1];
}

// The byte of an item's links in the neighbours' forms (first: the
// statement's first item, which has no item before): false for a link
// past the neighbours.
bool NeighbourLinks(const uint64_t* w, uint64_t prev, uint64_t self, uint64_t next, bool first, uint64_t* links) {
  if (!first && next != 0 && w[kLinkWords[0]] == prev && w[kLinkWords[2]] == prev && w[kLinkWords[1]] == next &&
      w[kLinkWords[3]] == next) {
    *links = kBetweenLinks;
    return true;
  }
  uint64_t codes = 0;
#pragma GCC unroll 4
  for (uint64_t j = 0; j < 4; ++j) {
    const uint64_t v = w[kLinkWords[j]];
    uint64_t code;
    if (v == 0) {
      code = kNoLink;
    } else if (v == prev && !first) {
      code = kLinkBefore;
    } else if (v == self) {
      code = kLinkSelf;
    } else if (v == next) {
      code = kLinkAfter;
    } else {
      return false;
    }
    codes |= code << (2 * j);
  }
  *links = codes;
  return true;
}

// The slot byte's bit: a mask of the words that differ follows.
constexpr uint8_t kDiffers = 0x80;

// The items of a statement in the template form, while every link names
// the item before, the item itself or the item after (the common case):
// true, or false with the bytes as they were and every slot emptied.
bool EncodeTemplates(const BlockNode* n, Bytes* out, uint64_t* count, PackDict* d) {
  const uint64_t mark = out->size;
  const auto fail = [&] {
    out->size = mark;
    LoseSlots(d);
    return false;
  };
  uint64_t i = 0;
  uint64_t prev = 0;
  const ExprOperand* last = nullptr;
  for (const ExprOperand* item = n->items; item != nullptr; item = item->listNext, ++i) {
    const auto* w = reinterpret_cast<const uint64_t*>(item);
    // The words of a walk and the subscript copies are rare words: an
    // item without rare words can move unless it holds a text.
    const bool rare = RareWords(w);
    if ((rare ? !Movable(item) : HoldsText(item)) || !out->Reserve(10 * (kItemWords + 3))) return fail();
    const auto self = reinterpret_cast<uint64_t>(item);
    uint64_t links = 0;
    if (!NeighbourLinks(w, prev, self, reinterpret_cast<uint64_t>(item->listNext), i == 0, &links)) return fail();
    const uint64_t slot = TemplateChoice(d, w);
    uint64_t* row = TemplateRow(d, slot);
    // Where neither has rare words they are the same there.
    const uint64_t differs = rare || d->rare[slot] != 0 ? DiffWords<16>(w, row) : DiffWords<kCommonPairs>(w, row);
    d->rare[slot] = rare ? 1 : 0;  // the slot takes the item's words
    uint8_t* at = out->data + out->size;
    if (differs == 0) {
      *at++ = static_cast<uint8_t>(slot);
    } else {
      *at++ = static_cast<uint8_t>(slot | kDiffers);
      at = Bytes::PutAt(at, differs);
      for (uint64_t m = differs; m != 0; m &= m - 1) {
        const uint64_t k = kBitWords.word[std::countr_zero(m)];
        at = Bytes::PutAt(at, Zig(w[k] - row[k]));
        row[k] = w[k];
      }
    }
    *at++ = static_cast<uint8_t>(links);
    out->size = static_cast<uint64_t>(at - out->data);
    prev = self;
    last = item;
  }
  if (last != n->itemsLast) return fail();
  *count = i;
  return true;
}

// The items of a statement in the template form back from the bytes at
// *at, into the records made (each written whole): false when the bytes
// do not fit.
bool ReadTemplates(const uint8_t** at, ExprOperand** made, uint64_t count, PackDict* d) {
  const uint8_t* cursor = *at;
  bool ok = true;
  for (uint64_t i = 0; ok && i < count; ++i) {
    auto* w = reinterpret_cast<uint64_t*>(made[i]);
    const uint64_t head = *cursor++;
    const uint64_t slot = head & (kDictSlots - 1);
    uint64_t* row = d->image[slot];
    if (row[kAgeWord] == d->age) {
      CopyWords(w, row);  // the links are zeros there
    } else {
      // A slot no item took since the age began: both read as zeros
      // (TemplateRow's clear, with the item's own).
      ClearWords(row);
      row[kAgeWord] = d->age;
      d->rare[slot] = 0;
      ClearWords(w);
    }
    if ((head & kDiffers) != 0) {
      const uint64_t differs = Get(&cursor);
      if (differs == 0 || (differs & ~kTemplateBits) != 0) {
        ok = false;
        break;
      }
      for (uint64_t m = differs; m != 0; m &= m - 1) {
        const uint64_t k = kBitWords.word[std::countr_zero(m)];
        const uint64_t v = row[k] + Unzig(Get(&cursor));
        row[k] = v;
        w[k] = v;
      }
    }
    const uint64_t links = *cursor++;
    if (links == kBetweenLinks && i != 0 && i + 1 < count) {
      const auto before = reinterpret_cast<uint64_t>(made[i - 1]);
      const auto after = reinterpret_cast<uint64_t>(made[i + 1]);
      w[kLinkWords[0]] = before;
      w[kLinkWords[1]] = after;
      w[kLinkWords[2]] = before;
      w[kLinkWords[3]] = after;
      continue;
    }
#pragma GCC unroll 4
    for (uint64_t j = 0; j < 4; ++j) {
      const uint64_t code = links >> (2 * j) & 3;
      if (code == kNoLink) continue;
      // The item before, itself or after; before the first item the
      // place wraps past every count, as one after the last reaches it.
      const uint64_t place = i + code - kLinkSelf;
      if (place >= count) {
        ok = false;
        break;
      }
      w[kLinkWords[j]] = reinterpret_cast<uint64_t>(made[place]);
    }
  }
  *at = cursor;
  return ok;
}

// The items of a statement in the full form, while every link names the
// item before, the item itself or the item after: true, or false with the
// bytes as they were. (The form of a packing without a table of slots.)
bool EncodeNeighbourLinks(const BlockNode* n, Bytes* out, uint64_t* count) {
  const uint64_t mark = out->size;
  uint64_t i = 0;
  uint64_t prev = 0;
  uint64_t before[kItemWords] = {};
  RecentMasks masks;
  const ExprOperand* last = nullptr;
  for (const ExprOperand* item = n->items; item != nullptr; item = item->listNext, ++i) {
    if (!Movable(item) || !out->Reserve(10 * (kItemWords + 3))) {
      out->size = mark;
      return false;
    }
    const auto* w = reinterpret_cast<const uint64_t*>(item);
    const auto self = reinterpret_cast<uint64_t>(item);
    uint64_t codes = 0;
    if (!NeighbourLinks(w, prev, self, reinterpret_cast<uint64_t>(item->listNext), i == 0, &codes)) {
      out->size = mark;
      return false;
    }
    const uint64_t mask = NonZeroWords<kItemWords>(w);
    masks.Put(out, mask);
    // A set link is the item before, itself or after, from 1.
    uint64_t links = 0;
    for (uint64_t j = 0; j < 4; ++j) {
      const uint64_t code = codes >> (2 * j) & 3;
      links |= (code == kNoLink ? 0 : code - kLinkBefore) << (2 * j);
    }
    if ((mask & kLinkMask) != 0) out->data[out->size++] = static_cast<uint8_t>(links);
    uint8_t* at = out->data + out->size;
    for (uint64_t m = mask & ~kLinkMask; m != 0; m &= m - 1) {
      const auto k = static_cast<uint64_t>(std::countr_zero(m));
      at = Bytes::PutAt(at, Zig(w[k] - before[k]));
      before[k] = w[k];
    }
    out->size = static_cast<uint64_t>(at - out->data);
    prev = self;
    last = item;
  }
  if (last != n->itemsLast) {
    out->size = mark;
    return false;
  }
  *count = i;
  return true;
}

// The same for any links within the statement, through a table of its
// items' places; false when an item cannot move or a link leaves the list.
bool EncodeAnyLinks(const BlockNode* n, Bytes* out, uint64_t* count) {
  PlaceTable places;
  const uint64_t mark = out->size;
  *count = MovableItems(n, &places);
  bool ok = *count != 0;
  uint64_t before[kItemWords] = {};
  RecentMasks masks;
  for (const ExprOperand* item = n->items; ok && item != nullptr; item = item->listNext) {
    if (!out->Reserve(10 * (kItemWords + 1))) {
      ok = false;
      break;
    }
    const auto* w = reinterpret_cast<const uint64_t*>(item);
    const uint64_t mask = NonZeroWords<kItemWords>(w);
    masks.Put(out, mask);
    for (uint64_t m = mask; m != 0; m &= m - 1) {
      const auto k = static_cast<uint64_t>(std::countr_zero(m));
      if ((kLinkMask >> k & 1) != 0) {
        out->Put(places.Find(w[k]));
      } else {
        out->Put(Zig(w[k] - before[k]));
        before[k] = w[k];
      }
    }
  }
  places.Free();
  if (!ok) out->size = mark;
  return ok;
}

// One statement into the bytes; its items go back to the runs. False only
// when the bytes could not grow; a statement that keeps its items is no
// failure.
bool PackStatement(TPardex* p, BlockNode* n, uint64_t ordinal, Bytes* out, uint64_t* opens, PackDict* d) {
  const uint64_t mark = out->size;
  if (!out->Reserve(20)) return false;
  out->Put(ordinal);
  // The head is filled in after the items; most take one byte, and a
  // longer one moves the items' bytes on.
  const uint64_t headAt = out->size;
  out->size += 1;
  uint64_t count = 0;
  uint64_t form = kNeighbourForm;
  bool written = false;
  if (d != nullptr) {
    form = d->afresh != 0 ? kTemplateAfresh : kTemplateForm;
    written = EncodeTemplates(n, out, &count, d);
  } else {
    written = EncodeNeighbourLinks(n, out, &count);
  }
  if (!written) {
    form = kAnyLinksForm;
    if (!EncodeAnyLinks(n, out, &count)) {
      out->size = mark;
      return true;
    }
  }
  const uint64_t head = count << kFormBits | form;
  if (head < 0x80) {
    out->data[headAt] = static_cast<uint8_t>(head);
  } else {
    if (!out->Reserve(10)) {
      // The slots took the items: the read back never sees them.
      if (d != nullptr && form != kAnyLinksForm) LoseSlots(d);
      out->size = mark;
      return false;
    }
    uint8_t bytes[10];
    const auto length = static_cast<uint64_t>(Bytes::PutAt(bytes, head) - bytes);
    std::memmove(out->data + headAt + length, out->data + headAt + 1, out->size - headAt - 1);
    std::memcpy(out->data + headAt, bytes, length);
    out->size += length - 1;
  }
  if (form == kTemplateForm || form == kTemplateAfresh) d->afresh = 0;
  uint64_t open = 0;
  FreeItemChain(p, n->items, [&](const ExprOperand* item) { open |= item->base.parsedKind == ItemOpen ? 1 : 0; });
  *opens |= open;
  n->items = n->itemsLast = nullptr;
  NodeMark(n) = kPacked;
  return true;
}

// The items of a statement in a full form back from the bytes at *at,
// into the records made (each cleared and written): false when the bytes
// do not fit.
bool ReadFullForm(const uint8_t** from, ExprOperand** made, uint64_t count, bool neighbours) {
  // The bytes are read through a local cursor, which the compiler keeps in
  // a register; where it stopped is given back.
  const uint8_t* cursor = *from;
  const uint8_t** const at = &cursor;
  uint64_t before[kItemWords] = {};
  RecentMasks masks;
  bool ok = true;
  for (uint64_t i = 0; ok && i < count; ++i) {
    auto* w = reinterpret_cast<uint64_t*>(made[i]);
    ClearWords(w);
    uint64_t mask = 0;
    if (!masks.Get(Get(at), &mask) || mask >> kItemWords != 0) {
      ok = false;
      break;
    }
    if (neighbours && (mask & kLinkMask) != 0) {
      const uint64_t links = *(*at)++;
#pragma GCC unroll 4
      for (uint64_t j = 0; j < 4; ++j) {
        const uint64_t k = kLinkWords[j];
        if ((mask >> k & 1) == 0) continue;
        const uint64_t place = i + (links >> (2 * j) & 3);  // the item before, itself or after, from 1
        if (place == 0 || place > count) {
          ok = false;
          break;
        }
        w[k] = reinterpret_cast<uint64_t>(made[place - 1]);
      }
    }
    if (!ok) break;
    if (neighbours) {
      // The links are in place: the other words alone, with no test of
      // which kind each is.
      for (uint64_t m = mask & ~kLinkMask; m != 0; m &= m - 1) {
        const auto k = static_cast<uint64_t>(std::countr_zero(m));
        w[k] = before[k] + Unzig(Get(at));
        before[k] = w[k];
      }
      continue;
    }
    for (uint64_t m = mask; ok && m != 0; m &= m - 1) {
      const auto k = static_cast<uint64_t>(std::countr_zero(m));
      if ((kLinkMask >> k & 1) != 0) {
        const uint64_t v = Get(at);
        if (v == 0 || v > count) {
          ok = false;
          break;
        }
        w[k] = reinterpret_cast<uint64_t>(made[v - 1]);
      } else {
        w[k] = before[k] + Unzig(Get(at));
        before[k] = w[k];
      }
    }
  }
  *from = cursor;
  return ok;
}

// One statement back from the bytes, its items made anew (their places in
// the room of `places`, kept from statement to statement).
bool UnpackStatement(TPardex* p, BlockNode* n, const uint8_t** from, Bytes* places, PackDict* d) {
  const uint64_t head = Get(from);
  const uint64_t count = head >> kFormBits;
  const uint64_t form = head & ((uint64_t{1} << kFormBits) - 1);
  const bool templates = form == kTemplateForm || form == kTemplateAfresh;
  if (count == 0 || count > (~uint64_t{0} >> 4) || (templates && d == nullptr) ||
      !places->Reserve(count * sizeof(ExprOperand*))) {
    return false;
  }
  auto* made = reinterpret_cast<ExprOperand**>(places->data);
  // Each item is written whole below (a slot's copy, or zeros and then its
  // words), so its record is not cleared first.
  NewItemsUncleared(p, made, count);
  if (form == kTemplateAfresh) EmptySlots(d);
  const bool ok =
      templates ? ReadTemplates(from, made, count, d) : ReadFullForm(from, made, count, form == kNeighbourForm);
  if (!ok) {
    // The items made go back; the statement is left without them.
    for (uint64_t i = 0; i < count; ++i) FreeItem(p, made[i]);
    return false;
  }
  n->items = made[0];
  n->itemsLast = made[count - 1];
  NodeMark(n) = kUnpacked;
  return true;
}

// Whether a body's nodes can be made a top-level statement at a time while
// it is compiled, with the ones behind the walk given back: every link of
// a statement's nodes stays within the statement, but for the body's
// first node, the top-level node before (the statement's own prev) and the
// one after (its own next); and no statement is of a kind that a look over
// the whole body after or outside the walk asks for (a try, a catch, an
// assembler block, a breakpoint).
struct StatementSpans {
  uint64_t at = 0;                 // the place of the statement's top-level node
  uint64_t end = 0;                // the place of the next top-level node, or the count
  uint64_t before = ~uint64_t{0};  // the place of the top-level node before
  bool lazy = true;
};
constexpr uint64_t kPrevWord = offsetof(BlockNode, prev) / 8;
constexpr uint64_t kNextWord = offsetof(BlockNode, next) / 8;
constexpr uint64_t kKindWord = offsetof(BlockNode, kind) / 8;

bool KindAsksWholeBody(int64_t kind) {
  return kind == BlockKind::Try || kind == BlockKind::Catch || kind == BlockKind::Asm ||
         kind == BlockKind::AsmCompanion || kind == BlockKind::Breakpoint;
}

// Node i, whose links are the places in `places` (a bit per link word in
// links), within the spans: the top-level node opens a new span.
void CheckSpan(StatementSpans* s, uint64_t i, const uint64_t* w, uint64_t links, const uint64_t* places,
               uint64_t count) {
  if (!s->lazy) return;
  if (i == s->end) {
    s->before = s->at;
    s->at = i;
    s->end = (links >> kNextWord & 1) != 0 ? places[kNextWord] : count;
    if (s->end <= i) {
      s->lazy = false;
      return;
    }
  }
  if (KindAsksWholeBody(static_cast<int64_t>(w[kKindWord]))) {
    s->lazy = false;
    return;
  }
  // Most links name a node of the span: only the others are looked at
  // further.
  const uint64_t at = s->at;
  const uint64_t end = s->end;
  for (uint64_t m = links; m != 0; m &= m - 1) {
    const auto k = static_cast<uint64_t>(std::countr_zero(m));
    const uint64_t q = places[k];
    if (q == 0 || (q >= at && q < end)) continue;
    const bool own = i == at;
    if ((own && k == kNextWord && q == end) || (own && k == kPrevWord && q == s->before)) continue;
    s->lazy = false;
    return;
  }
}

// The body's nodes in the walk's order into list, and their bytes into out,
// once the items are packed: false when a link of theirs leaves the body or
// the body's last node is not one of them. While it runs, each node's last
// compiler word (0 from the parser) holds its place + 1, so that a link
// finds the place of the node it names; the words are 0 again at the end.
// Nodes that went while the body was read (PackDoneStatements) come
// first, as their bytes. Lazy says whether the nodes can be made a
// statement at a time (CheckSpan), looked at only where spans is true (a
// body whose nodes may be made so: one whose items lie apart).
bool EncodeNodes(TPardex* p, FuncRecord* f, Bytes* out, Bytes* list, bool spans, bool* lazy) {
  *lazy = false;
  // The nodes that went while the body was read come first, as their
  // bytes: the walk lists the body's first node and those after it.
  BodyPackStream& st = p->bodyPack;
  const bool streamed = st.function == f && st.nodePlaces != 0 && st.first == f->bodyFirst;
  BlockNode* const first = f->bodyFirst;
  if (streamed) {
    if (!list->Reserve(sizeof first)) return false;
    std::memcpy(list->data + list->size, &first, sizeof first);
    list->size += sizeof first;
  }
  const bool listed = WalkNodes(p, streamed ? first->next : first, [&](BlockNode* n) {
    // An asm statement is an S-heap block larger than a node: the body
    // keeps its nodes.
    if (n->pad0[kOwnBlockMarkAt] == kOwnBlockMark) return false;
    if (!list->Reserve(sizeof n)) return false;
    std::memcpy(list->data + list->size, &n, sizeof n);
    list->size += sizeof n;
    return true;
  });
  const uint64_t listedCount = list->size / sizeof(BlockNode*);
  if (!listed || listedCount == 0 || (streamed && listedCount < 2)) return false;
  auto* nodes = reinterpret_cast<BlockNode**>(list->data);
  // The place of listed node i: the first node's is 0, the others follow
  // the streamed ones.
  const uint64_t off = streamed ? st.nodePlaces - 1 : 0;
  const uint64_t count = off + listedCount;
  const auto placeAt = [&](uint64_t i) { return i == 0 ? 0 : off + i; };
  uint64_t marked = 0;
  bool ok = true;
  for (; marked < listedCount && ok; ++marked) {
    uint64_t& place = nodes[marked]->compilerWords[kBlockWord];
    ok = place == 0;
    if (ok) place = placeAt(marked) + 1;
  }
  if (!ok) --marked;  // the node that held a word of its own keeps it
  // The place + 1 of the node v names, or 0 for one out of the body.
  const auto placeOf = [&](uint64_t v) -> uint64_t {
    const auto* target = reinterpret_cast<const BlockNode*>(v);
    const uint64_t at = target->compilerWords[kBlockWord];
    if (at == 1) return nodes[0] == target ? 1 : 0;
    return at > off + 1 && at <= count && nodes[at - 1 - off] == target ? at : 0;
  };
  const uint64_t last = ok && f->bodyLast != nullptr ? placeOf(reinterpret_cast<uint64_t>(f->bodyLast)) : 0;
  ok = ok && last != 0;
  // The first node listed after the streamed ones names the first node as
  // the one before it: its own is the last top-level node that went.
  const auto linkPlace = [&](uint64_t i, uint64_t k, uint64_t v) -> uint64_t {
    if (streamed && i == 1 && k == kPrevWord) return v == reinterpret_cast<uint64_t>(first) ? st.lastTopAt + 1 : 0;
    return placeOf(v);
  };
  const uint64_t from = streamed ? 1 : 0;  // the streamed first node is in the bytes already
  // The streamed bytes go on where they end, the count and the last place
  // in the room before them; a failure (a link that leaves the body, found
  // as the nodes are written) gives them back to the stream.
  const uint64_t streamedSize = st.nodeSize;
  if (ok && streamed && out->data == nullptr) {
    out->data = st.nodeData;
    out->size = st.nodeSize;
    out->cap = st.nodeCap;
    st.nodeData = nullptr;
    PutFive(out->data, count);
    PutFive(out->data + 5, last);
  } else if (ok && !streamed && out->Reserve(20)) {
    out->Put(count);
    out->Put(last);
  } else {
    ok = false;
  }
  constexpr uint64_t kPlaceWordBit = uint64_t{1} << (offsetof(BlockNode, compilerWords) / 8 + kBlockWord);
  uint64_t before[kNodeWords] = {};
  StatementSpans spanState;
  spanState.lazy = spans;
  if (streamed) {
    std::memcpy(before, st.nodeBefore, sizeof before);
    spanState.at = st.spanAt;
    spanState.end = st.spanEnd;
    spanState.before = st.spanBefore;
    spanState.lazy = spans && st.spanLazy != 0;
  }
  for (uint64_t i = from; ok && i < listedCount; ++i) {
    if (!out->Reserve(10 * (kNodeWords + 1))) {
      ok = false;
      break;
    }
    const uint64_t at = placeAt(i);
    const auto* w = reinterpret_cast<const uint64_t*>(nodes[i]);
    const uint64_t mask = NodeWordsThatDiffer(w, before) & ~kPlaceWordBit;  // the place: 0 for the parse
    uint8_t* cursor = Bytes::PutAt(out->data + out->size, mask);
    uint64_t places[kNodeWords];
    for (uint64_t m = mask; m != 0; m &= m - 1) {
      const auto k = static_cast<uint64_t>(std::countr_zero(m));
      if ((kNodeLinkMask >> k & 1) != 0) {
        const uint64_t place = linkPlace(i, k, w[k]);
        if (place == 0) {
          ok = false;
          break;
        }
        places[k] = place - 1;
        cursor = Bytes::PutAt(cursor, Zig(places[k] - at));  // most links name a node close by
      } else {
        cursor = Bytes::PutAt(cursor, Zig(w[k] - before[k]));
        before[k] = w[k];
      }
    }
    if (!ok) break;
    out->size = static_cast<uint64_t>(cursor - out->data);
    if (spanState.lazy) CheckSpan(&spanState, at, w, mask & kNodeLinkMask, places, count);
  }
  *lazy = ok && spanState.lazy;
  for (uint64_t i = 0; i < marked; ++i) nodes[i]->compilerWords[kBlockWord] = 0;
  if (!ok && streamed && st.nodeData == nullptr && out->data != nullptr) {
    st.nodeData = out->data;
    st.nodeSize = streamedSize;
    st.nodeCap = out->cap;
    *out = Bytes{};
  }
  return ok;
}

// The list of a statement's nodes (in s.listData) takes node n, as the walk
// that packs the statement's items meets it (its items are packed by then):
// false when the statement keeps its nodes where they are (n is a node of
// its own block or with items left, or holds a word of its own) or the list
// cannot grow.
bool ListStreamedNode(BodyPackStream& s, Bytes* list, BlockNode* n) {
  if (n->pad0[kOwnBlockMarkAt] == kOwnBlockMark || (n != s.first && n->items != nullptr) ||
      n->compilerWords[kBlockWord] != 0 || !list->Reserve(sizeof n)) {
    return false;
  }
  std::memcpy(list->data + list->size, &n, sizeof n);
  list->size += sizeof n;
  return true;
}

// The nodes of a done top-level statement of the body being read (its
// items packed, its count nodes listed in s.listData in the walk's order)
// into the stream's bytes, in the form EncodeNodes writes, at the places
// that follow the ones before; they go back to the node runs, where the
// next statements take them (the body's first node stays without its
// levels). The body's list then runs from the first node to the statement
// after. False, with nothing changed, when the statement keeps its nodes:
// none listed, a link that leaves the statement (but the first node, the
// top-level node before and the one after), or bytes that cannot grow.
bool StreamTopNodes(TPardex* p, BlockNode* top, uint64_t count) {
  BodyPackStream& s = p->bodyPack;
  BlockNode* const first = s.first;
  BlockNode* const after = top->next;
  const bool isFirst = top == first;
  if (after == nullptr || (isFirst != (s.nodePlaces == 0)) || (!isFirst && top->prev != first)) return false;
  if (count == 0) return false;
  auto* nodes = reinterpret_cast<BlockNode**>(s.listData);
  bool ok = true;
  const uint64_t base = s.nodePlaces;
  for (uint64_t i = 0; i < count; ++i) nodes[i]->compilerWords[kBlockWord] = base + i + 1;
  // The place + 1 a link names, or 0 for one that leaves the statement.
  const auto placeOf = [&](uint64_t i, uint64_t k, uint64_t v) -> uint64_t {
    if (i == 0 && k == kNextWord) return v == reinterpret_cast<uint64_t>(after) ? base + count + 1 : 0;
    if (i == 0 && k == kPrevWord) return !isFirst && v == reinterpret_cast<uint64_t>(first) ? s.lastTopAt + 1 : 0;
    const auto* target = reinterpret_cast<const BlockNode*>(v);
    if (target == first) return 1;
    const uint64_t at = target->compilerWords[kBlockWord];
    return at > base && at <= base + count && nodes[at - 1 - base] == target ? at : 0;
  };
  Bytes out;
  out.data = s.nodeData;
  out.size = s.nodeSize;
  out.cap = s.nodeCap;
  const bool taken = out.data == nullptr;
  if (taken) {
    out = Taken(p->packScratch[2]);
    ok = out.Reserve(kStreamHead);
    out.size = ok ? kStreamHead : 0;
  }
  ok = ok && out.Reserve(count * 10 * (kNodeWords + 1));
  if (ok) {
    // The links are checked as the nodes are written: a link that leaves
    // the statement stops the writing, and the bytes, the differences and
    // the spans stay as they were.
    constexpr uint64_t kPlaceWordBit = uint64_t{1} << (offsetof(BlockNode, compilerWords) / 8 + kBlockWord);
    uint64_t before[kNodeWords];
    CopyNodeWords(before, s.nodeBefore);
    StatementSpans spans;
    spans.at = s.spanAt;
    spans.end = s.spanEnd;
    spans.before = s.spanBefore;
    spans.lazy = isFirst || s.spanLazy != 0;
    uint8_t* cursor = out.data + out.size;
    for (uint64_t i = 0; ok && i < count; ++i) {
      const uint64_t at = base + i;
      const auto* w = reinterpret_cast<const uint64_t*>(nodes[i]);
      const uint64_t mask = NodeWordsThatDiffer(w, before) & ~kPlaceWordBit;
      cursor = Bytes::PutAt(cursor, mask);
      uint64_t places[kNodeWords];
      for (uint64_t m = mask; m != 0; m &= m - 1) {
        const auto k = static_cast<uint64_t>(std::countr_zero(m));
        if ((kNodeLinkMask >> k & 1) != 0) {
          const uint64_t place = placeOf(i, k, w[k]);
          if (place == 0) {
            ok = false;
            break;
          }
          places[k] = place - 1;
          cursor = Bytes::PutAt(cursor, Zig(places[k] - at));
        } else {
          cursor = Bytes::PutAt(cursor, Zig(w[k] - before[k]));
          before[k] = w[k];
        }
      }
      // The end of the body is not known yet: no link reaches past the
      // statement after, so any count past it does.
      if (ok) CheckSpan(&spans, at, w, mask & kNodeLinkMask, places, ~uint64_t{0});
    }
    if (ok) {
      out.size = static_cast<uint64_t>(cursor - out.data);
      CopyNodeWords(s.nodeBefore, before);
      s.spanAt = spans.at;
      s.spanEnd = spans.end;
      s.spanBefore = spans.before;
      s.spanLazy = spans.lazy ? 1 : 0;
    }
  }
  if (!ok && taken) {
    // Bytes taken for this statement alone go back to the scratch.
    if (out.data != nullptr) {
      out.size = 0;
      Keep(out, &p->packScratch[2]);
    }
    out = Bytes{};
  }
  s.nodeData = out.data;
  s.nodeSize = out.size;
  s.nodeCap = out.cap;
  for (uint64_t i = 0; i < count; ++i) nodes[i]->compilerWords[kBlockWord] = 0;
  if (!ok) return false;
  for (uint64_t i = isFirst ? 1 : 0; i < count; ++i) FreeRunRecord(p->nodeRuns, nodes[i], sizeof(BlockNode));
  if (isFirst) {
    first->firstChild = first->lastChild = nullptr;
  } else {
    first->next = after;
    after->prev = first;
  }
  s.nodePlaces = base + count;
  s.lastTopAt = base;
  return true;
}

// One node's words from its bytes at *at, as the node stream holds them:
// the mask of the words that are not the node before's, then a value for
// each; a number word is its difference from the same word of the node
// before (before, carried from node to node: its links stay zero), a link
// the place of the node it names, counted from this node's place i. A word
// out of the mask is the node before's (a link: none). link(k, place,
// &node) gives the node of word k's place, false for a place the bytes may
// not name; ReadNodeWords is false then. Every word of w is written.
template <typename LinkAt>
bool ReadNodeWords(const uint8_t** at, uint64_t i, uint64_t* before, uint64_t* w, const LinkAt& link) {
  CopyNodeWords(w, before);
  const uint64_t mask = Get(at);
  for (uint64_t m = mask & ((uint64_t{1} << kNodeWords) - 1); m != 0; m &= m - 1) {
    const auto k = static_cast<uint64_t>(std::countr_zero(m));
    const uint64_t v = Get(at);
    if ((kNodeLinkMask >> k & 1) == 0) {
      w[k] = before[k] + Unzig(v);
      before[k] = w[k];
    } else {
      BlockNode* node = nullptr;
      if (!link(k, i + Unzig(v), &node)) return false;
      w[k] = reinterpret_cast<uint64_t>(node);
    }
  }
  return true;
}

// The nodes that went while the body was read made again from their bytes,
// in their places of the body's list, as the parse left them (a body whose
// streaming ends before its "}", or whose nodes are not packed at its "}").
// False when the bytes do not fit (the body then lacks them).
bool RestoreStreamedNodes(TPardex* p) {
  BodyPackStream& s = p->bodyPack;
  const uint64_t count = s.nodePlaces;
  if (count == 0) return true;
  BlockNode* const first = s.first;
  BlockNode* const kept = first->next;  // the top-level node after the ones that went
  s.nodePlaces = 0;
  s.nodesStalled = 1;
  auto* made = static_cast<BlockNode**>(AllocS(static_cast<int64_t>(count * sizeof(BlockNode*))));
  if (made == nullptr) return false;
  made[0] = first;
  for (uint64_t i = 1; i < count; ++i) made[i] = static_cast<BlockNode*>(NewRunRecord(p->nodeRuns, sizeof(BlockNode)));
  const uint8_t* at = s.nodeData != nullptr ? s.nodeData + kStreamHead : nullptr;
  const uint8_t* const end = s.nodeData + s.nodeSize;
  uint64_t before[kNodeWords] = {};
  bool ok = at != nullptr;
  uint64_t i = 0;
  for (; ok && i < count && at < end; ++i) {
    uint64_t w[kNodeWords] = {};
    ok = ReadNodeWords(&at, i, before, w, [&](uint64_t k, uint64_t place, BlockNode** node) {
      if (place < count) {
        *node = made[place];
        return true;
      }
      *node = kept;
      return place == count && k == kNextWord;
    });
    if (!ok) break;
    if (i == 0) {
      // The first node stayed: its levels and its next come back.
      first->firstChild = reinterpret_cast<BlockNode*>(w[offsetof(BlockNode, firstChild) / 8]);
      first->lastChild = reinterpret_cast<BlockNode*>(w[offsetof(BlockNode, lastChild) / 8]);
      first->next = reinterpret_cast<BlockNode*>(w[kNextWord]);
    } else {
      std::memcpy(made[i], w, sizeof w);
    }
  }
  ok = ok && i == count;
  if (ok && kept != nullptr) kept->prev = made[s.lastTopAt];
  FreeBlock(made);
  return ok;
}

// A node made whose words could not be read whole: cleared again, and
// marked made (it still goes back to the runs).
void MadeWithoutWords(BlockNode* n) {
  std::memset(n, 0, sizeof(BlockNode));
  n->pad0[kMadeAt] = 1;
}

// The nodes back from their bytes, word for word: the first in its place,
// the others made anew and marked so; false when the bytes do not fit.
bool DecodeNodes(TPardex* p, FuncRecord* f, const uint8_t* at) {
  const uint64_t count = Get(&at);
  const uint64_t last = Get(&at);
  if (count == 0 || last == 0 || last > count) return false;
  Bytes room = Taken(p->packScratch[4]);
  if (count > (~uint64_t{0} >> 4) || !room.Reserve(count * sizeof(BlockNode*))) {
    Keep(room, &p->packScratch[4]);
    return false;
  }
  auto* made = reinterpret_cast<BlockNode**>(room.data);
  made[0] = f->bodyFirst;
  // Every word of a node made is written below (one whose words cannot be
  // read is cleared), so it is not cleared first.
  for (uint64_t i = 1; i < count; ++i) {
    made[i] = static_cast<BlockNode*>(NewRunRecordUncleared(p->nodeRuns, sizeof(BlockNode)));
    made[i]->pad0[kMadeAt] = 1;  // a node without its words still goes back to the runs
  }
  uint64_t before[kNodeWords] = {};
  // The first node takes its words once they are read whole; the words of
  // a node made are read in place.
  uint64_t first[kNodeWords];
  bool ok = true;
  for (uint64_t i = 0; ok && i < count; ++i) {
    uint64_t* w = i == 0 ? first : reinterpret_cast<uint64_t*>(made[i]);
    ok = ReadNodeWords(&at, i, before, w, [&](uint64_t, uint64_t place, BlockNode** node) {
      if (place >= count) return false;
      *node = made[place];
      return true;
    });
    if (!ok) {
      for (uint64_t q = i == 0 ? 1 : i; q < count; ++q) MadeWithoutWords(made[q]);
      break;
    }
    if (i == 0) std::memcpy(made[0], first, sizeof first);
    if (i != 0) made[i]->pad0[kMadeAt] = 1;
  }
  if (ok) f->bodyLast = made[last - 1];
  Keep(room, &p->packScratch[4]);
  return ok;
}

// The next top-level statement's nodes made from the reader's bytes (a
// body marked kLazyNodes): the top-level node (the body's first, or the
// record made for it when the statement before was made), its levels, and
// the record of the top-level node after it. False when the bytes do not
// fit; the reader then makes no more.
bool MakeNextTop(TPardex* p) {
  BodyReader& r = p->bodyReader;
  FuncRecord* f = r.function;
  const uint64_t i = r.nodeIndex;
  const uint64_t count = r.nodeCount;
  if (r.lazyNodes == 0 || f == nullptr || i >= count) return false;
  BlockNode* top = i == 0 ? f->bodyFirst : r.pending;
  const auto fail = [&] {
    r.lazyNodes = 2;  // failed: the walk is ended by the caller
    return false;
  };
  if (top == nullptr) return fail();
  const uint8_t* at = r.nodeAt;
  uint64_t* before = r.nodeBefore;
  // The top-level node's words first, its links as places: its next names
  // the end of the statement.
  uint64_t w[kNodeWords];
  CopyNodeWords(w, before);  // a word out of the mask is the node before's
  uint64_t places[kNodeWords];  // read only where the mask names a link
  const uint64_t mask = Get(&at) & ((uint64_t{1} << kNodeWords) - 1);
  for (uint64_t m = mask; m != 0; m &= m - 1) {
    const auto k = static_cast<uint64_t>(std::countr_zero(m));
    const uint64_t v = Get(&at);
    if ((kNodeLinkMask >> k & 1) == 0) {
      w[k] = before[k] + Unzig(v);
      before[k] = w[k];
    } else {
      places[k] = i + Unzig(v);
      if (places[k] >= count) return fail();
    }
  }
  const uint64_t end = (mask >> kNextWord & 1) != 0 ? places[kNextWord] : count;
  if (end <= i) return fail();
  const uint64_t n = end - i;
  if (n > r.spanCap) {
    uint64_t cap = r.spanCap < 64 ? 64 : r.spanCap;
    while (cap < n) cap *= 2;
    auto* grown = static_cast<BlockNode**>(AllocS(static_cast<int64_t>(cap * sizeof(BlockNode*))));
    if (grown == nullptr) return fail();
    if (r.span != nullptr) FreeBlock(r.span);
    r.span = grown;
    r.spanCap = cap;
  }
  BlockNode** span = r.span;
  span[0] = top;
  for (uint64_t k = 1; k < n; ++k) {
    span[k] = static_cast<BlockNode*>(NewRunRecord(p->nodeRuns, sizeof(BlockNode)));
    span[k]->pad0[kMadeAt] = 1;  // a node without its words still goes back to the runs
  }
  BlockNode* following = nullptr;
  if (end < count) {
    following = static_cast<BlockNode*>(NewRunRecord(p->nodeRuns, sizeof(BlockNode)));
    following->pad0[kMadeAt] = 1;
  }
  // The node a place names: one of the statement, the top-level node
  // after it, the body's first node or the top-level node before.
  const auto nodeAt = [&](uint64_t place) -> BlockNode* {
    if (place >= i && place < end) return span[place - i];
    if (place == end) return following;
    if (place == 0) return f->bodyFirst;
    if (place == r.prevTopAt && r.prevTop != nullptr) return r.prevTop;
    return nullptr;
  };
  bool ok = true;
  for (uint64_t m = mask & kNodeLinkMask; ok && m != 0; m &= m - 1) {
    const auto k = static_cast<uint64_t>(std::countr_zero(m));
    BlockNode* target = nodeAt(places[k]);
    ok = target != nullptr;
    w[k] = reinterpret_cast<uint64_t>(target);
  }
  if (ok) {
    std::memcpy(top, w, sizeof w);
    if (i != 0) top->pad0[kMadeAt] = 1;
  }
  for (uint64_t q = i + 1; ok && q < end; ++q) {
    // A node made has its words read in place.
    ok = ReadNodeWords(&at, q, before, reinterpret_cast<uint64_t*>(span[q - i]),
                       [&](uint64_t, uint64_t place, BlockNode** node) {
                         *node = nodeAt(place);
                         return *node != nullptr;
                       });
    if (!ok) {
      MadeWithoutWords(span[q - i]);
      break;
    }
    span[q - i]->pad0[kMadeAt] = 1;
  }
  if (!ok) {
    // The records made stay in the runs until the release; nothing links them.
    return fail();
  }
  if (r.nodeLastAt >= i && r.nodeLastAt < end) f->bodyLast = span[r.nodeLastAt - i];
  r.prevTop = top;
  r.prevTopAt = i;
  r.pending = following;
  r.nodeIndex = end;
  r.nodeAt = at;
  if (end == count && r.nodeBytes != nullptr) {
    FreeBlock(r.nodeBytes);
    r.nodeBytes = nullptr;
    r.nodeAt = nullptr;
  }
  return true;
}

// Makes node n (a top-level node) when it is the one the reader made the
// record of but not yet the words; false when the reader failed.
bool MakeTopOf(TPardex* p, const BlockNode* n) {
  BodyReader& r = p->bodyReader;
  if (r.lazyNodes != 1 || n == nullptr || n != (r.nodeIndex == 0 ? r.function->bodyFirst : r.pending)) {
    return r.lazyNodes != 2;
  }
  return MakeNextTop(p);
}

// Up to ten bytes of a number, as Put writes it; the count.
uint64_t PutInto(uint8_t* at, uint64_t v) {
  uint64_t n = 0;
  while (v >= 0x80) {
    at[n++] = static_cast<uint8_t>(v | 0x80);
    v >>= 7;
  }
  at[n++] = static_cast<uint8_t>(v);
  return n;
}

void EndStream(TPardex* p) {
  if (p->bodyPack.data != nullptr) FreeBlock(p->bodyPack.data);
  if (p->bodyPack.nodeData != nullptr) {
    if (p->packScratch[2].data == nullptr) {
      p->packScratch[2].data = p->bodyPack.nodeData;
      p->packScratch[2].cap = p->bodyPack.nodeCap;
    } else {
      FreeBlock(p->bodyPack.nodeData);
    }
  }
  if (p->bodyPack.listData != nullptr) FreeBlock(p->bodyPack.listData);
  p->bodyPack = BodyPackStream{};
}

// The window of a top-level node: the last node that its statement may
// read, the nodes that continue it (an else, a catch, a do's condition)
// and one more. A while loop continues no statement (a do's condition is
// its own kind), so a run of loops is read a loop or two ahead of the walk,
// as any other statements are, not whole at its first.
BlockNode* WindowEnd(TPardex* p, BlockNode* n) {
  BlockNode* end = n->next != nullptr ? n->next : n;
  (void)MakeTopOf(p, end);
  while (end->next != nullptr) {
    (void)MakeTopOf(p, end->next);  // a failed reader leaves it empty: the window ends there
    const int64_t k = end->next->kind;
    if (k != BlockKind::Else && k != BlockKind::ElseIf && k != BlockKind::Catch && k != BlockKind::DoWhile) {
      break;
    }
    end = end->next;
  }
  return end;
}

constexpr uint64_t kTopReadAt = 4;  // a top-level node whose level the reader made
static_assert(kTopReadAt != kMarkAt && kTopReadAt != kBlockMarkAt && kTopReadAt != kMadeAt &&
              kTopReadAt != kOwnBlockMarkAt);

// The whole pages of a block in the runs that the reader has passed go
// back to the host while the rest is read (a body's bytes are read once),
// a stretch of some pages at a time.
constexpr uint64_t kHostPage = 4096;
constexpr uint64_t kDiscardStretch = 16 * kHostPage;
void DiscardReadPages(BodyReader& r) {
  if ((r.mark & (kInRuns | kApart)) == 0 || r.block == nullptr) return;
  const uint64_t from = (r.discarded + kHostPage - 1) & ~(kHostPage - 1);
  const uint64_t to = reinterpret_cast<uint64_t>(r.at) & ~(kHostPage - 1);
  if (to < from + kDiscardStretch) return;
  (void)DiscardPackPages(from, to - from);  // the bytes are not read again: a refusal leaves them
  r.discarded = to;
}

// The statements of one top-level node and its levels back from the
// reader's bytes; false (the reader ends) when they do not fit.
bool ReadTop(TPardex* p, BlockNode* top) {
  BodyReader& r = p->bodyReader;
  Bytes places = Taken(p->packScratch[0]);
  const bool ok = WalkSubtree(p, top, [&](BlockNode* n) {
    const uint64_t here = r.ordinal++;
    if (NodeMark(n) != kPacked) return true;
    return here == r.nextOrdinal && UnpackStatement(p, n, &r.at, &places, r.dict) &&
           ((r.nextOrdinal = Get(&r.at)), true);
  });
  Keep(places, &p->packScratch[0]);
  top->pad0[kTopReadAt] = 1;
  DiscardReadPages(r);
  return ok;
}

// The nodes of a packed body made again from their bytes, at *at in the
// block or apart from it (then freed): false when they do not fit.
bool ReadNodesBack(TPardex* p, FuncRecord* f, uint8_t mark, const uint8_t** at, bool lazy) {
  BlockNode* first = f->bodyFirst;
  if (lazy) {
    // Only the count and the last node's place now: the nodes are made as
    // the walk reaches their statements.
    BodyReader& r = p->bodyReader;
    auto* bytes = reinterpret_cast<uint8_t*>(first->compilerWords[kNodesWord]);
    first->compilerWords[kNodesWord] = 0;
    if (bytes == nullptr) return false;
    const uint8_t* b = bytes;
    r.nodeCount = Get(&b);
    r.nodeLastAt = Get(&b);
    if (r.nodeCount == 0 || r.nodeLastAt == 0 || r.nodeLastAt > r.nodeCount) {
      FreeBlock(bytes);
      return false;
    }
    --r.nodeLastAt;
    r.nodeBytes = bytes;
    r.nodeAt = b;
    r.nodeIndex = 0;
    r.prevTop = nullptr;
    r.prevTopAt = ~uint64_t{0};
    r.pending = nullptr;
    r.lagTop = nullptr;
    std::memset(r.nodeBefore, 0, sizeof r.nodeBefore);
    r.lazyNodes = 1;
    return MakeNextTop(p);
  }
  if ((mark & kApart) != 0) {
    auto* bytes = reinterpret_cast<uint8_t*>(first->compilerWords[kNodesWord]);
    first->compilerWords[kNodesWord] = 0;
    const bool ok = bytes != nullptr && DecodeNodes(p, f, bytes);
    if (bytes != nullptr) FreeBlock(bytes);
    return ok;
  }
  const uint64_t length = Get(at);
  if (!DecodeNodes(p, f, *at)) return false;
  *at += length;
  return true;
}

void EndReader(TPardex* p) {
  BodyReader& r = p->bodyReader;
  if (r.block != nullptr) FreePacked(p->packRuns, r.mark, r.block);
  if (r.nodeBytes != nullptr) FreeBlock(r.nodeBytes);
  if (r.span != nullptr) FreeBlock(r.span);
  r = BodyReader{};
}

}  // namespace

void EndBodyPacking(TPardex* p) {
  BodyPackStream& s = p->bodyPack;
  if (s.function == nullptr) return;
  // Nodes first: the items' walk below goes over them.
  (void)RestoreStreamedNodes(p);
  if (s.data != nullptr && s.size != 0 && s.first != nullptr) {
    Bytes in;
    in.data = s.data;
    in.size = s.size;
    in.cap = s.cap;
    if (in.Reserve(10)) {
      in.Put(~uint64_t{0} >> 1);  // the end, as the "}" would have written it
      s.data = in.data;
      s.cap = in.cap;
      const uint8_t* at = in.data;
      uint64_t next = Get(&at);
      uint64_t ordinal = 0;
      Bytes places = Taken(p->packScratch[0]);
      PackDict* d = FreshDict(p, kReadAllDict);
      for (BlockNode* top = s.first; top != nullptr && top != s.next; top = top->next) {
        (void)WalkSubtree(p, top, [&](BlockNode* n) {
          const uint64_t here = ordinal++;
          if (NodeMark(n) != kPacked) return true;
          return here == next && UnpackStatement(p, n, &at, &places, d) && ((next = Get(&at)), true);
        });
      }
      Keep(places, &p->packScratch[0]);
    }
  }
  EndStream(p);
}

void PackDoneStatements(TPardex* p) {
  BodyPackStream& s = p->bodyPack;
  if (s.function == nullptr || s.stalled != 0 || s.function != p->currentFunction || p->parentNode != nullptr ||
      p->parentFirst != nullptr || p->levelFirst == nullptr) {
    return;
  }
  if (s.first == nullptr) {
    // A short body is packed whole at its "}": the stream starts once the
    // body's text passes kBodyStreamAfter bytes (or goes on in another text).
    const TSyntax* text = p->scanner;
    if (text != nullptr && text->buffer == s.textBuffer && text->offset - s.textFrom < kBodyStreamAfter) return;
    s.first = p->levelFirst;
    s.next = s.first;
  }
  if (p->levelFirst != s.first || p->levelLast == nullptr) return;
  // The last two stay as they are: a statement being linked may still
  // read the one before it (an else its if).
  BlockNode* const keep = p->levelLast->prev;
  if (keep == nullptr) return;
  Bytes out;
  if (s.data == nullptr) {
    out = Taken(p->packScratch[0]);  // the packing's bytes, idle until the body's "}"
    (void)FreshDict(p, kStreamDict);  // the stream's first statement is on its way
  } else {
    out.data = s.data;
    out.size = s.size;
    out.cap = s.cap;
  }
  PackDict* d = DictOf(p, kStreamDict);
  bool ok = true;
  while (ok && s.next != nullptr && s.next != keep && s.next != p->levelLast) {
    BlockNode* top = s.next;
    // Its items go: whether it only reads the function's parameters is
    // settled now.
    if (s.function->onlyReadsParams != kRefusedWhilePacked && !StatementTreeOnlyReads(s.function, top)) {
      s.function->onlyReadsParams = kRefusedWhilePacked;
    }
    // Its nodes go too, while every statement before went: the walk that
    // packs the items lists them.
    Bytes list;
    list.data = s.listData;
    list.cap = s.listCap;
    bool listed = s.nodesStalled == 0;
    ok = WalkSubtree(p, top, [&](BlockNode* n) {
      const uint64_t at = s.ordinal++;
      if (n->items != nullptr && !PackStatement(p, n, at, &out, &s.opens, d)) return false;
      listed = listed && ListStreamedNode(s, &list, n);
      return true;
    });
    s.listData = list.data;
    s.listCap = list.cap;
    s.next = top->next;
    if (ok && s.nodesStalled == 0 && !(listed && StreamTopNodes(p, top, list.size / sizeof(BlockNode*)))) {
      s.nodesStalled = 1;
    }
  }
  s.data = out.data;
  s.size = out.size;
  s.cap = out.cap;
  // Bytes that could not grow: the rest of the body is packed at its "}".
  if (!ok) s.stalled = 1;
}

void PackFunctionBody(TPardex* p, FuncRecord* f) {
  BlockNode* first = f->bodyFirst;
  BodyPackStream& stream = p->bodyPack;
  Bytes out;
  uint64_t opens = stream.function == f ? stream.opens : 0;
  // The statements that follow the stream's go on with its slots;
  // a body packed whole starts its own.
  PackDict* d = nullptr;
  if (stream.function == f && stream.data != nullptr) {
    d = DictOf(p, kStreamDict);
    // The statements packed while the body was read come first: their
    // nodes have no items now, so the walk below passes them by.
    out.data = stream.data;
    out.size = stream.size;
    out.cap = stream.cap;
    stream.data = nullptr;
  }
  // The nodes that went while the body was read: the stream ends once
  // they are in the body's bytes (or back in the body).
  if (stream.function == f && stream.nodePlaces != 0 && stream.first != first) (void)RestoreStreamedNodes(p);
  const bool streamedNodes = stream.function == f && stream.nodePlaces != 0;
  if (stream.function == f && !streamedNodes) EndStream(p);
  if (first == nullptr || first->pad0[kBlockMarkAt] != 0 || first->compilerWords[kBlockWord] != 0) {
    if (out.data != nullptr) FreeBlock(out.data);  // a body packed already: nothing of it was streamed
    if (streamedNodes) {
      (void)RestoreStreamedNodes(p);
      EndStream(p);
    }
    return;
  }
  if (out.data == nullptr) {
    out = Taken(p->packScratch[0]);
    d = FreshDict(p, kBodyDict);
  }
  uint64_t ordinal = 0;
  const auto packItems = [&](BlockNode* n) {
    const uint64_t at = ordinal++;
    return n->items == nullptr || PackStatement(p, n, at, &out, &opens, d);
  };
  if (streamedNodes) {
    // The first node, then the statements after the ones whose nodes went.
    (void)WalkSubtree(p, first, packItems);
    ordinal = stream.nodePlaces;
    (void)WalkNodes(p, first->next, packItems);
  } else {
    (void)WalkNodes(p, first, packItems);
  }
  const bool itemsPacked = out.size != 0;
  if (out.Reserve(1)) out.Put(~uint64_t{0} >> 1);  // the end: no statement has that ordinal
  Bytes nodeBytes;
  Bytes list = Taken(p->packScratch[3]);
  if (!streamedNodes) nodeBytes = Taken(p->packScratch[2]);
  // A long body's items stay in the bytes they were packed into and its
  // nodes' bytes in theirs (hung from the first node), which the read
  // back frees once the nodes are made: neither is copied.
  const uint64_t text = p->scanner != nullptr ? p->scanner->bufferLength : 0;
  const bool itemsApart = out.size >= kApartBytes && out.size >= text / 8;
  bool lazy = false;
  bool nodes = EncodeNodes(p, f, &nodeBytes, &list, itemsApart, &lazy);
  if (!nodes && !itemsPacked) {
    out.size = 0;
  } else {
    uint8_t head[10];
    const uint64_t headBytes = nodes ? PutInto(head, nodeBytes.size) : 0;
    const uint64_t total = headBytes + (nodes ? nodeBytes.size : 0) + out.size;
    uint8_t mark = kInRuns;
    const bool apart = nodes && itemsApart;
    auto* block = apart ? nullptr : PackedRoom(p->packRuns, total);
    if (apart) {
      mark = kApart;
      block = out.data;
      out = Bytes{};
      first->compilerWords[kNodesWord] = reinterpret_cast<uint64_t>(nodeBytes.data);
      nodeBytes = Bytes{};
    } else if (block == nullptr) {
      mark = 0;
      block = static_cast<uint8_t*>(AllocS(static_cast<int64_t>(total)));
    }
    if (block != nullptr && !apart) {
      std::memcpy(block, head, headBytes);
      if (nodes) std::memcpy(block + headBytes, nodeBytes.data, nodeBytes.size);
      std::memcpy(block + total - out.size, out.data, out.size);
      out.size = 0;
    } else if (block == nullptr) {
      nodes = false;
      block = out.data;  // the items' buffer itself, a little larger
      out = Bytes{};
      mark = 0;
    }
    if (nodes) {
      // The first node stays, without levels; the others go to the next
      // body's nodes.
      auto* listed = reinterpret_cast<BlockNode**>(list.data);
      for (uint64_t i = 1; i < list.size / sizeof(BlockNode*); ++i) {
        FreeRunRecord(p->nodeRuns, listed[i], sizeof(BlockNode));
      }
      first->firstChild = first->lastChild = nullptr;
      first->prev = first->next = nullptr;
      first->savedParentFirst = first->savedParentNode = nullptr;
      f->bodyLast = first;
    }
    first->compilerWords[kBlockWord] = reinterpret_cast<uint64_t>(block);
    if (opens != 0) mark |= kOpensBracket;
    if (nodes && lazy && apart) mark |= kLazyNodes;
    first->pad0[kBlockMarkAt] = static_cast<uint8_t>((nodes ? kNodesPacked : kItemsPacked) | mark);
  }
  if (streamedNodes) {
    // Nodes not packed after all: the body keeps every one.
    if (!nodes) (void)RestoreStreamedNodes(p);
    EndStream(p);
  }
  if (p->packScratch[0].data == nullptr) {
    Keep(out, &p->packScratch[0]);
  } else if (out.data != nullptr) {
    FreeBlock(out.data);  // the stream's bytes: the scratch is kept as it was
  }
  if (nodeBytes.data != nullptr) {
    nodeBytes.size = 0;
    if (p->packScratch[2].data == nullptr) {
      Keep(nodeBytes, &p->packScratch[2]);
    } else {
      FreeBlock(nodeBytes.data);
    }
  }
  list.size = 0;
  Keep(list, &p->packScratch[3]);
}

bool KeepBodyUnpacked(TPardex* p, FuncRecord* f) {
  const BodyPackStream& s = p->bodyPack;
  // A body whose done statements were packed as it was read goes on packed.
  if (s.function == f && (s.first != nullptr || s.data != nullptr || s.nodePlaces != 0)) return false;
  BlockNode* first = f->bodyFirst;
  if (first == nullptr || first->pad0[kBlockMarkAt] != 0 || first->compilerWords[kBlockWord] != 0) return false;
  // Its records as the runs hold them: the walk stops once they pass the
  // room. The first body that does not fit closes the budget, so that the
  // bodies after it are packed without a walk.
  const uint64_t room = p->unpackedBodyBudget - std::min(p->unpackedBodyBytes, p->unpackedBodyBudget);
  if (room == 0) return false;
  uint64_t bytes = 0;
  const bool fits = WalkNodes(p, first, [&](const BlockNode* n) {
    bytes += RunBlockBytes(sizeof(BlockNode));
    for (const ExprOperand* item = n->items; item != nullptr; item = item->listNext) {
      bytes += RunBlockBytes(sizeof(ExprOperand));
    }
    return bytes <= room;
  });
  if (!fits) {
    p->unpackedBodyBytes = p->unpackedBodyBudget;
    return false;
  }
  p->unpackedBodyBytes += bytes;
  if (s.function == f) EndBodyPacking(p);
  return true;
}

// Whether f's body holds packed statements.
static bool BodyPacked(const FuncRecord* f) { return f->bodyFirst != nullptr && f->bodyFirst->pad0[kBlockMarkAt] != 0; }

// Takes the packed block of f's body (BodyPacked(f)) off its first node,
// with its mark, and reads its nodes back where they were packed too; at
// is then the place after the nodes' bytes. False, the block given back,
// when the nodes cannot be read back.
static bool TakePackedBody(TPardex* p, FuncRecord* f, uint8_t** block, uint8_t* mark, const uint8_t** at,
                           bool lazy = false) {
  BlockNode* first = f->bodyFirst;
  *block = reinterpret_cast<uint8_t*>(first->compilerWords[kBlockWord]);
  *mark = first->pad0[kBlockMarkAt];
  first->compilerWords[kBlockWord] = 0;
  first->pad0[kBlockMarkAt] = 0;
  *at = *block;
  if (FormOf(*mark) == kNodesPacked && !ReadNodesBack(p, f, *mark, at, lazy)) {
    FreePacked(p->packRuns, *mark, *block);
    return false;
  }
  return true;
}

int64_t UnpackFunctionBody(TPardex* p, FuncRecord* f) {
  if (p->bodyReader.function == f) {
    CloseBodyReader(p, f);
    return 1;
  }
  if (!BodyPacked(f)) return 1;
  BlockNode* first = f->bodyFirst;
  uint8_t* block = nullptr;
  uint8_t mark = 0;
  const uint8_t* at = nullptr;
  if (!TakePackedBody(p, f, &block, &mark, &at)) return 0;
  uint64_t next = Get(&at);
  uint64_t ordinal = 0;
  Bytes places = Taken(p->packScratch[0]);  // the packing's bytes, idle while a body is read back
  PackDict* d = FreshDict(p, kReadAllDict);
  const bool ok = WalkNodes(p, first, [&](BlockNode* n) {
    const uint64_t here = ordinal++;
    if (NodeMark(n) != kPacked) return true;
    return here == next && UnpackStatement(p, n, &at, &places, d) && ((next = Get(&at)), true);
  });
  Keep(places, &p->packScratch[0]);
  FreePacked(p->packRuns, mark, block);
  return ok ? 1 : 0;
}

int64_t OpenFunctionBody(TPardex* p, FuncRecord* f) {
  if (!BodyPacked(f)) return 1;
  if (p->bodyReader.function != nullptr) CloseBodyReader(p, p->bodyReader.function);
  BlockNode* first = f->bodyFirst;
  uint8_t* block = nullptr;
  uint8_t mark = 0;
  const uint8_t* at = nullptr;
  // A body whose nodes can be made statement by statement, and whose
  // packing said that one of its statements may call (the frame's choice
  // then looks at none of its statements' items): its nodes are made as
  // the walk reaches them.
  const uint8_t packed = first->pad0[kBlockMarkAt];
  const bool lazy = (packed & (kLazyNodes | kOpensBracket | kApart)) == (kLazyNodes | kOpensBracket | kApart) &&
                    FormOf(packed) == kNodesPacked;
  BodyReader& r = p->bodyReader;
  r = BodyReader{};
  r.function = f;
  if (!TakePackedBody(p, f, &block, &mark, &at, lazy)) {
    EndReader(p);  // the block went back: what the lazy start kept goes too
    return 0;
  }
  r.block = block;
  r.mark = mark;
  r.nextOrdinal = Get(&at);
  r.at = at;
  r.ordinal = 0;
  r.read = first;
  r.freed = first;
  r.discarded = reinterpret_cast<uint64_t>(block);
  r.dict = FreshDict(p, kReaderDict);
  DiscardReadPages(r);  // the nodes' bytes
  return 1;
}

bool PackedStatementOpensBracket(const TPardex* p) {
  return p->bodyReader.function != nullptr && (p->bodyReader.mark & kOpensBracket) != 0;
}

bool BodyReadFailed(const TPardex* p) { return p->bodyReader.lazyNodes == 2; }

void ReadStatementsAt(TPardex* p, BlockNode* n) {
  BodyReader& r = p->bodyReader;
  if (r.function == nullptr || n == nullptr || !MakeTopOf(p, n) || r.read == nullptr) return;
  BlockNode* const end = WindowEnd(p, n);
  if (end->pad0[kTopReadAt] != 0) return;
  while (r.read != nullptr) {
    BlockNode* top = r.read;
    r.read = top->next;
    if (!ReadTop(p, top)) {
      // Bytes that do not fit the nodes: the statements left keep no items.
      r.read = nullptr;
      return;
    }
    if (top == end) return;
  }
}

namespace {

// Whether no node of the chain from n (with its levels) holds items.
bool NoneHoldsItems(TPardex* p, BlockNode* n) {
  return n == nullptr || WalkNodes(p, n, [](const BlockNode* m) { return m->items == nullptr; });
}

// The nodes of a top-level statement the walk has left behind, with the
// one after it, go back to the runs, where the next statements' are made
// (a statement that still holds items, which the parse never packed, keeps
// its nodes until the body goes); the body's first node stays, without its
// levels. The body's list then runs from the first node to the statements
// kept and on to the one after.
void GiveNodesBack(TPardex* p, BlockNode* top) {
  BodyReader& r = p->bodyReader;
  BlockNode* first = r.function->bodyFirst;
  if (top == first) {
    if (NoneHoldsItems(p, first->firstChild)) {
      if (first->firstChild != nullptr) FreeBlockTree(p, first->firstChild);
      first->firstChild = first->lastChild = nullptr;
    }
    r.keptTail = first;
    return;
  }
  BlockNode* after = top->next;
  BlockNode* const tail = r.keptTail != nullptr ? r.keptTail : first;
  if (top->items != nullptr || !NoneHoldsItems(p, top->firstChild)) {
    r.keptTail = top;
    return;
  }
  tail->next = after;
  if (after != nullptr) after->prev = tail;
  top->next = nullptr;
  FreeBlockTree(p, top);
}

}  // namespace

bool ReleaseStatementsBefore(TPardex* p, BlockNode* n) {
  BodyReader& r = p->bodyReader;
  if (r.function == nullptr) return false;
  bool gave = false;
  BlockNode* const start = r.freed;
  while (r.freed != nullptr && r.freed != n && r.freed->pad0[kTopReadAt] != 0) {
    BlockNode* top = r.freed;
    r.freed = top->next;
    (void)WalkSubtree(p, top, [&](BlockNode* m) {
      if (NodeMark(m) == kUnpacked && m->items != nullptr) {
        FreeItemList(p, m->items);
        m->items = m->itemsLast = nullptr;
        gave = true;
      }
      return true;
    });
  }
  if (r.lazyNodes != 0 && r.freed != start) {
    // One step behind: the statements left now are the ones the walk's
    // last step compiled, which the emitters may still name until the next
    // is under way; those of the step before go.
    for (BlockNode* top = r.lagTop; top != nullptr && top != start;) {
      BlockNode* const after = top->next;
      GiveNodesBack(p, top);
      top = after;
    }
    r.lagTop = start;
  }
  return gave;
}

void CloseBodyReader(TPardex* p, FuncRecord* f) {
  BodyReader& r = p->bodyReader;
  if (r.function != f || f == nullptr) return;
  // What the walk never reached is read back all the same: what the
  // items own goes with them.
  while (r.lazyNodes == 1 && r.nodeIndex < r.nodeCount && MakeNextTop(p)) {
  }
  while (r.read != nullptr) {
    BlockNode* top = r.read;
    r.read = top->next;
    if (!ReadTop(p, top)) break;
  }
  EndReader(p);
}

bool ItemsWereUnpacked(const BlockNode* n) { return n->pad0[kMarkAt] == kUnpacked; }
bool NodeWasMade(const BlockNode* n) { return n->pad0[kMadeAt] == 1; }

void ReleasePackScratch(TPardex* p) {
  EndStream(p);  // none is left: the parse's end read an open body back
  p->bodyReader = BodyReader{};  // closed with its function's record
  for (PackScratch& kept : p->packScratch) {
    if (kept.data != nullptr) FreeBlock(kept.data);
    kept = PackScratch{};
  }
  if (p->packDicts != nullptr) FreeBlock(p->packDicts[0].block);
  p->packDicts = nullptr;
  // Every body is read back by now, or lost with a parse that stopped
  // early: the runs go back whole.
  for (uint64_t run = p->packRuns.runs; run != 0;) {
    const uint64_t older = RunWord(run, 0);
    (void)PgMemoryFree(reinterpret_cast<void*>(run));  // our own run: a refusal is reported there
    run = older;
  }
  p->packRuns = PackRuns{};
}

}  // namespace zav
