// VnWireFormat: typed values on a stream connection, in host byte order
// without tags. int 4 bytes; float 8; point three floats; string a u32
// length and its bytes (a reader takes at most 64 MiB); packet a u64 length
// and its payload, read into a buffer the connection keeps.
#include <cstring>

#include "net/detail/net_internal.h"
#include "platform/files.h"

namespace zav::net {

namespace {

// Moves single values over a connection through the Write and Read entries of p->methods, as raw
// bytes of fixed width or behind a length prefix. Nothing on the wire names a type, so both ends
// must use the same order of values and the same byte order. The count given to Read goes in as
// the bytes wanted and comes back as the bytes read. Announced lengths are checked before a buffer
// is allocated for them.
int64_t WriteBytes(IpProto* p, TN_SOCKET* s, const void* bytes, int64_t count) {
  int64_t n = count;
  return p->methods->Write(p, s, bytes, &n);
}

}  // namespace

// Four bytes of the 64-bit value are sent, on a little-endian host the low ones, so a value must
// fit 32 bits to arrive unchanged.
int64_t SendInt(IpProto* p, TN_SOCKET* s, int64_t value) { return WriteBytes(p, s, &value, 4); }

int64_t SendFloat(IpProto* p, TN_SOCKET* s, double value) { return WriteBytes(p, s, &value, 8); }

int64_t SendPoint(IpProto* p, TN_SOCKET* s, const double xyz[3]) {
  (void)WriteBytes(p, s, &xyz[0], 8);
  (void)WriteBytes(p, s, &xyz[1], 8);
  return WriteBytes(p, s, &xyz[2], 8);
}

// On a little-endian host "abc" goes out as 03 00 00 00 and three bytes, without a terminating
// zero. A null text is sent as an empty string, which is the prefix alone.
int64_t SendStr(IpProto* p, TN_SOCKET* s, const char* text, uint64_t length) {
  if (text == nullptr) length = 0;
  const int64_t r = WriteBytes(p, s, &length, 4);
  if (r != 0 || length == 0) return r;
  return WriteBytes(p, s, text, static_cast<int64_t>(length));
}

// The four bytes are sign-extended into *value: FF FF FF FF gives -1. The text in who only labels
// the log line.
int64_t ReceiveInt(IpProto* p, TN_SOCKET* s, int64_t* value, const char* who) {
  uint64_t word = 0;
  int64_t got = 4;
  if (p->methods->Read(p, s, &word, &got) != 0) return -1;
  // Read can succeed with fewer bytes than asked. Part of the value is then already consumed and
  // the stream cannot be matched up again, so the connection is dropped.
  if (got < 4) {
    (void)platform_fprintf(platform_stderr, "%s_ReceiveInt: protocol error, %lu of 4 bytes: connection closed\n",
                           who, static_cast<uint64_t>(got));
    (void)DropConnection(p, s);
    return -1;
  }
  *value = static_cast<int32_t>(static_cast<uint32_t>(word));
  return 0;
}

int64_t ReceiveFloat(IpProto* p, TN_SOCKET* s, double* value) {
  int64_t got = 8;
  return p->methods->Read(p, s, value, &got);
}

// *text must be null or a VnAlloc buffer, because it is freed and replaced here. The caller owns
// the new one, also when the payload read fails.
int64_t ReceiveStr(IpProto* p, TN_SOCKET* s, char** text, uint64_t* length, const char* who) {
  uint64_t word = 0;
  int64_t got = 4;
  if (p->methods->Read(p, s, &word, &got) != 0) return -1;
  const uint64_t n = static_cast<uint32_t>(word);
  if (got < 4 || n > kWireStringLimit) {
    (void)platform_fprintf(platform_stderr,
                           "%s_ReceiveStr: protocol error, length %lu (%lu prefix bytes, limit %lu): connection "
                           "closed\n",
                           who, n, static_cast<uint64_t>(got), kWireStringLimit);
    (void)DropConnection(p, s);
    return -1;
  }
  char* buffer = static_cast<char*>(VnAlloc(n + 1));
  if (buffer == nullptr) return -1;
  // The old text is freed only once the new buffer exists, so a failed allocation leaves the
  // caller's text and length untouched.
  VnFree(*text);
  *text = buffer;
  *length = n;
  got = static_cast<int64_t>(n);
  const int64_t r = n == 0 ? 0 : p->methods->Read(p, s, buffer, &got);
  // The extra byte allocated above holds this zero. After a failed read the text is an empty
  // string.
  buffer[r == 0 ? got : 0] = 0;
  return r == 0 ? 0 : -1;
}

// The announced length is checked against kWirePacketLimit before the
// buffer is sized, so that a peer cannot make the reader allocate what it
// names: a longer packet drops the connection.
int64_t ReadPacket(IpProto* p, TN_SOCKET* s) {
  // A reference to the field itself, so that a block allocated below stays with the record, or
  // with the connection when there is no record, for later packets.
  uint64_t*& field = s != nullptr ? s->packetBuf : p->packetBuf;
  if (field == nullptr) {
    // Six 64-bit words: d[0] holds the buffer's address, d[2] its capacity and d[3] the announced
    // length.
    field = static_cast<uint64_t*>(VnAlloc(48));
    if (field == nullptr) return 1;
    std::memset(field, 0, 48);
  }
  uint64_t* d = field;
  uint64_t n = 0;
  int64_t got = 8;
  if (p->methods->Read(p, s, &n, &got) != 0 || got < 8) {
    (void)platform_fprintf(platform_stderr, "IpProto:681\n");
    return 1;
  }
  d[1] = 0;
  d[5] = 0;
  d[3] = n;
  if (n > kWirePacketLimit) {
    (void)platform_fprintf(platform_stderr, "IpProto:690 - inalid size\n");
    (void)DropConnection(p, s);
    return 1;
  }
  // A buffer that is large enough is reused. A smaller one is freed and its word cleared, so a
  // failed allocation below leaves no pointer to freed memory.
  if (d[0] != 0 && d[2] < n) {
    VnFree(reinterpret_cast<void*>(d[0]));
    d[0] = 0;
  }
  if (d[0] == 0) {
    // Rounded up to whole 4096-byte blocks: 5000 gives 8192, 4096 stays 4096, and 0 allocates
    // nothing.
    const uint64_t bytes = (n + 4095) & ~uint64_t{4095};
    void* buffer = bytes != 0 ? VnAlloc(bytes) : nullptr;
    if (bytes != 0 && buffer == nullptr) {
      (void)platform_fprintf(platform_stderr, "IpProto:690 - inalid size\n");
      return 1;
    }
    d[0] = reinterpret_cast<uint64_t>(buffer);
    d[2] = bytes;
  }
  got = static_cast<int64_t>(n);
  // A payload shorter than announced counts as a failure, even when Read itself reports success.
  if (n != 0 && (p->methods->Read(p, s, reinterpret_cast<void*>(d[0]), &got) != 0 || got != static_cast<int64_t>(n))) {
    (void)platform_fprintf(platform_stderr, "IpProto:690 - inalid size\n");
    return 1;
  }
  (void)platform_fprintf(platform_stderr, "IpProto:980 - unsupported\n");
  return 2;
}

// Frees the buffer before the block that holds its address. The field is cleared first, so a
// second call finds null and does nothing.
void FreeSocketPacketBuffer(TN_SOCKET* s) {
  uint64_t* d = s->packetBuf;
  if (d == nullptr) return;
  s->packetBuf = nullptr;
  if (d[0] != 0) VnFree(reinterpret_cast<void*>(d[0]));
  VnFree(d);
}

}  // namespace zav::net
