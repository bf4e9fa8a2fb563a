#include <array>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/ui/font_fixtures.h"
#include "ui/detail/font_internal.h"
#include "ui/ui.h"

using namespace zav;

namespace {

void Put32(std::vector<uint8_t>& b, uint64_t at, uint32_t v) { std::memcpy(&b[at], &v, 4); }
void Put64(std::vector<uint8_t>& b, uint64_t at, uint64_t v) { std::memcpy(&b[at], &v, 8); }

ui_font_face* Load(const std::string& path, int64_t size = fx::kBasicSize, double em = 0,
                   int64_t weight = 400, int64_t italic = 0, int64_t stretch = 5) {
  return ui_font_load(path.c_str(), size, em, weight, italic, stretch);
}

// The basic font without its kerning table: its ranges end the file.
std::vector<uint8_t> BasicWithoutKerning() {
  ztf::Font f = fx::BasicFont();
  f.kerning.clear();
  return ztf::WriteFont(f);
}

}  // namespace

TEST(FontLoad, ShortMissingAndForeignFilesAreRefusedWithTheirMessage) {
  const std::string short_file = fx::WriteFixture("short.ztf", std::vector<uint8_t>(27, 0));
  EXPECT_EQ(fx::StderrOf([&] { EXPECT_EQ(Load(short_file), nullptr); }),
            "ui_font: ZTF file too short: " + short_file + "\n");

  const std::string missing = fx::TempDir() + "no-such-font.ztf";
  EXPECT_EQ(fx::StderrOf([&] { EXPECT_EQ(Load(missing), nullptr); }),
            "ui_font: ZTF file couldn't be opened: " + missing + "\n");

  std::vector<uint8_t> foreign = ztf::WriteFont(fx::BasicFont());
  std::memcpy(foreign.data(), "ZAVG", 4);
  const std::string foreign_file = fx::WriteFixture("foreign.ztf", foreign);
  EXPECT_EQ(fx::StderrOf([&] { EXPECT_EQ(Load(foreign_file), nullptr); }),
            "ui_font: bad signature of the ZTF file: " + foreign_file + "\n");

  // A folder opens but is no file to read: refused as one that cannot be
  // opened, before its seek end (the largest offset) is taken for a size.
  EXPECT_EQ(fx::StderrOf([&] { EXPECT_EQ(Load(fx::TempDir()), nullptr); }),
            "ui_font: ZTF file couldn't be opened: " + fx::TempDir() + "\n");
}

TEST(FontLoad, TheSmallestFontLoadsWithoutGlyphs) {
  std::vector<uint8_t> b(28, 0);
  std::memcpy(b.data(), "ZAVF", 4);
  Put32(b, 4, 1);
  Put64(b, 12, 24);  // the range count is the last word of the header: 0
  const std::string path = fx::WriteFixture("smallest.ztf", b);
  std::string err;
  ui_font_face* face = nullptr;
  err = fx::StderrOf([&] { face = Load(path); });
  ASSERT_NE(face, nullptr);
  EXPECT_EQ(err, "");
  EXPECT_EQ(face->range_count, 0u);
  EXPECT_EQ(face->kern_count, 0u);
  EXPECT_EQ(ui_font_outline(face, 'A'), nullptr);
  const ui_glyph* g = ui_font_glyph(face, 'A');
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->bitmap, nullptr);
  EXPECT_EQ(ui_font_text_width(face, "AAA", 3), 0);
  ui_font_close(face);
}

// Every offset, count and size of a file is checked against its length
// before anything in it is read.
TEST(FontLoad, DamagedFilesAreRefusedBeforeUse) {
  struct Case {
    const char* name;
    std::function<std::vector<uint8_t>()> make;
    const char* fault;
  };
  const std::vector<uint8_t> plain = BasicWithoutKerning();
  const std::vector<uint8_t> kerned = ztf::WriteFont(fx::BasicFont());
  // Offsets in the basic font: the first range (U+0020, one empty glyph) at
  // 32, its record at 44; the second range (the '#' square with a hole) at
  // 104, its record at 116, that record's first segment at 176.
  const Case cases[] = {
      {"cut-in-glyphs", [&] { return std::vector<uint8_t>(plain.begin(), plain.begin() + 200); },
       "glyph record outside the file"},
      {"cut-in-kerning", [&] { return std::vector<uint8_t>(kerned.begin(), kerned.end() - 4); },
       "kerning table outside the file"},
      {"range-table-offset", [&] { auto b = plain; Put64(b, 12, 1u << 30); return b; },
       "range table outside the file"},
      {"range-table-offset-wraps", [&] { auto b = plain; Put64(b, 12, ~uint64_t{0} - 2); return b; },
       "range table outside the file"},
      {"range-count", [&] { auto b = plain; Put32(b, 28, 0xFFFFFFFF); return b; },
       "glyph range outside the file"},
      {"block-size", [&] { auto b = plain; Put32(b, 40, 0); return b; },
       "glyph range without a size"},
      {"record-size", [&] { auto b = plain; Put32(b, 44, 0); return b; },
       "glyph record shorter than its segments"},
      {"segment-count", [&] { auto b = plain; Put32(b, 172, 0x10000000); return b; },
       "glyph record outside the file"},
      {"not-a-number", [&] { auto b = plain; Put64(b, 180, 0x7FF8000000000000ull); return b; },
       "glyph value not a number"},
      {"infinite-ascent", [&] { auto b = plain; Put64(b, 44 + 24, 0x7FF0000000000000ull); return b; },
       "glyph value not a number"},
      {"kerning-offset", [&] { auto b = kerned; Put64(b, 20, b.size() - 4); return b; },
       "kerning table outside the file"},
      {"kerning-count", [&] {
         auto b = kerned;
         uint64_t k;
         std::memcpy(&k, &b[20], 8);
         Put32(b, k, 0x40000000);
         return b;
       }, "kerning table outside the file"},
      {"pack-without-fonts", [&] { return ztf::WritePack({}, 16); }, "pack without fonts"},
      {"pack-entries", [&] {
         ztf::PackEntry e;
         e.font = fx::BasicFont();
         auto b = ztf::WritePack({e});
         Put32(b, 8, 1000);
         return b;
       }, "pack entries outside the file"},
      {"pack-font-offset", [&] {
         ztf::PackEntry e;
         e.font = fx::BasicFont();
         auto b = ztf::WritePack({e});
         Put64(b, 16 + 16, b.size() - 10);
         return b;
       }, "font outside the file"},
  };
  for (const Case& c : cases) {
    const std::string path = fx::WriteFixture(std::string("damaged-") + c.name + ".ztf", c.make());
    const std::string err = fx::StderrOf([&] { EXPECT_EQ(Load(path), nullptr) << c.name; });
    EXPECT_EQ(err, std::string("ui_font: ZTF file damaged: ") + c.fault + ": " + path + "\n")
        << c.name;
  }
  // The undamaged originals load.
  for (const auto* bytes : {&plain, &kerned}) {
    ui_font_face* face = Load(fx::WriteFixture("undamaged.ztf", *bytes));
    ASSERT_NE(face, nullptr);
    ui_font_close(face);
  }
}

namespace {

// A pack whose fonts tell themselves apart by the advance of their 'o'.
std::string StylePack(const std::vector<std::array<int32_t, 3>>& styles, const std::string& name) {
  std::vector<ztf::PackEntry> entries;
  for (size_t i = 0; i < styles.size(); ++i) {
    ztf::PackEntry e;
    e.weight = styles[i][0];
    e.italic = styles[i][1];
    e.stretch = styles[i][2];
    e.font.glyphs.push_back(fx::Square('o', 0, 0, 4, 5, 10 + static_cast<double>(i)));
    entries.push_back(e);
  }
  return fx::WriteFixture(name, ztf::WritePack(entries, 7));
}

int ChosenEntry(const std::string& pack, int64_t weight, int64_t italic, int64_t stretch) {
  ui_font_face* face = ui_font_load(pack.c_str(), fx::kBasicSize, 0, weight, italic, stretch);
  if (face == nullptr) return -1;
  const int chosen = static_cast<int>(ui_font_advance(face, 'o')) - 10;
  ui_font_close(face);
  return chosen;
}

}  // namespace

TEST(FontLoad, APackGivesTheEntryNearestTheWantedStyle) {
  // Ties go to the first entry.
  EXPECT_EQ(ChosenEntry(StylePack({{400, 0, 5}, {400, 0, 5}}, "tie.ztf"), 400, 0, 5), 0);
  // Bold upright (score 300) beats regular italic (score 1000).
  const std::string styles = StylePack({{400, 1, 5}, {700, 0, 5}, {400, 0, 3}}, "styles.ztf");
  EXPECT_EQ(ChosenEntry(styles, 400, 0, 4), 2);
  EXPECT_EQ(ChosenEntry(styles, 400, 0, 5), 2);   // stretch off by 2: score 20
  EXPECT_EQ(ChosenEntry(styles, 650, 0, 5), 1);
  EXPECT_EQ(ChosenEntry(styles, 400, 1, 5), 0);
  // The size is no part of the choice.
  ui_font_face* big = ui_font_load(styles.c_str(), 40, 0, 700, 0, 5);
  ASSERT_NE(big, nullptr);
  EXPECT_NEAR(ui_font_advance(big, 'o'), 11 * 39 / 10.0, 1e-9);
  ui_font_close(big);
}

TEST(FontLoad, OpensShareOneLoadedFontThatOutlivesItsHandles) {
  const std::string path = fx::WriteFixture("shared.ztf", ztf::WriteFont(fx::BasicFont()));
  ui_font_face* a = ui_font_open(path.c_str(), fx::kBasicSize, 0, 400, 0, 5);
  ui_font_face* b = ui_font_open(path.c_str(), fx::kBasicSize, 0, 400, 0, 5);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_NE(a, b);
  ASSERT_EQ(a->loaded, b->loaded);
  ui_font_loaded* rec = a->loaded;
  EXPECT_EQ(a->glyphs, b->glyphs);
  EXPECT_EQ(a->file_data, b->file_data);
  EXPECT_EQ(rec->ref_count, 2);
  EXPECT_EQ(a->tab_size, 4);
  EXPECT_TRUE(ui_font_is_handle(a));
  ui_font_close(a);
  ui_font_close(b);
  EXPECT_FALSE(ui_font_is_handle(a));
  EXPECT_EQ(rec->ref_count, 0);
  ui_font_face* c = ui_font_open(path.c_str(), fx::kBasicSize, 0, 400, 0, 5);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->loaded, rec);
  EXPECT_EQ(rec->ref_count, 1);
  // Another size, em size or style is another loaded font.
  ui_font_face* d = ui_font_open(path.c_str(), fx::kBasicSize, 9.5, 400, 0, 5);
  ui_font_face* e = ui_font_open(path.c_str(), fx::kBasicSize, 0, 700, 0, 5);
  ASSERT_NE(d, nullptr);
  ASSERT_NE(e, nullptr);
  EXPECT_NE(d->loaded, rec);
  EXPECT_NE(e->loaded, rec);
  EXPECT_EQ(d->em_size, 9.5);
  ui_font_close(c);
  ui_font_close(d);
  ui_font_close(e);
  // A path that cannot be loaded adds no record.
  const ui_font_loaded* newest = ui_detail::Engine().loaded;
  const std::string missing = fx::TempDir() + "missing.ztf";
  fx::StderrOf([&] { EXPECT_EQ(ui_font_open(missing.c_str(), 11, 0, 400, 0, 5), nullptr); });
  EXPECT_EQ(ui_font_open(nullptr, 11, 0, 400, 0, 5), nullptr);
  EXPECT_EQ(ui_detail::Engine().loaded, newest);
}

TEST(FontLoad, KerningOfVersion2IsPixelsAndOfVersion3FontUnitsScaledAtLoad) {
  ztf::Font v2 = fx::BasicFont(2);
  ui_font_face* f2 = Load(fx::WriteFixture("kern2.ztf", ztf::WriteFont(v2)), 21);
  ASSERT_NE(f2, nullptr);
  EXPECT_EQ(ui_font_kerning(f2, 'A', 'V'), -2);
  ui_font_close(f2);

  ztf::Font v3;
  v3.version = 3;
  v3.glyphs.push_back(fx::Square('o', 0, 0, 1000, 1100, 1200, 2048));
  v3.glyphs.push_back(fx::Square('A', 0, 0, 1300, 1456, 1300, 2048));
  v3.glyphs.push_back(fx::Square('V', 0, 0, 1300, 1456, 1300, 2048));
  v3.kerning = {{'A', 'V', -150}, {'V', 'A', 150}, {'A', 'A', -2048}};
  ui_font_face* f3 = Load(fx::WriteFixture("kern3.ztf", ztf::WriteFont(v3)), 16);  // em 15
  ASSERT_NE(f3, nullptr);
  EXPECT_EQ(ui_font_kerning(f3, 'A', 'V'), -1);  // -1.0986 rounds half away from zero
  EXPECT_EQ(ui_font_kerning(f3, 'V', 'A'), 1);
  EXPECT_EQ(ui_font_kerning(f3, 'A', 'A'), -15);
  EXPECT_EQ(ui_font_kerning(f3, 'V', 'V'), 0);
  EXPECT_EQ(ui_font_kerning(f3, 0, 'V'), 0);
  ui_font_close(f3);

  // Without "o" and "H" a version 3 font has no kerning.
  ztf::Font bare;
  bare.glyphs.push_back(fx::Square('A', 0, 0, 5, 7, 6));
  bare.glyphs.push_back(fx::Square('V', 0, 0, 5, 7, 6));
  bare.kerning = {{'A', 'V', -3}};
  ui_font_face* fb = Load(fx::WriteFixture("kern-bare.ztf", ztf::WriteFont(bare)));
  ASSERT_NE(fb, nullptr);
  EXPECT_EQ(fb->kern_count, 0u);
  EXPECT_EQ(ui_font_kerning(fb, 'A', 'V'), 0);
  ui_font_close(fb);
}

TEST(FontLoad, AsciiRecordsArePreparedAtLoad) {
  ui_font_face* face = Load(fx::BasicFontFile());
  ASSERT_NE(face, nullptr);
  // Glyphs with segments carry their box and advance but are drawn later.
  const ui_glyph& o = face->glyphs['o'];
  EXPECT_EQ(o.ready, 0u);
  EXPECT_EQ(o.bitmap, nullptr);
  EXPECT_EQ(o.width, 5);
  EXPECT_EQ(o.shift, 0);
  EXPECT_DOUBLE_EQ(o.advance, 5.0);
  const ui_glyph& j = face->glyphs['j'];
  EXPECT_EQ(j.shift, 2);
  EXPECT_EQ(j.width, 6);  // 4 wide plus one column, raised to advance + shift
  // Empty and missing ASCII glyphs are ready, with the space's measures.
  const ui_glyph& sp = face->glyphs[' '];
  EXPECT_EQ(sp.ready, 1u);
  EXPECT_EQ(sp.width, 3);
  EXPECT_DOUBLE_EQ(sp.advance, 3.0);
  const ui_glyph& z = face->glyphs['z'];
  EXPECT_EQ(z.ready, 1u);
  EXPECT_EQ(z.width, 3);
  EXPECT_DOUBLE_EQ(z.advance, 3.0);
  EXPECT_EQ(face->widest_ascii, 7);  // 'O' and '#': 6 wide plus one column
  ui_font_close(face);
}

TEST(FontLoad, FieldsReadLittleEndianAtAnyAlignment) {
  const uint8_t b[17] = {0xFF, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08,
                         0, 0, 0, 0, 0, 0, 0xF0, 0x3F};
  EXPECT_EQ(ui_rd_u32(b, 1), 0x04030201u);
  EXPECT_EQ(ui_rd_u64(b, 1), 0x0807060504030201ull);
  EXPECT_EQ(ui_rd_f64(b, 9), 1.0);
}
