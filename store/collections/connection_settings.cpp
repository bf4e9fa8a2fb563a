// The settings of the store connections: encryption, keys, the query-error
// function, remote connections, server mode, the organisation, and the
// template and class-id questions.
#include "store/collections/connection_settings.h"

#include <cstring>
#include <mutex>

#include "crypto/crypto.h"
#include "exec/builtin_frame.h"
#include "exec/executive.h"
#include "exec/modules/module_image.h"
#include "memory/heaps.h"
#include "platform/files.h"
#include "platform/host.h"
#include "store/base/store_file.h"
#include "store/collections/collection.h"
#include "store/high/base_services.h"
#include "text/printf.h"

namespace zav {

namespace {

// A NUL-terminated copy of a script string's text (freed with FreeS); null
// when no memory.
char* TextCopy(StoreText t) {
  char* copy = static_cast<char*>(AllocSFill(static_cast<int64_t>(t.length + 1), 0));
  if (copy != nullptr) std::memcpy(copy, t.text, t.length);
  return copy;
}

}  // namespace

// ---- Encryption -----------------------------------------------------------------

int64_t CorvaneSetEnc(StoreText passphrase) {
  if (passphrase.length == 0) {
    // Nothing reads the setting while it is off: the secret goes at once.
    UlmarEncEnabled = 0;
    (void)platform_memset(UlmarEncKey, 0, sizeof UlmarEncKey);
    (void)platform_memset(UlmarEncPassphrase, 0, sizeof UlmarEncPassphrase);
    UlmarEncPassphraseLen = 0;
    return 0;
  }
  (void)Sha256Digest(passphrase.text, passphrase.length, UlmarEncKey);
  const uint64_t kept = passphrase.length > kUlmarPassphraseMax ? kUlmarPassphraseMax : passphrase.length;
  (void)platform_memset(UlmarEncPassphrase, 0, sizeof UlmarEncPassphrase);
  std::memcpy(UlmarEncPassphrase, passphrase.text, kept);
  UlmarEncPassphraseLen = static_cast<int64_t>(kept);
  UlmarEncEnabled = 1;
  return 1;
}

// ---- Keys -----------------------------------------------------------------------

int64_t CorvSetKey(StoreText key) {
  if (curConnection == nullptr || curConnection->store == nullptr) return 0;
  KeyDigest* entry = curConnection->store->AcquireKeyDigest(key.text, key.length);
  if (entry == nullptr) return 0;
  curStoreKey = reinterpret_cast<uint64_t>(entry);
  return static_cast<int64_t>(reinterpret_cast<uint64_t>(entry));
}

void CorvFreeKey(int64_t key) {
  if (key == 0 || curConnection == nullptr || curConnection->store == nullptr) return;
  (void)curConnection->store->ReleaseKeyDigest(reinterpret_cast<KeyDigest*>(static_cast<uint64_t>(key)));
}

// ---- Query errors ---------------------------------------------------------------

QueryErrorHookWords QueryErrorHook = {nullptr, 0, 0};

namespace {

bool IsFunction(uint64_t found) { return found != 0 && found != ~uint64_t{0}; }

// A global script function of any loaded module by name: its entry, 0 when
// none.
uint64_t FindFunction(TScriptExec* exec, StoreText name, uint64_t* module) {
  if (exec == nullptr) return 0;
  char* text = TextCopy(name);
  if (text == nullptr) return 0;
  const uint64_t found = exec->FindFuncByName(text, module);
  (void)FreeS(text);
  return IsFunction(found) ? found : 0;
}

// The function's declared parameters beyond the arguments given point at
// zeroed cells of their own, so that none reads a stray word.
constexpr uint64_t kPaddedParams = 8;
constexpr uint64_t kCellWords = 4;

void CallOnCurrentExec(uint64_t function, uint64_t module, const uint64_t* args, uint64_t count) {
  TScriptExec* exec = GetCurExec();
  if (exec == nullptr || !IsFunction(function)) return;
  const auto* at = reinterpret_cast<const FuncDescriptor*>(function);
  const FuncDescriptor d = ReadFuncDescriptor(at);
  // The frame holds each parameter as its type lays it out: a number's
  // value, a string's slot with a copy of the text that the frame's word
  // owns; any other parameter gets the address of its value (the arguments
  // are the addresses of the values). Declared parameters beyond them
  // point at zeroed cells of their own.
  struct Arguments {
    const uint64_t* args;
    uint64_t given;
    uint64_t total;
    uint64_t types[kPaddedParams];
    uint64_t cells[kPaddedParams][kCellWords];
  } a = {args, count < kPaddedParams ? count : kPaddedParams, 0, {}, {}};
  const uint64_t declared = d.PairWords / 2;
  a.total = declared > a.given && declared <= kPaddedParams ? declared : a.given;
  uint64_t words = 0;
  for (uint64_t i = 0; i < a.total; ++i) {
    a.types[i] = i < declared && i < a.given ? ReadFuncDescriptorPair(function, i).Type : 0;
    words += a.types[i] == kTypeString ? 2 : 1;
  }
  auto fill = [](uint64_t at_word, void* context) {
    auto* c = static_cast<Arguments*>(context);
    for (uint64_t i = 0; i < c->total; ++i) {
      if (i >= c->given) {
        StoreWordAt(reinterpret_cast<void*>(at_word), reinterpret_cast<uint64_t>(c->cells[i]));
        at_word += 8;
        continue;
      }
      const auto* value = reinterpret_cast<const uint64_t*>(c->args[i]);
      if (c->types[i] == kTypeString) {
        auto* slot = reinterpret_cast<StringSlot*>(at_word);
        SetSlotLength(slot, 0);
        SetSlotBuffer(slot, 0);
        const auto* from = reinterpret_cast<const StringSlot*>(value);
        if (!StrNoBuffer(SlotBuffer(from)))
          BuiltinStoreString(slot, reinterpret_cast<const char*>(SlotBuffer(from)), SlotLength(from));
        at_word += 16;
      } else if (c->types[i] == kTypeInt || c->types[i] == kTypeInt64 || c->types[i] == kTypeFloat) {
        StoreWordAt(reinterpret_cast<void*>(at_word), *value);
        at_word += 8;
      } else {
        StoreWordAt(reinterpret_cast<void*>(at_word), c->args[i]);
        at_word += 8;
      }
    }
  };
  uint64_t record[kExecContextBytes / 8] = {};
  exec->CallFuncFilled(at, words, fill, &a, record, module);
  if (d.RetSize == 0 && !StrNoBuffer(record[kBuiltinStringBuffer])) (void)FreeCh(&record[kBuiltinStringBuffer]);
}

}  // namespace

void (*g_QueryErrorCall)(uint64_t, uint64_t, const uint64_t*, uint64_t) = &CallOnCurrentExec;

int64_t CorvErrorHandler(TScriptExec* exec, StoreText name) {
  if (curConnection == nullptr || curConnection->store == nullptr) return -1;
  uint64_t module = 0;
  const uint64_t found = FindFunction(exec, name, &module);
  if (found == 0) return -1;
  QueryErrorHook.callback = &QueryErrorTrampoline;
  QueryErrorHook.function = found;
  QueryErrorHook.module = module;
  return static_cast<int64_t>(module);
}

int64_t QueryErrorTrampoline(TExprParser* parser, const char* message) {
  const char* text = message != nullptr ? message : "";
  // The script string's length word counts bytes, as every script string's
  // does, so a message with non-ASCII words reaches the function whole.
  StringSlot slot = {0, 0};
  BuiltinStoreString(&slot, text, std::strlen(text));
  int64_t line = 1;
  if (parser != nullptr && parser->scanner != nullptr)
    line = static_cast<int64_t>(GetScanLine(parser->scanner)) + 1;
  int64_t status = LastStoreError;
  const uint64_t args[3] = {reinterpret_cast<uint64_t>(&slot), reinterpret_cast<uint64_t>(&line),
                            reinterpret_cast<uint64_t>(&status)};
  g_QueryErrorCall(QueryErrorHook.function, QueryErrorHook.module, args, 3);
  g_ExecState.CallContextWord = 0;
  if (!StrNoBuffer(slot.buffer)) (void)FreeCh(&slot.buffer);
  return 3;
}

// ---- Remote connections and server mode ----------------------------------------------

ConnectionHandle CorvaneRemote(TScriptExec* exec, StoreText first, const StoreText* second) {
  uint64_t module = 0;
  const uint64_t function = FindFunction(exec, first, &module);
  if (function == 0) return 0;
  StoreConnection* record = MakeConnection(nullptr, nullptr, 0, 0);
  if (record == nullptr) return 0;
  record->kind = ConnRemote;
  record->remoteModule = module;
  record->remoteFunc = function;
  record->ownerThread = CurThreadId();
  curConnection = record;
  if (second != nullptr) {
    uint64_t module2 = 0;
    const uint64_t function2 = FindFunction(exec, *second, &module2);
    if (function2 != 0) {
      record->remoteModule2 = module2;
      record->remoteFunc2 = function2;
    }
  }
  return HandleOf(record);
}

volatile uint64_t serverMode = 0;

void CorvaneServer() { serverMode = 1; }

void ApplyServerMode() {
  if (serverMode != 1) return;
  StoreConnection* mine = ThreadRecordOfNewest();
  if (mine != nullptr) curConnection = mine;
}

// ---- The organisation of a connection ----------------------------------------------

int64_t CorvSetOrg(StoreText org) {
  if (curConnection == nullptr) return 0;
  char* copy = TextCopy(org);
  if (copy == nullptr) return 0;
  if (curConnection->org != nullptr) (void)FreeS(curConnection->org);
  curConnection->org = copy;
  return 1;
}

// ---- Questions about the current connection ----------------------------------------

int64_t TCollection::IsSuchTemplate(const char* name) {
  if (curConnection == nullptr) return 0;
  if (curConnection->store == nullptr) {
    PrintfStdout("Couldn't open db: %d\n", static_cast<int>(LastStoreError));
    return -1;
  }
  if (rootHandle == nullptr) (void)OpenRoot();
  if (curConnection->store == nullptr || rootHandle == nullptr) return 0;
  return curConnection->store->GetTemplateByName(rootHandle, name, nullptr) != nullptr ? 1 : 0;
}

int64_t CorvIsTempl(StoreText name) {
  if (curConnection == nullptr || curConnection->collection == nullptr) return -1;
  char* text = TextCopy(name);
  if (text == nullptr) return 0;
  const int64_t found = curConnection->collection->IsSuchTemplate(text);
  (void)FreeS(text);
  return found;
}

namespace {

// The handle records the open statements made, newest first.
struct BinRecordLink {
  BinaryHandle record;
  BinRecordLink* next;
};

std::mutex g_BinRecordsLock;
BinRecordLink* g_BinRecords = nullptr;

}  // namespace

BinaryHandle* NewBinHandleRecord(TUlmarHL* store, StoreHandle* handle) {
  auto* link = static_cast<BinRecordLink*>(AllocSFill(sizeof(BinRecordLink), 0));
  if (link == nullptr) return nullptr;
  link->record.store = store;
  link->record.handle = handle;
  const std::lock_guard<std::mutex> hold(g_BinRecordsLock);
  link->next = g_BinRecords;
  g_BinRecords = link;
  return &link->record;
}

BinaryHandle* FindBinHandleRecord(uint64_t value) {
  if (value == 0) return nullptr;
  const std::lock_guard<std::mutex> hold(g_BinRecordsLock);
  for (BinRecordLink* l = g_BinRecords; l != nullptr; l = l->next) {
    if (reinterpret_cast<uint64_t>(&l->record) == value) return &l->record;
  }
  return nullptr;
}

void ForgetBinHandlesOf(const TUlmarHL* store) {
  if (store == nullptr) return;
  const std::lock_guard<std::mutex> hold(g_BinRecordsLock);
  for (BinRecordLink* l = g_BinRecords; l != nullptr; l = l->next) {
    if (l->record.store == store) {
      l->record.store = nullptr;
      l->record.handle = nullptr;
    }
  }
}

int64_t CorvGetCidFromHbin(int64_t handle) {
  const BinaryHandle* record = FindBinHandleRecord(static_cast<uint64_t>(handle));
  if (record == nullptr || record->handle == nullptr || curConnection == nullptr || curConnection->store == nullptr) return 0;
  return UlmarClassIdOfHandle(curConnection->store, record->handle);
}

}  // namespace zav
