// The script class V_PNG: Read, ReadFromMem and Write as a script calls
// them, with their string, block and size arguments.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "image/image.h"
#include "tests/image/image_fixtures.h"
#include "tests/image/image_test_util.h"
#include "tests/text/text_test_util.h"

namespace {

using image_test::Cell;
using image_test::PageBlock;
using image_test::ScriptObject;
using zav_test::StrVar;

// Calls the PNG script class by method number as a script would, with each argument passed as the
// address of a 64-bit cell or a StrVar. Size cells are outputs of the two reads and inputs of
// Write, and a read returns its block's address as the call's value. The numbers start at 1 and
// follow the order of the descriptor's rows, so reordering the methods there means changing them
// here.
enum PngMethod { kRead = 1, kReadFromMem = 2, kWrite = 3 };

struct Png : ScriptObject {
  Png() : ScriptObject(zav::PngClassDescriptor()) {}
};

// The length is passed explicitly because PNG data holds zero bytes, at which a string built from
// the pointer alone would end.
std::string Rgb3x2() {
  return std::string(reinterpret_cast<const char*>(image_fixtures::kRgb3x2Png),
                     sizeof image_fixtures::kRgb3x2Png);
}

TEST(PngClass, DescriptorAndStatelessObjects) {
  const zav::BinaryClassDesc* d = zav::PngClassDescriptor();
  EXPECT_STREQ(d->Name, "V_PNG");
  const char* rows[] = {"m_ptr Read string ptr int ptr int ptr",
                        "m_ptr ReadFromMem m_ptr ptr int ptr int ptr int ptr",
                        "int Write string ptr m_ptr ptr int ptr int ptr"};
  // Methods holds two entries per method, the first being the address of its signature text. Three
  // methods fill entries 0 to 5, and the 0 in entry 6 ends the list.
  for (int i = 0; i < 3; ++i) EXPECT_STREQ(reinterpret_cast<const char*>(d->Methods[2 * i]), rows[i]);
  EXPECT_EQ(d->Methods[6], 0u);
  // Taken before either object exists, so that the comparison below covers both constructions.
  const uint64_t ops = PgOpCount;
  Png a, b;
  EXPECT_EQ(a.Native(), 23u);
  EXPECT_EQ(b.Native(), 23u);
  EXPECT_EQ(PgOpCount, ops) << "creating one allocates nothing";
}

TEST(PngClass, ReadGivesTheBlockAndItsSize) {
  zav_test::TempDir dir;
  zav_test::WriteWhole(dir / "p.png", Rgb3x2());
  const std::string path = dir / "p.png";
  StrVar name(path.c_str());
  uint64_t w = 0, h = 0;
  // Two objects are interchangeable.
  for (int round = 0; round < 2; ++round) {
    Png o;
    PageBlock block(reinterpret_cast<void*>(
        o.Call(kRead, {reinterpret_cast<uint64_t*>(&name), &w, &h}).Value()));
    ASSERT_NE(block.p, nullptr);
    EXPECT_EQ(w, 3u);
    EXPECT_EQ(h, 2u);
    // The samples count up from 1 in red, green, blue order, so pixel i has red 3i + 1. Pixel 5,
    // the last of the second row, starts at 16, or 0x10, and the top byte stays 0.
    EXPECT_EQ(block.Words()[0], 0x00010203u);
    EXPECT_EQ(block.Words()[5], 0x00101112u);
  }
}

TEST(PngClass, ReadFailuresKeepTheSizeArguments) {
  zav_test::TempDir dir;
  zav_test::WriteWhole(dir / "t.png", "text, not a picture");
  const std::string path = dir / "t.png";
  StrVar unset(nullptr);
  StrVar invalid("x.png");
  // All bits set is a text word that is neither null nor a usable address, so Read has to refuse
  // it without following it.
  invalid.text = ~uint64_t{0};
  StrVar not_png(path.c_str());
  StrVar missing("/nonexistent/p.png");
  for (StrVar* name : {&unset, &invalid, &not_png, &missing}) {
    Png o;
    // Nonzero start values reveal a failed read that clears the sizes as well as one that stores
    // some.
    uint64_t w = 77, h = 88;
    const Cell c = o.Call(kRead, {reinterpret_cast<uint64_t*>(name), &w, &h});
    EXPECT_EQ(c.Value(), 0u);
    EXPECT_EQ(w, 77u);
    EXPECT_EQ(h, 88u);
  }
}

TEST(PngClass, ReadFromMemMatchesRead) {
  zav_test::TempDir dir;
  const std::string png = Rgb3x2();
  zav_test::WriteWhole(dir / "p.png", png);
  const std::string path = dir / "p.png";
  StrVar name(path.c_str());
  Png o;
  uint64_t fw = 0, fh = 0;
  PageBlock file(reinterpret_cast<void*>(o.Call(kRead, {reinterpret_cast<uint64_t*>(&name), &fw, &fh}).Value()));
  uint64_t data = reinterpret_cast<uint64_t>(png.data());
  uint64_t length = png.size();
  uint64_t mw = 0, mh = 0;
  PageBlock mem(reinterpret_cast<void*>(o.Call(kReadFromMem, {&data, &length, &mw, &mh}).Value()));
  ASSERT_NE(file.p, nullptr);
  ASSERT_NE(mem.p, nullptr);
  EXPECT_EQ(mw, fw);
  EXPECT_EQ(mh, fh);
  // 24 bytes are the 3 x 2 pixels of 4 bytes each.
  EXPECT_EQ(std::memcmp(file.p, mem.p, 24), 0);

  // The length stays valid, so the null address alone must cause the refusal.
  uint64_t null_block = 0;
  uint64_t w = 5, h = 6;
  EXPECT_EQ(o.Call(kReadFromMem, {&null_block, &length, &w, &h}).Value(), 0u);
  EXPECT_EQ(w, 5u);
  EXPECT_EQ(h, 6u);
}

TEST(PngClass, WriteAndItsRefusals) {
  zav_test::TempDir dir;
  const std::string path = dir / "out.png";
  StrVar name(path.c_str());
  // Only the last pixel has a nonzero top byte, so the comparison at the end also fails if that
  // channel is lost on the way through the file.
  const uint32_t pixels[6] = {0x00010203u, 0x00040506u, 0x00070809u, 0x000A0B0Cu, 0x000D0E0Fu, 0x80101112u};
  uint64_t block = reinterpret_cast<uint64_t>(pixels);
  Png o;
  const struct {
    const char* why;
    uint64_t block, w, h;
  } refused[] = {{"width 0", block, 0, 2}, {"height 0", block, 3, 0}, {"no block", 0, 3, 2}};
  // Each row spoils one argument. These cases must run before the successful write, because they
  // also check that a refused call creates no file.
  for (const auto& r : refused) {
    uint64_t b = r.block, w = r.w, h = r.h;
    EXPECT_EQ(o.Call(kWrite, {reinterpret_cast<uint64_t*>(&name), &b, &w, &h}).Value(), 0u) << r.why;
    EXPECT_EQ(zav_test::ReadWhole(path), "<missing>") << r.why;
  }
  StrVar unset(nullptr);
  uint64_t w = 3, h = 2;
  EXPECT_EQ(o.Call(kWrite, {reinterpret_cast<uint64_t*>(&unset), &block, &w, &h}).Value(), 0u);

  // The block and sizes are those just refused with the unset name, so the name alone made that
  // call fail.
  EXPECT_EQ(o.Call(kWrite, {reinterpret_cast<uint64_t*>(&name), &block, &w, &h}).Value(), 1u);
  uint64_t rw = 0, rh = 0;
  PageBlock back(reinterpret_cast<void*>(o.Call(kRead, {reinterpret_cast<uint64_t*>(&name), &rw, &rh}).Value()));
  ASSERT_NE(back.p, nullptr);
  EXPECT_EQ(rw, 3u);
  EXPECT_EQ(rh, 2u);
  EXPECT_EQ(std::vector<uint32_t>(back.Words(), back.Words() + 6), std::vector<uint32_t>(pixels, pixels + 6));
}

}  // namespace
