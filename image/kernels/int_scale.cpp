// Integer scaling by whole columns and rows: ReplicateImg repeats them,
// DecimateImg drops them in place, MergeShrinkImg blends them into their
// neighbours. Which positions change is chosen by evenly spreading
// schemes, with integer arithmetic only.
//
// Every operation stays inside the blocks its sizes describe: a repeat
// count that a byte cannot hold refuses the whole enlargement, and a
// merge that places fewer marks than asked (the searches can come up
// empty) writes no more rows or columns than the result block holds.
#include "image/kernels/kernels.h"
#include "image/image.h"
#include "memory/memory.h"
#include "text/text.h"

namespace zav {
using image_detail::HalfPixel;
namespace {

constexpr uint8_t kKept = 0;
constexpr uint8_t kMarked = 1;
constexpr uint8_t kKeptPlain = 4;     // blends with the pixel written before it
constexpr uint8_t kKeptSpread = 5;    // blends the pixel before it, then stays itself
constexpr uint32_t kGuardPixel = 0xFFFFFFFFu;


// Repeat counts of n positions for N outputs; false when a count would
// pass 255.
bool RepeatCounts(uint8_t* counts, int64_t n, int64_t N) {
  g_StrUtil.ZeroMem(counts, static_cast<uint64_t>(n));
  const int64_t q = N / n;
  int64_t r = N % n;
  if (q > 255) return false;
  for (int64_t i = 0; i < n; ++i) counts[i] = static_cast<uint8_t>(q);
  auto add = [&](int64_t i) {
    if (counts[i] == 255) return false;
    counts[i] += 1;
    return true;
  };
  for (;;) {
    if (r == 1) return add(n / 2);
    if (r == 0) return true;
    const int64_t step = n / r;
    const int64_t k = r - (n % r);
    for (int64_t j = 0; j < k; ++j)
      if (!add(j * step)) return false;
    r = n % r;
  }
}

// The removal scheme of n positions among w, calling visit(position) once
// per mark to place; visit returns false for a mark it could not place and
// may ask to carry it to the next pass through carry.
template <typename Visit>
void SpreadRemovals(int64_t w, int64_t n, Visit visit) {
  int64_t carry = 0;
  while (n > 0) {
    const int64_t step = w / n + 1;
    int64_t rest = n - w / step;
    const int64_t quota = n - rest;
    carry = 0;
    int64_t placed = 0;
    for (int64_t k = 0; k < quota; ++k)
      if (visit(k * step, &carry)) ++placed;
    rest += carry;
    if (rest == 1) {
      carry = 0;
      (void)visit(0, &carry);
      return;
    }
    if (placed == 0 && quota != 0 && rest >= n) return;  // nothing can be placed any more
    n = rest;
  }
}

// DecimateImg's marking: a taken position passes its mark to the first free
// one to its right, if there is one.
void MarkDrops(uint8_t* marks, int64_t w, int64_t n) {
  g_StrUtil.ZeroMem(marks, static_cast<uint64_t>(w));
  SpreadRemovals(w, n, [&](int64_t pos, int64_t*) {
    for (int64_t j = pos; j < w; ++j) {
      if (marks[j] == kKept) {
        marks[j] = kMarked;
        return true;
      }
    }
    return false;
  });
}

// MergeShrinkImg's search to the right from a taken position: the middle of
// the first free gap after it.
bool MarkGapAfter(uint8_t* marks, int64_t w, int64_t pos) {
  int64_t last = pos;
  bool free_passed = false;
  for (int64_t j = pos + 1; j < w; ++j) {
    if (marks[j] == kKept) {
      free_passed = true;
    } else if (free_passed) {
      marks[(j - last) / 2 + last] = kMarked;
      return true;
    } else {
      last = j;
    }
  }
  if (!free_passed) return false;
  marks[(w - last) / 2 + last] = kMarked;
  return true;
}

// The same search upwards: the middle of the first free gap above pos,
// the top of the block ending a gap as the right end does.
bool MarkGapBefore(uint8_t* marks, int64_t pos) {
  int64_t last = pos;
  bool free_passed = false;
  for (int64_t j = pos - 1; j >= 0; --j) {
    if (marks[j] == kKept) {
      free_passed = true;
    } else if (free_passed) {
      marks[last - (last - j) / 2] = kMarked;
      return true;
    } else {
      last = j;
    }
  }
  if (!free_passed) return false;
  marks[last - (last + 1) / 2] = kMarked;
  return true;
}

// Kept positions become 4; the second half of each run of kept positions
// before a merged one becomes 5.
void Relabel(uint8_t* marks, int64_t n) {
  int64_t run = 0;
  for (int64_t i = 0; i < n; ++i) {
    if (marks[i] == kMarked) {
      for (int64_t k = i - run / 2; k < i; ++k) marks[k] = kKeptSpread;
      run = 0;
    } else {
      marks[i] = kKeptPlain;
      ++run;
    }
  }
}

// One line of a merge: n source samples at src[i * stride] into at most
// limit outputs at dst[j * stride]; before is the pixel "written before"
// the first output (null in the horizontal pass, where the first kept
// position always follows a merged one).
void MergeLine(const uint32_t* src, int64_t n, int64_t stride, const uint8_t* marks,
               uint32_t* dst, int64_t limit, const uint32_t* before) {
  int64_t out = 0;
  auto merged = [&](int64_t i) { return i >= 0 && i < n && marks[i] == kMarked; };
  for (int64_t i = 0; i < n && out < limit; ++i) {
    if (marks[i] == kMarked) continue;
    const uint32_t s = src[i * stride];
    uint32_t* prev = out > 0 ? dst + (out - 1) * stride : nullptr;
    const uint32_t prev_value = prev != nullptr ? *prev : (before != nullptr ? *before : s);
    uint32_t word;
    if (merged(i + 1)) {
      word = HalfPixel(s, src[(i + 1) * stride]);
    } else if (merged(i - 1)) {
      word = HalfPixel(src[(i - 1) * stride], s);
    } else if (marks[i] == kKeptSpread) {
      if (prev != nullptr) *prev = HalfPixel(*prev, s);
      word = s;
    } else {
      word = HalfPixel(prev_value, s);
    }
    dst[out * stride] = word;
    ++out;
  }
}

}  // namespace

void ReplicateImg(const uint32_t* src, uint32_t* dst, int64_t w, int64_t h, int64_t W, int64_t H,
                  uint8_t* counts) {
  if (src == nullptr || dst == nullptr || counts == nullptr || w < 1 || h < 1) return;
  const bool across = W > w;
  const bool down = H > h;
  if (!across && !down) return;
  // Both tables are checked before anything is written.
  if (across && !RepeatCounts(counts, w, W)) return;
  if (down && !RepeatCounts(counts, h, H)) return;
  if (across) {
    (void)RepeatCounts(counts, w, W);
    for (int64_t y = 0; y < h; ++y) {
      uint32_t* out = dst + y * W;
      const uint32_t* row = src + y * w;
      for (int64_t c = 0; c < w; ++c)
        for (uint8_t k = 0; k < counts[c]; ++k) *out++ = row[c];
    }
  }
  if (!down) return;
  (void)RepeatCounts(counts, h, H);
  const int64_t R = across ? W : w;
  const uint64_t row_bytes = static_cast<uint64_t>(R) * 4;
  if (!across) {
    uint32_t* out = dst;
    for (int64_t i = 0; i < h; ++i)
      for (uint8_t k = 0; k < counts[i]; ++k) {
        (void)CopyBytes(out, src + i * R, row_bytes);
        out += R;
      }
    return;
  }
  // The h rows are in dst already: spread them from the bottom up, so that
  // no row is overwritten before it has been copied (start(i) >= i).
  int64_t start = H - counts[h - 1];
  for (int64_t i = h - 1;; --i) {
    for (int64_t k = counts[i] - 1; k >= 0; --k)
      if (start + k != i) (void)CopyBytes(dst + (start + k) * R, dst + i * R, row_bytes);
    if (i == 0) break;
    start -= counts[i - 1];
  }
}

int64_t DecimateImg(uint32_t* pixels, int64_t w, int64_t h, int64_t W, int64_t H, uint8_t* marks) {
  if (pixels == nullptr || marks == nullptr || w < 1 || h < 1) return 0;
  int64_t width = w;
  if (W >= 0 && W < w) {
    MarkDrops(marks, w, w - W);
    int64_t write = 0;
    for (int64_t i = 0; i < w * h; ++i)
      if (marks[i % w] == kKept) pixels[write++] = pixels[i];
    width = write / h;
  }
  if (H >= 0 && H < h) {
    MarkDrops(marks, h, h - H);
    int64_t write = 0;
    for (int64_t y = 0; y < h; ++y) {
      if (marks[y] != kKept) continue;
      if (write != y)
        (void)CopyBytes(pixels + write * width, pixels + y * width, static_cast<uint64_t>(width) * 4);
      ++write;
    }
  }
  return 0;
}

uint32_t* MergeShrinkImg(const uint32_t* src, int64_t w, int64_t h, int64_t W, int64_t H) {
  if (W == w && H == h) return const_cast<uint32_t*>(src);
  if (src == nullptr || w < 1 || h < 1 || W < 0 || H < 0 || W > w || H > h) return nullptr;
  const int64_t larger = w > h ? w : h;
  auto* marks = static_cast<uint8_t*>(AllocSFill(larger, 0));
  const uint32_t* rows = src;  // what the vertical pass reads
  uint32_t* across = nullptr;
  if (W < w) {
    across = static_cast<uint32_t*>(AllocSFill((W + 2) * h * 4, 0));
    g_StrUtil.ZeroMem(marks, static_cast<uint64_t>(w));
    SpreadRemovals(w, w - W, [&](int64_t pos, int64_t* carry) {
      if (marks[pos] == kKept) {
        marks[pos] = kMarked;
        return true;
      }
      if (MarkGapAfter(marks, w, pos)) return true;
      *carry += 1;
      return false;
    });
    Relabel(marks, w);
    for (int64_t i = 0; i < W * h; ++i) across[i] = kGuardPixel;
    for (int64_t y = 0; y < h; ++y) MergeLine(src + y * w, w, 1, marks, across + y * W, W, nullptr);
    rows = across;
  }
  if (H == h) {
    (void)FreeS(marks);
    return across;
  }
  auto* down = static_cast<uint32_t*>(AllocSFill(W * (H + 2) * 4, 0));
  g_StrUtil.ZeroMem(marks, static_cast<uint64_t>(h));
  int64_t n = h - H;
  while (n > 1) {
    const int64_t step = h / n + 1;
    const int64_t rest = n - h / step;
    const int64_t quota = n - rest;
    int64_t used = 0;
    auto visit = [&](int64_t row, bool downwards) {
      ++used;
      if (row < 0 || row >= h) return;
      if (marks[row] == kKept) {
        marks[row] = kMarked;
      } else if (downwards) {
        (void)MarkGapAfter(marks, h, row);
      } else {
        (void)MarkGapBefore(marks, row);
      }
    };
    for (int64_t k = 0; used < quota; ++k) {
      visit(k * step, true);
      if (used < quota) visit(h - (k + 1) * step, false);
    }
    n = rest;
  }
  Relabel(marks, h);
  for (int64_t i = 0; i < W * H; ++i) down[i] = kGuardPixel;
  for (int64_t x = 0; x < W; ++x) MergeLine(rows + x, h, W, marks, down + W + x, H + 1, down + x);
  (void)FreeS(marks);
  if (across != nullptr) (void)FreeS(across);
  return down;
}

}  // namespace zav
