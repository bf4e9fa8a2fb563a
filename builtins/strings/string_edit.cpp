// In-place editing: cutting bytes off the right, deleting or replacing a
// byte range, inserting text, removing or replacing the members of a
// character set, and an inserting copy. Everything works on bytes; a
// refusal (an empty argument, a position or count past the length, a
// result that would pass the string limit) changes nothing. The texts to
// insert are read as they were before the call, so one variable may be
// passed as the target and as the text.
#include "builtins/string_args.h"
#include "builtins/strings/strings.h"
#include "memory/memory.h"
#include "text/text.h"

using namespace zav;
using namespace zav::strings;

namespace {

// The bytes of a string that may be the edited string itself: a copy in a
// block of its own when it shares the target's chunk, else the text as it
// is. An absent buffer reads as no bytes.
class TextOperand {
 public:
  TextOperand(const StringSlot* text, const StringSlot* target) {
    if (StrNoBuffer(SlotBuffer(text))) return;
    length_ = SlotLength(text);
    bytes_ = StrText(text);
    if (SlotBuffer(text) != SlotBuffer(target) || length_ == 0) return;
    copy_ = static_cast<char*>(AllocSFill(static_cast<int64_t>(length_ + 1), 0));
    if (copy_ == nullptr) {
      length_ = 0;
      bytes_ = nullptr;
      failed_ = true;
      return;
    }
    CopyBytes(copy_, bytes_, length_);
    bytes_ = copy_;
  }
  ~TextOperand() {
    if (copy_ != nullptr) FreeS(copy_);
  }
  TextOperand(const TextOperand&) = delete;
  TextOperand& operator=(const TextOperand&) = delete;

  uint64_t Length() const { return length_; }
  const char* Bytes() const { return bytes_; }
  bool Failed() const { return failed_; }

 private:
  uint64_t length_ = 0;
  const char* bytes_ = nullptr;
  char* copy_ = nullptr;
  bool failed_ = false;
};

void SetLengthAndNul(StringSlot* s, uint64_t n) {
  SetSlotLength(s, n);
  reinterpret_cast<char*>(SlotBuffer(s))[n] = 0;
}

// A text that got shorter inside its chunk: the chunk is sized to the new
// length + 1; where that cannot be had, the old chunk keeps the cut text.
void ShrinkTo(StringSlot* s, uint64_t n) {
  char* text = reinterpret_cast<char*>(SlotBuffer(s));
  if (SizeChunk(s, n) == nullptr) {
    SetSlotLength(s, n);
    text[n] = 0;
    return;
  }
  SetLengthAndNul(s, n);
}

// The edited string (argument 0) with the range from..to that arguments
// i and i + 1 give; null when the string is empty or the range does not
// lie inside it.
StringSlot* RangeTarget(uint64_t* const* args, int i, uint64_t* from, uint64_t* to) {
  StringSlot* s = OutStrArg(args, 0);
  if (StrEmpty(s)) return nullptr;
  *from = WordArg(args, i);
  *to = WordArg(args, i + 1);
  if (*from > SlotLength(s) || *to > SlotLength(s) || *from > *to) return nullptr;
  return s;
}

}  // namespace

namespace zav::strings {

char* SizeChunk(StringSlot* s, uint64_t n) {
  const bool made = StrNoBuffer(SlotBuffer(s)) ? AllocCh(SlotBufferWord(s), static_cast<int64_t>(n + 1)) != nullptr
                                               : ReallocCh(SlotBufferWord(s), static_cast<int64_t>(n + 1)) == 0;
  if (!made || StrNoBuffer(SlotBuffer(s))) return nullptr;
  return reinterpret_cast<char*>(SlotBuffer(s));
}

}  // namespace zav::strings

extern "C" {

// Keeps the first n bytes (n <= length); the chunk stays as it is.
ZAV_ENTRY int64_t Bi_s_DelRightL(uint64_t* const* args, int64_t, uint64_t*) {
  StringSlot* s = OutStrArg(args, 0);
  const uint64_t n = WordArg(args, 1);
  if (StrEmpty(s) || n > SlotLength(s)) return 0;
  SetLengthAndNul(s, n);
  return 0;
}

// Removes the last n bytes (n <= length); the chunk stays as it is.
ZAV_ENTRY int64_t Bi_s_DelRight(uint64_t* const* args, int64_t, uint64_t*) {
  StringSlot* s = OutStrArg(args, 0);
  const uint64_t n = WordArg(args, 1);
  if (StrEmpty(s) || n > SlotLength(s)) return 0;
  SetLengthAndNul(s, SlotLength(s) - n);
  return 0;
}

// Removes the bytes from..to; the chunk is sized to the new length + 1
// even when the range is empty.
ZAV_ENTRY int64_t Bi_s_Del(uint64_t* const* args, int64_t, uint64_t*) {
  uint64_t from = 0, to = 0;
  StringSlot* s = RangeTarget(args, 1, &from, &to);
  if (s == nullptr) return 0;
  const uint64_t old = SlotLength(s);
  char* text = reinterpret_cast<char*>(SlotBuffer(s));
  CopyBytes(text + from, text + to, old - to);
  ShrinkTo(s, old - (to - from));
  return 0;
}

// Puts the whole of r in place of the bytes from..to; an empty r deletes
// the range, from == to inserts r before byte from.
ZAV_ENTRY int64_t Bi_s_Replace(uint64_t* const* args, int64_t, uint64_t*) {
  uint64_t from = 0, to = 0;
  StringSlot* s = RangeTarget(args, 2, &from, &to);
  if (s == nullptr) return 0;
  const uint64_t old = SlotLength(s);
  const TextOperand r(StrArg(args, 1), s);
  if (r.Failed()) return 0;
  const uint64_t cut = to - from;
  const uint64_t rl = r.Length();
  if (rl > kStrLengthLimit || old - cut + rl >= kStrLengthLimit) return 0;
  const uint64_t n = old - cut + rl;
  if (n > old) {
    char* text = SizeChunk(s, n);
    if (text == nullptr) return 0;
    g_StrUtil.MemCopyBackOff(text + to, static_cast<int64_t>(rl - cut), old - to);
    CopyBytes(text + from, r.Bytes(), rl);
  } else {
    char* text = reinterpret_cast<char*>(SlotBuffer(s));
    CopyBytes(text + from + rl, text + to, old - to);
    CopyBytes(text + from, r.Bytes(), rl);
    ShrinkTo(s, n);
    return 0;
  }
  SetLengthAndNul(s, n);
  return 0;
}

// Inserts t before byte p (p <= length). The target need not have a
// buffer: an empty target takes t at position 0.
ZAV_ENTRY int64_t Bi_s_Insert(uint64_t* const* args, int64_t, uint64_t*) {
  StringSlot* s = OutStrArg(args, 0);
  const StringSlot* t = StrArg(args, 1);
  if (StrEmpty(t)) return 0;
  const uint64_t p = WordArg(args, 2);
  const uint64_t old = StrNoBuffer(SlotBuffer(s)) ? 0 : SlotLength(s);
  if (p > old) return 0;
  const TextOperand text(t, s);
  if (text.Failed()) return 0;
  const uint64_t tl = text.Length();
  if (tl >= kStrLengthLimit || old + tl >= kStrLengthLimit) return 0;
  char* out = SizeChunk(s, old + tl);
  if (out == nullptr) return 0;
  g_StrUtil.MemCopyBackOff(out + p, static_cast<int64_t>(tl), old - p);
  CopyBytes(out + p, text.Bytes(), tl);
  SetLengthAndNul(s, old + tl);
  return 0;
}

// A copy of s with t inserted before byte p; the empty string when s or t
// is empty or p lies past the length.
ZAV_ENTRY int64_t Bi_s_RetInsert(uint64_t* const* args, int64_t, uint64_t* result) {
  ClearResultString(result);
  const StringSlot* s = StrArg(args, 0);
  const StringSlot* t = StrArg(args, 1);
  if (StrEmpty(s) || StrEmpty(t)) return 0;
  const uint64_t p = WordArg(args, 2);
  if (p > SlotLength(s) || SlotLength(t) >= kStrLengthLimit) return 0;
  char* out = StoreRoom(ResultString(result), SlotLength(s) + SlotLength(t));
  if (out == nullptr) return 0;
  CopyBytes(out, StrText(s), p);
  CopyBytes(out + p, StrText(t), SlotLength(t));
  CopyBytes(out + p + SlotLength(t), StrText(s) + p, SlotLength(s) - p);
  return 0;
}

// Removes every byte that belongs to the set c (NUL bytes inside the text
// are tested too); 1 when at least one went, else 0.
ZAV_ENTRY int64_t Bi_s_SymLeave(uint64_t* const* args, int64_t, uint64_t* result) {
  SetResultInt(result, 0);
  StringSlot* s = OutStrArg(args, 0);
  const StringSlot* c = StrArg(args, 1);
  if (StrEmpty(s) || StrEmpty(c)) return 0;
  char* text = reinterpret_cast<char*>(SlotBuffer(s));
  const char* set = StrText(c);
  uint64_t kept = 0;
  for (uint64_t i = 0; i < SlotLength(s); ++i) {
    const uint8_t byte = static_cast<uint8_t>(text[i]);
    if (CharInSet(byte, set) == 0) text[kept++] = static_cast<char>(byte);
  }
  if (kept == SlotLength(s)) return 0;
  ShrinkTo(s, kept);
  SetResultInt(result, 1);
  return 1;
}

// Overwrites every byte that belongs to the set c with the one byte of k;
// the length never changes.
ZAV_ENTRY int64_t Bi_s_SymReplace(uint64_t* const* args, int64_t, uint64_t*) {
  StringSlot* s = OutStrArg(args, 0);
  const StringSlot* c = StrArg(args, 1);
  const StringSlot* k = StrArg(args, 2);
  if (StrEmpty(s) || StrEmpty(c)) return 0;
  if (StrNoBuffer(SlotBuffer(k)) || SlotLength(k) != 1) return 0;
  const char by = StrText(k)[0];
  char* text = reinterpret_cast<char*>(SlotBuffer(s));
  const char* set = StrText(c);
  for (uint64_t i = 0; i < SlotLength(s); ++i) {
    if (CharInSet(static_cast<uint8_t>(text[i]), set) != 0) text[i] = by;
  }
  return 0;
}

}  // extern "C"
