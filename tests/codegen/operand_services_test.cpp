// The operand services: temporaries and their reuse by form, typed-operation
// slots, the conversion of values in both forms (the inline rows run against
// the executive's table), materialisation, the release of temporary text,
// the name lookup, the variant preparation and the small helpers.
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "codegen/operators/materialize.h"
#include "codegen/codegen.h"
#include "codegen/compile_context.h"
#include "codegen/operands/operands_context.h"
#include "codegen/operands/operand_services.h"
#include "codegen/operands/operands.h"
#include "codegen/statements/walk.h"
#include "operations_fixture.h"

namespace zav::codegen_test {
namespace {

// ---- Temporaries ------------------------------------------------------------

TEST(Temps, FrameBytesPerFormAndType) {
  // The bytes one temporary adds to the frame. In these rows the default form takes 24 whatever
  // the type, while native code takes 8 for an int, a pointer and a DWORD but still 24 for a C
  // double, a C float and a string.
  struct Row {
    bool native;
    int64_t type;
    int64_t bytes;
  } rows[] = {
      {false, TypeCode::Int, 24},      {true, TypeCode::Int, 8},         {false, TypeCode::CDouble, 24},
      {true, TypeCode::CDouble, 24},   {true, TypeCode::Pointer, 8},     {true, TypeCode::String, 24},
      {true, TypeCode::CFloat, 24},    {true, TypeCode::Dword, 8},       {false, TypeCode::Pointer, 24},
  };
  for (const Row& r : rows) {
    OperandBench b(Target::X64, r.native);
    FuncRecord* f = b.Enter();
    // The frame starts at 40 bytes so that a temporary wrongly placed at offset 0 shows. The new
    // one takes the old size as its offset and then grows the frame: a native int ends at 48, a
    // default-form int at 64.
    FuncStackSize(f) = 40;
    TempVarRecord* t = GetLocalTemp(b.c(), r.type);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->offset, 40) << r.type;
    EXPECT_EQ(static_cast<int64_t>(FuncStackSize(f)), 40 + r.bytes) << r.native << " " << r.type;
    // The function's own frame size was not preset, so it counts the temporary's bytes alone, 8 or
    // 24, and not the 40 that were there before.
    EXPECT_EQ(static_cast<int64_t>(FuncOwnFrameSize(f)), r.bytes);
    // The new record becomes the head of the function's list of temporaries, and it is handed out
    // already marked in use.
    EXPECT_EQ(FuncTemps(f), t);
    EXPECT_EQ(t->isFrameTemp, 1);
    EXPECT_EQ(t->inUse, 1);
    EXPECT_EQ(t->type, r.type);
  }
}

// A new's object temporary is cached apart: no other object temporary
// ever takes its slot (its exits may find it empty), and it comes back
// for the next new. The cache's clearing empties its list too.
TEST(Temps, ANewsObjectTemporaryIsSharedWithNoOtherUse) {
  OperandBench b(Target::X64, false);
  b.Enter();
  TempVarRecord* made = GetLocalNewTemp(b.c());
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->statementNew, 1);
  EXPECT_EQ(made->type, TypeCode::Object);
  EXPECT_EQ(made->inUse, 1);
  // Releasing the record first is what makes the next check mean something: it is free now, so
  // only the separate cache keeps the plain request for an object from getting it.
  ReleaseTemporary(b.c(), made);
  TempVarRecord* other = GetLocalTemp(b.c(), TypeCode::Object);
  ASSERT_NE(other, nullptr);
  EXPECT_NE(other, made) << "an object temporary of another use";
  EXPECT_NE(other->offset, made->offset);
  EXPECT_EQ(other->statementNew, 0);
  ReleaseTemporary(b.c(), other);
  EXPECT_EQ(GetLocalNewTemp(b.c()), made) << "the next new takes it back";
  // Here made is in use again and other is free, so the plain request must find other. The two
  // caches work side by side for the same type, and each gives back only its own records.
  EXPECT_EQ(GetLocalTemp(b.c(), TypeCode::Object), other);
  // The record is free when the cache is cleared. Were it still in use, a different record from
  // the next call would prove nothing about the clearing.
  ReleaseTemporary(b.c(), made);
  ClearLocalTempCache(b.c());
  TempVarRecord* fresh = GetLocalNewTemp(b.c());
  EXPECT_NE(fresh, made) << "a cleared cache hands out a new record";
  EXPECT_EQ(fresh->statementNew, 1);

  // Native code keeps no separate cache for the object of a new, so the same request ends in a
  // plain temporary, whose statementNew stays 0.
  OperandBench n(Target::X64, true);
  n.Enter();
  EXPECT_EQ(GetLocalNewTemp(n.c())->statementNew, 0) << "native code takes the plain temporaries";
}

// The clear of the frame temporaries' cache empties every frame entry a
// head was handed out for, over every row and the edges of each, in two
// rounds (the marks start again after a clear), and no static entry.
TEST(Temps, AClearEmptiesEveryFrameEntryAndNoStaticOne) {
  OperandBench b(Target::X64, false);
  b.Enter();
  TYantCompiler* c = b.c();
  // The codes fall in four ranges, starting at 0, 256, 512 and 768, and 33, 289, 545 and 801 are
  // each range's start plus 33. Code 34, one past the first of these, is used further down as a
  // type that no cache takes.
  const int64_t codes[] = {0, 1, 6, 33, 256, 257, 289, 512, 530, 545, 768, 800, 801};
  // The mark is only an address to compare with and points at no record, so nothing may follow it
  // while it sits in a cache.
  TempVarRecord* const mark = reinterpret_cast<TempVarRecord*>(uintptr_t{0x1000});
  for (int round = 0; round < 2; ++round) {
    // Round 0 starts at index 0 and goes through all thirteen codes. Round 1 starts at index 1 in
    // steps of two and marks 1, 33, 257, 512, 545 and 800. A clear that forgot to start its
    // bookkeeping again would leave some of these entries behind in the second round.
    for (size_t n = round; n < std::size(codes); n += 1 + round) {
      TempVarRecord** frame = TempCacheHead(c, true, codes[n]);
      TempVarRecord** stat = TempCacheHead(c, false, codes[n]);
      ASSERT_NE(frame, nullptr) << codes[n];
      ASSERT_NE(stat, nullptr) << codes[n];
      *frame = mark;
      *stat = mark;
    }
    ClearLocalTempCache(c);
    // The whole table is read, not just the entries marked in this round, so a head left over from
    // anywhere in the frame cache is caught.
    for (const auto& row : c->LocalTempCache) {
      for (const TempVarRecord* head : row) EXPECT_EQ(head, nullptr) << "round " << round;
    }
    for (size_t n = round; n < std::size(codes); n += 1 + round) {
      EXPECT_EQ(*TempCacheHead(c, false, codes[n]), mark) << codes[n] << " round " << round;
    }
  }
  // The static heads still hold the mark, since the clear leaves them alone. They are emptied by
  // hand so that nothing takes the mark for a record after the test.
  for (auto& row : c->StaticTempCache) {
    for (TempVarRecord*& head : row) head = nullptr;
  }
}

// In the default form a released temporary is free at once, within the same statement, and keeps
// its slot: the record, its offset and even the level left by its last user come back. Whoever
// takes a temporary must therefore set the level itself.
TEST(Temps, TheDefaultFormHandsAReleasedTemporaryOutAgainAtItsOffset) {
  OperandBench b(Target::X64, false);
  b.Enter();
  TempVarRecord* a = GetLocalTemp(b.c(), TypeCode::Int);
  // The first temporary is still in use, so this request has to make a second record with its own
  // offset. Without the difference the reuse checked below could be two live values in one slot.
  TempVarRecord* second = GetLocalTemp(b.c(), TypeCode::Int);
  ASSERT_NE(a, second);
  EXPECT_NE(a->offset, second->offset);
  const int64_t offset = a->offset;
  a->level = 2;  // what its last user left
  ReleaseTemporary(b.c(), a);
  TempVarRecord* again = GetLocalTemp(b.c(), TypeCode::Int);
  EXPECT_EQ(again, a);
  EXPECT_EQ(again->offset, offset);
  EXPECT_EQ(again->inUse, 1);
  EXPECT_EQ(again->level, 2);  // the default form does not clear a cached record
  // Another type takes a slot of its own.
  EXPECT_NE(GetLocalTemp(b.c(), TypeCode::String), a);
}

// In native code a release alone does not make a temporary available. It comes back only when
// RecycleStatementTemps runs at the next statement, so two values of one statement never share a
// slot, even if the first was released early.
TEST(Temps, NativeCodeReusesAReleasedTemporaryOnlyFromTheNextStatement) {
  OperandBench b(Target::X64, true);
  b.Enter();
  TempVarRecord* a = GetLocalTemp(b.c(), TypeCode::Int);
  a->level = 3;
  ReleaseTemporary(b.c(), a);
  TempVarRecord* same = GetLocalTemp(b.c(), TypeCode::Int);
  EXPECT_NE(same, a);
  RecycleStatementTemps(b.c());  // the next statement starts
  TempVarRecord* next = GetLocalTemp(b.c(), TypeCode::Int);
  // The recycling gives back both records of the statement, the released one and the one never
  // released, and the test leaves open which of the two is handed out first.
  EXPECT_TRUE(next == a || next == same);
  EXPECT_EQ(next->level, 0);  // native code clears a record it takes back
  // Two temporaries were registered before the recycling. The count of 1 shows that it started
  // again from zero and that a reused record is registered like a new one.
  EXPECT_EQ(b.c()->StmtTempCount, 1u);
}

// Static temporaries do not follow the frame's sizes: an int, a 64-bit int and a C double take 8
// bytes, a string 16, and a byte, a pointer and a variant 24. The type code 1025 takes 8.
TEST(Temps, StaticBytesPerType) {
  struct Row {
    int64_t type;
    uint64_t bytes;
  } rows[] = {{TypeCode::Byte, 24}, {TypeCode::Int64, 8}, {TypeCode::String, 16}, {TypeCode::Variant, 24},
              {TypeCode::Int, 8},   {TypeCode::CDouble, 8}, {TypeCode::Pointer, 24}, {1025, 8}};
  for (const Row& r : rows) {
    OperandBench b(Target::X64, false);
    // The end of the static data is preset to 64, so the temporary must start there and move the
    // end on. A string, for example, lies at 64 and leaves the end at 80.
    b.c()->BssEnd = 64;
    TempVarRecord* t = GetStaticTemp(b.c(), r.type);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->offset, 64);
    EXPECT_EQ(b.c()->BssEnd, 64 + r.bytes) << r.type;
    EXPECT_EQ(t->isFrameTemp, 0);
  }
}

// In native code the end of the variables (16 here) can lie below the constants already written
// (40 bytes here). The temporary has to start after the larger of the two, or it would overwrite
// constants. A variant's 24 bytes then run from 40 to 64, and both ends are moved to 64.
TEST(Temps, NativeStaticTemporariesFollowTheConstantsAndAreZeroed) {
  OperandBench b(Target::X64, true);
  b.ReserveData(40);  // constants placed beyond the variables
  std::memset(b.c()->DataBuf, 0xAB, 40);
  b.c()->BssEnd = 16;
  ReserveDataSpace(b.c(), 64);
  // The bytes behind the fill are made nonzero on purpose. The check for zeros at the end then
  // proves that making the temporary cleared its 24 bytes, rather than finding them clear by
  // chance.
  std::memset(b.c()->DataBuf + 40, 0xCD, 64);  // garbage beyond the fill
  TempVarRecord* t = GetStaticTemp(b.c(), TypeCode::Variant);
  EXPECT_EQ(t->offset, 40);
  EXPECT_EQ(b.c()->BssEnd, 64u);
  EXPECT_EQ(b.c()->DataSize, 64u);
  for (int i = 40; i < 64; ++i) EXPECT_EQ(b.c()->DataBuf[i], 0) << i;
}

// The object assignment moves a value its statement holds into the target
// only when the statement holds it once, reads it whole and is the
// assignment alone; the move forgets just that hold.
TEST(HeldMove, TheMoveIsTakenOnlyWhereItsConditionsHold) {
  // The two kinds of value that a statement can hold. A new's value is a frame temporary
  // registered through HoldStatementTemp. A call's object is known from three things together: the
  // call result operand, the last callee and the bits in HeldResultCalls.
  enum class Source { NewTemp, CallResult };
  // Each case starts from a setup in which the move is allowed and changes one thing about it, so
  // an answer of false is the work of that one condition. The two cases with an empty change prove
  // that the setup itself can be moved.
  struct Case {
    const char* name;
    Source source;
    void (*change)(TYantCompiler*, ExprOperand* left, ExprOperand* right, ExprNode* around);
    bool movable;
  };
  const Case cases[] = {
      {"a new's temporary", Source::NewTemp, [](TYantCompiler*, ExprOperand*, ExprOperand*, ExprNode*) {}, true},
      {"a call's object result", Source::CallResult, [](TYantCompiler*, ExprOperand*, ExprOperand*, ExprNode*) {},
       true},
      {"the temporary held twice", Source::NewTemp,
       [](TYantCompiler* c, ExprOperand*, ExprOperand* r, ExprNode*) {
         // A second hold of the same temporary means that something else in the statement counts
         // on the value too, so taking it away for the target would leave the other holder with
         // nothing.
         c->HoldStatementTemp(reinterpret_cast<TempVarRecord*>(r->valueWords[0]), false);
       },
       false},
      {"a temporary the statement does not hold", Source::NewTemp,
       [](TYantCompiler* c, ExprOperand*, ExprOperand*, ExprNode*) { ForgetHeldValues(c, false); }, false},
      {"a member of the value", Source::CallResult,
       [](TYantCompiler*, ExprOperand*, ExprOperand* r, ExprNode*) { r->MmbrVar = 1; }, false},
      {"an element of the value", Source::NewTemp,
       [](TYantCompiler*, ExprOperand*, ExprOperand* r, ExprNode*) { r->IdxCnt = 1; }, false},
      {"something before the target", Source::NewTemp,
       [](TYantCompiler*, ExprOperand* l, ExprOperand*, ExprNode* n) { l->base.prev = n; }, false},
      {"something after the value", Source::CallResult,
       [](TYantCompiler*, ExprOperand*, ExprOperand* r, ExprNode* n) { r->base.next = n; }, false},
      {"a condition", Source::NewTemp, [](TYantCompiler* c, ExprOperand*, ExprOperand*, ExprNode*) { c->CondMode = 1; },
       false},
      {"another call's result", Source::CallResult,
       [](TYantCompiler* c, ExprOperand*, ExprOperand*, ExprNode*) { c->CallResultOperand = nullptr; }, false},
      {"a sized result over the slot", Source::CallResult,
       [](TYantCompiler* c, ExprOperand*, ExprOperand*, ExprNode*) { c->HeldResultCalls |= kHeldSizedResult; },
       false},
      {"a callee whose value is no object", Source::CallResult,
       [](TYantCompiler* c, ExprOperand*, ExprOperand*, ExprNode*) {
         // LastCallee points to a constant record, because the compiler only reads the callee
         // there. The record belongs to this test, so the cast may change its return type.
         const_cast<FuncRecord*>(c->LastCallee)->returnType = TypeCode::Variant;
       },
       false},
      {"a target that is a call's member", Source::CallResult,
       [](TYantCompiler*, ExprOperand* l, ExprOperand*, ExprNode*) { l->valueKind = kCallResultKind; }, false},
  };
  for (const Case& k : cases) {
    OperandBench b(Target::X64, false);
    TYantCompiler* c = b.c();
    b.Enter();
    ExprOperand* left = b.p.Operand(OperandKind::Local, b.p.Var(TypeCode::Object));
    ExprOperand* right = nullptr;
    TempVarRecord* other = GetLocalTemp(c, TypeCode::Object);
    // An unrelated hold is placed first in the list. It must survive the move, which shows that
    // DropMovedHold removes the moved value's entry and does not simply empty the list or take the
    // first one.
    c->HoldStatementTemp(other, false);  // another new of the statement
    TempVarRecord* t = nullptr;
    if (k.source == Source::NewTemp) {
      t = GetLocalTemp(c, TypeCode::Object);
      c->HoldStatementTemp(t, false);
      right = b.p.Operand(OperandKind::FrameTemp, t);
    } else {
      right = b.p.Operand(kCallResultKind);
      c->CallResultOperand = right;
      c->LastCallee = b.p.Func(TypeCode::Object);
      // Both the object bit and the variant bit are set, so that after the move one can check that
      // only the object bit was removed.
      c->HeldResultCalls = kHeldObjectResult | kHeldVariantResult;
    }
    ExprNode around{};
    k.change(c, left, right, &around);
    EXPECT_EQ(HeldObjectMovable(c, left, right), k.movable) << k.name;
    // After a new's move the list goes from two holds to one. After a call's move it was one from
    // the start and stays one, and the change shows in HeldResultCalls instead, where only the
    // variant bit is left.
    if (k.movable) {
      DropMovedHold(c, right);
      ASSERT_EQ(c->HeldNewTempCount, 1u) << k.name;
      EXPECT_EQ(c->HeldNewTemps[0], other) << k.name;  // the other hold stays
      if (t != nullptr) {
        // The hold's pin must go with the hold. ReleaseTemporary ignores a pinned temporary, so
        // one that stayed pinned would keep its slot for the rest of the function.
        EXPECT_EQ(t->pinned, 0) << k.name;
      } else {
        EXPECT_EQ(c->HeldResultCalls, kHeldVariantResult) << k.name;
      }
    }
    // The mode that the condition case switched on and the holds of every case are taken back
    // before the bench goes away.
    c->CondMode = 0;
    ForgetHeldValues(c, false);
  }
  OperandBench native(Target::X64, true);
  native.Enter();
  TempVarRecord* t = GetLocalTemp(native.c(), TypeCode::Object);
  native.c()->HoldStatementTemp(t, false);
  EXPECT_FALSE(HeldObjectMovable(native.c(), native.p.Operand(OperandKind::Local, native.p.Var(TypeCode::Object)),
                                 native.p.Operand(OperandKind::FrameTemp, t)))
      << "native code counts nothing";
  ForgetHeldValues(native.c(), false);
}

// The releases at a statement's end, for every mix of what it holds (the
// call results, a temporary once or twice, none): code exactly where it
// holds something, each hold on its own giving code of its own, on both
// targets of the default form; native code holds nothing to give back.
TEST(HeldRelease, AStatementGivesBackExactlyWhatItHolds) {
  struct Hold {
    uint64_t calls;
    int temps;  // 0 none, 1 one, 2 the same one twice, 3 two
  };
  for (const Target target : {Target::X64, Target::Arm64}) {
    for (const bool native : {false, true}) {
      std::vector<std::vector<uint8_t>> seen;
      // The call results are three bits, so 0 to 7 covers every combination of them. With the four
      // temporary mixes this makes 32 statements for each target and form.
      for (uint64_t calls = 0; calls < 8; ++calls) {
        for (int temps = 0; temps < 4; ++temps) {
          OperandBench b(target, native);
          TYantCompiler* c = b.c();
          b.Enter();
          TempVarRecord* t = GetLocalTemp(c, TypeCode::Object);
          TempVarRecord* u = GetLocalTemp(c, TypeCode::Variant);
          if (temps >= 1) c->HoldStatementTemp(t, false);
          if (temps == 2) c->HoldStatementTemp(t, false);
          if (temps == 3) c->HoldStatementTemp(u, true);
          c->HeldResultCalls = calls;
          // Only the bytes after this point belong to the releases, so anything the setup may have
          // emitted before cannot make the result look as if there were code.
          const uint64_t at = c->CodeSize;
          EmitHeldResultReleases(c);
          const std::vector<uint8_t> code(c->CodeBuf + at, c->CodeBuf + c->CodeSize);
          const bool holds = calls != 0 || temps != 0;
          SCOPED_TRACE(::testing::Message() << "arm64 " << (target == Target::Arm64) << " native " << native
                                            << " calls " << calls << " temps " << temps);
          EXPECT_EQ(code.empty(), native || !holds);
          // The holds are forgotten in every case, in native code as well, where nothing is
          // emitted. A hold that survived would be released again at the end of the next
          // statement.
          EXPECT_EQ(c->HeldResultCalls, 0u);
          EXPECT_EQ(c->HeldNewTempCount, 0u);
          // A temporary held twice is given back once.
          if (!native && temps != 2) seen.push_back(code);
          // The mix with one temporary ran just before with the same call bits, and this mix is
          // not added to the list, so the last entry is the code to compare with. The second hold
          // must add nothing, or the object would be released twice.
          if (!native && temps == 2) {
            EXPECT_EQ(code, seen.back());
          }
        }
      }
      // Every other mix gives code of its own.
      for (size_t i = 0; i < seen.size(); ++i) {
        for (size_t k = 0; k < i; ++k) EXPECT_NE(seen[i], seen[k]) << i << " " << k;
      }
    }
  }
}

// A return moves its value into the function's value only when the value
// is a local object variable of the function read whole, the whole
// statement, which holds nothing else; the move names the local for the
// exit, and the assignment of any other target keeps its count.
TEST(HeldMove, AReturnMovesOnlyALocalObjectOfItsFunction) {
  // As in the table above, each case changes one thing in a setup where the move is allowed. The
  // change may touch the function, the value operand or the statement's state, so it gets the
  // whole bench.
  struct Case {
    const char* name;
    void (*change)(OperandBench&, FuncRecord* f, ExprOperand* value, ExprNode* around);
    bool movable;
  };
  const auto none = [](OperandBench&, FuncRecord*, ExprOperand*, ExprNode*) {};
  const Case cases[] = {
      {"a local object", none, true},
      {"a parameter", [](OperandBench& b, FuncRecord* f, ExprOperand* v, ExprNode*) {
         // The kind and the record are replaced together, because the kind tells how the record
         // word is to be read.
         v->valueKind = OperandKind::Param;
         v->valueWords[0] = reinterpret_cast<uint64_t>(b.p.Param(f, TypeCode::Object));
       }, false},
      {"a parameter by reference", [](OperandBench& b, FuncRecord* f, ExprOperand* v, ExprNode*) {
         v->valueKind = OperandKind::RefParam;
         v->valueWords[0] = reinterpret_cast<uint64_t>(b.p.Param(f, TypeCode::Object, OperandKind::RefParam));
       }, false},
      {"a global", [](OperandBench& b, FuncRecord*, ExprOperand* v, ExprNode*) {
         v->valueKind = OperandKind::Global;
         v->valueWords[0] = reinterpret_cast<uint64_t>(b.p.Var(TypeCode::Object, OperandKind::Global));
       }, false},
      {"a local of another function", [](OperandBench& b, FuncRecord*, ExprOperand* v, ExprNode*) {
         // The operand still says local, but its record is not linked into the list of the current
         // function. The kind alone is therefore not enough: the decision needs the function's own
         // list of locals.
         v->valueWords[0] = reinterpret_cast<uint64_t>(b.p.Var(TypeCode::Object));
       }, false},
      {"an array of objects", [](OperandBench& b, FuncRecord*, ExprOperand* v, ExprNode*) {
         b.p.SetArray(reinterpret_cast<VarRecord*>(v->valueWords[0]), {3});
       }, false},
      {"a pointer", [](OperandBench&, FuncRecord*, ExprOperand* v, ExprNode*) {
         // A level of 1 makes the variable a pointer to an object. It holds an address and no
         // counted object, so there is nothing to move.
         reinterpret_cast<VarRecord*>(v->valueWords[0])->level = 1;
       }, false},
      {"a member of the local", [](OperandBench&, FuncRecord*, ExprOperand* v, ExprNode*) { v->MmbrVar = 1; }, false},
      {"an element of the local", [](OperandBench&, FuncRecord*, ExprOperand* v, ExprNode*) { v->IdxCnt = 1; },
       false},
      {"something after the value", [](OperandBench&, FuncRecord*, ExprOperand* v, ExprNode* n) {
         v->base.next = n;
       }, false},
      {"something before the value", [](OperandBench&, FuncRecord*, ExprOperand* v, ExprNode* n) {
         v->base.prev = n;
       }, false},
      {"a statement holding a call's object", [](OperandBench& b, FuncRecord*, ExprOperand*, ExprNode*) {
         b.c()->HeldResultCalls = kHeldObjectResult;
       }, false},
      {"a statement holding a new's object", [](OperandBench& b, FuncRecord*, ExprOperand*, ExprNode*) {
         b.c()->HoldStatementTemp(GetLocalTemp(b.c(), TypeCode::Object), false);
       }, false},
      {"a function whose value is no object", [](OperandBench&, FuncRecord* f, ExprOperand*, ExprNode*) {
         f->returnType = TypeCode::Variant;
       }, false},
      {"a condition", [](OperandBench& b, FuncRecord*, ExprOperand*, ExprNode*) { b.c()->CondMode = 1; }, false},
  };
  for (const Case& k : cases) {
    OperandBench b(Target::X64, false);
    TYantCompiler* c = b.c();
    FuncRecord* f = b.Enter();
    f->returnType = TypeCode::Object;
    // Another local stands in front of the returned one, so the search has to go past the head of
    // the list. It also serves below as a target that is not the function's value.
    VarRecord* before = b.p.Var(TypeCode::Object);
    VarRecord* local = b.p.Var(TypeCode::Object);
    before->next = local;
    f->locals = before;
    ExprOperand* value = b.p.Operand(OperandKind::Local, local);
    ExprNode around{};
    k.change(b, f, value, &around);
    FunctionState& s = c->Context->Lowering->FunctionState;
    // The decision for a return has two steps. ReturnMovableLocal looks at the value and names the
    // local or gives null. The name is then stored as the candidate, and HeldObjectMovable goes by
    // it when the target is the return operand.
    const VarRecord* named = ReturnMovableLocal(c, value);
    EXPECT_EQ(named != nullptr, k.movable) << k.name;
    s.ReturnMoveCandidate = named;
    EXPECT_EQ(HeldObjectMovable(c, &c->ReturnOperand, value), k.movable) << k.name;
    if (k.movable) {
      EXPECT_EQ(named, local) << k.name;
      // An assignment of the same local to another target counts.
      EXPECT_FALSE(HeldObjectMovable(c, b.p.Operand(OperandKind::Local, before), value)) << k.name;
      // For a return there is no hold to drop. DropMovedHold instead records the local as moved,
      // which is how the function's exit learns that this variable no longer owns its object.
      DropMovedHold(c, value);
      EXPECT_EQ(s.ReturnMovedLocal, local) << k.name;
    }
    // Candidate and moved local point to records of this bench, so they are cleared before the
    // bench goes away. The next case must start without them.
    s.ReturnMoveCandidate = nullptr;
    s.ReturnMovedLocal = nullptr;
    c->CondMode = 0;
    ForgetHeldValues(c, false);
  }
  // Outside a return no local moves.
  OperandBench b(Target::X64, false);
  // The function, the local and the target are all fit for a move here, but no candidate was
  // named. HeldObjectMovable must not work it out by itself, or a plain assignment to the
  // function's value would empty a local that is read again later.
  FuncRecord* f = b.Enter();
  f->returnType = TypeCode::Object;
  f->locals = b.p.Var(TypeCode::Object);
  EXPECT_FALSE(HeldObjectMovable(b.c(), &b.c()->ReturnOperand, b.p.Operand(OperandKind::Local, f->locals)));
  OperandBench native(Target::X64, true);
  // The same setup as the movable case, but in native code, where ReturnMovableLocal must give
  // null at once since objects are not counted there.
  FuncRecord* g = native.Enter();
  g->returnType = TypeCode::Object;
  g->locals = native.p.Var(TypeCode::Object);
  EXPECT_EQ(ReturnMovableLocal(native.c(), native.p.Operand(OperandKind::Local, g->locals)), nullptr)
      << "native code counts nothing";
}

// A type code beyond the cache ranges has no head to be put under, so releasing its temporary does
// not make it available: 34 is one past the first range, 300 is 256 plus 44, and 1025 lies beyond
// the last range. Each request costs new frame space.
TEST(Temps, CodesOutsideTheCachesAreNeverReused) {
  for (int64_t type : {int64_t{34}, int64_t{300}, int64_t{1025}, int64_t{100}}) {
    OperandBench b(Target::X64, false);
    b.Enter();
    TempVarRecord* a = GetLocalTemp(b.c(), type);
    ReleaseTemporary(b.c(), a);
    EXPECT_NE(GetLocalTemp(b.c(), type), a) << type;
  }
}

TEST(Temps, ANativeStatementRegistersAtMost2048) {
  OperandBench b(Target::X64, true);
  b.Enter();
  TempVarRecord* last = nullptr;
  // The loop runs once more than the limit, and the uncached type gives a new record each time, so
  // exactly one temporary finds the register full.
  for (uint64_t i = 0; i <= kRegisteredTempLimit; ++i) last = GetLocalTemp(b.c(), 34);  // never cached
  EXPECT_EQ(b.c()->StmtTempCount, kRegisteredTempLimit);
  RecycleStatementTemps(b.c());
  // Recycling works through the register only. A temporary that did not fit in keeps its slot
  // until the end, which costs space but can never hand out a slot that is still needed.
  EXPECT_EQ(last->inUse, 1);  // the unregistered one stays in use
}

// Only native code keeps integers in registers. The answer is not a single range of codes: 257 and
// 515 count as integers but 261 and 262 do not, and 1023 is still one while 1024 is not. The
// default form says no even for the plain int, code 6.
TEST(Temps, IntegerRegisterTypesAndTheRecordReset) {
  OperandBench n(Target::X64, true);
  OperandBench d(Target::X64, false);
  for (int64_t t : {5, 6, 257, 515, 769, 1023}) EXPECT_EQ(IsIntRegisterType(n.c(), t), 1) << t;
  for (int64_t t : {261, 262, 1024, 7, 8, 4}) EXPECT_EQ(IsIntRegisterType(n.c(), t), 0) << t;
  EXPECT_EQ(IsIntRegisterType(d.c(), 6), 0);
  TempVarRecord r{};
  // Every field gets a value other than zero, and the two links point at the record itself, so
  // that a field which was cleared can be told from one which was kept.
  r.type = 7, r.allocType = 6, r.family = 2, r.offset = 48, r.isFrameTemp = 1, r.inUse = 1, r.pinned = 1;
  r.level = 3, r.pointee = 257;
  r.nextTemp = &r;
  r.nextFree = &r;
  ResetTempRecord(&r);
  EXPECT_EQ(r.type, 0);
  // What survives the reset says where the record lives: its size class, its family, its offset,
  // the frame mark and the link in the list of all temporaries. Clearing the offset or that link
  // would lose the slot. The free link and all that describes the last value are cleared.
  EXPECT_EQ(r.allocType, 6);
  EXPECT_EQ(r.family, 2);
  EXPECT_EQ(r.offset, 48);
  EXPECT_EQ(r.isFrameTemp, 1);
  EXPECT_EQ(r.nextTemp, &r);
  EXPECT_EQ(r.nextFree, nullptr);
  EXPECT_EQ(r.inUse + r.pinned + r.level + r.pointee, 0);
}

// ---- Typed-operation slots ----------------------------------------------------

TEST(OpSlots, SlotsOfOperatorsAndTypes) {
  OperandBench b;
  // For operator 7 the slot is 32 plus the type code in the rows for types 1, 2, 3, 4, 6 and 8, so
  // type 6 gives 38. Type 515 lands in the same slot as 6. Type 10 has no column, and the answer
  // is then the operator's own code, 7.
  struct Row {
    int64_t op, type, slot;
    uint64_t mark;
  } rows[] = {
      {7, 6, 38, 0},   {7, 4, 36, 0},   {7, 8, 40, 0},   {7, 1, 33, 0},    {24, 7, 31, 0},  {6, 7, 31, 0},
      {26, 5, 5, 1},   {26, 516, 5, 1}, {17, 262, 116, 0}, {20, 261, 140, 0}, {38, 6, 106, 0}, {38, 5, 105, 1},
      {6, 769, 30, 0}, {7, 10, 7, 0},   {30, 6, 5, 0},   {7, 2, 34, 0},    {7, 3, 35, 0},   {7, 515, 38, 0},
  };
  for (const Row& r : rows) {
    // The call raises this mark for some operand types, in the rows with 5 and 516, and it stays
    // up. Without clearing it first a later row would see the mark of an earlier one.
    b.c()->b64Operand = 0;
    EXPECT_EQ(TypedOpSlot(b.c(), r.op, r.type), r.slot) << r.op << " " << r.type;
    EXPECT_EQ(b.c()->b64Operand, r.mark) << r.op << " " << r.type;
  }
  // A pointer on the left changes the slot for the same operator: with the flag set, operator 6 on
  // a double takes slot 30, the slot the table shows for operator 6 with type 769. The flag is
  // compiler state and is put back afterwards.
  b.c()->LeftIsPointer = 1;
  EXPECT_EQ(TypedOpSlot(b.c(), 6, TypeCode::Float), 30);
  b.c()->LeftIsPointer = 0;
}

// ---- Value conversion, default form ------------------------------------------

TEST(ConvertDefault, InlineRowsRunAndNoCall) {
  REQUIRE_LLVM_MC();
  // The source bits and the words expected in the destination. The same bits FFFFFFFF become
  // 4294967295.0 as a DWORD and -1.0 as an SDWORD, so the sign must come from the type. The double
  // -7.5 becomes the int -7, cut towards zero and not rounded down.
  struct Row {
    int64_t source;
    uint64_t value;
    int64_t target;
    uint64_t word0, word1;
  } rows[] = {
      {TypeCode::Int, static_cast<uint64_t>(-3), TypeCode::Float, 0xC008000000000000, 0},
      {TypeCode::Dword, 0xFFFFFFFF, TypeCode::CDouble, 0x41EFFFFFFFE00000, 0},
      {TypeCode::SDword, 0xFFFFFFFF, TypeCode::Float, 0xBFF0000000000000, 0},
      {TypeCode::Float, 0xC01E000000000000, TypeCode::Int, static_cast<uint64_t>(-7), 0},
      {TypeCode::Dword, 0xFFFFFFFF, TypeCode::Variant, 6, 4294967295},
      {TypeCode::SDword, 0xFFFFFFFF, TypeCode::Variant, 6, static_cast<uint64_t>(-1)},
      {TypeCode::Qword, 9, TypeCode::Variant, 5, 9},
  };
  for (const Row& r : rows) {
    OpBench o;
    o.b.Enter();
    o.FrameWord(-8) = r.value;
    // The destination's three words are filled first, so a word that the conversion forgets to
    // write shows up as 5555 and not as a zero that happens to fit.
    o.FrameWord(-32) = o.FrameWord(-24) = o.FrameWord(-16) = 0x5555;
    (void)ConvertValue(o.c(), -32, r.target, o.LocalOp(r.source, -8), StorageCode::Frame, 1);
    EXPECT_EQ(o.CodeListing().find("call"), std::string::npos) << o.CodeListing();
    (void)o.Run();
    EXPECT_EQ(o.FrameWord(-32), r.word0) << r.source << " to " << r.target;
    // A variant is three words: the type, the value and one for text. For a number the last must
    // be written as zero, because a leftover there could later be taken for the address of a text.
    // A DWORD goes in as the plain int type 6.
    if (r.target == TypeCode::Variant) {
      EXPECT_EQ(o.FrameWord(-24), r.word1);
      EXPECT_EQ(o.FrameWord(-16), 0u);
    }
    EXPECT_EQ(o.StackDrift(), 0);
  }
}

// A conversion an inline row makes takes both types from the compile on
// x86-64: it loads neither type register and keeps none around an
// element's address computation (C double, C float, SDWORD and DWORD
// elements, local ints and floats), and it still reaches the element the
// subscript names and leaves the frame's stack as it found it. Into a
// frame temporary the row reads the source where the address computation
// left it and stores into the slot itself (a byte or a 32-bit
// displacement): neither address goes through rsi or rdi. ARM64 keeps
// loading the types, and a pair that is called (a string) loads both on
// x86-64 too.
TEST(ConvertDefault, InlineRowsLoadAndKeepNoTypes) {
  REQUIRE_LLVM_MC();
  struct Row {
    int64_t element;  // an element of a local array of this type; 0: a plain local
    int64_t local;    // the plain local's type
    int64_t target;
    int64_t slot;      // the destination temporary's frame offset
    const char* head;  // where the listing starts: no type is loaded first
    const char* tail;  // where it ends: no type is given back before the source
    uint64_t word;     // what the destination holds after the run
  } rows[] = {
      {TypeCode::CDouble, 0, TypeCode::Float, -96, "lea rax, [r14 - 64]; mov rdi, rax; ",
       "; jmp 0; mov rax, qword ptr [rax]; mov qword ptr [r14 - 96], rax", 0x4004000000000000},  // 2.5
      {TypeCode::CDouble, 0, TypeCode::Float, 200, "lea rax, [r14 - 64]; mov rdi, rax; ",
       "; jmp 0; mov rax, qword ptr [rax]; mov qword ptr [r14 + 200], rax", 0x4004000000000000},
      {TypeCode::SDword, 0, TypeCode::Float, -96, "lea rax, [r14 - 64]; mov rdi, rax; ",
       "; jmp 0; cvtsi2sd xmm0, dword ptr [rax]; movsd qword ptr [r14 - 96], xmm0", 0xC014000000000000},  // -5.0
      {TypeCode::Dword, 0, TypeCode::Float, -136, "lea rax, [r14 - 64]; mov rdi, rax; ",
       "; jmp 0; mov eax, dword ptr [rax]; cvtsi2sd xmm0, rax; movsd qword ptr [r14 - 136], xmm0",
       0x41EFFFFFFF600000},  // 4294967291.0
      {TypeCode::CFloat, 0, TypeCode::Float, -96, "lea rax, [r14 - 64]; mov rdi, rax; ",
       "; jmp 0; cvtss2sd xmm0, dword ptr [rax]; movsd qword ptr [r14 - 96], xmm0", 0xBFF8000000000000},  // -1.5
      {TypeCode::CFloat, 0, TypeCode::CFloat, -96, "lea rax, [r14 - 64]; mov rdi, rax; ",
       "; jmp 0; mov eax, dword ptr [rax]; mov dword ptr [r14 - 96], eax", 0x12345678BFC00000},
      {0, TypeCode::Int, TypeCode::Float, -96, "lea rax, [r14 - 16]; cvtsi2sd",
       "lea rax, [r14 - 16]; cvtsi2sd xmm0, qword ptr [rax]; movsd qword ptr [r14 - 96], xmm0",
       0x401C000000000000},  // 7.0
      {0, TypeCode::Float, TypeCode::CFloat, 200, "lea rax, [r14 - 16]; cvtsd2ss",
       "lea rax, [r14 - 16]; cvtsd2ss xmm0, qword ptr [rax]; movss dword ptr [r14 + 200], xmm0",
       0x1234567840200000},  // 2.5 as a C float; the slot's upper half kept
      {TypeCode::CDouble, 0, TypeCode::Int, -96, "lea rax, [r14 - 64]; mov rdi, rax; ",
       "; jmp 0; movsd xmm0, qword ptr [rax] # xmm0 = mem[0],zero; cvttsd2si rax, xmm0; "
       "mov qword ptr [r14 - 96], rax",
       2},
  };
  for (const Row& r : rows) {
    OpBench o;
    o.b.Enter();
    VarRecord* i = o.Local(TypeCode::Int, -8);
    // The subscript is the variable i and not a constant, so the element's address has to be
    // computed at run time. That is the case in which registers holding types would have had to be
    // saved.
    std::vector<ExprOperand> subs = {VarSubscript(OperandKind::Local, i)};
    ExprOperand* src = nullptr;
    if (r.element != 0) {
      VarRecord* a = o.Local(r.element, -64);
      o.b.p.SetArray(a, {4});
      src = o.b.p.Operand(OperandKind::Local, a);
      src->IdxCnt = 1;
      src->Idx = subs.data();
    } else {
      src = o.LocalOp(r.local, -16);
    }
    (void)ConvertValue(o.c(), r.slot, r.target, src, StorageCode::Frame, 1);
    const std::string listing = o.CodeListing();
    const std::string tail = r.tail;
    // A reverse search limited to position 0 asks whether the listing begins with the head.
    // Nothing may come before it, and in particular no load of a type code.
    EXPECT_EQ(listing.rfind(r.head, 0), 0u) << listing;
    ASSERT_GE(listing.size(), tail.size()) << listing;
    EXPECT_EQ(listing.substr(listing.size() - tail.size()), tail) << listing;
    // The three absent pieces are the ones a called conversion would need: saving both type
    // registers, moving the source address into rsi, and loading the destination's frame address
    // into rdi.
    EXPECT_EQ(listing.find("push rdx; push rcx"), std::string::npos) << listing;
    EXPECT_EQ(listing.find("mov rsi, rax"), std::string::npos) << listing;
    EXPECT_EQ(listing.find("rdi, [r14"), std::string::npos) << listing;
    // The subscript is 1. With the array at -64, the second C double lies at -56. A 4-byte element
    // lies at -60, which is the upper half of the word at -64, so those values are written with
    // their bits in the high 32.
    o.FrameWord(-8) = 1;
    if (r.element == TypeCode::CDouble) {
      o.FrameWord(-56) = 0x4004000000000000;  // a[1] = 2.5
    } else if (r.element == TypeCode::SDword) {
      o.FrameWord(-64) = 0xFFFFFFFB00000000;  // a[1] = -5 in the upper half of the first word
    } else if (r.element == TypeCode::Dword) {
      o.FrameWord(-64) = 0xFFFFFFFB00000000;  // a[1] = 4294967291
    } else if (r.element == TypeCode::CFloat) {
      o.FrameWord(-64) = 0xBFC0000000000000;  // a[1] = -1.5f
    } else if (r.local == TypeCode::Int) {
      o.FrameWord(-16) = 7;
    } else {
      o.FrameWord(-16) = 0x4004000000000000;
    }
    // A C float is stored in four bytes, so the upper half of the slot must survive. It is filled
    // with 12345678 and the lower half with 5555, and after -1.5 is stored the word reads
    // 12345678BFC00000.
    const uint64_t before = r.target == TypeCode::CFloat ? 0x1234567800005555 : 0x5555;
    o.FrameWord(r.slot) = before;
    // The words on both sides of the slot get a known value, so a store that is too wide or has a
    // wrong displacement is noticed.
    o.FrameWord(r.slot - 8) = o.FrameWord(r.slot + 8) = 0x7777;
    o.context()->FrameLink = reinterpret_cast<uint64_t>(&o.frame[OpBench::kFrameWords / 2]);
    (void)o.Run();
    EXPECT_EQ(o.FrameWord(r.slot), r.word) << r.element << " to " << r.target << " at " << r.slot;
    EXPECT_EQ(o.FrameWord(r.slot - 8), 0x7777u) << "the words beside the slot are kept";
    EXPECT_EQ(o.FrameWord(r.slot + 8), 0x7777u);
    EXPECT_EQ(o.StackDrift(), 0);
  }
  EXPECT_TRUE(kX64Target.inlineRowsReadNoTypes);
  EXPECT_FALSE(kArm64Target.inlineRowsReadNoTypes) << "ARM64 keeps its words";
  EXPECT_EQ(kArm64Target.InlineRowIntoFrame, nullptr) << "ARM64 keeps its rows' registers";
  // The opposite case: a string is converted by a call, so the listing must start with both types,
  // 7 for the source and 4 for the target.
  OpBench o;
  o.b.Enter();
  (void)ConvertValue(o.c(), 40, TypeCode::Float, o.LocalOp(TypeCode::String, -16), StorageCode::Frame, 1);
  EXPECT_EQ(o.CodeListing().find("movabs rcx, 7; movabs rdx, 4;"), 0u) << o.CodeListing();
}

TEST(ConvertDefault, Arm64ConvertsAnIntToADoubleWithoutACall) {
  OperandBench b(Target::Arm64, false);
  b.Enter();
  ExprOperand* v = b.p.Operand(OperandKind::Local, b.p.Var(TypeCode::Int));
  (void)ConvertValue(b.c(), 40, TypeCode::Float, v, StorageCode::Frame, 1);
  // The words are counted back from the end, because only the last three belong to the conversion
  // itself: the load of the int, the change to a double and the store into the slot.
  const uint64_t n = b.c()->CodeSize;
  ASSERT_GE(n, 12u);
  EXPECT_EQ(b.m.CodeWord(n - 12), 0xF9400029u);  // ldr x9, [x1]
  EXPECT_EQ(b.m.CodeWord(n - 8), 0x9E620120u);   // scvtf d0, x9
  EXPECT_EQ(b.m.CodeWord(n - 4), 0xFD000000u);   // str d0, [x0]
  // The argument loads before these words are requests, which reach the
  // ARM64 encoder only through a lowering that is not there yet; the
  // inline words are the conversion's own and are checked alone.
  EXPECT_EQ(b.m.AllErrors().find("instruction call"), std::string::npos);  // no call requested
}

TEST(ConvertDefault, OtherPairsCallTheRoutineWithTheirTypes) {
  REQUIRE_LLVM_MC();
  OpBench o;
  o.b.Enter();
  (void)ConvertValue(o.c(), 40, TypeCode::Float, o.LocalOp(TypeCode::String, -16), StorageCode::Frame, 1);
  // The routine gets four things: the source type in rcx, the target type in rdx, the source
  // address in rsi and the destination address in rdi. Displacement 1920 is the table's word 240,
  // at 8 bytes each.
  EXPECT_EQ(o.CodeListing(),
            "movabs rcx, 7; movabs rdx, 4; lea rax, [r14 - 16]; mov rsi, rax; lea rdi, [r14 + 40]; "
            "call qword ptr [r12 + 1920]")
      << o.CodeListing();
}

TEST(ConvertDefault, WindowsCallsEvenTheInlinePairsInsideTheHomeArea) {
  REQUIRE_LLVM_MC();
  OpBench o;
  o.b.Enter();
  // The Windows convention wants 32 bytes of home area below the arguments, reserved by the
  // caller, and takes the first argument in rcx. The destination address therefore moves from rdi
  // to rcx, and rsp goes down and up by 32 around the call.
  g_CompilerState.TargetArch = 1;  // the fixture puts it back
  (void)ConvertValue(o.c(), 40, TypeCode::Float, o.LocalOp(TypeCode::Int, -16), StorageCode::Frame, 1);
  const std::string listing = o.CodeListing();
  EXPECT_NE(listing.find("sub rsp, 32; call qword ptr [r12 + 1920]; add rsp, 32"), std::string::npos) << listing;
  EXPECT_NE(listing.find("lea rcx, [r14 + 40]"), std::string::npos) << listing;
}

TEST(ConvertDefault, DeferredEmissionLeavesTheBytesInTheBuffer) {
  OpBench o;
  o.b.Enter();
  o.c()->bDeferEmit = 1;
  // The deferred buffer already holds 20 bytes. The conversion has to add its own behind them and
  // leave the real code untouched, with both the size and the position still at 0.
  o.c()->DeferLen = 20;
  (void)ConvertValue(o.c(), 40, TypeCode::Float, o.LocalOp(TypeCode::Int, -16), StorageCode::Frame, 1);
  EXPECT_EQ(o.c()->CodeSize, 0u);
  EXPECT_EQ(o.c()->CodePos, 0u);
  // The request for deferred emission holds for one conversion only and is cleared by it. If it
  // stayed set, the code that follows would also end up in the buffer.
  EXPECT_EQ(o.c()->bDeferEmit, 0u);
  EXPECT_GT(o.c()->DeferLen, 20u);
}

TEST(ConvertDefault, RegisterSourcesAndRunTimeTypes) {
  REQUIRE_LLVM_MC();
  OpBench o;
  o.b.Enter();
  // With these two set there is no source operand, hence the null pointer. The value's address is
  // already in rax and its type comes at run time in rcx, so the code only passes them on, and the
  // type never appears as a constant.
  o.c()->RightReady = 1;
  o.c()->ConvSource = -1;
  (void)ConvertValue(o.c(), 40, TypeCode::Int, nullptr, 3, 1);
  EXPECT_EQ(o.CodeListing(), "mov rcx, rcx; movabs rdx, 6; mov rsi, rax; lea rdi, [r14 + 40]; call qword ptr [r12 + 1920]");
  // The ready mark is used up by the conversion. Left set, it would make the next one take
  // whatever is in the registers for its source.
  EXPECT_EQ(o.c()->RightReady, 0u);
}

TEST(ConvertDefault, AMissingRecordIsIncorrectSyntax) {
  OpBench o;
  o.b.Enter();
  // The operand claims to be a frame temporary but has no record, so there is no offset to read.
  // The conversion must report this and stop before it emits anything, since half a conversion
  // would be worse than none.
  ExprOperand* temp = o.b.p.Operand(OperandKind::FrameTemp, nullptr);
  (void)ConvertValue(o.c(), 40, TypeCode::Int, temp, 0, 1);
  EXPECT_EQ(o.c()->CodeSize, 0u);
  ASSERT_FALSE(o.b.m.errors().empty());
  EXPECT_NE(o.b.m.AllErrors().find("Incorrect syntax"), std::string::npos);
}

TEST(ConvertDefault, AVariantSourceGivesItsTypeWordAndItsValue) {
  REQUIRE_LLVM_MC();
  OpBench o;
  o.b.Enter();
  // The variant's first word is its type and the next its value. The compile cannot know that it
  // holds an int, so the code reads the type word when it runs, and the int 41 arrives as the
  // double 41.0.
  o.FrameWord(-24) = TypeCode::Int;
  o.FrameWord(-16) = 41;
  (void)ConvertValue(o.c(), -48, TypeCode::Float, o.LocalOp(TypeCode::Variant, -24), StorageCode::Frame, 1);
  (void)o.Run();
  double d = 0;
  std::memcpy(&d, &o.FrameWord(-48), 8);
  EXPECT_EQ(d, 41.0) << o.CodeListing();
  EXPECT_EQ(o.StackDrift(), 0);
}

// ---- Value conversion, native code --------------------------------------------

TEST(ConvertNative, AStringConstantBecomesTheAddressOfItsCopy) {
  OperandBench b(Target::X64, true);
  b.Enter();
  ExprOperand* s = b.p.Operand(7);
  static const char kText[] = "abc";
  s->valueWords[0] = reinterpret_cast<uint64_t>(kText);
  s->valueWords[1] = 3;
  // Eight bytes are in use, so the copy of the text starts at offset 8. With its three characters
  // and the closing zero it ends at 12.
  b.ReserveData(8);
  (void)ConvertValue(b.c(), 16, TypeCode::Int, s, StorageCode::Constant, 1);
  EXPECT_EQ(b.c()->DataSize, 12u);
  EXPECT_STREQ(reinterpret_cast<const char*>(b.c()->DataBuf + 8), "abc");
  // The first instruction loads an address relative to the code, with the data offset 8 in its
  // displacement field. The second stores it at displacement 16 from rbp, the requested
  // destination.
  EXPECT_EQ(b.m.CodeHex(), "48 8D 05 08 00 00 00 48 89 45 10");
  EXPECT_TRUE(b.m.errors().empty());
}

TEST(ConvertNative, AConversionNoRuleCoversIsAnError) {
  OperandBench b(Target::X64, true);
  b.Enter();
  ExprOperand* s = b.p.Operand(7);
  static const char kText[] = "abc";
  s->valueWords[0] = reinterpret_cast<uint64_t>(kText);
  s->valueWords[1] = 3;
  // The same text constant converts into a frame word in the test before, but here the destination
  // is an operand of type int. No rule covers that pair, so the answer is an error and no code at
  // all.
  ExprOperand* dest = b.p.Operand(OperandKind::Local, b.p.Var(TypeCode::Int));
  (void)ConvertValueEx(b.c(), 0, TypeCode::Int, dest, s, StorageCode::Constant, 1);
  EXPECT_EQ(b.c()->CodeSize, 0u);
  EXPECT_NE(b.m.AllErrors().find(kMsgNoConversion), std::string::npos);
}

TEST(ConvertNative, ConstantsFoldIntoFloatTemporaries) {
  {
    OperandBench b(Target::Arm64, true);
    b.Enter();
    ExprOperand* three = b.p.Operand(OperandKind::IntConst);
    three->valueWords[0] = 3;
    (void)ConvertValue(b.c(), 40, TypeCode::CDouble, three, StorageCode::Constant, 1);
    std::vector<uint32_t> w;
    // The constant is folded at compile time. 3.0 is 4008000000000000 in bits, built in x16 from
    // four 16-bit pieces, of which only the top one is not zero. The last word stores x16 at x29
    // plus 40, encoded as 5 units of 8 bytes.
    for (uint64_t i = 0; i < b.c()->CodeSize; i += 4) w.push_back(b.m.CodeWord(i));
    EXPECT_EQ(w, (std::vector<uint32_t>{0xD2800010, 0xF2A00010, 0xF2C00010, 0xF2E00010 | 0x4008u << 5,
                                        0xF90017B0}));
  }
  // A 4-byte store encodes its offset in units of 4, up to 4095. Offset 44 is 11 units and fits
  // into the instruction. Offset 16388 would be 4097 units, so the address is first built in x17
  // and the store uses it without an offset.
  for (uint64_t offset : {uint64_t{44}, uint64_t{16388}}) {
    OperandBench b(Target::Arm64, true);
    b.Enter();
    ExprOperand* three = b.p.Operand(OperandKind::IntConst);
    three->valueWords[0] = 3;
    (void)ConvertValue(b.c(), static_cast<int64_t>(offset), TypeCode::CFloat, three, StorageCode::Constant, 1);
    const uint32_t last = b.m.CodeWord(b.c()->CodeSize - 4);
    EXPECT_EQ(last, offset == 44 ? 0xBD0003B0u | 11u << 10 : 0xBD000230u) << offset;
  }
  {
    // The x86-64 form runs: 3 as a double in the frame slot.
    OperandBench b(Target::X64, true);
    b.Enter();
    ExprOperand* three = b.p.Operand(OperandKind::IntConst);
    three->valueWords[0] = 3;
    (void)ConvertValue(b.c(), 8, TypeCode::CDouble, three, StorageCode::Constant, 1);
    // The generated code gets the address of this array as its frame, so offset 8 is the second
    // word.
    uint64_t frame[4] = {};
    b.n = 0;
    (void)b.Run(reinterpret_cast<uint64_t>(frame));
    double d = 0;
    std::memcpy(&d, &frame[1], 8);
    EXPECT_EQ(d, 3.0);
  }
}

TEST(ConvertNative, X64ConstantsIntoFloatsRun) {
  // Each target is reached by one of two ways: as a plain frame offset through ConvertValue, or as
  // a local variable operand through ConvertValueEx. Both name offset 16, so the result is read
  // from the third word either way.
  struct Row {
    int64_t kind;
    uint64_t value;
    int64_t target;
    bool operand;
  } rows[] = {
      {OperandKind::IntConst, 7, TypeCode::CFloat, false},
      {OperandKind::FloatConst, 0x400C000000000000, TypeCode::CFloat, false},  // 3.5
      {OperandKind::IntConst, 7, TypeCode::CDouble, true},
      {OperandKind::FloatConst, 0x400C000000000000, TypeCode::CFloat, true},
  };
  for (const Row& r : rows) {
    OperandBench b(Target::X64, true);
    b.Enter();
    ExprOperand* k = b.p.Operand(r.kind);
    k->valueWords[0] = r.value;
    if (r.operand) {
      VarRecord* v = b.p.Var(r.target);
      v->offset = 16;
      (void)ConvertValueEx(b.c(), 0, r.target, b.p.Operand(OperandKind::Local, v), k, StorageCode::Constant, 1);
    } else {
      (void)ConvertValue(b.c(), 16, r.target, k, StorageCode::Constant, 1);
    }
    ASSERT_TRUE(b.m.errors().empty()) << b.m.AllErrors();
    uint64_t frame[4] = {};
    b.n = 0;
    (void)b.Run(reinterpret_cast<uint64_t>(frame));
    double expected = r.kind == OperandKind::IntConst ? 7.0 : 3.5;
    // A C float fills only four bytes of the word, so it is read back as a float. Reading eight
    // bytes as a double would give another number.
    if (r.target == TypeCode::CFloat) {
      float f = 0;
      std::memcpy(&f, &frame[2], 4);
      EXPECT_EQ(f, static_cast<float>(expected)) << r.kind << " " << r.operand;
    } else {
      double d = 0;
      std::memcpy(&d, &frame[2], 8);
      EXPECT_EQ(d, expected);
    }
  }
}

// ---- Operand element type ---------------------------------------------------

TEST(ElementType, TypesAndStorageCodes) {
  OperandBench b;
  // Both outputs start with a value that no operand gives, so one that the call leaves unwritten
  // is noticed.
  int64_t type = -9, storage = -9;
  ExprOperand* k = b.p.Operand(OperandKind::IntConst);
  OperandElementType(b.c(), k, &type, &storage);
  EXPECT_EQ(type, 6);
  EXPECT_EQ(storage, 2);
  // Kind 30 is the result of a call. Its type is not known from a record, so the kind itself comes
  // back as the type, with the storage code 2, the same as for a constant.
  OperandElementType(b.c(), b.p.Operand(30), &type, &storage);
  EXPECT_EQ(type, 30);
  EXPECT_EQ(storage, 2);
  VarRecord* arr = b.p.Var(TypeCode::Dword);
  b.p.SetArray(arr, {4});
  ExprOperand* el = b.p.Operand(OperandKind::Local, arr);
  // With a subscript the operand stands for one element, so the type is the array's element type.
  el->IdxCnt = 1;
  OperandElementType(b.c(), el, &type, &storage);
  EXPECT_EQ(type, TypeCode::Dword);
  EXPECT_EQ(storage, 0);
  ClassRecord* cls = b.p.Class(ClassKind::Class);
  VarRecord* member = b.p.Member(cls, TypeCode::Float, "f");
  ExprOperand* obj = b.p.Operand(OperandKind::Global, b.p.Var(TypeCode::Object));
  // With a member set, the member's own type counts and no longer that of the object it is read
  // from.
  obj->MmbrVar = reinterpret_cast<uint64_t>(member);
  OperandElementType(b.c(), obj, &type, &storage);
  EXPECT_EQ(type, TypeCode::Float);
  // This value is a marker and not the address of a member record, so it must not be followed. The
  // type falls back to that of the variable itself.
  obj->MmbrVar = kMemberAccessTemp;
  OperandElementType(b.c(), obj, &type, &storage);
  EXPECT_EQ(type, TypeCode::Object);
  OperandElementType(b.c(), b.p.Operand(OperandKind::FrameTemp, b.p.Temp(TypeCode::String)), &type, &storage);
  EXPECT_EQ(type, TypeCode::String);
  EXPECT_EQ(storage, 0);
}

// ---- Materialisation ----------------------------------------------------------

TEST(Materialize, AnIntLocalIntoAFrameTemporaryRuns) {
  OpBench o;
  FuncRecord* f = o.b.Enter();
  FuncStackSize(f) = 0;  // the temporary takes offset 0
  ExprOperand* op = o.LocalOp(TypeCode::Int, -8);
  o.FrameWord(-8) = 1234;
  // The operand is changed in place. It enters as a local and leaves as a frame temporary that
  // holds the value, so the caller goes on with the same operand and must not expect to find the
  // variable in it any more.
  EXPECT_EQ(MaterializeOperand(o.c(), op, 1, 0), 0);
  EXPECT_EQ(op->valueKind, OperandKind::FrameTemp);
  EXPECT_EQ(op->base.kind, kOperandBound);
  auto* t = reinterpret_cast<TempVarRecord*>(op->valueWords[0]);
  EXPECT_EQ(t->type, TypeCode::Int);
  EXPECT_EQ(t->inUse, 1);
  EXPECT_EQ(t->offset, 0);
  // TempMode tells afterwards what sort of temporary was made. The tests here see 15 for one in
  // the frame, 14 for a static one and 16 for a pinned one.
  EXPECT_EQ(o.c()->TempMode, 15);
  (void)o.Run();
  EXPECT_EQ(o.FrameWord(0), 1234u) << o.CodeListing();
  EXPECT_TRUE(o.b.m.errors().empty()) << o.b.m.AllErrors();
}

TEST(Materialize, ADoubleThroughTheFloatAssignmentRuns) {
  OpBench o;
  FuncRecord* f = o.b.Enter();
  FuncStackSize(f) = 0;
  const double d = -2.25;
  std::memcpy(&o.FrameWord(-8), &d, 8);
  ExprOperand* op = o.LocalOp(TypeCode::Float, -8);
  (void)MaterializeOperand(o.c(), op, 1, 0);
  (void)o.Run();
  double got = 0;
  std::memcpy(&got, &o.FrameWord(0), 8);
  EXPECT_EQ(got, d) << o.CodeListing();
}

TEST(Materialize, PointerFlagsAreTheCallersAgain) {
  OperandBench b(Target::X64, false);
  b.Enter();
  VarRecord* p = b.p.Var(TypeCode::Pointer);
  p->level = 1;
  p->pointee = TypeCode::Int;
  ExprOperand* op = b.p.Operand(OperandKind::Local, p);
  (void)MaterializeOperand(b.c(), op, 1, 0);
  // These flags steer the choice of the operation slot, as the slot test shows for LeftIsPointer.
  // The copy must leave them as the caller had them, which is 0 here, or the caller's next
  // operation would be taken for one on pointers.
  EXPECT_EQ(b.c()->LeftIsPointer, 0u);
  EXPECT_EQ(b.c()->RightIsPointer, 0);
  // A pointer's copy has to keep what it points to. Without the level and the pointee, a later
  // access through the temporary would not know the size or type of the target.
  const auto* t = reinterpret_cast<const TempVarRecord*>(op->valueWords[0]);
  EXPECT_EQ(t->type, TypeCode::Pointer);
  EXPECT_EQ(t->level, 1);
  EXPECT_EQ(t->pointee, TypeCode::Int);
}

TEST(Materialize, NativeTemporariesAreOneWordAndRegistered) {
  OperandBench b(Target::X64, true);
  FuncRecord* f = b.Enter();
  ExprOperand* op = b.p.Operand(OperandKind::Local, b.p.Var(TypeCode::Int));
  (void)MaterializeOperand(b.c(), op, 1, 0);
  // The default form would have taken 24 bytes here. The copy is also counted for the statement,
  // which is what lets the next statement have the slot back.
  EXPECT_EQ(FuncStackSize(f), 8u);
  EXPECT_EQ(b.c()->StmtTempCount, 1u);
  EXPECT_EQ(op->valueKind, OperandKind::FrameTemp);
}

TEST(Materialize, NativeIntoAFrameWordRuns) {
  OperandBench b(Target::X64, true);
  FuncRecord* f = b.Enter();
  // The frame is preset to 16 bytes, so the copy lands at offset 16, the third word of the array
  // below, beside the variable's 77 at offset 8.
  FuncStackSize(f) = 16;
  VarRecord* v = b.p.Var(TypeCode::Int);
  v->offset = 8;
  ExprOperand* op = b.p.Operand(OperandKind::Local, v);
  (void)MaterializeOperand(b.c(), op, 1, 0);
  ASSERT_TRUE(b.m.errors().empty()) << b.m.AllErrors();
  EXPECT_EQ(reinterpret_cast<const TempVarRecord*>(op->valueWords[0])->offset, 16);
  uint64_t frame[4] = {0, 77, 0, 0};
  b.n = 0;
  (void)b.Run(reinterpret_cast<uint64_t>(frame));
  EXPECT_EQ(frame[2], 77u);
}

TEST(Materialize, SmallIntsAtFileScopeAndTheirPromotion) {
  for (int64_t promote : {0, 1}) {
    OperandBench b(Target::X64, false);
    // The switch is reached through Cx() and not through the bench's compiler, so it is set just
    // for this one call and put back at once. Otherwise later materialisations would widen their
    // small ints too.
    Cx().Operands->OperandServices.PromoteSmallInts = promote;
    ExprOperand* op = b.p.Operand(OperandKind::Global, b.p.Var(TypeCode::Byte, Storage::Global));
    (void)MaterializeOperand(b.c(), op, 0, 0);
    Cx().Operands->OperandServices.PromoteSmallInts = 0;
    EXPECT_EQ(op->valueKind, OperandKind::StaticTemp);
    const auto* t = reinterpret_cast<const TempVarRecord*>(op->valueWords[0]);
    EXPECT_EQ(t->type, promote != 0 ? TypeCode::Int : TypeCode::Byte);
    // The widened temporary names no C element type: the operation that
    // follows would otherwise work on one byte.
    EXPECT_EQ(t->pointee, promote != 0 ? int64_t{0} : int64_t{TypeCode::Byte});
    // One word either way: the default form stores the byte as a whole word
    // (the int column's store), which a 1-byte temporary would let run into
    // the data after it.
    EXPECT_EQ(b.c()->BssEnd, 8u);
    EXPECT_EQ(b.c()->TempMode, 14);
  }
}

// A narrow C integer or a 32-bit float materialized at file scope: one
// word in the default form, whose int-column store and in-place operations
// work on whole words (a 4-byte temporary lost the low half of the index
// temporary laid out after it); native code keeps the type's own bytes.
TEST(Materialize, NarrowStaticTemporariesOfTheDefaultFormTakeAWord) {
  const struct {
    int64_t type;
    bool native;
    uint64_t bytes;
  } rows[] = {
      {TypeCode::Byte, false, 8},  {TypeCode::Word, false, 8}, {TypeCode::Dword, false, 8},
      {TypeCode::SDword, false, 8}, {TypeCode::CFloat, false, 8}, {TypeCode::CDouble, false, 8},
      {TypeCode::Dword, true, 4},  {TypeCode::Byte, true, 1},
  };
  for (const auto& r : rows) {
    OperandBench b(Target::X64, r.native);
    ExprOperand* op = b.p.Operand(OperandKind::Global, b.p.Var(r.type, Storage::Global));
    (void)MaterializeOperand(b.c(), op, 0, 0);
    EXPECT_EQ(op->valueKind, OperandKind::StaticTemp) << r.type;
    EXPECT_EQ(b.c()->BssEnd, r.bytes) << r.type << " native " << r.native;
  }
}

// The type of the copy is known before the copy is made, with nothing
// emitted and the pointee word left alone; the copy then has that type.
TEST(Materialize, TheTypeOfTheCopyIsKnownBeforehand) {
  struct Row {
    int64_t type;
    int64_t promote;
    bool native;
  } rows[] = {
      {TypeCode::Byte, 0, false}, {TypeCode::Byte, 1, false}, {TypeCode::SWord, 1, true},
      {TypeCode::Pointer, 0, true}, {TypeCode::Float, 0, false}, {TypeCode::Int64, 0, true},
  };
  for (const Row& r : rows) {
    OperandBench b(Target::X64, r.native);
    b.Enter();
    VarRecord* v = b.p.Var(r.type);
    if (r.type == TypeCode::Pointer) {
      v->level = 1;
      v->pointee = TypeCode::Int;
    }
    ExprOperand* op = b.p.Operand(OperandKind::Local, v);
    Cx().Operands->OperandServices.PromoteSmallInts = r.promote;
    // An arbitrary value that must still be there afterwards. The question about the type may be
    // asked in the middle of other work, so it must not disturb the pointee word that this work
    // relies on.
    b.c()->PointeeType = 0x55;
    const int64_t expected = MaterializedType(b.c(), op);
    EXPECT_EQ(b.c()->CodeSize, 0u) << r.type;
    EXPECT_EQ(b.c()->PointeeType, 0x55) << r.type;
    // Asking for the type must leave the operand as it was, because the caller may decide not to
    // copy it at all.
    EXPECT_EQ(op->valueKind, OperandKind::Local);
    (void)MaterializeOperand(b.c(), op, 1, 0);
    Cx().Operands->OperandServices.PromoteSmallInts = 0;
    ASSERT_EQ(op->valueKind, OperandKind::FrameTemp) << r.type;
    EXPECT_EQ(reinterpret_cast<const TempVarRecord*>(op->valueWords[0])->type, expected) << r.type;
    // With the promotion on, both small types become an int, in native code as in the default
    // form. In the other rows the copy keeps the variable's own type.
    EXPECT_EQ(expected, r.promote != 0 ? int64_t{TypeCode::Int} : r.type);
  }
}

// Whether an operand is a stored variant (copied counted into a frame
// temporary) is the type the materialisation would give it: the check reads
// that type from the records, so every kind, record type, member and
// subscript shape must agree with MaterializedType, and nothing may be
// emitted or the pointee word touched.
TEST(Materialize, AStoredVariantIsTheTypeTheCopyWouldHave) {
  const int64_t kinds[] = {OperandKind::Global,     OperandKind::Local,      OperandKind::LookupLocal,
                           OperandKind::Param,      OperandKind::RefParam,   OperandKind::External,
                           OperandKind::StaticTemp, OperandKind::FrameTemp,  OperandKind::StaticMemberTemp,
                           OperandKind::FrameMemberTemp, OperandKind::IntConst};
  struct Value {
    int64_t type;
    int64_t pointee;
  } values[] = {{TypeCode::Int, 0},          {TypeCode::Variant, 0},           {TypeCode::Object, 0},
                {TypeCode::Byte, 0},         {TypeCode::String, 0},            {TypeCode::Pointer, TypeCode::StructType},
                {TypeCode::Pointer, TypeCode::ClassType}, {TypeCode::Pointer, TypeCode::OwnerVar},
                {TypeCode::Pointer, TypeCode::Int}};
  // The second choice puts the small number 40 hex where an operand normally has the address of
  // its record. Such a word must be recognised and not followed, as reading a record there would
  // end the program.
  enum Word { kRecordWord, kSmallWord };
  // The member word can be empty, point to a variant or an int member, or hold the access marker.
  // A member can turn the answer either way, whatever the type of the variable around it.
  enum MemberOf { kNoMember, kVariantMember, kIntMember, kAccessMember };
  for (bool native : {false, true}) {
    int variants = 0;
    for (int64_t kind : kinds) {
      for (const Value& value : values) {
        for (Word word : {kRecordWord, kSmallWord}) {
          for (MemberOf member : {kNoMember, kVariantMember, kIntMember, kAccessMember}) {
            for (uint64_t subscripts : {0u, 1u}) {
              // Eleven kinds, nine values, two record words, four members, two subscript counts
              // and the promotion on and off make 3168 operands for each form.
              for (int64_t promote : {0, 1}) {
                OperandBench b(Target::X64, native);
                b.Enter();
                // The two families of kinds use different records. Temporaries need a
                // TempVarRecord and all others a VarRecord, and giving one for the other would
                // make the functions read the wrong fields.
                const bool temp = kind == OperandKind::StaticTemp || kind == OperandKind::FrameTemp ||
                                  kind == OperandKind::StaticMemberTemp || kind == OperandKind::FrameMemberTemp;
                const void* record = nullptr;
                if (word == kSmallWord) {
                  record = reinterpret_cast<const void*>(uintptr_t{0x40});
                } else if (temp) {
                  record = b.p.Temp(value.type, value.type == TypeCode::Pointer ? 1 : 0, value.pointee);
                } else {
                  VarRecord* v = b.p.Var(value.type);
                  v->pointee = value.pointee;
                  if (value.type == TypeCode::Pointer) v->level = 1;
                  record = v;
                }
                ExprOperand* op = b.p.Operand(kind, record);
                op->IdxCnt = subscripts;
                if (member == kVariantMember || member == kIntMember) {
                  VarRecord* m = b.p.Var(member == kVariantMember ? TypeCode::Variant : TypeCode::Int, 0);
                  op->MmbrVar = reinterpret_cast<uint64_t>(m);
                } else if (member == kAccessMember) {
                  op->MmbrVar = kMemberAccessTemp;
                }
                Cx().Operands->OperandServices.PromoteSmallInts = promote;
                b.c()->PointeeType = 0x55;
                // A plain temporary, with no member and no subscript, is already a temporary value
                // and needs no counted copy, so it is not a stored variant even when its type is
                // variant. With a member or a subscript it stands for a cell elsewhere and is
                // judged by type.
                const bool plainTemp = (kind == OperandKind::StaticTemp || kind == OperandKind::FrameTemp) &&
                                       op->MmbrVar == 0 && op->IdxCnt == 0;
                // The expected answer comes from the slower function, MaterializedType, limited to
                // the kinds that have a record. This ties the two together: a change to the types
                // that one gives must be made in the other as well.
                const bool expected = !native && !plainTemp &&
                                      (IsVariableOperandKind(kind) || IsMemberRecordKind(kind)) &&
                                      MaterializedType(b.c(), op) == TypeCode::Variant;
                const bool got = IsStoredVariant(b.c(), op);
                Cx().Operands->OperandServices.PromoteSmallInts = 0;
                EXPECT_EQ(got, expected) << "native " << native << " kind " << kind << " type " << value.type
                                         << " pointee " << value.pointee << " word " << word << " member "
                                         << member << " subscripts " << subscripts << " promote " << promote;
                EXPECT_EQ(b.c()->PointeeType, 0x55);
                EXPECT_EQ(b.c()->CodeSize, 0u);
                EXPECT_EQ(op->valueKind, kind);
                // The matches are counted because a check that always says no would agree with the
                // expectation wherever no variant is reached. The counts after the loops rule that
                // out for the default form.
                variants += got ? 1 : 0;
              }
            }
          }
        }
      }
    }
    // The table reaches both answers in the default form: a variant
    // variable, a variant member of an object, a variant temporary's cell.
    if (native) {
      EXPECT_EQ(variants, 0);
    } else {
      EXPECT_GT(variants, 0);
    }
  }
}

TEST(Materialize, ShortcutsAndCallResults) {
  OperandBench b(Target::X64, false);
  b.Enter();
  // An int variable compared in a condition stays where it is.
  ExprOperand* v = b.p.Operand(OperandKind::Local, b.p.Var(TypeCode::Int));
  // The shortcut is tried with an operand that is already bound and an int. The comparison can
  // then read the variable directly, so no temporary is made and the operand keeps its kind.
  v->base.kind = kOperandBound;
  b.c()->CondCompare = 1;
  (void)MaterializeOperand(b.c(), v, 1, 0);
  b.c()->CondCompare = 0;
  EXPECT_EQ(v->valueKind, OperandKind::Local);
  // A call without a value.
  ExprOperand* call = b.p.Operand(30);
  // The last call gave no value, so there is nothing to copy. The operand must stay a call result,
  // and no store may be emitted, since it would save whatever the register happens to hold.
  b.c()->LastCallType = TypeCode::Void;
  (void)MaterializeOperand(b.c(), call, 1, 0);
  EXPECT_EQ(call->valueKind, 30);
  EXPECT_EQ(b.c()->CodeSize, 0u);
}

TEST(Materialize, VariantAndObjectCallResults) {
  REQUIRE_LLVM_MC();
  {
    // A result whose type comes at run time: converted into a variant
    // temporary (target type 8), its type taken from rcx. The temporary is
    // emptied first, type and value words: a call that is not made leaves
    // no value, which the conversion does not write.
    OpBench o;
    FuncStackSize(o.b.Enter()) = 0;
    // The type of the result is not known while compiling, so the temporary becomes a variant,
    // which can take any type, and the conversion gets the type from a register.
    o.c()->LastCallType = kCallTypeAtRunTime;
    ExprOperand* call = o.b.p.Operand(30);
    (void)MaterializeOperand(o.c(), call, 1, 0);
    EXPECT_EQ(call->valueKind, OperandKind::FrameTemp);
    EXPECT_EQ(reinterpret_cast<const TempVarRecord*>(call->valueWords[0])->type, TypeCode::Variant);
    const std::string listing = o.CodeListing();
    EXPECT_EQ(listing.find("lea rcx, [r14]; lea rax, [r14]; mov rdx, qword ptr [rax]; mov qword ptr [rcx], rdx; "
                           "mov qword ptr [rax], 0; mov rdx, qword ptr [rax + 8]; mov qword ptr [rcx + 8], rdx; "
                           "mov qword ptr [rax + 8], 0; mov rcx, rcx; movabs rdx, 8"),
              0u)
        << listing;
    EXPECT_NE(listing.find("call qword ptr [r12 + 1920]"), std::string::npos) << listing;
    // The mark for a source type in a register is put back after the conversion. If it stayed, the
    // next conversion would not load its own source type.
    EXPECT_EQ(o.c()->ConvSource, 0);
  }
  {
    // An object: a new 24-byte object variable of the function.
    OpBench o;
    FuncRecord* f = o.b.Enter();
    // With 32 bytes in use the new variable starts at 32 and, at 24 bytes, leaves the frame at 56.
    // The operand becomes a local and not a temporary, so the object belongs to a variable of the
    // function.
    FuncStackSize(f) = 32;
    o.c()->LastCallType = TypeCode::Object;
    ExprOperand* call = o.b.p.Operand(30);
    (void)MaterializeOperand(o.c(), call, 1, 0);
    EXPECT_EQ(call->valueKind, OperandKind::Local);
    const auto* v = reinterpret_cast<const VarRecord*>(call->valueWords[0]);
    EXPECT_EQ(v->type, TypeCode::Object);
    EXPECT_EQ(v->offset, 32);
    EXPECT_EQ(FuncStackSize(f), 56u);
    EXPECT_EQ(call->base.kind, kOperandBound);
  }
}

TEST(Materialize, APinnedTemporaryIsNeverGivenBack) {
  OperandBench b(Target::X64, false);
  b.Enter();
  ExprOperand* op = b.p.Operand(OperandKind::Local, b.p.Var(TypeCode::Int));
  (void)MaterializeOperand(b.c(), op, 1, 1);
  auto* t = reinterpret_cast<TempVarRecord*>(op->valueWords[0]);
  EXPECT_EQ(t->pinned, 1);
  EXPECT_EQ(b.c()->TempMode, 16);
  ReleaseTemporary(b.c(), t);
  EXPECT_EQ(t->inUse, 1);
  EXPECT_NE(GetLocalTemp(b.c(), TypeCode::Int), t);
}

TEST(Materialize, StringsInTheDefaultFormGoThroughTheirTypedAssignment) {
  REQUIRE_LLVM_MC();
  OpBench o;
  o.b.Enter();
  FuncStackSize(o.c()->currentFunction) = 0;
  ExprOperand* op = o.LocalOp(TypeCode::String, -16);
  (void)MaterializeOperand(o.c(), op, 1, 0);
  // Eq STRING: slot 39, the table's word 39.
  EXPECT_NE(o.CodeListing().find("call qword ptr [r12 + 312]"), std::string::npos) << o.CodeListing();
}

TEST(Materialize, TheDefaultFormHasNoEqSlotForAnObjectValue) {
  // Slot 32 + 10 would be an operation of the LogOr row.
  OperandBench b(Target::X64, false);
  b.Enter();
  ExprOperand* op = b.p.Operand(OperandKind::Local, b.p.Var(TypeCode::Object));
  (void)MaterializeOperand(b.c(), op, 1, 0);
  EXPECT_NE(b.m.AllErrors().find(kMsgNoTempStore), std::string::npos);
  // The error takes the place of the store. Had the slot been computed as for other types, the
  // object would have been passed to an unrelated operation without any message.
  EXPECT_EQ(b.c()->CodeSize, 0u);
}

TEST(Materialize, NativeCodeHasNoStoreForStringsAndTriples) {
  // A string in the default form is stored by its typed assignment, as shown above. Native code
  // has no such store for these four types, so it has to report an error.
  for (int64_t type : {TypeCode::String, TypeCode::Int64x3, TypeCode::Vector, TypeCode::Variant}) {
    OperandBench b(Target::X64, true);
    b.Enter();
    ExprOperand* op = b.p.Operand(OperandKind::Local, b.p.Var(type));
    (void)MaterializeOperand(b.c(), op, 1, 0);
    EXPECT_NE(b.m.AllErrors().find(kMsgNoTempStore), std::string::npos) << type;
  }
}

// ---- Conversion into a temporary ------------------------------------------------

TEST(StorageCode, AnOperandBecomesATemporaryOfTheType) {
  REQUIRE_LLVM_MC();
  OpBench o;
  o.b.Enter();
  FuncStackSize(o.c()->currentFunction) = 0;
  ExprOperand* op = o.LocalOp(TypeCode::Int, -8);
  o.FrameWord(-8) = 5;
  // The operand is both converted and replaced: it comes in as an int local and goes out as a
  // frame temporary that already holds the double, so the caller need not convert again.
  OperandStorageCode(o.c(), TypeCode::Float, op);
  EXPECT_EQ(op->valueKind, OperandKind::FrameTemp);
  (void)o.Run();
  double d = 0;
  std::memcpy(&d, &o.FrameWord(0), 8);
  EXPECT_EQ(d, 5.0) << o.CodeListing();
  // At file scope: a static temporary, the data base through the context.
  OpBench s;
  // No function was entered on this bench, so there is no frame and the result goes to a static
  // temporary. Its address is found through the data base that the context keeps at 488.
  OperandStorageCode(s.c(), TypeCode::Float, s.LocalOp(TypeCode::Int, -8));
  EXPECT_NE(s.CodeListing().find("mov rdi, qword ptr [r13 + 488]"), std::string::npos) << s.CodeListing();
}

// ---- Release of temporary text ------------------------------------------------

TEST(FreeTempString, StringAndVariantTemporaries) {
  REQUIRE_LLVM_MC();
  {
    OpBench o;
    TempVarRecord* t = o.b.p.Temp(TypeCode::String);
    t->offset = 48;
    (void)EmitFreeTempString(o.c(), o.b.p.Operand(OperandKind::FrameTemp, t));
    // The address is the offset 48 plus the frame base from the context plus 8, since a string's
    // text word comes after its first word. The address is kept on the stack across the call,
    // because the text word must be set to zero afterwards or it would still name freed memory.
    EXPECT_EQ(o.CodeListing(),
              "movabs rax, 48; mov rcx, qword ptr [r13 + 576]; add rax, rcx; add rax, 8; push rax; mov rdi, rax; "
              "call qword ptr [r12 + 2024]; pop rax; mov qword ptr [rax], 0");
  }
  {
    OpBench o;
    TempVarRecord* t = o.b.p.Temp(TypeCode::Variant);
    t->offset = 24;
    (void)EmitFreeTempString(o.c(), o.b.p.Operand(OperandKind::StaticTemp, t));
    const std::string listing = o.CodeListing();
    // The static temporary takes its base from another word of the context than the frame one, 488
    // and not 576. As a variant may hold something other than text, its type word is compared with
    // 7 first and the release is jumped over if it differs.
    EXPECT_NE(listing.find("qword ptr [r13 + 488]"), std::string::npos) << listing;
    EXPECT_NE(listing.find("cmp dword ptr [rax], 7; jne"), std::string::npos) << listing;
  }
  for (bool native : {true, false}) {
    OpBench o(Target::X64, native);
    // Two reasons to emit nothing for the same string temporary: native code, and a measuring pass
    // in the default form.
    if (!native) o.c()->MeasurePass = 1;
    (void)EmitFreeTempString(o.c(), o.b.p.Operand(OperandKind::FrameTemp, o.b.p.Temp(TypeCode::String)));
    o.c()->MeasurePass = 0;
    EXPECT_EQ(o.c()->CodeSize, 0u);
  }
  // An int temporary owns no text, so it gives no code even where strings and variants would.
  OpBench other;
  (void)EmitFreeTempString(other.c(), other.b.p.Operand(OperandKind::FrameTemp, other.b.p.Temp(TypeCode::Int)));
  EXPECT_EQ(other.c()->CodeSize, 0u);
}

TEST(FreeTempString, AStringTemporaryIsFreedAndClearedWhenRun) {
  for (int64_t type : {TypeCode::String, TypeCode::Variant}) {
    OpBench o;
    TempVarRecord* t = o.b.p.Temp(type);
    t->offset = -24;
    if (type == TypeCode::Variant) o.FrameWord(-24) = TypeCode::String;
    // The text word depends on the type: a string has it 8 bytes into the temporary, at -16, a
    // variant 16 bytes in, at -8. The text is really allocated here, because the generated code
    // will really free it.
    uint64_t& word = o.FrameWord(type == TypeCode::String ? -16 : -8);
    ASSERT_NE(AllocCh(&word, 32), nullptr);
    // The release code finds the frame through the context and not through r14, as the listing
    // above shows. The link must therefore name the same word 0 that the offset -24 counts from.
    o.context()->FrameLink = reinterpret_cast<uint64_t>(&o.FrameWord(0));
    (void)EmitFreeTempString(o.c(), o.b.p.Operand(OperandKind::FrameTemp, t));
    (void)o.Run();
    EXPECT_EQ(word, 0u) << type;
    EXPECT_EQ(o.StackDrift(), 0);
  }
}

TEST(FreeTempString, AVariantHoldingAnIntIsLeftAlone) {
  OpBench o;
  TempVarRecord* t = o.b.p.Temp(TypeCode::Variant);
  t->offset = -24;
  o.FrameWord(-24) = TypeCode::Int;  // a variant holding an int is left alone
  o.FrameWord(-16) = 5;
  // This is the word where a variant holding text would keep its address. 1234 hex is no
  // allocation, so the value must still be there at the end, which shows that the type check
  // skipped both the release and the clearing.
  o.FrameWord(-8) = 0x1234;
  o.context()->FrameLink = reinterpret_cast<uint64_t>(&o.FrameWord(0));
  (void)EmitFreeTempString(o.c(), o.b.p.Operand(OperandKind::FrameTemp, t));
  (void)o.Run();
  EXPECT_EQ(o.FrameWord(-8), 0x1234u);
  EXPECT_EQ(o.StackDrift(), 0);
}

// ---- Variable lookup ------------------------------------------------------------

// A name the parser left open: its record's first word is the text (the
// records live as long as the test binary).
ExprOperand* Unresolved(OperandBench& b, const char* name) {
  // The operand keeps the address of an element in this container. A deque does not move its
  // elements when another is added at the end, while a vector could, and earlier operands would
  // then point to freed memory.
  static std::deque<const char*> records;
  ExprOperand* op = b.p.Operand(OperandKind::Unresolved);
  records.push_back(name);
  ItemRecord(op) = op->valueWords[0] = reinterpret_cast<uint64_t>(&records.back());
  return op;
}

TEST(VariableLookup, MembersBasesAndLocals) {
  OperandBench b;
  ClassRecord* base = b.p.Class(ClassKind::Class);
  ClassRecord* far = b.p.Class(ClassKind::Class);
  ClassRecord* cls = b.p.Class(ClassKind::Class);
  b.p.SetBase(cls, base);
  b.p.SetBase(base, far);
  VarRecord* member = b.p.Member(cls, TypeCode::Int, "x");
  VarRecord* inBase = b.p.Member(base, TypeCode::Int, "y");
  (void)b.p.Member(far, TypeCode::Int, "z");
  // The method belongs to the class at the end of a chain of three. The search covers the class
  // and its direct base, then the function's locals, and stops there.
  FuncRecord* f = b.Enter(cls);
  // The name x exists twice, as a member and as a local, to show which is found first. The member
  // wins, and the operand then gets the kind of a global variable with the member's record.
  VarRecord* localX = b.p.Var(TypeCode::Int);
  localX->name = const_cast<char*>("x");
  VarRecord* localW = b.p.Var(TypeCode::Int);
  localW->name = const_cast<char*>("w");
  localX->next = localW;
  f->locals = localX;

  ExprOperand* x = Unresolved(b, "x");
  EXPECT_EQ(LookupVariable(b.c(), x), 1);
  EXPECT_EQ(x->valueKind, OperandKind::Global);
  EXPECT_EQ(x->valueWords[0], reinterpret_cast<uint64_t>(member));
  // The lookup writes the owner into the member record it finds. The local found below keeps a
  // null owner, which is how later code can tell the two apart.
  EXPECT_EQ(member->owner, cls);
  ExprOperand* y = Unresolved(b, "y");
  EXPECT_EQ(LookupVariable(b.c(), y), 1);
  EXPECT_EQ(y->valueWords[0], reinterpret_cast<uint64_t>(inBase));
  EXPECT_EQ(inBase->owner, cls);  // the method's class, not the base
  ExprOperand* w = Unresolved(b, "w");
  EXPECT_EQ(LookupVariable(b.c(), w), 1);
  EXPECT_EQ(w->valueKind, OperandKind::LookupLocal);
  EXPECT_EQ(localW->owner, nullptr);
  EXPECT_EQ(LookupVariable(b.c(), Unresolved(b, "z")), 0);  // a more distant base is not searched
  // A capital W is not found although a local w exists, so names are compared with their case.
  EXPECT_EQ(LookupVariable(b.c(), Unresolved(b, "W")), 0);
  EXPECT_NE(b.m.AllErrors().find("Uknown variable"), std::string::npos);
}

TEST(VariableLookup, ANameLongerThanTheReportBufferIsCut) {
  OperandBench b;
  b.Enter();
  // The name is far longer than the report's buffer. The message must be cut to fit and still
  // start with the usual words and the first characters of the name, and the lookup must give 0 as
  // for any other unknown name.
  std::string longName(6000, 'q');
  EXPECT_EQ(LookupVariable(b.c(), Unresolved(b, longName.c_str())), 0);
  const std::string errors = b.m.AllErrors();
  EXPECT_NE(errors.find("Uknown variable qqq"), std::string::npos);
  EXPECT_LT(errors.size(), 2 * static_cast<size_t>(kReportBufferBytes));
}

// ---- Variant operands -----------------------------------------------------------

TEST(VariantOperands, NoCaseForAnAssignedVariantOrNoVariant) {
  OperandBench b(Target::X64, false);
  b.Enter();
  // The count passed in comes back unchanged when there is nothing to prepare. Any value other
  // than 0 would do, as 0 could also come from a function that forgot the count.
  uint64_t count = 7;
  b.c()->LeftType = TypeCode::Variant;
  b.c()->RightType = TypeCode::Int;
  ExprOperand* l = b.p.Operand(OperandKind::Local, b.p.Var(TypeCode::Variant));
  ExprOperand* r = b.p.Operand(OperandKind::Local, b.p.Var(TypeCode::Int));
  EXPECT_EQ(PrepareVariantOperands(b.c(), ExprOp::Eq, l, r, StorageCode::Frame, &count), 7u);
  // Only the compiler's type words change here, while the left operand's record is still a
  // variant. The answer stays the same because the decision goes by LeftType and RightType and not
  // by the records.
  b.c()->LeftType = TypeCode::Int;
  EXPECT_EQ(PrepareVariantOperands(b.c(), ExprOp::Plus, l, r, StorageCode::Frame, &count), 7u);
  EXPECT_EQ(b.c()->CodeSize, 0u);
}

// Case A run: an int from a variant holding an int (same path) or a double
// (converted through the executive into the temporary).
TEST(VariantOperands, RightVariantComparedWithTheLeftType) {
  REQUIRE_LLVM_MC();
  for (bool same : {true, false}) {
    OpBench o;
    FuncRecord* f = o.b.Enter();
    FuncStackSize(f) = 0;
    o.c()->LeftType = TypeCode::Int;
    o.c()->RightType = TypeCode::Variant;
    // The variant holds either an int, which needs no conversion, or the double 9.0, which has to
    // become the int 9. Both runs must give 9, so the test covers both branches of the same
    // generated code.
    o.FrameWord(-24) = same ? TypeCode::Int : TypeCode::Float;
    const double d = 9.0;
    if (same) {
      o.FrameWord(-16) = 9;
    } else {
      std::memcpy(&o.FrameWord(-16), &d, 8);
    }
    ExprOperand* left = o.LocalOp(TypeCode::Int, -8);
    ExprOperand* right = o.LocalOp(TypeCode::Variant, -24);
    uint64_t count = 0;
    (void)PrepareVariantOperands(o.c(), ExprOp::Plus, left, right, StorageCode::Frame, &count);
    EXPECT_EQ(count, 0u);
    // The mark tells the typed operation that follows that the right value's address is already in
    // the result register, so it must not load the operand again.
    EXPECT_EQ(o.c()->RightReady, 1u);
    const std::string listing = o.CodeListing();
    // The preparation must not use rbx: it belongs to the caller under the x86-64 calling
    // conventions, and nothing here saves it.
    EXPECT_EQ(listing.find("rbx"), std::string::npos) << listing;
    // The call is in the listing in both runs, because what the variant holds is known only at run
    // time. With the int the code simply jumps over it.
    EXPECT_NE(listing.find("call qword ptr [r12 + 1920]"), std::string::npos) << listing;
    // mov rax, [rax]: the value the result register addresses.
    const uint8_t load[] = {0x48, 0x8B, 0x00};
    (void)EmitCode(o.c(), load, sizeof load, 1, kEmitSiteFile);
    const uint64_t result = o.Run();
    EXPECT_EQ(result, 9u) << (same ? "same" : "converted") << ": " << listing;
    EXPECT_EQ(o.StackDrift(), 0);
  }
}

// Case B run in the default form: a variant on the left, an int on the
// right. The VARIANT column converts a right operand of another type itself,
// so nothing is converted here, whatever the variant holds: rcx addresses
// the left variant, rax the right value, and the right operand is left as
// it is (the call passes its own type code).
TEST(VariantOperands, LeftVariantAndATypedRightOperand) {
  REQUIRE_LLVM_MC();
  for (bool same : {true, false}) {
    // A run gives back only rax, so the two registers are checked in separate runs: one moves rcx
    // into rax first, the other reads the value that rax addresses.
    for (bool wantRcx : {true, false}) {
      OpBench o;
      FuncRecord* f = o.b.Enter();
      FuncStackSize(f) = 0;
      o.c()->LeftType = TypeCode::Variant;
      o.c()->RightType = TypeCode::Int;
      o.FrameWord(-24) = same ? TypeCode::Int : TypeCode::Float;
      o.FrameWord(-16) = 0;
      o.FrameWord(-32) = 7;
      ExprOperand* left = o.LocalOp(TypeCode::Variant, -24);
      ExprOperand* right = o.LocalOp(TypeCode::Int, -32);
      uint64_t count = 0;
      (void)PrepareVariantOperands(o.c(), ExprOp::Plus, left, right, StorageCode::Frame, &count);
      EXPECT_EQ(o.c()->LeftReady, 1u);
      EXPECT_EQ(o.c()->RightReady, 1u);
      // The operand is still the local int. Had it been turned into a variant temporary here, the
      // VARIANT column would be given the wrong type for it.
      EXPECT_EQ(right->valueKind, OperandKind::Local);
      const uint8_t rcxOut[] = {0x48, 0x89, 0xC8};  // mov rax, rcx
      const uint8_t value[] = {0x48, 0x8B, 0x00};   // mov rax, [rax]
      if (wantRcx) {
        (void)EmitCode(o.c(), rcxOut, sizeof rcxOut, 1, kEmitSiteFile);
      } else {
        (void)EmitCode(o.c(), value, sizeof value, 1, kEmitSiteFile);
      }
      const uint64_t result = o.Run();
      if (wantRcx) {
        EXPECT_EQ(result, reinterpret_cast<uint64_t>(&o.FrameWord(-24))) << o.CodeListing();
      } else {
        EXPECT_EQ(result, 7u) << o.CodeListing();
      }
      // The left variant is passed by its address, so the preparation must not convert it in
      // place. Its type word has to be the same as before the run.
      EXPECT_EQ(o.FrameWord(-24), same ? TypeCode::Int : TypeCode::Float);  // the variant is untouched
      EXPECT_EQ(o.StackDrift(), 0);
    }
  }
}

// Case C run in the default form: two variants; rcx addresses the left
// variant, rax the right variant's value word (the VARIANT column reads the
// type word before it and converts), whatever the two hold.
TEST(VariantOperands, TwoVariantsAtRunTime) {
  REQUIRE_LLVM_MC();
  for (bool same : {true, false}) {
    for (bool wantRcx : {true, false}) {
      OpBench o;
      FuncRecord* f = o.b.Enter();
      FuncStackSize(f) = 0;
      o.c()->LeftType = TypeCode::Variant;
      o.c()->RightType = TypeCode::Variant;
      o.FrameWord(-24) = TypeCode::Int;
      o.FrameWord(-16) = 1;
      // The right variant has its type at -48 and its value at -40. It holds the int 4 or the
      // double 2.0, but only the address is checked, so both runs must end with the same one.
      o.FrameWord(-48) = same ? TypeCode::Int : TypeCode::Float;
      const double d = 2.0;
      if (same) {
        o.FrameWord(-40) = 4;
      } else {
        std::memcpy(&o.FrameWord(-40), &d, 8);
      }
      ExprOperand* left = o.LocalOp(TypeCode::Variant, -24);
      ExprOperand* right = o.LocalOp(TypeCode::Variant, -48);
      uint64_t count = 0;
      (void)PrepareVariantOperands(o.c(), ExprOp::Plus, left, right, StorageCode::Frame, &count);
      EXPECT_EQ(o.c()->LeftReady, 1u);
      EXPECT_EQ(o.c()->RightReady, 1u);
      const uint8_t rcxOut[] = {0x48, 0x89, 0xC8};  // mov rax, rcx
      if (wantRcx) (void)EmitCode(o.c(), rcxOut, sizeof rcxOut, 1, kEmitSiteFile);
      const uint64_t result = o.Run();
      if (wantRcx) {
        EXPECT_EQ(result, reinterpret_cast<uint64_t>(&o.FrameWord(-24))) << same;
      } else {
        // The result is the address of the value word, not of the variant's start. The type is
        // found 8 bytes before it, so a copy of the value alone somewhere else would not do.
        EXPECT_EQ(result, reinterpret_cast<uint64_t>(&o.FrameWord(-40))) << o.CodeListing();
      }
      EXPECT_EQ(o.StackDrift(), 0);
    }
  }
}

// The conversion of a right variant (case A) lies between a jump and its
// target and can be long: the jumps are near.
TEST(VariantOperands, JumpsAreNearOnX64) {
  REQUIRE_LLVM_MC();
  OpBench o;
  o.b.Enter();
  o.c()->LeftType = TypeCode::Int;
  o.c()->RightType = TypeCode::Variant;
  uint64_t count = 0;
  ExprOperand* right = o.LocalOp(TypeCode::Variant, -32);
  (void)PrepareVariantOperands(o.c(), ExprOp::Plus, o.LocalOp(TypeCode::Int, -8), right,
                               StorageCode::Frame, &count);
  const std::string listing = o.CodeListing();
  EXPECT_NE(listing.find("je "), std::string::npos) << listing;
  EXPECT_EQ(listing.find("rbx"), std::string::npos) << listing;
  // Near forms: 0F 84 and E9 with 32-bit displacements.
  const std::string hex = Hex(o.c()->CodeBuf, o.c()->CodeSize);
  EXPECT_NE(hex.find("0F 84"), std::string::npos) << hex;
  EXPECT_NE(hex.find("E9 "), std::string::npos) << hex;
  EXPECT_EQ(o.c()->RightReady, 1u);
}

// ---- Small helpers ------------------------------------------------------------

TEST(SmallHelpers, UnsizedArraysRowsAndLiterals) {
  OperandBench b(Target::X64, true);
  VarRecord* m = b.p.Var(TypeCode::Int);
  // A first dimension of 0 means an array without a size, as in a parameter. Such a variable is
  // found for a local and for a looked-up local, but not through a temporary.
  b.p.SetArray(m, {0, 3});
  ExprOperand* op16 = b.p.Operand(OperandKind::Local, m);
  op16->base.kind = kOperandBound;
  EXPECT_EQ(UnsizedArrayOperandVar(op16), m);
  // A parameter int p[][3] as the front end gives it: looked up in the frame.
  ExprOperand* op17 = b.p.Operand(OperandKind::LookupLocal, m);
  op17->base.kind = kOperandBound;
  EXPECT_EQ(UnsizedArrayOperandVar(op17), m);
  ExprOperand* op15 = b.p.Operand(OperandKind::FrameTemp, m);
  op15->base.kind = kOperandBound;
  EXPECT_EQ(UnsizedArrayOperandVar(op15), nullptr);
  // With a subscript the operand is a row or an element and no longer the whole array, so it does
  // not count as an unsized array any more.
  op16->IdxCnt = 1;
  EXPECT_EQ(UnsizedArrayOperandVar(op16), nullptr);
  EXPECT_EQ(ArrayRowSize(m), 3 * VarByteSize(m, true));
  VarRecord* a = b.p.Var(TypeCode::Int);
  // A row's size is the product of the dimensions after the first, times the element size. Here 2
  // times 5 gives 10 elements, and the 0 in front must stay out of the product or the size would
  // be 0.
  b.p.SetArray(a, {0, 2, 5});
  EXPECT_EQ(ArrayRowSize(a), 10 * VarByteSize(a, true));
  // The literal does not come from the bench, so the test has to give it back itself with
  // FreeOperand. It must be zero in the value words, in the original words and in its node kind.
  ExprOperand* zero = NewIntLiteralOperand(0);
  ASSERT_NE(zero, nullptr);
  EXPECT_EQ(zero->valueKind, TypeCode::Int);
  EXPECT_EQ(zero->valueWords[0] | zero->origWords[0] | zero->base.kind, 0u);
  FreeOperand(zero);
  // The temporary starts as a pointer to a pointer to int. Afterwards it is a simple pointer to
  // bytes, with the level set to 1 and not merely reduced or kept, and the change is made in the
  // shared record and not in a copy.
  ExprOperand* t = b.p.Operand(OperandKind::FrameTemp, b.p.Temp(TypeCode::Pointer, 2, TypeCode::Int));
  RetypeAsBytePointer(t);
  const auto* r = reinterpret_cast<const TempVarRecord*>(t->valueWords[0]);
  EXPECT_EQ(r->pointee, TypeCode::Byte);
  EXPECT_EQ(r->level, 1);
}

TEST(SmallHelpers, NativeLoadsOfUnsizedArraysAndSpills) {
  {
    OperandBench d(Target::X64, false);
    d.Enter();
    // In the default form both helpers answer 1, which means success, without changing the operand
    // or emitting code. The caller can thus call them in both forms without asking which one it is
    // in.
    ExprOperand* fn = d.p.Operand(1281);
    EXPECT_EQ(SpillOperandToTemp(d.c(), fn), 1);
    EXPECT_EQ(fn->valueKind, 1281);
    VarRecord* m = d.p.Var(TypeCode::Int);
    d.p.SetArray(m, {0, 3});
    ExprOperand* op = d.p.Operand(OperandKind::Local, m);
    op->base.kind = kOperandBound;
    EXPECT_EQ(EmitPushOperandValue(d.c(), op), 1);
    EXPECT_EQ(op->valueKind, OperandKind::Local);
    EXPECT_EQ(d.c()->CodeSize, 0u);
  }
  OperandBench b(Target::X64, true);
  FuncRecord* f = b.Enter();
  VarRecord* m = b.p.Var(TypeCode::Int);
  b.p.SetArray(m, {0, 3});
  m->level = 0;
  ExprOperand* op = b.p.Operand(OperandKind::Local, m);
  op->base.kind = kOperandBound;
  // The frame size is taken before the call, so that the check counts only what the load itself
  // adds: one pointer of 8 bytes.
  const uint64_t before = FuncStackSize(f);
  EXPECT_EQ(EmitPushOperandValue(b.c(), op), 1);
  // The array becomes a pointer to its elements, with level 1 and the element type int, so that
  // what follows can compute with an address. The copy holds that address and not the array's
  // contents.
  EXPECT_EQ(op->valueKind, OperandKind::FrameTemp);
  const auto* p = reinterpret_cast<const TempVarRecord*>(op->valueWords[0]);
  EXPECT_EQ(p->type, TypeCode::Pointer);
  EXPECT_EQ(p->level, 1);
  EXPECT_EQ(p->pointee, TypeCode::Int);
  EXPECT_EQ(FuncStackSize(f), before + 8);
  EXPECT_GT(b.c()->CodeSize, 0u);
}

}  // namespace
}  // namespace zav::codegen_test
