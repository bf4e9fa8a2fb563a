// The image record of V_ImgOp: creating, filling, handing out and clearing
// its block, and the page counts of the subsystem.
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "image/image.h"
#include "tests/image/image_test_util.h"

namespace {

using namespace image_test;

// Each test drives V_ImgOp through the class's method table, as a script would, and then reads the
// native record to see what the results do not tell. The destructor calls Clear because
// ScriptObject releases nothing: a block still held at the end of a test would stay allocated.
struct ImgOp : ScriptObject {
  ImgOp() : ScriptObject(zav::ImgOpClassDescriptor()) {}
  ~ImgOp() { Call(kClear); }
  uint64_t Buf() { return Call(kGetBuf).Value(); }
  int64_t Width() { return static_cast<int64_t>(Call(kGetWidth).Value()); }
  int64_t Height() { return static_cast<int64_t>(Call(kGetHeight).Value()); }
  uint64_t Create(int64_t w, int64_t h) {
    // The method gets pointers to its arguments, so the values sit in locals that live until Call
    // returns.
    auto a = static_cast<uint64_t>(w);
    auto b = static_cast<uint64_t>(h);
    return Call(kCreateImgBuf, {&a, &b}).Value();
  }
  uint64_t Prepare(uint64_t n) { return Call(kPrepareBuf, {&n}).Value(); }
  Cell Set(const void* source, int64_t w, int64_t h) {
    uint64_t s = reinterpret_cast<uint64_t>(source);
    auto a = static_cast<uint64_t>(w);
    auto b = static_cast<uint64_t>(h);
    return Call(kSetImgBuf, {&s, &a, &b});
  }
};

TEST(ImgPageCount, WholeUnitsAtLeastOne) {
  const struct {
    uint64_t bytes, units;
  } rows[] = {{0, 1}, {1, 1}, {4095, 1}, {4096, 1}, {4097, 2}, {8192, 2}, {8193, 3}};
  // The count rounds up to units of 4096 bytes, so 4097 gives 2, and 0 still counts as one.
  for (const auto& r : rows) EXPECT_EQ(zav::ImgPageCount(r.bytes), r.units) << r.bytes;
}

TEST(ImgOp, AFreshObjectIsEmptyAndZero) {
  ImgOp o;
  ASSERT_NE(o.Native(), 0u);
  const zav::ImgBuf* r = o.Record();
  EXPECT_EQ(r->Capacity, 0u);
  EXPECT_EQ(r->DataSize, 0u);
  EXPECT_EQ(r->FileName[0], 0);
  EXPECT_EQ(o.Buf(), 0u);
  EXPECT_EQ(o.Call(kGetEditBuf).Value(), 0u);
  EXPECT_EQ(o.Width(), 0);
  EXPECT_EQ(o.Height(), 0);
}

TEST(ImgOp, CreateImgBufFillsTheImageWithWhiteTransparent) {
  ImgOp o;
  const uint64_t buf = o.Create(2, 3);
  ASSERT_NE(buf, 0u);
  EXPECT_EQ(o.Buf(), buf);
  EXPECT_EQ(o.Width(), 2);
  EXPECT_EQ(o.Height(), 3);
  EXPECT_EQ(o.Record()->Capacity, 4096u);
  const auto* bytes = reinterpret_cast<const uint8_t*>(buf);
  // 2 x 3 pixels of 4 bytes are 24 bytes, so byte 24 is the first one past the image, well inside
  // the 4096-byte block.
  for (int i = 0; i < 24; ++i) EXPECT_EQ(bytes[i], 0xFF) << i;
  EXPECT_EQ(bytes[24], 0) << "only the image is filled";
}

TEST(ImgOp, CreateImgBufAlwaysAddsASpareUnit) {
  ImgOp o;
  o.Create(32, 32);  // exactly 4096 bytes
  // The capacities here fit bytes / 4096 + 1 units: 4096 bytes give 2 units, where ImgPageCount
  // gives 1, and 0 bytes give 1.
  EXPECT_EQ(o.Record()->Capacity, 8192u);
  EXPECT_EQ(zav::ImgPageCount(4096), 1u);
  const uint64_t empty = o.Create(0, 0);
  EXPECT_NE(empty, 0u) << "a 0 x 0 image still gets one unit";
  EXPECT_EQ(o.Record()->Capacity, 4096u);
  EXPECT_EQ(reinterpret_cast<const uint8_t*>(empty)[0], 0) << "and nothing is filled";
}

TEST(ImgOp, CreateImgBufReleasesTheFirstBlock) {
  ImgOp o;
  o.Create(4, 4);
  // Taken after the first Create, so neither its allocation nor any setup of the page allocator is
  // counted.
  const uint64_t ops = PgOpCount;
  EXPECT_NE(o.Create(4, 4), 0u);
  EXPECT_EQ(PgOpCount, ops + 2) << "the first block freed, the second allocated";
}

TEST(ImgOp, SetImgBufWithoutASourceOnlyChangesTheSize) {
  ImgOp o;
  const uint64_t buf = o.Create(2, 2);
  // Only the recorded size moves to 10 x 10. The block keeps the address and capacity it got for 2
  // x 2.
  const Cell c = o.Set(nullptr, 10, 10);
  EXPECT_EQ(c.Value(), 0u) << "SetImgBuf has no result: it answers 0";
  EXPECT_EQ(o.Buf(), buf);
  EXPECT_EQ(o.Width(), 10);
  EXPECT_EQ(o.Height(), 10);
  EXPECT_EQ(o.Record()->Capacity, 4096u);
}

TEST(ImgOp, SetImgBufCopiesExactlyTheImage) {
  ImgOp o;
  // The fifth word lies just past a 2 x 2 image. The copy must read 0 there, which shows that 16
  // bytes were taken and no more.
  uint32_t source[5] = {1, 2, 3, 4, 0xDEAD};
  o.Set(source, 2, 2);
  const auto* img = reinterpret_cast<const uint32_t*>(o.Buf());
  ASSERT_NE(img, nullptr);
  EXPECT_NE(static_cast<const void*>(img), static_cast<const void*>(source));
  EXPECT_EQ(std::vector<uint32_t>(img, img + 5), (std::vector<uint32_t>{1, 2, 3, 4, 0}));
  source[0] = 99;
  EXPECT_EQ(img[0], 1u) << "the source stays the caller's";
  EXPECT_EQ(o.Record()->Capacity, 4096u);
  EXPECT_EQ(o.Record()->DataSize, 0u);
}

// The object's own block as the source: it is copied before it is released.
TEST(ImgOp, SetImgBufFromItsOwnBlock) {
  ImgOp o;
  uint32_t source[6] = {10, 20, 30, 40, 50, 60};
  o.Set(source, 3, 2);
  const uint64_t own = o.Buf();
  // The words are taken in sequence, not cut out as a rectangle: a 2 x 2 crop of the 3 x 2 image
  // would give 10, 20, 40, 50.
  o.Set(reinterpret_cast<const void*>(own), 2, 2);
  const auto* img = reinterpret_cast<const uint32_t*>(o.Buf());
  EXPECT_EQ(std::vector<uint32_t>(img, img + 4), (std::vector<uint32_t>{10, 20, 30, 40}));
  EXPECT_EQ(o.Width(), 2);
}

TEST(ImgOp, PrepareBufKeepsABlockThatIsLargeEnough) {
  ImgOp o;
  const uint64_t first = o.Prepare(100);
  ASSERT_NE(first, 0u);
  EXPECT_EQ(o.Record()->Capacity, 4096u);
  EXPECT_EQ(o.Record()->DataSize, 100u);
  EXPECT_EQ(o.Width(), 0);
  std::memcpy(reinterpret_cast<void*>(first), "jpeg", 4);
  // 4000 bytes fit the capacity of 4096, so the block and its contents stay and only DataSize
  // changes. 5000 bytes do not fit and bring 5000 / 4096 + 1 = 2 units.
  EXPECT_EQ(o.Prepare(4000), first);
  EXPECT_EQ(std::memcmp(reinterpret_cast<const void*>(first), "jpeg", 4), 0) << "contents kept";
  EXPECT_EQ(o.Record()->DataSize, 4000u);
  const uint64_t bigger = o.Prepare(5000);
  EXPECT_NE(bigger, 0u);
  EXPECT_EQ(o.Record()->Capacity, 8192u);
}

TEST(ImgOp, PrepareBufEdges) {
  {
    ImgOp o;
    // A request of exactly one unit gets the spare unit too, as in CreateImgBuf.
    o.Prepare(4096);
    EXPECT_EQ(o.Record()->Capacity, 8192u);
  }
  {
    ImgOp o;
    const uint64_t ops = PgOpCount;
    // Zero bytes fit a capacity of 0, so the answer is the record's block pointer, which is still
    // null.
    EXPECT_EQ(o.Prepare(0), 0u);
    EXPECT_EQ(PgOpCount, ops) << "nothing allocated";
  }
  {
    // An image stays in a block large enough for the prepared bytes.
    ImgOp o;
    const uint64_t img = o.Create(4, 4);
    // The 4 x 4 image takes 64 bytes of a 4096-byte block. Preparing 10 bytes reuses it and leaves
    // the recorded width alone.
    EXPECT_EQ(o.Prepare(10), img);
    EXPECT_EQ(o.Width(), 4);
    EXPECT_EQ(o.Record()->DataSize, 10u);
  }
}

TEST(ImgOp, ClearReleasesTheBlockAndTheCapacity) {
  ImgOp o;
  o.Prepare(100);
  const Cell c = o.Call(kClear);
  EXPECT_EQ(c.Value(), 0u) << "Clear has no result: it answers 0";
  EXPECT_EQ(o.Buf(), 0u);
  EXPECT_EQ(o.Record()->Capacity, 0u);
  EXPECT_EQ(o.Record()->DataSize, 0u);
  // Counted after Clear, so the one operation that follows is the allocation. Had the capacity
  // stayed at 4096, 100 bytes would have seemed to fit and no block would have been made.
  const uint64_t ops = PgOpCount;
  EXPECT_NE(o.Prepare(100), 0u);
  EXPECT_EQ(PgOpCount, ops + 1) << "a new block: the capacity went with the old one";
}

TEST(ImgOp, ClearKeepsTheFileName) {
  ImgOp o;
  std::strcpy(o.Record()->FileName, "a.png");
  // Gives the record a width of 1, so the 0 after Clear is a real reset while the name beside it
  // stays.
  o.Create(1, 1);
  o.Call(kClear);
  EXPECT_EQ(o.Width(), 0);
  EXPECT_STREQ(o.Record()->FileName, "a.png");
}

TEST(ImgOp, GetBufAndClearHandsTheBlockOver) {
  ImgOp o;
  const uint64_t buf = o.Create(3, 5);
  EXPECT_EQ(o.Buf(), buf) << "GetBuf gives the same block every time";
  EXPECT_EQ(o.Buf(), buf);
  const uint64_t ops = PgOpCount;
  // PageBlock now owns the block and frees it at the end of the test, before o is destroyed. The
  // Clear in o's destructor then must find no block, or the same one would be freed twice.
  PageBlock taken(reinterpret_cast<void*>(o.Call(kGetBufAndClear).Value()));
  EXPECT_EQ(reinterpret_cast<uint64_t>(taken.p), buf);
  EXPECT_EQ(PgOpCount, ops) << "the block is not released";
  EXPECT_EQ(o.Buf(), 0u);
  EXPECT_EQ(o.Record()->Capacity, 0u);
  EXPECT_EQ(o.Width(), 3);
  EXPECT_EQ(o.Height(), 5);
  // Word 14 is the last pixel of the 3 x 5 image.
  EXPECT_EQ(taken.Words()[14], 0xFFFFFFFFu) << "still readable: the caller owns it";
  EXPECT_EQ(o.Call(kGetBufAndClear).Value(), 0u);
}

TEST(ImgOp, MethodsOfAnObjectWithoutARecordDoNothing) {
  // A plain ScriptObject, so no Clear runs by itself when the test ends.
  ScriptObject o(zav::ImgOpClassDescriptor());
  (void)o.Call(kClear);
  zav::ImgBuf* record = o.Record();
  o.Body()[2] = 0;  // as when the C heap had no room for the record
  uint64_t w = 2, h = 2;
  EXPECT_EQ(o.Call(kCreateImgBuf, {&w, &h}).Value(), 0u);
  EXPECT_EQ(o.Call(kGetWidth).Value(), 0u);
  EXPECT_EQ(o.Call(kGetBuf).Value(), 0u);
  o.Body()[2] = reinterpret_cast<uint64_t>(record);
  // With the record back in place, a null block shows that the CreateImgBuf call made without it
  // left the record alone.
  EXPECT_EQ(o.Call(kGetBuf).Value(), 0u);
}

}  // namespace
