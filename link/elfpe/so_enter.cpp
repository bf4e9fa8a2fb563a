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
#include <cstring>

#include "link/arm64_code.h"
#include "link/elfpe/so_state.h"
#include "link/leaf_linker.h"
#include "link/link_io.h"
#include "link/symbol_index.h"
#include "platform/files.h"

namespace zav::elfpe {

using namespace zav::link;

namespace {

// ThreadContext offsets the routine uses.
constexpr int64_t kTcExecTable = 0x1e0;
constexpr int64_t kTcDataBase = 0x1f8;
constexpr int64_t kTcFrameLink = 0x240;
constexpr int64_t kTcCodeBase = 0x288;
constexpr int64_t kTcArgBlock = 0x2a8;
constexpr int64_t kTcEntryFrame = 0x2b0;
constexpr int64_t kTcTlsBlock = 0x2f0;
constexpr int64_t kTcFpArgs = 0x320;
constexpr int64_t kTcIntArgs = 0x328;

constexpr int64_t kFrameBytes = 0x1f0;
constexpr int64_t kKeySlot = 0x130;    // the new thread key, while the chain runs
constexpr int64_t kEntrySlot = 0x140;  // the claimed entry, until the argument block is laid

constexpr uint64_t kNop = 0xd503201f;
constexpr uint64_t kSp = 31;

enum Label : int {
  kSearch, kScan, kFound, kClaim, kFull, kZero, kCopy, kOnce, kLate, kDoneWait,
  kDoneReady, kRestore, kWait, kCall, kRelease, kMessage, kLabelCount
};

enum class Form { kBCond, kCbz, kCbnz, kCbzW, kCbnzW, kB, kAdr };

struct Fixup {
  int word;
  Form form;
  Label target;
  uint64_t field;  // condition or register
};

// The routine's words with their labels and the branches still open.
struct Words {
  uint64_t base = 0;
  uint32_t w[kSoEnterWords * 2] = {};
  int n = 0;
  int at[kLabelCount];
  Fixup fix[32];
  int nFix = 0;

  Words() {
    for (int& a : at) a = -1;
  }
  uint64_t Site(int i) const { return base + 4 * static_cast<uint64_t>(i); }
  uint64_t Here() const { return Site(n); }
  void Put(uint64_t word) {
    if (n < static_cast<int>(sizeof w / sizeof w[0])) w[n] = static_cast<uint32_t>(word);
    ++n;
  }
  void Mark(Label l) { at[l] = n; }
  void Open(Form f, Label target, uint64_t field = 0) {
    if (nFix < static_cast<int>(sizeof fix / sizeof fix[0])) fix[nFix++] = Fixup{n, f, target, field};
    Put(0);
  }
  void Address(uint64_t reg, uint64_t target) {
    Put(LinkA64Adrp(reg, Here(), target));
    Put(LinkA64AddImm(reg, reg, target & 0xfff));
  }
  void MovSize(uint64_t reg, uint64_t value) {
    Put(0xd2800000 | (value & 0xffff) << 5 | reg);
    Put(0xf2a00000 | ((value >> 16) & 0xffff) << 5 | reg);
  }
  void Bl(uint64_t target) { Put(0x94000000 | (((target - Here()) >> 2) & 0x3ffffff)); }
  void Close() {
    for (int k = 0; k < nFix; ++k) {
      const Fixup& f = fix[k];
      const uint64_t s = Site(f.word), t = Site(at[f.target]);
      const uint64_t imm19 = ((t - s) >> 2) & 0x7ffff;
      uint64_t word = 0;
      switch (f.form) {
        case Form::kBCond: word = LinkA64BCond(s, t, f.field); break;
        case Form::kCbz: word = LinkA64Cbz(s, t, f.field, 0); break;
        case Form::kCbnz: word = LinkA64Cbz(s, t, f.field, 1); break;
        case Form::kCbzW: word = 0x34000000 | imm19 << 5 | f.field; break;
        case Form::kCbnzW: word = 0x35000000 | imm19 << 5 | f.field; break;
        case Form::kB: word = LinkA64B(s, t); break;
        case Form::kAdr: {
          const uint64_t d = t - s;
          word = 0x10000000 | (d & 3) << 29 | ((d >> 2) & 0x7ffff) << 5 | f.field;
          break;
        }
      }
      if (f.word < static_cast<int>(sizeof w / sizeof w[0])) w[f.word] = static_cast<uint32_t>(word);
    }
  }
};

constexpr uint64_t kEq = 0, kNe = 1, kLt = 11;

void Prologue(Words& e, const SoLayout& L) {
  e.Put(LinkA64StpPre(29, 30, kSp, -kFrameBytes));
  e.Put(0x910003fd);  // mov x29, sp
  for (uint64_t r = 19; r < 29; r += 2) e.Put(LinkA64Stp(r, r + 1, kSp, 0x10 + 8 * static_cast<int64_t>(r - 19)));
  for (uint64_t r = 8; r < 16; r += 2) e.Put(LinkA64StpD(r, r + 1, kSp, 0x60 + 8 * static_cast<int64_t>(r - 8)));
  e.Put(0xd53bd049);  // mrs x9, tpidr_el0
  e.Address(10, L.tcTableOff);
}

// Both passes over the table; x11 the index, x13 the entry.
void Passes(Words& e) {
  e.Put(0xd280000b);  // mov x11, #0
  e.Mark(kSearch);
  e.Put(0x8b0b114d);  // add x13, x10, x11, lsl #4
  e.Put(0xc8dffdac);  // ldar x12, [x13]
  e.Put(0xeb09019f);  // cmp x12, x9
  e.Open(Form::kBCond, kFound, kEq);
  e.Put(0x9100056b);  // add x11, x11, #1
  e.Put(0xf104017f);  // cmp x11, #0x100
  e.Open(Form::kBCond, kSearch, kLt);
  e.Put(0xd280000b);
  e.Mark(kScan);
  e.Put(0x8b0b114d);
  e.Put(0xc85ffdac);  // ldaxr x12, [x13]
  e.Put(0xeb09019f);
  e.Open(Form::kBCond, kFound, kEq);
  e.Open(Form::kCbz, kClaim, 12);
  e.Put(0xd5033f5f);  // clrex
  e.Put(0x9100056b);
  e.Put(0xf104017f);
  e.Open(Form::kBCond, kScan, kLt);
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

void Build(Words& e, const SoLayout& L) {
  e.Address(15, L.tcSlotsOff);
  e.Put(0x8b0b39f5);  // add x21, x15, x11, lsl #14
  e.Put(0xaa1503ef);  // mov x15, x21
  e.Put(0xd280800e);  // mov x14, #0x400
  e.Mark(kZero);
  e.Put(0xa8817dff);  // stp xzr, xzr, [x15], #0x10
  e.Put(0xf10005ce);  // subs x14, x14, #1
  e.Put(LinkA64BCond(e.Here(), e.Site(e.at[kZero]), kNe));
  e.Address(15, L.codeOff);
  e.Put(LinkA64StrX(15, 21, kTcCodeBase));
  e.Address(15, L.dataOff);
  e.Put(LinkA64StrX(15, 21, kTcDataBase));
  e.Address(15, L.execTableOff);
  e.Put(LinkA64StrX(15, 21, kTcExecTable));
  if (L.tlsImageSize == 0) return;
  e.Address(15, L.tlsBlocksOff);
  e.MovSize(16, L.tlsImageSize);
  e.Put(0x9b103d6f);  // madd x15, x11, x16, x15
  e.Put(LinkA64StrX(15, 21, kTcTlsBlock));
  e.Address(12, L.tlsImageOff);
  e.MovSize(14, L.tlsImageSize);
  e.Mark(kCopy);
  e.Put(0xf8408590);  // ldr x16, [x12], #8
  e.Put(0xf80085f0);  // str x16, [x15], #8
  e.Put(0xf10021ce);  // subs x14, x14, #8
  e.Put(LinkA64BCond(e.Here(), e.Site(e.at[kCopy]), kNe));
}

void SaveArgs(Words& e) {
  for (int64_t r = 0; r < 8; r += 2) e.Put(LinkA64Stp(r, r + 1, kSp, 0xa0 + 8 * r));
  for (int64_t r = 0; r < 8; r += 2) e.Put(LinkA64StpD(r, r + 1, kSp, 0xe0 + 8 * r));
  e.Put(LinkA64StrX(8, kSp, 0x120));
  e.Put(LinkA64StrX(17, kSp, 0x128));
}

void RestoreArgs(Words& e) {
  e.Put(LinkA64LdrX(17, kSp, 0x128));
  for (int64_t r = 0; r < 8; r += 2) e.Put(LinkA64Ldp(r, r + 1, kSp, 0xa0 + 8 * r));
  for (int64_t r = 0; r < 8; r += 2) e.Put(LinkA64LdpD(r, r + 1, kSp, 0xe0 + 8 * r));
  e.Put(LinkA64LdrX(8, kSp, 0x120));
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

void Call(Words& e) {
  e.Mark(kCall);
  e.Put(LinkA64LdrX(20, 21, kTcExecTable));
  for (int64_t r = 0; r < 8; r += 2) e.Put(LinkA64Stp(r, r + 1, kSp, 0x140 + 8 * r));
  e.Put(0x9107c3e9);  // add x9, sp, #0x1f0: the caller's stack arguments
  for (int64_t k = 0; k < 7; ++k) {
    e.Put(LinkA64Ldp(10, 11, 9, 16 * k));
    e.Put(LinkA64Stp(10, 11, kSp, 0x180 + 16 * k));
  }
  e.Put(LinkA64LdrX(9, 21, kTcArgBlock));
  e.Put(LinkA64StrX(9, kSp, 0x130));
  e.Put(LinkA64LdrX(9, 21, kTcFrameLink));
  e.Put(LinkA64StrX(9, kSp, 0x138));
  e.Put(0x910503e9);  // add x9, sp, #0x140
  e.Put(LinkA64StrX(9, 21, kTcArgBlock));
  for (int64_t r = 0; r < 8; r += 2) e.Put(LinkA64StpD(r, r + 1, kSp, 0xe0 + 8 * r));
  e.Put(LinkA64LdrX(10, 21, kTcIntArgs));
  e.Put(LinkA64StrX(10, kSp, 0x128));
  e.Put(LinkA64StrX(9, 21, kTcIntArgs));
  e.Put(0x910383ea);  // add x10, sp, #0xe0
  e.Put(LinkA64StrX(10, 21, kTcFpArgs));
  e.Put(LinkA64LdrX(10, 21, kTcEntryFrame));
  e.Put(LinkA64StrX(10, kSp, 0x120));
  e.Put(0x910003ea);  // mov x10, sp
  e.Put(LinkA64StrX(10, 21, kTcEntryFrame));
  e.Put(0xd63f0220);  // blr x17
  e.Put(0x9e670000);  // fmov d0, x0
  e.Put(LinkA64LdrX(9, kSp, 0x130));
  e.Put(LinkA64StrX(9, 21, kTcArgBlock));
  e.Put(LinkA64LdrX(9, kSp, 0x138));
  e.Put(LinkA64StrX(9, 21, kTcFrameLink));
  e.Put(LinkA64LdrX(9, kSp, 0x128));
  e.Put(LinkA64StrX(9, 21, kTcIntArgs));
  e.Put(LinkA64LdrX(9, kSp, 0x120));
  e.Put(LinkA64StrX(9, 21, kTcEntryFrame));
  for (uint64_t r = 8; r < 16; r += 2) e.Put(LinkA64LdpD(r, r + 1, kSp, 0x60 + 8 * static_cast<int64_t>(r - 8)));
  for (uint64_t r = 19; r < 29; r += 2) e.Put(LinkA64Ldp(r, r + 1, kSp, 0x10 + 8 * static_cast<int64_t>(r - 19)));
  e.Put(LinkA64LdpPost(29, 30, kSp, kFrameBytes));
  e.Put(0xd65f03c0);  // ret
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
  Passes(e);
  Full(e, messageLength);  // never falls into the claim
  e.Mark(kClaim);
  e.Put(0xc80efda9);  // stlxr w14, x9, [x13]: owner = this thread
  e.Open(Form::kCbnzW, kScan, 14);
  Build(e, L);
  e.Put(LinkA64StrX(21, 13, 8));  // the context word: the context is ready
  SaveArgs(e);
  if (hook) e.Put(LinkA64StrX(13, kSp, kEntrySlot));
  Once(e, L, chain, keyCreate, setSpecific, hook);
  e.Mark(kRestore);
  RestoreArgs(e);
  e.Open(Form::kB, kCall);
  e.Mark(kFound);
  e.Put(0xd5033f5f);  // clrex
  e.Mark(kWait);
  e.Put(LinkA64LdrX(21, 13, 8));
  e.Open(Form::kCbz, kWait, 21);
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
  const int total = e.n + messageWords;
  if (total > static_cast<int>(kSoEnterWords)) {
    (void)platform_fprintf(platform_stderr, "SbinToSoArm64: enter routine too long (%d)\n", total);
    return 0;
  }
  e.Close();
  for (int i = 0; i < e.n; ++i) LinkPut32(w.image, L.enterOff + 4 * static_cast<uint64_t>(i), e.w[i]);
  std::memcpy(w.image + L.enterOff + 4 * static_cast<uint64_t>(e.n), kSoNoContextMessage, messageLength);
  w.enterWords = e.n;
  w.releaseOff = hook ? e.Site(e.at[kRelease]) : 0;
  return 1;
}

}  // namespace zav::elfpe
