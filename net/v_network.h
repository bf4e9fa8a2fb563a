// The script class V_Network: its object record with the lists of the
// host's interfaces and local addresses, the constructor, the routines its
// methods share and its 19-row method table.
#pragma once

#include <cstdint>

#include "net/method_entry.h"

namespace zav::net {

// One entry of the interface list; zero-filled when it is appended.
struct NetInterfaceInfo {
  char Name[256];
  char Ip[16];
  char Netmask[16];
  char Mac[18];          // "%02x:%02x:%02x:%02x:%02x:%02x", empty when unknown
  uint8_t pad[6];
  int64_t IsUp;
  int64_t IsLoopback;
};
static_assert(sizeof(NetInterfaceInfo) == 328);

// One entry of the local-address list: a dotted IPv4 text.
struct LocalAddressText {
  char text[16];
};

// The native record of a V_Network object (one page, never released).
struct VNetworkRecord {
  LocalAddressText* LocalAddrList;
  uint64_t LocalAddrCount;
  uint64_t LocalAddrCapacity;
  NetInterfaceInfo* InterfaceList;
  uint64_t InterfaceCount;
  uint64_t InterfaceCapacity;
  const char* LastError;  // "Failed to get interface addresses" after a failed enumeration
};
static_assert(sizeof(VNetworkRecord) == 56);

inline constexpr const char* kRouteFile = "/proc/net/route";

uint64_t VNetworkConstruct();
// Writes a non-empty text into a script string variable through the host;
// the bytes written, 0 when nothing was (empty text, no buffer).
uint64_t SetScriptString(uint64_t* var, const char* text);
// Copies at most capacity - 1 bytes and always ends with a NUL; null is empty.
void CopyBounded(char* destination, uint64_t capacity, const char* source);
// The host part before the last colon (a new block of the C library, the
// caller frees it) and the atoi of the rest; 0 when out of memory.
int64_t SplitHostPort(const char* text, char** host, int64_t* port);
int64_t IsIPv4Text(const char* text);
int64_t IsIPv6Text(const char* text);
void FormatSockAddr(const void* address, char* out, uint64_t capacity);
void ReadDefaultGateway(char* out, uint64_t capacity);
int64_t CanBindPort(int64_t port, int64_t tcp);
void ResolveIPv4(const char* host, char* out, uint64_t capacity);
void ReadHostName(char* out, uint64_t capacity);
int64_t EnumerateInterfaces(VNetworkRecord* n);
int64_t CollectLocalAddresses(VNetworkRecord* n);
int64_t IsLocalAddressText(VNetworkRecord* n, const char* text);

inline constexpr int kVNetworkMethodCount = 19;
extern const HostMethodRow kVNetworkMethods[kVNetworkMethodCount + 1];

}  // namespace zav::net
