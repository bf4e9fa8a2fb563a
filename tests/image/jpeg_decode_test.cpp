// The JPEG decoder as its callers see it: files of an independent encoder
// against an independent decoder, the entry's contract, the marker loop's
// failures, and damaged streams.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "image/decoders/jpeg_decoder.h"
#include "image/image.h"
#include "memory/memory.h"
#include "platform/platform.h"
#include "tests/image/jpeg_test_util.h"

namespace {

using jpeg_test::BitWriter;
using jpeg_test::Decode;
using jpeg_test::Fixture;
using jpeg_test::JpegStream;
using jpeg_test::Outcome;

// Every failure text of the decoder.
const std::set<std::string> kFailureTexts = {
    "outofmem", "no SOI", "unsupported JPEG process", "no SOF", "bad DNL len", "bad DNL height", "no scan",
    "truncated", "bad SOF len", "only 8-bit", "no header height", "0 width", "too large", "too many pixels",
    "unsupported component count", "bad H", "bad V", "bad TQ", "bad SOS component count", "bad SOS len",
    "bad SOS component id", "bad DC huff", "bad AC huff", "bad SOS", "missing DQT", "missing DHT",
    "expected marker", "bad DRI len", "bad DQT type", "bad DQT table", "bad DQT len", "bad DHT header",
    "bad DHT len", "bad APP/COM len", "unknown marker", "bad huffman count", "bad code lengths",
    "bad huffman code", "can't merge dc and ac", "bad delta", "block out of range",
};

// One file with its reference picture. The converted flag is handed to the comparison, and is
// false for the grey files and for rgb.jpg.
struct FixtureCase {
  const char* jpeg;
  const char* reference;
  bool converted;  // YCbCr samples
};

// Made by cjpeg in each coding mode, with what djpeg decodes from them
// (data/make_jpeg_fixtures.sh).
TEST(JpegFiles, DecodeCloseToAnIndependentDecoder) {
  const FixtureCase cases[] = {
      {"b420.jpg", "b420.ppm", true},   {"b444.jpg", "b444.ppm", true},
      {"b422.jpg", "b422.ppm", true},   {"b440.jpg", "b440.ppm", true},
      {"grey.jpg", "grey.pgm", false},  {"q100.jpg", "q100.ppm", true},
      {"rgb.jpg", "rgb.ppm", false},    {"rst.jpg", "rst.ppm", true},
      {"p420.jpg", "p420.ppm", true},   {"p444.jpg", "p444.ppm", true},
      {"pgrey.jpg", "pgrey.pgm", false}, {"prst.jpg", "prst.ppm", true},
      {"small420.jpg", "small420.ppm", true},
  };
  for (const FixtureCase& c : cases) {
    const std::vector<uint8_t> bytes = jpeg_test::ReadBytes(Fixture(c.jpeg));
    // Checked first, so that a fixture that cannot be read is not taken for a decoder failure.
    ASSERT_FALSE(bytes.empty()) << c.jpeg;
    const Outcome o = Decode(bytes);
    // The comparison below needs pixels, so a failed decode ends the test here with the decoder's
    // own text.
    ASSERT_TRUE(o.ok) << c.jpeg << ": " << o.failure;
    const jpeg_test::Pnm ref = jpeg_test::ReadPnm(Fixture(c.reference));
    jpeg_test::ExpectCloseToReference(o, ref, c.converted, c.jpeg);
  }
}

// These files must all decode: the tests below take their pixels as expected values or damage
// their bytes. That is why arith.jpg, which the decoder refuses, is not in the list.
const char* const kFixtures[] = {"b420.jpg", "b444.jpg", "b422.jpg", "b440.jpg", "grey.jpg", "q100.jpg", "rgb.jpg",
                                 "rst.jpg",  "p420.jpg", "p444.jpg", "pgrey.jpg", "prst.jpg", "small420.jpg"};

// The 256-bit paths (inverse DCT, upsampling, conversion) give the same
// pixels as the portable ones.
TEST(JpegFiles, WideAndPortablePathsDecodeAlike) {
  for (const char* name : kFixtures) {
    const std::vector<uint8_t> bytes = jpeg_test::ReadBytes(Fixture(name));
    // The switch takes no decoder, so it governs the decodes that follow it. Each round sets it to
    // true last, and the tests that run after this one find it so.
    zav::image_detail::JpgUseWideVectors(false);
    const Outcome portable = Decode(bytes);
    zav::image_detail::JpgUseWideVectors(true);
    const Outcome wide = Decode(bytes);
    ASSERT_TRUE(portable.ok && wide.ok) << name;
    // The match must be exact, with no tolerance as against the reference pictures. Comparing
    // inside EXPECT_TRUE keeps a mismatch from printing both pixel arrays.
    EXPECT_TRUE(portable.pixels == wide.pixels) << name;
  }
}

// ---- The entry ------------------------------------------------------------------------

TEST(JpegDecode, EntryContract) {
  const std::string path = Fixture("b420.jpg");
  const std::vector<uint8_t> bytes = jpeg_test::ReadBytes(path);
  // Two values that the picture does not have (it is 37 x 29), so that a write by a failing call
  // would show.
  int64_t w = 11;
  int64_t h = 12;
  (void)PgMemoryFree(PgMemoryAlloc(1));  // the allocator set up before counting
  // The count is compared after the two calls without a source, to show that they return before
  // asking the allocator for anything.
  const uint64_t ops = PgOpCount;
  EXPECT_EQ(zav::JpgDecode(nullptr, nullptr, 0, &w, &h), nullptr);
  // A length of 0 counts as no source even though the pointer is valid.
  EXPECT_EQ(zav::JpgDecode(nullptr, bytes.data(), 0, &w, &h), nullptr);
  EXPECT_EQ(PgOpCount, ops) << "no source allocates nothing";
  EXPECT_EQ(zav::JpgDecode("/nonexistent/a.jpg", nullptr, 0, &w, &h), nullptr);
  // The first 300 bytes serve twice: as data that must fail by itself, and below as data that must
  // be ignored when a path comes with it.
  const std::vector<uint8_t> broken(bytes.begin(), bytes.begin() + 300);
  EXPECT_EQ(zav::JpgDecode(nullptr, broken.data(), broken.size(), &w, &h), nullptr);
  EXPECT_EQ(w, 11) << "a failure writes neither size";
  EXPECT_EQ(h, 12);

  uint32_t* from_memory = zav::JpgDecode(nullptr, bytes.data(), bytes.size(), &w, &h);
  ASSERT_NE(from_memory, nullptr);
  // Neither side is a multiple of 8: 37 is 4 blocks and 5 pixels, 29 is 3 blocks and 5 pixels. The
  // size reported is that of the picture, not of the blocks that cover it.
  EXPECT_EQ(w, 37);
  EXPECT_EQ(h, 29);
  int64_t fw = 0;
  int64_t fh = 0;
  // A path wins over the data given with it.
  uint32_t* from_file = zav::JpgDecode(path.c_str(), broken.data(), broken.size(), &fw, &fh);
  ASSERT_NE(from_file, nullptr);
  EXPECT_EQ(fw, 37);
  EXPECT_EQ(fh, 29);
  // Both results are packed without row padding, so 37 * 29 pixels of 4 bytes, 4292 bytes, cover
  // the whole picture.
  EXPECT_EQ(std::memcmp(from_memory, from_file, 37 * 29 * 4), 0);
  // The top byte of a pixel is 0 where it is opaque, not 255.
  for (int64_t i = 0; i < w * h; ++i) ASSERT_EQ(from_memory[i] >> 24, 0u) << "every pixel opaque";
  // The caller owns the returned pixels and gives them back with PgMemoryFree; a result of 1
  // confirms that the block was freed.
  EXPECT_EQ(PgMemoryFree(from_memory), 1) << "a page block";
  EXPECT_EQ(PgMemoryFree(from_file), 1);
}

TEST(JpegDecode, ArithmeticCodingIsRefused) {
  const Outcome o = Decode(jpeg_test::ReadBytes(Fixture("arith.jpg")));
  EXPECT_FALSE(o.ok);
  EXPECT_EQ(o.failure, "unsupported JPEG process");
}

// ---- The marker loop --------------------------------------------------------------------

std::vector<uint8_t> OneBlock() { return BitWriter().Dc(0).Eob().Flush(); }

// Most cases are a sound stream of one 8 x 8 grey block with one thing changed, so the expected
// text belongs to that change. A new case should keep to this, since the decoder reports a single
// failure.
TEST(JpegDecode, MarkerLoop) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    const char* failure;  // null: decodes
  };
  auto stream = [] { return JpegStream(); };
  // Where a stream goes wrong decides the text. Stray bytes pass after a table but not after SOI
  // or after the frame. A stream that stops before its frame gives "no SOF" if it ends among stray
  // bytes and "truncated" if it ends right behind a segment. Markers 200 and 204 are 0xC8 and
  // 0xCC: they lie among the SOF codes, yet count as unknown markers and not as an unsupported
  // process.
  std::vector<Case> cases = {
      {"no marker first", stream().Raw({0x00}).Soi().Tables().Grey(8, 8).Sos({{1, 0, 0}}).Raw(OneBlock()).Eoi().bytes,
       "no SOI"},
      {"EOI first", stream().Eoi().bytes, "no SOI"},
      {"fill before SOI", stream().Raw({0xFF}).Soi().Tables().Grey(8, 8).Sos({{1, 0, 0}}).Raw(OneBlock()).Eoi().bytes,
       nullptr},
      {"stray bytes after a table", stream().Soi().Tables().Raw({1, 2, 3}).Grey(8, 8).Sos({{1, 0, 0}}).Raw(OneBlock()).Eoi().bytes,
       nullptr},
      {"stray byte after SOI", stream().Soi().Raw({7}).Tables().Grey(8, 8).Sos({{1, 0, 0}}).Raw(OneBlock()).Eoi().bytes,
       "expected marker"},
      {"stray byte after the frame", stream().Soi().Tables().Grey(8, 8).Raw({7}).Sos({{1, 0, 0}}).Raw(OneBlock()).Eoi().bytes,
       "expected marker"},
      {"SOF3", stream().Soi().Tables().Grey(8, 8, 0xC3).bytes, "unsupported JPEG process"},
      {"SOF9", stream().Soi().Tables().Grey(8, 8, 0xC9).bytes, "unsupported JPEG process"},
      {"SOF15", stream().Soi().Tables().Grey(8, 8, 0xCF).bytes, "unsupported JPEG process"},
      {"JPG", stream().Soi().Marker(200).U16(2).bytes, "unknown marker"},
      {"DAC", stream().Soi().Marker(204).U16(2).bytes, "unknown marker"},
      {"ends among stray bytes", stream().Soi().Tables().Raw({1, 2}).bytes, "no SOF"},
      {"ends inside a segment", stream().Soi().Marker(0xDB).U16(67).Raw({0, 1, 1}).bytes, "truncated"},
      {"ends after a segment", stream().Soi().Tables().bytes, "truncated"},
      {"no EOI after the scan", stream().Soi().Tables().Grey(8, 8).Sos({{1, 0, 0}}).Raw(OneBlock()).bytes, "truncated"},
      {"restart marker after the scan",
       stream().Soi().Tables().Grey(8, 8).Sos({{1, 0, 0}}).Raw(OneBlock()).Marker(0xD3).Eoi().bytes, nullptr},
      {"junk after the scan",
       stream().Soi().Tables().Grey(8, 8).Sos({{1, 0, 0}}).Raw(OneBlock()).Raw({0x12, 0xFF, 0x00, 0x34}).Eoi().bytes,
       nullptr},
      {"no scan", stream().Soi().Tables().Grey(8, 8).Eoi().bytes, "no scan"},
      {"DNL of the height",
       stream().Soi().Tables().Grey(8, 8).Sos({{1, 0, 0}}).Raw(OneBlock()).Marker(0xDC).U16(4).U16(8).Eoi().bytes, nullptr},
      {"DNL of another height",
       stream().Soi().Tables().Grey(8, 8).Sos({{1, 0, 0}}).Raw(OneBlock()).Marker(0xDC).U16(4).U16(9).Eoi().bytes,
       "bad DNL height"},
      {"DNL length", stream().Soi().Tables().Grey(8, 8).Sos({{1, 0, 0}}).Raw(OneBlock()).Marker(0xDC).U16(5).U16(8).Eoi().bytes,
       "bad DNL len"},
      {"tables between scans",
       stream().Soi().Tables().Grey(8, 8, 0xC2).Sos({{1, 0, 0}}, 0, 0).Raw(BitWriter().Dc(0).Flush()).Dqt(0, 2).AcTable()
           .Sos({{1, 0, 0}}, 1, 63).Raw(BitWriter().Eob().Flush()).Eoi().bytes, nullptr},
      {"extended sequential", stream().Soi().Tables().Grey(8, 8, 0xC1).Sos({{1, 0, 0}}).Raw(OneBlock()).Eoi().bytes, nullptr},
      {"progressive without its DQT",
       stream().Soi().DcTable().Grey(8, 8, 0xC2).Sos({{1, 0, 0}}, 0, 0).Raw(BitWriter().Dc(0).Flush()).Eoi().bytes,
       "missing DQT"},
  };
  for (const Case& c : cases) {
    const Outcome o = Decode(c.bytes);
    if (c.failure == nullptr) {
      EXPECT_TRUE(o.ok) << c.name << ": " << o.failure;
      // A successful decode must also leave no failure text behind, not even one recorded on the
      // way.
      EXPECT_EQ(o.failure, "") << c.name;
    } else {
      EXPECT_FALSE(o.ok) << c.name;
      EXPECT_EQ(o.failure, c.failure) << c.name;
    }
  }
}

// ---- Damaged streams --------------------------------------------------------------------

// Bytes placed against an inaccessible page, so that a read past their
// end faults.
class GuardedBytes {
 public:
  // The bytes are pushed to the end of the mapping so that the one after the last lies on the
  // guard page. For 5000 bytes there are 3 data pages, the guard starts at 12288 and the data at
  // 12288 - 5000 = 7288.
  explicit GuardedBytes(const std::vector<uint8_t>& bytes) {
    const uint64_t page = 4096;
    // Rounded up to whole pages, plus one: even an empty input then has a page in front of the
    // guard, and its data pointer is the start of the guard.
    data_pages_ = (bytes.size() + page - 1) / page + 1;
    length_ = (data_pages_ + 1) * page;
    base_ = platform_page_map(length_);
    // EXPECT and not ASSERT, because ASSERT returns from the function and gtest does not allow
    // that in a constructor.
    EXPECT_NE(base_, 0u);
    // Protection 0 takes away all access, for reads as well as writes. The copy below ends just
    // short of this page.
    EXPECT_EQ(platform_page_protect(base_ + data_pages_ * page, page, 0), 0);
    data_ = reinterpret_cast<uint8_t*>(base_ + data_pages_ * page - bytes.size());
    std::memcpy(data_, bytes.data(), bytes.size());
    size_ = bytes.size();
  }
  // The mapping is released as one piece, guard page included.
  ~GuardedBytes() { (void)platform_page_unmap(base_, length_); }
  // A copy would unmap the same range a second time, so there is none.
  GuardedBytes(const GuardedBytes&) = delete;
  GuardedBytes& operator=(const GuardedBytes&) = delete;
  const uint8_t* data() const { return data_; }
  int64_t size() const { return static_cast<int64_t>(size_); }

 private:
  uint64_t base_ = 0;
  uint64_t length_ = 0;
  uint64_t data_pages_ = 0;
  uint8_t* data_ = nullptr;
  size_t size_ = 0;
};

// Every cut of every fixture fails (the decoder does not succeed on data
// that simply stops), with one of its texts, and reads nothing past the
// cut.
TEST(JpegDamaged, TruncatedFilesFailWithinTheirBytes) {
  for (const char* name : kFixtures) {
    const std::vector<uint8_t> bytes = jpeg_test::ReadBytes(Fixture(name));
    ASSERT_FALSE(bytes.empty()) << name;
    int64_t truncated = 0;
    // Every length from 1 to one byte short of the file is tried. Length 0 is left out because the
    // entry treats it as no source.
    for (size_t cut = 1; cut < bytes.size(); ++cut) {
      // Each cut gets a mapping of its own, so the guard page stands directly behind the last byte
      // that was kept, wherever the cut falls.
      const GuardedBytes part(std::vector<uint8_t>(bytes.begin(), bytes.begin() + static_cast<long>(cut)));
      const Outcome o = Decode(part.data(), part.size());
      ASSERT_FALSE(o.ok) << name << " cut at " << cut;
      // A text that is not in kFailureTexts fails here, so a new failure message in the decoder
      // must be added to that set.
      ASSERT_TRUE(kFailureTexts.count(o.failure) == 1) << name << " cut at " << cut << ": " << o.failure;
      truncated += o.failure == "truncated" ? 1 : 0;
    }
    // More than half is required: a file of 1000 bytes has 999 cuts, of which at least 501 must
    // say "truncated". The others may fail with another text.
    EXPECT_GT(truncated * 2, static_cast<int64_t>(bytes.size())) << name << ": most cuts are reported as truncated";
  }
}

// Bytes changed at random: any outcome but a fault or a read past the
// end; a failure carries one of the decoder's texts.
TEST(JpegDamaged, CorruptedFilesNeverReadPastTheirBytes) {
  // A fixed seed gives the same damage on each run, so a failure can be repeated. One generator
  // serves all files, so a change to the list or to the number of rounds alters the damage of the
  // files after it.
  std::mt19937 rng(6161);
  for (const char* name : kFixtures) {
    const std::vector<uint8_t> bytes = jpeg_test::ReadBytes(Fixture(name));
    for (int round = 0; round < 300; ++round) {
      std::vector<uint8_t> damaged = bytes;
      // One to four changes; two may hit the same byte, and a new value may equal the old one.
      const int changes = 1 + static_cast<int>(rng() % 4);
      for (int i = 0; i < changes; ++i) {
        const size_t at = rng() % damaged.size();
        // About a third of the changes write 0xFF, the byte that starts a marker, because a plain
        // random byte would seldom reach the marker and stuffing code.
        damaged[at] = rng() % 3 == 0 ? 0xFF : static_cast<uint8_t>(rng());
      }
      const GuardedBytes guarded(damaged);
      const Outcome o = Decode(guarded.data(), guarded.size());
      // Some damage still leaves a stream that decodes. Its pixels are not checked, as there is
      // nothing to compare them with.
      if (!o.ok) {
        ASSERT_TRUE(kFailureTexts.count(o.failure) == 1) << name << ": " << o.failure;
      }
    }
  }
}

// ---- Threads ----------------------------------------------------------------------------

TEST(JpegDecode, ThreadsDecodeAtOnce) {
  std::vector<std::vector<uint8_t>> files;
  std::vector<std::vector<uint32_t>> expected;
  for (const char* name : kFixtures) {
    files.push_back(jpeg_test::ReadBytes(Fixture(name)));
    // The expected pixels come from decodes made one at a time, before a thread starts, so a
    // difference later points to the decodes disturbing each other.
    expected.push_back(Decode(files.back()).pixels);
  }
  // Each thread counts in its own element, so no lock is needed.
  std::vector<int> mismatches(4, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // The number t is captured by value because the loop goes on changing it while the thread
    // runs. The rest is captured by reference and outlives the threads, which are joined below.
    threads.emplace_back([&, t] {
      for (int round = 0; round < 10; ++round) {
        for (size_t i = 0; i < files.size(); ++i) {
          int64_t w = 0;
          int64_t h = 0;
          uint32_t* p = zav::JpgDecode(nullptr, files[i].data(), files[i].size(), &w, &h);
          // Null is tested first, since the vector is built from the pointer. A wrong width or
          // height shows as well when it changes the number of pixels.
          if (p == nullptr || std::vector<uint32_t>(p, p + w * h) != expected[i]) mismatches[static_cast<size_t>(t)] += 1;
          // Freed in each round, which also sets the page allocator to work from four threads at
          // once.
          if (p != nullptr) (void)PgMemoryFree(p);
        }
      }
    });
  }
  // The counts are read only after all threads have ended.
  for (std::thread& t : threads) t.join();
  for (int m : mismatches) EXPECT_EQ(m, 0);
}

// ---- Against cjpeg and djpeg, where they are installed ----------------------------------

// Pictures of several sizes encoded by cjpeg in each mode and decoded by
// djpeg: the decoder's pixels lie as close to djpeg's as the fixtures'.
TEST(JpegAgainstDjpeg, ManySizesAndModes) {
  if (!jpeg_test::PeersInstalled()) GTEST_SKIP() << "cjpeg and djpeg are not installed";
  // The process id in the name keeps test runs at the same time out of each other's files.
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("zav_jpeg_" + std::to_string(platform_getpid()));
  std::filesystem::create_directories(dir);
  std::vector<jpeg_test::CjpegMode> modes = jpeg_test::CjpegModes();
  modes.push_back({"-optimize -quality 20", true});
  modes.push_back({"-sample 2x2,1x1,1x1 -smooth 30", true});
  // The sizes cover a single pixel, less than one 8 x 8 block, an exact multiple of 16, one pixel
  // more than a multiple of 16 on both sides (33 x 17), and larger pictures.
  const int sizes[][2] = {{1, 1}, {7, 5}, {16, 16}, {33, 17}, {97, 61}, {320, 240}};
  std::mt19937 rng(20);
  for (const auto& size : sizes) {
    const int w = size[0];
    const int h = size[1];
    const std::string ppm = (dir / "in.ppm").string();
    // One picture per size is shared by all modes, while t.jpg and t.pnm are overwritten by each
    // mode in turn.
    jpeg_test::WriteTestPicture(ppm, w, h, 4, 3, rng);
    for (const jpeg_test::CjpegMode& mode : modes) {
      const std::string jpg = (dir / "t.jpg").string();
      const std::string pnm = (dir / "t.pnm").string();
      // Names the mode and the size in each message, for example "-optimize -quality 20 33x17".
      const std::string what = std::string(mode.options) + " " + std::to_string(w) + "x" + std::to_string(h);
      ASSERT_TRUE(jpeg_test::EncodeAndDecodeByPeers(mode.options, ppm, jpg, pnm)) << what;
      const Outcome o = Decode(jpeg_test::ReadBytes(jpg));
      ASSERT_TRUE(o.ok) << what << ": " << o.failure;
      jpeg_test::ExpectCloseToReference(o, jpeg_test::ReadPnm(pnm), mode.converted, what);
    }
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
