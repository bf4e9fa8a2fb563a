// The enter routine of a Mach-O image and the destructor of a thread's
// context, built word by word for this image's addresses into one block of
// 240 words right after the entry stubs.
//
// Every call from C (and the process entry's call of the main function)
// arrives with its target in x17. The routine reads the thread's context
// straight from the thread-specific-data array (TPIDRRO_EL0 with its low
// bits cleared, plus 8 x key); a thread without one looks for its own entry
// in the owner table, else claims the first free entry by an exclusive
// pair, builds the entry's context (first 768 bytes cleared, code and data
// bases, a TLS block filled from the TLS image) and binds it to the key.
// The first thread to find the initialiser flag clear runs the module
// initialisers and then sets the done word; a thread that finds the flag
// set waits for the done word, so no thread runs compiled code before the
// initialisers have finished (the chain's own thread and its nested entries
// take the fast path and never wait). With every entry owned the routine
// writes a message to standard error and ends the process by system calls;
// it never falls into the claim. The call itself lays out the argument
// blocks in its frame and switches the context's four links around it.
//
// The destructor, the key's, gives the entry whose context it is handed
// back to later threads; the main thread's context owns no entry.
//
// The words that depend on the layout follow the form's fixed positions:
// the out-of-line pieces (the wait for the done word, the chain and its
// done word, the message of a full table) sit in the room between the
// routine's last word and the destructor, reached by one branch each.
#include "link/arm64_code.h"
#include "link/leaf_linker.h"
#include "link/link_io.h"
#include "link/macho/detail/enter.h"
#include "link/macho/detail/glue.h"
#include "link/macho/macho_state.h"
#include "platform/files.h"

namespace zav::macho {

using namespace zav::link;

namespace {

constexpr uint64_t kSp = 31;
constexpr uint64_t kEq = 0, kNe = 1, kLt = 11;

// Context words the routine sets or switches.
constexpr int64_t kTcFrameLink = 0x240;
constexpr int64_t kTcArgBlock = 0x2A8;
constexpr int64_t kTcEntryFrame = 0x2B0;
constexpr int64_t kTcFpArgs = 0x320;
constexpr int64_t kTcIntArgs = 0x328;

enum Label : int {
  kSearch, kTry, kClaim, kFull, kZero, kCopy, kAgain, kLate, kLateWait, kRun, kDone, kFound, kWait, kCommon,
  kLook, kFree, kMessage, kLabelCount
};

enum class Form { kBCond, kCbz, kCbnz, kCbnzW, kB, kAdr };

struct Fixup {
  uint32_t word;
  Form form;
  Label target;
  uint64_t field;  // condition or register
};

// The block's words, its labels and the branches still open; the buffer
// holds more than the block so an overlong form is counted before it is
// refused.
struct Block {
  uint64_t base = 0;
  uint32_t w[2 * kEnterWords] = {};
  uint32_t n = 0;
  int64_t at[kLabelCount];
  Fixup fix[32];
  uint32_t nFix = 0;

  Block() {
    for (int64_t& a : at) a = -1;
  }
  uint64_t Site(uint64_t i) const { return base + 4 * i; }
  uint64_t Here() const { return Site(n); }
  void Put(uint64_t word) {
    if (n < sizeof w / sizeof w[0]) w[n] = static_cast<uint32_t>(word);
    ++n;
  }
  void Mark(Label l) { at[l] = n; }
  void Open(Form f, Label target, uint64_t field = 0) {
    if (nFix < sizeof fix / sizeof fix[0]) fix[nFix++] = Fixup{n, f, target, field};
    Put(0);
  }
  void Address(uint64_t reg, uint64_t target) {
    Put(LinkA64Adrp(reg, Here(), target));
    Put(LinkA64AddImm(reg, reg, target & 0xFFF));
  }
  void Load(uint64_t page, uint64_t reg, uint64_t target) {
    Put(LinkA64Adrp(page, Here(), target));
    Put(LinkA64LdrX(reg, page, static_cast<int64_t>(target & 0xFFF)));
  }
  void MovSize(uint64_t reg, uint64_t value) {
    Put(0xD2800000 | (value & 0xFFFF) << 5 | reg);
    Put(0xF2A00000 | ((value >> 16) & 0xFFFF) << 5 | reg);
  }
  void Bl(uint64_t target) { Put(0x94000000 | (((target - Here()) >> 2) & 0x3FFFFFF)); }
  void BackNe(Label l) { Put(LinkA64BCond(Here(), Site(static_cast<uint64_t>(at[l])), kNe)); }
  void Close() {
    for (uint32_t k = 0; k < nFix; ++k) {
      const Fixup& f = fix[k];
      if (f.word >= sizeof w / sizeof w[0] || at[f.target] < 0) continue;
      const uint64_t s = Site(f.word), t = Site(static_cast<uint64_t>(at[f.target]));
      const uint64_t imm19 = ((t - s) >> 2) & 0x7FFFF;
      uint64_t word = 0;
      switch (f.form) {
        case Form::kBCond: word = LinkA64BCond(s, t, f.field); break;
        case Form::kCbz: word = LinkA64Cbz(s, t, f.field, 0); break;
        case Form::kCbnz: word = LinkA64Cbz(s, t, f.field, 1); break;
        case Form::kCbnzW: word = 0x35000000 | imm19 << 5 | f.field; break;
        case Form::kB: word = LinkA64B(s, t); break;
        case Form::kAdr: {
          const uint64_t d = t - s;
          word = 0x10000000 | (d & 3) << 29 | ((d >> 2) & 0x7FFFF) << 5 | f.field;
          break;
        }
      }
      w[f.word] = static_cast<uint32_t>(word);
    }
  }
};

// Words 0 to 16: the frame, and the fast path by the thread's key value.
void Prologue(Block& e, const MachOLayout& l) {
  e.Put(LinkA64StpPre(29, 30, kSp, -0x1F0));
  e.Put(0x910003FD);  // mov x29, sp
  for (uint64_t r = 19; r < 29; r += 2) e.Put(LinkA64Stp(r, r + 1, kSp, 0x10 + 8 * static_cast<int64_t>(r - 19)));
  for (uint64_t r = 8; r < 16; r += 2) e.Put(LinkA64StpD(r, r + 1, kSp, 0x60 + 8 * static_cast<int64_t>(r - 8)));
  e.Load(10, 10, l.keyAddress);
  e.Put(0xD53BD069);  // mrs x9, tpidrro_el0
  e.Put(0x927DF129);  // and x9, x9, #~7
  e.Put(0xF86A7935);  // ldr x21, [x9, x10, lsl #3]
  e.Open(Form::kCbnz, kCommon, 21);
}

// Words 17 to 39: the search for this thread's entry, then the claim of a
// free one; with none free, the branch to the end of the process.
void Passes(Block& e, const MachOLayout& l) {
  e.Address(10, l.ownerTableAddress);
  e.Put(0xD280000B);  // mov x11, #0
  e.Mark(kSearch);
  e.Put(0x8B0B114D);  // add x13, x10, x11, lsl #4
  e.Put(0xC8DFFDAC);  // ldar x12, [x13]
  e.Put(0xEB09019F);  // cmp x12, x9
  e.Open(Form::kBCond, kFound, kEq);
  e.Put(0x9100056B);  // add x11, x11, #1
  e.Put(0xF104017F);  // cmp x11, #256
  e.Open(Form::kBCond, kSearch, kLt);
  e.Put(0xD280000B);  // mov x11, #0
  e.Mark(kTry);
  e.Put(0x8B0B114D);  // add x13, x10, x11, lsl #4
  e.Put(0xC85FFDAC);  // ldaxr x12, [x13]
  e.Put(0xEB09019F);  // cmp x12, x9
  e.Open(Form::kBCond, kFound, kEq);
  e.Open(Form::kCbz, kClaim, 12);
  e.Put(0xD5033F5F);  // clrex
  e.Put(0x9100056B);  // add x11, x11, #1
  e.Put(0xF104017F);  // cmp x11, #256
  e.Open(Form::kBCond, kTry, kLt);
  e.Open(Form::kB, kFull);  // every entry is owned: never into the claim
  e.Mark(kClaim);
  e.Put(0xC80EFDA9);  // stlxr w14, x9, [x13]
  e.Open(Form::kCbnzW, kTry, 14);
}

// Words 40 to 69: the claimed entry's context, published last.
void BuildContext(Block& e, const MachOLayout& l, uint64_t tlsSize) {
  e.Address(15, l.contextSlotsAddress);
  e.Put(0x8B0B39F5);  // add x21, x15, x11, lsl #14
  e.Put(0xAA1503EF);  // mov x15, x21
  e.Put(0xD2800610);  // mov x16, #48
  e.Mark(kZero);
  e.Put(0xA8817DFF);  // stp xzr, xzr, [x15], #16
  e.Put(0xF1000610);  // subs x16, x16, #1
  e.BackNe(kZero);
  e.Address(15, l.codeAddress);
  e.Put(LinkA64StrX(15, 21, kTcCodeBase));
  e.Address(15, l.dataAddress);
  e.Put(LinkA64StrX(15, 21, kTcDataBase));
  if (tlsSize != 0) {
    e.Address(15, l.tlsBlocksAddress);
    e.MovSize(16, tlsSize);
    e.Put(0x8B1001EF);  // add x15, x15, x16: past the main thread's block
    e.Put(0x9B103D6F);  // madd x15, x11, x16, x15
    e.Put(LinkA64StrX(15, 21, kTcTlsBlock));
    e.Address(12, l.tlsImageAddress);
    e.MovSize(14, tlsSize);
    e.Mark(kCopy);
    e.Put(0xF8408590);  // ldr x16, [x12], #8
    e.Put(0xF80085F0);  // str x16, [x15], #8
    e.Put(0xF10021CE);  // subs x14, x14, #8
    e.BackNe(kCopy);
  }
  e.Put(LinkA64StrX(21, 13, 8));  // the context word
}

// Words 70 to 108: the key's binding and the initialiser flag around the
// saved argument registers; then the path of a thread that found its entry.
void Register(Block& e, const MachORun& run) {
  const MachOLayout& l = run.layout;
  for (int64_t r = 0; r < 8; r += 2)
    e.Put(LinkA64Stp(static_cast<uint64_t>(r), static_cast<uint64_t>(r) + 1, kSp, 0xA0 + 8 * r));
  for (int64_t r = 0; r < 8; r += 2)
    e.Put(LinkA64StpD(static_cast<uint64_t>(r), static_cast<uint64_t>(r) + 1, kSp, 0xE0 + 8 * r));
  e.Put(LinkA64StrX(8, kSp, 0x120));
  e.Put(LinkA64StrX(17, kSp, 0x128));
  e.Load(9, 0, l.keyAddress);
  e.Put(0xAA1503E1);  // mov x1, x21
  e.Load(16, 16, l.dataConstAddress + 8 * static_cast<uint64_t>(run.setSpecificIndex));
  e.Put(0xD63F0200);  // blr x16
  e.Address(15, l.initFlagAddress);
  e.Mark(kAgain);
  e.Put(0xC85FFDEC);  // ldaxr x12, [x15]
  e.Open(Form::kCbnz, kLate, 12);
  e.Put(0xD280002C);  // mov x12, #1
  e.Put(0xC80EFDEC);  // stlxr w14, x12, [x15]
  e.Open(Form::kCbnzW, kAgain, 14);
  e.Open(Form::kB, kRun);
  e.Mark(kDone);
  e.Put(0xD5033F5F);  // clrex
  e.Put(LinkA64LdrX(17, kSp, 0x128));
  for (int64_t r = 0; r < 8; r += 2)
    e.Put(LinkA64Ldp(static_cast<uint64_t>(r), static_cast<uint64_t>(r) + 1, kSp, 0xA0 + 8 * r));
  for (int64_t r = 0; r < 8; r += 2)
    e.Put(LinkA64LdpD(static_cast<uint64_t>(r), static_cast<uint64_t>(r) + 1, kSp, 0xE0 + 8 * r));
  e.Put(LinkA64LdrX(8, kSp, 0x120));
  e.Open(Form::kB, kCommon);
  e.Mark(kFound);
  e.Put(0xD5033F5F);  // clrex
  e.Mark(kWait);
  e.Put(LinkA64LdrX(21, 13, 8));
  e.Open(Form::kCbz, kWait, 21);
}

// Words 109 to 167: the argument blocks, the switched links and the call.
void Call(Block& e) {
  e.Mark(kCommon);
  for (int64_t r = 0; r < 8; r += 2)
    e.Put(LinkA64Stp(static_cast<uint64_t>(r), static_cast<uint64_t>(r) + 1, kSp, 0x140 + 8 * r));
  e.Put(0x9107C3E9);  // add x9, sp, #0x1F0: the caller's stack arguments
  for (int64_t k = 0; k < 7; ++k) {
    e.Put(LinkA64Ldp(10, 11, 9, 16 * k));
    e.Put(LinkA64Stp(10, 11, kSp, 0x180 + 16 * k));
  }
  e.Put(LinkA64LdrX(9, 21, kTcArgBlock));
  e.Put(LinkA64StrX(9, kSp, 0x130));
  e.Put(LinkA64LdrX(9, 21, kTcFrameLink));
  e.Put(LinkA64StrX(9, kSp, 0x138));
  e.Put(0x910503E9);  // add x9, sp, #0x140
  e.Put(LinkA64StrX(9, 21, kTcArgBlock));
  for (int64_t r = 0; r < 8; r += 2)
    e.Put(LinkA64StpD(static_cast<uint64_t>(r), static_cast<uint64_t>(r) + 1, kSp, 0xE0 + 8 * r));
  e.Put(LinkA64LdrX(10, 21, kTcIntArgs));
  e.Put(LinkA64StrX(10, kSp, 0x128));
  e.Put(LinkA64StrX(9, 21, kTcIntArgs));
  e.Put(0x910383EA);  // add x10, sp, #0xE0
  e.Put(LinkA64StrX(10, 21, kTcFpArgs));
  e.Put(LinkA64LdrX(10, 21, kTcEntryFrame));
  e.Put(LinkA64StrX(10, kSp, 0x120));
  e.Put(0x910003EA);  // mov x10, sp
  e.Put(LinkA64StrX(10, 21, kTcEntryFrame));
  e.Put(0xD63F0220);  // blr x17
  e.Put(0x9E670000);  // fmov d0, x0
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
  e.Put(LinkA64LdpPost(29, 30, kSp, 0x1F0));
  e.Put(0xD65F03C0);  // ret
}

// The pieces out of line: the wait of a late thread for the done word, the
// chain and the done word of the thread that set the flag, and the end of
// the process when the table is full (write, then exit, by system calls,
// so nothing depends on the state of the C library).
void OutOfLine(Block& e, const MachOLayout& l, int64_t chain) {
  e.Mark(kLate);
  e.Put(0xD5033F5F);  // clrex
  e.Address(15, l.initDoneAddress);
  e.Mark(kLateWait);
  e.Put(0xC8DFFDEC);  // ldar x12, [x15]
  e.Open(Form::kCbz, kLateWait, 12);
  e.Open(Form::kB, kDone);
  e.Mark(kRun);
  if (chain >= 0) {
    e.Bl(l.codeAddress + static_cast<uint64_t>(chain));
  } else {
    e.Put(kA64Nop);
  }
  e.Address(15, l.initDoneAddress);
  e.Put(0xD280002C);  // mov x12, #1
  e.Put(0xC89FFDEC);  // stlr x12, [x15]: the initialisers have run
  e.Open(Form::kB, kDone);
  e.Mark(kFull);
  e.Put(0xD2800040);  // mov x0, #2
  e.Open(Form::kAdr, kMessage, 1);
  e.Put(0xD2800002 | (static_cast<uint64_t>(sizeof kEnterFullMessage - 1) & 0xFFFF) << 5);  // mov x2, #length
  e.Put(0xD2800090);  // mov x16, #4 (write)
  e.Put(0xD4001001);  // svc #0x80
  e.Put(0xD2800020);  // mov x0, #1
  e.Put(0xD2800030);  // mov x16, #1 (exit)
  e.Put(0xD4001001);  // svc #0x80
  e.Put(0xD4200000);  // brk #0
  e.Mark(kMessage);
  const uint64_t length = sizeof kEnterFullMessage - 1;
  for (uint64_t i = 0; i < length; i += 4) {
    uint64_t word = 0;
    for (uint64_t b = 0; b < 4 && i + b < length; ++b)
      word |= static_cast<uint64_t>(static_cast<uint8_t>(kEnterFullMessage[i + b])) << (8 * b);
    e.Put(word);
  }
}

// Words 224 to 236.
void Destructor(Block& e, const MachOLayout& l) {
  e.Address(10, l.ownerTableAddress);
  e.Put(0xD280000B);  // mov x11, #0
  e.Mark(kLook);
  e.Put(0x8B0B114D);  // add x13, x10, x11, lsl #4
  e.Put(0xF94005AC);  // ldr x12, [x13, #8]
  e.Put(0xEB00019F);  // cmp x12, x0
  e.Open(Form::kBCond, kFree, kEq);
  e.Put(0x9100056B);  // add x11, x11, #1
  e.Put(0xF104017F);  // cmp x11, #256
  e.Open(Form::kBCond, kLook, kLt);
  e.Put(0xD65F03C0);  // ret
  e.Mark(kFree);
  e.Put(0xC89FFDBF);  // stlr xzr, [x13]
  e.Put(0xD65F03C0);  // ret
}

}  // namespace

int64_t EnterLengthFits(uint32_t words, uint32_t limit, const char* what) {
  if (words <= limit) return 1;
  platform_fprintf(platform_stderr, "SbinToMachO: %s too long (%d)\n", what, static_cast<int>(words));
  return 0;
}

int64_t BuildEnterRoutine(MachORun& run) {
  const MachOLayout& l = run.layout;
  const int64_t chain =
      FindModuleInitChain(run.image, run.code, run.codeSize, run.symbolOff, run.stringOff, 0xFFFFFFFF);
  Block e;
  e.base = l.enterRoutineAddress;
  Prologue(e, l);
  Passes(e, l);
  BuildContext(e, l, run.tlsSize);
  Register(e, run);
  Call(e);
  OutOfLine(e, l, chain);
  if (EnterLengthFits(e.n, kEnterDestructorWord, "enter routine") == 0) return 0;
  while (e.n < kEnterDestructorWord) e.Put(kA64Nop);
  Destructor(e, l);
  if (EnterLengthFits(e.n, kEnterWords, "enter routine + destructor") == 0) return 0;
  e.Close();
  for (uint32_t i = 0; i < kEnterWords; ++i) run.enterWords[i] = i < e.n ? e.w[i] : kA64Nop;
  return 1;
}

void WriteEnterRoutine(MachORun& run) {
  const MachOLayout& l = run.layout;
  const uint64_t at = l.textStart + (l.enterRoutineAddress - l.textAddress);
  for (uint32_t i = 0; i < kEnterWords; ++i)
    (void)LinkPut32(run.out, at + 4 * static_cast<uint64_t>(i), run.enterWords[i]);
}

}  // namespace zav::macho
