// V_Semaphore, V_Event and V_System as the executive calls them, without a
// script. Counts across threads are shown with C++ threads that are joined
// before anything is checked; no check depends on how long anything takes.
#include <cerrno>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "builtins/builtins.h"
#include "memory/memory.h"
#include "tests/builtins/builtin_call_util.h"

namespace zav_test {
namespace {

using zav::EventRecord;
using zav::TEventObj;
using zav::Variant;

// An address as a plain word, to fill argument tables and to compare with handles.
uint64_t Word(const void* p) { return reinterpret_cast<uint64_t>(p); }

// A method is found by its whole line, return type and parameter types included, so the spelling
// and spacing here must match the descriptor exactly.
constexpr const char* kSemCreate = "int Create";
constexpr const char* kSemWait = "int WaitFor int ptr";
constexpr const char* kSemSet = "int Set int ptr int ptr";
constexpr const char* kSemDelete = "int Delete int ptr";
constexpr const char* kEventWait = "int WaitFor int ptr";
constexpr const char* kEventCreate = "int Create";
constexpr const char* kEventSend = "int Send int ptr";

std::vector<std::string> Lines(const zav::BinaryClassDesc* d) {
  std::vector<std::string> out;
  // Methods is a flat run of word pairs, the address of a method's line and then its entry. A zero
  // in the line's place ends it, so the step is 2.
  for (const uint64_t* m = d->Methods; m[0] != 0; m += 2) {
    EXPECT_NE(m[1], 0u) << reinterpret_cast<const char*>(m[0]);
    out.emplace_back(reinterpret_cast<const char*>(m[0]));
  }
  return out;
}

TEST(SyncClasses, TheDescriptors) {
  const zav::BinaryClassDesc* s = zav::SemaphoreClassDescriptor();
  EXPECT_STREQ(s->Name, "V_Semaphore");
  EXPECT_EQ(s->Destructor, 0u);
  // The vectors are compared in order, so moving a method within its descriptor fails this test as
  // well.
  EXPECT_EQ(Lines(s), (std::vector<std::string>{kSemCreate, kSemWait, kSemSet, kSemDelete}));
  const zav::BinaryClassDesc* e = zav::EventClassDescriptor();
  EXPECT_STREQ(e->Name, "V_Event");
  EXPECT_EQ(e->Destructor, 0u);
  EXPECT_EQ(Lines(e), (std::vector<std::string>{kEventWait, kEventCreate, kEventSend}));
}

// WaitFor takes a new semaphore at once (1) and Set with that code frees it
// for the next waiter, here another thread.
TEST(SyncClasses, ASemaphoreIsTakenAndHandedOn) {
  ScriptObject sem(zav::SemaphoreClassDescriptor());
  int64_t h = sem.Call(kSemCreate, {});
  // A semaphore handle is judged by SemIsLive and not by the code of Delete, which is 0 for a held
  // semaphore too.
  ASSERT_EQ(SemIsLive(static_cast<uint64_t>(h)), 1);
  int64_t code = sem.Call(kSemWait, {&h});
  EXPECT_EQ(code, 1);
  // The -1 is neither of the codes expected from WaitFor, so it would show that the thread never
  // stored one.
  int64_t otherCode = -1;
  // The thread may reach its WaitFor before or after the Set below; both orders end with code 1,
  // because this thread holds the semaphore until then. It gives the semaphore back before it
  // ends, so the Delete after the join finds it free.
  std::thread other([&] {
    ScriptObject mine(zav::SemaphoreClassDescriptor());
    otherCode = mine.Call(kSemWait, {&h});
    int64_t c = otherCode;
    (void)mine.Call(kSemSet, {&h, &c});
  });
  EXPECT_EQ(sem.Call(kSemSet, {&h, &code}), 0);
  // Joining first makes the read of otherCode free of a race.
  other.join();
  EXPECT_EQ(otherCode, 1);
  EXPECT_EQ(sem.Call(kSemDelete, {&h}), 0);
  EXPECT_EQ(SemIsLive(static_cast<uint64_t>(h)), 0);
}

// Delete of a held semaphore leaves it; a deleted or never-made handle
// gives 0 at once.
TEST(SyncClasses, ASemaphoreThatIsHeldIsNotDeleted) {
  ScriptObject sem(zav::SemaphoreClassDescriptor());
  int64_t h = sem.Call(kSemCreate, {});
  int64_t code = sem.Call(kSemWait, {&h});
  ASSERT_EQ(code, 1);
  // Delete answers 0 although it removes nothing here, so the next check looks at the semaphore
  // itself. Once it is freed by Set, the same call does remove it.
  EXPECT_EQ(sem.Call(kSemDelete, {&h}), 0);
  EXPECT_EQ(SemIsLive(static_cast<uint64_t>(h)), 1) << "still in place while held";
  (void)sem.Call(kSemSet, {&h, &code});
  (void)sem.Call(kSemDelete, {&h});
  EXPECT_EQ(SemIsLive(static_cast<uint64_t>(h)), 0);
  EXPECT_EQ(sem.Call(kSemWait, {&h}), 0) << "deleted";
  int64_t none = 0;
  EXPECT_EQ(sem.Call(kSemWait, {&none}), 0);
  // A value that is not 0 but came from no Create must also be answered at once.
  int64_t made_up = 0x1234560;
  EXPECT_EQ(sem.Call(kSemWait, {&made_up}), 0);
}

TEST(SyncClasses, ANewEventLetsOneWaitThrough) {
  ScriptObject ev(zav::EventClassDescriptor());
  int64_t h = ev.Call(kEventCreate, {});
  ASSERT_NE(h, 0);
  // The handle of an event is the address of its record, which lets the test read the count
  // directly.
  auto* record = reinterpret_cast<EventRecord*>(h);
  EXPECT_EQ(record->sem.value, 1u) << "made with the count 1";
  EXPECT_EQ(record->sem.flags, 128) << "private to the process";
  EXPECT_EQ(ev.Call(kEventWait, {&h}), 0);
  EXPECT_EQ(record->sem.value, 0u) << "a second WaitFor would wait";
  // The count is 0 here, so the thread gets through only by the Send below, whichever of the two
  // comes first. It takes that count again, and the value is back at 0 after the join.
  std::thread waiter([&] {
    ScriptObject mine(zav::EventClassDescriptor());
    EXPECT_EQ(mine.Call(kEventWait, {&h}), 0);
  });
  EXPECT_EQ(ev.Call(kEventSend, {&h}), 0);
  waiter.join();
  EXPECT_EQ(record->sem.value, 0u);
  // Two sends before any wait let three waits through.
  EXPECT_EQ(ev.Call(kEventSend, {&h}), 0);
  EXPECT_EQ(ev.Call(kEventSend, {&h}), 0);
  EXPECT_EQ(record->sem.value, 2u);
  // A new event starts at 1, so two sends make 3 and the three waits below bring it to 0 without
  // blocking. A fourth would hang the test.
  int64_t h2 = ev.Call(kEventCreate, {});
  EXPECT_EQ(ev.Call(kEventSend, {&h2}), 0);
  EXPECT_EQ(ev.Call(kEventSend, {&h2}), 0);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(ev.Call(kEventWait, {&h2}), 0) << i;
  EXPECT_EQ(reinterpret_cast<EventRecord*>(h2)->sem.value, 0u);
}

// Every Send of every thread is counted, and every WaitFor takes one.
TEST(SyncClasses, EventCountsAcrossThreads) {
  ScriptObject ev(zav::EventClassDescriptor());
  int64_t h = ev.Call(kEventCreate, {});
  constexpr int kThreads = 4;
  constexpr int kEach = 500;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      // Each thread has an object of its own and shares only the handle, so the counting happens
      // in the event and not in the object.
      ScriptObject mine(zav::EventClassDescriptor());
      for (int i = 0; i < kEach; ++i) EXPECT_EQ(mine.Call(kEventSend, {&h}), 0);
    });
  }
  for (std::thread& t : threads) t.join();
  auto* record = reinterpret_cast<EventRecord*>(h);
  // The first count plus 4 times 500 sends is 2001. The 2000 waits that follow can all be met
  // without blocking and leave 1.
  EXPECT_EQ(record->sem.value, 1u + kThreads * kEach);
  // The joined threads have to go before new ones are added, as the second loop would otherwise
  // join them again, which throws.
  threads.clear();
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      ScriptObject mine(zav::EventClassDescriptor());
      for (int i = 0; i < kEach; ++i) EXPECT_EQ(mine.Call(kEventWait, {&h}), 0);
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(record->sem.value, 1u);
  EXPECT_EQ(record->sem.waiters, 0u);
}

// Each object keeps its own list, newest first; an event of one object is
// sent and waited on through the other.
TEST(SyncClasses, EventObjectsKeepTheirOwnLists) {
  ScriptObject one(zav::EventClassDescriptor());
  ScriptObject two(zav::EventClassDescriptor());
  auto* a = one.Record<TEventObj>();
  auto* b = two.Record<TEventObj>();
  // An object has its list lock as soon as it is made, while the list itself is still empty.
  EXPECT_EQ(SemIsLive(a->ListLock), 1);
  EXPECT_EQ(a->NewestEvent, nullptr);
  int64_t e1 = one.Call(kEventCreate, {});
  int64_t e2 = one.Call(kEventCreate, {});
  int64_t f1 = two.Call(kEventCreate, {});
  // A new event becomes the head and points to the former one, so after two creates the chain is
  // e2, e1, null.
  EXPECT_EQ(Word(a->NewestEvent), static_cast<uint64_t>(e2));
  EXPECT_EQ(Word(a->NewestEvent->older), static_cast<uint64_t>(e1));
  EXPECT_EQ(a->NewestEvent->older->older, nullptr);
  EXPECT_EQ(Word(b->NewestEvent), static_cast<uint64_t>(f1));
  EXPECT_EQ(b->NewestEvent->older, nullptr);
  // e1 was made by the first object. The second object's wait takes its count from 1 to 0 and its
  // send restores 1, which the first object's wait then takes.
  EXPECT_EQ(two.Call(kEventWait, {&e1}), 0);
  EXPECT_EQ(two.Call(kEventSend, {&e1}), 0);
  EXPECT_EQ(one.Call(kEventWait, {&e1}), 0);
}

// A value that no Create returned is refused without being followed; a
// full count refuses the Send.
TEST(SyncClasses, EventFailures) {
  ScriptObject ev(zav::EventClassDescriptor());
  // The last value is a readable address that holds no event, so an answer of -1 cannot come
  // merely from the address being out of reach.
  const int64_t unknown[] = {0, 8, 0x1234568, static_cast<int64_t>(Word(&ev))};
  for (int64_t u : unknown) {
    int64_t h = u;
    // errno is cleared on each round, so the EINVAL found below was set by this call.
    platform_set_errno(0);
    EXPECT_EQ(ev.Call(kEventWait, {&h}), -1) << u;
    EXPECT_EQ(errno, EINVAL) << u;
    EXPECT_EQ(ev.Call(kEventSend, {&h}), -1) << u;
  }
  int64_t h = ev.Call(kEventCreate, {});
  auto* record = reinterpret_cast<EventRecord*>(h);
  // The count is written directly, as 2147483647 sends would take too long. At this value Send
  // must fail and leave the count alone; after one WaitFor there is room and Send works again.
  record->sem.value = 2147483647u;
  platform_set_errno(0);
  EXPECT_EQ(ev.Call(kEventSend, {&h}), -1);
  EXPECT_EQ(errno, EOVERFLOW);
  EXPECT_EQ(record->sem.value, 2147483647u);
  EXPECT_EQ(ev.Call(kEventWait, {&h}), 0);
  EXPECT_EQ(ev.Call(kEventSend, {&h}), 0);
}

// ---- V_System -----------------------------------------------------------------------

constexpr const char* kCopy = "int CopyToClipboard variant ptr int ptr";
constexpr const char* kGet = "int GetFromClipboard variant ptr int ptr";

// A clipboard of the test's own behind the two hooks.
struct FakeClipboard {
  // The hooks are plain functions without an object, so the state is static. The constructor
  // resets it, which means one FakeClipboard at a time.
  static inline std::string text;
  static inline bool holdsText = true;
  static inline int reads = 0;
  static inline std::vector<std::string> written;

  static char* Read(uint64_t* length) {
    // Counted before anything else, so a read that finds no text is counted too.
    ++reads;
    if (!holdsText) {
      *length = 0;
      return nullptr;
    }
    // Each read hands out a new block with the text and its NUL, never the static string's own
    // bytes; the length leaves the NUL out.
    auto* copy = static_cast<char*>(platform_malloc(text.size() + 1));
    std::memcpy(copy, text.c_str(), text.size() + 1);
    *length = text.size();
    return copy;
  }
  // The bytes are copied by their length, so the check does not depend on the caller's buffer
  // after the call.
  static void Write(const char* bytes, uint64_t length) { written.emplace_back(bytes, length); }

  FakeClipboard() {
    text = "abc";
    holdsText = true;
    reads = 0;
    written.clear();
    // The hooks are kept as untyped pointers, so the compiler cannot check the signatures: Read
    // and Write must match what the clipboard methods call.
    ClipboardReadHook = reinterpret_cast<void*>(&Read);
    ClipboardWriteHook = reinterpret_cast<void*>(&Write);
  }
  ~FakeClipboard() {
    // Left in place, the hooks would break the test that needs a process without them.
    ClipboardReadHook = nullptr;
    ClipboardWriteHook = nullptr;
  }
};

struct Var {
  Variant v{0, 0, 0};
  ~Var() {
    // Assigning an empty variant releases the text that v may hold.
    const Variant empty{0, 0, 0};
    (void)ExecEq_Variant(&v, &empty);
  }
  // Valid only while v holds a string: value is then the length and value2 the address of the
  // bytes.
  std::string Text() const { return std::string(reinterpret_cast<const char*>(v.value2), v.value); }
};

TEST(SystemClass, TheDescriptor) {
  const zav::BinaryClassDesc* d = zav::SystemClassDescriptor();
  EXPECT_STREQ(d->Name, "V_System");
  EXPECT_EQ(d->Destructor, 0u);
  EXPECT_EQ(Lines(d), (std::vector<std::string>{
                          "int GetNumOfMonitors",
                          "int GetMonResolution int ptr int ptr int ptr",
                          "int GetDesktopSize int ptr int ptr",
                          "int GetActiveProcessFileName string ptr",
                          "int WinRegCreateKey string ptr",
                          "int WinRegCloseKey int ptr",
                          "int WinRegSetKeyValue int ptr string ptr variant ptr",
                          "int WinCreateLink string ptr string ptr",
                          "int WinBrowse int ptr string ptr string ptr",
                          "int WinSHGetFolderPath string ptr string ptr",
                          "int WinCreateService string ptr",
                          "int WinStartService int ptr",
                          "int WinStopService int ptr",
                          "int WinSetServiceAutoStart int ptr string ptr",
                          "int WinCloseService int ptr",
                          kCopy,
                          kGet,
                          "int SetCursorPos int ptr int ptr",
                          "int GetCursor string ptr",
                          "int SetCursor int ptr",
                      }));
}

TEST(SystemClass, WithoutHooksTheClipboardDoesNothing) {
  UseQuietExec();
  ASSERT_EQ(ClipboardReadHook, nullptr);
  ScriptObject sys(zav::SystemClassDescriptor());
  Var v;
  // A variant that already holds a number shows whether the call touched it: both the type and the
  // 9 must remain.
  v.v = Variant{zav::kTypeInt, 9, 0};
  int64_t text = 1;
  (void)sys.Call(kGet, {&v.v, &text});
  EXPECT_EQ(v.v.type, zav::kTypeInt);
  EXPECT_EQ(v.v.value, 9u);
}

TEST(SystemClass, TheClipboardThroughItsHooks) {
  UseQuietExec();
  FakeClipboard clip;
  ScriptObject sys(zav::SystemClassDescriptor());
  // The second argument is a format number. 1 is the text format that both methods act on; 2 and 0
  // stand for formats they pass over.
  int64_t text = 1, other = 2, none = 0;
  Var v;
  v.v = Variant{zav::kTypeInt, 9, 0};
  (void)sys.Call(kGet, {&v.v, &other});
  EXPECT_EQ(clip.reads, 0) << "another format is not read";
  EXPECT_EQ(v.v.value, 9u);
  (void)sys.Call(kGet, {&v.v, &text});
  ASSERT_EQ(v.v.type, zav::kTypeString);
  EXPECT_EQ(v.Text(), "abc");
  EXPECT_EQ(v.v.value, 3u);
  EXPECT_EQ(reinterpret_cast<const char*>(v.v.value2)[3], 0);
  // The chunk's header lies directly before its bytes, so it is found by stepping back its size
  // from the text address. Its owner field must hold the address of the variant's own value2 word,
  // not that of a temporary.
  const auto* header = reinterpret_cast<const zav::ChHeader*>(v.v.value2 - sizeof(zav::ChHeader));
  EXPECT_EQ(header->owner, Word(&v.v.value2)) << "the variant owns the chunk";
  // A variant that held a text gives it back before it takes the new one.
  FakeClipboard::text = "longer text";
  (void)sys.Call(kGet, {&v.v, &text});
  EXPECT_EQ(v.Text(), "longer text");
  EXPECT_EQ(header->magic, zav::kChMagicSmallFreed) << "the old text was released";
  FakeClipboard::holdsText = false;
  (void)sys.Call(kGet, {&v.v, &text});
  EXPECT_EQ(v.Text(), "longer text") << "an empty clipboard leaves the variant";

  // An integer variant with the text format, and then a string with format 0: either one alone
  // must keep the write hook from being called.
  Var s;
  s.v = Variant{zav::kTypeInt, 5, 0};
  (void)sys.Call(kCopy, {&s.v, &text});
  (void)sys.Call(kCopy, {&v.v, &none});
  EXPECT_TRUE(clip.written.empty()) << "no string, or another format";
  (void)sys.Call(kCopy, {&v.v, &text});
  // A string without a buffer is still a string, so it is written as an empty text and makes the
  // second entry in the list.
  Variant empty{zav::kTypeString, 0, 0};
  (void)sys.Call(kCopy, {&empty, &text});
  EXPECT_EQ(clip.written, (std::vector<std::string>{"longer text", ""}));
}

TEST(SystemClass, QueriesAndCursorsAnswerZero) {
  UseQuietExec();
  ScriptObject sys(zav::SystemClassDescriptor());
  // 11 and 12 are no answers but markers: the size queries return 0 and must leave both words
  // alone.
  int64_t monitor = 0, width = 11, height = 12;
  sys.result[3] = 77;
  EXPECT_EQ(sys.Call("int GetNumOfMonitors", {}), 0);
  EXPECT_EQ(sys.Call("int GetMonResolution int ptr int ptr int ptr", {&monitor, &width, &height}), 0);
  EXPECT_EQ(sys.Call("int GetDesktopSize int ptr int ptr", {&width, &height}), 0);
  EXPECT_EQ(width, 11);
  EXPECT_EQ(height, 12);
  Str name("kept");
  EXPECT_EQ(sys.Call("int GetActiveProcessFileName string ptr", {&name.slot}), 0);
  EXPECT_EQ(name.Text(), "kept");
  // Known names, a different case, and an empty name all give 0, so the answer does not depend on
  // the name.
  for (const char* cursor : {"default", "edit", "Default", "hand", ""}) {
    Str n(cursor);
    sys.result[3] = 77;
    EXPECT_EQ(sys.Call("int GetCursor string ptr", {&n.slot}), 0) << cursor;
  }
  // The methods that compute nothing leave the result as it was.
  Str text("x");
  int64_t word = 1;
  Var value;
  // Each row pairs a method's line with the addresses of its arguments. The rows share the same
  // few variables, so the check of text after the loop covers all the methods that were given it.
  const struct {
    const char* line;
    std::vector<void*> args;
  } rows[] = {
      {"int WinRegCreateKey string ptr", {&text.slot}},
      {"int WinRegCloseKey int ptr", {&word}},
      {"int WinRegSetKeyValue int ptr string ptr variant ptr", {&word, &text.slot, &value.v}},
      {"int WinCreateLink string ptr string ptr", {&text.slot, &text.slot}},
      {"int WinBrowse int ptr string ptr string ptr", {&word, &text.slot, &text.slot}},
      {"int WinSHGetFolderPath string ptr string ptr", {&text.slot, &text.slot}},
      {"int WinCreateService string ptr", {&text.slot}},
      {"int WinStartService int ptr", {&word}},
      {"int WinStopService int ptr", {&word}},
      {"int WinSetServiceAutoStart int ptr string ptr", {&word, &text.slot}},
      {"int WinCloseService int ptr", {&word}},
      {"int SetCursorPos int ptr int ptr", {&word, &word}},
      {"int SetCursor int ptr", {&word}},
      {kCopy, {&value.v, &word}},
      {kGet, {&value.v, &word}},
  };
  for (const auto& r : rows) {
    // The entry is called directly with a result word set to 77, and that word has to be the same
    // afterwards.
    sys.result[3] = 77;
    // Word 2 carries the object's body and the arguments start at word 4, so the eight words hold
    // up to four; the longest row has three. The count passed to the entry is that of the
    // arguments alone.
    uint64_t args[8] = {};
    args[2] = Word(sys.body);
    for (size_t i = 0; i < r.args.size(); ++i) args[4 + i] = Word(r.args[i]);
    (void)sys.Find(r.line)(args, r.args.size(), sys.result);
    EXPECT_EQ(sys.result[3], 77u) << r.line;
  }
  EXPECT_EQ(text.Text(), "x");
}

}  // namespace
}  // namespace zav_test
