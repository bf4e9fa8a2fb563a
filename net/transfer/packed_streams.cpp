// The stream port of the pack engine's frames over a connection object:
// the frames go out through the connection's write and come in through its
// exact-count read, on the socket record the frame routine is given, or on
// the connection's own socket when it is given none. A receive that fails
// marks that record, or the connection, as closed: the stream is out of
// step and is not read further.
#include <cstddef>

#include "net/net.h"
#include "persist/pack.h"

namespace zav::net {
namespace {

static_assert(offsetof(ConnectionPackPort, port) == 0);

IpProto* ConnectionOf(PackStreamPort* port) { return reinterpret_cast<ConnectionPackPort*>(port)->conn; }

int64_t PortWrite(PackStreamPort* port, void* socket, const uint8_t* bytes, uint64_t* count) {
  IpProto* conn = ConnectionOf(port);
  auto length = static_cast<int64_t>(*count);
  return conn->methods->Write(conn, static_cast<TN_SOCKET*>(socket), bytes, &length);
}

int64_t PortRead(PackStreamPort* port, void* socket, uint8_t* dest, uint64_t* count) {
  IpProto* conn = ConnectionOf(port);
  auto length = static_cast<int64_t>(*count);
  const int64_t r = conn->methods->Read(conn, static_cast<TN_SOCKET*>(socket), dest, &length);
  *count = length < 0 ? 0 : static_cast<uint64_t>(length);
  return r;
}

void PortMarkFailed(PackStreamPort* port, void* socket) {
  if (socket != nullptr) {
    static_cast<TN_SOCKET*>(socket)->closed = 1;
  } else {
    ConnectionOf(port)->bSocketClosed = 1;
  }
}

}  // namespace

void FillConnectionPackPort(ConnectionPackPort* port, IpProto* conn) {
  port->port = PackStreamPort{&PortWrite, &PortRead, &PortMarkFailed};
  port->conn = conn;
}

}  // namespace zav::net
