// Foreign-entry thunks of x86-64 links: 128 bytes of code in the merged
// code, one per function whose address is handed to foreign code, that set
// r13 to the calling thread's context (from the thread-local g_NatTC),
// save and link the context's entry words around the call and return the
// function's result unchanged.
//
// Contract: MakeForeignEntryThunk answers the code offset to use in place
// of the target: the target's thunk (made on the first request, shared by
// every later one), or the target itself when the link has no g_NatTC or
// its reserved area is full. It never fails and prints nothing. The two
// thread-local fields of each thunk are written as 0 and completed by the
// image writer from the RELOC_TLS_LE records AppendForeignThunkRelocs adds.
#pragma once

#include <cstdint>

#include "link/linker/link_state.h"

namespace zav::link {

// Offsets within a thunk of its two thread-local fields and its call field.
constexpr uint64_t kThunkLoadField = 18;
constexpr uint64_t kThunkStoreField = 44;
constexpr uint64_t kThunkCallField = 75;

uint64_t MakeForeignEntryThunk(uint8_t* code, uint64_t target);

// Appends the two RELOC_TLS_LE records (load field, then store field) of
// every thunk from index first up to thunkCount, in thunk order; false,
// after the out-of-memory line, when the relocation table cannot grow.
bool AppendForeignThunkRelocs(LinkState* s, uint32_t first);

}  // namespace zav::link
