// Private: the call frame of the two script classes over the library, the
// native state of V_Argon2 and the operations its method families share.
//
// A method entry is called with the argument block, the argument count and
// the result record of the built-in class method call:
//
//   argument block:  word 2 the object (its word 2: the native state that
//                    the class's constructor entry returned), words 4, 5, ...
//                    one pointer per argument, in signature order: a string
//                    variable (length, chunk address) for "string ptr", a
//                    slot holding an address for "BYTE*" and "m_ptr ptr",
//                    an integer for "int ptr", a double for "float ptr"
//   result record:   word 3 an int result; words 0 and 1 a string result
#pragma once

#include <cstddef>
#include <cstdint>

#include "crypto/crypto.h"
#include "exec/exec.h"
#include "exec/values.h"
#include "text/text.h"

namespace zav::crypto_detail {

constexpr int64_t kArgObjectWord = 2;     // the object in the argument block
constexpr int64_t kObjectNativeWord = 2;  // the native state in the object
constexpr int64_t kArgFirstWord = 4;      // the first argument pointer
constexpr int64_t kResultIntWord = 3;     // an int result

// One row of a class's method table: the signature text and its entry.
struct MethodRow {
  const char* Signature;
  ScriptBuiltin Entry;
};
static_assert(sizeof(MethodRow) == 16);

// The native state of the call's object; null without an object.
inline void* NativeStateOf(uint64_t* const* args) {
  if (args == nullptr) return nullptr;
  const uint64_t* object = args[kArgObjectWord];
  if (object == nullptr) return nullptr;
  return reinterpret_cast<void*>(object[kObjectNativeWord]);
}

// The storage address of argument i (from 0).
inline uint64_t* ArgAddress(uint64_t* const* args, int64_t i) {
  return args != nullptr ? args[kArgFirstWord + i] : nullptr;
}

// The whole 64-bit word at argument i's storage; 0 when it is missing.
inline int64_t ArgWord(uint64_t* const* args, int64_t i) {
  const uint64_t* p = ArgAddress(args, i);
  return p != nullptr ? static_cast<int64_t>(LoadWordAt(p)) : 0;
}

// The buffer address a "BYTE*" or "m_ptr ptr" slot holds; null when the
// slot is missing or holds 0.
template <typename T = uint8_t>
inline T* ArgBuffer(uint64_t* const* args, int64_t i) {
  return reinterpret_cast<T*>(ArgWord(args, i));
}

inline void SetIntResult(uint64_t* result, int64_t value) {
  if (result != nullptr) result[kResultIntWord] = static_cast<uint64_t>(value);
}

// A class descriptor over a method table (rows ending with an empty one).
inline BinaryClassDesc MakeClassDesc(const char* name, uint64_t (*constructor)(),
                                     uint64_t (*destructor)(uint64_t), const MethodRow* rows) {
  BinaryClassDesc d{};
  d.Name = name;
  d.Constructor = reinterpret_cast<uint64_t>(constructor);
  d.Destructor = reinterpret_cast<uint64_t>(destructor);
  d.Methods = reinterpret_cast<const uint64_t*>(rows);
  return d;
}

// ---------------------------------------------------------------------------
// V_Argon2
// ---------------------------------------------------------------------------

constexpr uint64_t kLastErrorMsgBytes = 256;  // at most 255 characters and the NUL

// The native state of one V_Argon2 object: the last failure's code (0
// none) and its message.
struct Argon2State {
  int64_t lastError;
  char lastErrorMsg[kLastErrorMsgBytes];
};
static_assert(sizeof(Argon2State) == 264 && offsetof(Argon2State, lastErrorMsg) == 8);

// The state of the call's object (may be null: every helper below takes
// a null state and does nothing with it).
inline Argon2State* Argon2StateOf(uint64_t* const* args) {
  return static_cast<Argon2State*>(NativeStateOf(args));
}

void ClearLastError(Argon2State* state);
void SetLastError(Argon2State* state, int64_t code, const char* message);
// The oldest error of the thread's library queue (taken off it), or code 1
// and "no openssl error" when the queue is empty; the message is prefix,
// ": " and the library's text.
void SetLastErrorSsl(Argon2State* state, const char* prefix);
// The message becomes first then second (either may be null), cut after
// 255 characters.
void SetLastErrorText(Argon2State* state, const char* first, const char* second);

// The integer argument at address: the low 32 bits, signed; 0 for null.
int64_t ArgInt(const uint64_t* address);
// A string variable as an input: a variable that is absent or holds no
// chunk reads as the empty text.
int64_t StrVarLen(const uint64_t* variable);
const uint8_t* StrVarData(const uint64_t* variable);
// Writes count bytes and a NUL into an output variable (nothing for an
// absent one).
void PutStrVar(uint64_t* variable, const void* bytes, uint64_t count);
// A working block of n bytes of the platform heap (one byte for 0); null
// when the heap has none. WipeAndFree wipes the same n (or 1) bytes with
// the library's cleanse before it frees the block.
uint8_t* Scratch(uint64_t n);
void WipeAndFree(uint8_t* block, uint64_t n);
// The ending of a method whose result lies in a working block: the n bytes
// into the output variable, then the block wiped and freed; 1.
int64_t PutStrVarAndFree(uint64_t* variable, uint8_t* block, uint64_t n);
// The data types of a parameter entry.
constexpr uint32_t kParamInteger = 1;   // OSSL_PARAM_INTEGER
constexpr uint32_t kParamUnsigned = 2;  // OSSL_PARAM_UNSIGNED_INTEGER
constexpr uint32_t kParamOctets = 5;    // OSSL_PARAM_OCTET_STRING
// One entry of a library parameter array; a null key ends the array.
// The setting ZAV_ANDOTP_MAX_ITERATIONS when it is a count from 1 to
// 2^31 - 1, else fallback (crypto/settings.cpp).
int64_t AndotpIterationSetting(int64_t fallback);

void SetOsslParam(OsslParam* entry, const char* key, uint32_t dataType, void* data,
                  uint64_t size);

// The string variable of argument i.
inline uint64_t* StrArg(uint64_t* const* args, int64_t i) { return ArgAddress(args, i); }

// HKDF-SHA256 in its extract-then-expand form into out (outLength bytes);
// 1, or 0 when a library step failed. Records nothing.
int64_t HkdfSha256Derive(const uint8_t* ikm, uint64_t ikmLength, const uint8_t* salt,
                         uint64_t saltLength, const uint8_t* info, uint64_t infoLength,
                         uint8_t* out, uint64_t outLength);
constexpr uint64_t kGcmIvBytes = 12;
constexpr uint64_t kGcmTagBytes = 16;
// AES-256-GCM with a 12-byte IV and a 16-byte tag: the output receives as
// many bytes as the input has. 1, or 0 when a step failed (for decryption
// also when the tag does not authenticate, with the thread's library error
// queue emptied); *outLength is set on success only. Record nothing.
int64_t Aes256GcmEncrypt(const uint8_t* key, const uint8_t* iv, const uint8_t* aad,
                         uint64_t aadLength, const uint8_t* plaintext, uint64_t length,
                         uint8_t* out, uint8_t* tag);
int64_t Aes256GcmDecrypt(const uint8_t* key, const uint8_t* iv, const uint8_t* aad,
                         uint64_t aadLength, const uint8_t* ciphertext, uint64_t length,
                         const uint8_t* tag, uint8_t* out, uint64_t* outLength);

// The V_Argon2 methods, by the families that build them.
#define ZAV_ARGON2_METHOD(name) ZAV_ENTRY int64_t name(uint64_t* const* args, int64_t, uint64_t* result)
// Defines the method entry name around the body that follows, which
// returns the method's int result. The result record is the calling
// thread's context, whose result word every call through the binding
// overwrites: the entry stores the body's answer only after its last call.
#define ZAV_ARGON2_BODY(name)                       \
  static int64_t name##Body(uint64_t* const* args); \
  ZAV_ARGON2_METHOD(name) {                         \
    SetIntResult(result, name##Body(args));         \
    return 0;                                       \
  }                                                 \
  static int64_t name##Body(uint64_t* const* args)
ZAV_ARGON2_METHOD(Argon2_GetLastError);
ZAV_ARGON2_METHOD(Argon2_GetLastErrorMsg);
ZAV_ARGON2_METHOD(Argon2_HexEnc);
ZAV_ARGON2_METHOD(Argon2_HexDec);
ZAV_ARGON2_METHOD(Argon2_RandomBytes);
ZAV_ARGON2_METHOD(Argon2_Cleanse);
ZAV_ARGON2_METHOD(Argon2_CtEq);
ZAV_ARGON2_METHOD(Argon2_HmacSha1);
ZAV_ARGON2_METHOD(Argon2_HmacSha256);
ZAV_ARGON2_METHOD(Argon2_HmacSha512);
ZAV_ARGON2_METHOD(Argon2_HmacSha256Buf);
ZAV_ARGON2_METHOD(Argon2_Pbkdf2Sha1);
ZAV_ARGON2_METHOD(Argon2_HkdfSha256);
ZAV_ARGON2_METHOD(Argon2_DeriveKEK);
ZAV_ARGON2_METHOD(Argon2_Wrap);
ZAV_ARGON2_METHOD(Argon2_Unwrap);
ZAV_ARGON2_METHOD(Argon2_X25519Keygen);
ZAV_ARGON2_METHOD(Argon2_X25519Public);
ZAV_ARGON2_METHOD(Argon2_X25519Shared);
ZAV_ARGON2_METHOD(Argon2_X25519SharedBuf);
ZAV_ARGON2_METHOD(Argon2_Seal);
ZAV_ARGON2_METHOD(Argon2_Open);
ZAV_ARGON2_METHOD(Argon2_TotpCode);
ZAV_ARGON2_METHOD(Argon2_Base32Encode);
ZAV_ARGON2_METHOD(Argon2_Base32Decode);
ZAV_ARGON2_METHOD(Argon2_AndotpEncrypt);
ZAV_ARGON2_METHOD(Argon2_AndotpDecrypt);
ZAV_ARGON2_METHOD(Argon2_AndotpDecryptOld);
ZAV_ARGON2_METHOD(Argon2_RsaSha256SignBuf);
ZAV_ARGON2_METHOD(Argon2_RsaVerifySha256Buf);
ZAV_ARGON2_METHOD(Argon2_RsaKeygen);
ZAV_ARGON2_METHOD(Argon2_AesCbc256);
ZAV_ARGON2_METHOD(Argon2_MlKem768Keygen);
ZAV_ARGON2_METHOD(Argon2_MlKem768KeygenSeed);
ZAV_ARGON2_METHOD(Argon2_MlKem768Encaps);
ZAV_ARGON2_METHOD(Argon2_MlKem768Decaps);
ZAV_ARGON2_METHOD(Argon2_MlDsa65Keygen);
ZAV_ARGON2_METHOD(Argon2_MlDsa65KeygenSeed);
ZAV_ARGON2_METHOD(Argon2_MlDsa65Sign);
ZAV_ARGON2_METHOD(Argon2_MlDsa65Verify);

constexpr uint64_t kArgon2MethodCount = 40;
// The signature text of method number (from 1 in the table's order); null
// outside the table.
const char* Argon2MethodLine(uint64_t number);
// Tests only: the library's support of ML-KEM and ML-DSA is asked anew
// by the next call that passes its argument checks.
void PqcSupportResetForTest();

}  // namespace zav::crypto_detail
