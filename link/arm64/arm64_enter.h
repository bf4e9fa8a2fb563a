// The enter routine that every AArch64 image writer generates (the shared
// object and PIE of link/elfpe/, the Mach-O executable of link/macho/):
// the word builder with its labels and late branches, and the sequences
// that are the same in every form of the routine. A caller from outside
// arrives with the compiled function in x17; the routine finds or claims
// the thread's entry in a table of 256 {owner, context} pairs (x9 the
// owner, x10 the table, x11 the index, x13 the entry), builds a claimed
// entry's context in x21, and calls the function with the argument blocks
// laid out in its frame of 0x1f0 bytes and the context's links switched
// around the call. What differs by image (how the thread is known, the
// initialiser chain, how an entry is given back, the system calls of a
// full table) stays with each writer.
//
// Nothing here checks a length: a block counts the words put past its
// buffer, and the writer refuses a routine longer than its room.
#pragma once

#include <cstdint>

namespace zav::link {

// The context words the routine sets or switches.
constexpr int64_t kEnterTcExecTable = 0x1e0;
constexpr int64_t kEnterTcDataBase = 0x1f8;
constexpr int64_t kEnterTcFrameLink = 0x240;
constexpr int64_t kEnterTcCodeBase = 0x288;
constexpr int64_t kEnterTcArgBlock = 0x2a8;
constexpr int64_t kEnterTcEntryFrame = 0x2b0;
constexpr int64_t kEnterTcTlsBlock = 0x2f0;
constexpr int64_t kEnterTcFpArgs = 0x320;
constexpr int64_t kEnterTcIntArgs = 0x328;

constexpr int64_t kEnterFrameBytes = 0x1f0;
constexpr uint64_t kEnterSp = 31;
constexpr uint64_t kEnterEq = 0, kEnterNe = 1, kEnterLt = 11;

// The forms of a branch whose target is known only when the block closes.
enum class A64Form { kBCond, kCbz, kCbnz, kCbzW, kCbnzW, kB, kAdr };

// The routine's words from a base address, its labels (each writer numbers
// its own, below kLabels) and the branches still open. The buffer holds
// more than any routine's room, so an overlong form is counted before its
// writer refuses it.
struct A64Block {
  static constexpr uint32_t kCapacity = 512;
  static constexpr int kLabels = 32;
  static constexpr uint32_t kFixups = 32;

  struct Fixup {
    uint32_t word;
    A64Form form;
    int target;
    uint64_t field;  // condition or register
  };

  uint64_t base = 0;
  uint32_t w[kCapacity] = {};
  uint32_t n = 0;
  int64_t at[kLabels];
  Fixup fix[kFixups];
  uint32_t nFix = 0;

  A64Block() {
    for (int64_t& a : at) a = -1;
  }
  uint64_t Site(uint64_t i) const { return base + 4 * i; }
  uint64_t Here() const { return Site(n); }
  void Put(uint64_t word) {
    if (n < kCapacity) w[n] = static_cast<uint32_t>(word);
    ++n;
  }
  void Mark(int label) { at[label] = n; }
  // A branch of the form to the label, written when the block closes.
  void Open(A64Form f, int target, uint64_t field = 0) {
    if (nFix < kFixups) fix[nFix++] = Fixup{n, f, target, field};
    Put(0);
  }
  // ADRP and ADD: the register holds the target's address.
  void Address(uint64_t reg, uint64_t target);
  // ADRP and LDR: the register holds the word at the target.
  void Load(uint64_t page, uint64_t reg, uint64_t target);
  // MOVZ and MOVK: the register holds a 32-bit size.
  void MovSize(uint64_t reg, uint64_t value);
  void Bl(uint64_t target);
  // B.NE back to a label already marked.
  void BackNe(int label);
  // Fills the open branches; one to a label never marked stays 0.
  void Close();
};

// The frame and the callee-saved registers x19 to x28 and d8 to d15.
void A64EnterFrame(A64Block& e);
// The two passes over the owner table: a plain search for this thread's
// entry (to found), then a scan that claims the first free entry by an
// exclusive pair (to claim with the exclusive load open; a taken entry
// clears it). Falls through when every entry is owned.
void A64EnterSearch(A64Block& e, int search, int scan, int found, int claim);
// At claim: the owner word takes x9, and a lost exclusive pair scans again.
void A64EnterClaim(A64Block& e, int claim, int scan);
// The claimed entry's context in x21, from the context slots (16 KiB
// each): its first pairs words cleared two at a time through counter, then
// the code and data bases.
void A64EnterContextStart(A64Block& e, uint64_t slots, int zero, uint64_t counter, uint64_t pairs,
                          uint64_t code, uint64_t data);
// The TLS image copied into the block x15 points at, 8 bytes at a time.
void A64EnterCopyTls(A64Block& e, int copy, uint64_t image, uint64_t size);
// The argument registers x0 to x8, d0 to d7 and x17 saved in the frame
// around a call the routine makes itself, and put back.
void A64EnterSaveArgs(A64Block& e);
void A64EnterRestoreArgs(A64Block& e);
// At found: a thread whose entry another thread is still building waits
// for its context word.
void A64EnterWaitContext(A64Block& e, int found, int wait);
// The call of x17 with x21 the context: the argument blocks in the frame
// (registers, then the caller's first 112 stack bytes), the context's
// argument, frame, integer and float links switched to them and put back
// after it, the result also in d0, the frame left and ret.
void A64EnterCall(A64Block& e);

}  // namespace zav::link
