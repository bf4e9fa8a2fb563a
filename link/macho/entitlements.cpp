// The entitlements of a Mach-O image, in the two forms its code signature
// carries: an XML property list and its DER encoding. Each builder walks
// the same steps with or without an output buffer, so the measuring call
// of the layout and the writing call of the signature give the same
// length; only the two switches decide what is granted.
#include "link/link_io.h"
#include "link/macho/macho_state.h"

namespace zav::macho {

using namespace zav::link;

namespace {

constexpr const char* kXmlDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
constexpr const char* kDocumentType =
    "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
    "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">";
constexpr const char* kPlistOpen = "<plist version=\"1.0\"><dict>";
constexpr const char* kKeyOpen = "<key>";
constexpr const char* kKeyCloseTrue = "</key><true/>";
constexpr const char* kPlistClose = "</dict></plist>\n";

constexpr uint8_t kDerApplication16 = 0x70;  // [APPLICATION 16], constructed
constexpr uint8_t kDerContext16 = 0xB0;      // [16], constructed: the dictionary
constexpr uint8_t kDerSequence = 0x30;
constexpr uint8_t kDerUtf8String = 0x0C;
constexpr uint8_t kDerInteger = 0x02;
constexpr uint8_t kDerBoolean = 0x01;
constexpr uint8_t kDerTrue = 0xFF;

// allow-jit (index 0) and get-task-allow (index 1), always in this order,
// which is also the keys' byte order.
constexpr int64_t kEntitlementCount = 2;

}  // namespace

const char* EntitlementKey(int64_t index) {
  return index == 0 ? "com.apple.security.cs.allow-jit" : "com.apple.security.get-task-allow";
}

int64_t EntitlementGranted(int64_t index) {
  const int32_t flag = index == 0 ? g_MachOSettings.jit : g_MachOSettings.debug;
  return flag != 0 ? 1 : 0;
}

uint64_t AppendEntitlementText(uint8_t* buffer, uint64_t position, const char* text) {
  const uint64_t n = LinkStrLen(text);
  if (buffer != nullptr) LinkMemCpy(buffer + position, text, n);
  return position + n;
}

uint64_t EntitlementsText(uint8_t* buffer) {
  uint64_t p = AppendEntitlementText(buffer, 0, kXmlDeclaration);
  p = AppendEntitlementText(buffer, p, kDocumentType);
  p = AppendEntitlementText(buffer, p, kPlistOpen);
  for (int64_t index = 0; index < kEntitlementCount; ++index) {
    if (EntitlementGranted(index) == 0) continue;
    p = AppendEntitlementText(buffer, p, kKeyOpen);
    p = AppendEntitlementText(buffer, p, EntitlementKey(index));
    p = AppendEntitlementText(buffer, p, kKeyCloseTrue);
  }
  return AppendEntitlementText(buffer, p, kPlistClose);
}

// Every length fits the short form: both keys granted make 78 bytes of
// dictionary entries.
uint64_t EntitlementsDer(uint8_t* buffer) {
  uint64_t entries = 0;
  for (int64_t index = 0; index < kEntitlementCount; ++index) {
    if (EntitlementGranted(index) != 0) entries += LinkStrLen(EntitlementKey(index)) + 7;
  }
  if (buffer == nullptr) return 7 + entries;
  const uint8_t head[7] = {kDerApplication16, static_cast<uint8_t>(5 + entries), kDerInteger, 1, 1,
                           kDerContext16, static_cast<uint8_t>(entries)};
  LinkMemCpy(buffer, head, sizeof head);
  uint64_t p = sizeof head;
  for (int64_t index = 0; index < kEntitlementCount; ++index) {
    if (EntitlementGranted(index) == 0) continue;
    const char* key = EntitlementKey(index);
    const uint64_t k = LinkStrLen(key);
    buffer[p++] = kDerSequence;
    buffer[p++] = static_cast<uint8_t>(k + 5);
    buffer[p++] = kDerUtf8String;
    buffer[p++] = static_cast<uint8_t>(k);
    LinkMemCpy(buffer + p, key, k);
    p += k;
    buffer[p++] = kDerBoolean;
    buffer[p++] = 1;
    buffer[p++] = kDerTrue;
  }
  return p;
}

}  // namespace zav::macho
