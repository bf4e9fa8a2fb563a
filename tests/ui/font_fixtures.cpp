/*
 * Builds small fonts from rectangles in memory and puts files into a temporary folder that belongs
 * to the running process. Empty sets a glyph's measures, Square adds one rectangle to it, and
 * BasicFont assembles such glyphs with a kerning table. WriteFixture turns bytes into a file,
 * going through TempDir, whose first call creates the folder.
 */
#include "tests/ui/font_fixtures.h"

#include <filesystem>
#include <random>

namespace fx {

namespace {

// A folder of its own for every test process (CTest runs the cases of one
// binary as parallel processes), removed when the process ends.
struct ProcessTempDir {
  std::filesystem::path path;
  ProcessTempDir() {
    std::random_device random;
    // Two draws fill the high and low half of a 64-bit tag, so parallel processes practically
    // never pick the same folder.
    const uint64_t tag = (uint64_t{random()} << 32) ^ random();
    path = std::filesystem::temp_directory_path() / ("zav_ui_tests_" + std::to_string(tag));
    std::filesystem::remove_all(path);
    std::filesystem::create_directories(path);
  }
  ~ProcessTempDir() {
    // The error_code overload does not throw on a failed removal; an exception leaving a
    // destructor would end the process.
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
};

}  // namespace

std::string TempDir() {
  static const ProcessTempDir dir;
  return dir.path.string() + "/";
}

std::string WriteFixture(const std::string& name, const std::vector<uint8_t>& bytes) {
  const std::string path = TempDir() + name;
  // The name may hold subfolders, which must exist before the file is written.
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  EXPECT_TRUE(ztf::WriteFile(path, bytes)) << path;
  return path;
}

ztf::Glyph Empty(uint32_t code_point, double advance, double units_per_em) {
  ztf::Glyph g;
  g.code_point = code_point;
  g.ascent = 0.8 * units_per_em;
  g.descent = -0.2 * units_per_em;
  g.units_per_em = units_per_em;
  g.advance = advance;
  return g;
}

ztf::Glyph Square(uint32_t code_point, double x0, double y0, double x1, double y1, double advance,
                  double units_per_em) {
  ztf::Glyph g = Empty(code_point, advance, units_per_em);
  ztf::AddRectangle(g, x0, y0, x1, y1);
  return g;
}

ztf::Font BasicFont(uint32_t version) {
  ztf::Font f;
  f.version = version;
  f.glyphs.push_back(Empty(' ', 3));
  f.glyphs.push_back(Square('o', 0, 0, 4, 5, 5));
  f.glyphs.push_back(Square('O', 0, 0, 6, 7, 7));
  f.glyphs.push_back(Square('H', 0, 0, 5, 7, 6));
  f.glyphs.push_back(Square('A', 0, 0, 5, 7, 6));
  f.glyphs.push_back(Square('V', 0, 0, 5, 7, 6));
  f.glyphs.push_back(Square('a', 0, 0, 4, 5, 5));
  f.glyphs.push_back(Square('b', 0, 0, 4, 7, 5));
  f.glyphs.push_back(Square('x', 0, 0, 4, 5, 5.2));
  f.glyphs.push_back(Square('y', 0, 0, 4, 5, 5.2));
  f.glyphs.push_back(Square('j', -2, -2, 2, 5, 4));
  ztf::Glyph hole = Square('#', 0, 0, 6, 6, 7);
  ztf::AddRectangle(hole, 2, 2, 4, 4);
  f.glyphs.push_back(hole);
  f.glyphs.push_back(Square(0xE9, 0, 0, 4, 5, 5));
  f.kerning = {{'A', 'V', -2}, {'a', 'b', -1}, {'x', 'y', -1}};
  return f;
}

std::string BasicFontFile() {
  // Written on the first call only; later callers in the process share the same file.
  static const std::string path = WriteFixture("basic.ztf", ztf::WriteFont(BasicFont()));
  return path;
}

}  // namespace fx
