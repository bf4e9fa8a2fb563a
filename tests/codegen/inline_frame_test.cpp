// The guarded frame pair's common case that generated code makes in line
// leaves what the entries leave. The bytes the code generator emits run
// inside a probe of their own, called as a C function: the thread's
// context in r13 and the calling table in r12, the in-line bytes, and
// where they fall through, a count and the call of the entry itself, which
// the in-line bytes jump past.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstddef>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <string>
#include <vector>

#include "codegen/target.h"
#include "codegen/x64/x64.h"
#include "memory/semaphores/sem_internal.h"
#include "platform/host.h"
#include "platform/threads.h"
#include "tests/codegen/jit_code.h"
#include "tests/exec/exec_test_util.h"

using namespace zav;

namespace {

// The calls the in-line bytes left to the entries.
uint64_t g_FellThrough = 0;

using zav_test::JitCode;
using zav_test::ProbeBytes;

// A probe's head, as generated code enters with its registers: push r12;
// push r13; push rbx; mov r12, rcx (the calling table); movabs r13, the
// installed thread context.
void PutProbeHead(ProbeBytes& w) {
  w.put({0x41, 0x54, 0x41, 0x55, 0x53, 0x49, 0x89, 0xCC, 0x49, 0xBD});
  w.put64(reinterpret_cast<uint64_t>(platform_installed_tc()));
}

// A probe of the in-line allocation (take) or release, called with the
// entry's arguments (block, size, index) and the calling table:
//   push r12; push r13; push rbx; mov r12, rcx; movabs r13, context;
//   <the bytes>; S: movabs rax, &g_FellThrough; lock inc qword [rax];
//   movabs rax, entry; call rax; D: pop rbx; pop r13; pop r12; ret
// A give-back answers rax as it falls: the entry's 0, or what the in-line
// way left there (no call site reads it), so only the entry's is checked.
class FrameProbe {
 public:
  FrameProbe(bool take, bool noteIndex) {
    ProbeBytes w;
    uint8_t* code = w.code;
    uint64_t& n = w.n;
    PutProbeHead(w);
    n += take ? gen_x64::FrameTakeInline(code + n, noteIndex) : gen_x64::FrameGiveBackInline(code + n);
    const uint64_t end = n;
    w.put({0x48, 0xB8});
    w.put64(reinterpret_cast<uint64_t>(&g_FellThrough));
    w.put({0xF0, 0x48, 0xFF, 0x00, 0x48, 0xB8});
    w.put64(take ? reinterpret_cast<uint64_t>(&AllocStackDataGuarded)
               : reinterpret_cast<uint64_t>(&FreeStackDataGuarded));
    w.put({0xFF, 0xD0});
    if (take) {
      gen_x64::LandFrameTakeInline(code + end, n - end);
    } else {
      gen_x64::LandFrameGiveBackInline(code + end, n - end);
    }
    done_ = n;
    w.put({0x5B, 0x41, 0x5D, 0x41, 0x5C, 0xC3});
    code_.Load(code, n);
  }
  uint64_t Take(ExecPageBlock* block, uint64_t size, int64_t index, ExecFuncTable* table) const {
    using Fn = uint64_t (*)(ExecPageBlock*, uint64_t, int64_t, ExecFuncTable*);
    return reinterpret_cast<Fn>(code_.entry())(block, size, index, table);
  }
  uint64_t GiveBack(ExecPageBlock* block, ExecFuncTable* table) const { return Take(block, 0, 0, table); }
  // Where the entry's call returns to.
  uint64_t done() const { return code_.entry() + done_; }

 private:
  JitCode code_;
  uint64_t done_ = 0;
};

uint8_t* Area(ExecPageBlock* block) { return reinterpret_cast<uint8_t*>(block + 1); }

bool AllBytes(const uint8_t* p, uint64_t n, uint8_t value) {
  for (uint64_t i = 0; i < n; ++i)
    if (p[i] != value) return false;
  return true;
}

ExecTableBlock* InstalledThreadGlobals() {
  if (!platform_tc_installed()) (void)ExecEnsureThreadContext();
  ExecTableBlock* g = ExecThreadGlobals();
  const ThreadContext* tc = platform_installed_tc();
  EXPECT_TRUE(tc != nullptr && tc->ExecTable == reinterpret_cast<uint64_t>(g));
  return g;
}

constexpr uint64_t kBlockBytes = 1 << 16;
// A diagnostic word that neither way stored into.
constexpr uint64_t kUntouched = 0x5A5A5A5A5A5A5A5A;

class InlineFrameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_ = InstalledThreadGlobals();
    block_ = AllocExecPages(kBlockBytes);
    ASSERT_NE(block_, nullptr);
    std::memset(Area(block_), 0xAA, block_->Capacity);
    g_ExecSettings = ExecSettings{0, 0, 20, 0, 20, 0};
    g_FellThrough = 0;
  }
  void TearDown() override {
    FreeExecPages(block_);
    g_ExecSettings = ExecSettings{0, 0, 20, 0, 20, 0};
  }
  ExecTableBlock* g_ = nullptr;
  ExecPageBlock* block_ = nullptr;
  ExecFuncTable table_ = {};
};

// An owned block's frames of 5 to 252 bytes are taken and given back in
// line, the others by the entry; both ways clear the frame up to its
// trailer and no further and store the entry's return address for the
// call's. The other diagnostic words note what the entry did: the pair in
// line leaves them as they were.
TEST_F(InlineFrameTest, AnOwnedBlocksFramesAreTakenAndGivenBackAsTheEntryDoes) {
  ClaimStackBlock(block_);
  const FrameProbe take(true, false);
  const FrameProbe giveBack(false, false);
  struct Case {
    uint64_t request;
    uint64_t taken;
    bool inLine;
  };
  const Case cases[] = {{0, 8, false},    {4, 8, false},    {5, 16, true},    {12, 16, true},
                        {13, 24, true},   {28, 32, true},   {29, 40, true},   {60, 64, true},
                        {61, 72, true},   {96, 104, true},  {124, 128, true}, {125, 136, true},
                        {188, 192, true},  {252, 256, true}, {253, 264, false},
                        {300, 304, false}, {5000, 5008, false}};
  uint64_t tops[std::size(cases)];
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    tops[i] = block_->Top;
    g_->SdLastAllocRA = 0;
    g_->SdLastAllocBlock = kUntouched;
    g_->SdLastSize = kUntouched;
    g_->SdLastTrailer = kUntouched;
    const uint64_t before = g_FellThrough;
    auto* frame = reinterpret_cast<uint8_t*>(take.Take(block_, c.request, 0, &table_));
    EXPECT_EQ(g_FellThrough - before, c.inLine ? 0u : 1u) << c.request;
    ASSERT_EQ(frame, Area(block_) + tops[i]) << c.request;
    EXPECT_EQ(block_->Top, tops[i] + c.taken) << c.request;
    EXPECT_TRUE(AllBytes(frame, c.taken - 4, 0)) << c.request;
    uint32_t trailer = 0;
    std::memcpy(&trailer, frame + c.taken - 4, 4);
    EXPECT_EQ(trailer, c.taken) << c.request;
    EXPECT_EQ(frame[c.taken], 0xAA) << c.request;
    EXPECT_EQ(g_->SdLastAllocBlock, c.inLine ? kUntouched : reinterpret_cast<uint64_t>(block_)) << c.request;
    EXPECT_EQ(g_->SdLastSize, c.inLine ? kUntouched : c.taken) << c.request;
    EXPECT_EQ(g_->SdLastTrailer, c.inLine ? kUntouched : reinterpret_cast<uint64_t>(frame + c.taken - 4))
        << c.request;
    EXPECT_EQ(g_->SdLastAllocRA, take.done()) << c.request;
    EXPECT_EQ(g_->SdHeldSem, 0u);
    std::memset(frame, 0x77, c.taken - 4);
  }
  for (size_t i = std::size(cases); i-- > 0;) {
    g_->SdLastFreeBlock = kUntouched;
    g_->SdTopBeforeFree = kUntouched;
    g_->SdFreeSize = kUntouched;
    const uint64_t fell = g_FellThrough;
    (void)giveBack.GiveBack(block_, &table_);
    EXPECT_EQ(g_FellThrough, fell);
    EXPECT_EQ(block_->Top, tops[i]) << cases[i].request;
    EXPECT_EQ(g_->SdLastFreeBlock, kUntouched);
    EXPECT_EQ(g_->SdTopBeforeFree, kUntouched);
    EXPECT_EQ(g_->SdFreeSize, kUntouched);
  }
  // An empty block keeps its top.
  (void)giveBack.GiveBack(block_, &table_);
  EXPECT_EQ(block_->Top, 0u);
  // A frame taken again is cleared again.
  auto* again = reinterpret_cast<uint8_t*>(take.Take(block_, 100, 0, &table_));
  EXPECT_TRUE(AllBytes(again, 100, 0));
  (void)giveBack.GiveBack(block_, &table_);
}

// The function index goes into the calling table as the entry notes it,
// where the call has one.
TEST_F(InlineFrameTest, TheFunctionIndexGoesIntoTheCallingTable) {
  ClaimStackBlock(block_);
  const FrameProbe giveBack(false, false);
  struct Case {
    bool note;
    int64_t index;
    uint64_t noted;
  };
  const Case cases[] = {{false, 0, 0x1234}, {true, 9, 9}};
  for (const Case& c : cases) {
    const FrameProbe take(true, c.note);
    table_.LastFuncIndex = 0x1234;
    (void)take.Take(block_, 40, c.index, &table_);
    EXPECT_EQ(table_.LastFuncIndex, c.noted) << c.index;
    EXPECT_EQ(g_FellThrough, 0u);
    (void)giveBack.GiveBack(block_, &table_);
  }
  EXPECT_EQ(block_->Top, 0u);
}

// A shared block, and a thread inside a try block (where the fault tests
// may fire), go the entry's way, which takes and gives back the frame.
TEST_F(InlineFrameTest, ASharedBlockAndATryBlockGoToTheEntry) {
  const FrameProbe take(true, false);
  const FrameProbe giveBack(false, false);
  const uint64_t held = mm::SemHeld().count;
  auto* frame = reinterpret_cast<uint8_t*>(take.Take(block_, 40, 0, &table_));
  EXPECT_EQ(frame, Area(block_));
  EXPECT_EQ(g_FellThrough, 1u);
  EXPECT_EQ(block_->Top, 48u);
  EXPECT_EQ(g_->SdLastAllocRA, take.done());
  EXPECT_EQ(giveBack.GiveBack(block_, &table_), 0u);
  EXPECT_EQ(g_FellThrough, 2u);
  EXPECT_EQ(block_->Top, 0u);
  EXPECT_EQ(exec_test::SemRecord(block_->Semaphore).OwnerDepth, 0u);
  EXPECT_EQ(mm::SemHeld().count, held);

  ClaimStackBlock(block_);
  const uint64_t depth = g_->TryDepth;
  g_->TryDepth = 1;
  frame = reinterpret_cast<uint8_t*>(take.Take(block_, 40, 0, &table_));
  g_->TryDepth = depth;
  EXPECT_EQ(frame, Area(block_));
  EXPECT_EQ(g_FellThrough, 3u);
  EXPECT_TRUE(AllBytes(frame, 44, 0));
  (void)giveBack.GiveBack(block_, &table_);
  EXPECT_EQ(g_FellThrough, 3u);
  EXPECT_EQ(block_->Top, 0u);
}

// A frame that fits an owned block to its last byte is taken in line; one
// that does not fit goes to the entry, which reports the overflow and
// faults, and the block keeps its top.
TEST_F(InlineFrameTest, AFrameThatDoesNotFitIsReportedByTheEntry) {
  ExecPageBlock* small = AllocExecPages(64);
  ASSERT_NE(small, nullptr);
  ClaimStackBlock(small);
  const FrameProbe take(true, false);
  const FrameProbe giveBack(false, false);
  (void)take.Take(small, 4000, 0, &table_);
  EXPECT_EQ(g_FellThrough, 1u);
  const uint64_t room = small->Capacity - small->Top;
  ASSERT_TRUE(room >= 16 && room <= 256) << room;
  (void)take.Take(small, room - 4, 0, &table_);
  EXPECT_EQ(g_FellThrough, 1u);
  EXPECT_EQ(small->Top, small->Capacity);
  bool faulted = false;
  const std::string out = exec_test::Capture(1, [&] {
    faulted = exec_test::Faults([&] { (void)take.Take(small, 5, 0, &table_); });
  });
  EXPECT_TRUE(faulted);
  EXPECT_EQ(g_FellThrough, 2u);
  EXPECT_EQ(out, "\nRun-time error:ZAV-Stack overflow, quit\n");
  EXPECT_EQ(small->Top, small->Capacity);
  EXPECT_EQ(g_->SdHeldSem, 0u);
  (void)giveBack.GiveBack(small, &table_);
  (void)giveBack.GiveBack(small, &table_);
  EXPECT_EQ(small->Top, 0u);
  FreeExecPages(small);
}

// The entry as a virtual call reaches it through the calling table,
// counted.
void* CountedAlloc(ExecPageBlock* block, uint64_t size, int64_t index) {
  ++g_FellThrough;
  return AllocStackDataGuarded(block, size, index);
}

// A probe of the in-line take as a virtual call's completion makes it
// (GuardedFrameTake for guardSize), its entry called through the calling
// table as generated code calls it:
//   push r12; push r13; push rbx; mov r12, rcx; movabs r13, context;
//   <the take>; S: call [r12 + AllocStackData]; D: pop rbx; pop r13; pop r12; ret
class GuardedProbe {
 public:
  GuardedProbe(bool noteIndex, uint64_t guardSize) {
    ProbeBytes w;
    uint8_t* code = w.code;
    uint64_t& n = w.n;
    PutProbeHead(w);
    const uint64_t take = n;
    n += gen_x64::FrameTakeInline(code + n, noteIndex);
    const uint64_t end = n;
    static_assert(offsetof(ExecFuncTable, AllocStackData) == 0x748);
    w.put({0x41, 0xFF, 0x94, 0x24, 0x48, 0x07, 0x00, 0x00});
    gen_x64::LandFrameTakeInline(code + end, n - end);
    w.put({0x5B, 0x41, 0x5D, 0x41, 0x5C, 0xC3});
    asWritten_.assign(code + take, code + n);
    made_ = gen_x64::GuardedFrameTake(code + take, n - take, guardSize);
    made_bytes_.assign(code + take, code + n);
    code_.Load(code, n);
  }
  uint64_t Take(ExecPageBlock* block, uint64_t size, int64_t index, ExecFuncTable* table) const {
    using Fn = uint64_t (*)(ExecPageBlock*, uint64_t, int64_t, ExecFuncTable*);
    return reinterpret_cast<Fn>(code_.entry())(block, size, index, table);
  }
  bool made() const { return made_; }
  const std::vector<uint8_t>& asWritten() const { return asWritten_; }
  const std::vector<uint8_t>& bytes() const { return made_bytes_; }

 private:
  JitCode code_;
  bool made_ = false;
  std::vector<uint8_t> asWritten_, made_bytes_;
};

// A virtual call's take made for the largest frame its overrides have
// (72 bytes, a frame of 80) takes that frame in line for every size up to
// it, cleared to its trailer; a larger size (an override of a class loaded
// later) goes to the entry, which takes its own. The index is noted either
// way. A size the take is not made for leaves the take as written.
TEST_F(InlineFrameTest, AVirtualCallsTakeIsMadeForItsLargestOverride) {
  ClaimStackBlock(block_);
  const FrameProbe giveBack(false, false);
  table_.AllocStackData = reinterpret_cast<uint64_t>(&CountedAlloc);
  const GuardedProbe take(true, 72);
  ASSERT_TRUE(take.made());
  struct Case {
    uint64_t request;
    uint64_t taken;
    bool inLine;
  };
  const Case cases[] = {{5, 80, true},    {40, 80, true},    {72, 80, true},  {73, 80, false},
                        {100, 104, false}, {252, 256, false}, {300, 304, false}};
  for (const Case& c : cases) {
    const uint64_t top = block_->Top;
    std::memset(Area(block_) + top, 0x77, 320);
    table_.LastFuncIndex = 0;
    const uint64_t fell = g_FellThrough;
    auto* frame = reinterpret_cast<uint8_t*>(take.Take(block_, c.request, 7, &table_));
    EXPECT_EQ(g_FellThrough - fell, c.inLine ? 0u : 1u) << c.request;
    ASSERT_EQ(frame, Area(block_) + top) << c.request;
    EXPECT_EQ(block_->Top, top + c.taken) << c.request;
    EXPECT_TRUE(AllBytes(frame, c.taken - 4, 0)) << c.request;
    uint32_t trailer = 0;
    std::memcpy(&trailer, frame + c.taken - 4, 4);
    EXPECT_EQ(trailer, c.taken) << c.request;
    EXPECT_EQ(frame[c.taken], 0x77) << c.request;
    EXPECT_EQ(table_.LastFuncIndex, 7u) << c.request;
    (void)giveBack.GiveBack(block_, &table_);
    EXPECT_EQ(block_->Top, top) << c.request;
  }
  // Sizes it is not made for: the take as written, and so again over the
  // take made for a size.
  for (const uint64_t size : {0, 4, 253, 4000}) {
    const GuardedProbe plain(false, size);
    EXPECT_FALSE(plain.made()) << size;
    EXPECT_EQ(plain.bytes(), plain.asWritten()) << size;
    std::vector<uint8_t> again = take.bytes();
    EXPECT_FALSE(gen_x64::GuardedFrameTake(again.data(), again.size(), size)) << size;
    EXPECT_EQ(again, take.asWritten()) << size;
  }
  // Made again for another size, it is the take made for that size at once.
  std::vector<uint8_t> redo = take.bytes();
  EXPECT_TRUE(gen_x64::GuardedFrameTake(redo.data(), redo.size(), 200));
  EXPECT_EQ(redo, GuardedProbe(true, 200).bytes());
  // Bytes that are no such take are left alone.
  std::vector<uint8_t> other(take.bytes().size(), 0xCC);
  EXPECT_FALSE(gen_x64::GuardedFrameTake(other.data(), other.size(), 72));
  EXPECT_TRUE(AllBytes(other.data(), other.size(), 0xCC));
  EXPECT_EQ(kArm64Target.GuardedFrameTake, nullptr);
  EXPECT_EQ(kX64Target.GuardedFrameTake, &gen_x64::GuardedFrameTake);
}

// The entry of the give-back as generated code reaches it through the
// calling table, counted.
uint64_t CountedFree(ExecPageBlock* block) {
  ++g_FellThrough;
  return FreeStackDataGuarded(block);
}

// A probe of the in-line give-back as a call's completion makes it for
// the frame size its take was made for (FixFrameGiveBackSize for size), its
// entry called through the calling table as generated code calls it:
//   push r12; push r13; push rbx; mov r12, rcx; movabs r13, context;
//   <the give-back>; S: call [r12 + FreeStackData]; D: pop rbx; pop r13; pop r12; ret
class SizedGiveBackProbe {
 public:
  explicit SizedGiveBackProbe(uint64_t size) {
    ProbeBytes w;
    uint8_t* code = w.code;
    uint64_t& n = w.n;
    PutProbeHead(w);
    const uint64_t give = n;
    n += gen_x64::FrameGiveBackInline(code + n);
    const uint64_t end = n;
    static_assert(offsetof(ExecFuncTable, FreeStackData) == 0x740);
    w.put({0x41, 0xFF, 0x94, 0x24, 0x40, 0x07, 0x00, 0x00});
    gen_x64::LandFrameGiveBackInline(code + end, n - end);
    w.put({0x5B, 0x41, 0x5D, 0x41, 0x5C, 0xC3});
    asWritten_.assign(code + give, code + n);
    made_ = gen_x64::FixFrameGiveBackSize(code + give, n - give, size);
    made_bytes_.assign(code + give, code + n);
    code_.Load(code, n);
  }
  void GiveBack(ExecPageBlock* block, ExecFuncTable* table) const {
    using Fn = uint64_t (*)(ExecPageBlock*, uint64_t, int64_t, ExecFuncTable*);
    (void)reinterpret_cast<Fn>(code_.entry())(block, 0, 0, table);
  }
  bool made() const { return made_; }
  const std::vector<uint8_t>& asWritten() const { return asWritten_; }
  const std::vector<uint8_t>& bytes() const { return made_bytes_; }

 private:
  JitCode code_;
  bool made_ = false;
  std::vector<uint8_t> asWritten_, made_bytes_;
};

// A give-back made for the size its take was made for lowers an owned
// block's top by that frame (the size plus its trailer, rounded to 8)
// without reading the trailer: a trailer overwritten since does not move
// it. A shared block still goes to the entry, which reads the trailer. A
// size the take is not made for leaves the give-back as written, and so
// again over a give-back made for a size; made again for another size it
// is the give-back made for that size at once; bytes that are no give-back
// are left alone. ARM64 keeps its pair as written.
TEST_F(InlineFrameTest, AGiveBackMadeForItsFramesSizeLowersTheTopByIt) {
  table_.FreeStackData = reinterpret_cast<uint64_t>(&CountedFree);
  const FrameProbe take(true, false);
  struct Case {
    uint64_t size;
    uint64_t taken;
  };
  const Case cases[] = {{5, 16}, {12, 16}, {13, 24}, {60, 64}, {96, 104}, {125, 136}, {252, 256}};
  for (const Case& c : cases) {
    const SizedGiveBackProbe giveBack(c.size);
    ASSERT_TRUE(giveBack.made()) << c.size;
    ClaimStackBlock(block_);
    (void)take.Take(block_, 40, 0, &table_);  // a caller's frame below
    const uint64_t top = block_->Top;
    auto* frame = reinterpret_cast<uint8_t*>(take.Take(block_, c.size, 0, &table_));
    ASSERT_EQ(block_->Top, top + c.taken) << c.size;
    const uint32_t wrong = 8;
    std::memcpy(frame + c.taken - 4, &wrong, 4);
    const uint64_t fell = g_FellThrough;
    giveBack.GiveBack(block_, &table_);
    EXPECT_EQ(g_FellThrough, fell) << c.size;
    EXPECT_EQ(block_->Top, top) << c.size;
    // Shared, the entry gives the frame back by its trailer.
    (void)take.Take(block_, c.size, 0, &table_);
    ShareStackBlock(block_);
    giveBack.GiveBack(block_, &table_);
    EXPECT_EQ(g_FellThrough, fell + 1) << c.size;
    EXPECT_EQ(block_->Top, top) << c.size;
    block_->Top = 0;
  }
  const SizedGiveBackProbe made(96);
  for (const uint64_t size : {0, 4, 253, 4000}) {
    const SizedGiveBackProbe plain(size);
    EXPECT_FALSE(plain.made()) << size;
    EXPECT_EQ(plain.bytes(), plain.asWritten()) << size;
    std::vector<uint8_t> again = made.bytes();
    EXPECT_FALSE(gen_x64::FixFrameGiveBackSize(again.data(), again.size(), size)) << size;
    EXPECT_EQ(again, made.asWritten()) << size;
  }
  std::vector<uint8_t> redo = made.bytes();
  EXPECT_TRUE(gen_x64::FixFrameGiveBackSize(redo.data(), redo.size(), 200));
  EXPECT_EQ(redo, SizedGiveBackProbe(200).bytes());
  EXPECT_NE(redo, made.bytes());
  std::vector<uint8_t> other(made.bytes().size(), 0xCC);
  EXPECT_FALSE(gen_x64::FixFrameGiveBackSize(other.data(), other.size(), 96));
  EXPECT_TRUE(AllBytes(other.data(), other.size(), 0xCC));
  EXPECT_TRUE(kX64Target.giveBackKnowsFrameSize);
  EXPECT_EQ(kX64Target.FixFrameGiveBackSize, &gen_x64::FixFrameGiveBackSize);
  EXPECT_FALSE(kArm64Target.giveBackKnowsFrameSize);
  EXPECT_EQ(kArm64Target.FixFrameGiveBackSize, nullptr);
}

// The give-back as written lowers an owned block's top by the topmost
// frame's trailer, and keeps it where the trailer is larger than the top
// (the entry's range check): trailers of one frame, of every frame, one
// more than the top and the largest.
TEST_F(InlineFrameTest, AGiveBackAsWrittenLowersTheTopByTheTrailerItFinds) {
  ClaimStackBlock(block_);
  const FrameProbe giveBack(false, false);
  struct Case {
    uint32_t trailer;
    uint64_t top;
  };
  const Case cases[] = {{8, 40}, {16, 32}, {48, 0}, {56, 48}, {0xFFFFFFF8u, 48}};
  for (const Case& c : cases) {
    block_->Top = 48;
    std::memcpy(Area(block_) + 44, &c.trailer, 4);
    (void)giveBack.GiveBack(block_, &table_);
    EXPECT_EQ(g_FellThrough, 0u) << c.trailer;
    EXPECT_EQ(block_->Top, c.top) << c.trailer;
  }
  block_->Top = 0;
}

// The give-back's entry as a context without a block of globals reaches
// it: counted, nothing given back.
uint64_t CountedOnly(ExecPageBlock*) {
  ++g_FellThrough;
  return 0;
}

// A probe of the in-line give-back, as written or made for size, that
// answers r8 as the in-line way leaves it (called with r8 the fifth
// argument):
//   push r12; push r13; push rbx; mov r12, rcx; movabs r13, context;
//   <the give-back>; S: call [r12 + FreeStackData]; D: mov rax, r8;
//   pop rbx; pop r13; pop r12; ret
class GiveBackRegisterProbe {
 public:
  explicit GiveBackRegisterProbe(uint64_t size) {
    ProbeBytes w;
    uint8_t* code = w.code;
    uint64_t& n = w.n;
    PutProbeHead(w);
    const uint64_t give = n;
    n += gen_x64::FrameGiveBackInline(code + n);
    const uint64_t end = n;
    w.put({0x41, 0xFF, 0x94, 0x24, 0x40, 0x07, 0x00, 0x00});
    gen_x64::LandFrameGiveBackInline(code + end, n - end);
    w.put({0x4C, 0x89, 0xC0, 0x5B, 0x41, 0x5D, 0x41, 0x5C, 0xC3});
    made_ = size != 0 && gen_x64::FixFrameGiveBackSize(code + give, n - give, size);
    code_.Load(code, n);
  }
  uint64_t GiveBack(ExecPageBlock* block, ExecFuncTable* table, uint64_t r8) const {
    using Fn = uint64_t (*)(ExecPageBlock*, uint64_t, int64_t, ExecFuncTable*, uint64_t);
    return reinterpret_cast<Fn>(code_.entry())(block, 0, 0, table, r8);
  }
  bool made() const { return made_; }

 private:
  JitCode code_;
  bool made_ = false;
};

// The give-back, as written and made for a size, looks at the thread's
// block of globals without loading it: an owned block's frame goes back in
// line with r8 as the call left it, and a context without the block goes
// to the entry with the stack block untouched.
TEST_F(InlineFrameTest, TheGiveBackLooksAtTheThreadsBlockOfGlobalsInMemory) {
  table_.FreeStackData = reinterpret_cast<uint64_t>(&CountedOnly);
  const FrameProbe take(true, false);
  ThreadContext* tc = platform_installed_tc();
  ASSERT_NE(tc, nullptr);
  constexpr uint64_t kR8 = 0x0123456789ABCDEF;
  for (const uint64_t size : {0, 96}) {
    const GiveBackRegisterProbe giveBack(size);
    EXPECT_EQ(giveBack.made(), size != 0) << size;
    ClaimStackBlock(block_);
    (void)take.Take(block_, 96, 0, &table_);
    const uint64_t fell = g_FellThrough;
    EXPECT_EQ(giveBack.GiveBack(block_, &table_, kR8), kR8) << size;
    EXPECT_EQ(g_FellThrough, fell) << size;
    EXPECT_EQ(block_->Top, 0u) << size;
    (void)take.Take(block_, 96, 0, &table_);
    const uint64_t top = block_->Top;
    const uint64_t globals = tc->ExecTable;
    tc->ExecTable = 0;
    (void)giveBack.GiveBack(block_, &table_, kR8);
    tc->ExecTable = globals;
    EXPECT_EQ(g_FellThrough, fell + 1) << size;
    EXPECT_EQ(block_->Top, top) << size;
    block_->Top = 0;
  }
}

// A block another thread owns is refused by the entry, untouched, for a
// frame taken and for one given back.
TEST_F(InlineFrameTest, ABlockAnotherThreadOwnsIsRefusedUntouched) {
  exec_test::OnThread([&] {
    ClaimStackBlock(block_);
    (void)AllocStackDataGuardedFor(block_, 40, 0, nullptr);
  });
  ASSERT_EQ(block_->Top, 48u);
  const FrameProbe take(true, false);
  const FrameProbe giveBack(false, false);
  for (int op = 0; op < 2; ++op) {
    g_->SdLastAllocBlock = 0;
    g_->SdLastFreeBlock = 0;
    bool faulted = false;
    const std::string err = exec_test::Capture(2, [&] {
      faulted = exec_test::Faults([&] {
        if (op == 0) {
          (void)take.Take(block_, 40, 0, &table_);
        } else {
          (void)giveBack.GiveBack(block_, &table_);
        }
      });
    });
    EXPECT_TRUE(faulted) << op;
    EXPECT_EQ(err, "Stack block of another thread!\n") << op;
    EXPECT_EQ(block_->Top, 48u) << op;
    EXPECT_EQ(g_->SdLastAllocBlock, 0u) << op;
    EXPECT_EQ(g_->SdLastFreeBlock, 0u) << op;
  }
  EXPECT_EQ(g_FellThrough, 2u);
  ShareStackBlock(block_);
  EXPECT_EQ(giveBack.GiveBack(block_, &table_), 0u);
  EXPECT_EQ(block_->Top, 0u);
}

// The call of a script function on the System V target enters its callee
// 8 bytes below a 16-byte boundary from either stack the caller may have:
// on a boundary through the bare call, 8 bytes off it through the call
// aligned by rbp. Both give rsp and rbp back as they were and return to
// their own next byte. The callee answers the stack pointer it was entered
// with and notes its return address.
uint64_t g_ReturnedTo = 0;

TEST(ScriptCallAlignment, TheCalleeIsEnteredAlignedFromEitherStack) {
  ProbeBytes w;
  constexpr uint64_t kMark = 0x0123456789ABCDEF;
  // push rbp; push rbx; push r12; mov rbx, rsp; test rdi, rdi; jz +4;
  // sub rsp, 8; mov r12, rsp; movabs rbp, mark; mov rax, rsi
  w.put({0x55, 0x53, 0x41, 0x54, 0x48, 0x89, 0xE3, 0x48, 0x85, 0xFF, 0x74, 0x04, 0x48, 0x83, 0xEC, 0x08,
         0x49, 0x89, 0xE4, 0x48, 0xBD});
  w.put64(kMark);
  w.put({0x48, 0x89, 0xF0});
  const uint64_t callAt = w.n;
  w.n += gen_x64::ScriptCallWhereUnaligned(w.code + w.n);
  ASSERT_EQ(w.n - callAt, gen_x64::kScriptCallWhereUnalignedBytes);
  // and rax, 15; cmp r12, rsp; je +4; or rax, 0x20 (rsp not given back);
  // movabs rcx, mark; cmp rbp, rcx; je +4; or rax, 0x40 (rbp not kept);
  // mov rsp, rbx; pop r12; pop rbx; pop rbp; ret
  w.put({0x48, 0x83, 0xE0, 0x0F, 0x49, 0x39, 0xE4, 0x74, 0x04, 0x48, 0x83, 0xC8, 0x20, 0x48, 0xB9});
  w.put64(kMark);
  w.put({0x48, 0x39, 0xCD, 0x74, 0x04, 0x48, 0x83, 0xC8, 0x40, 0x48, 0x89, 0xDC, 0x41, 0x5C, 0x5B, 0x5D, 0xC3});
  // The callee: movabs rcx, &g_ReturnedTo; mov rdx, [rsp]; mov [rcx], rdx; mov rax, rsp; ret
  const uint64_t calleeAt = w.n;
  w.put({0x48, 0xB9});
  w.put64(reinterpret_cast<uint64_t>(&g_ReturnedTo));
  w.put({0x48, 0x8B, 0x14, 0x24, 0x48, 0x89, 0x11, 0x48, 0x89, 0xE0, 0xC3});
  JitCode code;
  code.Load(w.code, w.n);
  ASSERT_NE(code.entry(), 0u);
  using Fn = uint64_t (*)(uint64_t, uint64_t);
  const auto run = reinterpret_cast<Fn>(code.entry());
  struct Case {
    const char* what;
    uint64_t offBoundary;  // the caller's stack 8 bytes off a 16-byte boundary
    uint64_t returnAt;     // where the call that ran returns, from the call's start
  };
  const Case cases[] = {
      {"on a boundary: the bare call", 0, gen_x64::kScriptCallWhereUnalignedBytes},
      {"off a boundary: the aligned call", 1, 4 + 2 + 1 + 3 + 4 + 2},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    g_ReturnedTo = 0;
    EXPECT_EQ(run(k.offBoundary, code.entry() + calleeAt), 8u);
    EXPECT_EQ(g_ReturnedTo, code.entry() + callAt + k.returnAt);
  }
}


// A completed direct call reaches its callee by call rel32 once its code
// base's load and add are gone: from either stack the callee is entered
// 8 bytes below a 16-byte boundary with r15 the running module's data base
// (and r14 the frame, where the call moves it there), rsp and rbp come
// back as they were, and the bare call returns where it returned before.
// The probe lays the call out as the call compiler makes it, with its
// callee in the same buffer, the buffer standing for the module's code.
uint64_t g_EnteredWith[2] = {};

TEST(DirectCall, TheCalleeIsReachedWithoutTheCodeBase) {
  constexpr uint64_t kMark = 0x0123456789ABCDEF;
  constexpr uint64_t kDataBase = 0x5A5A5A5A00001000;
  // The thread context's words the call reads (code base 0x288: a value
  // that would send the old form far away; data base 0x1f8).
  alignas(16) static uint64_t context[0x300 / 8] = {};
  context[0x288 / 8] = 0x100;
  context[0x1f8 / 8] = kDataBase;
  struct Form {
    const char* what;
    bool moveFrame;  // mov %r15,%r14 before the data base's load
    bool wideAnd;    // and $-16,%rsp in its 32-bit form
  };
  const Form forms[] = {
      {"frame moved, short and", true, false},
      {"frame moved, wide and", true, true},
      {"frame in r14 already, wide and", false, true},
      {"frame in r14 already, short and", false, false},
  };
  for (const Form& f : forms) {
    SCOPED_TRACE(f.what);
    ProbeBytes w;
    // push rbp; push rbx; push r12; push r13; push r14; push r15;
    // mov rbx, rsp; test rdi, rdi; jz +4; sub rsp, 8; mov r12, rsp;
    // movabs rbp, mark; movabs r13, context; movabs r15, 7
    w.put({0x55, 0x53, 0x41, 0x54, 0x41, 0x55, 0x41, 0x56, 0x41, 0x57, 0x48, 0x89, 0xE3, 0x48, 0x85, 0xFF, 0x74,
           0x04, 0x48, 0x83, 0xEC, 0x08, 0x49, 0x89, 0xE4, 0x48, 0xBD});
    w.put64(kMark);
    w.put({0x49, 0xBD});
    w.put64(reinterpret_cast<uint64_t>(context));
    w.put({0x49, 0xBF});
    w.put64(7);
    const uint64_t callAt = w.n;
    w.put({0x49, 0x8B, 0x85, 0x88, 0x02, 0x00, 0x00, 0x48, 0x05});  // mov 0x288(%r13),%rax; add $callee,%rax
    const uint64_t site = w.n;
    w.put({0, 0, 0, 0});
    if (f.moveFrame) w.put({0x4D, 0x89, 0xFE});        // mov %r15,%r14
    w.put({0x4D, 0x8B, 0xBD, 0xF8, 0x01, 0x00, 0x00});  // mov 0x1f8(%r13),%r15
    if (f.wideAnd) {
      // test $15,%spl; jz A; push %rbp; mov %rsp,%rbp; and $-16,%rsp (imm32);
      // call *%rax; mov %rbp,%rsp; pop %rbp; jmp past A; A: call *%rax
      w.put({0x40, 0xF6, 0xC4, 0x0F, 0x74, 0x13, 0x55, 0x48, 0x89, 0xE5, 0x48, 0x81, 0xE4, 0xF0, 0xFF, 0xFF,
             0xFF, 0xFF, 0xD0, 0x48, 0x89, 0xEC, 0x5D, 0xEB, 0x02, 0xFF, 0xD0});
    } else {
      w.n += gen_x64::ScriptCallWhereUnaligned(w.code + w.n);
    }
    const uint64_t end = w.n;
    // and rax, 15; cmp r12, rsp; je +4; or rax, 0x20 (rsp not given back);
    // movabs rcx, mark; cmp rbp, rcx; je +4; or rax, 0x40 (rbp not kept);
    // mov rsp, rbx; pop r15; pop r14; pop r13; pop r12; pop rbx; pop rbp; ret
    w.put({0x48, 0x83, 0xE0, 0x0F, 0x49, 0x39, 0xE4, 0x74, 0x04, 0x48, 0x83, 0xC8, 0x20, 0x48, 0xB9});
    w.put64(kMark);
    w.put({0x48, 0x39, 0xCD, 0x74, 0x04, 0x48, 0x83, 0xC8, 0x40, 0x48, 0x89, 0xDC, 0x41, 0x5F, 0x41, 0x5E,
           0x41, 0x5D, 0x41, 0x5C, 0x5B, 0x5D, 0xC3});
    // The callee: movabs rcx, &g_EnteredWith; mov rdx, [rsp]; mov [rcx], rdx;
    // mov [rcx + 8], r15; mov rax, rsp; ret
    const uint64_t calleeAt = w.n;
    const auto offset = static_cast<uint32_t>(calleeAt);
    std::memcpy(w.code + site, &offset, 4);
    w.put({0x48, 0xB9});
    w.put64(reinterpret_cast<uint64_t>(g_EnteredWith));
    w.put({0x48, 0x8B, 0x14, 0x24, 0x48, 0x89, 0x11, 0x4C, 0x89, 0x79, 0x08, 0x48, 0x89, 0xE0, 0xC3});
    uint8_t before[sizeof w.code];
    std::memcpy(before, w.code, w.n);
    // Not the callee's offset at the site, or the code cut short: nothing changes.
    EXPECT_FALSE(gen_x64::CallCalleeDirectly(w.code, w.n, site, calleeAt + 8));
    EXPECT_FALSE(gen_x64::CallCalleeDirectly(w.code, end - 1, site, calleeAt));
    ASSERT_EQ(std::memcmp(before, w.code, w.n), 0);
    ASSERT_TRUE(gen_x64::CallCalleeDirectly(w.code, w.n, site, calleeAt));
    EXPECT_EQ(std::memcmp(before + end, w.code + end, w.n - end), 0);  // nothing written past the call
    // Made once, it is not made again.
    EXPECT_FALSE(gen_x64::CallCalleeDirectly(w.code, w.n, site, calleeAt));
    JitCode code;
    code.Load(w.code, w.n);
    ASSERT_NE(code.entry(), 0u);
    using Fn = uint64_t (*)(uint64_t);
    const auto run = reinterpret_cast<Fn>(code.entry());
    const uint64_t alignedCallEnd = callAt + (f.moveFrame ? 3 : 0) + 7 + 4 + 2 + 8 + 5;
    const struct {
      const char* what;
      uint64_t lowered;  // the probe's stack lowered by 8 (six pushes leave it off a boundary)
      uint64_t returnAt;
    } cases[] = {
        {"on a boundary: the bare call", 1, end},
        {"off a boundary: the aligned call", 0, alignedCallEnd},
    };
    for (const auto& k : cases) {
      SCOPED_TRACE(k.what);
      g_EnteredWith[0] = g_EnteredWith[1] = 0;
      EXPECT_EQ(run(k.lowered), 8u);
      EXPECT_EQ(g_EnteredWith[0], code.entry() + k.returnAt);
      EXPECT_EQ(g_EnteredWith[1], kDataBase);
    }
  }
}

// Calls the completion leaves as they are: a Windows call (no alignment
// test), a call through a register the call compiler loaded otherwise, and
// a site whose bytes before it are not the code base's load.
TEST(DirectCall, OtherCallsKeepTheirForm) {
  const std::vector<uint8_t> head = {0x49, 0x8B, 0x85, 0x88, 0x02, 0x00, 0x00, 0x48, 0x05, 0x40, 0, 0, 0};
  const std::vector<uint8_t> dataBase = {0x4D, 0x8B, 0xBD, 0xF8, 0x01, 0x00, 0x00};
  uint8_t windowsCall[32];
  const uint64_t windowsBytes = gen_x64::ScriptCall(windowsCall);
  uint8_t unalignedCall[32];
  const uint64_t unalignedBytes = gen_x64::ScriptCallWhereUnaligned(unalignedCall);
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
  };
  std::vector<Case> cases;
  {
    Case k{"a Windows call", head};
    k.bytes.insert(k.bytes.end(), dataBase.begin(), dataBase.end());
    k.bytes.insert(k.bytes.end(), windowsCall, windowsCall + windowsBytes);
    cases.push_back(k);
  }
  {
    Case k{"no data base's load before the call", head};
    k.bytes.insert(k.bytes.end(), unalignedCall, unalignedCall + unalignedBytes);
    cases.push_back(k);
  }
  {
    Case k{"the code base loaded into rcx", head};
    k.bytes[2] = 0x8D;
    k.bytes.insert(k.bytes.end(), dataBase.begin(), dataBase.end());
    k.bytes.insert(k.bytes.end(), unalignedCall, unalignedCall + unalignedBytes);
    cases.push_back(k);
  }
  for (Case& k : cases) {
    SCOPED_TRACE(k.what);
    const std::vector<uint8_t> before = k.bytes;
    EXPECT_FALSE(gen_x64::CallCalleeDirectly(k.bytes.data(), k.bytes.size(), 9, 0x40));
    EXPECT_EQ(k.bytes, before);
  }
}

}  // namespace
