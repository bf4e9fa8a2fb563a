// The frames a caught fault unwinds: the script functions between the try
// block and the fault never reach their exits, so what their frames hold
// (string chunks, variants, object counts) is given back here, at the entry
// of the catch part, as each exit would have given it back.
//
// A guarded stack block is a last-in, first-out run of frames, each ending
// in a 32-bit trailer with its rounded size (stack/page_blocks.cpp): the
// frames taken since the try was armed lie between the block's top at
// arming and its top at the fault, and are walked from the top down, so
// the innermost frame goes first, as the exits would run. A frame whose
// function was entered holds the address of its frame record in word 1
// (the function's entry stores it; kFrameRecordWord); a frame that has
// none (one whose call was still being set up, or one the engine made) is
// passed over. A record is taken only from the code of a module of the
// current executive and only with its mark.
//
// Every slot is cleared as it is given back, and a frame's record word
// after its lists, so nothing is given back twice: not by a second fault
// that unwinds the same frames again, nor after an exit that had given
// part of the frame back already.
//
// Runs on the thread's own stack, called from the catch entry's disarm,
// after the fault handler has released everything the thread held: object
// releases may run destructors. While it runs, the block's top stands at
// the fault's top again, so that nothing taken from the block meanwhile
// lands on the frames still to be read.
#include <cstring>

#include "exec/detail/exec_internal.h"
#include "exec/detail/object_internal.h"

using namespace zav;

namespace {

constexpr uint64_t kTrailerBytes = 4;
constexpr uint64_t kObjectSlotBytes = 8;
constexpr uint64_t kStringSlotBytes = 16;
constexpr uint64_t kVariantSlotBytes = 24;
constexpr uint64_t kRecordHeadBytes = 8;

uint8_t* AreaOf(ExecPageBlock* block) { return reinterpret_cast<uint8_t*>(block + 1); }

// The end of the module code that holds [address, address + 8), or 0.
uint64_t CodeEndHolding(const TScriptExec* exec, uint64_t address) {
  if (exec == nullptr || exec->ModuleTable == nullptr) return 0;
  for (uint64_t i = 0; i < exec->ModuleCount; ++i) {
    const ModuleRecord& m = exec->ModuleTable[i];
    if (m.codeBase == 0 || address < m.codeBase) continue;
    if (address - m.codeBase < m.codeSize && m.codeSize - (address - m.codeBase) >= kRecordHeadBytes)
      return m.codeBase + m.codeSize;
  }
  return 0;
}

uint32_t ReadU32(uint64_t address) {
  uint32_t v = 0;
  std::memcpy(&v, reinterpret_cast<const void*>(address), sizeof v);
  return v;
}

uint64_t MarkAt(uint64_t record) { return ReadU32(record) | uint64_t{ReadU32(record + 4)} << 32; }

// Either mark: the fourth list of the second follows the three read here.
bool FrameRecordMarked(uint64_t record) {
  const uint64_t mark = MarkAt(record);
  return mark == kFrameRecordMark || mark == kFrameRecordRefsMark;
}

// Past the three lists of a record whose code ends at code_end; 0 where a
// count runs past it.
uint64_t PastThreeLists(uint64_t record, uint64_t code_end) {
  uint64_t at = record + kRecordHeadBytes;
  for (uint64_t list = 0; list < kFrameRecordLists; ++list) {
    if (code_end - at < 4) return 0;
    const uint64_t n = ReadU32(at);
    at += 4;
    if (n > (code_end - at) / 4) return 0;
    at += 4 * n;
  }
  return at;
}

void ReleaseObjectSlot(uint64_t* slot) {
  if (slot[0] == 0) return;
  uint64_t held[2] = {slot[0], slot[1]};
  slot[0] = 0;
  (void)ReleaseVarObj(held);
}

void ReleaseStringSlot(uint64_t frame, StringSlot* s) {
  const uint64_t buffer = SlotBuffer(s);
  const uint64_t length = SlotLength(s);
  SetSlotLength(s, 0);
  if (StrNoBuffer(buffer)) return;
  const bool torn = buffer < kPlausibleAddressMin || (buffer & 0xFFFFFFFF) == 0;
  // An empty string still owns its chunk: freed as a longer one is.
  if (length == 0 && torn) return;
  if (torn) {
    ReportTornStringSlot(frame, reinterpret_cast<uint64_t>(s) + 8, buffer, 0);
    SetSlotBuffer(s, 0);
    return;
  }
  FreeCh(SlotBufferWord(s));
  SetSlotBuffer(s, 0);
}

// One frame of size bytes (trailer included) by its record.
void ReleaseFrame(uint64_t frame, uint64_t size, uint64_t record, uint64_t code_end) {
  static constexpr uint64_t kSlotBytes[kFrameRecordLists] = {kObjectSlotBytes, kStringSlotBytes,
                                                             kVariantSlotBytes};
  const uint64_t room = size - kTrailerBytes;
  uint64_t at = record + kRecordHeadBytes;
  for (uint64_t list = 0; list < kFrameRecordLists; ++list) {
    if (code_end - at < 4) return;
    const uint64_t n = ReadU32(at);
    at += 4;
    if (n > (code_end - at) / 4) return;
    for (uint64_t k = 0; k < n; ++k, at += 4) {
      const uint64_t offset = ReadU32(at);
      if (offset > room || room - offset < kSlotBytes[list]) continue;
      const uint64_t slot = frame + offset;
      if (list == 0) {
        ReleaseObjectSlot(reinterpret_cast<uint64_t*>(slot));
      } else if (list == 1) {
        ReleaseStringSlot(frame, reinterpret_cast<StringSlot*>(slot));
      } else {
        (void)ClearVariantLocked(reinterpret_cast<Variant*>(slot));
      }
    }
  }
}

// A word of the context's object result slot that is the body of a live
// object: the slot may hold the last component of a wider result instead,
// which is never read as a body.
bool LiveBodyWord(TScriptExec* exec, uint64_t word) {
  if (word < kPlausibleAddressMin || (word & 7) != 0 || word >= (uint64_t{1} << 47)) return false;
  if (exec->ObjTable == nullptr) return false;
  const uint64_t capacity = exec::ObjCapacity(exec);
  for (uint64_t i = 0; i < capacity; ++i) {
    if (exec->ObjTable[i].Body == word && exec->ObjTable[i].RefNum != exec::kObjEmptyRef) return true;
  }
  return false;
}

}  // namespace

extern "C" {

uint64_t FrameRecordAddressSlots(const TScriptExec* exec, uint64_t record, uint64_t* offsets) {
  *offsets = 0;
  if (record < kPlausibleAddressMin) return 0;
  const uint64_t code_end = CodeEndHolding(exec, record);
  if (code_end == 0 || MarkAt(record) != kFrameRecordRefsMark) return 0;
  const uint64_t at = PastThreeLists(record, code_end);
  if (at == 0 || code_end - at < 4) return 0;
  const uint64_t n = ReadU32(at);
  if (n > (code_end - at - 4) / 4) return 0;
  *offsets = at + 4;
  return n;
}

uint64_t InterruptedResultsRelease(ThreadContext* tc) {
  TScriptExec* exec = GetCurExec();
  if (tc == nullptr || exec == nullptr) return 0;
  const auto live = [exec](uint64_t word) {
    ExecSemScope scope = ExecSemEnter(exec, false, true);
    const bool answer = LiveBodyWord(exec, word);
    ExecSemLeave(exec, scope);
    return answer;
  };
  uint64_t released = 0;
  const uint64_t word = tc->ResultAux;
  if (word != 0) {
    tc->ResultAux = 0;
    if (live(word)) {
      uint64_t held[2] = {word, 0};
      (void)ReleaseVarObj(held);
      ++released;
    }
  }
  // A variant result is given back only when it holds an object: what
  // else it may hold is left as it lies.
  auto* v = reinterpret_cast<Variant*>(tc->VariantResult);
  if ((v->type & kVariantTypeMask) == kTypeObject && live(v->value)) {
    (void)ClearVariantLocked(v);
    ++released;
  }
  return released;
}

uint64_t UnwoundFramesRelease(ExecPageBlock* block, uint64_t arm_top, uint64_t fault_top) {
  if (block == nullptr || fault_top <= arm_top || fault_top > block->Capacity) return 0;
  const TScriptExec* exec = GetCurExec();
  if (exec == nullptr || exec->GuardedStack == 0) return 0;
  const bool rolled_back = block->Top == arm_top;
  if (rolled_back) block->Top = fault_top;
  uint8_t* area = AreaOf(block);
  uint64_t released = 0;
  for (uint64_t top = fault_top; top > arm_top;) {
    if (top - arm_top < 8 || (top & 7) != 0) break;
    const uint64_t size = ReadU32(reinterpret_cast<uint64_t>(area + top - kTrailerBytes));
    if (size < 8 || (size & 7) != 0 || size > top - arm_top) break;
    top -= size;
    auto* frame = reinterpret_cast<uint64_t*>(area + top);
    if (size < 8 * (kFrameRecordWord + 1) + kTrailerBytes) continue;
    const uint64_t record = frame[kFrameRecordWord];
    if (record == 0) continue;
    const uint64_t code_end = CodeEndHolding(exec, record);
    if (code_end == 0 || !FrameRecordMarked(record)) continue;
    ReleaseFrame(reinterpret_cast<uint64_t>(frame), size, record, code_end);
    frame[kFrameRecordWord] = 0;
    ++released;
  }
  if (rolled_back && block->Top == fault_top) block->Top = arm_top;
  return released;
}

}  // extern "C"
