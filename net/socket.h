// The script class V_Socket: a TCP and UDP client over one client
// connection object, with typed sends and receives, a connection
// generation that refuses I/O across a reconnect, futex wake-ups, the
// client registry's methods and a mail-exchanger lookup.
//
// Contract: every method takes the host's call block (word 2 the script
// object, whose word 2 is the native record; from word 4 on one argument
// address per parameter), a word it does not use and the calling thread
// context, and leaves its result in the context's result slot (methods
// that set no result leave the slot as it was). The record, its connection
// object and address handles are never freed by the class.
#pragma once

#include <cstdint>

#include "net/method_entry.h"

namespace zav::net {

struct IpProto;

// The native record of one V_Socket object.
struct VSocketNative {
  IpProto* connection;
  int64_t lost_handler;       // OnLostConnection entry; 0 or -1 none
  int64_t again_handler;      // OnEagain entry; 0 or -1 none
  uint64_t handler_fi;        // file index of the object's class
  uint64_t handler_object;
  uint64_t handler_exec;
  void* tls_method;
  void* tls_context;
  uint64_t registry_slot;     // client-registry slot number + 1
  uint64_t callback_object;
  int64_t callback_entry;     // OnClientEpollData entry
  uint64_t wake_futex;        // address of the wake word; 0 none (atomic)
  uint64_t conn_gen;          // connection generation (atomic)
};
static_assert(sizeof(VSocketNative) == 13 * 8);

// A new record with its connection object; its address, 0 when either
// could not be allocated.
uint64_t VSocketConstruct();
// The connection's would-block callback: runs the owner's OnEagain.
void VSocketOnEagainCallback(IpProto* p);
// Error and close callbacks of the server event loop (event record, code).
int64_t VSocketOnSocketError(void* note, int64_t code);
int64_t VSocketOnSocketClose(void* note, int64_t code);
// The registry's notification of a socket: bumps and wakes the wake word.
int64_t NetworkCallback(void* data, int64_t fd, int64_t event);
// True when the generation argument at position is missing, 0 or current.
bool CheckConnGen(VSocketNative* r, const uint64_t* call, int position);

using VSocketMethod = LibraryMethod;
inline constexpr int kVSocketMethodCount = 70;
// The class's methods in host order, then an empty row.
extern const HostMethodRow kVSocketMethods[kVSocketMethodCount + 1];

// ---- Mail-exchanger lookup -------------------------------------------------------------

// The resolver's raw answer for a query (class, type) into answer: its
// length, negative when there is none. The default asks the system
// resolver with its search rules; tests put a canned answer in its place.
using MxQueryFn = int64_t (*)(const char* domain, int32_t klass, int32_t type, uint8_t* answer, int32_t size);
extern MxQueryFn mx_query;
int64_t SystemMxQuery(const char* domain, int32_t klass, int32_t type, uint8_t* answer, int32_t size);
// The exchange names of the answer's MX records of class IN, in the order
// of its answer section, each handed to add (a NUL-terminated text); 1, or
// 0 when the answer cannot be parsed.
int64_t ParseMxAnswer(const uint8_t* answer, int64_t length, void (*add)(void* context, const char* name),
                      void* context);

}  // namespace zav::net
