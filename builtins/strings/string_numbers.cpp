// Numbers read from text, 32-bit float words in raw memory, and the byte
// and character lengths of the C-named built-ins.
#include "builtins/string_args.h"
#include "builtins/strings/strings.h"
#include "text/text.h"

using namespace zav;
using namespace zav::strings;

namespace {

// The terminator set of a reader: a string without buffer is the end of
// the text alone (null to the reader).
const char* Terminators(const StringSlot* set) { return StrTextOrNull(set); }

// Reads the number at byte start of text with the reader given, storing it
// into argument out of the call on success; the reader's status (0 success)
// goes to the value word. An empty text writes nothing; a start past the
// length gives 1.
int64_t ReadIntAt(const TStrUtil& reader, const StringSlot* text, uint64_t start,
                  const StringSlot* terms, uint64_t* const* args, int out, uint64_t* result) {
  if (StrEmpty(text)) return 0;
  if (start > SlotLength(text)) {
    SetResultInt(result, 1);
    return 1;
  }
  const char* cursor = StrText(text) + start;
  int64_t value = 0;
  double fraction = 0.0;  // the reader's double of a number with a fraction
  const int64_t status = reader.StrToNumber(&cursor, Terminators(terms), &value, &fraction);
  if (status == 0) StoreIntArg(args, out, value);
  SetResultInt(result, status);
  return status;
}

constexpr TStrUtil kHexReader{1};

// The bytes at the start of a text, in whole 8-byte words inside its first
// `bytes` bytes, that are all ASCII and none of them NUL: each is one
// character, and the count goes on after them at a character's start. A
// word with a NUL or a byte of 0x80 and up ends the run.
uint64_t AsciiWordsAtStart(const char* text, uint64_t bytes) {
  constexpr uint64_t kOnes = 0x0101010101010101ull;
  constexpr uint64_t kHighs = 0x8080808080808080ull;
  uint64_t k = 0;
  for (; k + 8 <= bytes; k += 8) {
    uint64_t w;
    __builtin_memcpy(&w, text + k, 8);
    // A byte of 0 borrows to 0xFF; one of 0x80 and up has its high bit.
    if (((w - kOnes) | w) & kHighs) break;
  }
  return k;
}

}  // namespace

extern "C" {

ZAV_ENTRY int64_t Bi_s_ReadInt(uint64_t* const* args, int64_t, uint64_t* result) {
  return ReadIntAt(g_StrUtil, StrArg(args, 0), 0, StrArg(args, 1), args, 2, result);
}

ZAV_ENTRY int64_t Bi_s_LReadInt(uint64_t* const* args, int64_t, uint64_t* result) {
  return ReadIntAt(g_StrUtil, StrArg(args, 0), WordArg(args, 1), StrArg(args, 2), args, 3, result);
}

// Hexadecimal digits without prefix or suffix, through a reader of its own.
ZAV_ENTRY int64_t Bi_s_ReadHex(uint64_t* const* args, int64_t, uint64_t* result) {
  return ReadIntAt(kHexReader, StrArg(args, 0), 0, StrArg(args, 1), args, 2, result);
}

ZAV_ENTRY int64_t Bi_s_LReadHex(uint64_t* const* args, int64_t, uint64_t* result) {
  return ReadIntAt(kHexReader, StrArg(args, 0), WordArg(args, 1), StrArg(args, 2), args, 3, result);
}

// The number as a double; 0.0 for a text that is no number. An empty text
// writes nothing.
ZAV_ENTRY int64_t Bi_s_ReadFloat(uint64_t* const* args, int64_t, uint64_t* result) {
  const StringSlot* text = StrArg(args, 0);
  if (StrEmpty(text)) return 0;
  const char* cursor = StrText(text);
  double value = 0.0;
  (void)g_StrUtil.StrToDouble(&cursor, Terminators(StrArg(args, 1)), &value);
  SetResultFloat(result, value);
  return 0;
}

// The single-precision value at an address, widened; 0.0 for address 0.
ZAV_ENTRY int64_t Bi_Float2Dbl(uint64_t* const* args, int64_t, uint64_t* result) {
  const float* at = reinterpret_cast<const float*>(WordArg(args, 0));
  float value = 0.0f;
  if (at != nullptr) __builtin_memcpy(&value, at, 4);
  SetResultFloat(result, static_cast<double>(value));
  return 0;
}

// Stores the double rounded to single precision as four bytes at the
// address (nothing at address 0); the value word is not written.
ZAV_ENTRY int64_t Bi_Dbl2Float(uint64_t* const* args, int64_t, uint64_t*) {
  float* at = reinterpret_cast<float*>(WordArg(args, 0));
  double value;
  __builtin_memcpy(&value, args[1], 8);
  const float narrow = static_cast<float>(value);
  if (at != nullptr) __builtin_memcpy(at, &narrow, 4);
  return static_cast<int64_t>(reinterpret_cast<uintptr_t>(at));
}

// The UTF-8 characters up to the NUL; 0 for an argument address below
// 65536 or an empty string.
ZAV_ENTRY int64_t Bi_strlen(uint64_t* const* args, int64_t, uint64_t* result) {
  SetResultInt(result, 0);
  if (reinterpret_cast<uint64_t>(args[0]) < kBuiltinAddressFloor) return 0;
  const StringSlot* s = StrArg(args, 0);
  if (StrEmpty(s)) return 0;
  // The length word only bounds the words read ahead; the count itself
  // goes to the NUL as the characters run.
  const char* text = StrText(s);
  const uint64_t ascii = AsciiWordsAtStart(text, SlotLength(s));
  const int64_t n = static_cast<int64_t>(ascii) + g_StrUtil.StrLenU(text + ascii);
  SetResultInt(result, n);
  return n;
}

// The byte length; 0 as strlen.
ZAV_ENTRY int64_t Bi_bytelen(uint64_t* const* args, int64_t, uint64_t* result) {
  SetResultInt(result, 0);
  if (reinterpret_cast<uint64_t>(args[0]) < kBuiltinAddressFloor) return 0;
  const StringSlot* s = StrArg(args, 0);
  if (StrEmpty(s)) return 0;
  SetResultInt(result, static_cast<int64_t>(SlotLength(s)));
  return static_cast<int64_t>(SlotLength(s));
}

// The byte length of a string variant with a buffer, else 0.
ZAV_ENTRY int64_t Bi_bytelenV(uint64_t* const* args, int64_t, uint64_t* result) {
  SetResultInt(result, 0);
  if (reinterpret_cast<uint64_t>(args[0]) < kBuiltinAddressFloor) return 0;
  const Variant* v = reinterpret_cast<const Variant*>(args[0]);
  if (VariantTypeCode(v) != kTypeString || StrNoBuffer(v->value2)) return 0;
  SetResultInt(result, static_cast<int64_t>(v->value));
  return static_cast<int64_t>(v->value);
}

}  // extern "C"
