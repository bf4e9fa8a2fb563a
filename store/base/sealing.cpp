// Sealed pages: the body of a page under AES-256-CBC with a check value,
// its header left readable; and the header page of an encrypted store.
#include "crypto/crypto.h"
#include "memory/memory.h"
#include "store/base/gates.h"
#include "store/base/store_internal.h"

namespace zav {

using namespace store_detail;

// Turns a plain cached page into its sealed disk image and back, and writes the store's header
// page. SealedWrite builds the image in ScratchPage: fresh random bytes go in at byte 60, the body
// from the rounded header length up to byte 4064 goes through CBC, and the check value lands at
// byte 28. OpenSealedPage walks the same layout backwards, from RawImage into Buffer. Both must
// get the same lengths from the page type, PageFormat and ListHeaderSize, or a written page would
// not open again.
thread_local int64_t UlmarPageCheckFailed = 0;

namespace store_detail {

// One AES-256 pass without padding: CBC (encrypt or decrypt) or CTR; 1 on
// success.
int64_t AesPass(void* cipher, int encrypt, const uint8_t* key, const uint8_t* iv, const uint8_t* in,
                uint8_t* out, uint64_t n) {
  void* ctx = Ssl_EVP_CIPHER_CTX_new();
  if (ctx == nullptr) return 0;
  int length = 0;
  int tail = 0;
  bool ok;
  if (encrypt != 0) {
    // With padding off the output is as long as the input, so for CBC n must be a multiple of 16
    // or the final call fails. The chain stops at the first failing call; the context is freed
    // below either way.
    ok = Ssl_EVP_EncryptInit_ex(ctx, cipher, nullptr, key, iv) == 1 &&
         Ssl_EVP_CIPHER_CTX_set_padding(ctx, 0) == 1 &&
         Ssl_EVP_EncryptUpdate(ctx, out, &length, in, n) == 1 &&
         Ssl_EVP_EncryptFinal_ex(ctx, out + length, &tail) == 1;
  } else {
    ok = Ssl_EVP_DecryptInit_ex(ctx, cipher, nullptr, key, iv) == 1 &&
         Ssl_EVP_CIPHER_CTX_set_padding(ctx, 0) == 1 &&
         Ssl_EVP_DecryptUpdate(ctx, out, &length, in, n) == 1 &&
         Ssl_EVP_DecryptFinal_ex(ctx, out + length, &tail) == 1;
  }
  Ssl_EVP_CIPHER_CTX_free(ctx);
  return ok && static_cast<uint64_t>(length + tail) == n ? 1 : 0;
}

}  // namespace store_detail

namespace {

// Different labels give the check value and the gap cipher separate keys from one page key. The
// arrays have room for a terminator, but DeriveKey hashes just the 16 label bytes.
constexpr char kMacLabel[17] = "ZAVPAGEMACLABEL1";
constexpr char kGapLabel[17] = "ZAVPAGEGAPLABEL1";
constexpr uint64_t kTailBytes = 32;

void CopyBytes(void* to, const void* from, uint64_t n) {
  auto* d = static_cast<uint8_t*>(to);
  const auto* f = static_cast<const uint8_t*>(from);
  for (uint64_t i = 0; i < n; ++i) d[i] = f[i];
}

// 0 when the bytes agree; every byte is looked at whatever differs first.
int DiffBytes(const uint8_t* a, const uint8_t* b, uint64_t n) {
  uint8_t acc = 0;
  for (uint64_t i = 0; i < n; ++i) acc = static_cast<uint8_t>(acc | (a[i] ^ b[i]));
  return acc;
}

// The key K followed by a label, hashed.
void DeriveKey(const uint8_t* k, const char* label, uint8_t* out) {
  uint8_t material[48];
  CopyBytes(material, k, 32);
  CopyBytes(material + 32, label, 16);
  (void)Sha256Digest(material, sizeof material, out);
  // The buffer held a copy of the page key, so it is wiped before the stack is reused.
  platform_memset(material, 0, sizeof material);
}

}  // namespace

// Gives -1 for types 1 to 3 and 0 for block pages and unknown types; the sealing and opening code
// takes either as "no sealed form". The tail is also set for an unknown type, but not when the
// result is -1.
int64_t SealedHeaderLength(const uint8_t* page, uint64_t listHeaderSize, uint64_t* tail) {
  const uint8_t type = page[0];
  if (type >= 1 && type <= 3) return -1;
  if (type == kPageBlock) {
    if (tail != nullptr) *tail = 0;
    return 0;
  }
  if (tail != nullptr) *tail = kTailBytes;
  uint64_t c = 0;
  switch (type) {
    case kPageFree: c = 108; break;
    case kPageObjectFirst: c = 146; break;
    case kPageList: c = listHeaderSize; break;
    case kPageObjectNext: c = 114; break;
    case kPageIndex: c = 116; break;
    default: return 0;
  }
  // Rounded up to 32 so that the body, 4064 minus this length, stays a multiple of the cipher
  // block: 146 gives 160 and a body of 3904 bytes, 108 gives 128.
  return static_cast<int64_t>((c + 31) / 32 * 32);
}

// The header length before rounding, which PageFormat 2 uses to leave fewer bytes readable. For an
// object's first page h is 160 and the result 146, so the 14 bytes between are the gap that
// CipherPageGap handles.
int64_t ClearHeaderLength(uint8_t type, int64_t h, uint64_t listHeaderSize) {
  int64_t c = 0;
  switch (type) {
    case kPageFree: c = 108; break;
    case kPageObjectFirst: c = 146; break;
    case kPageList: c = static_cast<int64_t>(listHeaderSize); break;
    case kPageObjectNext: c = 114; break;
    case kPageIndex: c = 116; break;
    default: return h;
  }
  // The result never exceeds a positive h, so a caller can subtract it from h without wrapping.
  if (h <= 0 || c <= 0 || h < c) return h;
  return c;
}

// Hashes a and then b as one run of bytes under the derived check key. The out buffer needs room
// for 32 bytes, and its content counts only when the result is 1.
int64_t ComputePageMac(const uint8_t* k, const uint8_t* a, uint64_t la, const uint8_t* b,
                       uint64_t lb, uint8_t* out) {
  uint8_t macKey[32];
  DeriveKey(k, kMacLabel, macKey);
  void* ctx = Ssl_HMAC_CTX_new();
  uint32_t length = 0;
  const bool ok = ctx != nullptr && Ssl_HMAC_Init_ex(ctx, macKey, 32, Ssl_EVP_sha256(), nullptr) == 1 &&
                  Ssl_HMAC_Update(ctx, a, la) == 1 && Ssl_HMAC_Update(ctx, b, lb) == 1 &&
                  Ssl_HMAC_Final(ctx, out, &length) == 1 && length == 32;
  if (ctx != nullptr) Ssl_HMAC_CTX_free(ctx);
  platform_memset(macKey, 0, sizeof macKey);
  return ok ? 1 : 0;
}

// CTR mode applies the same key stream in both directions, so sealing and opening both call this
// with the encrypt pass. An empty gap counts as success and leaves out untouched.
int64_t CipherPageGap(const uint8_t* k, const uint8_t* counter, const uint8_t* in, uint8_t* out,
                      int64_t n) {
  if (n < 1) return 1;
  uint8_t gapKey[32];
  DeriveKey(k, kGapLabel, gapKey);
  const int64_t ok = AesPass(Ssl_EVP_aes_256_ctr(), 1, gapKey, counter, in, out, static_cast<uint64_t>(n));
  platform_memset(gapKey, 0, sizeof gapKey);
  return ok;
}

// Seals into ScratchPage, so the cached page stays plain and usable after the write. The context
// must point at the 32-byte page key.
int64_t TUlmarLL::SealedWrite(PageCacheEntry* e, uint64_t adr, void* context, int sync) {
  uint8_t* p = e->Buffer;
  uint8_t* s = ScratchPage;
  const auto* k = static_cast<const uint8_t*>(context);
  const int64_t h = SealedHeaderLength(p, ListHeaderSize, nullptr);
  if (h <= 0) return FailQuiet(kUlmarBadArgument);  // no sealed form for this page type
  const uint64_t hu = static_cast<uint64_t>(h);
  // The flags, key and check bytes are saved because they change before the cipher work, which can
  // fail; the failure branch puts all three back.
  const uint8_t oldFlags = p[1];
  void* const oldKey = e->KeyCtx;
  uint8_t oldMac[32];
  CopyBytes(oldMac, p + 28, 32);
  // Taken over the plain body. PageFormat 0 stores this digest as the check value; formats 1 and 2
  // overwrite it in the image with the keyed one, while the cached page keeps the digest.
  uint8_t digest[32];
  (void)Sha256Digest(p + hu, kStorePageBytes - hu, digest);
  p[1] = static_cast<uint8_t>(p[1] | kPageFlagEncrypted);
  e->KeyCtx = context;
  CopyBytes(p + 28, digest, 32);
  // Copied after the flag and digest are set, so the image carries both.
  CopyBytes(s, p, kStorePageBytes);
  const uint64_t c = PageFormat == 2 ? static_cast<uint64_t>(ClearHeaderLength(p[0], h, ListHeaderSize)) : hu;
  // The random bytes must be in place first, since both cipher passes start from them and the
  // reader finds them in the clear at byte 60.
  bool ok = RandomBytes(s + 60, 32) == 1 &&
            AesPass(Ssl_EVP_aes_256_cbc(), 1, k, s + 60, p + hu, s + hu, 4064 - hu) == 1 &&
            (c >= hu || CipherPageGap(k, s + 60, p + c, s + c, static_cast<int64_t>(hu - c)) == 1);
  // Computed last because it covers the random bytes and the encrypted bytes, gap included, as
  // they will lie on disk.
  if (ok && (PageFormat == 1 || PageFormat == 2)) {
    ok = ComputePageMac(k, s + 60, 32, s + c, 4064 - c, s + 28) == 1;
  }
  if (!ok) {
    p[1] = oldFlags;
    e->KeyCtx = oldKey;
    CopyBytes(p + 28, oldMac, 32);
    return Fail(kUlmarSystemError, __LINE__);
  }
  // The opened flag describes the copy in memory, so the disk image goes out without it.
  s[1] = static_cast<uint8_t>(s[1] & ~kPageFlagOpened);
  const int64_t status = sync != 0 ? WriteRawPagesSync(this, adr, s, 1) : WriteRawPages(this, adr, s, 1);
  if (status != kUlmarOk) (void)Fail(status, __LINE__);
  p[1] = static_cast<uint8_t>(p[1] | kPageFlagOpened);
  return status;
}

int64_t TUlmarLL::OpenSealedPage(PageCacheEntry* e, void* context) {
  const auto* k = static_cast<const uint8_t*>(context);
  uint8_t* r = e->RawImage;
  // Records whether this call took the buffer: a failure releases just that one and leaves a
  // buffer the entry already had.
  bool took = false;
  auto fail = [&]() -> int64_t {
    if (took) {
      WipeAndReleasePages(e->Buffer, 1);
      e->Buffer = nullptr;
    }
    UlmarPageCheckFailed = 1;
    return FailQuiet(kUlmarCheckFailed);
  };
  if (r == nullptr) return fail();
  if (e->Buffer == nullptr) {
    e->Buffer = TakePages(1);
    if (e->Buffer == nullptr) return FailQuiet(kUlmarNoMemory);
    took = true;
  }
  uint8_t* p = e->Buffer;
  const int64_t h = SealedHeaderLength(r, ListHeaderSize, nullptr);
  if (h <= 0) return fail();
  const uint64_t hu = static_cast<uint64_t>(h);
  const uint64_t c = PageFormat == 2 ? static_cast<uint64_t>(ClearHeaderLength(r[0], h, ListHeaderSize)) : hu;
  // Formats 1 and 2 check the stored bytes before decrypting, so a wrong key or a changed covered
  // byte is refused early. Format 0 can compare its digest only after decryption.
  if (PageFormat == 1 || PageFormat == 2) {
    uint8_t mac[32];
    if (ComputePageMac(k, r + 60, 32, r + c, 4064 - c, mac) != 1 ||
        DiffBytes(mac, r + 28, 32) != 0) {
      return fail();
    }
  }
  if (AesPass(Ssl_EVP_aes_256_cbc(), 0, k, r + 60, r + hu, p + hu, 4064 - hu) != 1) return fail();
  if (PageFormat == 0) {
    uint8_t digest[32];
    (void)Sha256Digest(p + hu, kStorePageBytes - hu, digest);
    if (DiffBytes(digest, r + 28, 32) != 0) return fail();
  }
  e->KeyCtx = context;
  // Just the readable c bytes are copied; with format 2 the gap up to hu is still encrypted in the
  // raw image and is decrypted next.
  CopyBytes(p, r, c);
  if (c < hu && CipherPageGap(k, r + 60, r + c, p + c, static_cast<int64_t>(hu - c)) != 1) {
    e->KeyCtx = nullptr;
    return fail();
  }
  p[1] = static_cast<uint8_t>(p[1] | kPageFlagOpened);
  return kUlmarOk;
}

// A kept value of 1 picks the plain raw write instead of the ordered one. The pages count matters
// just for an unencrypted store; an encrypted one writes a single page.
int64_t TUlmarLL::WriteHeaderPage(uint64_t pages, int64_t kept) {
  if (HeaderBuf == nullptr) return FailQuiet(kUlmarNotCached);
  auto write = [&](const uint8_t* image, uint64_t n) {
    return kept == 1 ? WriteRawPages(this, 0, image, n) : WriteRawPagesOrdered(this, 0, image, n);
  };
  if (EncMode != 1) return write(HeaderBuf, pages);
  // With a key block, encryption stops at its offset, and the tag and salt are then put into the
  // page unencrypted.
  const uint64_t sealed = bKeyBlock == 1 ? kStoreKeyBlockOffset : kStorePageBytes;
  uint8_t* page = TakePages(1);
  if (page == nullptr) return FailQuiet(kUlmarNoMemory);
  if (HeaderCipher(1, HeaderKey, HeaderBuf, page, sealed) != 1) {
    WipeAndReleasePages(page, 1);
    return FailQuiet(kUlmarSystemError);
  }
  if (bKeyBlock == 1) {
    auto* block = reinterpret_cast<StoreKeyBlock*>(page + kStoreKeyBlockOffset);
    StrUtil.MemCopy(block->Tag, kStoreKeyTag, sizeof block->Tag);
    StrUtil.MemCopy(block->Salt, Salt, sizeof block->Salt);
  }
  const int64_t status = write(page, 1);
  WipeAndReleasePages(page, 1);
  return status;
}

}  // namespace zav
