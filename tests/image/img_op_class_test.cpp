// The class descriptor of V_ImgOp and its methods without a native
// implementation.
#include <malloc.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "image/image.h"
#include "image/img_op/img_op_methods.h"
#include "memory/memory.h"
#include "platform/platform.h"
#include "tests/image/image_test_util.h"
#include "ui/ui.h"

namespace {

using namespace image_test;

// The numbers of the methods that work (all others only report).
const std::set<int> kImplemented = {1, 2, 3, 4, 6, 9, 10, 11, 12, 15, 17, 36, 37, 40, 42, 52, 55, 56, 68};

std::string MethodName(const char* signature) {
  std::string s = signature;
  const size_t a = s.find(' ') + 1;
  return s.substr(a, s.find(' ', a) - a);
}

struct Stderr {
  Stderr() { testing::internal::CaptureStderr(); }
  std::string Take() { return testing::internal::GetCapturedStderr(); }
};

class Unavailable : public testing::Test {
 protected:
  // The forms layer's warning, as the driver installs it.
  void SetUp() override {
    zav::NativeUiWarningHook = &zav::WarnNotInNativeUi;
    zav::ResetNativeUiWarningsForTests();
  }
  void TearDown() override { zav::NativeUiWarningHook = nullptr; }
};

TEST(ImgOpClass, DescriptorNamesTheClassItsConstructorAndDestructor) {
  const zav::BinaryClassDesc* d = zav::ImgOpClassDescriptor();
  EXPECT_STREQ(d->Name, "V_ImgOp");
  EXPECT_NE(d->Constructor, 0u);
  EXPECT_EQ(d->Destructor, reinterpret_cast<uint64_t>(&zav::image_detail::ImgOpDestruct));
  EXPECT_EQ(d, zav::ImgOpClassDescriptor());
}

// A script that makes and drops image objects (a loop that loads, edits and
// saves images) must get each record back when its object goes, as the
// executive ends it: the class's destructor entry with the record, through
// the native-call layer. Otherwise the C heap grows by a record (312 bytes)
// for every object for as long as the script runs. The block stays with a
// dropped object that was not cleared, as it does while the object lives
// (GetBuf lends it out).
TEST(ImgOpClass, AnEndedObjectGivesItsRecordBackButNotABlockItStillHolds) {
  const zav::BinaryClassDesc* d = zav::ImgOpClassDescriptor();
  ASSERT_NE(d->Destructor, 0u);
  struct Case {
    const char* name;
    bool create;
    bool clear;
    uint64_t pagesKept;  // per object
  };
  const Case cases[] = {
      {"never given a block", false, false, 0},
      {"a block, cleared", true, true, 0},
      {"a block, not cleared", true, false, 1},
  };
  constexpr int kObjects = 200;
  // One object of the case: its block, or null.
  auto oneObject = [d](const Case& c) -> uint32_t* {
    ScriptObject o(d);
    if (c.create) {
      uint64_t w = 8, h = 8;
      EXPECT_NE(o.Call(kCreateImgBuf, {&w, &h}).Value(), 0u) << c.name;
    }
    if (c.clear) (void)o.Call(kClear);
    uint32_t* block = o.Record()->Buf;
    (void)dl_native_call6(reinterpret_cast<const void*>(d->Destructor), 1, o.Native(), 0, 0, 0, 0, 0);
    return block;
  };
  for (const Case& c : cases) {
    std::vector<uint32_t*> kept;
    kept.reserve(kObjects + 1);
    kept.push_back(oneObject(c));  // the heaps' first blocks of the kind
    const auto heapBefore = static_cast<int64_t>(mallinfo2().uordblks);
    const uint64_t pagesBefore = PgAllocated;
    for (int i = 0; i < kObjects; ++i) kept.push_back(oneObject(c));
    const int64_t heapGrown = static_cast<int64_t>(mallinfo2().uordblks) - heapBefore;
    EXPECT_LT(heapGrown, 312 * 8) << c.name << ": the C heap after " << kObjects << " objects";
    EXPECT_EQ(PgAllocated - pagesBefore, kObjects * c.pagesKept) << c.name;
    for (uint32_t* block : kept)
      if (block != nullptr) (void)PgMemoryFree(block);
  }
}

TEST(ImgOpClass, SixtyEightRowsInTheirOrderAndAnEmptyRow) {
  const uint64_t* m = zav::ImgOpClassDescriptor()->Methods;
  const struct {
    int number;
    const char* signature;
  } rows[] = {
      {1, "int PrepareBuf int ptr"},
      {5, "int ResizeBuf m_ptr ptr int ptr int ptr int ptr int ptr"},
      {6, "int LoadImage variant ptr"},
      {9, "m_ptr GetBuf"},
      {17, "int Rotate float ptr"},
      {29, "int SwirlImg float ptr float ptr float ptr float ptr"},
      {43, "string GetFileName"},
      {52, "int CreateImgBuf int ptr int ptr"},
      {59, "int FlipImage int ptr bHorz"},
      {64, "int DrawText string ptr int ptr int ptr int ptr int ptr int ptr"},
      {67, "int AddAlpha int ptr"},
      {68, "int DecodeImageFromBuf m_ptr ptr int ptr"},
  };
  for (const auto& r : rows)
    EXPECT_STREQ(reinterpret_cast<const char*>(m[2 * (r.number - 1)]), r.signature) << r.number;
  std::set<std::string> names;
  for (int i = 0; i < 68; ++i) {
    ASSERT_NE(m[2 * i], 0u) << i + 1;
    EXPECT_NE(m[2 * i + 1], 0u) << i + 1;
    names.insert(MethodName(reinterpret_cast<const char*>(m[2 * i])));
  }
  EXPECT_EQ(names.size(), 68u) << "every method has its own name";
  EXPECT_EQ(m[2 * 68], 0u);
  EXPECT_EQ(m[2 * 68 + 1], 0u);
}

TEST_F(Unavailable, ReportsOncePerNumberAndReturnsZero) {
  ScriptObject o(zav::ImgOpClassDescriptor());
  uint64_t arg = 7;
  Stderr err;
  const Cell first = o.Call(67, {&arg});
  const Cell second = o.Call(67, {&arg});
  EXPECT_EQ(err.Take(), "V_ImgOp.AddAlpha: not in the native UI engine yet\n");
  EXPECT_EQ(first.Value(), 0u);
  EXPECT_EQ(second.Value(), 0u);
  EXPECT_EQ(arg, 7u);
}

TEST_F(Unavailable, EachNumberHasItsOwnFlag) {
  ScriptObject o(zav::ImgOpClassDescriptor());
  Stderr err;
  o.Call(65);  // MakeGrey
  o.Call(14);  // Sepia
  o.Call(65);
  EXPECT_EQ(err.Take(),
            "V_ImgOp.MakeGrey: not in the native UI engine yet\n"
            "V_ImgOp.Sepia: not in the native UI engine yet\n");
}

// The flags belong to numbers, shared by every class that reports.
TEST_F(Unavailable, AnotherClassWithTheSameNumberSilencesTheReport) {
  ScriptObject o(zav::ImgOpClassDescriptor());
  Stderr err;
  zav::WarnNotInNativeUi("V_Form", "SetFocus", 67);
  o.Call(67);
  o.Call(13);  // Negative
  zav::WarnNotInNativeUi("V_Form", "Show", 13);
  EXPECT_EQ(err.Take(),
            "V_Form.SetFocus: not in the native UI engine yet\n"
            "V_ImgOp.Negative: not in the native UI engine yet\n");
}

// Without the forms layer's warning installed the methods stay silent.
TEST_F(Unavailable, WithoutTheWarningHookNothingIsWritten) {
  zav::NativeUiWarningHook = nullptr;
  ScriptObject o(zav::ImgOpClassDescriptor());
  Stderr err;
  const Cell c = o.Call(65);
  EXPECT_EQ(err.Take(), "");
  EXPECT_EQ(c.Value(), 0u);
}

// Every one of the 49: its own name in the report, a zero result of its
// result kind, the arguments and the image untouched.
TEST_F(Unavailable, AllFortyNineLeaveArgumentsAndImageAlone) {
  ScriptObject o(zav::ImgOpClassDescriptor());
  uint64_t w = 3, h = 2;
  const uint64_t buf = o.Call(kCreateImgBuf, {&w, &h}).Value();
  int reported = 0;
  for (int number = 1; number <= 68; ++number) {
    if (kImplemented.count(number) != 0) continue;
    ++reported;
    uint64_t a[6] = {11, 12, 13, 14, 15, 16};
    Stderr err;
    const Cell c = o.Call(number, {&a[0], &a[1], &a[2], &a[3], &a[4], &a[5]});
    const std::string name = MethodName(o.Signature(number));
    EXPECT_EQ(err.Take(), "V_ImgOp." + name + ": not in the native UI engine yet\n") << number;
    for (int i = 0; i < 6; ++i) EXPECT_EQ(a[i], static_cast<uint64_t>(11 + i)) << name;
    if (name == "GetFileName") {
      EXPECT_EQ(c.words[0], 0u) << "the empty string: no length";
      EXPECT_EQ(c.words[1], 0u) << "and no text";
    } else {
      EXPECT_EQ(c.Value(), 0u) << name;
    }
    EXPECT_EQ(o.Call(kGetBuf).Value(), buf) << name;
    EXPECT_EQ(o.Call(kGetWidth).Value(), 3u) << name;
    EXPECT_EQ(o.Call(kGetHeight).Value(), 2u) << name;
    EXPECT_EQ(reinterpret_cast<const uint32_t*>(buf)[5], 0xFFFFFFFFu) << name;
  }
  EXPECT_EQ(reported, 49);
  o.Call(kClear);
}

// The nine methods without a result of their own store 0 in the result
// cell, whatever it held: a script that prints one sees 0 on both engines.
// Each runs on a 4 x 4 image and does its work as well.
TEST(ImgOpClass, MethodsWithoutAResultStoreZero) {
  ScriptObject o(zav::ImgOpClassDescriptor());
  uint64_t w = 4, h = 4;
  (void)o.Call(kCreateImgBuf, {&w, &h});
  double ninety = 90.0;
  uint64_t degrees = 0;
  std::memcpy(&degrees, &ninety, sizeof degrees);
  uint64_t zero = 0, one = 1, two = 2, three = 3, red = 0x00FF0000;
  struct Row {
    int number;
    std::vector<uint64_t*> args;
  };
  const std::vector<Row> rows = {
      {56, {&zero, &zero, &two, &two, &red}},  // FillRect
      {15, {&one}},                            // Brightness
      {36, {&zero, &zero, &three, &two}},      // Crop to 3 x 2
      {37, {&two, &three}},                    // Scale to 2 x 3
      {17, {&degrees}},                        // Rotate
      {2, {&zero, &zero}},                     // ExtractJpgToBuf: nothing prepared
      {3, {&zero, &zero}},                     // ExtractJpgToBufA: no bytes
      {kSetImgBuf, {&zero, &two, &two}},       // SetImgBuf without a source
      {kClear, {}},
  };
  for (const Row& row : rows) {
    const Cell c = o.Call(row.number, row.args);
    EXPECT_EQ(c.Value(), 0u) << o.Signature(row.number);
    const uint64_t size = o.Call(kGetWidth).Value() * 10 + o.Call(kGetHeight).Value();
    if (row.number == 36) {
      EXPECT_EQ(size, 32u) << "cropped";
    }
    if (row.number == 37) {
      EXPECT_EQ(size, 23u) << "scaled";
    }
  }
  EXPECT_EQ(o.Call(kGetBuf).Value(), 0u);
}

}  // namespace
