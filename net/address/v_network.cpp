// V_Network, the library's toolbox of addresses and host facts: parsing,
// testing, formatting and resolving addresses, the default gateway, port
// probes, the host name, and the lists of the host's interfaces and local
// addresses that each object keeps. It owns no connection; every method
// runs on the calling thread and keeps no socket open.
#include <cstdlib>
#include <cstring>

#include "exec/values.h"
#include "net/detail/net_internal.h"
#include "net/detail/server_internal.h"
#include "net/v_network.h"
#include "platform/files.h"

namespace zav::net {

namespace {

constexpr uint64_t kVersion = 1;

// Two hops lead to the record: the call's third word points at a block of words, and the third
// word of that block is the record's address. Neither pointer is tested, so this is only for calls
// made on a constructed object.
VNetworkRecord* NetOf(const uint64_t* call) {
  return reinterpret_cast<VNetworkRecord*>(reinterpret_cast<const uint64_t*>(call[2])[2]);
}
// The text of a string argument; a variable without text is empty.
const char* TextArg(const uint64_t* call, int n) {
  // Word 1 of a string variable is the pointer to its text and word 0 the length, the layout
  // SetScriptString writes. A missing argument is treated like one without text, so callers never
  // see a null pointer.
  const uint64_t* var = StringArg(call, n);
  return var != nullptr && var[1] != 0 ? reinterpret_cast<const char*>(var[1]) : "";
}
// Argument n lies at word 3 + n of the call, so argument 2 is call[5]. The word is the address of
// the script's own variable, which is what lets SetScriptString change it.
uint64_t* StringOut(const uint64_t* call, int n) { return reinterpret_cast<uint64_t*>(call[3 + n]); }
// Only the low 32 bits count, read as signed: 0xFFFFFFFF becomes -1, which the range tests of the
// callers turn away. LoadWordAt copies the word because an argument may lie misaligned.
int32_t Index(const uint64_t* call) { return static_cast<int32_t>(static_cast<uint32_t>(LoadWordAt(IntArg(call, 1)))); }

void DottedText(const uint8_t a[4], char out[16]) {
  uint32_t word;
  std::memcpy(&word, a, 4);
  platform_inet_text(word, out);
}

// Room for one more entry of entry bytes: 1, or 0 when it could not grow.
int GrowArray(void** array, uint64_t* capacity, uint64_t count, uint64_t entry) {
  if (count < *capacity) return 1;
  // Capacity goes 0, 8, 16, 32 and so on, counted in entries and not in bytes.
  const uint64_t wanted = *capacity == 0 ? 8 : *capacity * 2;
  void* grown = platform_realloc(*array, wanted * entry);
  // The caller's array and capacity are written only after the growth succeeded, so a failure
  // leaves the list usable as it stood.
  if (grown == nullptr) return 0;
  *array = grown;
  *capacity = wanted;
  return 1;
}

// The pointer returned is good only until the next entry is added, since growing may move the
// whole array.
NetInterfaceInfo* AddInterfaceRecord(VNetworkRecord* n) {
  if (GrowArray(reinterpret_cast<void**>(&n->InterfaceList), &n->InterfaceCapacity, n->InterfaceCount,
                sizeof(NetInterfaceInfo)) == 0)
    return nullptr;
  NetInterfaceInfo* e = &n->InterfaceList[n->InterfaceCount++];
  // Slots are used again by later enumerations. Without the clearing, an interface that has no
  // netmask or hardware address would show those of the entry that lay here before.
  std::memset(e, 0, sizeof *e);
  return e;
}

void AddLocalAddress(VNetworkRecord* n, const char* text) {
  if (GrowArray(reinterpret_cast<void**>(&n->LocalAddrList), &n->LocalAddrCapacity, n->LocalAddrCount,
                sizeof(LocalAddressText)) == 0)
    return;
  CopyBounded(n->LocalAddrList[n->LocalAddrCount++].text, sizeof(LocalAddressText), text);
}

void OnInterface(void* user, const PlatformIfAddr* entry) {
  auto* n = static_cast<VNetworkRecord*>(user);
  NetInterfaceInfo* e = AddInterfaceRecord(n);
  // An entry that finds no room is dropped and the enumeration goes on, so the count may come out
  // lower than the number of interfaces.
  if (e == nullptr) return;
  CopyBounded(e->Name, sizeof e->Name, entry->name);
  DottedText(entry->address, e->Ip);
  if (entry->has_netmask != 0) DottedText(entry->netmask, e->Netmask);
  e->IsUp = entry->up != 0 ? 1 : 0;
  e->IsLoopback = entry->loopback != 0 ? 1 : 0;
  uint8_t mac[6];
  // When the lookup fails, Mac keeps the empty text that the clearing in AddInterfaceRecord gave
  // it.
  if (platform_hardware_address(e->Name, mac) == 0)
    (void)platform_snprintf(e->Mac, sizeof e->Mac, "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2], mac[3],
                            mac[4], mac[5]);
}

void OnLocalAddress(void* user, const PlatformIfAddr* entry) {
  char text[16];
  DottedText(entry->address, text);
  if (std::strcmp(text, "127.0.0.1") != 0) AddLocalAddress(static_cast<VNetworkRecord*>(user), text);
}

// LastError keeps a pointer and not a copy, so the text has to live as long as the program.
const char kEnumerationFailed[] = "Failed to get interface addresses";

}  // namespace

// Capacity includes the terminator and must be at least 1, because capacity - 1 would wrap at 0.
// With capacity 16 a text of 20 characters is cut to 15 and the terminator goes to index 15. A
// null source counts as empty.
void CopyBounded(char* destination, uint64_t capacity, const char* source) {
  if (source == nullptr) source = "";
  uint64_t n = std::strlen(source);
  if (n >= capacity) n = capacity - 1;
  std::memcpy(destination, source, n);
  destination[n] = '\0';
}

// Returns the length stored, or 0 when nothing was. Empty text returns before the variable is
// touched, so the methods that hand back "" on failure leave the script's old string in place.
uint64_t SetScriptString(uint64_t* var, const char* text) {
  if (var == nullptr) return 0;
  const uint64_t n = std::strlen(text);
  if (n == 0) return 0;
  // The host's allocator is given the address of the text pointer and fills it in itself. Its
  // return value is ignored; the test of var[1] below judges both ways of allocating.
  if (g_VnHost.alloc_ch != 0) {
    (void)reinterpret_cast<char* (*)(uint64_t*, uint64_t)>(g_VnHost.alloc_ch)(&var[1], n + 1);
  } else {
    var[1] = reinterpret_cast<uint64_t>(platform_malloc(n + 1));
  }
  if (var[1] == 0) return 0;
  std::memcpy(reinterpret_cast<char*>(var[1]), text, n);
  reinterpret_cast<char*>(var[1])[n] = '\0';
  // The length leaves out the terminator and is set only once the text is in place.
  var[0] = n;
  return n;
}

uint64_t VNetworkConstruct() {
  auto* n = static_cast<VNetworkRecord*>(VnPgMemoryAlloc(1));
  if (n == nullptr) return 0;
  // Zero counts and capacities are the state GrowArray starts from, and make every index query
  // invalid until a list has been collected.
  std::memset(n, 0, sizeof *n);
  n->LastError = "";
  return reinterpret_cast<uint64_t>(n);
}

int64_t SplitHostPort(const char* text, char** host, int64_t* port) {
  const char* colon = std::strrchr(text, ':');
  const uint64_t n = colon != nullptr ? static_cast<uint64_t>(colon - text) : std::strlen(text);
  auto* copy = static_cast<char*>(platform_malloc(n + 1));
  if (copy == nullptr) return 0;
  std::memcpy(copy, text, n);
  copy[n] = '\0';
  *host = copy;
  *port = colon != nullptr ? std::atoi(colon + 1) : 0;
  return 1;
}

int64_t IsIPv4Text(const char* text) {
  uint8_t a[4];
  return platform_inet_pton4(text, a);
}

int64_t IsIPv6Text(const char* text) {
  uint8_t a[16];
  return platform_inet_pton6(text, a);
}

// Out is emptied first, so a null address or a family other than the two handled yields empty
// text. The address must otherwise point at a whole socket address of the family it names.
void FormatSockAddr(const void* address, char* out, uint64_t capacity) {
  out[0] = '\0';
  if (address == nullptr) return;
  const auto* b = static_cast<const uint8_t*>(address);
  uint16_t family;
  std::memcpy(&family, b, 2);
  // The port is stored high byte first: bytes 0x1F and 0x90 make 0x1F90, which is 8080.
  const unsigned port = (static_cast<unsigned>(b[2]) << 8) | b[3];
  char text[128];
  if (family == PLATFORM_AF_INET) {
    char dotted[16];
    DottedText(b + 4, dotted);
    (void)platform_snprintf(text, sizeof text, "%s:%d", dotted, static_cast<int>(port));
  } else if (family == PLATFORM_AF_INET6) {
    char v6[46];
    // The IPv6 address starts at byte 8, behind the port and the four bytes of flow information.
    // The brackets in the text keep its colons apart from the one before the port.
    platform_inet6_text(b + 8, v6);
    (void)platform_snprintf(text, sizeof text, "[%s]:%d", v6, static_cast<int>(port));
  } else {
    return;
  }
  CopyBounded(out, capacity, text);
}

void ReadDefaultGateway(char* out, uint64_t capacity) {
  out[0] = '\0';
  PlatformFile* f = platform_fopen(kRouteFile, "re");
  if (f == nullptr) return;
  char line[256];
  // The first line holds the column titles and is read only to be passed over.
  if (platform_fgets(line, sizeof line, f) == nullptr) {
    platform_fclose(f);
    return;
  }
  while (platform_fgets(line, sizeof line, f) != nullptr) {
    char name[32];
    unsigned long destination = 0, gateway = 0;
    if (platform_sscanf(line, "%31s %lx %lx", name, &destination, &gateway) != 3) continue;
    // Destination 0 marks the default route. The first such line wins, and no metric is compared.
    if (destination != 0) continue;
    // The column is the address word as it lies in memory, so no byte swap is made: on a
    // little-endian processor 0100A8C0 gives 192.168.0.1.
    const auto word = static_cast<uint32_t>(gateway);
    char dotted[16];
    platform_inet_text(word, dotted);
    platform_fclose(f);
    CopyBounded(out, capacity, dotted);
    return;
  }
  platform_fclose(f);
}

// The port is tested by really binding it on all local addresses. A socket that cannot be created
// also gives 0, the same answer as a port in use.
int64_t CanBindPort(int64_t port, int64_t tcp) {
  const int fd = platform_socket(PLATFORM_AF_INET, PLATFORM_SOCK_CLOEXEC | (tcp != 0 ? PLATFORM_SOCK_STREAM : PLATFORM_SOCK_DGRAM), 0);
  if (fd < 0) return 0;
  PlatformInetAddr a{};
  a.family = PLATFORM_AF_INET;
  // Swaps the two low bytes into network order: 8080 is 0x1F90 and is stored as 0x901F.
  a.port = static_cast<uint16_t>(((port & 0xFF) << 8) | ((port >> 8) & 0xFF));
  a.address = 0;
  const int one = 1;
  (void)platform_setsockopt(fd, PLATFORM_SOL_SOCKET, PLATFORM_SO_REUSEADDR, &one, sizeof one);
  // The answer holds for this moment only: the socket is closed right after, and another process
  // may take the port before the script does.
  const int64_t bound = platform_bind(fd, &a, sizeof a) == 0 ? 1 : 0;
  (void)platform_close(fd);
  return bound;
}

void ResolveIPv4(const char* host, char* out, uint64_t capacity) {
  out[0] = '\0';
  uint32_t first = 0;
  // Only one address is asked for, so a host with several is represented by the first one the
  // resolver gives.
  if (platform_resolve_ipv4(host, &first, 1) < 1) return;
  char dotted[16];
  platform_inet_text(first, dotted);
  CopyBounded(out, capacity, dotted);
}

void ReadHostName(char* out, uint64_t capacity) {
  out[0] = '\0';
  char name[256] = {};
  if (platform_gethostname(name, sizeof name) == 0) CopyBounded(out, capacity, name);
}

int64_t EnumerateInterfaces(VNetworkRecord* n) {
  // Only the count is reset; the array and its capacity stay for reuse. Indexes a script kept from
  // an earlier call now refer to the new entries.
  n->InterfaceCount = 0;
  if (platform_each_ipv4_interface(OnInterface, n) != 0) {
    n->LastError = kEnumerationFailed;
    return 0;
  }
  return static_cast<int64_t>(n->InterfaceCount);
}

int64_t CollectLocalAddresses(VNetworkRecord* n) {
  n->LocalAddrCount = 0;
  if (platform_each_ipv4_interface(OnLocalAddress, n) != 0) {
    n->LastError = kEnumerationFailed;
    return 0;
  }
  return static_cast<int64_t>(n->LocalAddrCount);
}

// Collects the list anew on every call, so it also replaces the entries that GetAddress reads.
int64_t IsLocalAddressText(VNetworkRecord* n, const char* text) {
  (void)CollectLocalAddresses(n);
  for (uint64_t i = 0; i < n->LocalAddrCount; ++i)
    if (std::strcmp(text, n->LocalAddrList[i].text) == 0) return 1;
  return std::strcmp(text, "127.0.0.1") == 0 || std::strcmp(text, "localhost") == 0 ? 1 : 0;
}

// ---- Methods ----------------------------------------------------------------------------------

void V_Network_GetVersion(uint64_t*, uint64_t, void* tc) { SetResult(tc, kVersion); }

void V_Network_ParseAddress(uint64_t* call, uint64_t, void* tc) {
  char* host = nullptr;
  int64_t port = 0;
  if (SplitHostPort(TextArg(call, 1), &host, &port) == 0) {
    SetResult(tc, 0);
    return;
  }
  (void)SetScriptString(StringOut(call, 2), host);
  int64_t* port_out = IntArg(call, 3);
  if (port_out != nullptr) *port_out = port;
  // The result says whether the host part is a dotted IPv4 address, not whether the split worked:
  // "example:80" sets both outputs and still gives 0. The host is freed only after this last use.
  SetResult(tc, IsIPv4Text(host));
  platform_free(host);
}

void V_Network_SockAddrToString(uint64_t* call, uint64_t, void*) {
  char text[128];
  // The integer argument carries the memory address of a socket address structure; the value 0
  // gives empty text.
  FormatSockAddr(reinterpret_cast<const void*>(*IntArg(call, 1)), text, sizeof text);
  (void)SetScriptString(StringOut(call, 2), text);
}

void V_Network_IsIPv4(uint64_t* call, uint64_t, void* tc) { SetResult(tc, IsIPv4Text(TextArg(call, 1))); }
void V_Network_IsIPv6(uint64_t* call, uint64_t, void* tc) { SetResult(tc, IsIPv6Text(TextArg(call, 1))); }

void V_Network_GetDefaultGateway(uint64_t* call, uint64_t, void*) {
  char text[16];
  ReadDefaultGateway(text, sizeof text);
  (void)SetScriptString(StringOut(call, 1), text);
}

void V_Network_IsPortAvailable(uint64_t* call, uint64_t, void* tc) {
  const int32_t port = static_cast<int32_t>(static_cast<uint32_t>(LoadWordAt(IntArg(call, 1))));
  // Any nonzero second argument asks for TCP, and 0 asks for UDP.
  SetResult(tc, CanBindPort(port, LoadWordAt(IntArg(call, 2)) != 0 ? 1 : 0));
}

void V_Network_ResolveHostname(uint64_t* call, uint64_t, void*) {
  char text[16];
  ResolveIPv4(TextArg(call, 1), text, sizeof text);
  (void)SetScriptString(StringOut(call, 2), text);
}

void V_Network_GetHostname(uint64_t* call, uint64_t, void*) {
  char text[128];
  ReadHostName(text, sizeof text);
  (void)SetScriptString(StringOut(call, 1), text);
}

void V_Network_GetNetworkInterfaces(uint64_t* call, uint64_t, void* tc) {
  SetResult(tc, EnumerateInterfaces(NetOf(call)));
}

void V_Network_GetLocalAddresses(uint64_t* call, uint64_t, void* tc) {
  SetResult(tc, CollectLocalAddresses(NetOf(call)));
}

void V_Network_IsAddressLocal(uint64_t* call, uint64_t, void* tc) {
  SetResult(tc, IsLocalAddressText(NetOf(call), TextArg(call, 1)));
}

namespace {

const NetInterfaceInfo* InterfaceAt(const uint64_t* call) {
  const VNetworkRecord* n = NetOf(call);
  const int32_t i = Index(call);
  // The sign is tested before the cast, since -1 would turn into a huge unsigned number. Before
  // GetNetworkInterfaces has run the count is 0, so every index gives null.
  return i >= 0 && static_cast<uint64_t>(i) < n->InterfaceCount ? &n->InterfaceList[i] : nullptr;
}

}  // namespace

// The text queries hand back one field of an entry; an invalid index leaves
// the script's string as it was.
#define INTERFACE_TEXT(method, field)                                  \
  void V_Network_##method(uint64_t* call, uint64_t, void*) {            \
    const NetInterfaceInfo* e = InterfaceAt(call);                      \
    (void)SetScriptString(StringOut(call, 2), e != nullptr ? e->field : ""); \
  }
INTERFACE_TEXT(GetInterfaceName, Name)
INTERFACE_TEXT(GetInterfaceIP, Ip)
INTERFACE_TEXT(GetInterfaceNetmask, Netmask)
INTERFACE_TEXT(GetInterfaceMAC, Mac)
#undef INTERFACE_TEXT

void V_Network_IsInterfaceUp(uint64_t* call, uint64_t, void* tc) {
  const NetInterfaceInfo* e = InterfaceAt(call);
  // 0 stands for an interface that is down and for an invalid index alike.
  SetResult(tc, e != nullptr && e->IsUp != 0 ? 1 : 0);
}

void V_Network_IsInterfaceLoopback(uint64_t* call, uint64_t, void* tc) {
  const NetInterfaceInfo* e = InterfaceAt(call);
  SetResult(tc, e != nullptr && e->IsLoopback != 0 ? 1 : 0);
}

void V_Network_GetAddress(uint64_t* call, uint64_t, void*) {
  const VNetworkRecord* n = NetOf(call);
  const int32_t i = Index(call);
  const bool valid = i >= 0 && static_cast<uint64_t>(i) < n->LocalAddrCount;
  (void)SetScriptString(StringOut(call, 2), valid ? n->LocalAddrList[i].text : "");
}

// Each row pairs a script signature with its function. The argument order in the text must match
// the numbers the function reads: GetAddress takes its index as argument 1 and its string as
// argument 2. The null row marks the end, and a new method needs kVNetworkMethodCount raised as
// well.
const HostMethodRow kVNetworkMethods[kVNetworkMethodCount + 1] = {
    VN_METHOD_ROW("int GetVersion", V_Network_GetVersion),
    VN_METHOD_ROW("int GetLocalAddresses", V_Network_GetLocalAddresses),
    VN_METHOD_ROW("int GetAddress int ptr string ptr", V_Network_GetAddress),
    VN_METHOD_ROW("int GetNetworkInterfaces", V_Network_GetNetworkInterfaces),
    VN_METHOD_ROW("int GetInterfaceName int ptr string ptr", V_Network_GetInterfaceName),
    VN_METHOD_ROW("int GetInterfaceIP int ptr string ptr", V_Network_GetInterfaceIP),
    VN_METHOD_ROW("int GetInterfaceNetmask int ptr string ptr", V_Network_GetInterfaceNetmask),
    VN_METHOD_ROW("int GetInterfaceMAC int ptr string ptr", V_Network_GetInterfaceMAC),
    VN_METHOD_ROW("int IsInterfaceUp int ptr", V_Network_IsInterfaceUp),
    VN_METHOD_ROW("int IsInterfaceLoopback int ptr", V_Network_IsInterfaceLoopback),
    VN_METHOD_ROW("int GetHostname string ptr", V_Network_GetHostname),
    VN_METHOD_ROW("int ResolveHostname string ptr string ptr", V_Network_ResolveHostname),
    VN_METHOD_ROW("int IsAddressLocal string ptr", V_Network_IsAddressLocal),
    VN_METHOD_ROW("int IsPortAvailable int ptr int ptr", V_Network_IsPortAvailable),
    VN_METHOD_ROW("int GetDefaultGateway string ptr", V_Network_GetDefaultGateway),
    VN_METHOD_ROW("int IsIPv4 string ptr", V_Network_IsIPv4),
    VN_METHOD_ROW("int IsIPv6 string ptr", V_Network_IsIPv6),
    VN_METHOD_ROW("int SockAddrToString int ptr string ptr", V_Network_SockAddrToString),
    VN_METHOD_ROW("int ParseAddress string ptr string ptr int ptr", V_Network_ParseAddress),
    {nullptr, nullptr},
};

}  // namespace zav::net
