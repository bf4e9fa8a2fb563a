// The element buffer: sizes, the exact bytes, partial writes into short
// buffers, byte-identical round trips and the refusals of the reader.
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "image/zavv/zavv_internal.h"
#include "image/zavv.h"
#include "tests/image/zavv_test_util.h"

namespace {

using namespace zav::zavv;
using zavv_test::Drawing;
using zavv_test::FailureLine;
using zavv_test::FailureOf;

// Calls the writer twice: a null buffer of size 0 only measures, and the second call fills a
// vector of exactly that size. Both calls must see the same drawing, since the expectation holds
// only if the two sizes agree.
std::vector<uint8_t> Save(const drawing_state_t* s) {
  std::vector<uint8_t> bytes(SaveBinary(s, nullptr, 0));
  EXPECT_EQ(SaveBinary(s, bytes.data(), bytes.size()), bytes.size());
  return bytes;
}

// The 32-bit field comes back widened to 64 bits. Neither reader here checks bounds, so a test
// asserts the buffer's size before it uses fixed offsets.
uint64_t U32At(const std::vector<uint8_t>& b, size_t at) { return Get_u32(b.data() + at); }
double F64At(const std::vector<uint8_t>& b, size_t at) { return Get_f64(b.data() + at); }

// The copy has no terminating zero: strlen gives the length, and just that many bytes are
// allocated and copied. Blocks must therefore be compared by length, as with memcmp over 11 bytes
// for "alpha block".
uint8_t* Block(const char* text, uint64_t* length) {
  *length = std::strlen(text);
  auto* block = static_cast<uint8_t*>(zavv_alloc(*length));
  std::memcpy(block, text, *length);
  return block;
}

// A drawing that uses every part of the format: pass-through words and
// blocks, three elements (one empty), styles, transforms and paths.
void MakeRich(drawing_state_t* s) {
  s->word1 = 0x01020304;
  s->word2 = 5;
  s->word3 = 6;
  s->word4 = 7;
  // The largest 32-bit value, so a round trip that narrowed the word or treated it as signed would
  // show.
  s->word5 = 0xFFFFFFFF;
  s->block_a = Block("alpha block", &s->block_a_len);
  s->block_a_cap = s->block_a_len;
  s->block_b = Block("b", &s->block_b_len);
  s->block_b_cap = s->block_b_len;
  Scale_all(s, 2, 3);
  Rotate_all(s, 0.25);
  s->transform.tx = -7.5;
  const double move[2] = {1, 2};
  const double quad[4] = {3, 4, 5, 6.25};
  const double cubic[6] = {0.1, 0.2, 0.3, 0.4, 0.5, 0.6};
  Add_command(s, 0, PC_MOVE, move);
  Add_command(s, 0, PC_QUAD, quad);
  Add_command(s, 0, PC_CLOSE, nullptr);
  // Id 1 is skipped on purpose: adding to id 2 brings the count to 3 and leaves element 1 as the
  // empty one.
  Add_command(s, 2, PC_MOVE_REL, move);
  Add_command(s, 2, PC_CUBIC, cubic);
  // A command number that takes no coordinates: it adds one command byte and nothing else, so
  // element 2 has three commands but only 2 + 6 = 8 coordinates.
  Add_command(s, 2, 99, nullptr);
  Set_fill_color(s, 2, 10, 20, 30, 40);
  Set_outline_color(s, 2, 50, 60, 70, 80);
  // Fetched after the last Add_command, because adding can grow the element array and an earlier
  // pointer might no longer point into it.
  path_element_t* e = Element_at(s, 2);
  e->half_width_1 = 1.5;
  e->half_width_2 = 2.5;
  e->transp = 0.5;
  e->border_transp = 0.25;
  e->border_style = 3;
  e->transform.ty = 11;
  e->block_c = Block("cc", &e->block_c_len);
  e->block_c_cap = e->block_c_len;
  e->block_d = Block("dddd", &e->block_d_len);
  e->block_d_cap = e->block_d_len;
}

TEST(ZavvBuffer, ANewDrawingIsItsEightyEightByteHeader) {
  Drawing d;
  EXPECT_EQ(SaveBinary(&d.s, nullptr, 0), 88u);
  const std::vector<uint8_t> b = Save(&d.s);
  ASSERT_EQ(b.size(), 88u);
  EXPECT_EQ(std::memcmp(b.data(), "ZAVV", 4), 0);
  // The 32-bit header fields apart from the total at 12. Among them, 76 holds the length of block
  // A and 84 the element count; the six doubles of the transform fill bytes 28 to 75.
  for (size_t at : {4, 8, 16, 20, 24, 76, 80, 84}) EXPECT_EQ(U32At(b, at), 0u) << at;
  EXPECT_EQ(U32At(b, 12), 88u);
  const double identity[6] = {1, 0, 0, 0, 1, 0};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(F64At(b, 28 + 8 * i), identity[i]);
}

// 217 is the 88-byte header, a 112-byte fixed element record, one command byte and two doubles of
// 8 bytes.
TEST(ZavvBuffer, OneMoveIsTwoHundredSeventeenBytes) {
  Drawing d;
  const double p[2] = {3.5, -4};
  Add_command(&d.s, 0, PC_MOVE, p);
  const std::vector<uint8_t> b = Save(&d.s);
  ASSERT_EQ(b.size(), 217u);
  EXPECT_EQ(U32At(b, 12), 217u);
  EXPECT_EQ(U32At(b, 84), 1u);
  const size_t el = 88;
  // 112 + 1 + 16: the length covers the whole element, including this word itself.
  EXPECT_EQ(U32At(b, el + 0), 129u) << "the element's length word";
  EXPECT_EQ(F64At(b, el + 24), 1.0) << "transp";
  EXPECT_EQ(F64At(b, el + 36), 1.0) << "border_transp, unaligned";
  EXPECT_EQ(F64At(b, el + 48), 1.0) << "transform a";
  EXPECT_EQ(F64At(b, el + 80), 1.0) << "transform d";
  EXPECT_EQ(U32At(b, el + 104), 1u);
  // Coordinates are counted as single doubles, not as points, so one move counts 2.
  EXPECT_EQ(U32At(b, el + 108), 2u);
  EXPECT_EQ(b[el + 112], PC_MOVE);
  // The doubles follow the single command byte without padding, which puts them at odd offsets.
  EXPECT_EQ(F64At(b, el + 113), 3.5);
  EXPECT_EQ(F64At(b, el + 121), -4.0);
}

TEST(ZavvBuffer, ShortBuffersGetAPrefixAndTheFullSize) {
  Drawing d;
  const double p[2] = {3.5, -4};
  Add_command(&d.s, 0, PC_MOVE, p);
  const std::vector<uint8_t> full = Save(&d.s);

  std::vector<uint8_t> b(217, 0xEE);
  // Eight bytes remain after the length word, yet they stay untouched: what comes next is not
  // split to fill the gap.
  EXPECT_EQ(SaveBinary(&d.s, b.data(), 100), 217u);
  EXPECT_TRUE(std::equal(b.begin(), b.begin() + 88, full.begin())) << "the header with size 217";
  EXPECT_EQ(U32At(b, 88), 129u) << "the element's length word still fits";
  for (size_t i = 92; i < b.size(); ++i) ASSERT_EQ(b[i], 0xEE) << i;

  // 16 to 87 bytes: only the tag and the total size.
  std::vector<uint8_t> small(217, 0xEE);
  // The words at 4 and 8 would fit into 20 bytes but are left out too; the total at 12 still tells
  // a caller how much room is needed.
  EXPECT_EQ(SaveBinary(&d.s, small.data(), 20), 217u);
  EXPECT_EQ(std::memcmp(small.data(), "ZAVV", 4), 0);
  EXPECT_EQ(U32At(small, 12), 217u);
  for (size_t i = 4; i < 12; ++i) EXPECT_EQ(small[i], 0xEE) << i;
  for (size_t i = 16; i < small.size(); ++i) ASSERT_EQ(small[i], 0xEE) << i;

  // One byte short of the end of the total field at 12 to 15, so nothing is written, not even the
  // tag. The return value is still the full size.
  std::vector<uint8_t> tiny(217, 0xEE);
  EXPECT_EQ(SaveBinary(&d.s, tiny.data(), 15), 217u);
  for (uint8_t byte : tiny) ASSERT_EQ(byte, 0xEE);
}

TEST(ZavvBuffer, LoadThenSaveGivesTheSameBytes) {
  Drawing d;
  MakeRich(&d.s);
  const std::vector<uint8_t> first = Save(&d.s);
  // The parts are the header, blocks A and B, then three elements of 163, 112 and 185 bytes, 560
  // in all.
  ASSERT_EQ(first.size(), 88u + 11 + 1 + (112 + 3 + 8 * 6) + 112 + (112 + 2 + 4 + 3 + 8 * 8));

  Drawing loaded;
  LoadBinary(&loaded.s, first.data(), first.size());
  // Comparing whole buffers catches a lost field even if none of the checks below names it.
  EXPECT_EQ(Save(&loaded.s), first);

  EXPECT_EQ(loaded.s.count, 3u);
  EXPECT_EQ(loaded.s.capacity, 3u) << "capacities equal the counts after a load";
  EXPECT_EQ(loaded.s.total_size, first.size());
  EXPECT_EQ(loaded.s.word1, 0x01020304u);
  EXPECT_EQ(loaded.s.word5, 0xFFFFFFFFu);
  EXPECT_EQ(std::memcmp(loaded.s.block_a, "alpha block", 11), 0);
  EXPECT_EQ(loaded.s.transform.tx, -7.5);
  const path_element_t* e = Element_at(&loaded.s, 2);
  EXPECT_EQ(e->length, 112u + 2 + 4 + 3 + 8 * 8);
  EXPECT_EQ(e->border_style, 3u);
  EXPECT_EQ(e->fill_color, d.s.elements[2].fill_color);
  EXPECT_EQ(e->half_width_2, 2.5);
  EXPECT_EQ(e->border_transp, 0.25);
  EXPECT_EQ(e->transform.ty, 11);
  EXPECT_EQ(e->cmd_cap, 3u);
  EXPECT_EQ(e->coord_cap, 8u);
  EXPECT_EQ(e->cmds[2], 99);
  EXPECT_EQ(e->coords[7], 0.6);
  EXPECT_EQ(std::memcmp(e->block_d, "dddd", 4), 0);
  EXPECT_EQ(Element_at(&loaded.s, 1)->cmd_count, 0u);
}

// The load leaves room for exactly 1 command and 2 coordinates, so the next command must grow both
// arrays. Growth goes on until the capacity is strictly above the need: 2 commands would fit in 2,
// but the result is 3.
TEST(ZavvBuffer, TheNextCommandAfterALoadGrowsByTheRule) {
  Drawing d;
  const double p[2] = {1, 2};
  Add_command(&d.s, 0, PC_MOVE, p);
  const std::vector<uint8_t> b = Save(&d.s);
  Drawing loaded;
  LoadBinary(&loaded.s, b.data(), b.size());
  const path_element_t* e = Add_command(&loaded.s, 0, PC_LINE, p);
  EXPECT_EQ(e->cmd_cap, 3u) << "1, 2, 3: above the need of 2";
  EXPECT_EQ(e->coord_cap, 6u) << "2, 3, 4, 6: above the need of 4";
  EXPECT_EQ(e->coords[2], 1.0);
  Add_command(&loaded.s, 1, PC_MOVE, p);
  EXPECT_EQ(loaded.s.capacity, 2u) << "from its loaded size 1 to 2, above id 1";
  EXPECT_EQ(loaded.s.count, 2u);
}

TEST(ZavvBuffer, TheTagIsNotCheckedAndWrittenBackAsZavv) {
  Drawing d;
  std::vector<uint8_t> b = Save(&d.s);
  std::memcpy(b.data(), "XYZW", 4);
  Drawing loaded;
  LoadBinary(&loaded.s, b.data(), b.size());
  // The loaded state keeps the foreign tag as read; only the writer puts its own in place.
  EXPECT_EQ(std::memcmp(&loaded.s.tag, "XYZW", 4), 0);
  const std::vector<uint8_t> back = Save(&loaded.s);
  EXPECT_EQ(std::memcmp(back.data(), "ZAVV", 4), 0);
}

TEST(ZavvBuffer, BytesPastTheLastElementAreIgnored) {
  Drawing d;
  MakeRich(&d.s);
  std::vector<uint8_t> b = Save(&d.s);
  const size_t size = b.size();
  b.resize(size + 40, 0xAB);
  // The total word is raised along with the buffer, so the extra 40 bytes count as part of the
  // drawing's data and yet belong to no element.
  Put_u32(b.data() + 12, size + 40);
  Drawing loaded;
  LoadBinary(&loaded.s, b.data(), b.size());
  EXPECT_EQ(loaded.s.count, 3u);
  EXPECT_EQ(Save(&loaded.s).size(), size);
}

TEST(ZavvBuffer, LoadReplacesWhatTheDrawingHeld) {
  Drawing d;
  MakeRich(&d.s);
  Drawing empty;
  const std::vector<uint8_t> b = Save(&empty.s);
  LoadBinary(&d.s, b.data(), b.size());
  EXPECT_EQ(d.s.count, 0u);
  EXPECT_EQ(d.s.block_a, nullptr);
  EXPECT_EQ(d.s.block_a_len, 0u);
  EXPECT_EQ(d.s.transform.tx, 0.0);
  // No earlier path comes back with the next command.
  const double p[2] = {1, 2};
  const path_element_t* e = Add_command(&d.s, 0, PC_MOVE, p);
  EXPECT_EQ(e->cmd_count, 1u);
  // The size of a drawing with a single move, so neither blocks nor path data of the rich drawing
  // survived the load.
  EXPECT_EQ(Save(&d.s).size(), 217u);
}

// Each case: a buffer made by the writer, how it is damaged, the size given
// to the reader and the failure expected.
TEST(ZavvBuffer, ShortOrInconsistentBuffersFail) {
  Drawing one;
  const double p[2] = {3.5, -4};
  Add_command(&one.s, 0, PC_MOVE, p);
  const std::vector<uint8_t> good = Save(&one.s);  // 217 bytes

  struct Case {
    const char* name;
    void (*damage)(std::vector<uint8_t>* b);
    uint64_t size;
    const char* message;
  };
  // A size below the 88-byte header fails as past the end, while 216 is enough for the header and
  // fails against its total of 217. The damaged counts ask for more than is there: 1000
  // coordinates need 8000 bytes where 16 remain, and a block A of 200 bytes exceeds the 129 after
  // the header.
  const Case cases[] = {
      {"87 bytes", [](std::vector<uint8_t>*) {}, 87, "LoadBinary: past the end"},
      {"no bytes", [](std::vector<uint8_t>*) {}, 0, "LoadBinary: past the end"},
      {"216 of 217", [](std::vector<uint8_t>*) {}, 216, "LoadBinary: size"},
      {"a size whose low 32 bits are short", [](std::vector<uint8_t>*) {}, (1ull << 32) + 50,
       "LoadBinary: past the end"},
      {"1000 coordinates",
       [](std::vector<uint8_t>* b) { Put_u32(b->data() + 88 + 108, 1000); }, 217,
       "LoadBinary: past the end"},
      {"block A past the end", [](std::vector<uint8_t>* b) { Put_u32(b->data() + 76, 200); },
       217, "LoadBinary: past the end"},
      {"two elements in room for one", [](std::vector<uint8_t>* b) { Put_u32(b->data() + 84, 2); },
       217, "LoadBinary: past the end"},
      {"total below the header", [](std::vector<uint8_t>* b) { Put_u32(b->data() + 12, 40); },
       217, "LoadBinary: past the end"},
      // Counted against the bytes left before any element record is made:
      // 2^32 - 1 records would be 893 GB.
      {"every element count", [](std::vector<uint8_t>* b) { Put_u32(b->data() + 84, 0xFFFFFFFF); },
       217, "LoadBinary: past the end"},
  };
  for (const Case& c : cases) {
    // A fresh copy for each case, so one case's damage does not carry over into the next.
    std::vector<uint8_t> b = good;
    c.damage(&b);
    Drawing target;
    const double q[2] = {7, 8};
    // The target holds a path of its own under id 4, so a load that failed halfway through
    // replacing it would be noticed.
    Add_command(&target.s, 4, PC_MOVE, q);
    const std::vector<uint8_t> before = Save(&target.s);
    const path_element_t* elements = target.s.elements;
    drawing_state_t* s = &target.s;
    const uint8_t* data = b.data();
    const uint64_t size = c.size;
    EXPECT_EQ(FailureOf([s, data, size] { LoadBinary(s, data, size); }),
              FailureLine(c.message))
        << c.name;
    EXPECT_EQ(target.s.elements, elements) << c.name << ": nothing was replaced";
    EXPECT_EQ(Save(&target.s), before) << c.name << ": the drawing is as it was";
  }
}

TEST(ZavvBuffer, FieldsAreLittleEndianAtAnyAlignment) {
  uint8_t bytes[16] = {};
  // Only the low 32 bits are stored, lowest byte first: 88 77 66 55 in bytes 1 to 4, with byte 5
  // untouched.
  Put_u32(bytes + 1, 0x1122334455667788ull);
  EXPECT_EQ(bytes[1], 0x88);
  EXPECT_EQ(bytes[4], 0x55);
  EXPECT_EQ(bytes[5], 0x00);
  EXPECT_EQ(Get_u32(bytes + 1), 0x55667788u);
  Put_f64(bytes + 3, -1.25);
  EXPECT_EQ(Get_f64(bytes + 3), -1.25);
  // The double occupies bytes 3 to 10, and its sign and top exponent bits come last: -1.25 is
  // 0xBFF4000000000000.
  EXPECT_EQ(bytes[10], 0xBF);
  // The position advances even without a buffer, here from 5 to 6; this is what lets a size be
  // measured before anything is written.
  EXPECT_EQ(Put_bytes(nullptr, 5, 0, "x", 1), 6u);
  // Two bytes at 15 would end at 17, past the limit of 16, so neither is stored although the first
  // alone would fit.
  EXPECT_EQ(Put_bytes(bytes, 15, 16, "yz", 2), 17u);
  EXPECT_EQ(bytes[15], 0) << "a part that does not fit whole is skipped";
}

}  // namespace
