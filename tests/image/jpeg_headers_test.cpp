// The frame, scan and table segments of the JPEG decoder: the failure
// each broken segment records, and what the accepted ones set.
#include <functional>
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

// Entropy data of one grey block: DC difference 0, end of block.
std::vector<uint8_t> OneBlock() { return BitWriter().Dc(0).Eob().Flush(); }

// One row of a table-driven case: build appends the bytes under test to an empty stream, and
// failure is compared for equality, not as a substring. The second table also holds rows that must
// decode; their failure text starts with the terminator. Only the loop over the first table reads
// ends_here.
struct ErrorCase {
  const char* name;
  std::function<void(JpegStream&)> build;
  const char* failure;
  bool ends_here = false;  // no scan and EOI appended
};

// Every case is a whole stream; the expected text is the first error.
TEST(JpegHeaders, BrokenSegmentsRecordTheirFailure) {
  // Rows that break two things at once pin the order of the checks: a frame of height 0 and width
  // 0 must report the height, and 12-bit precision wins over both. Limits are missed by one step:
  // 16384 x 4097 keeps each side within 16384 but has 16384 pixels more than 2^26. A frame header
  // of one component is 8 + 3 = 11 bytes long, so 12 is refused.
  const std::vector<ErrorCase> cases = {
      {"12-bit", [](JpegStream& s) { s.Soi().Tables().Sof(0xC0, 8, 8, {{1, 1, 1, 0}}, 12); }, "only 8-bit"},
      {"no height", [](JpegStream& s) { s.Soi().Tables().Grey(8, 0); }, "no header height"},
      {"no width", [](JpegStream& s) { s.Soi().Tables().Grey(0, 8); }, "0 width"},
      {"length first", [](JpegStream& s) { s.Soi().Marker(0xC0).U16(10).Raw({12}).U16(0).U16(0); }, "bad SOF len"},
      {"precision before height", [](JpegStream& s) { s.Soi().Sof(0xC0, 0, 0, {{1, 1, 1, 0}}, 12); }, "only 8-bit"},
      {"height before width", [](JpegStream& s) { s.Soi().Grey(0, 0); }, "no header height"},
      {"too wide", [](JpegStream& s) { s.Soi().Grey(16385, 1); }, "too large"},
      {"too high", [](JpegStream& s) { s.Soi().Grey(1, 16385); }, "too large"},
      {"too many pixels", [](JpegStream& s) { s.Soi().Grey(16384, 4097); }, "too many pixels"},
      {"four components",
       [](JpegStream& s) { s.Soi().Sof(0xC0, 8, 8, {{1, 1, 1, 0}, {2, 1, 1, 0}, {3, 1, 1, 0}, {4, 1, 1, 0}}); },
       "unsupported component count"},
      {"two components", [](JpegStream& s) { s.Soi().Sof(0xC0, 8, 8, {{1, 1, 1, 0}, {2, 1, 1, 0}}); },
       "unsupported component count"},
      {"length against components", [](JpegStream& s) { s.Soi().Marker(0xC0).U16(12).Raw({8}).U16(8).U16(8).Raw({1, 1, 0x11, 0, 0}); },
       "bad SOF len"},
      {"H 0", [](JpegStream& s) { s.Soi().Sof(0xC0, 8, 8, {{1, 0, 1, 0}}); }, "bad H"},
      {"V 5", [](JpegStream& s) { s.Soi().Sof(0xC0, 8, 8, {{1, 1, 5, 0}}); }, "bad V"},
      {"TQ 4", [](JpegStream& s) { s.Soi().Sof(0xC0, 8, 8, {{1, 1, 1, 4}}); }, "bad TQ"},
      {"H 3 and 2", [](JpegStream& s) { s.Soi().Sof(0xC0, 8, 8, {{1, 3, 1, 0}, {2, 2, 1, 0}, {3, 1, 1, 0}}); }, "bad H"},
      {"V 2 and 3", [](JpegStream& s) { s.Soi().Sof(0xC0, 8, 8, {{1, 1, 2, 0}, {2, 1, 3, 0}, {3, 1, 1, 0}}); }, "bad V"},
      {"sequential Ss 1", [](JpegStream& s) { s.Soi().Tables().Grey(8, 8).Sos({{1, 0, 0}}, 1, 63); }, "bad SOS"},
      {"sequential Al 1", [](JpegStream& s) { s.Soi().Tables().Grey(8, 8).Sos({{1, 0, 0}}, 0, 63, 0, 1); }, "bad SOS"},
      {"progressive Ss above Se", [](JpegStream& s) { s.Soi().Tables().Grey(8, 8, 0xC2).Sos({{1, 0, 0}}, 10, 5); },
       "bad SOS"},
      {"progressive Se 64", [](JpegStream& s) { s.Soi().Tables().Grey(8, 8, 0xC2).Sos({{1, 0, 0}}, 1, 64); },
       "bad SOS"},
      {"progressive Ah 14", [](JpegStream& s) { s.Soi().Tables().Grey(8, 8, 0xC2).Sos({{1, 0, 0}}, 0, 0, 14, 0); },
       "bad SOS"},
      {"no quantisation table", [](JpegStream& s) { s.Soi().DcTable().AcTable().Grey(8, 8).Sos({{1, 0, 0}}); },
       "missing DQT"},
      {"no AC table", [](JpegStream& s) { s.Soi().Dqt(0).DcTable().Grey(8, 8).Sos({{1, 0, 0}}); }, "missing DHT"},
      {"no DC table", [](JpegStream& s) { s.Soi().Dqt(0).AcTable().Grey(8, 8).Sos({{1, 0, 0}}); }, "missing DHT"},
      {"progressive AC scan without AC table",
       [](JpegStream& s) { s.Soi().Dqt(0).DcTable().Grey(8, 8, 0xC2).Sos({{1, 0, 0}}, 1, 5); }, "missing DHT"},
      {"progressive DC scan without DC table",
       [](JpegStream& s) { s.Soi().Dqt(0).AcTable().Grey(8, 8, 0xC2).Sos({{1, 0, 0}}, 0, 0); }, "missing DHT"},
      {"DC table 4", [](JpegStream& s) { s.Soi().Tables().Grey(8, 8).Sos({{1, 4, 0}}); }, "bad DC huff"},
      {"AC table 4", [](JpegStream& s) { s.Soi().Tables().Grey(8, 8).Sos({{1, 0, 4}}); }, "bad AC huff"},
      {"unknown component", [](JpegStream& s) { s.Soi().Tables().Grey(8, 8).Sos({{9, 0, 0}}); }, "bad SOS component id"},
      {"no scan components", [](JpegStream& s) { s.Soi().Tables().Grey(8, 8).Sos({}); }, "bad SOS component count"},
      {"more scan than frame components",
       [](JpegStream& s) { s.Soi().Tables().Grey(8, 8).Sos({{1, 0, 0}, {1, 0, 0}}); }, "bad SOS component count"},
      {"scan length", [](JpegStream& s) { s.Soi().Tables().Grey(8, 8).Marker(0xDA).U16(9).Raw({1, 1, 0, 0, 63, 0}); },
       "bad SOS len"},
      {"scan header cut off", [](JpegStream& s) { s.Soi().Tables().Grey(8, 8).Marker(0xDA).U16(8).Raw({1, 1}); },
       "truncated", true},
      {"DQT length 131", [](JpegStream& s) {
         // The length covers itself (2), a whole 8-bit table (1 + 64) and 64 further bytes: 2 + 65
         // + 64 = 131. The second table would need 65, so the segment ends one byte short of it.
         s.Soi().Marker(0xDB).U16(131).Raw({0});
         for (int i = 0; i < 64; ++i) s.Raw({1});
         // Header byte of table 1, followed by 63 of its 64 values.
         s.Raw({1});
         for (int i = 0; i < 63; ++i) s.Raw({1});
       }, "bad DQT len"},
      {"DQT type 2", [](JpegStream& s) { s.Soi().Marker(0xDB).U16(67).Raw({0x20}); }, "bad DQT type"},
      {"DQT table 4", [](JpegStream& s) { s.Soi().Marker(0xDB).U16(67).Raw({0x04}); }, "bad DQT table"},
      {"DHT class 2", [](JpegStream& s) { s.Soi().Dht(2, 0, std::vector<int>(16, 0), {}); }, "bad DHT header"},
      {"DHT table 4", [](JpegStream& s) { s.Soi().Dht(0, 4, std::vector<int>(16, 0), {}); }, "bad DHT header"},
      {"DHT 257 codes", [](JpegStream& s) {
         std::vector<int> counts(16, 0);
         // 255 codes of 9 bits and 2 of 10 bits fit easily into the code space, so only the total
         // of 257, one more than 256 symbols, can cause the refusal.
         counts[8] = 255;
         counts[9] = 2;
         s.Soi().Dht(0, 0, counts, std::vector<int>(257, 0));
       }, "bad DHT header"},
      {"DHT length", [](JpegStream& s) {
         std::vector<int> counts(16, 0);
         counts[0] = 1;
         // 2 + 17 covers the length, the class and table byte and the 16 counts, but not the one
         // symbol those counts announce; 20 would be the matching length.
         s.Soi().Marker(0xC4).U16(2 + 17).Raw({0});
         for (int c : counts) s.Raw({c});
         s.Raw({5});
       }, "bad DHT len"},
      {"DHT code lengths", [](JpegStream& s) { s.Soi().Dht(0, 0, {3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {1, 2, 3}); },
       "bad code lengths"},
      {"APP length 1", [](JpegStream& s) { s.Soi().Marker(0xE1).U16(1); }, "bad APP/COM len"},
      {"COM length 0", [](JpegStream& s) { s.Soi().Marker(0xFE).U16(0); }, "bad APP/COM len"},
      {"APP past the end", [](JpegStream& s) { s.Soi().Marker(0xE1).U16(100).Raw({1, 2, 3}); }, "truncated"},
      {"DRI length 5", [](JpegStream& s) { s.Soi().Marker(0xDD).U16(5).U16(1); }, "bad DRI len"},
      {"marker code 0", [](JpegStream& s) { s.Soi().Tables().Raw({0xFF, 0x00}); }, "unknown marker"},
      {"EOI before the frame", [](JpegStream& s) { s.Soi().Tables().Eoi(); }, "unknown marker"},
      {"RST outside a scan", [](JpegStream& s) { s.Soi().Marker(0xD0); }, "unknown marker"},
      {"SOS before the frame", [](JpegStream& s) { s.Soi().Tables().Sos({{1, 0, 0}}); }, "unknown marker"},
      {"second frame", [](JpegStream& s) { s.Soi().Tables().Grey(8, 8).Grey(8, 8); }, "unknown marker"},
  };
  // Each row gets a new stream and a new decode, so no table or error carries over from the row
  // before.
  for (const ErrorCase& c : cases) {
    JpegStream s;
    c.build(s);
    // The common tail turns the row into a stream that could go on to decode if the broken segment
    // were let through, so a lost check shows up here. The cut-off scan header goes without it,
    // because the tail's bytes would be read as the rest of that header.
    if (!c.ends_here) s.Sos({{1, 0, 0}}).Raw(OneBlock()).Eoi();
    const jpeg_test::Outcome o = Decode(s.bytes);
    EXPECT_FALSE(o.ok) << c.name;
    EXPECT_EQ(o.failure, c.failure) << c.name;
  }
}

// Forms some decoders refuse and this one takes as its checks state them,
// beside their refused neighbours: a Huffman code space filled to the
// all-ones code (only counts past it are refused), successive
// approximation whose Ah and Al are not one apart (each bounded by 13 on
// its own), and a scan that names one component twice (each name is
// looked up among the frame's components). Every one decodes whole.
TEST(JpegHeaders, CodeSpacesApproximationAndScanNamesAtTheirLimits) {
  // Makes a builder for a stream that carries the given code length counts as an additional DC
  // table 1. The scan uses table 0, so the result depends on whether the definition is accepted
  // and not on decoding with it. Counts may be given short; the missing lengths become 0.
  const auto extra_table = [](std::vector<int> counts) {
    counts.resize(16, 0);
    int n = 0;
    for (int c : counts) n += c;
    // Captured by value: the builder is stored in the case table and runs after this call has
    // returned, when its locals are gone.
    return [counts, n](JpegStream& s) {
      // As many symbols as codes, all 0, so that the segment length agrees with the counts and
      // only the code space is judged.
      s.Soi().Tables().Dht(0, 1, counts, std::vector<int>(static_cast<size_t>(n), 0)).Grey(8, 8);
      s.Sos({{1, 0, 0}}).Raw(OneBlock()).Eoi();
    };
  };
  std::vector<int> to_sixteen(15, 1);  // one code of each length 1 to 15, then two of 16: full
  // Measured in 16-bit codes, the lengths 1 to 15 use up 32768 + 16384 + ... + 2 = 65534 of 65536,
  // and these two take the rest.
  to_sixteen.push_back(2);
  std::vector<int> past_sixteen(16, 0);  // every 7-bit code, then one of 16 bits
  // 2^7 = 128 codes of 7 bits leave no prefix for a longer code. The lengths 8 to 15 stay empty,
  // so the excess has to be carried across them to be noticed at 16.
  past_sixteen[6] = 128;
  past_sixteen[15] = 1;
  // A one-block progressive image: a DC first scan at al_first, then a
  // refinement (Ss, Se, Ah, Al) with one bit (DC) or an end of band (AC).
  const auto progressive = [](int al_first, int ss, int se, int ah, int al) {
    // Copies the scan parameters, as the builder outlives this call.
    return [=](JpegStream& s) {
      // The first scan leaves a DC value behind for a DC refinement to work on. It sends nothing
      // for the AC band.
      s.Soi().Tables().Grey(8, 8, 0xC2).Sos({{1, 0, 0}}, 0, 0, 0, al_first).Raw(BitWriter().Dc(1).Flush());
      // Ss selects the kind of data: a DC refinement reads one raw bit per block, an AC scan reads
      // Huffman codes. The AC band has no nonzero coefficients yet, so the end of band is not
      // followed by correction bits.
      s.Sos({{1, 0, 0}}, ss, se, ah, al).Raw(ss == 0 ? BitWriter().Put(1, 1).Flush() : BitWriter().Eob().Flush());
      s.Eoi();
    };
  };
  // Three components, because a scan may not list more entries than the frame has: with a grey
  // frame the repeated name would already fail on the count.
  const std::vector<jpeg_test::FrameComponent> three = {{1, 1, 1, 0}, {2, 1, 1, 0}, {3, 1, 1, 0}};
  // The over-full rows are each one step beyond what remains: after one 1-bit code there are two
  // 2-bit codes left, not 3. With {1, 0, 7} four 3-bit codes are left, so 7 is too many although
  // it is below 2^3. The Al 14 row keeps Ah at 13, which is accepted, so that Al alone is at
  // fault.
  const std::vector<ErrorCase> cases = {
      {"code space over-full at length 2", extra_table({1, 3}), "bad code lengths"},
      {"over-full past an empty length", extra_table({1, 0, 7}), "bad code lengths"},
      {"over-full only at length 16", extra_table(past_sixteen), "bad code lengths"},
      {"filled to the all-ones code of 1 bit", extra_table({2}), ""},
      {"filled to the all-ones code of 16 bits", extra_table(to_sixteen), ""},
      {"DC refinement Ah 3 Al 0", progressive(3, 0, 0, 3, 0), ""},
      {"DC refinement Ah 1 Al 1", progressive(1, 0, 0, 1, 1), ""},
      {"AC refinement Ah 2 Al 0", progressive(0, 1, 63, 2, 0), ""},
      {"DC refinement Ah 13 Al 13", progressive(13, 0, 0, 13, 13), ""},
      {"DC refinement Al 14", progressive(13, 0, 0, 13, 14), "bad SOS"},
      {"AC first scan Al 14", progressive(0, 1, 63, 0, 14), "bad SOS"},
      {"baseline scan naming a component twice",
       [three](JpegStream& s) {
         // The scan has three entries for two distinct components, and component 3 is never sent.
         // The image must still come out whole.
         s.Soi().Tables().Sof(0xC0, 8, 8, three).Sos({{1, 0, 0}, {1, 0, 0}, {2, 0, 0}});
         // One block per scan entry and in scan order, so component 1 supplies two blocks, each
         // with its own DC difference and end of block.
         s.Raw(BitWriter().Dc(1).Eob().Dc(1).Eob().Dc(0).Eob().Flush()).Eoi();
       },
       ""},
      {"progressive DC scan naming a component twice",
       [three](JpegStream& s) {
         s.Soi().Tables().Sof(0xC2, 8, 8, three).Sos({{2, 0, 0}, {2, 0, 0}}, 0, 0);
         // A DC scan has no AC part, so there is no end of block after either difference.
         s.Raw(BitWriter().Dc(1).Dc(1).Flush()).Eoi();
       },
       ""},
  };
  for (const ErrorCase& c : cases) {
    JpegStream s;
    c.build(s);
    const jpeg_test::Outcome o = Decode(s.bytes);
    // A failure text that starts with the terminator marks a row that must decode, so one table
    // serves both outcomes.
    EXPECT_EQ(o.ok, c.failure[0] == 0) << c.name;
    EXPECT_EQ(o.failure, c.failure) << c.name;
    if (o.ok) {
      EXPECT_EQ(o.width, 8) << c.name;
      // 8 x 8 = 64 pixels; the values are left unchecked.
      EXPECT_EQ(o.pixels.size(), 64u) << c.name;
    }
  }
}

// Builds the frame header bytes alone and reads them.
int64_t ReadFrame(Stages& s, const JpegStream& frame, bool progressive) {
  // The bytes are copied into the record first and the data pointer is taken from that copy. The
  // callers pass a temporary stream, so a pointer into the argument would dangle once the call is
  // over.
  s.bytes = frame.bytes;
  s.d.data = s.bytes.data();
  s.d.data_len = static_cast<int64_t>(s.bytes.size());
  // Callers must pass a stream that begins with the frame marker, without SOI, or this position
  // would not be the segment's length field.
  s.d.pos = 2;  // after the marker
  // The marker is skipped, so the frame kind has to be set by hand. The field decides, not the
  // marker byte: a caller can ask for a progressive read of a segment built with the default
  // marker.
  s.d.progressive = progressive ? 1 : 0;
  return JpgReadFrameHeader(&s.d);
}

// Both frames have exactly 2^26 pixels in different shapes, the counterpart of the refused 16384 x
// 4097.
TEST(JpegHeaders, LargestFramesAndTheirPlanes) {
  {
    Stages s;
    ASSERT_EQ(ReadFrame(s, JpegStream().Grey(16384, 4096), false), 1) << s.Failure();  // exactly 2^26 pixels
    // One byte per sample and no padding, since both sides are multiples of 8.
    EXPECT_EQ(s.d.planes_size, 16384 * 4096);
    EXPECT_EQ(s.d.coeffs, nullptr) << "a sequential frame has no coefficient store";
  }
  {
    Stages s;
    ASSERT_EQ(ReadFrame(s, JpegStream().Grey(8192, 8192), true), 1) << s.Failure();
    // Counted in coefficients, one for each sample, not in blocks of 64.
    EXPECT_EQ(s.d.coeff_count, 8192 * 8192);
  }
}

// Sizes that are no multiple of the MCU show each rounding step. With 2 x 2 sampling the MCU is 16
// x 16, so 17 x 9 takes 2 x 1 MCUs. The first plane is 32 x 16 and the other two are 16 x 8.
TEST(JpegHeaders, FrameLayout) {
  Stages s;
  ASSERT_EQ(ReadFrame(s, JpegStream().Sof(0xC0, 17, 9, {{82, 2, 2, 0}, {71, 1, 1, 1}, {66, 1, 1, 1}}), false), 1);
  // The ids 82, 71, 66 are the letters R, G, B, and the field counts the matches.
  EXPECT_EQ(s.d.rgb_ids, 3);
  EXPECT_EQ(s.d.mcu_w, 16);
  EXPECT_EQ(s.d.mcu_h, 16);
  EXPECT_EQ(s.d.mcus_x, 2);
  EXPECT_EQ(s.d.mcus_y, 1);
  const JpgComponent& y = s.d.comps[0];
  const JpgComponent& cb = s.d.comps[1];
  EXPECT_EQ(y.comp_w, 17);
  EXPECT_EQ(y.comp_h, 9);
  EXPECT_EQ(y.plane_w, 32);
  EXPECT_EQ(y.plane_h, 16);
  EXPECT_EQ(y.blocks_w, 4);
  // Component sizes round up: 17 / 2 gives 9 and 9 / 2 gives 5. The plane is wider, as it holds
  // whole blocks for each MCU.
  EXPECT_EQ(cb.comp_w, 9);
  EXPECT_EQ(cb.comp_h, 5);
  EXPECT_EQ(cb.plane_w, 16);
  EXPECT_EQ(cb.plane_off, 32 * 16);
  // The planes lie one after another without gaps: 512 bytes, then 128 and 128, so the third
  // begins at 640 and the total is 768.
  EXPECT_EQ(s.d.comps[2].plane_off, 32 * 16 + 16 * 8);
  EXPECT_EQ(s.d.planes_size, 32 * 16 + 2 * 16 * 8);
  // Zeroed planes matter beyond this test: the progressive finish tests recognise blocks that were
  // not written by their 0 samples.
  for (int64_t i = 0; i < s.d.planes_size; ++i) ASSERT_EQ(s.d.planes[i], 0);

  Stages t;
  ASSERT_EQ(ReadFrame(t, JpegStream().Sof(0xC0, 8, 8, {{1, 1, 1, 0}, {2, 1, 1, 0}, {3, 1, 1, 0}}), false), 1);
  EXPECT_EQ(t.d.rgb_ids, 0);
  Stages u;
  ASSERT_EQ(ReadFrame(u, JpegStream().Sof(0xC0, 8, 8, {{82, 1, 1, 0}, {2, 1, 1, 0}, {66, 1, 1, 0}}), false), 1);
  // Two of three ids match, which shows that the field is a count and not a flag.
  EXPECT_EQ(u.d.rgb_ids, 2);
}

// The scan header after the frame header of a stream.
TEST(JpegHeaders, ScanParameters) {
  {
    // A sequential scan's Se is 63 whatever the stream says.
    Stages s(JpegStream().Soi().Tables().Grey(8, 8).Sos({{1, 0, 0}}, 0, 0).bytes);
    ASSERT_TRUE(s.ThroughFrame());
    // The scan header reader starts behind the marker, so the marker has to be fetched first,
    // after the frame header has filled in the components that the scan names.
    ASSERT_EQ(JpgGetMarker(&s.d), kJpgSos);
    ASSERT_EQ(JpgReadScanHeader(&s.d), 1) << s.Failure();
    EXPECT_EQ(s.d.scan_se, 63);
  }
  {
    // A DC refinement needs no table at all.
    Stages s(JpegStream().Soi().Dqt(0).Grey(8, 8, 0xC2).Sos({{1, 3, 3}}, 0, 0, 1, 0).bytes);
    // This stream defines no Huffman table, yet the scan names table 3 for both kinds. With Ah 1
    // the number only has to be in range; the same scan with Ah 0 would need its DC table.
    ASSERT_TRUE(s.ThroughFrame());
    ASSERT_EQ(JpgGetMarker(&s.d), kJpgSos);
    EXPECT_EQ(JpgReadScanHeader(&s.d), 1) << s.Failure();
    EXPECT_EQ(s.d.comps[0].td, 3);
  }
  {
    // Two frame components with one id: the scan names the first.
    Stages s(JpegStream()
                 .Soi()
                 .Tables()
                 .Sof(0xC0, 8, 8, {{5, 1, 1, 0}, {5, 1, 1, 0}, {7, 1, 1, 0}})
                 .Sos({{5, 0, 0}, {7, 0, 0}})
                 .bytes);
    ASSERT_TRUE(s.ThroughFrame());
    ASSERT_EQ(JpgGetMarker(&s.d), kJpgSos);
    ASSERT_EQ(JpgReadScanHeader(&s.d), 1) << s.Failure();
    EXPECT_EQ(s.d.scan_count, 2);
    // The scan order holds indices into the frame's components, not ids: 5 resolves to index 0,
    // and 7 to index 2.
    EXPECT_EQ(s.d.work[kJpgWorkScanOrder], 0);
    EXPECT_EQ(s.d.work[kJpgWorkScanOrder + 1], 2);
  }
}

TEST(JpegHeaders, TableSegments) {
  JpegStream s;
  s.Soi();
  // Two 8-bit tables in one segment (Lq 132), then a 16-bit one (129 bytes
  // of the length).
  s.Marker(0xDB).U16(132).Raw({0x00});
  // Values are sent in zigzag order, so k + 1 marks the position at which each one was sent.
  for (int k = 0; k < 64; ++k) s.Raw({k + 1});
  s.Raw({0x03});
  for (int k = 0; k < 64; ++k) s.Raw({0});
  // The high half of 0x12 selects 16-bit values and the low half table 2; 129 is this byte plus 64
  // x 2.
  s.Marker(0xDB).U16(2 + 129).Raw({0x12});
  for (int k = 0; k < 64; ++k) s.U16(1000 + k);
  // The length counts its own two bytes, so 2 is the smallest that is accepted; 1 and 0 are among
  // the refused cases.
  s.Marker(0xE1).U16(2);        // an empty APP1
  s.Marker(0xFE).U16(5).Raw({'a', 'b', 'c'});
  s.Dri(0);
  Stages st(s.Grey(8, 8).bytes);
  ASSERT_TRUE(st.ThroughFrame()) << st.Failure();
  // Maps a zigzag position to the natural index where the decoder keeps the value.
  const int64_t* z = JpgZigzag(&st.d);
  for (int k = 0; k < 64; ++k) {
    EXPECT_EQ(JpgQTable(&st.d, 0)[z[k]], k + 1) << "stored in natural order";
    EXPECT_EQ(JpgQTable(&st.d, 3)[z[k]], 0) << "zero quantisers are taken as they are";
    // Values from 1000 up need both bytes, so a lost or swapped half would show.
    EXPECT_EQ(JpgQTable(&st.d, 2)[z[k]], 1000 + k);
  }
  EXPECT_EQ(st.d.work[kJpgWorkDqtDefined + 0], 1);
  // Table 1 was never sent. The flags are what tells it from table 3, which was sent with nothing
  // but zeros.
  EXPECT_EQ(st.d.work[kJpgWorkDqtDefined + 1], 0);
  EXPECT_EQ(st.d.work[kJpgWorkDqtDefined + 2], 1);
  EXPECT_EQ(st.d.work[kJpgWorkDqtDefined + 3], 1);
  EXPECT_EQ(st.d.restart_interval, 0);
}

TEST(JpegHeaders, ApplicationSegmentsThatNameTheColourModel) {
  // The app bytes start with the second byte of the marker; the loop writes the 0xFF. The length
  // counts itself, so 7 leaves exactly the five bytes of "JFIF" and its terminator, and 14 leaves
  // the 12 bytes up to and including the transform.
  struct Case {
    std::vector<int> app;
    int64_t jfif;
    // -1 means that no transform was found, which has to stay distinct from a transform of 0. A
    // segment of length 13 ends before the transform byte and so leaves -1.
    int64_t adobe;
  } cases[] = {
      {{0xE0, 0, 16, 'J', 'F', 'I', 'F', 0, 1, 2, 0, 0, 1, 0, 1, 0, 0}, 1, -1},
      {{0xE0, 0, 7, 'J', 'F', 'I', 'F', 0}, 1, -1},
      {{0xE0, 0, 7, 'J', 'F', 'X', 'X', 0}, 0, -1},
      {{0xE0, 0, 6, 'J', 'F', 'I', 'F'}, 0, -1},  // too short to be looked at
      {{0xEE, 0, 14, 'A', 'd', 'o', 'b', 'e', 0, 100, 0, 0, 0, 0, 1}, 0, 1},
      {{0xEE, 0, 14, 'A', 'd', 'o', 'b', 'e', 0, 100, 0, 0, 0, 0, 0}, 0, 0},
      {{0xEE, 0, 13, 'A', 'd', 'o', 'b', 'e', 0, 100, 0, 0, 0, 0}, 0, -1},
      {{0xE1, 0, 7, 'J', 'F', 'I', 'F', 0}, 0, -1},
  };
  for (const Case& c : cases) {
    JpegStream s;
    s.Soi().Raw({0xFF});
    for (int v : c.app) s.Raw({v});
    Stages st(s.Tables().Grey(8, 8).bytes);
    // Reaching the frame also proves that each segment was skipped by its exact length, including
    // those whose content was ignored.
    ASSERT_TRUE(st.ThroughFrame()) << st.Failure();
    EXPECT_EQ(st.d.jfif, c.jfif) << c.app[0] << " " << c.app.size();
    EXPECT_EQ(st.d.adobe_transform, c.adobe) << c.app[0] << " " << c.app.size();
  }
}

}  // namespace
