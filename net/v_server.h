// The script class V_Server: its record's constructor and the methods
// built so far. Each method takes the host's call block, a word it does
// not use and the calling thread context, and leaves its result in the
// context's result slot.
#pragma once

#include <cstdint>

#include "net/method_entry.h"

namespace zav::net {

// A zero-filled record with every handler slot -1; its address, 0 when the
// allocation failed.
uint64_t VServerConstruct();
extern uint64_t set_context_warnings;
// Called (when set) each time WriteLock finds the lock held by another
// thread, before it waits: lets a test see a second writer held back.
extern void (*volatile g_VnWriteLockBusyHook)();

using VServerMethod = LibraryMethod;
void V_Server_UseEpoll(uint64_t*, uint64_t, void*);
void V_Server_SetKeepAlive(uint64_t*, uint64_t, void*);
void V_Server_SetEdgeTriggered(uint64_t*, uint64_t, void*);
void V_Server_Recv(uint64_t*, uint64_t, void*);
void V_Server_ReceiveBuf(uint64_t*, uint64_t, void*);
void V_Server_Receive(uint64_t*, uint64_t, void*);
void V_Server_ReceiveInt(uint64_t*, uint64_t, void*);
void V_Server_ReceiveStr(uint64_t*, uint64_t, void*);
void V_Server_ReceivePacket(uint64_t*, uint64_t, void*);
void V_Server_AReceiveBuf(uint64_t*, uint64_t, void*);
void V_Server_SendBuf(uint64_t*, uint64_t, void*);
void V_Server_ASendBuf(uint64_t*, uint64_t, void*);
void V_Server_SendInt(uint64_t*, uint64_t, void*);
void V_Server_SendStr(uint64_t*, uint64_t, void*);
void V_Server_WriteLock(uint64_t*, uint64_t, void*);
void V_Server_WriteUnlock(uint64_t*, uint64_t, void*);
void V_Server_Flush(uint64_t*, uint64_t, void*);
void V_Server_SetMode(uint64_t*, uint64_t, void*);
void V_Server_SetContext(uint64_t*, uint64_t, void*);
void V_Server_ListenEx(uint64_t*, uint64_t, void*);
void V_Server_StartEpoll(uint64_t*, uint64_t, void*);
// Serves on the calling thread; returns only when the loop stops.
void V_Server_RunEpoll(uint64_t*, uint64_t, void*);
// A failed bind ends the process with status 69.
void V_Server_PermListen(uint64_t*, uint64_t, void*);
void V_Server_SSL_Listen(uint64_t*, uint64_t, void*);
// The peer's IPv4 address as dotted-decimal text: the result slot holds
// the address of the text, which stays valid on the calling thread until
// its next call; -2 for a refused handle.
void V_Server_GetPeerAdr(uint64_t*, uint64_t, void*);

inline constexpr int kVServerMethodCount = 68;
// The class's methods in host order, then an empty row; each entry is the
// host's form of the method (HostMethodEntry).
extern const HostMethodRow kVServerMethods[kVServerMethodCount + 1];

}  // namespace zav::net
