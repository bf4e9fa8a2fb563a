// Sending a file to the peer of the calling thread's send connection, and
// asking the peer to close a file sent that way. The transfer is the
// command word 3, the file in counted chunks of at most 10 MiB, the end
// mark and the peer's 8-byte answer; the close request is the command word
// 4, the low 4 bytes of the identifier and the peer's 4-byte answer.
//
// A chunk is read from the file before its count goes out, so only bytes
// that were read are ever sent. A file that yields fewer bytes than its
// size had still ends the transfer in step: what was read goes out as a
// chunk of that count, then the end mark, and the peer's answer is read,
// but the result is 0.
#include "exec/builtin_frame.h"
#include "exec/threads.h"
#include "memory/pages.h"
#include "net/net.h"
#include "text/files.h"

namespace zav::net {
namespace {

constexpr uint64_t kSendChunkMax = 10485760;
constexpr uint64_t kSendFileCommand = 3;
constexpr uint64_t kCloseSentCommand = 4;
constexpr uint64_t kTransferEndMark = ~uint64_t{0};
constexpr uint64_t kBufferPageBytes = 16384;

struct SendConnection {
  IpProto* conn;
  TN_SOCKET* sock;
};

thread_local ServedConnection t_Served = {nullptr, nullptr};

// The thread's own words first; without a connection there, the one the
// handler running on this thread serves.
SendConnection ThreadSendConnection() {
  const ExecTableBlock* globals = ExecThreadGlobals();
  if (globals->CurSendConn != 0) {
    return {reinterpret_cast<IpProto*>(globals->CurSendConn), reinterpret_cast<TN_SOCKET*>(globals->CurSendSock)};
  }
  return {t_Served.conn, t_Served.sock};
}

// Whole counts only: a write or read that moved fewer bytes fails.
bool TransferWrite(const SendConnection& c, const void* bytes, int64_t n) {
  int64_t length = n;
  return c.conn->methods->Write(c.conn, c.sock, bytes, &length) == 0;
}
bool TransferRead(const SendConnection& c, void* bytes, int64_t n) {
  int64_t length = n;
  return c.conn->methods->Read(c.conn, c.sock, bytes, &length) == 0 && length == n;
}
bool SendWord(const SendConnection& c, uint64_t word) { return TransferWrite(c, &word, 8); }

// Up to n bytes of the file into the buffer, until the file ends or fails.
uint64_t ReadChunk(int64_t file, uint8_t* buffer, uint64_t n) {
  uint64_t got = 0;
  while (got < n) {
    const int64_t r = FileReadBlock(buffer + got, n - got, 1, file);
    if (r <= 0) break;
    got += static_cast<uint64_t>(r);
  }
  return got;
}

// The chunks of the file after the command word: 1 when every byte went
// out, 0 when the file ran short (what was read went out), -1 when a write
// failed.
int64_t SendChunks(const SendConnection& c, int64_t file, uint64_t size, uint8_t* buffer, uint64_t chunk) {
  for (uint64_t pos = 0; pos < size; pos += chunk) {
    const uint64_t n = size - pos < chunk ? size - pos : chunk;
    const uint64_t got = ReadChunk(file, buffer, n);
    if (got != 0 && (!SendWord(c, got) || !TransferWrite(c, buffer, static_cast<int64_t>(got)))) return -1;
    if (got < n) return 0;
  }
  return 1;
}

}  // namespace

ServedConnection SetServedConnection(ServedConnection served) {
  const ServedConnection before = t_Served;
  t_Served = served;
  return before;
}

int64_t SendOpenFile(IpProto* conn, TN_SOCKET* sock, int64_t file, uint64_t size) {
  const SendConnection c{conn, sock};
  const uint64_t chunk = size <= kSendChunkMax ? size : kSendChunkMax;
  uint8_t* buffer = nullptr;
  if (chunk != 0) {
    buffer = static_cast<uint8_t*>(
        PgMemoryTryAlloc(static_cast<int64_t>((chunk + kBufferPageBytes - 1) / kBufferPageBytes)));
    if (buffer == nullptr) {
      (void)FileClose(file);
      return 0;
    }
  }
  int64_t sent = SendWord(c, kSendFileCommand) ? 1 : -1;
  if (sent == 1) sent = SendChunks(c, file, size, buffer, chunk);
  if (buffer != nullptr) (void)PgMemoryFree(buffer);
  (void)FileClose(file);
  if (sent < 0 || !SendWord(c, kTransferEndMark)) return 0;
  uint64_t answer = kTransferEndMark;
  if (!TransferRead(c, &answer, 8)) return 0;
  return sent == 1 ? static_cast<int64_t>(answer) : 0;
}

namespace {

int64_t SendFile(const SendConnection& c, const char* path) {
  const int64_t file = FileOpen(path, "r");
  if (file < 0) return 0;
  uint32_t high = 0;
  const uint64_t low = FileSizeParts(file, &high);
  return SendOpenFile(c.conn, c.sock, file, (static_cast<uint64_t>(high) << 32) | (low & 0xFFFFFFFFu));
}

int64_t CloseSentFile(const SendConnection& c, uint64_t id) {
  const auto low = static_cast<uint32_t>(id);
  if (!SendWord(c, kCloseSentCommand) || !TransferWrite(c, &low, 4)) return 0;
  uint32_t answer = 0;
  if (!TransferRead(c, &answer, 4)) return 0;
  return static_cast<int64_t>((id & ~uint64_t{0xFFFFFFFF}) | answer);
}

void SetInt(uint64_t* result, int64_t value) {
  if (result != nullptr) result[kBuiltinScalar] = static_cast<uint64_t>(value);
}

}  // namespace
}  // namespace zav::net

extern "C" {

ZAV_ENTRY int64_t Bi_CorvSendFile(uint64_t* const* args, int64_t count, uint64_t* result) {
  zav::net::SetInt(result, 0);
  const zav::net::SendConnection c = zav::net::ThreadSendConnection();
  if (c.conn == nullptr || count < 1 || args[0] == nullptr) return 0;
  const auto* path = reinterpret_cast<const zav::StringSlot*>(args[0]);
  const uint64_t text = zav::SlotBuffer(path);
  if (zav::SlotLength(path) == 0 || zav::StrNoBuffer(text)) return 0;
  zav::net::SetInt(result, zav::net::SendFile(c, reinterpret_cast<const char*>(text)));
  return 0;
}

ZAV_ENTRY int64_t Bi_CorvCloseSentFile(uint64_t* const* args, int64_t count, uint64_t* result) {
  zav::net::SetInt(result, 0);
  const zav::net::SendConnection c = zav::net::ThreadSendConnection();
  if (c.conn == nullptr || count < 1 || args[0] == nullptr) return 0;
  zav::net::SetInt(result, zav::net::CloseSentFile(c, *args[0]));
  return 0;
}

}  // extern "C"
