// The variant packer: the exact bytes of packed values (read from hand-made
// buffers and written back byte for byte), objects and their class entries,
// the reader's refusals of damaged and hostile buffers, a mutation run over
// packed buffers, the script class's methods and the stream frames.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>

#include <cstring>
#include <string>
#include <vector>

#include "net/net.h"
#include "persist/persist.h"
#include "tests/exec/late_binding_test_util.h"
#include "tests/fd_capture.h"

namespace {

using namespace zav;
using exec_test::Bytes;
using exec_test::ClassPlan;
using exec_test::ClassWorld;

// In a packed object this stands where the class index would be and marks a null object, with
// nothing after it.
constexpr uint64_t kAllOnes = ~uint64_t{0};

// A value as text: its type and what it holds, nested arrays with keys.
std::string Describe(const Variant* v) {
  // The whole type word is compared, so one with the lock bit set matches no case and shows as ?
  // and its number.
  const uint64_t t = LoadWordAt(&v->type);
  switch (t) {
    case kTypeEmpty: return "e";
    case kTypeInt:
    case kTypeInt64: return "i" + std::to_string(v->value);
    // The length in value decides how much is shown, so zero bytes inside the text are kept; a
    // string without a buffer shows as empty.
    case kTypeString:
      return "s'" + (StrNoBuffer(v->value2) ? std::string() : std::string(reinterpret_cast<const char*>(v->value2), v->value)) + "'";
    case kTypeI64_3: {
      const auto* w = reinterpret_cast<const uint64_t*>(v->value);
      return "t" + std::to_string(w[0]) + "," + std::to_string(w[1]) + "," + std::to_string(w[2]);
    }
    // An object's members are not shown, so tests that care about them compare packed bytes
    // instead.
    case kTypeObject: return v->value == 0 ? "o-null" : "o";
    case kTypeArray: {
      // An array's value is a number to look up, not an address, and the lookup can come back
      // null.
      VarrayHeader* h = VarrayHeaderOfNumber(v->value);
      std::string s = "[";
      if (h == nullptr) return s + "]";
      // The key table holds pairs of words, the name's address and the element's index, and is
      // null when there are no keys. Key abc for element 0 gives abc=0; before the elements.
      const auto* keys = reinterpret_cast<const uint64_t*>(h->KeyTable);
      for (uint64_t i = 0; keys != nullptr && i < h->KeyCount; ++i)
        s += std::string(reinterpret_cast<const char*>(keys[2 * i])) + "=" + std::to_string(keys[2 * i + 1]) + ";";
      // A space follows each element, the last one too, so two ints read [i1 i2 ].
      for (uint64_t i = 0; i < h->ArrNum; ++i) s += Describe(&VarrayCells(h)[i]) + " ";
      return s + "]";
    }
    default: return "?" + std::to_string(t);
  }
}

// Packed-buffer pieces.
Bytes& Str(Bytes& b, const std::string& s) { return b.U64(kTypeString).Name64(s); }
// An int cell is three words, 24 bytes: the type, the value and a second value word that is 0.
Bytes& Int(Bytes& b, uint64_t n) { return b.U64(kTypeInt).U64(n).U64(0); }

// Packs and unpacks values against a small world of three classes. The fixture owns the values it
// hands out and releases them at the end, while the objects belong to world_.
class PackTest : public ::testing::Test {
 protected:
  // Classes of one member each at offset 40: Pt's variant v, the int n of
  // a class whose name lies outside ASCII, and Tx's typed string s.
  PackTest()
      : world_({{Plan("Pt", "v", kTypeVariant), Plan("Z\xC3\xA4hler", "n", kTypeInt), Plan("Tx", "s", kTypeString)}}) {}
  // Offset 40 is word 5 of an object, which is how the tests reach the member directly.
  static ClassPlan Plan(const char* name, const char* member, uint64_t type) {
    ClassPlan c;
    c.name = name;
    exec_test::MemberPlan m;
    m.name = member;
    m.offset = 40;
    c.members.push_back(m);
    c.member_types.push_back(type);
    return c;
  }
  ~PackTest() override {
    // This body runs before any member is destroyed, so world_ still exists while the values let
    // go of what they hold.
    for (Variant& v : values_) ClearVariant(&v);
    PackDropAttachment();
  }

  // A variable that the fixture releases.
  Variant* NewValue() { return &values_.emplace_back(Variant{0, 0, 0}); }

  // Reads the bytes into a new value: the reader's result, with the bytes
  // it consumed.
  Variant* Read(const Bytes& b, int64_t* result, uint64_t* used = nullptr) {
    // The value is owned by the fixture, also when the read fails.
    Variant* v = NewValue();
    // The copy is gone when Read returns, while the caller goes on using the value, so a value
    // that pointed into its packed bytes would dangle.
    std::vector<uint8_t> copy = b.b;
    PackCursor c{copy.data(), copy.data() + copy.size()};
    *result = UnpackVariant(&c, v, kPackLayoutPlain);
    if (used != nullptr) *used = static_cast<uint64_t>(c.at - copy.data());
    return v;
  }

  // The value's packed bytes, sized and written with a fresh class list.
  std::vector<uint8_t> Pack(const Variant* v, uint64_t* size) {
    // Sizing fills the class list that writing then uses, so both must see the same unchanged
    // value. The count starts at 8 for the class count word: an empty value comes to 8 + 8 = 16.
    PackClassNode* list = nullptr;
    EXPECT_EQ(PackMeasure(v, &list, 8, size), 1);
    // The cursor ends at the measured size; the 64 bytes behind it are spare room and are cut off
    // before the return.
    std::vector<uint8_t> out(*size + 64, 0xEE);
    PackCursor c{out.data(), out.data() + *size};
    EXPECT_EQ(PackWrite(v, &c, list, kPackLayoutPlain), 1);
    // The writer has to use up exactly what sizing promised, since callers set their buffers by
    // that number.
    EXPECT_EQ(static_cast<uint64_t>(c.at - out.data()), *size);
    PackFreeClassList(&list);
    out.resize(*size);
    return out;
  }

  ClassWorld world_;
  // NewValue hands out pointers into this vector, so it must not reallocate. With more than 256
  // values alive at once the earlier pointers would dangle; a test with more rounds than that has
  // to take its values out again.
  std::vector<Variant> values_ = [] {
    std::vector<Variant> v;
    v.reserve(256);
    return v;
  }();
};

// ---- Exact bytes --------------------------------------------------------------------

TEST_F(PackTest, ExamplesReadBackAndWriteTheirExactBytes) {
  // One packed form with the text Describe gives for it.
  struct Row {
    const char* what;
    Bytes bytes;
    const char* value;
  };
  std::vector<Row> rows;
  // The first word of each buffer is the number of class entries, 0 in all of these rows.
  rows.push_back({"empty", Bytes().U64(0).U64(0), "e"});
  rows.push_back({"int 5", Bytes().U64(0).U64(kTypeInt).U64(5).U64(0), "i5"});
  // An empty string still carries its closing zero byte: 8 + 8 + 8 + 1 = 25.
  rows.push_back({"empty string", Bytes().U64(0).U64(kTypeString).U64(0).U8(0), "s''"});
  {
    Bytes b;
    b.U64(0);
    Str(b, "abc");
    rows.push_back({"abc", b, "s'abc'"});
  }
  {
    Bytes b;
    // An array cell is its type, element count and key count, then the keys, then the elements: 8
    // + 24 + 2 * 24 = 80 bytes.
    b.U64(0).U64(kTypeArray).U64(2).U64(0);
    Int(b, 1);
    Int(b, 2);
    rows.push_back({"two ints", b, "[i1 i2 ]"});
  }
  {
    Bytes b;
    b.U64(0).U64(kTypeArray).U64(1).U64(0).U64(kTypeArray).U64(0).U64(0);
    rows.push_back({"array of an empty array", b, "[[] ]"});
  }
  {
    Bytes b;
    // A key is its length, its text with a zero byte and the element's index, here 8 + 4 + 8 = 20
    // bytes, so the whole is 8 + 24 + 20 + 24 = 76.
    b.U64(0).U64(kTypeArray).U64(1).U64(1).Name64("abc").U64(0);
    Int(b, 4);
    rows.push_back({"a key of three bytes", b, "[abc=0;i4 ]"});
  }
  rows.push_back({"null object", Bytes().U64(0).U64(kTypeObject).U64(kAllOnes), "o-null"});
  rows.push_back({"triple", Bytes().U64(0).U64(kTypeI64_3).U64(1).U64(2).U64(3), "t1,2,3"});
  // In the order of the rows. They check the hand-made buffers themselves before the reader sees
  // them.
  const uint64_t sizes[] = {16, 32, 25, 28, 80, 56, 76, 24, 40};
  for (size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(rows[i].what);
    EXPECT_EQ(rows[i].bytes.size(), sizes[i]);
    int64_t ok = 0;
    uint64_t used = 0;
    Variant* v = Read(rows[i].bytes, &ok, &used);
    ASSERT_EQ(ok, 1);
    // Reading must stop right at the end, because nothing else would show bytes left over.
    EXPECT_EQ(used, rows[i].bytes.size());
    EXPECT_EQ(Describe(v), rows[i].value);
    uint64_t size = 0;
    // Writing the value that was just read has to give the same bytes, so reader and writer are
    // checked against each other and against the hand-made form.
    EXPECT_EQ(Pack(v, &size), rows[i].bytes.b);
  }
}

TEST_F(PackTest, StringsOfAnArrayLieUnalignedAtTheirOffsets) {
  Bytes b;
  b.U64(0).U64(kTypeArray).U64(2).U64(0);
  Str(b, "abc");
  Str(b, "de");
  int64_t ok = 0;
  Variant* v = Read(b, &ok);
  ASSERT_EQ(ok, 1);
  uint64_t size = 0;
  const std::vector<uint8_t> out = Pack(v, &size);
  // Without padding the first element starts at 8 + 24 = 32 and takes 8 + 8 + 3 + 1 = 20 bytes.
  // The second starts at 52, its text at 68, and with two letters and a zero byte the end is 71.
  ASSERT_EQ(size, 71u);
  uint64_t w = 0;
  std::memcpy(&w, &out[32], 8);
  EXPECT_EQ(w, kTypeString);
  // 52 is no multiple of 8, so the word is copied out instead of being read through a pointer.
  std::memcpy(&w, &out[52], 8);
  EXPECT_EQ(w, kTypeString);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&out[68]), 2), "de");
}

// ---- Objects --------------------------------------------------------------------------

TEST_F(PackTest, ObjectsBringTheirClassEntriesTheLaterMetClassFirst) {
  // The second argument picks the class by its place in the plan, from 1: Pt, then the non-ASCII
  // name, then Tx.
  const uint64_t a = world_.NewObject(0, 1);
  const uint64_t b = world_.NewObject(0, 1);
  const uint64_t z = world_.NewObject(0, 2);
  reinterpret_cast<uint64_t*>(z)[5] = 42;  // n
  Variant* list = NewValue();
  // The cells are then filled by hand, without raising any object's count.
  ArrayGrowBy(list, 3);
  Variant* cells = VarrayCells(VarrayHeaderOfNumber(list->value));
  cells[0] = Variant{kTypeObject, a, 0};
  cells[1] = Variant{kTypeObject, b, 0};
  cells[2] = Variant{kTypeObject, z, 0};
  uint64_t size = 0;
  const std::vector<uint8_t> out = Pack(list, &size);
  // The objects belong to the world: the array gives them back without a count.
  for (int i = 0; i < 3; ++i) cells[i] = Variant{};
  Bytes expect;
  // Two entries for three objects, since both Pt objects share one. Pt is met first and gets index
  // 1, yet its entry comes after that of index 2.
  expect.U64(2);
  expect.U64(2).Name64("Z\xC3\xA4hler").U64(1).Name64("n").U64(1).U64(0).U64(kTypeInt);
  expect.U64(1).Name64("Pt").U64(1).Name64("v").U64(1).U64(0).U64(kTypeVariant);
  expect.U64(kTypeArray).U64(3).U64(0);
  // An object is its type, class index, hook size and member number, then the member. A variant
  // member brings its own type word.
  for (int i = 0; i < 2; ++i) expect.U64(kTypeObject).U64(1).U64(0).U64(1).U64(kTypeEmpty);
  // The typed int is written as the bare value 42, since its type already stands in the class
  // entry.
  expect.U64(kTypeObject).U64(2).U64(0).U64(1).U64(42);
  EXPECT_EQ(out, expect.b);
}

TEST_F(PackTest, ATypedStringMemberIsWrittenAsZerosNotAsItsAddress) {
  const uint64_t t = world_.NewObject(0, 3);
  // The typed string takes two words of the object, its length and its address.
  reinterpret_cast<uint64_t*>(t)[5] = 3;
  // No string lies at this made-up address, so the packer must neither follow it nor write it out.
  reinterpret_cast<uint64_t*>(t)[6] = 0x123456789A;
  Variant* v = NewValue();
  *v = Variant{kTypeObject, t, 0};
  uint64_t size = 0;
  const std::vector<uint8_t> out = Pack(v, &size);
  *v = Variant{};
  // Taken back before the world releases the object, so that nothing tries to free the made-up
  // address.
  reinterpret_cast<uint64_t*>(t)[6] = 0;
  Bytes tail;
  // Both words of the string come out as 0, the length of 3 included.
  tail.U64(kTypeObject).U64(1).U64(0).U64(1).U64(0).U64(0);
  ASSERT_GE(out.size(), tail.size());
  EXPECT_EQ(std::vector<uint8_t>(out.end() - static_cast<int64_t>(tail.size()), out.end()), tail.b);
}

// An empty array that a buffer names gets its block like any other, so
// that its release gives its number back: a peer that sends empty arrays
// again and again must not use numbers up (and the table's memory with
// them) for good. Each round reads an array of empty arrays, one of them
// inside another array, and releases it; the rounds after the first take
// no new number.
TEST_F(PackTest, EmptyArraysTheReaderMakesGiveTheirNumbersBackWhenReleased) {
  Bytes b;
  b.U64(0).U64(kTypeArray).U64(3).U64(0);
  b.U64(kTypeArray).U64(0).U64(0);
  b.U64(kTypeArray).U64(1).U64(0).U64(kTypeArray).U64(0).U64(0);
  b.U64(kTypeArray).U64(0).U64(0);
  TScriptExec* exec = GetCurExec();
  ASSERT_NE(exec, nullptr);
  uint64_t count_after_first = 0;
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE(round);
    // A local variable and not one of the fixture's, because it has to be released within the
    // round.
    Variant v{0, 0, 0};
    std::vector<uint8_t> copy = b.b;
    PackCursor c{copy.data(), copy.data() + copy.size()};
    ASSERT_EQ(UnpackVariant(&c, &v, kPackLayoutPlain), 1);
    EXPECT_EQ(Describe(&v), "[[] [[] ] [] ]");
    VarrayHeader* h = VarrayHeaderOfNumber(v.value);
    ASSERT_NE(h, nullptr);
    // Elements 0 and 2 are the empty arrays directly inside; element 1 holds the third one a level
    // deeper, which Describe has already shown.
    for (uint64_t i : {0, 2}) {
      VarrayHeader* inner = VarrayHeaderOfNumber(VarrayCells(h)[i].value);
      EXPECT_NE(inner, nullptr) << i;
      if (inner != nullptr) {
        EXPECT_EQ(inner->ArrNum, 0u);
      }
    }
    ClearVariant(&v);
    // The first round may take new numbers, so the count after it is the mark. Later rounds must
    // get by with the numbers it gave back.
    if (round == 0) count_after_first = exec->VarrayCount;
    EXPECT_EQ(exec->VarrayCount, count_after_first);
  }
}

TEST_F(PackTest, AnEmptyArrayInAVariantMemberIsAValueCellOfThirtyTwoBytes) {
  const uint64_t a = world_.NewObject(0, 1);
  // The variant member lies inside the object itself, so the array is made in place there.
  auto* member = reinterpret_cast<Variant*>(a + 40);
  (void)NewVarray(member);
  Variant* v = NewValue();
  *v = Variant{kTypeObject, a, 0};
  uint64_t size = 0;
  const std::vector<uint8_t> out = Pack(v, &size);
  *v = Variant{};
  // The object does not get to keep the array; it is released here, once the packed bytes have
  // been made.
  ClearVariant(member);
  // classCount, the entry (25 + 2 + 34), the object value cell: type,
  // index, hook size, member number, then 9, 9, 0, 0.
  ASSERT_EQ(size, 8u + 61 + 8 + 16 + 8 + 32);
  Bytes tail;
  // The last 40 bytes are the member number and the 32-byte cell. The cell repeats the type word:
  // once for the member's value and once at the head of the array cell, whose two counts are 0.
  tail.U64(1).U64(kTypeArray).U64(kTypeArray).U64(0).U64(0);
  EXPECT_EQ(std::vector<uint8_t>(out.end() - 40, out.end()), tail.b);
}

TEST_F(PackTest, UnpackablesAndCyclesAreRefusedBySizing) {
  PackClassNode* list = nullptr;
  uint64_t size = 0;
  // A reference to another variable has no packed form, so sizing already answers 0 and no buffer
  // is needed.
  Variant ref = {kTypeVariant, 0, 0};
  EXPECT_EQ(PackMeasure(&ref, &list, 8, &size), 0);
  // The lock bit alone makes an otherwise packable int unfit.
  Variant locked = {kTypeInt | kVariantLockBit, 1, 0};
  EXPECT_EQ(PackMeasure(&locked, &list, 8, &size), 0);
  // Two objects that hold each other through their variant members.
  const uint64_t a = world_.NewObject(0, 1);
  const uint64_t b = world_.NewObject(0, 1);
  *reinterpret_cast<Variant*>(a + 40) = Variant{kTypeObject, b, 0};
  *reinterpret_cast<Variant*>(b + 40) = Variant{kTypeObject, a, 0};
  // Following a leads to b and back to a, so sizing has to give up by itself for this call to
  // return at all. The members were set without counts and are emptied again before the world
  // releases the objects.
  Variant root = {kTypeObject, a, 0};
  EXPECT_EQ(PackMeasure(&root, &list, 8, &size), 0);
  *reinterpret_cast<Variant*>(a + 40) = Variant{};
  *reinterpret_cast<Variant*>(b + 40) = Variant{};
  // The list stays with the caller also after a refusal.
  PackFreeClassList(&list);
}

// ---- The reader's refusals -------------------------------------------------------------

TEST_F(PackTest, AClassNoModuleHasIsReportedAndTheVariableKeepsItsValue) {
  Bytes b;
  // The entry is well formed, with index 1 and no members, and the object refers to it properly,
  // so only the missing class can stop the read.
  b.U64(1).U64(1).Name64("Ghost").U64(0).U64(kTypeObject).U64(1).U64(0);
  Variant* v = NewValue();
  *v = Variant{kTypeInt, 77, 0};
  std::vector<uint8_t> copy = b.b;
  PackCursor c{copy.data(), copy.data() + copy.size()};
  int64_t ok = -1;
  // The report goes to standard output, descriptor 1.
  const std::string out = zav_test::Capture(1, [&] { ok = UnpackVariant(&c, v, kPackLayoutPlain); });
  EXPECT_EQ(ok, 0);
  EXPECT_EQ(out, "Error: Class Ghost is not found, Halted\n");
  // The old 77 shows that the reader does not clear the variable before it knows the read will
  // succeed.
  EXPECT_EQ(Describe(v), "i77");
}

// ZAV_PACK_CLASSES names the classes a buffer may make Unpack build; a
// class outside the list is refused as an unknown one is, and the
// variable keeps its value.
TEST_F(PackTest, OnlyAdmittedClassesAreBuilt) {
  // One Pt object whose variant member is empty; it reads whole wherever the class is admitted.
  Bytes b;
  b.U64(1).U64(1).Name64("Pt").U64(1).Name64("v").U64(1).U64(0).U64(kTypeVariant);
  b.U64(kTypeObject).U64(1).U64(0).U64(1).U64(kTypeEmpty);
  struct Row {
    const char* list;  // null: unset
    int64_t result;
    const char* report;
  };
  // Unset admits every class, while a list that is set but empty admits none. Names must match in
  // full: neither P nor Ptx lets Pt through.
  const Row rows[] = {
      {nullptr, 1, ""},
      {"Pt", 1, ""},
      {"Tx,Pt", 1, ""},
      {"Tx", 0, "Error: Class Pt is not admitted by ZAV_PACK_CLASSES, Halted\n"},
      {"P,Ptx", 0, "Error: Class Pt is not admitted by ZAV_PACK_CLASSES, Halted\n"},
      {"", 0, "Error: Class Pt is not admitted by ZAV_PACK_CLASSES, Halted\n"},
  };
  const char* before = std::getenv("ZAV_PACK_CLASSES");
  // Copied, because the text getenv points to may change once setenv or unsetenv runs. After that,
  // before only tells whether the variable was set.
  const std::string kept = before != nullptr ? before : "";
  for (const Row& row : rows) {
    SCOPED_TRACE(row.list != nullptr ? row.list : "(unset)");
    if (row.list != nullptr)
      setenv("ZAV_PACK_CLASSES", row.list, 1);
    else
      unsetenv("ZAV_PACK_CLASSES");
    Variant* v = NewValue();
    *v = Variant{kTypeInt, 77, 0};
    std::vector<uint8_t> copy = b.b;
    PackCursor c{copy.data(), copy.data() + copy.size()};
    int64_t ok = -1;
    const std::string out = zav_test::Capture(1, [&] { ok = UnpackVariant(&c, v, kPackLayoutPlain); });
    EXPECT_EQ(ok, row.result);
    EXPECT_EQ(out, row.report);
    if (row.result == 0) {
      EXPECT_EQ(Describe(v), "i77");
    } else {
      // The object belongs to the value this time, and the fixture releases it.
      EXPECT_EQ(VariantTypeCode(v), kTypeObject);
    }
  }
  if (before != nullptr)
    setenv("ZAV_PACK_CLASSES", kept.c_str(), 1);
  else
    unsetenv("ZAV_PACK_CLASSES");
}

TEST_F(PackTest, HostileLengthsCountsAndIndicesFailTheRead) {
  std::vector<std::pair<const char*, Bytes>> rows;
  rows.push_back({"a class count beyond the bytes", Bytes().U64(uint64_t{1} << 40).U64(0)});
  // With one entry, H is 1, so index 2 has no place.
  rows.push_back({"a class index outside 1..H", Bytes().U64(1).U64(2).Name64("Pt").U64(0).U64(0)});
  rows.push_back({"a repeated class index",
                  Bytes().U64(2).U64(1).Name64("Pt").U64(0).U64(1).Name64("Pt").U64(0).U64(0)});
  // The name claims two bytes, and where its zero byte should follow there is an x.
  rows.push_back({"a name without its zero byte", Bytes().U64(1).U64(1).U64(2).Text("Ptx").U64(0).U64(0)});
  rows.push_back({"a member count beyond the bytes", Bytes().U64(1).U64(1).Name64("Pt").U64(1000).U64(0)});
  rows.push_back({"an element count beyond the bytes", Bytes().U64(0).U64(kTypeArray).U64(uint64_t{1} << 40).U64(0)});
  rows.push_back({"more keys than elements", Bytes().U64(0).U64(kTypeArray).U64(1).U64(2).Name64("a").U64(0)});
  {
    Bytes b;
    // One element and a key that points at element 5, while only 0 is allowed.
    b.U64(0).U64(kTypeArray).U64(1).U64(1).Name64("k").U64(5);
    Int(b, 1);
    rows.push_back({"a key naming an element past the count", b});
  }
  rows.push_back({"a string longer than the buffer", Bytes().U64(0).U64(kTypeString).U64(1000).Text("ab").U8(0)});
  rows.push_back({"a type that cannot be packed", Bytes().U64(0).U64(kTypeVariant).U64(0).U64(0)});
  rows.push_back({"a locked type word", Bytes().U64(0).U64(kTypeInt | kVariantLockBit).U64(1).U64(0)});
  // The class count is 0, so index 1 refers to nothing.
  rows.push_back({"an object of no class entry", Bytes().U64(0).U64(kTypeObject).U64(1).U64(0)});
  {
    Bytes b;
    b.U64(1).U64(1).Name64("Pt").U64(1).Name64("v").U64(1).U64(0).U64(kTypeVariant);
    // The object and its entry are fine up to the hook size of 2^50, with no bytes after it.
    b.U64(kTypeObject).U64(1).U64(uint64_t{1} << 50);
    rows.push_back({"a hook area beyond the bytes", b});
  }
  rows.push_back({"a value cell of type 9 without its array cell", Bytes().U64(0).U64(kTypeArray).U64(kTypeInt)});
  for (const auto& [what, bytes] : rows) {
    SCOPED_TRACE(what);
    int64_t ok = -1;
    uint64_t used = 0;
    (void)Read(bytes, &ok, &used);
    EXPECT_EQ(ok, 0);
    // The reader may stop anywhere, but its cursor must not pass the end.
    EXPECT_LE(used, bytes.size());
  }
}

TEST_F(PackTest, NestingDeeperThanTheLimitIsRefusedWithoutExhaustingTheStack) {
  Bytes b;
  b.U64(0);
  // Each level is an array of one element, the next array. The bytes are all there, so only the
  // depth can be the reason for a refusal.
  for (uint64_t i = 0; i < 4 * kPackMaxDepth; ++i) b.U64(kTypeArray).U64(1).U64(0);
  b.U64(kTypeArray).U64(0).U64(0);
  int64_t ok = -1;
  (void)Read(b, &ok);
  EXPECT_EQ(ok, 0);
  Bytes shallow;
  shallow.U64(0);
  // With the innermost one this is 101 arrays deep, so kPackMaxDepth must not be lowered below
  // what this needs.
  for (int i = 0; i < 100; ++i) shallow.U64(kTypeArray).U64(1).U64(0);
  shallow.U64(kTypeArray).U64(0).U64(0);
  (void)Read(shallow, &ok);
  EXPECT_EQ(ok, 1);
}

// Damaged and truncated forms of packed buffers: every read stays inside
// its buffer (which ends at an inaccessible page) and gives 0 or 1.
TEST_F(PackTest, DamagedAndTruncatedBuffersNeverLeadTheReaderAstray) {
  std::vector<Bytes> seeds;
  {
    Bytes b;
    // Keys, an int, strings, an inner array, a triple and a null object in one value of 211 bytes,
    // so that damage can fall on many kinds of cell.
    b.U64(0).U64(kTypeArray).U64(4).U64(2).Name64("one").U64(0).Name64("two").U64(1);
    Int(b, 1);
    Str(b, "text");
    b.U64(kTypeArray).U64(2).U64(0);
    Str(b, "inner");
    b.U64(kTypeI64_3).U64(1).U64(2).U64(3);
    b.U64(kTypeObject).U64(kAllOnes);
    seeds.push_back(b);
  }
  {
    Bytes b;
    // No class has this name, so this seed is refused even undamaged; it is here to take the
    // reader through class entries and an object.
    b.U64(1).U64(1).Name64("Nobody").U64(1).Name64("m").U64(1).U64(0).U64(kTypeVariant);
    b.U64(kTypeObject).U64(1).U64(0).U64(1).U64(kTypeInt).U64(3).U64(0);
    seeds.push_back(b);
  }
  // A page-allocator block with the packed bytes at its very end, so a
  // read past them would fault.
  uint8_t* page = static_cast<uint8_t*>(PgMemoryAlloc(1));
  // A fixed start makes each run damage the same bytes, so a failure can be repeated. It must not
  // be 0, or the generator below would give nothing but zeros.
  uint64_t state = 0x9E3779B97F4A7C15ull;
  auto next = [&state] {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  };
  // Unchanged, the first seed reads whole; the second names no class.
  const int64_t whole[] = {1, 0};
  for (size_t i = 0; i < seeds.size(); ++i) {
    int64_t ok = -1;
    (void)zav_test::Capture(1, [&] { (void)Read(seeds[i], &ok); });
    EXPECT_EQ(ok, whole[i]) << i;
  }
  // Every cut-short copy is refused (none of the seeds carries bytes its
  // reading leaves over), and among the changed ones some still read whole.
  uint64_t cut_read = 0, changed_whole = 0, changed_refused = 0;
  // 600 rounds for each seed, about a quarter of them cutting the buffer short and the rest
  // changing one to four bytes.
  for (const Bytes& seed : seeds) {
    for (uint64_t round = 0; round < 600; ++round) {
      std::vector<uint8_t> b = seed.b;
      const uint64_t kind = next() % 4;
      if (kind == 0) {
        // The remainder is at most size - 1, so at least one byte is lost; a cut to nothing is
        // possible too.
        b.resize(next() % b.size());
      } else {
        for (uint64_t flips = 1 + next() % 4; flips > 0; --flips) {
          const uint64_t at = next() % b.size();
          // Kind 1 puts in a random byte, kind 2 0xFF, and kind 3 adds one to the byte, which
          // makes small changes to counts and lengths.
          b[at] = kind == 1 ? static_cast<uint8_t>(next()) : (kind == 2 ? 0xFF : static_cast<uint8_t>(b[at] + 1));
        }
      }
      // Shorter buffers start later, so that the last byte is always the page's last one. An empty
      // one starts at the end itself, and nothing is copied.
      uint8_t* start = page + kPgPageSize - b.size();
      if (!b.empty()) std::memcpy(start, b.data(), b.size());
      Variant* v = NewValue();
      PackCursor c{start, page + kPgPageSize};
      std::string ignored;
      int64_t ok = -1;
      // The capture only keeps the reader's reports of unknown classes out of the test's output.
      ignored = zav_test::Capture(1, [&] { ok = UnpackVariant(&c, v, kPackLayoutPlain); });
      EXPECT_TRUE(ok == 0 || ok == 1);
      EXPECT_GE(c.at, start);
      EXPECT_LE(c.at, page + kPgPageSize);
      if (kind == 0 && ok != 0) ++cut_read;
      if (kind != 0) (ok == 1 ? changed_whole : changed_refused) += 1;
      // Cleared first, since the fixture only releases values still in the vector. Taking it out
      // again keeps 1200 rounds within the room reserved there.
      ClearVariant(v);
      values_.pop_back();
    }
  }
  EXPECT_EQ(cut_read, 0u) << "a value cut short read as whole";
  // These two guard the run itself: if all changed buffers went the same way, the damage would
  // show little.
  EXPECT_GT(changed_whole, 0u);
  EXPECT_GT(changed_refused, 0u);
  (void)PgMemoryFree(page);
}

// ---- The script class ----------------------------------------------------------------

struct MethodCall {
  // The argument block of a script method call, laid out by hand: word 2 of the block leads to the
  // object, whose word 2 holds the instance.
  uint64_t object[3] = {0, 0, 0};
  uint64_t block[8] = {};
  explicit MethodCall(uint64_t instance) {
    object[2] = instance;
    // The block points into this same struct, so a MethodCall must not be copied or moved once it
    // is made.
    block[2] = reinterpret_cast<uint64_t>(object);
  }
  // Parameters start at word 4 and are passed by address, so the block has room for four, numbered
  // 0 to 3. Setting one again replaces it.
  MethodCall& Param(uint64_t i, void* p) {
    block[4 + i] = reinterpret_cast<uint64_t>(p);
    return *this;
  }
};

TEST_F(PackTest, TheClassPreparesPacksWithinThePreparedSizeAndUnpacksWithinItsBuffer) {
  const BinaryClassDesc* d = PackVariantClassDescriptor();
  EXPECT_STREQ(d->Name, "V_PackVariant");
  const char* lines[] = {"int Prepare variant ptr int ptr", "int Pack variant ptr BYTE*", "int Free",
                         "int Unpack BYTE* variant ptr"};
  // Methods holds two words for each method, the first being the address of its declaration; a 0
  // after the fourth pair ends the table.
  for (int i = 0; i < 4; ++i) EXPECT_STREQ(reinterpret_cast<const char*>(d->Methods[2 * i]), lines[i]);
  EXPECT_EQ(d->Methods[8], 0u);

  ThreadContext* tc = platform_current_tc();
  const uint64_t instance = PackVariantConstruct();
  Variant empty = {0, 0, 0};
  uint64_t size = 0;
  MethodCall prepare(instance);
  prepare.Param(0, &empty).Param(1, &size);
  EXPECT_EQ(PackVariant_Prepare(prepare.block, 0, tc), 1u);
  // The class count word and the type word of an empty value. The instance keeps this size as the
  // bound for the Pack calls below.
  EXPECT_EQ(size, 16u);
  EXPECT_EQ(tc->Result, 1u);

  uint8_t* page = static_cast<uint8_t*>(PgMemoryAlloc(1));
  // Pack and Unpack take the address of the cursor and move it on by what they used.
  uint8_t* cursor = page;
  MethodCall pack(instance);
  pack.Param(0, &empty).Param(1, &cursor);
  EXPECT_EQ(PackVariant_Pack(pack.block, 0, tc), 1u);
  EXPECT_EQ(cursor - page, 16);

  // A larger value than the one prepared is not written past the size.
  Variant* text = NewValue();
  (void)AllocCh(&text->value2, 6);
  // Six bytes with the closing zero, while the length below counts only five.
  std::memcpy(reinterpret_cast<char*>(text->value2), "hello", 6);
  text->value = 5;
  text->type = kTypeString;
  // Beyond the 16 bytes packed before, which Unpack still needs further down.
  cursor = page + 64;
  pack.Param(0, text);
  // The string needs 8 + 8 + 8 + 5 + 1 = 30 bytes and only 16 were prepared. The cursor may have
  // moved before the refusal, but by no more than those 16.
  EXPECT_EQ(PackVariant_Pack(pack.block, 0, tc), 0u);
  EXPECT_LE(cursor - page, 64 + 16);

  // Unpack reads from an allocator block, and refuses memory outside one.
  Variant back = {kTypeInt, 3, 0};
  cursor = page;
  MethodCall unpack(instance);
  unpack.Param(0, &cursor).Param(1, &back);
  EXPECT_EQ(PackVariant_Unpack(unpack.block, 0, tc), 1u);
  EXPECT_EQ(cursor - page, 16);
  EXPECT_EQ(Describe(&back), "e");
  // A string whose bytes would run past the block's end.
  uint8_t* tail = page + kPgPageSize - 24;
  const Bytes cut = Bytes().U64(0).U64(kTypeString).U64(500);
  std::memcpy(tail, cut.b.data(), cut.size());
  cursor = tail;
  EXPECT_EQ(PackVariant_Unpack(unpack.block, 0, tc), 0u);
  // All zeros would read as an empty value, so this refusal can only come from where the memory
  // lies.
  uint8_t outside[32] = {};
  cursor = outside;
  EXPECT_EQ(PackVariant_Unpack(unpack.block, 0, tc), 0u);

  MethodCall release(instance);
  EXPECT_EQ(PackVariant_Free(release.block, 0, tc), 1u);
  (void)PackVariantDestroy(instance);
  (void)PgMemoryFree(page);
}

// ---- Streams ---------------------------------------------------------------------------

// A connection of bytes in memory: what is written can be read back.
struct MemoryPort {
  // The callbacks get only the port's address, and Of turns it back into the MemoryPort. That
  // works because port is the first member, as the assertion below the struct requires.
  PackStreamPort port{&Write, &Read, &MarkFailed};
  std::vector<uint8_t> bytes;
  size_t readAt = 0;
  int failed = 0;
  static MemoryPort* Of(PackStreamPort* p) { return reinterpret_cast<MemoryPort*>(p); }
  // Takes everything, so count stays as it was and tells the sender that all of it went out.
  static int64_t Write(PackStreamPort* p, void*, const uint8_t* b, uint64_t* count) {
    Of(p)->bytes.insert(Of(p)->bytes.end(), b, b + *count);
    return 0;
  }
  // Gives what is left when more is asked for: a request for 8 bytes with 3 left copies 3, sets
  // count to 3 and still returns 0. The caller has to compare the count to notice the end.
  static int64_t Read(PackStreamPort* p, void*, uint8_t* dest, uint64_t* count) {
    MemoryPort* m = Of(p);
    const uint64_t have = m->bytes.size() - m->readAt;
    const uint64_t n = *count < have ? *count : have;
    if (n != 0) std::memcpy(dest, m->bytes.data() + m->readAt, n);
    m->readAt += n;
    *count = n;
    return 0;
  }
  static void MarkFailed(PackStreamPort* p, void*) { Of(p)->failed = 1; }
};
static_assert(offsetof(MemoryPort, port) == 0);

TEST_F(PackTest, APlainFrameCarriesTheValueAndNoAttachment) {
  Bytes b;
  b.U64(0).U64(kTypeArray).U64(2).U64(0);
  Int(b, 7);
  Str(b, "x");
  int64_t ok = 0;
  Variant* v = Read(b, &ok);
  MemoryPort port;
  ASSERT_EQ(SendPackedVariant(v, &port.port, nullptr, kPackLayoutPlain), 1);
  uint64_t length = 0;
  std::memcpy(&length, port.bytes.data(), 8);
  // The length word counts the bytes after it, not itself.
  EXPECT_EQ(length, b.size());
  EXPECT_EQ(std::vector<uint8_t>(port.bytes.begin() + 8, port.bytes.end()), b.b);
  Variant* back = NewValue();
  EXPECT_EQ(ReceivePackedVariant(back, &port.port, nullptr, kPackLayoutPlain), 1);
  EXPECT_EQ(Describe(back), "[i7 s'x' ]");
  Variant* opened = NewValue();
  // There is nothing to open after a plain frame, so the answer is 0 before any key matters.
  EXPECT_EQ(OpenCipheredPart(opened, nullptr, kPackLayoutPlain), 0);
}

TEST_F(PackTest, AReceiverRefusesImplausibleLengthWordsAndShortPayloads) {
  struct Row {
    uint64_t length;
    const char* line;
  };
  // A length of 0 or above the limit is refused on sight. The limit itself is still allowed, so
  // that row and the one with 64 get as far as the payload and fail there, on another line,
  // because only 8 bytes follow.
  const Row rows[] = {{0, "ArrayProto:791\n"}, {kPackFrameLimit + 1, "ArrayProto:791\n"},
                      {kPackFrameLimit, "ArrayProto:800\n"}, {64, "ArrayProto:800\n"}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.length);
    MemoryPort port;
    port.bytes = Bytes().U64(row.length).U64(0).b;
    Variant* v = NewValue();
    int64_t ok = -1;
    const std::string err = zav_test::Capture(2, [&] { ok = ReceivePackedVariant(v, &port.port, nullptr, 0); });
    EXPECT_EQ(ok, 0);
    EXPECT_EQ(err, row.line);
    // The stream can no longer be trusted to stand at the start of a frame, so the port is told in
    // each of the cases.
    EXPECT_EQ(port.failed, 1);
  }
}

TEST_F(PackTest, TheCipheredPartOpensUnderTheRightKeyOnly) {
  const BinaryClassDesc* crypto = CryptoClassDescriptor();
  const auto make = reinterpret_cast<uint64_t (*)()>(crypto->Constructor);
  const auto destroy = reinterpret_cast<uint64_t (*)(uint64_t)>(crypto->Destructor);
  VCryptoState& sender = *reinterpret_cast<VCryptoState*>(make());
  VCryptoState& other = *reinterpret_cast<VCryptoState*>(make());
  uint8_t key[32] = {1, 2, 3};
  uint8_t iv[16] = {9};
  ASSERT_EQ(VCryptoSetKey(&sender, key, iv), 1);
  // Only the first key byte differs and the iv is the same, so the key alone decides whether the
  // part opens.
  key[0] = 2;
  ASSERT_EQ(VCryptoSetKey(&other, key, iv), 1);
  int64_t ok = 0;
  Bytes pb;
  pb.U64(0);
  Int(pb, 11);
  Variant* pub = Read(pb, &ok);
  Bytes sb;
  sb.U64(0);
  Str(sb, "the secret words");
  Variant* secret = Read(sb, &ok);
  // The wrong key goes first, and each round sends a frame of its own.
  for (int right = 0; right < 2; ++right) {
    SCOPED_TRACE(right);
    MemoryPort port;
    ASSERT_EQ(SendPackedVariantCiphered(pub, secret, &port.port, nullptr, &sender, 0), 1);
    // L = p + C + 24, with C the plaintext (16 + P') rounded to blocks.
    uint64_t length = 0;
    std::memcpy(&length, port.bytes.data(), 8);
    // The public part is 32 bytes. The secret packs to 8 + 8 + 8 + 16 + 1 = 41, and 16 + 41 = 57
    // rounds up to 64, so the length is 32 + 64 + 24 = 120.
    EXPECT_EQ(length, pb.size() + 64 + 24);
    EXPECT_EQ(port.bytes.size(), 8 + length);
    Variant* back = NewValue();
    EXPECT_EQ(ReceivePackedVariant(back, &port.port, nullptr, 0), 1);
    // The public part needs no key and reads the same in both rounds.
    EXPECT_EQ(Describe(back), "i11");
    Variant* opened = NewValue();
    EXPECT_EQ(OpenCipheredPart(opened, right == 1 ? &sender : &other, 0), right);
    // Under the wrong key the variable stays empty.
    EXPECT_EQ(Describe(opened), right == 1 ? "s'the secret words'" : "e");
    // The right key comes too late even after a failed attempt, so there is one try for each frame
    // received.
    EXPECT_EQ(OpenCipheredPart(opened, &sender, 0), 0);  // the attachment is used up
  }
  // An attachment longer than the payload fails the read.
  MemoryPort port;
  Bytes frame;
  frame.U64(0);
  Int(frame, 1);
  // Three closing words: 32 matches the size of the public part, but 1000 goes far beyond the
  // frame's 56 bytes.
  frame.U64(32).U64(1000).U64(0);
  port.bytes = Bytes().U64(frame.size()).Append(frame).b;
  Variant* back = NewValue();
  EXPECT_EQ(ReceivePackedVariant(back, &port.port, nullptr, 0), 0);
  // The failed receive leaves no attachment behind.
  EXPECT_EQ(OpenCipheredPart(back, &sender, 0), 0);
  (void)destroy(reinterpret_cast<uint64_t>(&sender));
  (void)destroy(reinterpret_cast<uint64_t>(&other));
}

// A stream socket pair with a connection object at each end: the frames go
// from one to the other through the connections' own write and read.
class ConnectionFrameTest : public PackTest {
 protected:
  void SetUp() override {
    // Writing to a socket whose other end is closed would otherwise end the whole test process.
    signal(SIGPIPE, SIG_IGN);
    ASSERT_EQ(platform_socketpair_stream(fds_), 0);
    for (int i = 0; i < 2; ++i) {
      net::IpProtoConstruct(&conn_[i], &net::kIpProtoClientMethods);
      conn_[i].wsocket = fds_[i];
      // The port keeps referring to its connection, and both are members of the fixture, so their
      // addresses hold for the whole test.
      net::FillConnectionPackPort(&port_[i], &conn_[i]);
    }
  }
  // Skips an end that a test has closed and set to -1. The descriptors are not reset here, so a
  // call in the middle of a test must be followed by SetUp.
  void TearDown() override {
    for (int fd : fds_) {
      if (fd >= 0) close(fd);
    }
  }
  // What the second end can read now, taken off its socket.
  std::vector<uint8_t> Drain() {
    std::vector<uint8_t> out;
    uint8_t buf[4096];
    // Without this the last read would wait for more bytes for ever. Blocking is put back
    // afterwards, because the receives that follow rely on waiting.
    fcntl(fds_[1], F_SETFL, fcntl(fds_[1], F_GETFL) | O_NONBLOCK);
    for (ssize_t n; (n = read(fds_[1], buf, sizeof buf)) > 0;) out.insert(out.end(), buf, buf + n);
    fcntl(fds_[1], F_SETFL, fcntl(fds_[1], F_GETFL) & ~O_NONBLOCK);
    return out;
  }
  int fds_[2] = {-1, -1};
  net::IpProto conn_[2] = {};
  ConnectionPackPort port_[2] = {};
};

TEST_F(ConnectionFrameTest, FramesCrossARealConnectionAsTheyLieInMemory) {
  const BinaryClassDesc* crypto = CryptoClassDescriptor();
  const auto make = reinterpret_cast<uint64_t (*)()>(crypto->Constructor);
  const auto destroy = reinterpret_cast<uint64_t (*)(uint64_t)>(crypto->Destructor);
  VCryptoState& key = *reinterpret_cast<VCryptoState*>(make());
  uint8_t k[32] = {7, 1};
  uint8_t iv[16] = {3};
  ASSERT_EQ(VCryptoSetKey(&key, k, iv), 1);
  int64_t ok = 0;
  Bytes vb;
  vb.U64(0).U64(kTypeArray).U64(2).U64(0);
  Int(vb, 5);
  Str(vb, "over the wire");
  Variant* value = Read(vb, &ok);
  Bytes sb;
  sb.U64(0);
  Str(sb, "kept apart");
  Variant* secret = Read(sb, &ok);
  // The bytes on the wire are the frame the same call makes in memory.
  for (int ciphered = 0; ciphered < 2; ++ciphered) {
    SCOPED_TRACE(ciphered);
    MemoryPort memory;
    // The same call for both ports, so any difference in the bytes comes from the connection.
    const auto send = [&](PackStreamPort* port) {
      return ciphered == 1 ? SendPackedVariantCiphered(value, secret, port, nullptr, &key, 0)
                           : SendPackedVariant(value, port, nullptr, 0);
    };
    ASSERT_EQ(send(&memory.port), 1);
    ASSERT_EQ(send(&port_[0].port), 1);
    // Sending the ciphered frame twice must give the same bytes for this to hold. The sends run in
    // the same thread before anything is read, so a frame has to fit the socket's buffer.
    EXPECT_EQ(Drain(), memory.bytes);
  }
  // Sent on one end and received on the other, twice in a row on one
  // stream: the value, and the enciphered part under the key.
  ASSERT_EQ(SendPackedVariant(value, &port_[0].port, nullptr, 0), 1);
  // Both frames lie in the stream before the first receive, which therefore has to stop at the end
  // of its own.
  ASSERT_EQ(SendPackedVariantCiphered(value, secret, &port_[0].port, nullptr, &key, 0), 1);
  Variant* back = NewValue();
  EXPECT_EQ(ReceivePackedVariant(back, &port_[1].port, nullptr, 0), 1);
  EXPECT_EQ(Describe(back), "[i5 s'over the wire' ]");
  Variant* opened = NewValue();
  // The first frame was plain, and the second one's attachment must not show before that frame is
  // received.
  EXPECT_EQ(OpenCipheredPart(opened, &key, 0), 0);
  Variant* second = NewValue();
  EXPECT_EQ(ReceivePackedVariant(second, &port_[1].port, nullptr, 0), 1);
  EXPECT_EQ(Describe(second), "[i5 s'over the wire' ]");
  EXPECT_EQ(OpenCipheredPart(opened, &key, 0), 1);
  EXPECT_EQ(Describe(opened), "s'kept apart'");
  // Two whole frames leave the connection unmarked; the mark is for frames that fail.
  EXPECT_EQ(conn_[1].bSocketClosed, 0u);
  (void)destroy(reinterpret_cast<uint64_t>(&key));
}

// A frame refused or not arriving whole: the reason on standard error, and
// the closed mark on the socket record the receive was given, else on the
// connection, also when the peer is still there.
TEST_F(ConnectionFrameTest, ARefusedOrCutFrameMarksTheRecordOrTheConnection) {
  struct Row {
    const char* name;
    std::vector<uint8_t> sent;
    bool closes;  // the sender closes after the bytes
    const char* line;
  };
  const std::vector<Row> rows = {
      {"nothing", {}, true, "ArrayProto:791\n"},
      {"half a length word", {9, 0, 0, 0}, true, "ArrayProto:791\n"},
      {"a length word of 0", Bytes().U64(0).U64(0).b, false, "ArrayProto:791\n"},
      {"a length above the limit", Bytes().U64(kPackFrameLimit + 1).U64(0).b, false, "ArrayProto:791\n"},
      {"a length word only", Bytes().U64(40).b, true, "ArrayProto:800\n"},
      {"part of the payload", Bytes().U64(40).U64(0).U64(kTypeInt).b, true, "ArrayProto:800\n"},
  };
  for (const Row& row : rows) {
    for (int onRecord = 0; onRecord < 2; ++onRecord) {
      SCOPED_TRACE(std::string(row.name) + (onRecord == 1 ? ", on a record" : ", on the connection"));
      // Each case gets a new socket pair, since the one before may have closed an end and marked
      // the connection. The checks below count on SetUp to bring the mark back to 0.
      TearDown();
      SetUp();
      net::TN_SOCKET record = {};
      record.proto = &conn_[1];
      record.fd = fds_[1];
      if (!row.sent.empty()) {
        ASSERT_EQ(write(fds_[0], row.sent.data(), row.sent.size()), static_cast<ssize_t>(row.sent.size()));
      }
      if (row.closes) {
        // The receiver then meets the end of the stream instead of waiting. Where the sender stays
        // open, the length word alone has to be enough for the refusal, or the receive would hang.
        close(fds_[0]);
        // Keeps TearDown from closing the same number twice.
        fds_[0] = -1;
        conn_[0].wsocket = 0;
      }
      Variant* v = NewValue();
      int64_t got = -1;
      const std::string err = zav_test::Capture(
          2, [&] { got = ReceivePackedVariant(v, &port_[1].port, onRecord == 1 ? &record : nullptr, 0); });
      EXPECT_EQ(got, 0);
      EXPECT_EQ(err, row.line);
      // The mark goes to one place only: with a record given, the connection stays unmarked, and
      // without one the record does.
      EXPECT_EQ(record.closed, onRecord == 1 ? 1u : 0u);
      EXPECT_EQ(conn_[1].bSocketClosed, onRecord == 1 ? 0u : 1u);
    }
  }
}

}  // namespace
