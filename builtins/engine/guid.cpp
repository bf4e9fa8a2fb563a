// The GUID digest: SHA-1 over an 80-byte mix of a draw seeded from the
// caller's name, a draw seeded from file-system counters and the boot-time
// clock, the local time, a process-wide call counter and 16 bytes of the
// host's entropy. Uniqueness rests on the counter and the entropy words.
#include <cstring>

#include "builtins/engine/engine_services.h"
#include "builtins/math/math_builtins.h"
#include "crypto/crypto.h"
#include "memory/memory.h"
#include "platform/platform.h"
#include "text/text.h"

using namespace zav;

extern "C" {

volatile uint64_t g_GuidCounter = 0;
int64_t (*volatile g_GuidEntropy)(void* buffer, uint64_t length, uint32_t flags) = platform_getrandom;

uint8_t* GuidDigest(uint8_t* out, const char* name) {
  uint64_t mix[10] = {};
  TimeParts now{};
  LocalTimeParts(&now);
  // S1: the sum of the first c bytes of the name, c its length in characters.
  uint32_t s1 = 0;
  const int64_t characters = g_StrUtil.StrLenU(name);
  for (int64_t i = 0; i < characters; ++i) s1 += static_cast<uint8_t>(name[i]);
  auto* gen = static_cast<RandGen*>(AllocSFill(sizeof(RandGen), 0));
  if (gen != nullptr) {
    MtRandInit(gen);
    MtRandSeed(gen, s1);
    mix[0] = static_cast<uint32_t>(MtRandNext(gen));
  }
  int64_t bootSeconds = 0;
  uint64_t blocks = 0, freeNodes = 0;
  (void)platform_boottime_seconds(&bootSeconds);
  (void)platform_fs_counts("/", &blocks, &freeNodes);
  const uint32_t s2 = static_cast<uint32_t>(static_cast<uint32_t>(blocks) + static_cast<uint32_t>(freeNodes) +
                                            static_cast<uint64_t>(bootSeconds));
  if (gen != nullptr) {
    MtRandSeed(gen, s2);
    const double unit = static_cast<double>(static_cast<uint32_t>(MtRandNext(gen))) / 4294967295.0;
    std::memcpy(&mix[1], &unit, 8);
  }
  mix[3] = static_cast<uint64_t>(now.day) + now.hour * 16u + now.minute * 256u + now.second * 4096u +
           now.month * 65536u;
  mix[4] = static_cast<uint64_t>(s2) * static_cast<uint64_t>(now.year);
  mix[5] = __sync_fetch_and_add(&g_GuidCounter, 1);
  if (g_GuidEntropy(&mix[6], 16, 0) != 16) mix[6] = mix[7] = 0;
  (void)Ssl_SHA1(mix, sizeof mix, out);
  if (gen != nullptr) RandGenFree(gen);
  return out;
}

}  // extern "C"
