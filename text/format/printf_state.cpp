// Format state records and the piece writer FmtOut.
//
// A printf call works in one FmtState: the settings of the directive in
// hand, the piece that is ready, the digit area and the sinks. Two records
// are cached for reuse, so the common case (at most two calls in progress
// at once) allocates nothing; a third concurrent call gets a record of its
// own. Each piece goes to its sinks the moment FmtOut is called: there is
// no buffering and no flush step.
#include <atomic>
#include <cstring>

#include "memory/memory.h"
#include "text/format/printf_internal.h"
#include "text/text.h"

namespace zav {

const TStrUtil FmtStrUtil(2);

}  // namespace zav

namespace {

using zav::FmtState;

// The pool: two cached slots. A slot belongs to whoever moves its in-use
// mark from 0 to 1 (one compare-and-swap, acquire ordering), which also
// makes the slot's record on first use; the release stores 0 with release
// ordering, so the next holder sees the last writes of the one before.
struct FmtPool {
  std::atomic<FmtState*> slot[2] = {nullptr, nullptr};
  std::atomic<uint64_t> busy[2] = {0, 0};
};
FmtPool g_pool;

constexpr size_t kClearedFields = offsetof(FmtState, Digits);

// Emits one piece to the sinks: the hook first, then the string sink, or
// else the file sink. False when the string sink is full, which ends the
// repetitions of the piece.
bool Emit(FmtState* st, const char* start, uint64_t len) {
  if (st->Hook != nullptr) st->Hook(st->HookCtx, start, len);
  if (st->OutBuf != nullptr) {
    uint64_t cap = st->Capacity;
    if (cap != 0 && st->Written >= cap) return false;
    if (cap != 0 && st->Written + len > cap) {
      uint64_t fit = cap - st->Written;
      zav::FmtStrUtil.MemCopy(st->OutBuf + st->Written, start, fit);
      st->Written = cap;
      st->OutBuf[cap] = 0;
      return false;
    }
    zav::FmtStrUtil.MemCopy(st->OutBuf + st->Written, start, len);
    st->Written += len;
    st->OutBuf[st->Written] = 0;
  } else if (st->Handle != 0) {
    uint64_t discarded = 0;
    (void)WriteFile(st->Handle, start, len, &discarded, 1);
    st->Written += len;
  }
  return true;
}

// A fill piece: the character count times. The character goes out in runs
// of up to 256 copies, so a long fill costs a handful of sink calls, with
// the same bytes and counts as one call per character.
void EmitFill(FmtState* st, char c, uint64_t count) {
  char run[256];
  uint64_t chunk = count < sizeof run ? count : sizeof run;
  std::memset(run, c, chunk);
  while (count > 0) {
    uint64_t n = count < chunk ? count : chunk;
    if (!Emit(st, run, n)) break;
    count -= n;
  }
}

}  // namespace

namespace zav::text_detail {

FmtArea AreaOf(FmtState* st) {
  if (st->BigBuf != nullptr) return {st->BigBuf, kFmtBigBufSize, kFmtBigBufFloatAnchor};
  return {st->Digits, kFmtDigitsSize, kFmtDigitsFloatAnchor};
}

bool FloatFits(const FmtArea& area, uint64_t precision, bool exponent, bool separator) {
  uint64_t p = precision & 0xFFFF;
  uint64_t after = area.size - area.float_anchor;  // bytes from the anchor on
  if (exponent) {
    if (p > 999) p = 999;
    return p + 7 <= after;
  }
  if (p > 1400) p = 1400;
  uint64_t need = (p < 7 ? 7 : p) + 1 + (separator ? 1 : 0);
  return need <= after;
}

void EnsureBigBuf(FmtState* st) {
  if (st->BigBuf == nullptr) st->BigBuf = static_cast<char*>(PgAllocSized(kFmtBigBufSize));
}

void LayFloat(FmtState* st, double value, uint64_t precision, bool exponent, bool separator) {
  if (FmtAbs(value) > kFmtBigFloat ||
      !FloatFits(AreaOf(st), precision, exponent, separator)) {
    EnsureBigBuf(st);
  }
  FmtArea area = AreaOf(st);
  uint64_t r = FmtFloat(&value, area.base + area.float_anchor, precision, exponent ? 1 : 0);
  st->Lead = r >> 16;
  st->Trail = r & 0xFFFF;
}

}  // namespace zav::text_detail

extern "C" {

FmtState* FmtAcquireState() {
  FmtState* st = nullptr;
  for (int i = 0; i < 2 && st == nullptr; ++i) {
    uint64_t expected = 0;
    if (!g_pool.busy[i].compare_exchange_strong(expected, 1, std::memory_order_acquire,
                                                std::memory_order_relaxed)) {
      continue;
    }
    st = g_pool.slot[i].load(std::memory_order_relaxed);
    if (st == nullptr) {
      st = static_cast<FmtState*>(AllocS(sizeof(FmtState)));
      g_pool.slot[i].store(st, std::memory_order_relaxed);
    } else {
      zav::FmtStrUtil.ZeroMem(st, kClearedFields);
    }
  }
  if (st == nullptr) st = static_cast<FmtState*>(PgAllocSized(sizeof(FmtState)));
  st->Hook = nullptr;
  st->Repeat = 1;
  return st;
}

void FmtReleaseState(FmtState* st) {
  if (st == nullptr) return;
  if (st->BigBuf != nullptr) {
    PgFreeSized(st->BigBuf);
    st->BigBuf = nullptr;
  }
  for (int i = 0; i < 2; ++i) {
    if (st == g_pool.slot[i].load(std::memory_order_relaxed)) {
      g_pool.busy[i].store(0, std::memory_order_release);
      return;
    }
  }
  PgFreeSized(st);
}

// Works out where the ready piece lies, then hands it to the sinks Repeat
// times. Every digit piece is read from the area in use (BigBuf once the
// call has one); a piece whose counts would reach outside that area is
// emitted empty rather than read past it.
void FmtOut(FmtState* st) {
  using zav::text_detail::FmtArea;
  FmtArea area = zav::text_detail::AreaOf(st);
  const char* start = nullptr;
  uint64_t len = 0;
  switch (st->Kind) {
    case zav::PieceNone:
    case zav::PieceLimit:
      return;
    case zav::PieceInt: {
      uint64_t lead = st->Lead > area.size ? area.size : st->Lead;
      char* s = area.base + area.size - lead;
      len = lead;
      // The zeros must stay inside the digit area in use.
      uint64_t min_digits = st->MinDigits > area.size ? area.size : st->MinDigits;
      if (min_digits > lead) {
        uint64_t zeros = min_digits - lead;
        s -= zeros;
        std::memset(s, '0', zeros);
        len = min_digits;
      } else if (st->MaxWidth != 0 && st->MaxWidth < lead) {
        s += lead - st->MaxWidth;
        len = st->MaxWidth;
      }
      start = s;
      break;
    }
    case zav::PieceFixed:
    case zav::PieceExp:
    case zav::PieceFixedSep: {
      char* anchor = area.base + area.float_anchor;
      uint64_t before = st->Lead - 1 + (st->Kind == zav::PieceExp ? 1 : 0);
      uint64_t total = st->Lead + st->Trail + (st->Kind == zav::PieceFixedSep ? 1 : 0);
      if (st->Lead == 0 || before > area.float_anchor ||
          total > area.size - area.float_anchor + before) {
        start = anchor;
        len = 0;
        break;
      }
      char* s = anchor - before;
      len = st->Lead + st->Trail;
      if (st->Kind == zav::PieceFixedSep) s[len++] = ' ';
      start = s;
      break;
    }
    case zav::PieceText:
      start = reinterpret_cast<const char*>(st->Text);
      len = st->TextLen == ~uint64_t{0} ? static_cast<uint64_t>(zav::FmtStrUtil.StrLen(start))
                                        : st->TextLen;
      break;
    case zav::PieceSpan:
      start = reinterpret_cast<const char*>(st->Text);
      len = st->TextLen;
      break;
    case zav::PieceFill: {
      // The fill's own count takes the place of Repeat.
      const char* c = reinterpret_cast<const char*>(st->Text);
      st->Repeat = 1;
      if (c != nullptr) EmitFill(st, *c, st->TextLen);
      return;
    }
    case zav::PieceInline: {
      start = reinterpret_cast<const char*>(&st->Text);
      while (len < 8 && start[len] != 0) ++len;
      break;
    }
    default:
      start = area.base;
      len = 0;
      break;
  }
  // An empty piece goes out once at most, whatever the count: its
  // repetitions would write nothing, for as long as the count says.
  uint64_t repeat = st->Repeat;
  if (len == 0 && repeat > 1) repeat = 1;
  for (uint64_t i = 0; i < repeat; ++i) {
    if (!Emit(st, start, len)) break;
  }
  st->Repeat = 1;
}

}  // extern "C"
