// Stand-ins the store offers until its later layers arrive: the
// connection layer's encryption setting and three store-base services.
#pragma once

#include <cstdint>

#include "store/ulmar.h"

namespace zav {

// Least form: the connection layer's encryption setting (corvane_set_enc)
// from a passphrase: 1 when turned on, 0 when an empty one turned it off.
int64_t UlmarSetEncryption(const uint8_t* passphrase, uint64_t length);

// Least form: the store base's second header page of an atom
// (TUlmar::AttachSidePage); the atom is left as it is.
int64_t UlmarAttachSidePage(TUlmar* file, uint64_t gate, void* context);

// Least form: the store file's set-up of a new sub-list at a pointer
// (TUlmarLL::PrepareSubList): a new list atom needs nothing more here.
int64_t UlmarPrepareSubList(TUlmar* file, StorePointer* pointer, int64_t flag, void* access);

// Least form: the store base's rewrite of an atom's pages under a write
// context (TUlmar::RewriteAtomPages): the pages stay as they were written.
int64_t UlmarRewriteAtomPages(TUlmar* file, StoreHandle* handle, void* context);

}  // namespace zav
