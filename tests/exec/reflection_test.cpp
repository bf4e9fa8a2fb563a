// Tests of the class and member reflection built-ins and the attribute
// tables over a hand-packed world of classes.
#include <gtest/gtest.h>

#include "tests/exec/exec_test_util.h"
#include "tests/exec/late_binding_test_util.h"

using namespace zav;
using namespace exec_test;

namespace {

// Argument cells: the addresses of the caller's variables.
struct Args {
  std::vector<uint64_t> cells;
  // A deque keeps its elements in place when it grows at the end, so the addresses already stored
  // in cells stay valid. A vector could move them and leave earlier cells dangling.
  std::deque<uint64_t> ints;
  // Copies the number into ints and stores the address of that copy, because a built-in reads its
  // argument through the cell. Returning the object lets calls chain in argument order.
  Args& Int(uint64_t v) {
    cells.push_back(reinterpret_cast<uint64_t>(&ints.emplace_back(v)));
    return *this;
  }
  // Stores the address itself, without a copy, so the variable behind p must outlive the call.
  Args& Ptr(const void* p) {
    cells.push_back(reinterpret_cast<uint64_t>(p));
    return *this;
  }
  // The cells live as long as this object. A temporary Args lasts to the end of the full
  // expression, which covers the built-in called within it.
  const uint64_t* get() const { return cells.data(); }
};

// The class shared by most tests. Its 300-character member name exceeds what a one-byte length can
// hold, so a walk that steps by a shortened length would miss the member after it.
ClassPlan Point() {
  ClassPlan s;
  s.name = "Point";
  s.members = {{"x", 40, {{"db", "px"}}, "", 0},
               {std::string(300, 'm'), 48, {}, "Other", 1},
               {"y", 56, {}, "", 0}};
  // The key "a" stands twice with "b" between, so a repeated search has to step over a different
  // key to reach "3".
  s.attribs = {{"a", "1"}, {"b", "2"}, {"a", "3"}};
  // Four types against three members: this table is indexed by number from 0 and is separate from
  // the member cursors.
  s.member_types = {6, 4, 10, 7};
  // "Move" and "move" differ only in case, and each method has its own code offset, which the
  // virtual slot test relies on.
  s.methods = {{"Move", 0x40}, {"Draw", 0x80}, {"move", 0xC0}};
  return s;
}

TEST(Reflection, ClassByNameIsExactAndTheLowerModuleWins) {
  ClassPlan other;
  other.name = "Point";
  // Both modules define "Point". The handle expected below is Handle(0, 1), module 0 and class 1,
  // so the search must stop at the lower module.
  ClassWorld w({{Point()}, {other}});
  StrVar name("Point"), lower("point"), none;
  EXPECT_EQ(is_such_classWith(Args().Ptr(&name.slot).get(), nullptr), 1);
  // The answer is also left in the thread's context, not only returned.
  EXPECT_EQ(ContextResult(), 1u);
  EXPECT_EQ(is_such_classWith(Args().Ptr(&lower.slot).get(), nullptr), 0);
  EXPECT_EQ(is_such_classWith(Args().Ptr(&none.slot).get(), nullptr), 0);
  EXPECT_EQ(static_cast<uint64_t>(GetClassHandleWith(Args().Ptr(&name.slot).get(), nullptr)),
            w.Handle(0, 1));
  EXPECT_EQ(GetClassHandleWith(Args().Ptr(&lower.slot).get(), nullptr), 0);
}

TEST(Reflection, ClassByNumberAndItsName) {
  ClassPlan b;
  b.name = "B";
  ClassPlan unnamed;
  ClassWorld w({{Point(), b, unnamed}});
  // Takes the class number first and the module index second, the order of the cells.
  auto handle = [](uint64_t n, uint64_t fi) {
    return static_cast<uint64_t>(GetClassHandleByTemplIdWith(Args().Int(n).Int(fi).get(), nullptr));
  };
  // Class numbers start at 1. With three classes in module 0, numbers 0 and 4 give no handle,
  // while 3 gives one although that class has no name.
  EXPECT_EQ(handle(0, 0), 0u);
  EXPECT_EQ(handle(3, 0), w.Handle(0, 3));
  EXPECT_EQ(handle(4, 0), 0u);
  // There is only module 0, so a valid class number does not help with module index 1.
  EXPECT_EQ(handle(1, 1), 0u);
  GetClassNameByTemplIdWith(Args().Int(2).Int(0).get(), nullptr);
  EXPECT_EQ(ContextString(), "B");
  GetClassNameByTemplIdWith(Args().Int(3).Int(0).get(), nullptr);
  EXPECT_EQ(ContextString(), "");
  GetClassNameByTemplIdWith(Args().Int(9).Int(0).get(), nullptr);
  EXPECT_EQ(platform_current_tc()->StrResultLen, 0u);
}

TEST(Reflection, ClassOfAnObjectAndOfAVariant) {
  ClassWorld w({{Point()}});
  const uint64_t body = w.NewObject(0, 1);
  // The cell must hold the address of a variable that holds the body, not the body itself, hence
  // this extra variable.
  uint64_t obj = body;
  EXPECT_EQ(static_cast<uint64_t>(GetClassHandleOWith(Args().Ptr(&obj).get(), nullptr)),
            w.Handle(0, 1));
  StrVar out("unchanged");
  EXPECT_EQ(GetClassNameWith(Args().Ptr(&obj).Ptr(&out.slot).get(), nullptr), 1);
  EXPECT_EQ(out.Text(), "Point");

  // The lock bit shares the type word with the type. The lookup has to disregard it, or this
  // variant would not count as an object.
  Variant v{kTypeObject | kVariantLockBit, body, 0};
  StrVar out2;
  EXPECT_EQ(GetClassNameVWith(Args().Ptr(&v).Ptr(&out2.slot).get(), nullptr), 1);
  EXPECT_EQ(out2.Text(), "Point");
  // The same valid body under an integer type: the type decides, so the result is 0 and the output
  // string keeps its text.
  Variant i{kTypeInt, body, 0};
  StrVar out3("keep");
  EXPECT_EQ(GetClassNameVWith(Args().Ptr(&i).Ptr(&out3.slot).get(), nullptr), 0);
  EXPECT_EQ(out3.Text(), "keep");

  // Not objects: no body, a misaligned body, a number below 10000 or past
  // the committed table.
  uint64_t bad[] = {0, body + 4, 0};
  std::vector<uint64_t> low = {500, 0}, past = {20000, 0};
  // The third entry is filled in here because it is the address of the vector's storage; its first
  // word, 500, is the number under test.
  bad[2] = reinterpret_cast<uint64_t>(low.data());
  for (uint64_t b : bad) {
    uint64_t o = b;
    EXPECT_EQ(GetClassHandleOWith(Args().Ptr(&o).get(), nullptr), 0);
    // A failed lookup must not clear the output, and out3 still holds "keep" after the whole loop.
    EXPECT_EQ(GetClassNameWith(Args().Ptr(&o).Ptr(&out3.slot).get(), nullptr), 0);
  }
  uint64_t o = reinterpret_cast<uint64_t>(past.data());
  EXPECT_EQ(GetClassHandleOWith(Args().Ptr(&o).get(), nullptr), 0);
  EXPECT_EQ(out3.Text(), "keep");
}

TEST(Reflection, MemberWalkNamesOffsetsAndTypes) {
  ClassWorld w({{Point(), ClassPlan{}}});
  const uint64_t h = w.Handle(0, 1);
  std::vector<std::pair<std::string, uint64_t>> seen;
  // The walk starts from the class handle and then passes each cursor back with that handle; 0
  // ends it.
  for (uint64_t m = static_cast<uint64_t>(GetFirstClassMemberWith(Args().Int(h).get(), nullptr));
       m != 0; m = static_cast<uint64_t>(GetNextClassMemberWith(Args().Int(h).Int(m).get(), nullptr))) {
    GetClassMemberNameWith(Args().Int(m).get(), nullptr);
    seen.emplace_back(ContextString(), GetClassMemberOffWith(Args().Int(m).get(), nullptr));
  }
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0], std::make_pair(std::string("x"), uint64_t{40}));
  EXPECT_EQ(seen[1], std::make_pair(std::string(300, 'm'), uint64_t{48}));
  EXPECT_EQ(seen[2], std::make_pair(std::string("y"), uint64_t{56}));
  // Class 2 is an empty plan, so its walk ends at once. The null handles and cursors that follow
  // must give 0 or empty text too.
  EXPECT_EQ(GetFirstClassMemberWith(Args().Int(w.Handle(0, 2)).get(), nullptr), 0);
  EXPECT_EQ(GetFirstClassMemberWith(Args().Int(0).get(), nullptr), 0);
  EXPECT_EQ(GetClassMemberOffWith(Args().Int(0).get(), nullptr), 0);
  GetClassMemberNameWith(Args().Int(0).get(), nullptr);
  EXPECT_EQ(ContextString(), "");

  EXPECT_EQ(GetClassMemberTypeWith(Args().Int(h).Int(0).get(), nullptr), 6);
  EXPECT_EQ(GetClassMemberTypeWith(Args().Int(h).Int(3).get(), nullptr), 7);
  // The table has four entries, so 3 is the last valid index and 4 is the first one past it.
  EXPECT_EQ(GetClassMemberTypeWith(Args().Int(h).Int(4).get(), nullptr), 0);
  // The largest index would wrap to 0 if the bounds check added 1 to it, and would look like -1 in
  // a signed comparison.
  EXPECT_EQ(GetClassMemberTypeWith(Args().Int(h).Int(~uint64_t{0}).get(), nullptr), 0);
  EXPECT_EQ(GetClassMemberTypeWith(Args().Int(0).Int(0).get(), nullptr), 0);
}

TEST(Reflection, MethodWalkAndVirtualSlots) {
  ClassPlan s = Point();
  const uint64_t code = 0x200000;
  // Entries are absolute addresses, code base plus method offset. Slot 1 holds Draw, slot 2 is
  // empty, and slots 3 and 4 both hold Move.
  s.vtable = {code + 0x80, 0, code + 0x40, code + 0x40};
  ClassWorld w({{s}}, {code});
  const uint64_t h = w.Handle(0, 1);
  std::vector<std::string> names;
  std::vector<uint64_t> cursors;
  for (uint64_t f = static_cast<uint64_t>(GetFirstClassFuncWith(Args().Int(h).get(), nullptr)); f != 0;
       f = static_cast<uint64_t>(GetNextClassFuncWith(Args().Int(h).Int(f).get(), nullptr))) {
    GetClassFuncNameWith(Args().Int(h).Int(f).get(), nullptr);
    names.push_back(ContextString());
    cursors.push_back(f);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"Move", "Draw", "move"}));
  // The end of the class's entries is no method, so stepping from there yields 0 instead of
  // reading on.
  EXPECT_EQ(GetNextClassFuncWith(Args().Int(h).Int(w.Class(0, 1)->entryEnd).get(), nullptr), 0);
  GetClassFuncNameWith(Args().Int(0).Int(cursors[0]).get(), nullptr);
  EXPECT_EQ(ContextString(), "");

  // A method cursor stands for its record; equal slots give the lowest.
  auto virt = [&](uint64_t p) { return GetClassFuncVirtNumWith(Args().Int(h).Int(p).get(), nullptr); };
  // Slots count from 1 because 0 means none. Move's offset 0x40 matches entries 2 and 3 of the
  // vector, and the lower one gives 2 + 1 = 3.
  EXPECT_EQ(virt(cursors[0]), 3);
  EXPECT_EQ(virt(cursors[1]), 1);
  EXPECT_EQ(virt(cursors[2]), 0);  // fills no slot
  // Any other address is the address of a code offset.
  uint64_t offset = 0x80;
  EXPECT_EQ(virt(reinterpret_cast<uint64_t>(&offset)), 1);
  // A null argument must be answered before it is taken for the address of an offset.
  EXPECT_EQ(virt(0), 0);
  EXPECT_EQ(GetClassFuncVirtNumWith(Args().Int(0).Int(cursors[0]).get(), nullptr), 0);
}

TEST(Reflection, ThunksDeliverIntoTheContextOfTheCallingTable) {
  ClassWorld w({{Point()}});
  // Zeroed memory gives the context no string buffer and no result to begin with, so what is found
  // there later came from the thunks.
  auto* table = static_cast<ExecFuncTable*>(calloc(1, sizeof(ExecFuncTable)));
  auto* ctx = static_cast<ThreadContext*>(calloc(1, kExecContextBytes));
  table->RunContext = reinterpret_cast<uint64_t>(ctx);
  // Words267 starts at word 267 of the table, so word 293 is its element 26. The value 77 is what
  // GetLastFuncIndex must deliver.
  table->Words267[293 - 267] = 77;
  StrVar name("Point");
  Args a;
  a.Ptr(&name.slot);
  // The thunk receives the table along with the argument cells, and its answer is expected in the
  // context that RunContext names, not in the thread's own.
  CallWithFuncTable(reinterpret_cast<uint64_t>(&GetClassHandle), table,
                    reinterpret_cast<uint64_t>(a.get()), 0, 0, 0, 0, 0);
  EXPECT_EQ(ctx->Result, w.Handle(0, 1));
  CallWithFuncTable(reinterpret_cast<uint64_t>(&GetLastFuncIndex), table,
                    reinterpret_cast<uint64_t>(a.get()), 0, 0, 0, 0, 0);
  EXPECT_EQ(ctx->Result, 77u);
  Args m;
  m.Int(static_cast<uint64_t>(GetFirstClassMemberWith(Args().Int(w.Handle(0, 1)).get(), nullptr)));
  CallWithFuncTable(reinterpret_cast<uint64_t>(&GetClassMemberName), table,
                    reinterpret_cast<uint64_t>(m.get()), 0, 0, 0, 0, 0);
  ASSERT_FALSE(StrNoBuffer(ctx->StrResultBuf));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(ctx->StrResultBuf), ctx->StrResultLen), "x");
  // The string chunk is separate from the context, so it is released before the context that holds
  // its address.
  FreeCh(&ctx->StrResultBuf);
  // Without a table there is no word to read, and the answer is 0.
  EXPECT_EQ(GetLastFuncIndexWith(nullptr, nullptr), 0);
  free(ctx);
  free(table);
}

TEST(AttributeTables, ClassTablesByNameAndByHandle) {
  ClassPlan bare;
  bare.name = "Bare";
  ClassWorld w({{Point(), bare}});
  StrVar folded("pOINT"), bare_name("bare"), missing("Nope"), none;
  const uint64_t t = static_cast<uint64_t>(GetClassAttribTableWith(Args().Ptr(&folded.slot).get(), nullptr));
  // The attribute lookup ignores case, while the handle lookup on the next line finds nothing for
  // the same text.
  EXPECT_EQ(t, w.Class(0, 1)->attributeTable);
  EXPECT_EQ(GetClassHandleWith(Args().Ptr(&folded.slot).get(), nullptr), 0);
  EXPECT_EQ(GetClassAttribTableWith(Args().Ptr(&missing.slot).get(), nullptr), 0);
  EXPECT_EQ(GetClassAttribTableWith(Args().Ptr(&none.slot).get(), nullptr), 0);
  EXPECT_EQ(static_cast<uint64_t>(GetClassAttribTableFHWith(Args().Int(w.Handle(0, 1)).get(), nullptr)), t);
  EXPECT_EQ(GetClassAttribTableFHWith(Args().Int(0).get(), nullptr), 0);

  // A class without attributes: a table whose count is 0.
  const uint64_t empty = static_cast<uint64_t>(GetClassAttribTableWith(Args().Ptr(&bare_name.slot).get(), nullptr));
  // Non-zero here tells a class without attributes from a missing class, which gives 0.
  ASSERT_NE(empty, 0u);
  StrVar a("a");
  FindInAttribTableWith(Args().Int(empty).Ptr(&a.slot).get(), nullptr);
  EXPECT_EQ(platform_current_tc()->StrResultLen, 0u);
  EXPECT_EQ(MFindInAttribTableWith(Args().Int(empty).Int(0).Ptr(&a.slot).get(), nullptr), 0);
}

TEST(AttributeTables, RepeatedKeysInDeclarationOrder) {
  ClassWorld w({{Point()}});
  const uint64_t t = w.Class(0, 1)->attributeTable;
  StrVar a("a"), b("b"), upper("A"), ab("ab"), empty("");
  FindInAttribTableWith(Args().Int(t).Ptr(&a.slot).get(), nullptr);
  EXPECT_EQ(ContextString(), "1");
  FindInAttribTableWith(Args().Int(t).Ptr(&b.slot).get(), nullptr);
  EXPECT_EQ(ContextString(), "2");
  // The second cell is the cursor: 0 starts at the top of the table, and an earlier match
  // continues after it.
  auto mfind = [&](uint64_t s, StrVar& key) {
    return static_cast<uint64_t>(MFindInAttribTableWith(Args().Int(t).Int(s).Ptr(&key.slot).get(), nullptr));
  };
  // Over a=1, b=2, a=3 the first search stops at entry one, the second passes b and stops at entry
  // three, and the third returns 0.
  const uint64_t c1 = mfind(0, a);
  const uint64_t c2 = mfind(c1, a);
  ASSERT_NE(c1, 0u);
  ASSERT_NE(c2, 0u);
  EXPECT_EQ(mfind(c2, a), 0u);
  GetAttribValueWith(Args().Int(c1).get(), nullptr);
  EXPECT_EQ(ContextString(), "1");
  GetAttribValueWith(Args().Int(c2).get(), nullptr);
  EXPECT_EQ(ContextString(), "3");
  GetAttribValueWith(Args().Int(0).get(), nullptr);
  EXPECT_EQ(ContextString(), "");
  // Keys compare exactly: "A" differs in case, and "ab" merely begins with an existing key.
  for (StrVar* k : {&upper, &ab, &empty}) {
    EXPECT_EQ(mfind(0, *k), 0u);
    FindInAttribTableWith(Args().Int(t).Ptr(&k->slot).get(), nullptr);
    EXPECT_EQ(platform_current_tc()->StrResultLen, 0u);
  }
}

TEST(AttributeTables, MemberTablesAndLongEntries) {
  ClassPlan s;
  s.name = "Long";
  s.members = {{"plain", 40, {}, "", 0},
               {"tagged", 48, {{std::string(300, 'k'), std::string(300, 'v')}, {"col", "id"}}, "", 0}};
  // The long key comes first on purpose. A length cut to one byte would turn 300 into 44, and the
  // step to "after" would land inside the first entry.
  s.attribs = {{std::string(300, 'x'), "long"}, {"after", "found"}};
  ClassWorld w({{s}});
  const uint64_t h = w.Handle(0, 1);
  const uint64_t m1 = static_cast<uint64_t>(GetFirstClassMemberWith(Args().Int(h).get(), nullptr));
  const uint64_t m2 = static_cast<uint64_t>(GetNextClassMemberWith(Args().Int(h).Int(m1).get(), nullptr));
  // A member without attributes gives 0, unlike a class, which gets a table with count 0.
  EXPECT_EQ(GetMmAttribTableWith(Args().Int(m1).get(), nullptr), 0);
  EXPECT_EQ(GetMmAttribTableWith(Args().Int(0).get(), nullptr), 0);
  const uint64_t mt = static_cast<uint64_t>(GetMmAttribTableWith(Args().Int(m2).get(), nullptr));
  ASSERT_NE(mt, 0u);
  StrVar col("col"), after("after");
  // "col" stands behind an entry whose key and value both have 300 characters, so both lengths
  // must be stepped over in full.
  FindInAttribTableWith(Args().Int(mt).Ptr(&col.slot).get(), nullptr);
  EXPECT_EQ(ContextString(), "id");
  FindInAttribTableWith(Args().Int(w.Class(0, 1)->attributeTable).Ptr(&after.slot).get(), nullptr);
  EXPECT_EQ(ContextString(), "found");
}

}  // namespace
