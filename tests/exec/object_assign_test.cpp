// Object assignment and the releases at function return: counts moved by
// ExecEqObjFast and ExecEqObj, the guards against damaged references, the
// parent-part search, release_obj, the frame's locals and array registry,
// and the small helpers.
#include <gtest/gtest.h>
#include <signal.h>

#include <thread>
#include <vector>

#include "platform/signals.h"
#include "tests/exec/exec_test_util.h"
#include "tests/exec/object_test_util.h"
#include "tests/exec/value_test_util.h"

using namespace zav;
using object_test::ClassPlan;
using object_test::Executive;

namespace {

// 1 a base class, 2 a class derived from it whose base part sits at 48.
std::vector<std::vector<ClassPlan>> Classes() {
  ClassPlan base("Base", 48, {kTypeInt});
  ClassPlan derived("Derived", 96, {kTypeInt});
  derived.parents = {1, 48, 0};
  derived.bases = {1, 48, 0};
  return {{base, derived}};
}

TEST(ExecEqObjFast, CountsMoveFromTheOldObjectToTheNewOne) {
  Executive e(Classes());
  const uint64_t a = e.New(0, 1);
  const uint64_t b = e.New(0, 1);
  uint64_t slot = 0;
  ExecEqObjFast(&slot, &a, 0);
  EXPECT_EQ(e.Count(a), 2u);
  ExecEqObjFast(&slot, &a, 0);  // the same object: nothing counted
  EXPECT_EQ(e.Count(a), 2u);
  const uint64_t none = 0;
  ExecEqObjFast(&slot, &none, 0);  // a null reference changes nothing
  EXPECT_EQ(slot, a);
  EXPECT_EQ(e.Count(a), 2u);
  ExecEqObjFast(&slot, &b, 0);
  EXPECT_EQ(slot, b);
  EXPECT_EQ(e.Count(a), 1u);
  EXPECT_EQ(e.Count(b), 2u);
  Variant v = {kTypeObject, a, 0};
  ExecEqObjFast(&slot, reinterpret_cast<const uint64_t*>(&v), 15);  // a variant is stepped into
  EXPECT_EQ(slot, a);
  EXPECT_EQ(e.Count(b), 1u);
}

TEST(ExecEqObjFast, DamagedReferencesAreReportedAndSkipped) {
  Executive e(Classes());
  const uint64_t a = e.New(0, 1);
  uint64_t slot = a;
  Variant bad = {kTypeObject, 0x8000, 0};
  std::string out = exec_test::Capture(1, [&] {
    ExecEqObjFast(&slot, reinterpret_cast<const uint64_t*>(&bad), 0);
  });
  EXPECT_EQ(out.rfind("[EQOBJ-GUARD] implausible RHS body 10 (objnum -1, max 10035) - assignment skipped "
                     "[callFi=-1 callOff=0", 0), 0u) << out;
  EXPECT_EQ(slot, a);
  EXPECT_EQ(e.Count(a), 1u);
  // A number past the used table: its entry has no class.
  uint64_t ghost[2] = {10020, 0};
  const uint64_t g = reinterpret_cast<uint64_t>(ghost);
  out = exec_test::Capture(1, [&] { ExecEqObjFast(&slot, &g, 0); });
  EXPECT_EQ(out, "[EQOBJ-GUARD] RHS object 10020 already released - NULL-assigned\n");
  EXPECT_EQ(slot, 0u);
  EXPECT_EQ(e.Entry(a)->Body, 0u) << "the old object was released first";
  // A damaged left reference is reported and not released.
  const uint64_t b = e.New(0, 1);
  uint64_t torn[2] = {99999999, 0};
  slot = reinterpret_cast<uint64_t>(torn);
  out = exec_test::Capture(1, [&] { ExecEqObjFast(&slot, &b, 0); });
  EXPECT_NE(out.find("[EQOBJ-GUARD] implausible LHS body"), std::string::npos);
  EXPECT_EQ(slot, b);
  EXPECT_EQ(e.Count(b), 2u);
}

// Counts that stay above zero move without the semaphore: the assignments
// below run while the bookkeeping says another holder has it, where a wait
// would stop at its trap. A last reference is released under it, and a
// traced run counts under it with its log line.
TEST(ExecEqObjFast, CountsThatStayAboveZeroMoveWithoutTheSemaphore) {
  Executive e(Classes());
  const uint64_t a = e.New(0, 1);
  const uint64_t b = e.New(0, 1);
  uint64_t slot = 0;
  e.exec()->WaitForSemaphore();
  ExecThreadGlobals()->ExecSemHeld = 0;
  ExecEqObjFast(&slot, &a, 0);
  const uint64_t after_first = e.Count(a);
  ExecEqObjFast(&slot, &b, 0);
  ExecThreadGlobals()->ExecSemHeld = 1;
  e.exec()->SetSemaphore();
  EXPECT_EQ(after_first, 2u);
  EXPECT_EQ(slot, b);
  EXPECT_EQ(e.Count(a), 1u);
  EXPECT_EQ(e.Count(b), 2u);

  // b's own reference goes: the slot's is its last, released by the next
  // assignment.
  uint64_t held = b;
  ReleaseVarObj(&held);
  EXPECT_EQ(e.Count(b), 1u);
  ExecEqObjFast(&slot, &a, 0);
  EXPECT_EQ(e.Entry(b)->Body, 0u);
  EXPECT_EQ(e.Count(a), 2u);

  const uint64_t c = e.New(0, 1);
  ExecRefNumTrace = 1;
  const std::string out = exec_test::Capture(1, [&] { ExecEqObjFast(&slot, &c, 0); });
  ExecRefNumTrace = 0;
  EXPECT_NE(out.find("RefNum++ for ObjNum: "), std::string::npos) << out;
  EXPECT_EQ(e.Count(a), 1u);
  EXPECT_EQ(e.Count(c), 2u);
}

// Two threads moving their own slots between two objects at once, each
// count changed without the semaphore, lose no count and release nothing.
TEST(ExecEqObjFast, TwoThreadsMovingReferencesAtOnceLoseNothing) {
  Executive e(Classes());
  const uint64_t a = e.New(0, 1);
  const uint64_t b = e.New(0, 1);
  auto work = [&](uint64_t* slot) {
    SetCurExec(e.exec());
    for (int i = 0; i < 200000; ++i) {
      ExecEqObjFast(slot, &a, 0);
      ExecEqObjFast(slot, &b, 0);
    }
    ExecEqObjFast(slot, &a, 0);
  };
  uint64_t one = 0;
  uint64_t two = 0;
  std::thread x(work, &one), y(work, &two);
  x.join();
  y.join();
  EXPECT_EQ(one, a);
  EXPECT_EQ(two, a);
  EXPECT_EQ(e.Count(a), 3u);
  EXPECT_EQ(e.Count(b), 1u);
  EXPECT_EQ(e.Entry(a)->Body, a);
  EXPECT_EQ(e.Entry(b)->Body, b);
}

// The move of a held reference into a target: what the target held is
// given back, the held reference becomes the target's with no count
// change, and the holder is emptied; an empty holder moves nothing. Only a
// last reference given back waits for the semaphore, which the cases
// without one run while another holder has it. The return's own move of a
// frame variable (two slots known set and apart, no kind) ends each state
// the same way.
TEST(ExecMoveObj, EachTargetStateEndsAsAnAssignmentAndTheHoldersRelease) {
  using Mover = uint64_t (*)(uint64_t*, uint64_t*);
  const std::pair<const char*, Mover> movers[] = {
      {"move", [](uint64_t* to, uint64_t* from) { return ExecMoveObj(to, from, 0); }},
      {"return's move", [](uint64_t* to, uint64_t* from) { return ExecReturnObj(to, from); }},
  };
  for (const auto& [mover, move] : movers) {
    SCOPED_TRACE(mover);
  enum class Target { Empty, OtherShared, OtherLast, SameObject, EmptyHolder };
  struct Case {
    const char* name;
    Target target;
    uint64_t wantNew;    // the moved object's count after
    uint64_t wantOther;  // the other object's count after (0: released)
  };
  const Case cases[] = {
      {"into an empty target", Target::Empty, 1, 1},
      {"over an object others keep", Target::OtherShared, 1, 1},
      {"over the other's last reference", Target::OtherLast, 1, 0},
      {"over the moved object itself", Target::SameObject, 1, 1},
      {"from an empty holder", Target::EmptyHolder, 1, 2},
  };
  for (const Case& k : cases) {
    Executive e(Classes());
    const uint64_t a = e.New(0, 1);  // its one reference is the holder's
    const uint64_t b = e.New(0, 1);
    uint64_t holder = a;
    uint64_t slot = 0;
    uint64_t keep = 0;  // a second reference to b or a, counted
    switch (k.target) {
      case Target::Empty: break;
      case Target::OtherShared:
        ExecEqObjFast(&keep, &b, 0);
        slot = b;  // b's own reference
        break;
      case Target::OtherLast: slot = b; break;
      case Target::SameObject: ExecEqObjFast(&slot, &a, 0); break;
      case Target::EmptyHolder:
        ExecEqObjFast(&slot, &b, 0);
        holder = 0;
        break;
    }
    const bool waits = k.target == Target::OtherLast;
    if (!waits) {
      e.exec()->WaitForSemaphore();
      ExecThreadGlobals()->ExecSemHeld = 0;
    }
    move(&slot, &holder);
    if (!waits) {
      ExecThreadGlobals()->ExecSemHeld = 1;
      e.exec()->SetSemaphore();
    }
    EXPECT_EQ(holder, 0u) << k.name;
    if (k.target == Target::EmptyHolder) {
      EXPECT_EQ(slot, b) << k.name;
      EXPECT_EQ(e.Count(b), k.wantOther) << k.name;
      EXPECT_EQ(e.Count(a), k.wantNew) << k.name;
      continue;
    }
    EXPECT_EQ(slot, a) << k.name;
    EXPECT_EQ(e.Count(a), k.wantNew) << k.name;
    if (k.wantOther == 0) {
      EXPECT_EQ(e.Entry(b)->Body, 0u) << k.name;
    } else {
      EXPECT_EQ(e.Entry(b)->Body, b) << k.name;
      EXPECT_EQ(e.Count(b), k.wantOther) << k.name;
    }
  }
  }
}

TEST(ExecEqObjFast, TheFastPathIsOnWhenTheVariableIsPresentAtAll) {
  value_test::SetEnv("ZAV_EQOBJ_FASTPATH", "0");
  value_test::SetEnv("ZAV_OWN_ENFORCE", nullptr);
  Executive e(Classes());
  const uint64_t a = e.New(0, 1);
  e.Entry(a)->OwnerThread = CurThreadId();
  uint64_t slot = 0;
  // The fast path takes no semaphore: it works while another holder has it.
  e.exec()->WaitForSemaphore();
  ExecThreadGlobals()->ExecSemHeld = 0;
  ExecEqObjFast(&slot, &a, 0);
  ExecThreadGlobals()->ExecSemHeld = 1;
  e.exec()->SetSemaphore();
  EXPECT_EQ(slot, a);
  EXPECT_EQ(e.Count(a), 2u);
  value_test::SetEnv("ZAV_EQOBJ_FASTPATH", nullptr);
  exec::ObjectLayerResetForTest();
}

// A count raised on a released object is a soft breakpoint: a real trap,
// which the engine's trap handler reports; the assignment goes on after it.
volatile sig_atomic_t g_Traps = 0;

TEST(ExecEqObj, AReleasedObjectRaisesTheSoftBreakpoint) {
  struct sigaction count = {};
  count.sa_sigaction = [](int, siginfo_t*, void* context) {
    g_Traps = g_Traps + 1;
    (void)platform_uc_step_over_break(context);  // goes on after brk as after int3
  };
  count.sa_flags = SA_SIGINFO;
  sigemptyset(&count.sa_mask);
  struct sigaction saved = {};
  ASSERT_EQ(sigaction(SIGTRAP, &count, &saved), 0);
  Executive e(Classes());
  (void)e.New(0, 1);
  // A body whose number is past the used table: its entry has no class.
  uint64_t ghost[8] = {10020, 0, 0, 0, 0, 0, 0, 0};
  const uint64_t g = reinterpret_cast<uint64_t>(ghost);
  uint64_t slot = 0;
  g_Traps = 0;
  std::string err;
  const std::string out = exec_test::Capture(1, [&] { err = exec_test::Capture(2, [&] { ExecEqObj(&slot, &g, 0); }); });
  sigaction(SIGTRAP, &saved, nullptr);
  EXPECT_EQ(out, "The object is already released!\n");
  EXPECT_EQ(g_Traps, 1);
  EXPECT_EQ(err, "") << "the trap handler reports the trap, not the assignment";
  EXPECT_EQ(slot, g);
}

TEST(ExecEqObj, TheParentPartIsFoundByNumber) {
  Executive e(Classes());
  const uint64_t d = e.New(0, 2);
  uint64_t slot = 0;
  ExecEqObj(&slot, &d, 1);
  EXPECT_EQ(slot, d + 48);
  EXPECT_EQ(reinterpret_cast<const uint64_t*>(slot)[0], 10001u) << "the part carries the number";
  EXPECT_EQ(e.Count(d), 2u);
  // Releasing through the part releases the whole object.
  ObjEntry* entry = e.Entry(d);
  ReleaseVarObj(&slot);
  ReleaseVarObj(&slot);
  EXPECT_EQ(entry->Body, 0u);
}

TEST(ExecEqObj, ATargetNoSearchFindsAssignsTheWholeObject) {
  Executive e(Classes());
  const uint64_t d = e.New(0, 2);
  uint64_t slot = 0;
  const std::string out = exec_test::Capture(1, [&] { ExecEqObj(&slot, &d, 7); });
  EXPECT_EQ(out, "The target parent is not found in the object\n");
  EXPECT_EQ(slot, d);
  EXPECT_EQ(e.Count(d), 2u);
}

TEST(ReleaseObj, OnlyTheFirstTwentyCallsPrint) {
  exec::ObjectLayerResetForTest();
  const std::string first = exec_test::Capture(2, [] { release_obj(); });
  EXPECT_EQ(first,
            "[LIFE-BELT] release_obj #1: frame slot0 non-zero at function return (foreign write?) - "
            "ignored\n");
  std::string rest = exec_test::Capture(2, [] {
    for (int i = 2; i <= 25; ++i) release_obj();
  });
  EXPECT_NE(rest.find("#20:"), std::string::npos);
  EXPECT_EQ(rest.find("#21:"), std::string::npos);
}

TEST(FrameLocals, ObjectsAndTornStringsAreReleasedLastToFirst) {
  Executive e(Classes());
  uint64_t frame[9] = {};  // the torn-slot report shows the word after the last slot too
  const uint64_t a = e.New(0, 1);
  frame[0] = a;
  value_test::SetText(reinterpret_cast<StringSlot*>(&frame[2]), "kept");
  frame[4] = 5;       // a torn string slot: length 5, text 0x1000
  frame[5] = 0x1000;
  frame[6] = 3;       // a text address with a zero low half
  frame[7] = uint64_t{1} << 32;
  ThreadContext tc = {};
  tc.FrameLink = reinterpret_cast<uint64_t>(frame);
  const uint64_t objects[] = {1, 0};
  FreeObjectList(objects, &tc);
  EXPECT_EQ(e.Entry(a)->Body, 0u);
  EXPECT_EQ(frame[0], 0u) << "the slot is emptied before its reference is dropped, so a caught fault "
                             "in the destructor does not give it back again";
  const uint64_t strings[] = {3, 16, 32, 48};
  const std::string out =
      exec_test::Capture(1, [&] { FreeStringList(strings, &tc); });
  EXPECT_EQ(frame[3], 0u);
  EXPECT_EQ(frame[5], 0u);
  EXPECT_EQ(frame[4], 5u);
  EXPECT_EQ(frame[7], 0u);
  const size_t second = out.find("FREESTR-GUARD #1 ");
  const size_t first = out.find("FREESTR-GUARD #2 ");
  ASSERT_NE(second, std::string::npos);
  ASSERT_NE(first, std::string::npos);
  EXPECT_NE(out.find("ptr=4294967296"), std::string::npos) << "the last entry comes first";
  EXPECT_LT(out.find("ptr=4294967296"), out.find("ptr=4096"));
  const uint64_t empty[] = {0};
  FreeStringList(empty, &tc);
  FreeVariantList(empty, &tc);
}

// An empty string local still owns a chunk: the assignment of "" gives it a
// one-byte one, and a receive that a peer cut short leaves it empty in the
// buffer it sized for the announced length (page-backed here). The frame's
// release gives those back as it gives back a text; an empty slot whose
// word cannot name a chunk is passed over without a report.
TEST(FrameLocals, AnEmptyStringLocalGivesBackTheChunkItHolds) {
  struct Case {
    const char* name;
    uint64_t capacity;  // 0: assigned ""
    uint64_t word;      // a word that names no chunk, with capacity 0
  };
  const Case cases[] = {
      {"assigned the empty string", 0, 0},
      {"a small buffer left empty", 200, 0},
      {"a page-backed buffer left empty", 70000, 0},
      {"a word below the user range", 0, 0x1000},
      {"a word with a zero low half", 0, uint64_t{1} << 32},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    uint64_t frame[6] = {};  // one string slot at offset 16
    auto* slot = reinterpret_cast<StringSlot*>(&frame[2]);
    if (c.word != 0) {
      slot->buffer = c.word;
    } else if (c.capacity == 0) {
      StringSlot none = {};
      ExecEq_STRING(slot, &none);
    } else {
      ASSERT_NE(AllocCh(&slot->buffer, static_cast<int64_t>(c.capacity)), nullptr);
    }
    ASSERT_EQ(slot->length, 0u);
    ASSERT_FALSE(StrNoBuffer(slot->buffer));
    const uint64_t text = slot->buffer;
    ThreadContext tc = {};
    tc.FrameLink = reinterpret_cast<uint64_t>(frame);
    const uint64_t strings[] = {1, 16};
    const std::string out = exec_test::Capture(1, [&] { FreeStringList(strings, &tc); });
    EXPECT_EQ(out, "");
    if (c.word != 0) {
      EXPECT_EQ(slot->buffer, c.word) << "left as it was";
      continue;
    }
    EXPECT_EQ(slot->buffer, 0u);
    // A small chunk's block stays readable in the quarantine; a page-backed
    // one may lose its access as soon as it leaves.
    if (c.capacity < 4000) {
      EXPECT_EQ(reinterpret_cast<const ChHeader*>(text - 24)->magic, kChMagicSmallFreed);
    }
  }
}

// A frame's variant locals are cleared last to first under one hold of the
// executive semaphore however many there are and whatever they hold (an
// object whose last reference they keep, an array, a number, nothing), and
// under none where the thread already holds it for an outer operation or
// the list is empty; the semaphore is free once the list is done.
TEST(FrameLocals, AVariantListIsClearedUnderOneHoldOfTheExecutiveSemaphore) {
  struct Case {
    const char* name;
    std::vector<int> slots;  // 0 nothing, 1 a number, 2 an object, 3 an array
    bool outerHold;          // an outer operation holds the semaphore (DontSetSem)
    uint64_t waits;
  };
  const Case cases[] = {
      {"an empty list", {}, false, 0},
      {"one number", {1}, false, 1},
      {"five of every kind", {2, 0, 1, 3, 2}, false, 1},
      {"empty slots only", {0, 0, 0}, false, 1},
      {"under an outer hold", {2, 1, 3}, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Executive e(Classes());
    std::vector<Variant> frame(c.slots.size() + 1);
    std::vector<uint64_t> list = {c.slots.size()};
    std::vector<uint64_t> objects;
    for (size_t i = 0; i < c.slots.size(); ++i) {
      Variant* v = &frame[i];
      list.push_back(i * sizeof(Variant));
      if (c.slots[i] == 1) {
        v->type = kTypeInt;
        v->value = 42;
      } else if (c.slots[i] == 2) {
        objects.push_back(e.New(0, 1));
        v->type = kTypeObject;
        v->value = objects.back();
      } else if (c.slots[i] == 3) {
        NewVarray(v);
      }
    }
    ThreadContext tc = {};
    tc.FrameLink = reinterpret_cast<uint64_t>(frame.data());
    ExecTableBlock* g = ExecThreadGlobals();
    if (c.outerHold) {
      e.exec()->WaitForSemaphore();
      g->DontSetSem = 1;
    }
    const uint64_t before = exec::ExecSemaphoreWaitsHere();
    FreeVariantList(list.data(), &tc);
    EXPECT_EQ(exec::ExecSemaphoreWaitsHere() - before, c.waits);
    if (c.outerHold) {
      EXPECT_EQ(g->ExecSemHeld, 1u);
      g->DontSetSem = 0;
      e.exec()->SetSemaphore();
    }
    EXPECT_EQ(g->ExecSemHeld, 0u);
    EXPECT_FALSE(SemHeldByCaller(e.exec()->Semaphore));
    for (size_t i = 0; i < c.slots.size(); ++i) {
      EXPECT_EQ(frame[i].type, 0u) << i;
      EXPECT_EQ(frame[i].value, 0u) << i;
    }
    for (uint64_t body : objects) EXPECT_EQ(e.Entry(body)->Body, 0u);
  }
}

TEST(FrameLocals, TheArrayRegistryDropsOnlyItsUsedSlots) {
  Executive e(Classes());
  Variant a = {}, b = {}, c = {};
  for (Variant* v : {&a, &b, &c}) {
    NewVarray(v);
    const uint64_t at = 0;
    const IndexDescriptor index = {0, 0, reinterpret_cast<uint64_t>(&at), 0};
    Variant* cell = ArraySet(1, v, 0, 0, &index);
    const int64_t five = 5;
    ExecEqVariantWith(nullptr, cell, &five, kTypeInt, 0);
    ASSERT_NE(exec::VarrayHeaderOf(e.exec(), v->value), nullptr);
  }
  auto* registry = static_cast<uint64_t*>(AllocSFill(6 * 8, 0));
  registry[0] = 3;
  registry[1] = 0;
  registry[2] = 2;  // slot 2 is free, the end of the chain
  registry[3] = reinterpret_cast<uint64_t>(&a);
  registry[4] = 0;
  registry[5] = reinterpret_cast<uint64_t>(&c);
  ReleaseFrameArrays(registry);
  // a and c had their only count dropped; b keeps its own.
  EXPECT_EQ(exec::VarrayHeaderOf(e.exec(), a.value), nullptr);
  EXPECT_NE(exec::VarrayHeaderOf(e.exec(), b.value), nullptr);
  ClearVariant(&b);
}

TEST(SmallHelpers, CopiesReportsAndSites) {
  StringSlot dst = {7, 0};
  const StringSlot empty = {0, 0};
  CopyStringValue(&dst, &empty);
  EXPECT_EQ(dst.length, 7u);
  StringSlot src = {};
  value_test::SetText(&src, "abc");
  dst = {};
  CopyStringValue(&dst, &src);
  EXPECT_EQ(value_test::TextOf(dst), "abc");
  EXPECT_NE(dst.buffer, src.buffer);
  value_test::FreeText(&dst);
  value_test::FreeText(&src);
  EXPECT_EQ(SetArrAccessSite(11, 0x1234), 0x1234u);
  EXPECT_EQ(ExecThreadGlobals()->dssSite, 11u);
  exec::ObjectLayerResetForTest();
  std::string out = exec_test::Capture(1, [] {
    for (int i = 0; i < 100; ++i) ReportLocDataSkew(3, 1, 2, 3, 4);
  });
  EXPECT_NE(out.find("LOCDATA-SKEW #100 site=3"), std::string::npos);
  out = exec_test::Capture(1, [] {
    for (int i = 101; i < 500; ++i) ReportLocDataSkew(3, 1, 2, 3, 4);
  });
  EXPECT_EQ(out, "");
  out = exec_test::Capture(1, [] { ReportLocDataSkew(11, 1, 2, 3, 4); });  // site 11 & 7 = 3
  EXPECT_EQ(out.rfind("[LIFE-BELT] LOCDATA-SKEW #500 site=11 shared=1 tc=2 x1=3 x2=4 fi=", 0), 0u);
}

}  // namespace
