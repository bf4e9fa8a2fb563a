// The settings of the store connections: the encryption of stores opened
// later, key entries, the query-error function and its call, remote
// connections, server mode, the organisation, and the template and
// class-id questions.
#include <cstring>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "tests/fd_capture.h"
#include "exec/executive.h"
#include "memory/heaps.h"
#include "parse/evaluator/evaluator.h"
#include "platform/host.h"
#include "parse/scanner/syntax.h"
#include "store/collections/collection.h"
#include "store/collections/connection_settings.h"
#include "store/collections/connections.h"
#include "store_test_util.h"

namespace {

using zav::StoreText;

StoreText Text(const std::string& s) { return StoreText{s.c_str(), s.size()}; }

class SettingsTest : public zav_test::StoreTest {
 protected:
  void TearDown() override {
    for (zav::ConnectionHandle h : open_) {
      if (zav::ConnectionFromHandle(h) != nullptr) (void)zav_test::Capture(1, [&] { zav::CorvClose(h); });
    }
    zav::curConnection = nullptr;
    zav::curStoreKey = 0;
    zav::serverMode = 0;
    zav_test::StoreTest::TearDown();
  }
  zav::ConnectionHandle Open(const std::string& name) {
    const std::string log = Path("store.log");
    zav::ConnectionHandle h = 0;
    (void)zav_test::Capture(1, [&] { h = zav::OpenWithBusyWait(Text(Path(name)), Text(""), Text(log), 0); });
    if (h != 0) open_.push_back(h);
    return h;
  }
  std::vector<zav::ConnectionHandle> open_;
};

// The setting holds for stores opened after it; an open store keeps what it
// took.
TEST_F(SettingsTest, EncryptionHoldsForStoresOpenedAfterIt) {
  ASSERT_EQ(zav::CorvaneSetEnc(Text("a passphrase")), 1);
  ASSERT_NE(Open("enc.ulm"), 0);
  zav::TUlmarHL* encrypted = zav::curConnection->store;
  ASSERT_EQ(zav::CorvaneSetEnc(Text("")), 0);
  ASSERT_NE(Open("plain.ulm"), 0);
  EXPECT_EQ(zav::curConnection->store->File->EncMode, 0);
  EXPECT_EQ(encrypted->File->EncMode, 1);
}

TEST_F(SettingsTest, KeyEntriesAreSharedCountedAndOnlyTheStoresOwnAreReleased) {
  // Without a connection, and on a remote one, nothing is made.
  std::thread([] {
    zav::curStoreKey = 77;
    EXPECT_EQ(zav::CorvSetKey(Text("k")), 0);
    zav::StoreConnection* remote = zav::MakeConnection(nullptr, nullptr, 0, 0);
    remote->ownerThread = CurThreadId();
    zav::curConnection = remote;
    EXPECT_EQ(zav::CorvSetKey(Text("k")), 0);
    EXPECT_EQ(zav::curStoreKey, 77u);
    zav::DropThreadConnections();
  }).join();

  ASSERT_NE(Open("k.ulm"), 0);
  zav::TUlmarHL* store = zav::curConnection->store;
  const int64_t first = zav::CorvSetKey(Text("secret"));
  ASSERT_NE(first, 0);
  EXPECT_EQ(zav::curStoreKey, static_cast<uint64_t>(first));
  EXPECT_EQ(zav::CorvSetKey(Text("secret")), first);
  auto* entry = reinterpret_cast<zav::KeyDigest*>(first);
  EXPECT_EQ(entry->Holders, 2);
  zav::CorvFreeKey(first);
  EXPECT_EQ(entry->Holders, 1);
  EXPECT_EQ(store->KeyDigests, entry);  // still usable
  EXPECT_EQ(zav::curStoreKey, static_cast<uint64_t>(first));
  zav::CorvFreeKey(0);
  EXPECT_EQ(entry->Holders, 1);

  // An int that names no entry of the store is not written through.
  zav::KeyDigest lookalike = {};
  lookalike.Holders = 5;
  zav::CorvFreeKey(static_cast<int64_t>(reinterpret_cast<uint64_t>(&lookalike)));
  EXPECT_EQ(lookalike.Holders, 5);

  zav::CorvFreeKey(first);
  EXPECT_EQ(store->KeyDigests, nullptr);
  EXPECT_EQ(entry->Holders, 0);
  zav::CorvFreeKey(first);  // released already: left as it is
  EXPECT_EQ(entry->Holders, 0);
  EXPECT_EQ(zav::curStoreKey, static_cast<uint64_t>(first));
  EXPECT_EQ(store->RetiredKeyDigests, entry);  // kept for the handles that name it
}

// A store's key entries go with its last close: no thread's word goes on
// naming one, so the next store's statements never take a freed entry.
TEST_F(SettingsTest, AKeyWordLetsGoOfTheEntriesOfAClosedStore) {
  const zav::ConnectionHandle shared = Open("shared.ulm");
  ASSERT_NE(shared, 0);
  zav::TUlmarHL* other = zav::curConnection->store;
  const int64_t kept = zav::CorvSetKey(Text("kept"));
  ASSERT_NE(kept, 0);
  const zav::ConnectionHandle first = Open("gone.ulm");
  ASSERT_NE(first, 0);
  const int64_t entry = zav::CorvSetKey(Text("secret"));
  ASSERT_NE(entry, 0);
  zav::CorvFreeKey(entry);  // released, still named by the word
  ASSERT_EQ(zav::curStoreKey, static_cast<uint64_t>(entry));
  (void)zav_test::Capture(1, [&] { zav::CorvClose(first); });
  EXPECT_EQ(zav::curStoreKey, 0u);

  // A word that still names a freed entry, as another thread's may, is not
  // taken by the next statement transaction; one naming an open store's
  // entry is.
  (void)zav::CorvSetCurrent(shared);
  zav::TCollection* c = zav::CurrentCollection(1);
  ASSERT_NE(c, nullptr);
  zav::curStoreKey = static_cast<uint64_t>(entry);
  ASSERT_EQ(c->Prepare(), 1);
  EXPECT_EQ(c->trans->WriteContext, nullptr);
  EXPECT_EQ(zav::curStoreKey, 0u);
  EXPECT_EQ(c->Rollback(), 1);
  zav::curStoreKey = static_cast<uint64_t>(kept);
  ASSERT_EQ(c->Prepare(), 1);
  EXPECT_EQ(c->trans->WriteContext, reinterpret_cast<void*>(kept));
  EXPECT_EQ(zav::curStoreKey, static_cast<uint64_t>(kept));
  EXPECT_EQ(c->Rollback(), 1);
  EXPECT_EQ(other->HoldsKeyDigest(reinterpret_cast<void*>(kept)), 1);
}

// The function named gets the message (its bytes whole), the scanner's line
// + 1 and the thread's last store status, each as the address of its value.
struct SeenCall {
  uint64_t function = 0, module = 0, count = 0;
  std::string message;
  uint64_t length = 0;
  int64_t line = 0, status = 0;
};
SeenCall g_Seen;

void SeeCall(uint64_t function, uint64_t module, const uint64_t* args, uint64_t count) {
  g_Seen.function = function;
  g_Seen.module = module;
  g_Seen.count = count;
  const auto* slot = reinterpret_cast<const zav::StringSlot*>(args[0]);
  g_Seen.length = slot->length;
  g_Seen.message = std::string(reinterpret_cast<const char*>(slot->buffer), slot->length);
  g_Seen.line = *reinterpret_cast<const int64_t*>(args[1]);
  g_Seen.status = *reinterpret_cast<const int64_t*>(args[2]);
  zav::g_ExecState.CallContextWord = 9;  // a call leaves it set
}

TEST(QueryErrorHook, TheTrampolineCallsTheFunctionWithMessageLineAndStatus) {
  auto* saved = zav::g_QueryErrorCall;
  const zav::QueryErrorHookWords before = zav::QueryErrorHook;
  zav::g_QueryErrorCall = &SeeCall;
  zav::QueryErrorHook = {&zav::QueryErrorTrampoline, 0x1234, 2};
  auto* parser = new (AllocS(sizeof(zav::TEvaluator))) zav::TEvaluator();
  parser->scanner->line = 1;
  zav::LastStoreError = 17;
  const std::string message = "Unexpected '\xC3\xA9t\xC3\xA9'";
  EXPECT_EQ(zav::QueryErrorTrampoline(parser, message.c_str()), 3);
  EXPECT_EQ(g_Seen.function, 0x1234u);
  EXPECT_EQ(g_Seen.module, 2u);
  EXPECT_EQ(g_Seen.count, 3u);
  EXPECT_EQ(g_Seen.message, message);
  EXPECT_EQ(g_Seen.length, message.size());
  EXPECT_EQ(g_Seen.line, 2);
  EXPECT_EQ(g_Seen.status, 17);
  EXPECT_EQ(zav::g_ExecState.CallContextWord, 0u);
  zav::DestroySyntax(parser->scanner);
  parser->FreeEvaluator();
  zav::LastStoreError = 0;
  zav::QueryErrorHook = before;
  zav::g_QueryErrorCall = saved;
}

TEST_F(SettingsTest, AnErrorFunctionOrRemoteNeedsWhatTheyName) {
  const zav::QueryErrorHookWords before = zav::QueryErrorHook;
  // No current connection with a store: refused, the hook as it was.
  EXPECT_EQ(zav::CorvErrorHandler(nullptr, Text("handler")), -1);
  ASSERT_NE(Open("e.ulm"), 0);
  // No executive holds the function.
  EXPECT_EQ(zav::CorvErrorHandler(nullptr, Text("handler")), -1);
  EXPECT_EQ(zav::QueryErrorHook.callback, before.callback);
  EXPECT_EQ(zav::QueryErrorHook.function, before.function);
  zav::StoreConnection* current = zav::curConnection;
  EXPECT_EQ(zav::CorvaneRemote(nullptr, Text("serve"), nullptr), 0);
  EXPECT_EQ(zav::curConnection, current);
}

TEST_F(SettingsTest, ServerModeSelectsTheThreadsRecordOfTheNewestConnection) {
  const zav::ConnectionHandle a = Open("a.ulm");
  ASSERT_NE(a, 0);
  const zav::ConnectionHandle b = Open("b.ulm");
  ASSERT_NE(b, 0);
  (void)zav::CorvSetCurrent(a);
  zav::StoreConnection* chosen = zav::curConnection;
  zav::ApplyServerMode();  // off: nothing changes
  EXPECT_EQ(zav::curConnection, chosen);
  zav::CorvaneServer();
  EXPECT_EQ(zav::serverMode, 1u);
  zav::ApplyServerMode();
  EXPECT_EQ(zav::HandleOf(zav::curConnection), b);
  zav::StoreConnection* theirs = nullptr;
  std::thread([&] {
    zav::ApplyServerMode();
    theirs = zav::curConnection;
    zav::ApplyServerMode();  // its own record is the newest now
    EXPECT_EQ(zav::curConnection, theirs);
    zav::DropThreadConnections();
  }).join();
  ASSERT_NE(theirs, nullptr);
  EXPECT_NE(theirs, zav::ConnectionFromHandle(b));
  EXPECT_EQ(zav::ConnectionFromHandle(b)->nextSameStore, nullptr);  // dropped with its thread
}

TEST_F(SettingsTest, TheOrganisationIsTheConnectionsOwnCopy) {
  EXPECT_EQ(zav::CorvSetOrg(Text("acme")), 0);
  ASSERT_NE(Open("o.ulm"), 0);
  std::string org = "acme";
  EXPECT_EQ(zav::CorvSetOrg(Text(org)), 1);
  org[0] = 'X';
  EXPECT_STREQ(zav::curConnection->org, "acme");
  EXPECT_EQ(zav::CorvSetOrg(StoreText{"b\0c", 1}), 1);
  EXPECT_STREQ(zav::curConnection->org, "b");
}

TEST_F(SettingsTest, TheTemplateQuestion) {
  EXPECT_EQ(zav::CorvIsTempl(Text("TItem")), -1);  // no connection
  ASSERT_NE(Open("t.ulm"), 0);
  EXPECT_EQ(zav::CorvIsTempl(Text("TItem")), -1);  // no collection before a statement
  zav::TCollection* c = zav::CurrentCollection(1);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(zav::CorvIsTempl(Text("TItem")), 0);
  ASSERT_NE(c->rootHandle, nullptr);
  ASSERT_EQ(zav::curConnection->store->DefineTemplateList(c->rootHandle, "TItem", "DWORD", "Id", nullptr), 5);
  EXPECT_EQ(zav::CorvIsTempl(Text("TItem")), 1);
  EXPECT_EQ(zav::CorvIsTempl(Text("titem")), 0);  // names compare exactly
  EXPECT_EQ(zav::CorvIsTempl(Text("TIt")), 0);
  // A connection whose store is gone.
  zav::TUlmarHL* store = zav::curConnection->store;
  zav::curConnection->store = nullptr;
  zav::LastStoreError = 0;
  int64_t answer = 0;
  EXPECT_EQ(zav_test::Capture(1, [&] { answer = zav::CorvIsTempl(Text("TItem")); }), "Couldn't open db: 0\n");
  EXPECT_EQ(answer, -1);
  zav::curConnection->store = store;
}

TEST_F(SettingsTest, TheClassIdOfABinaryHandle) {
  EXPECT_EQ(zav::CorvGetCidFromHbin(0), 0);
  zav::BinaryHandle& none = *zav::NewBinHandleRecord(nullptr, nullptr);
  EXPECT_EQ(zav::CorvGetCidFromHbin(static_cast<int64_t>(reinterpret_cast<uint64_t>(&none))), 0);
  ASSERT_NE(Open("c.ulm"), 0);
  none.store = zav::curConnection->store;
  EXPECT_EQ(zav::CorvGetCidFromHbin(static_cast<int64_t>(reinterpret_cast<uint64_t>(&none))), 0);
  // A number no open statement gave is never read as a record, whatever
  // it points at.
  zav::BinaryHandle made = {zav::curConnection->store, reinterpret_cast<zav::StoreHandle*>(&none)};
  EXPECT_EQ(zav::CorvGetCidFromHbin(static_cast<int64_t>(reinterpret_cast<uint64_t>(&made))), 0);
  EXPECT_EQ(zav::FindBinHandleRecord(reinterpret_cast<uint64_t>(&made)), nullptr);
  EXPECT_EQ(zav::FindBinHandleRecord(reinterpret_cast<uint64_t>(&none)), &none);
}

}  // namespace
