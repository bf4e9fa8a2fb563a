// The settings scripts give the store connections: the encryption
// passphrase of stores created or opened later, the thread's key entry, the
// script function that receives query errors, remote connections served by
// script functions, the process-wide server mode, the organisation of a
// connection, and two questions about the current connection.
#pragma once

#include <cstdint>

#include "parse/expressions/expr_parser.h"
#include "store/collections/connections.h"

namespace zav {

class TScriptExec;

// ---- Encryption -----------------------------------------------------------------
// The process-wide setting is the store file's four words (UlmarEncEnabled,
// UlmarEncKey, UlmarEncPassphraseLen, UlmarEncPassphrase). A nonempty
// passphrase: its digest, its first 256 bytes at most, on; 1. An empty one:
// off, and what the setting held is wiped; 0.
int64_t CorvaneSetEnc(StoreText passphrase);

// ---- Keys -----------------------------------------------------------------------
// The current store's shared entry for the key text made the thread's
// curStoreKey; its address, or 0 without a current connection with a store.
int64_t CorvSetKey(StoreText key);
// One reference of the entry dropped in the current connection's store;
// curStoreKey stays as it is.
void CorvFreeKey(int64_t key);

// ---- Query errors ---------------------------------------------------------------
struct QueryErrorHookWords {
  ErrorHookFn callback;  // what a query parser made from now on reports through
  uint64_t function;     // the script function's entry
  uint64_t module;       // its module index
};
extern QueryErrorHookWords QueryErrorHook;
// Names the script function: its module index, or -1 when refused (no
// current connection with a store, or no such function).
int64_t CorvErrorHandler(TScriptExec* exec, StoreText name);
// The hook's callback: calls the function with the message, the scanner's
// line + 1 and the thread's last store status; 3.
int64_t QueryErrorTrampoline(TExprParser* parser, const char* message);
// The call of the hook's function (tests replace it to see the arguments,
// each the address of its value).
extern void (*g_QueryErrorCall)(uint64_t function, uint64_t module, const uint64_t* args, uint64_t count);

// ---- Remote connections and server mode ----------------------------------------------
// A remote connection whose queries go to the first function, made current;
// its handle, or 0 when the first function is not found.
ConnectionHandle CorvaneRemote(TScriptExec* exec, StoreText first, const StoreText* second);
extern volatile uint64_t serverMode;
void CorvaneServer();
// In server mode, the thread's own record of the newest connection becomes
// current (the query entry and the row built-ins call it before they run).
void ApplyServerMode();

// ---- The organisation of a connection ----------------------------------------------
// 0 without a current connection; else its org becomes a copy of the text; 1.
int64_t CorvSetOrg(StoreText org);

// ---- Questions about the current connection ----------------------------------------
// 1 when the store's database has the template, 0 when not, -1 without a
// current connection, its collection, or its store.
int64_t CorvIsTempl(StoreText name);

// The record behind a handle of opened binary data.
struct BinaryHandle {
  TUlmarHL* store;
  StoreHandle* handle;
};
static_assert(sizeof(BinaryHandle) == 16);
// What an open statement gives the script is the address of such a
// record: the store and the binary handle, both cleared when it is closed
// (the record stays allocated, in the table of the process). A new record
// of the table; null without memory.
BinaryHandle* NewBinHandleRecord(TUlmarHL* store, StoreHandle* handle);
// The record an integer of an open statement stands for, null for any
// other integer: the built-ins that take a handle from the script ask it,
// so that a number no open statement gave is no handle.
BinaryHandle* FindBinHandleRecord(uint64_t value);
// The records of a store that is closing are cleared as CLOSE_BIN clears
// one: a handle the script still holds then reads as closed, never as the
// store that went.
void ForgetBinHandlesOf(const TUlmarHL* store);
// The class id of the object that holds the data, asked of the current
// connection's store; 0 for the handle 0, an integer no open statement
// gave, a record without a store handle, or without a current connection
// with a store.
int64_t CorvGetCidFromHbin(int64_t handle);

}  // namespace zav
