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
// the out-of-line sequences (the wait for the done word, the chain and its
// done word, the message of a full table) sit in the room between the
// routine's last word and the destructor, reached by one branch each. The
// word builder and the sequences every enter routine shares (the owner
// table's passes, the context's first words, the call) are the link
// folder's (link/arm64/arm64_enter.h); what is Mach-O's own is here.
#include "link/arm64/arm64_code.h"
#include "link/arm64/arm64_enter.h"
#include "link/arm64/leaf_linker.h"
#include "link/link_io.h"
#include "link/macho/detail/enter.h"
#include "link/macho/detail/glue.h"
#include "link/macho/macho_state.h"
#include "platform/files.h"

namespace zav::macho {

using namespace zav::link;

namespace {

constexpr uint64_t kSp = kEnterSp;

enum Label : int {
  kSearch, kTry, kClaim, kFull, kZero, kCopy, kAgain, kLate, kLateWait, kRun, kDone, kFound, kWait, kCommon,
  kLook, kFree, kMessage, kLabelCount
};
static_assert(kLabelCount <= A64Block::kLabels);

using Block = A64Block;
using Form = A64Form;

// Words 0 to 16: the frame, and the fast path by the thread's key value.
void Prologue(Block& e, const MachOLayout& l) {
  A64EnterFrame(e);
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
  A64EnterSearch(e, kSearch, kTry, kFound, kClaim);
  e.Open(Form::kB, kFull);  // every entry is owned: never into the claim
  A64EnterClaim(e, kClaim, kTry);
}

// Words 40 to 69: the claimed entry's context, published last.
void BuildContext(Block& e, const MachOLayout& l, uint64_t tlsSize) {
  A64EnterContextStart(e, l.contextSlotsAddress, kZero, 16, 48, l.codeAddress, l.dataAddress);
  if (tlsSize != 0) {
    e.Address(15, l.tlsBlocksAddress);
    e.MovSize(16, tlsSize);
    e.Put(0x8B1001EF);  // add x15, x15, x16: past the main thread's block
    e.Put(0x9B103D6F);  // madd x15, x11, x16, x15
    e.Put(LinkA64StrX(15, 21, kTcTlsBlock));
    A64EnterCopyTls(e, kCopy, l.tlsImageAddress, tlsSize);
  }
  e.Put(LinkA64StrX(21, 13, 8));  // the context word
}

// Words 70 to 108: the key's binding and the initialiser flag around the
// saved argument registers; then the path of a thread that found its entry.
void Register(Block& e, const MachORun& run) {
  const MachOLayout& l = run.layout;
  A64EnterSaveArgs(e);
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
  A64EnterRestoreArgs(e);
  e.Open(Form::kB, kCommon);
  A64EnterWaitContext(e, kFound, kWait);
}

// Words 109 to 167: the argument blocks, the switched links and the call.
void Call(Block& e) {
  e.Mark(kCommon);
  A64EnterCall(e);
}

// The sequences out of line: the wait of a late thread for the done word, the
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
  e.Open(Form::kBCond, kFree, kEnterEq);
  e.Put(0x9100056B);  // add x11, x11, #1
  e.Put(0xF104017F);  // cmp x11, #256
  e.Open(Form::kBCond, kLook, kEnterLt);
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
