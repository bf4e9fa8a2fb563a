// The TCP probe: whether a server accepts connections at a host and port,
// found by one connection opened with a time limit and closed at once.
#include "builtins/string_args.h"
#include "builtins/system/system_builtins.h"
#include "platform/platform.h"
#include "text/text.h"

using namespace zav;
using namespace zav::strings;

namespace {

constexpr uint64_t kHostBytes = 256;
constexpr int32_t kDefaultTimeoutMs = 1000;

}  // namespace

extern "C" {

ZAV_ENTRY int64_t Bi_TcpProbe(uint64_t* const* args, int64_t, uint64_t* result) {
  SetResultInt(result, 0);
  const StringSlot* address = StrArg(args, 0);
  if (StrEmpty(address)) return 0;
  const char* text = StrText(address);
  const uint64_t n = SlotLength(address);
  uint64_t colon = 0;
  while (colon < n && text[colon] != ':') ++colon;
  if (colon == n || colon == 0 || colon >= kHostBytes) return 0;
  char host[kHostBytes];
  CopyBytes(host, text, colon);
  host[colon] = 0;
  uint64_t port = 0;
  for (uint64_t i = colon + 1; i < n && text[i] >= '0' && text[i] <= '9' && port <= 65535; ++i)
    port = port * 10 + static_cast<uint64_t>(text[i] - '0');
  if (port < 1 || port > 65535) return 0;
  int32_t timeout = static_cast<int32_t>(static_cast<uint32_t>(WordArg(args, 1)));
  if (timeout <= 0) timeout = kDefaultTimeoutMs;
  SetResultInt(result, platform_tcp_probe(host, static_cast<uint16_t>(port), timeout));
  return 0;
}

}  // extern "C"
