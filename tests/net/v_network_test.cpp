// V_Network's shared routines and the methods whose cases a script cannot
// set up: socket-address records, the growth of the interface list, the
// string hand-back and the port probe.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "net/net.h"

namespace {

using namespace zav::net;

TEST(VNetwork, SocketAddressRecordsAsText) {
  sockaddr_in v4{};
  v4.sin_family = AF_INET;
  v4.sin_port = htons(8080);
  ASSERT_EQ(inet_pton(AF_INET, "10.1.2.3", &v4.sin_addr), 1);
  char out[128];
  FormatSockAddr(&v4, out, sizeof out);
  EXPECT_STREQ(out, "10.1.2.3:8080");
  sockaddr_in6 v6{};
  v6.sin6_family = AF_INET6;
  v6.sin6_port = htons(443);
  ASSERT_EQ(inet_pton(AF_INET6, "2001:db8::1", &v6.sin6_addr), 1);
  FormatSockAddr(&v6, out, sizeof out);
  EXPECT_STREQ(out, "[2001:db8::1]:443");
  {
    // The first two bytes sit where a socket address keeps its family and read as 1 on a
    // little-endian machine. That is neither AF_INET nor AF_INET6, so the formatter must write an
    // empty text over the IPv6 one still in the buffer.
    uint8_t other[16] = {1, 0};
    FormatSockAddr(other, out, sizeof out);
    EXPECT_STREQ(out, "");
  }
  FormatSockAddr(nullptr, out, sizeof out);
  EXPECT_STREQ(out, "");
  // Through the method: an empty text leaves the script's string.
  uint64_t object[4] = {0, 0, VNetworkConstruct(), 0};
  // A script string is a pair of words, the length and then the address of the text.
  uint64_t kept[2] = {4, reinterpret_cast<uint64_t>("kept")};
  int64_t address = 0;
  // The third word names the object, and the arguments start at the fifth: the address to format,
  // then the string to fill. The address is 0, so the formatted text is empty and the string must
  // keep both of its words.
  uint64_t block[8] = {0, 0, reinterpret_cast<uint64_t>(object), 0, reinterpret_cast<uint64_t>(&address),
                       reinterpret_cast<uint64_t>(kept)};
  kVNetworkMethods[17].entry(block, 2, nullptr);
  EXPECT_EQ(kept[0], 4u);
  EXPECT_STREQ(reinterpret_cast<const char*>(kept[1]), "kept");
}

TEST(VNetwork, CopiesAreBoundedAndEmptyTextIsNotWritten) {
  char out[16];
  // The buffer takes 15 characters and a terminator, and the longest dotted IPv4 text is exactly
  // 15 characters long, so the cut falls right after it.
  CopyBounded(out, sizeof out, "255.255.255.255 and more");
  EXPECT_STREQ(out, "255.255.255.255");
  CopyBounded(out, sizeof out, nullptr);
  EXPECT_STREQ(out, "");
  // The length of 3 without a text is a marker: a hand-back that wrote the empty string would turn
  // it into 0.
  uint64_t var[2] = {3, 0};
  EXPECT_EQ(SetScriptString(var, ""), 0u);
  EXPECT_EQ(var[0], 3u);
  EXPECT_EQ(SetScriptString(nullptr, "x"), 0u);
  EXPECT_EQ(SetScriptString(var, "abc"), 3u);
  EXPECT_EQ(var[0], 3u);
  EXPECT_STREQ(reinterpret_cast<const char*>(var[1]), "abc");
  // The hand-back allocated this copy, and the variable's holder has to free it.
  free(reinterpret_cast<void*>(var[1]));
}

TEST(VNetwork, TheHostPortSplitKeepsItsQuirks) {
  struct Row {
    const char* text;
    const char* host;
    int64_t port;
  };
  // The split is at the last colon, so "::1" gives the host ":" and port 1. The port text is read
  // leniently: letters give 0, a leading space is skipped, and 99999 is passed on without a range
  // check.
  const Row rows[] = {{"::1", ":", 1}, {"web:abc", "web", 0}, {"web:99999", "web", 99999}, {"h: 12", "h", 12}};
  for (const Row& r : rows) {
    char* host = nullptr;
    // The start value of -1 shows that the 0 for "web:abc" was really written.
    int64_t port = -1;
    ASSERT_EQ(SplitHostPort(r.text, &host, &port), 1) << r.text;
    EXPECT_STREQ(host, r.host) << r.text;
    EXPECT_EQ(port, r.port) << r.text;
    free(host);
  }
}

TEST(VNetwork, TheInterfaceListGrowsByDoublingAndRebuildsFromEmpty) {
  auto* n = reinterpret_cast<VNetworkRecord*>(VNetworkConstruct());
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(n->InterfaceCount, 0u);
  EXPECT_STREQ(n->LastError, "");
  const int64_t first = EnumerateInterfaces(n);
  ASSERT_GE(first, 1);  // the loopback interface at least
  // Room starts at 8 entries and doubles when full, so a ninth interface takes it to 16.
  EXPECT_EQ(n->InterfaceCapacity, first <= 8 ? 8u : 16u);
  const uint64_t capacity = n->InterfaceCapacity;
  // An equal count shows that the second run refills the list from its start; appending would have
  // given twice the number.
  EXPECT_EQ(EnumerateInterfaces(n), first);
  EXPECT_EQ(n->InterfaceCapacity, capacity);  // kept across rebuilds
  bool loopback = false;
  for (uint64_t i = 0; i < n->InterfaceCount; ++i) {
    const NetInterfaceInfo& e = n->InterfaceList[i];
    if (e.IsLoopback == 1 && std::strcmp(e.Ip, "127.0.0.1") == 0) loopback = true;
    // An entry may have no hardware address. When it has one, six pairs of hex digits and five
    // separators make 17 characters.
    if (e.Mac[0] != 0) {
      EXPECT_EQ(std::strlen(e.Mac), 17u) << e.Mac;
    }
  }
  EXPECT_TRUE(loopback);
  EXPECT_EQ(IsLocalAddressText(n, "localhost"), 1);
  EXPECT_EQ(IsLocalAddressText(n, "::1"), 0);
}

// Another process on the machine may take a port the moment it is freed, so
// the free half is tried on a few fresh ports: one of them must bind.
TEST(VNetwork, APortInUseCannotBeBound) {
  bool boundOnceFree = false;
  for (int attempt = 0; attempt < 20 && !boundOnceFree; ++attempt) {
    const int l = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(l, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(listen(l, 1), 0);
    socklen_t len = sizeof a;
    // The bind asked for port 0, so the kernel picked a free one; this call writes the chosen port
    // back into the address for the probe.
    ASSERT_EQ(getsockname(l, reinterpret_cast<sockaddr*>(&a), &len), 0);
    EXPECT_EQ(CanBindPort(ntohs(a.sin_port), 1), 0);
    close(l);
    boundOnceFree = CanBindPort(ntohs(a.sin_port), 1) == 1;
  }
  EXPECT_TRUE(boundOnceFree);
}

TEST(VNetwork, ConstructorIsIndexTwoAndTheTableHasNineteenMethods) {
  EXPECT_EQ(VnGetConstructor(2), reinterpret_cast<uint64_t>(&VNetworkConstruct));
  int n = 0;
  while (kVNetworkMethods[n].signature != nullptr) ++n;
  // The count is taken up to the row with a null signature, so a row added without raising the
  // constant fails here.
  EXPECT_EQ(n, kVNetworkMethodCount);
  EXPECT_STREQ(kVNetworkMethods[0].signature, "int GetVersion");
  EXPECT_STREQ(kVNetworkMethods[18].signature, "int ParseAddress string ptr string ptr int ptr");
}

}  // namespace
