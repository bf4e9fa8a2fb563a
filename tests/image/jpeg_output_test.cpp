// The JPEG decoder's output stage: upsampling rows, the schedule of
// source rows, and the colour models, seen in the pixels.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "image/decoders/jpeg_decoder.h"
#include "tests/image/jpeg_test_util.h"

namespace {

using jpeg_test::BitWriter;
using jpeg_test::Decode;
using jpeg_test::JpegStream;
using jpeg_test::Stages;
using namespace zav::image_detail;

// Rows near and far as the planes of a record, a line buffer for one
// component of width out_width.
struct Rows {
  Stages s;
  Rows(const std::vector<int>& near, const std::vector<int>& far, int64_t out_width) {
    s.d.planes_size = static_cast<int64_t>(near.size() + far.size());
    s.d.planes = Stages::Alloc<uint8_t>(s.d.planes_size);
    for (size_t i = 0; i < near.size(); ++i) s.d.planes[i] = static_cast<uint8_t>(near[i]);
    for (size_t i = 0; i < far.size(); ++i) s.d.planes[near.size() + i] = static_cast<uint8_t>(far[i]);
    s.d.line_stride = out_width + 3;
    s.d.lines = Stages::Alloc<uint8_t>(s.d.line_stride);
  }
  std::vector<int> Resample(int64_t src_width, int64_t h, int64_t v, int64_t lower_is_near, int64_t count) {
    const int64_t far = src_width;
    JpgResampleRow(&s.d, 0, 0, far, src_width, h, v, lower_is_near);
    return std::vector<int>(s.d.lines, s.d.lines + count);
  }
};

TEST(JpegUpsampling, Rows) {
  struct Case {
    const char* name;
    std::vector<int> near;
    std::vector<int> far;
    int64_t h;
    int64_t v;
    int64_t lower_is_near;
    std::vector<int> out;
  } cases[] = {
      {"copy", {9, 8, 7}, {0, 0, 0}, 1, 1, 1, {9, 8, 7}},
      {"horizontal", {100, 200, 100}, {0, 0, 0}, 2, 1, 1, {100, 125, 175, 175, 125, 100}},
      {"both", {100, 200, 100}, {0, 0, 0}, 2, 2, 1, {75, 94, 131, 131, 94, 75}},
      {"both, equal rows", {100, 200, 100}, {100, 200, 100}, 2, 2, 0, {100, 125, 175, 175, 125, 100}},
      {"vertical, upper near", {10}, {12}, 1, 2, 0, {11}},
      {"vertical, lower near", {10}, {12}, 1, 2, 1, {10}},
      {"short row, horizontal", {50, 60}, {0, 0}, 2, 1, 1, {50, 50, 60, 60}},
      {"short row, both", {50, 60}, {0, 0}, 2, 2, 0, {50, 50, 60, 60}},
      {"factor 4", {1, 2}, {9, 9}, 4, 1, 1, {1, 1, 1, 1, 2, 2, 2, 2}},
      {"factor 2 by 4", {1, 2, 3}, {9, 9, 9}, 2, 4, 1, {1, 1, 2, 2, 3, 3}},
      {"factor 1 by 3", {4, 5}, {9, 9}, 1, 3, 0, {4, 5}},
  };
  for (bool wide : {true, false}) {
    JpgUseWideVectors(wide);
    for (const Case& c : cases) {
      const int64_t w = static_cast<int64_t>(c.near.size());
      Rows rows(c.near, c.far, static_cast<int64_t>(c.out.size()));
      EXPECT_EQ(rows.Resample(w, c.h, c.v, c.lower_is_near, static_cast<int64_t>(c.out.size())), c.out)
          << c.name << (wide ? " (wide)" : "");
    }
  }
  JpgUseWideVectors(true);
}

TEST(JpegUpsampling, LongRowsAgreeBetweenTheTwoPaths) {
  std::vector<int> near;
  std::vector<int> far;
  for (int i = 0; i < 203; ++i) {
    near.push_back((i * 37 + 11) % 256);
    far.push_back((i * 91 + 5) % 256);
  }
  for (int64_t h : {1, 2}) {
    for (int64_t v : {1, 2}) {
      for (int64_t lower : {0, 1}) {
        std::vector<int> outs[2];
        for (int wide = 0; wide < 2; ++wide) {
          JpgUseWideVectors(wide == 1);
          Rows rows(near, far, 203 * h);
          outs[wide] = rows.Resample(203, h, v, lower, 203 * h);
        }
        EXPECT_EQ(outs[0], outs[1]) << h << "x" << v;
        // The filters' definitions, sample by sample.
        if (h == 2 && v == 1) {
          EXPECT_EQ(outs[0][2 * 100], (3 * near[100] + near[99] + 1) >> 2);
          EXPECT_EQ(outs[0][2 * 100 + 1], (3 * near[100] + near[101] + 2) >> 2);
        }
        if (h == 2 && v == 2) {
          const int c99 = 3 * near[99] + far[99];
          const int c100 = 3 * near[100] + far[100];
          const int c101 = 3 * near[101] + far[101];
          EXPECT_EQ(outs[0][200], (3 * c100 + c99 + 8) >> 4);
          EXPECT_EQ(outs[0][201], (3 * c100 + c101 + 7) >> 4);
        }
      }
    }
  }
  JpgUseWideVectors(true);
}

// Samples of a flat block: the DC difference for sample value v (q 1).
int DcFor(int v) { return 8 * (v - 128); }

// A 3-component 8 x 8 image whose components are flat at the given
// samples, with the component ids and segments given.
jpeg_test::Outcome FlatColour(int c0, int c1, int c2, std::vector<int> ids, const std::vector<int>& app) {
  JpegStream s;
  s.Soi();
  for (int v : app) s.Raw({v});
  s.Tables().Sof(0xC0, 8, 8, {{ids[0], 1, 1, 0}, {ids[1], 1, 1, 0}, {ids[2], 1, 1, 0}});
  s.Sos({{ids[0], 0, 0}, {ids[1], 0, 0}, {ids[2], 0, 0}});
  s.Raw(BitWriter().Dc(DcFor(c0)).Eob().Dc(DcFor(c1)).Eob().Dc(DcFor(c2)).Eob().Flush()).Eoi();
  return Decode(s.bytes);
}

const std::vector<int> kJfif = {0xFF, 0xE0, 0, 16, 'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0};
const std::vector<int> kAdobe0 = {0xFF, 0xEE, 0, 14, 'A', 'd', 'o', 'b', 'e', 0, 100, 0, 0, 0, 0, 0};
const std::vector<int> kAdobe1 = {0xFF, 0xEE, 0, 14, 'A', 'd', 'o', 'b', 'e', 0, 100, 0, 0, 0, 0, 1};

TEST(JpegColour, YCbCrConversion) {
  struct Case {
    int y, cb, cr;
    uint32_t pixel;
  } cases[] = {
      {128, 128, 128, 0x808080},
      {0, 128, 255, 0xB20000},   // 178, 0, 0
      {255, 0, 0, 0x4CFF1C},     // 76, 255, 28
      {76, 85, 255, 0xFE0000},   // 254, 0, 0
  };
  for (bool wide : {true, false}) {
    JpgUseWideVectors(wide);
    for (const Case& c : cases) {
      const jpeg_test::Outcome o = FlatColour(c.y, c.cb, c.cr, {1, 2, 3}, kJfif);
      ASSERT_TRUE(o.ok) << o.failure;
      for (uint32_t px : o.pixels) ASSERT_EQ(px, c.pixel) << c.y << "," << c.cb << "," << c.cr;
    }
  }
  JpgUseWideVectors(true);
}

TEST(JpegColour, ModelsChosenByIdsAndSegments) {
  struct Case {
    const char* name;
    std::vector<int> ids;
    std::vector<int> app;
    bool rgb;
  } cases[] = {
      {"ids R G B", {82, 71, 66}, {}, true},
      {"ids R G B with JFIF", {82, 71, 66}, kJfif, true},
      {"Adobe 0 without JFIF", {1, 2, 3}, kAdobe0, true},
      {"Adobe 0 with JFIF", {1, 2, 3}, [] {
         std::vector<int> both = kJfif;
         both.insert(both.end(), kAdobe0.begin(), kAdobe0.end());
         return both;
       }(), false},
      {"Adobe 1", {1, 2, 3}, kAdobe1, false},
      {"JFIF, ids 1 2 3", {1, 2, 3}, kJfif, false},
      {"no segment", {1, 2, 3}, {}, false},
  };
  for (const Case& c : cases) {
    const jpeg_test::Outcome o = FlatColour(0, 128, 255, c.ids, c.app);
    ASSERT_TRUE(o.ok) << c.name << ": " << o.failure;
    EXPECT_EQ(o.At(3, 3), c.rgb ? 0x0080FFu : 0xB20000u) << c.name;
  }
}

TEST(JpegColour, GreyIsOpaqueGrey) {
  const jpeg_test::Outcome o = Decode(jpeg_test::GreyDcImage(8, 8, {DcFor(64)}).bytes);
  ASSERT_TRUE(o.ok) << o.failure;
  for (uint32_t px : o.pixels) ASSERT_EQ(px, 0x404040u);
}

// Rows of a component half as high as the image: each source row is near
// for two output rows, paired with the row above for the first and the
// row below for the second; the edges use their own row. Seen through the
// RGB model, where G is the second component's upsampled sample.
TEST(JpegColour, RowScheduleOfHalvedComponents) {
  // 8 x 6: component 0 at 1 x 2, components 1 and 2 at 1 x 1 (3 rows).
  // Component 1's rows 0, 1, 2 hold 0, 40, 80: its single block has a DC
  // and a vertical ramp is hard to write, so the test sets the planes.
  JpegStream s;
  s.Soi().Tables().Sof(0xC0, 8, 6, {{82, 1, 2, 0}, {71, 1, 1, 0}, {66, 1, 1, 0}});
  Stages st(s.bytes);
  ASSERT_TRUE(st.ThroughFrame()) << st.Failure();
  const JpgComponent& g = st.d.comps[1];
  EXPECT_EQ(g.comp_h, 3);
  for (int r = 0; r < 3; ++r) {
    for (int x = 0; x < 8; ++x) st.d.planes[g.plane_off + r * g.plane_w + x] = static_cast<uint8_t>(40 * r);
  }
  ASSERT_EQ(JpgAssembleImage(&st.d), 1);
  const int expected[6] = {0, 10, 30, 50, 70, 80};  // (0,0) (0,1) (1,0) (1,2) (2,1) (2,2)
  for (int y = 0; y < 6; ++y) EXPECT_EQ((st.d.pixels[y * 8 + 5] >> 8) & 0xFF, static_cast<uint32_t>(expected[y])) << y;
}

}  // namespace
