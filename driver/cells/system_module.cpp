// The start of the module of the system built-ins (engine services and the
// general library) and its small operations that belong to no built-in
// family: the module's process-wide lists start empty, and the SHA-1 of a
// text as hexadecimal text. The numbering of the registration tables is in
// builtin_tables.cpp, the external-variable read in the executive.
#include "driver/cells/builtin_cells.h"

#include "crypto/crypto.h"
#include "driver/driver.h"
#include "text/text.h"

namespace zav {

SystemModuleState g_SystemModule{};

}  // namespace zav

using namespace zav;

extern "C" {

// The language list, the permanent values and the pending thread start
// begin empty; the built-ins that own them fill them.
void SystemModuleInit() { g_SystemModule = SystemModuleState{}; }

// 40 lowercase hexadecimal digits, high half first; no NUL after them.
void Sha1HexOfText(const char* text, char* out) {
  static constexpr char kHex[] = "0123456789abcdef";
  constexpr uint64_t kSha1Bytes = 20;
  uint8_t digest[kSha1Bytes];
  (void)Sha1Digest(text, static_cast<uint64_t>(g_StrUtil.StrLen(text)), digest);
  for (uint64_t i = 0; i < kSha1Bytes; ++i) {
    out[2 * i] = kHex[digest[i] >> 4];
    out[2 * i + 1] = kHex[digest[i] & 0xF];
  }
}

}  // extern "C"
