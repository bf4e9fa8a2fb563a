// Variant packing: the flat byte form of one script value with everything
// nested in it (a PackedVariant), the size pass, the writer and the reader
// behind the script class V_PackVariant, and the stream routines that carry
// packed values through a connection, one of them with an enciphered part.
//
// The buffer: u64 classCount H, H class entries (index H first), then the
// root item (a bare array cell for an array, else a value cell). Every
// number is an unaligned little-endian u64; text fields are a u64 length,
// the bytes and a zero byte. No magic, no version, no total length.
//
// Contract: every routine answers 1 for success and 0 for failure unless it
// says otherwise, runs on the calling script thread and works on the
// thread's current executive. The writer writes only inside the bounds it is
// given; the reader checks every length, count, class index and member
// number against the bytes left and its own tables, so a damaged buffer
// fails the read and never moves the reader outside the buffer. Nesting
// deeper than kPackMaxDepth (or a cycle of objects) is refused rather than
// walked. The layout mode of every entry is kPackLayoutPlain; any other
// mode is refused.
#pragma once

#include <cstdint>

#include "crypto/crypto.h"
#include "exec/exec.h"

namespace zav {

constexpr uint64_t kPackLayoutPlain = 0;
// Levels of nested arrays, objects and variant members that a walk
// follows; a deeper value (or one whose objects refer to one another in a
// cycle) cannot be packed, and a buffer that nests deeper is refused.
constexpr uint64_t kPackMaxDepth = 1000;
// The largest payload a receiver accepts (100 MiB), and the largest hook
// area an object may ask for.
constexpr uint64_t kPackFrameLimit = 104857600;
constexpr uint64_t kPackHookLimit = kPackFrameLimit;
constexpr uint64_t kPackCheckMarkerBytes = 16;
constexpr uint64_t kPackNullObject = ~uint64_t{0};

// One class of the class list that a size pass builds; a zero-filled
// S-heap block owned by the holder of the list. The head is the newest
// node, so its index is the number of classes in the list.
struct PackClassNode {
  uint64_t index;                    // 1 for the first node, then the head's index + 1
  const char* name;                  // the class name in its module's name table
  uint64_t nameLength;
  uint64_t hookSize;                 // the hook area each object of the class gets
  ModuleClassRecord* classRecord;
  PackClassNode* next;               // the node made before this one
  uint64_t objects;                  // objects of the class met by the current size pass
};
static_assert(sizeof(PackClassNode) == 56);

// A cursor over bytes with its bound: the byte-pointer variable the
// routines advance and the first byte past what they may touch.
struct PackCursor {
  uint8_t* at;
  uint8_t* end;
};

// The connection under a stream, as the stream routines use it: write sends
// *count bytes (0 on success), read fills dest with up to *count bytes and
// sets *count to the number read (0 on success), markFailed sets the
// failure flag of the socket record, or of the connection when socket is
// null.
struct PackStreamPort {
  int64_t (*write)(PackStreamPort* port, void* socket, const uint8_t* bytes, uint64_t* count);
  int64_t (*read)(PackStreamPort* port, void* socket, uint8_t* dest, uint64_t* count);
  void (*markFailed)(PackStreamPort* port, void* socket);
};

namespace net {
struct IpProto;
}
// The port over a network connection object, which the network library
// fills (net/net.h): the connection's write and its exact-count read, with
// the frame routines' socket word as the socket record (null for the
// connection's own socket); a failed receive marks that record, or the
// connection, as closed.
struct ConnectionPackPort {
  PackStreamPort port;  // first: the port's address is the record's
  net::IpProto* conn;
};

// The descriptor of the script class V_PackVariant.
const BinaryClassDesc* PackVariantClassDescriptor();

}  // namespace zav

extern "C" {

// ---- The size pass ------------------------------------------------------------------
//
// Each adds the bytes of its cell to *size. An unpackable type (8, above 10,
// the lock bit set), a nesting past kPackMaxDepth or a hook that asks for a
// negative or too large area gives 0; *size is then meaningless and the
// nodes made so far stay in the list.

int64_t PackSizeValue(const zav::Variant* value, uint64_t* size, zav::PackClassNode** list, uint64_t mode);
int64_t PackSizeArray(const zav::Variant* value, uint64_t* size, zav::PackClassNode** list, uint64_t mode);
int64_t PackSizeObject(const zav::Variant* value, uint64_t* size, zav::PackClassNode** list, uint64_t mode);
// The class's node, made (and its class entry's bytes added to *size) when
// the list does not hold the class yet.
zav::PackClassNode* PackRegisterClass(zav::ModuleClassRecord* c, zav::PackClassNode** list, uint64_t* size,
                                      uint64_t mode);
// The exact size of the PackedVariant of value after `start` bytes, with
// the class entries of every node of the list (the ones kept from earlier
// passes too): the sizing of V_PackVariant::Prepare and the stream senders.
int64_t PackMeasure(const zav::Variant* value, zav::PackClassNode** list, uint64_t start, uint64_t* size);
// Frees the list's nodes from the head and leaves the list empty.
void PackFreeClassList(zav::PackClassNode** list);

// ---- The writer ---------------------------------------------------------------------
//
// Each writes at cursor->at and advances it; a cell that does not fit
// before cursor->end, an unpackable type or an object whose class the list
// lacks gives 0 where it stopped (what was written before stays).

int64_t PackWriteClasses(zav::PackClassNode* list, zav::PackCursor* cursor, uint64_t mode);
int64_t PackWriteValue(const zav::Variant* value, zav::PackCursor* cursor, zav::PackClassNode* list, uint64_t mode);
int64_t PackWriteArray(const zav::Variant* value, zav::PackCursor* cursor, zav::PackClassNode* list, uint64_t mode);
int64_t PackWriteObject(const zav::Variant* value, zav::PackCursor* cursor, zav::PackClassNode* list,
                        uint64_t mode);
// A whole PackedVariant: classCount, the class entries, the root item.
int64_t PackWrite(const zav::Variant* value, zav::PackCursor* cursor, zav::PackClassNode* list, uint64_t mode);

// ---- The reader ---------------------------------------------------------------------

// Reads one PackedVariant from cursor->at (never at or past cursor->end)
// into dest, releasing what dest held once the class entries are read: 1,
// or 0 for a class no loaded module has (after the "Class %s is not found"
// report; dest keeps its value), for damage (dest may hold what was read
// before it). The cursor ends past what was read, or where the read
// stopped.
int64_t UnpackVariant(zav::PackCursor* cursor, zav::Variant* dest, uint64_t mode);

// ---- Streams ------------------------------------------------------------------------

// One plain frame (u64 L, then the PackedVariant) through the port: 1 when
// the write succeeded.
int64_t SendPackedVariant(const zav::Variant* value, zav::PackStreamPort* port, void* socket, uint64_t mode);
// A frame with the public value in the clear and the secret value, behind
// the check marker, enciphered with AES-256-CBC under the crypto object's
// key: 1 when the write succeeded; 0 without a key.
int64_t SendPackedVariantCiphered(const zav::Variant* open, const zav::Variant* secret, zav::PackStreamPort* port,
                                  void* socket, zav::VCryptoState* crypto, uint64_t mode);
// Receives one frame of either kind, unpacks its value into dest and keeps
// its attachment for the thread; the reader's result, or 0 (with
// "ArrayProto:791\n" for a bad length word, "ArrayProto:800\n" for a short
// payload, both on standard error and the port's failure mark).
int64_t ReceivePackedVariant(zav::Variant* dest, zav::PackStreamPort* port, void* socket, uint64_t mode);
// Deciphers the thread's attachment and unpacks its value: the reader's
// result; 0 without an attachment or with a wrong marker (a wrong key); -1
// when the cipher fails or reports a length out of range (the attachment
// then stays for another try).
int64_t OpenCipheredPart(zav::Variant* dest, zav::VCryptoState* crypto, uint64_t mode);
// Drops the calling thread's attachment.
void PackDropAttachment();

// ---- V_PackVariant --------------------------------------------------------------------

// The constructor entry: a zero-filled instance record (the class list
// head and the size of the last successful Prepare).
ZAV_ENTRY uint64_t PackVariantConstruct();
ZAV_ENTRY uint64_t PackVariantDestroy(uint64_t instance);
ZAV_ENTRY uint64_t PackVariant_Prepare(uint64_t* block, uint64_t, zav::ThreadContext* tc);
ZAV_ENTRY uint64_t PackVariant_Pack(uint64_t* block, uint64_t, zav::ThreadContext* tc);
ZAV_ENTRY uint64_t PackVariant_Free(uint64_t* block, uint64_t, zav::ThreadContext* tc);
ZAV_ENTRY uint64_t PackVariant_Unpack(uint64_t* block, uint64_t, zav::ThreadContext* tc);

}  // extern "C"
