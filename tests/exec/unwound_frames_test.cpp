// The release of the frames a caught fault unwinds: frames of a guarded
// stack block above the try's top, read by the frame records their
// functions' entries stored, given back innermost first and once; and the
// road there, from the roll-back of the try record to the catch entry's
// disarm.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/exec/exec_test_util.h"

using namespace zav;

namespace {

uint64_t W(const void* p) { return reinterpret_cast<uint64_t>(p); }

// A frame record as a function's code would hold it: the mark, then the
// object, string and variant offsets.
// With addresses, the second mark and a fourth list of the slots that
// hold an address.
std::vector<uint8_t> Record(const std::vector<uint32_t>& objects, const std::vector<uint32_t>& strings,
                            const std::vector<uint32_t>& variants, const std::vector<uint32_t>* addresses = nullptr) {
  std::vector<uint8_t> out(8);
  std::memcpy(out.data(), addresses != nullptr ? &kFrameRecordRefsMark : &kFrameRecordMark, 8);
  const std::vector<uint32_t> none;
  for (const auto* list : {&objects, &strings, &variants, addresses != nullptr ? addresses : &none}) {
    if (list == &none) break;
    const auto put = [&](uint32_t v) {
      const size_t at = out.size();
      out.resize(at + 4);
      std::memcpy(out.data() + at, &v, 4);
    };
    put(static_cast<uint32_t>(list->size()));
    for (uint32_t v : *list) put(v);
  }
  return out;
}

void SetText(StringSlot* slot, const std::string& text) {
  char* chunk = AllocCh(&slot->buffer, static_cast<int64_t>(text.size() + 1));
  std::memcpy(chunk, text.data(), text.size() + 1);
  slot->length = text.size();
}

bool Holds(const StringSlot* slot) { return slot->length != 0 && !StrNoBuffer(slot->buffer); }

// An executive whose one module's code holds the records, a guarded stack
// block, and the thread left as it was found.
struct World {
  TScriptExec* exec = exec_test::NewQuietExec();
  TScriptExec* saved_exec = GetCurExec();
  ExecPageBlock* block = AllocExecPages(kStackBlockBytes);
  std::vector<uint8_t> code = std::vector<uint8_t>(4096, 0xCC);
  uint64_t used = 0;
  ModuleRecord module = {};
  ModuleRecord* saved_table = exec->ModuleTable;
  uint64_t saved_count = exec->ModuleCount;

  World() {
    module.codeBase = W(code.data());
    module.codeSize = code.size();
    exec->ModuleTable = &module;
    exec->ModuleCount = 1;
    exec->GuardedStack = 1;
    SetCurExec(exec);
    Reset();
  }
  ~World() {
    Reset();
    exec->ModuleTable = saved_table;
    exec->ModuleCount = saved_count;
    SetCurExec(saved_exec);
    FreeExecPages(block);
  }
  static void Reset() {
    ExecTableBlock* g = ExecThreadGlobals();
    g->TryDepth = 0;
    g->CurTryRecord = 0;
    g->UnwindRecord = 0;
  }
  // A record placed in the module's code; its address.
  uint64_t Place(const std::vector<uint8_t>& record) {
    const uint64_t at = W(code.data()) + used + 3;  // records lie at any address
    std::memcpy(reinterpret_cast<void*>(at), record.data(), record.size());
    used += record.size() + 3;
    return at;
  }
  // A frame of size bytes taken from the block, with its record word.
  uint64_t* Frame(uint64_t size, uint64_t record) {
    auto* f = static_cast<uint64_t*>(AllocStackDataGuardedFor(block, size, 0, nullptr));
    f[kFrameRecordWord] = record;
    return f;
  }
  template <typename T>
  static T* At(uint64_t* frame, uint64_t offset) {
    return reinterpret_cast<T*>(reinterpret_cast<uint8_t*>(frame) + offset);
  }
};

TEST(UnwoundFrames, RecordedFramesAboveTheTryGiveBackTheirSlotsOnce) {
  World w;
  const uint64_t rec = w.Place(Record({}, {32, 48}, {64}));
  uint64_t* catcher = w.Frame(96, rec);  // the catching function's: below the try
  SetText(World::At<StringSlot>(catcher, 32), "catcher");
  const uint64_t arm_top = w.block->Top;

  uint64_t* outer = w.Frame(96, rec);
  SetText(World::At<StringSlot>(outer, 32), "outer one");
  SetText(World::At<StringSlot>(outer, 48), "outer two");
  auto* v = World::At<Variant>(outer, 64);
  v->type = kTypeString;
  SetText(reinterpret_cast<StringSlot*>(&v->value), "in a variant");
  // A frame whose call was still being set up: it has no record yet.
  uint64_t* unentered = w.Frame(64, 0);
  SetText(World::At<StringSlot>(unentered, 32), "argument");
  // A record word that names no module code, and one without the mark.
  uint8_t stray[64] = {};
  uint64_t* strayed = w.Frame(64, W(stray));
  SetText(World::At<StringSlot>(strayed, 32), "stray");
  const uint64_t unmarked = w.Place(std::vector<uint8_t>(24, 0));
  uint64_t* unmarked_frame = w.Frame(64, unmarked);
  SetText(World::At<StringSlot>(unmarked_frame, 32), "unmarked");
  // The innermost: an offset past its frame is passed by.
  const uint64_t small = w.Place(Record({}, {32, 4000}, {}));
  uint64_t* inner = w.Frame(48, small);
  SetText(World::At<StringSlot>(inner, 32), "inner");
  const uint64_t fault_top = w.block->Top;

  w.block->Top = arm_top;  // as the try record's roll-back leaves it
  EXPECT_EQ(UnwoundFramesRelease(w.block, arm_top, fault_top), 2u);
  EXPECT_EQ(w.block->Top, arm_top);
  for (const StringSlot* s : {World::At<StringSlot>(outer, 32), World::At<StringSlot>(outer, 48),
                              World::At<StringSlot>(inner, 32)}) {
    EXPECT_FALSE(Holds(s));
    EXPECT_EQ(s->buffer, 0u);
  }
  EXPECT_EQ(VariantTypeCode(v), 0u);
  EXPECT_EQ(outer[kFrameRecordWord], 0u);
  EXPECT_EQ(inner[kFrameRecordWord], 0u);
  EXPECT_TRUE(Holds(World::At<StringSlot>(catcher, 32)));
  EXPECT_TRUE(Holds(World::At<StringSlot>(unentered, 32)));
  EXPECT_TRUE(Holds(World::At<StringSlot>(strayed, 32)));
  EXPECT_TRUE(Holds(World::At<StringSlot>(unmarked_frame, 32)));

  // A second release of the same frames finds nothing to give back.
  EXPECT_EQ(UnwoundFramesRelease(w.block, arm_top, fault_top), 0u);
  EXPECT_EQ(w.block->Top, arm_top);

  for (uint64_t* f : {catcher, unentered, strayed, unmarked_frame}) FreeCh(&World::At<StringSlot>(f, 32)->buffer);
}

// An empty string slot of an unwound frame still owns its chunk (the
// assignment of "" gives it one): it is given back as a text is.
TEST(UnwoundFrames, AnEmptyStringSlotGivesBackItsChunk) {
  World w;
  const uint64_t rec = w.Place(Record({}, {32, 48}, {}));
  const uint64_t arm_top = w.block->Top;
  uint64_t* f = w.Frame(64, rec);
  auto* assigned = World::At<StringSlot>(f, 32);
  StringSlot none = {};
  ExecEq_STRING(assigned, &none);
  auto* emptied = World::At<StringSlot>(f, 48);
  ASSERT_NE(AllocCh(&emptied->buffer, 70000), nullptr);  // a page-backed buffer, left empty
  const uint64_t small = assigned->buffer;
  for (const StringSlot* s : {assigned, emptied}) {
    ASSERT_EQ(s->length, 0u);
    ASSERT_FALSE(StrNoBuffer(s->buffer));
  }
  const uint64_t fault_top = w.block->Top;
  w.block->Top = arm_top;
  EXPECT_EQ(UnwoundFramesRelease(w.block, arm_top, fault_top), 1u);
  EXPECT_EQ(assigned->buffer, 0u);
  EXPECT_EQ(emptied->buffer, 0u);
  // A small chunk's block stays readable in the quarantine; a page-backed
  // one may lose its access as soon as it leaves.
  EXPECT_EQ(reinterpret_cast<const ChHeader*>(small - 24)->magic, kChMagicSmallFreed);
}

TEST(UnwoundFrames, ABrokenTrailerOrAnUnguardedStackStopsTheWalk) {
  World w;
  const uint64_t rec = w.Place(Record({}, {32}, {}));
  const uint64_t arm_top = w.block->Top;
  uint64_t* f = w.Frame(64, rec);
  SetText(World::At<StringSlot>(f, 32), "kept");
  const uint64_t fault_top = w.block->Top;
  // The frame's trailer claims more than lies above the try.
  auto* trailer = reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(w.block + 1) + fault_top - 4);
  const uint32_t size = *trailer;
  *trailer = static_cast<uint32_t>(fault_top - arm_top + 8);
  EXPECT_EQ(UnwoundFramesRelease(w.block, arm_top, fault_top), 0u);
  *trailer = size;
  w.exec->GuardedStack = 0;
  EXPECT_EQ(UnwoundFramesRelease(w.block, arm_top, fault_top), 0u);
  EXPECT_EQ(UnwoundFramesRelease(w.block, fault_top, arm_top), 0u);
  EXPECT_TRUE(Holds(World::At<StringSlot>(f, 32)));
  w.exec->GuardedStack = 1;
  EXPECT_EQ(UnwoundFramesRelease(w.block, arm_top, fault_top), 1u);
  EXPECT_FALSE(Holds(World::At<StringSlot>(f, 32)));
}

// The try record's roll-back notes the frames it takes off; the catch
// entry's disarm, the first after the recovery, gives them back; a disarm
// at the normal end of a block gives nothing back.
TEST(UnwoundFrames, TheCatchEntrysDisarmGivesBackWhatTheRollBackTookOff) {
  World w;
  ExecTableBlock* g = ExecThreadGlobals();
  auto* table = static_cast<ExecFuncTable*>(AllocSFill(sizeof(ExecFuncTable), 0));
  std::memset(table, 0, sizeof(ExecFuncTable));
  table->StackBlock = W(w.block);
  const uint64_t rec = w.Place(Record({}, {32}, {}));

  // The normal end of a block.
  TryRecord* r = TryArmFrom(0, 0x9000, table);
  ASSERT_NE(r, nullptr);
  uint64_t* kept = w.Frame(64, rec);
  SetText(World::At<StringSlot>(kept, 32), "a frame that returns");
  ZAV_TryDisarm();
  EXPECT_TRUE(Holds(World::At<StringSlot>(kept, 32)));
  FreeCh(&World::At<StringSlot>(kept, 32)->buffer);
  (void)FreeStackDataGuarded(w.block);

  // A fault: the frames above the try are noted and taken off, and given
  // back at the catch entry, after the record is dropped.
  TryRecord* outer = TryArmFrom(0, 0xA000, table);
  const uint64_t outer_top = w.block->Top;
  uint64_t* between = w.Frame(64, rec);
  SetText(World::At<StringSlot>(between, 32), "between the tries");
  r = TryArmFrom(0, 0x9000, table);
  const uint64_t arm_top = w.block->Top;
  uint64_t* unwound = w.Frame(64, rec);
  SetText(World::At<StringSlot>(unwound, 32), "unwound");
  uint64_t* deeper = w.Frame(80, rec);
  SetText(World::At<StringSlot>(deeper, 32), "deeper");
  EXPECT_EQ(RestoreGuardRecord(r), 1u);
  EXPECT_EQ(w.block->Top, arm_top);
  EXPECT_EQ(g->UnwindRecord, W(r));
  EXPECT_TRUE(Holds(World::At<StringSlot>(unwound, 32)));  // not before the catch entry
  ZAV_TryDisarm();
  EXPECT_EQ(g->TryDepth, 1u);
  EXPECT_EQ(g->CurTryRecord, W(outer));
  EXPECT_EQ(g->UnwindRecord, 0u);
  EXPECT_FALSE(Holds(World::At<StringSlot>(unwound, 32)));
  EXPECT_FALSE(Holds(World::At<StringSlot>(deeper, 32)));
  EXPECT_EQ(w.block->Top, arm_top);
  EXPECT_TRUE(Holds(World::At<StringSlot>(between, 32)));  // the outer try's frame lives on

  // A record armed anew forgets frames noted for its slot, and a disarm of
  // another record than the noted one drops the note and gives nothing back.
  uint64_t* late = w.Frame(64, rec);
  SetText(World::At<StringSlot>(late, 32), "late");
  const auto note = [&](const TryRecord* noted) {
    g->UnwindRecord = W(noted);
    g->UnwindBlock = W(w.block);
    g->UnwindArmTop = arm_top;
    g->UnwindFaultTop = w.block->Top;
  };
  note(r);
  EXPECT_EQ(TryArmFrom(0, 0x9000, table), r);
  EXPECT_EQ(g->UnwindRecord, 0u);
  note(outer);
  ZAV_TryDisarm();
  EXPECT_EQ(g->UnwindRecord, 0u);
  EXPECT_EQ(g->TryDepth, 1u);
  EXPECT_TRUE(Holds(World::At<StringSlot>(late, 32)));
  FreeCh(&World::At<StringSlot>(late, 32)->buffer);
  (void)FreeStackDataGuarded(w.block);

  // The outer record's recovery gives back the frame between the tries.
  EXPECT_EQ(RestoreGuardRecord(outer), 1u);
  EXPECT_EQ(w.block->Top, outer_top);
  ZAV_TryDisarm();
  EXPECT_EQ(g->TryDepth, 0u);
  EXPECT_FALSE(Holds(World::At<StringSlot>(between, 32)));
  FreeS(table);
}

}  // namespace

namespace {

std::vector<uint32_t> AddressSlots(const TScriptExec* exec, uint64_t record) {
  uint64_t at = 0;
  const uint64_t n = FrameRecordAddressSlots(exec, record, &at);
  std::vector<uint32_t> out(n);
  if (n != 0) std::memcpy(out.data(), reinterpret_cast<const void*>(at), 4 * n);
  return out;
}

}  // namespace

// A record with the second mark lists, after the three lists the unwinding
// gives back, the slots that hold an address: the unwinding reads its
// three lists as of any record, and the fourth is read only from a record
// of module code with that mark and whole within the code.
TEST(UnwoundFrames, TheSecondMarkAddsTheSlotsThatHoldAnAddress) {
  World w;
  const std::vector<uint32_t> refs = {48, 56};
  const uint64_t rec = w.Place(Record({}, {32}, {}, &refs));
  EXPECT_EQ(AddressSlots(w.exec, rec), refs);
  const std::vector<uint32_t> none;
  EXPECT_EQ(AddressSlots(w.exec, w.Place(Record({}, {}, {}, &none))), none);
  EXPECT_EQ(AddressSlots(w.exec, w.Place(Record({}, {32}, {}))), none) << "the first mark has no fourth list";
  uint8_t stray[64] = {};
  const std::vector<uint8_t> copy = Record({}, {}, {}, &refs);
  std::memcpy(stray, copy.data(), copy.size());
  EXPECT_EQ(AddressSlots(w.exec, W(stray)), none) << "not module code";
  // A fourth list that runs past the code's end.
  const uint64_t last = W(w.code.data()) + w.code.size() - 24;
  std::memcpy(reinterpret_cast<void*>(last), copy.data(), 24);
  EXPECT_EQ(AddressSlots(w.exec, last), none);

  const uint64_t arm_top = w.block->Top;
  uint64_t* frame = w.Frame(96, rec);
  SetText(World::At<StringSlot>(frame, 32), "text");
  frame[6] = W(stray);  // an address, not given back
  const uint64_t fault_top = w.block->Top;
  EXPECT_EQ(UnwoundFramesRelease(w.block, arm_top, fault_top), 1u);
  EXPECT_FALSE(Holds(World::At<StringSlot>(frame, 32)));
  EXPECT_EQ(frame[6], W(stray));
  w.block->Top = arm_top;
}
