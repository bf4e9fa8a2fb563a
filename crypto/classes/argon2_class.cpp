// The script class V_Argon2: its descriptor and method table, the native
// state with the last error, the argument and output helpers every method
// uses, and the small methods of the frame (the last error, hexadecimal
// text, random bytes, wiping a string, constant-time comparison).
#include <cstring>
#include <initializer_list>

#include "crypto/detail/classes_internal.h"
#include "exec/values.h"
#include "memory/memory.h"
#include "platform/platform.h"

namespace zav::crypto_detail {
namespace {

// Turns one table of signatures and entry points into the descriptor for V_Argon2 and supplies the
// helpers those entry points rely on. Construction hands out a zeroed state as a 64-bit number,
// and a method gets it back through Argon2StateOf. Arguments arrive as addresses of script
// variables: StrVarLen and StrVarData read strings, ArgInt reads integers and PutStrVar stores
// string results. A method that keeps the error record clears it on entry and fills it on failure,
// and GetLastError and GetLastErrorMsg read it without clearing it. HexEnc, HexDec, Cleanse and
// CtEq leave the record alone, so after them it still describes an earlier call.
constexpr char kHexDigits[] = "0123456789abcdef";
constexpr int64_t kRandomBytesMax = 4096;
constexpr int64_t kCodeRandomRange = 6;
constexpr uint64_t kLibraryTextBytes = 256;

// The table, in registration order.
struct Argon2Row {
  const char* signature;
  ScriptBuiltin entry;
};

#define ROW(line, entry) {line, entry}
// Position matters: row i becomes rows[i] in the descriptor and method number i + 1 in
// Argon2MethodLine, so inserting a row renumbers those after it. The argument order in a signature
// must match the indexes its entry passes to StrArg, ArgAddress and ArgBuffer.
const Argon2Row kArgon2Rows[kArgon2MethodCount] = {
    ROW("int DeriveKEK string ptr string ptr int ptr int ptr int ptr string ptr", &Argon2_DeriveKEK),
    ROW("int Wrap string ptr string ptr string ptr string ptr string ptr", &Argon2_Wrap),
    ROW("int Unwrap string ptr string ptr string ptr string ptr string ptr", &Argon2_Unwrap),
    ROW("int RandomBytes int ptr string ptr", &Argon2_RandomBytes),
    ROW("int HexEnc string ptr string ptr", &Argon2_HexEnc),
    ROW("int HexDec string ptr string ptr", &Argon2_HexDec),
    ROW("int GetLastError", &Argon2_GetLastError),
    ROW("int GetLastErrorMsg string ptr", &Argon2_GetLastErrorMsg),
    ROW("int Pbkdf2Sha1 string ptr string ptr int ptr int ptr string ptr", &Argon2_Pbkdf2Sha1),
    ROW("int HmacSha1 string ptr string ptr string ptr", &Argon2_HmacSha1),
    ROW("int HmacSha256 string ptr string ptr string ptr", &Argon2_HmacSha256),
    ROW("int HmacSha512 string ptr string ptr string ptr", &Argon2_HmacSha512),
    ROW("int Base32Decode string ptr string ptr", &Argon2_Base32Decode),
    ROW("int Base32Encode string ptr string ptr", &Argon2_Base32Encode),
    ROW("int AndotpDecrypt string ptr string ptr string ptr", &Argon2_AndotpDecrypt),
    ROW("int AndotpDecryptOld string ptr string ptr string ptr", &Argon2_AndotpDecryptOld),
    ROW("int AndotpEncrypt string ptr string ptr int ptr string ptr", &Argon2_AndotpEncrypt),
    ROW("int TotpCode string ptr int ptr int ptr int ptr", &Argon2_TotpCode),
    ROW("int X25519Keygen string ptr string ptr", &Argon2_X25519Keygen),
    ROW("int X25519Public string ptr string ptr", &Argon2_X25519Public),
    ROW("int HkdfSha256 string ptr string ptr string ptr int ptr string ptr", &Argon2_HkdfSha256),
    ROW("int Seal string ptr string ptr string ptr", &Argon2_Seal),
    ROW("int Open string ptr string ptr string ptr", &Argon2_Open),
    ROW("int X25519Shared string ptr string ptr string ptr", &Argon2_X25519Shared),
    ROW("int HmacSha256Buf BYTE* int ptr BYTE* int ptr BYTE*", &Argon2_HmacSha256Buf),
    ROW("int CtEq BYTE* BYTE* int ptr", &Argon2_CtEq),
    ROW("int RsaVerifySha256Buf BYTE* int ptr BYTE* BYTE* int ptr", &Argon2_RsaVerifySha256Buf),
    ROW("int AesCbc256 BYTE* BYTE* BYTE* int ptr BYTE* int ptr", &Argon2_AesCbc256),
    ROW("int X25519SharedBuf BYTE* BYTE* BYTE*", &Argon2_X25519SharedBuf),
    ROW("int MlKem768Keygen BYTE* BYTE*", &Argon2_MlKem768Keygen),
    ROW("int MlKem768KeygenSeed BYTE* BYTE* BYTE*", &Argon2_MlKem768KeygenSeed),
    ROW("int MlKem768Encaps BYTE* BYTE* BYTE*", &Argon2_MlKem768Encaps),
    ROW("int MlKem768Decaps BYTE* BYTE* BYTE*", &Argon2_MlKem768Decaps),
    ROW("int MlDsa65Keygen BYTE* BYTE*", &Argon2_MlDsa65Keygen),
    ROW("int MlDsa65KeygenSeed BYTE* BYTE* BYTE*", &Argon2_MlDsa65KeygenSeed),
    ROW("int MlDsa65Sign BYTE* BYTE* int ptr BYTE* int ptr BYTE* int ptr", &Argon2_MlDsa65Sign),
    ROW("int MlDsa65Verify BYTE* BYTE* int ptr BYTE* int ptr BYTE* int ptr", &Argon2_MlDsa65Verify),
    ROW("int RsaSha256SignBuf BYTE* int ptr BYTE* int ptr BYTE* int ptr", &Argon2_RsaSha256SignBuf),
    ROW("int Cleanse string ptr", &Argon2_Cleanse),
    ROW("int RsaKeygen int ptr string ptr string ptr", &Argon2_RsaKeygen),
};
#undef ROW

uint64_t Argon2Construct() {
  // The zero fill gives a new object error code 0 and an empty message. If the allocation fails
  // the state is 0, a case the error helpers and both error getters accept.
  return reinterpret_cast<uint64_t>(platform_calloc(1, sizeof(Argon2State)));
}

uint64_t Argon2Destroy(uint64_t state) {
  if (state != 0) platform_free(reinterpret_cast<void*>(state));
  return 0;
}

// Gives the value of one hexadecimal digit in either case, or -1 for another character: 'b' and
// 'B' both give 11.
int HexValue(uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// Numbers start at 1, so 1 gives the DeriveKEK signature. Zero and numbers above
// kArgon2MethodCount give null instead of reading outside the table.
const char* Argon2MethodLine(uint64_t number) {
  return number >= 1 && number <= kArgon2MethodCount ? kArgon2Rows[number - 1].signature : nullptr;
}

// ---- The error record -------------------------------------------------------

void ClearLastError(Argon2State* state) {
  if (state == nullptr) return;
  state->lastError = 0;
  state->lastErrorMsg[0] = 0;
}

// Joins the two parts into the message buffer and leaves the numeric code to the caller. A null
// part is skipped. Copying stops at kLastErrorMsgBytes - 1 characters, which keeps room for the
// terminator, so an overlong message is cut and not rejected.
void SetLastErrorText(Argon2State* state, const char* first, const char* second) {
  if (state == nullptr) return;
  uint64_t n = 0;
  for (const char* part : {first, second}) {
    if (part == nullptr) continue;
    for (; *part != 0 && n < kLastErrorMsgBytes - 1; ++part) state->lastErrorMsg[n++] = *part;
  }
  state->lastErrorMsg[n] = 0;
}

void SetLastError(Argon2State* state, int64_t code, const char* message) {
  if (state == nullptr) return;
  state->lastError = code;
  SetLastErrorText(state, message, nullptr);
}

// Records a failed library call. It takes the oldest entry off OpenSSL's error queue, so it has to
// run before anything that clears that queue.
void SetLastErrorSsl(Argon2State* state, const char* prefix) {
  if (state == nullptr) return;
  const uint64_t code = Ssl_ERR_get_error();
  char text[kLibraryTextBytes];
  if (code == 0) {
    std::strcpy(text, "no openssl error");
  } else {
    text[0] = 0;
    Ssl_ERR_error_string_n(code, text, sizeof text);
    text[sizeof text - 1] = 0;
  }
  // An empty queue still means the method failed, so code 1 is stored and not 0. With prefix
  // "Pbkdf2Sha1" the message is then "Pbkdf2Sha1: no openssl error". Otherwise the low 32 bits of
  // the library code are kept.
  state->lastError = code == 0 ? 1 : static_cast<int64_t>(code & 0xFFFFFFFFu);
  char joined[kLastErrorMsgBytes];
  (void)platform_snprintf(joined, sizeof joined, "%s: ", prefix != nullptr ? prefix : "");
  SetLastErrorText(state, joined, text);
}

// ---- Arguments and outputs ----------------------------------------------------

int64_t ArgInt(const uint64_t* address) {
  if (address == nullptr) return 0;
  // Only the low 32 bits of the word count, and they are sign-extended: a word of
  // 0x00000000FFFFFFFF reads as -1. Callers can therefore test for negative lengths whatever the
  // upper half holds.
  return static_cast<int32_t>(static_cast<uint32_t>(LoadWordAt(address)));
}

namespace {

// A string variable is two words, the length in word 0 and the address of the bytes in word 1. An
// address of zero or all ones means there are no bytes to read.
bool HoldsChunk(const uint64_t* variable) {
  return variable != nullptr && variable[1] != 0 && variable[1] != ~uint64_t{0};
}

}  // namespace

// Does not return a negative number, which lets callers cast the result to uint64_t. A missing
// variable, one without bytes and one with a negative length word all count as empty.
int64_t StrVarLen(const uint64_t* variable) {
  if (!HoldsChunk(variable)) return 0;
  return static_cast<int64_t>(variable[0]) > 0 ? static_cast<int64_t>(variable[0]) : 0;
}

const uint8_t* StrVarData(const uint64_t* variable) {
  // An empty string yields this address and not null, so library calls get a valid pointer along
  // with length 0. It is static because the pointer outlives the call.
  static const uint8_t kEmpty[1] = {0};
  return HoldsChunk(variable) ? reinterpret_cast<const uint8_t*>(variable[1]) : kEmpty;
}

void PutStrVar(uint64_t* variable, const void* bytes, uint64_t count) {
  // A missing output variable is skipped silently, and the calling method still reports success.
  if (variable == nullptr) return;
  BuiltinStoreString(reinterpret_cast<StringSlot*>(variable), static_cast<const char*>(bytes), count);
}

// A request for zero bytes still allocates one, so a null result means that memory ran out and not
// that the input was empty.
uint8_t* Scratch(uint64_t n) { return static_cast<uint8_t*>(platform_malloc(n != 0 ? n : 1)); }

void WipeAndFree(uint8_t* block, uint64_t n) {
  // Pass the same n that was given to Scratch: for n = 0 one byte is wiped, which is the one byte
  // Scratch allocated.
  Ssl_OPENSSL_cleanse(block, n != 0 ? n : 1);
  platform_free(block);
}

// The success ending for methods that built their result in a Scratch block. It stores first, as
// the wipe destroys the bytes, and it returns 1 so that the caller can return the call itself. The
// block must not be used afterwards.
int64_t PutStrVarAndFree(uint64_t* variable, uint8_t* block, uint64_t n) {
  PutStrVar(variable, block, n);
  WipeAndFree(block, n);
  return 1;
}

// Stores the key and data pointers as given, so whatever they point to must stay alive until the
// library has used the array.
void SetOsslParam(OsslParam* entry, const char* key, uint32_t dataType, void* data,
                  uint64_t size) {
  entry->key = key;
  entry->dataType = dataType;
  entry->data = data;
  entry->dataSize = size;
  // All ones is the value OpenSSL uses to mark a parameter whose return size has not been set.
  entry->returnSize = ~uint64_t{0};
}

// ---- The small methods ----------------------------------------------------------

ZAV_ARGON2_BODY(Argon2_GetLastError) {
  const Argon2State* state = Argon2StateOf(args);
  return state != nullptr ? state->lastError : 0;
}

ZAV_ARGON2_BODY(Argon2_GetLastErrorMsg) {
  const Argon2State* state = Argon2StateOf(args);
  const char* text = state != nullptr ? state->lastErrorMsg : "";
  PutStrVar(StrArg(args, 0), text, std::strlen(text));
  return 1;
}

ZAV_ARGON2_BODY(Argon2_HexEnc) {
  const uint64_t* in = StrArg(args, 0);
  const uint64_t n = static_cast<uint64_t>(StrVarLen(in));
  const uint8_t* data = StrVarData(in);
  // Two digits for each byte; the extra byte keeps the request above zero for an empty string.
  auto* hex = static_cast<char*>(platform_malloc(2 * n + 1));
  if (hex == nullptr) return 0;
  for (uint64_t i = 0; i < n; ++i) {
    // High half first, in lower case: byte 0x3A becomes '3' and then 'a'.
    hex[2 * i] = kHexDigits[data[i] >> 4];
    hex[2 * i + 1] = kHexDigits[data[i] & 15];
  }
  PutStrVar(StrArg(args, 1), hex, 2 * n);
  platform_free(hex);
  return 1;
}

ZAV_ARGON2_BODY(Argon2_HexDec) {
  const uint64_t* in = StrArg(args, 0);
  const uint64_t n = static_cast<uint64_t>(StrVarLen(in));
  // Two digits make one byte, so an odd length cannot be decoded. An empty string passes and
  // stores an empty result.
  if (n % 2 != 0) return 0;
  const uint8_t* hex = StrVarData(in);
  auto* bytes = static_cast<uint8_t*>(platform_malloc(n / 2 + 1));
  if (bytes == nullptr) return 0;
  for (uint64_t i = 0; i < n / 2; ++i) {
    const int high = HexValue(hex[2 * i]);
    const int low = HexValue(hex[2 * i + 1]);
    // One bad digit rejects the whole text. The output variable is written only after the loop, so
    // it keeps its old value here.
    if (high < 0 || low < 0) {
      platform_free(bytes);
      return 0;
    }
    // For "3F" this is 16 * 3 + 15 = 63.
    bytes[i] = static_cast<uint8_t>(16 * high + low);
  }
  PutStrVar(StrArg(args, 1), bytes, n / 2);
  Ssl_OPENSSL_cleanse(bytes, n / 2);  // the text may be a key
  platform_free(bytes);
  return 1;
}

ZAV_ARGON2_BODY(Argon2_RandomBytes) {
  Argon2State* state = Argon2StateOf(args);
  ClearLastError(state);
  const int64_t count = ArgInt(ArgAddress(args, 0));
  // After this check the count is between 1 and 4096, so the unsigned cast and the allocation
  // below need no further tests.
  if (count < 1 || count > kRandomBytesMax) {
    SetLastError(state, kCodeRandomRange, "RandomBytes: len out of range (1..4096)");
    return 0;
  }
  auto* bytes = static_cast<uint8_t*>(platform_malloc(static_cast<uint64_t>(count)));
  if (bytes == nullptr) {
    SetLastError(state, 2, "RandomBytes: no memory");
    return 0;
  }
  // RAND_bytes reports success only with 1. On failure nothing is stored, so the script cannot
  // take a partly filled buffer for random data.
  if (Ssl_RAND_bytes(bytes, count) != 1) {
    Ssl_OPENSSL_cleanse(bytes, count);
    platform_free(bytes);
    SetLastErrorSsl(state, "RandomBytes: RAND_bytes");
    return 0;
  }
  PutStrVar(StrArg(args, 1), bytes, static_cast<uint64_t>(count));
  Ssl_OPENSSL_cleanse(bytes, count);
  platform_free(bytes);
  return 1;
}

// Overwrites the string's bytes in place and returns how many were zeroed. The length word is
// untouched, so the variable keeps its length and now holds zero bytes. A variable without bytes
// gives 0.
ZAV_ARGON2_BODY(Argon2_Cleanse) {
  uint64_t* variable = StrArg(args, 0);
  if (!HoldsChunk(variable)) return 0;
  const int64_t n = StrVarLen(variable);
  // The volatile access stops the compiler from dropping writes whose result is not read again
  // here.
  volatile uint8_t* bytes = reinterpret_cast<volatile uint8_t*>(variable[1]);
  for (int64_t i = 0; i < n; ++i) bytes[i] = 0;
  return n;
}

// Returns 1 for equal and 0 for different, and also 0 for a negative count or a missing buffer, so
// 0 alone does not prove a mismatch. A count of 0 is equal even when both buffers are null.
ZAV_ARGON2_BODY(Argon2_CtEq) {
  const int64_t count = ArgInt(ArgAddress(args, 2));
  const uint8_t* a = ArgBuffer(args, 0);
  const uint8_t* b = ArgBuffer(args, 1);
  if (count < 0 || (count > 0 && (a == nullptr || b == nullptr))) return 0;
  if (count == 0) return 1;
  // The time CRYPTO_memcmp takes depends on the count and not on where the first difference lies,
  // which an ordinary memcmp does not promise.
  return Ssl_CRYPTO_memcmp(a, b, count) == 0 ? 1 : 0;
}

}  // namespace zav::crypto_detail

namespace zav {

const BinaryClassDesc* Argon2ClassDescriptor() {
  using namespace crypto_detail;
  // Static because the descriptor is built from this array's address. The extra element holds the
  // null row that ends the list.
  static MethodRow rows[kArgon2MethodCount + 1];
  // The initializer runs once, on the first call, and the language makes concurrent first calls
  // wait for it. Later calls return the same descriptor.
  static const BinaryClassDesc desc = [] {
    for (uint64_t i = 0; i < kArgon2MethodCount; ++i) {
      const Argon2Row& r = kArgon2Rows[i];
      rows[i] = MethodRow{r.signature, r.entry};
    }
    rows[kArgon2MethodCount] = MethodRow{nullptr, nullptr};
    return MakeClassDesc("V_Argon2", &Argon2Construct, &Argon2Destroy, rows);
  }();
  return &desc;
}

}  // namespace zav
