// The enter routine of the AArch64 shared object and PIE, and its thread-
// context table.
//
// Every call from outside into compiled code of the image passes through
// one generated routine: an entry stub puts the compiled function into x17
// and branches here. The routine finds the calling thread's context by the
// thread pointer (TPIDR_EL0) in a table of 256 entries {owner, context},
// or claims the lowest free entry and builds context i (zeroed in full,
// code base, data base, exec table, TLS block i filled from the TLS image)
// before it publishes the context word. The first thread that claims the
// initialiser flag runs the module initialiser chain; a thread that claims
// its entry later waits for the done word of the state block before it
// calls anything, while the chain's own thread and its nested entries
// (which find their entry) never wait. Then x20 = the exec table on every
// path, the argument blocks are laid out in the frame, the context's links
// are switched for the call and put back after it.
//
// A shared object gives the entries back when their threads end: the
// chain's thread makes a thread key whose destructor is the release
// routine after the enter routine, and each thread binds its entry to the
// key when it claims it, so a later thread with the same thread pointer
// claims a fresh context. The done word holds key + 1 in a shared object,
// 1 in a PIE (which has no C library and runs one thread). With no free
// entry, or no thread key to be had, the routine ends the process with a
// message on standard error.
//
// The word builder and the sequences every enter routine shares (the owner
// table's passes, the context's first words, the call) are the link
// folder's (link/arm64/arm64_enter.h); what is the shared object's own is here.
#include <cstring>

#include "link/arm64/arm64_code.h"
#include "link/arm64/arm64_enter.h"
#include "link/elfpe/so_state.h"
#include "link/arm64/leaf_linker.h"
#include "link/link_io.h"
#include "link/arm64/symbol_index.h"
#include "platform/files.h"

namespace zav::elfpe {

using namespace zav::link;

namespace {

constexpr int64_t kKeySlot = 0x130;    // the new thread key, while the chain runs
constexpr int64_t kEntrySlot = 0x140;  // the claimed entry, until the argument block is laid

constexpr uint64_t kNop = 0xd503201f;
constexpr uint64_t kSp = kEnterSp;

enum Label : int {
  kSearch, kScan, kFound, kClaim, kFull, kZero, kCopy, kOnce, kLate, kDoneWait,
  kDoneReady, kRestore, kWait, kCall, kRelease, kMessage, kLabelCount
};
static_assert(kLabelCount <= A64Block::kLabels);

using Words = A64Block;
using Form = A64Form;

// The frame, then x9 = the thread pointer and x10 = the owner table.
void Prologue(Words& e, const SoLayout& L) {
  A64EnterFrame(e);
  e.Put(0xd53bd049);  // mrs x9, tpidr_el0
  e.Address(10, L.tcTableOff);
}

// Every entry belongs to another thread (or no thread key could be made):
// the message on standard error and the end of the process, by system
// calls, so that nothing depends on the state of the C library.
void Full(Words& e, uint64_t messageLength) {
  e.Mark(kFull);
  e.Put(0xd2800040);  // mov x0, #2
  e.Open(Form::kAdr, kMessage, 1);
  e.Put(0xd2800002 | (messageLength & 0xffff) << 5);  // mov x2, #length
  e.Put(0xd2800808);  // mov x8, #64 (write)
  e.Put(0xd4000001);  // svc #0
  e.Put(0xd2800020);  // mov x0, #1
  e.Put(0xd2800bc8);  // mov x8, #94 (exit_group)
  e.Put(0xd4000001);
}

// Context i in full (1024 pairs), its bases, the exec table and TLS block i.
void Build(Words& e, const SoLayout& L) {
  A64EnterContextStart(e, L.tcSlotsOff, kZero, 14, 0x400, L.codeOff, L.dataOff);
  e.Address(15, L.execTableOff);
  e.Put(LinkA64StrX(15, 21, kEnterTcExecTable));
  if (L.tlsImageSize == 0) return;
  e.Address(15, L.tlsBlocksOff);
  e.MovSize(16, L.tlsImageSize);
  e.Put(0x9b103d6f);  // madd x15, x11, x16, x15
  e.Put(LinkA64StrX(15, 21, kEnterTcTlsBlock));
  A64EnterCopyTls(e, kCopy, L.tlsImageOff, L.tlsImageSize);
}

// The initialiser flag, the chain, the done word and the thread key.
void Once(Words& e, const SoLayout& L, int64_t chain, uint64_t keyCreate, uint64_t setSpecific, bool hook) {
  e.Address(15, L.stateOff);
  e.Mark(kOnce);
  e.Put(0xc85ffdec);  // ldaxr x12, [x15]
  e.Open(Form::kCbnz, kLate, 12);
  e.Put(0xd280002c);  // mov x12, #1
  e.Put(0xc80efdec);  // stlxr w14, x12, [x15]
  e.Open(Form::kCbnzW, kOnce, 14);
  if (hook) {
    e.Put(LinkA64AddImm(0, kSp, kKeySlot));  // the key's place
    e.Open(Form::kAdr, kRelease, 1);         // its destructor
    e.Bl(keyCreate);
    e.Open(Form::kCbnzW, kFull, 0);
  }
  if (chain >= 0) {
    e.Bl(L.codeOff + static_cast<uint64_t>(chain));
  } else {
    e.Put(kNop);
  }
  if (hook) {
    e.Put(0xb94133ec);  // ldr w12, [sp, #0x130]
    e.Put(0x9100058c);  // add x12, x12, #1
  } else {
    e.Put(0xd280002c);  // mov x12, #1
  }
  e.Address(15, L.stateOff + 8);
  e.Put(0xc89ffdec);  // stlr x12, [x15]: the chain has run
  e.Open(Form::kB, hook ? kDoneReady : kRestore);
  e.Mark(kLate);
  e.Put(0x910021ef);  // add x15, x15, #8
  e.Mark(kDoneWait);
  e.Put(0xc8dffdec);  // ldar x12, [x15]
  e.Open(Form::kCbz, kDoneWait, 12);
  if (hook) {
    e.Mark(kDoneReady);
    e.Put(0x51000580);  // sub w0, w12, #1: the key
    e.Put(LinkA64LdrX(1, kSp, kEntrySlot));
    e.Bl(setSpecific);
  }
}

// x20 = the exec table on every path into the call.
void Call(Words& e) {
  e.Mark(kCall);
  e.Put(LinkA64LdrX(20, 21, kEnterTcExecTable));
  A64EnterCall(e);
}

constexpr char kKeyCreate[] = "pthread_key_create";
constexpr char kSetSpecific[] = "pthread_setspecific";

int64_t FindCImport(const SoWriter& w, const char* name) {
  const uint64_t n = LinkStrLen(name);
  for (int64_t k = 0; k < w.nC; ++k) {
    if (LinkNameEquals(w.cNames[k], w.cLengths[k], name, n) != 0) return k;
  }
  return -1;
}

}  // namespace

int64_t AddThreadKeyImports(SoWriter& w) {
  if (w.pie != 0) return 1;
  w.keyCreateIndex = FindCImport(w, kKeyCreate);
  w.setSpecificIndex = FindCImport(w, kSetSpecific);
  const int64_t more = (w.keyCreateIndex < 0 ? 1 : 0) + (w.setSpecificIndex < 0 ? 1 : 0);
  if (more == 0) return 1;
  // The lists were made for the module's own imports: grown by what is added.
  const auto cap = static_cast<uint64_t>(w.nC + more);
  auto* names = static_cast<const char**>(LinkCalloc(cap, sizeof(char*)));
  auto* lengths = static_cast<uint64_t*>(LinkCalloc(cap, sizeof(uint64_t)));
  auto* strs = static_cast<uint64_t*>(LinkCalloc(cap, sizeof(uint64_t)));
  if (names == nullptr || lengths == nullptr || strs == nullptr) {
    LinkFree(names);
    LinkFree(lengths);
    LinkFree(strs);
    (void)platform_fprintf(platform_stderr, "SbinToSoArm64: out of memory for the import tables\n");
    return 0;
  }
  for (int64_t k = 0; k < w.nC; ++k) {
    names[k] = w.cNames[k];
    lengths[k] = w.cLengths[k];
  }
  LinkFree(w.cNames);
  LinkFree(w.cLengths);
  LinkFree(w.cNameStr);
  w.cNames = names;
  w.cLengths = lengths;
  w.cNameStr = strs;
  auto add = [&w](const char* name) {
    w.cNames[w.nC] = name;
    w.cLengths[w.nC] = LinkStrLen(name);
    return w.nC++;
  };
  if (w.keyCreateIndex < 0) w.keyCreateIndex = add(kKeyCreate);
  if (w.setSpecificIndex < 0) w.setSpecificIndex = add(kSetSpecific);
  return 1;
}

int64_t WriteEnterRoutine(SoWriter& w) {
  const SoLayout& L = w.L;
  const int64_t chain = FindModuleInitChain(w.sbin, w.code, w.codeSize, w.symOff, w.strOff, 1);
  const bool hook = w.pie == 0 && w.keyCreateIndex >= 0 && w.setSpecificIndex >= 0;
  const uint64_t keyCreate = L.veneersOff + kSoVeneerBytes * static_cast<uint64_t>(w.keyCreateIndex);
  const uint64_t setSpecific = L.veneersOff + kSoVeneerBytes * static_cast<uint64_t>(w.setSpecificIndex);
  const uint64_t messageLength = std::strlen(kSoNoContextMessage);

  Words e;
  e.base = L.enterOff;
  Prologue(e, L);
  A64EnterSearch(e, kSearch, kScan, kFound, kClaim);
  Full(e, messageLength);  // never falls into the claim
  A64EnterClaim(e, kClaim, kScan);
  Build(e, L);
  e.Put(LinkA64StrX(21, 13, 8));  // the context word: the context is ready
  A64EnterSaveArgs(e);
  if (hook) e.Put(LinkA64StrX(13, kSp, kEntrySlot));
  Once(e, L, chain, keyCreate, setSpecific, hook);
  e.Mark(kRestore);
  A64EnterRestoreArgs(e);
  e.Open(Form::kB, kCall);
  A64EnterWaitContext(e, kFound, kWait);
  Call(e);
  if (hook) {
    // The key's destructor, with x0 = the entry its thread claimed: the
    // context word first, so the next owner builds its context anew.
    e.Mark(kRelease);
    e.Put(0xf900041f);  // str xzr, [x0, #8]
    e.Put(0xc89ffc1f);  // stlr xzr, [x0]
    e.Put(0xd65f03c0);  // ret
  }
  e.Mark(kMessage);
  const int messageWords = static_cast<int>((messageLength + 3) / 4);
  const int total = static_cast<int>(e.n) + messageWords;
  if (total > static_cast<int>(kSoEnterWords)) {
    (void)platform_fprintf(platform_stderr, "SbinToSoArm64: enter routine too long (%d)\n", total);
    return 0;
  }
  e.Close();
  for (uint32_t i = 0; i < e.n; ++i) LinkPut32(w.image, L.enterOff + 4 * static_cast<uint64_t>(i), e.w[i]);
  std::memcpy(w.image + L.enterOff + 4 * static_cast<uint64_t>(e.n), kSoNoContextMessage, messageLength);
  w.enterWords = e.n;
  w.releaseOff = hook ? e.Site(static_cast<uint64_t>(e.at[kRelease])) : 0;
  return 1;
}

}  // namespace zav::elfpe
