// Elements and the drawing state: defaults, array growth, appending path
// commands, colours, the transform setters and clearing.
#include <cmath>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "image/zavv.h"
#include "tests/image/zavv_test_util.h"

namespace {

using namespace zav::zavv;
using zavv_test::Drawing;
using zavv_test::FailureLine;
using zavv_test::FailureOf;

// Comparisons are exact, since the identity is expected to be set and not computed.
void ExpectIdentity(const transform_t& m) {
  EXPECT_EQ(m.a, 1.0);
  EXPECT_EQ(m.b, 0.0);
  EXPECT_EQ(m.tx, 0.0);
  EXPECT_EQ(m.c, 0.0);
  EXPECT_EQ(m.d, 1.0);
  EXPECT_EQ(m.ty, 0.0);
}

TEST(ZavvDrawing, DefaultsOfTheStateAndOfANewElement) {
  Drawing d;
  EXPECT_EQ(d.s.tag, 0x5656415Aull);
  // The number alone would match on any machine; comparing the bytes also pins the order in which
  // they lie in memory.
  EXPECT_EQ(std::memcmp(&d.s.tag, "ZAVV\0\0\0\0", 8), 0);
  ExpectIdentity(d.s.transform);
  EXPECT_EQ(d.s.count, 0u);
  EXPECT_EQ(d.s.capacity, 0u);
  EXPECT_EQ(d.s.elements, nullptr);

  // Id 3 needs a capacity of at least 4, and the first allocation gives 16. The count stays 0
  // because it follows commands, not reserved records.
  path_element_t* e = Element_ensure(&d.s, 3);
  EXPECT_EQ(e->fill_color, 0u);
  EXPECT_EQ(e->outline_color, 0u);
  EXPECT_EQ(e->transp, 1.0);
  EXPECT_EQ(e->border_transp, 1.0);
  EXPECT_EQ(e->half_width_1, 0.0);
  EXPECT_EQ(e->half_width_2, 0.0);
  ExpectIdentity(e->transform);
  EXPECT_EQ(e->cmds, nullptr);
  EXPECT_EQ(d.s.count, 0u) << "making room draws nothing";
  EXPECT_EQ(d.s.capacity, 16u);
}

TEST(ZavvDrawing, FirstCommandAllocatesSixteenOfEachArray) {
  Drawing d;
  const double p[2] = {1.5, -2.5};
  path_element_t* e = Add_command(&d.s, 0, PC_MOVE, p);
  EXPECT_EQ(d.s.capacity, 16u);
  EXPECT_EQ(d.s.count, 1u);
  EXPECT_EQ(e->cmd_cap, 16u);
  EXPECT_EQ(e->coord_cap, 16u);
  EXPECT_EQ(e->cmd_count, 1u);
  EXPECT_EQ(e->coord_count, 2u);
  EXPECT_EQ(e->cmds[0], PC_MOVE);
  EXPECT_EQ(e->coords[0], 1.5);
  EXPECT_EQ(e->coords[1], -2.5);
}

TEST(ZavvDrawing, ArraysGrowBySquareRootsAndKeepTheirEntries) {
  Drawing d;
  path_element_t* e = nullptr;
  std::vector<uint64_t> coord_caps;
  for (int i = 0; i < 16; ++i) {
    const double p[2] = {double(i), double(100 + i)};
    e = Add_command(&d.s, 0, PC_LINE, p);
    // Each new capacity is noted once. Two coordinates per command fill 16 slots at the 8th
    // command, which brings 20, and the 14th brings 33.
    if (coord_caps.empty() || coord_caps.back() != e->coord_cap) coord_caps.push_back(e->coord_cap);
  }
  EXPECT_EQ(e->cmd_cap, 20u) << "the 16th command needs a capacity above 16";
  // Each step adds the whole part of the square root: 16 + 4 = 20, and 28 + 5 = 33. A capacity
  // must stay above the count, not just reach it.
  EXPECT_EQ(coord_caps, (std::vector<uint64_t>{16, 20, 24, 28, 33}));
  for (int i = 0; i < 16; ++i) {
    EXPECT_EQ(e->cmds[i], PC_LINE);
    EXPECT_EQ(e->coords[2 * i], i);
    EXPECT_EQ(e->coords[2 * i + 1], 100 + i);
  }
  // Index 32 is the one spare slot: 32 coordinates are stored and the capacity is 33.
  EXPECT_EQ(Element_coord(e, 32), 0.0) << "slots past the count read as zero";

  // Element records follow the same series; a far id gets there in one go.
  const uint64_t series[] = {16, 20, 24, 28, 33, 38, 44, 50, 57, 64, 72, 80, 88, 97, 106};
  for (uint64_t cap : series) {
    Drawing g;
    // The argument is an id, so cap - 1 is the last one that fits in cap, and cap itself forces
    // the next step.
    Reserve_elements(&g.s, cap - 1);
    EXPECT_EQ(g.s.capacity, cap);
    Reserve_elements(&g.s, cap);
    EXPECT_GT(g.s.capacity, cap);
  }
  Drawing far;
  Set_fill_color(&far.s, 0, 1, 2, 3, 4);
  // The array grows from 16 to 106 here, so the records are looked up afresh afterwards; a pointer
  // taken earlier could point into the old array.
  Reserve_elements(&far.s, 105);
  EXPECT_EQ(far.s.capacity, 106u);
  EXPECT_EQ(Element_at(&far.s, 0)->fill_color, 0x04030201u) << "records move with the array";
  EXPECT_EQ(Element_at(&far.s, 105)->transp, 1.0) << "new records are at their defaults";
}

TEST(ZavvDrawing, CommandsWithoutCoordinatesDoNotReadTheAddress) {
  Drawing d;
  // Codes 40 and 255 stand for no known command, yet they are stored as given, and the null
  // address shows that no coordinates are fetched for them.
  for (uint8_t code : {uint8_t(PC_CLOSE), uint8_t(40), uint8_t(255)}) {
    path_element_t* e = Add_command(&d.s, 2, code, nullptr);
    EXPECT_EQ(e->cmds[e->cmd_count - 1], code);
  }
  path_element_t* e = Element_at(&d.s, 2);
  EXPECT_EQ(e->cmd_count, 3u);
  EXPECT_EQ(e->coord_count, 0u);
  EXPECT_EQ(d.s.count, 3u);
}

TEST(ZavvDrawing, AHigherIdRaisesTheCountOverEmptyElements) {
  Drawing d;
  const double p[2] = {1, 1};
  // The count becomes the highest drawn id plus one, here 5 + 1 = 6, so ids 0 to 4 exist with no
  // commands.
  Add_command(&d.s, 5, PC_MOVE, p);
  EXPECT_EQ(d.s.count, 6u);
  for (uint64_t id = 0; id < 5; ++id) EXPECT_EQ(Element_at(&d.s, id)->cmd_count, 0u);
  Add_command(&d.s, 1, PC_MOVE, p);
  EXPECT_EQ(d.s.count, 6u) << "a lower id leaves the count";
  Set_outline_color(&d.s, 7, 9, 9, 9, 9);
  EXPECT_EQ(d.s.count, 6u) << "setters make room but do not draw";
}

TEST(ZavvDrawing, ColoursAreStoredRedFirst) {
  Drawing d;
  Set_fill_color(&d.s, 0, 255, 0, 0, 128);
  Set_outline_color(&d.s, 0, 0x11, 0x22, 0x33, 0x44);
  const path_element_t* e = Element_at(&d.s, 0);
  // Reading through uint8_t shows the bytes in memory order, which the 32-bit value reverses when
  // written out in hexadecimal.
  const uint8_t* fill = reinterpret_cast<const uint8_t*>(&e->fill_color);
  EXPECT_EQ(fill[0], 255);
  EXPECT_EQ(fill[1], 0);
  EXPECT_EQ(fill[2], 0);
  EXPECT_EQ(fill[3], 128);
  EXPECT_EQ(e->outline_color, 0x44332211u);
}

TEST(ZavvDrawing, ScaleSetsRowLengthsAndRotationKeepsThem) {
  Drawing d;
  Scale_element(&d.s, 0, 2, 3);
  // This pointer stays usable because later calls use id 0 only, which already has its room, so
  // the array does not move.
  transform_t* m = &Element_at(&d.s, 0)->transform;
  EXPECT_EQ(m->a, 2);
  EXPECT_EQ(m->b, 0);
  EXPECT_EQ(m->c, 0);
  EXPECT_EQ(m->d, 3);
  const double theta = 0.7;
  Rotate_element(&d.s, 0, theta);
  // The row lengths 2 and 3 survive the turn: a and b together still measure 2, c and d still 3.
  EXPECT_DOUBLE_EQ(m->a, 2 * std::cos(theta));
  EXPECT_DOUBLE_EQ(m->b, 2 * std::sin(theta));
  EXPECT_DOUBLE_EQ(m->c, -3 * std::sin(theta));
  EXPECT_DOUBLE_EQ(m->d, 3 * std::cos(theta));
  // Rotating again sets the rotation rather than adding to it.
  Rotate_element(&d.s, 0, theta);
  EXPECT_DOUBLE_EQ(m->a, 2 * std::cos(theta));
  EXPECT_DOUBLE_EQ(m->d, 3 * std::cos(theta));

  // Each row is measured by its own length; a negative factor turns it.
  m->a = 1, m->b = 0, m->c = 0, m->d = 4;
  // The second row has length 4 and is divided by it before the factor applies, giving -3;
  // measured by the first row's length of 1 it would become -12.
  Scale_element(&d.s, 0, 2, -3);
  EXPECT_EQ(m->a, 2);
  EXPECT_EQ(m->d, -3);

  // The translation terms are left to their own setters.
  d.s.transform.tx = 10;
  d.s.transform.ty = 20;
  // The setters for the whole drawing follow the same rules, now on the state's own transform.
  Scale_all(&d.s, 5, 6);
  Rotate_all(&d.s, 1.0);
  EXPECT_EQ(d.s.transform.tx, 10);
  EXPECT_EQ(d.s.transform.ty, 20);
  EXPECT_DOUBLE_EQ(d.s.transform.a, 5 * std::cos(1.0));
  EXPECT_DOUBLE_EQ(d.s.transform.c, -6 * std::sin(1.0));
}

TEST(ZavvDrawing, ARowScaledToZeroCannotBeScaledBack) {
  Drawing d;
  Scale_element(&d.s, 0, 0, 1);
  // Scaling divides a row by its length, and 0 / 0 is NaN, so the first row is lost for good while
  // the second is unharmed.
  Scale_element(&d.s, 0, 1, 1);
  const transform_t& m = Element_at(&d.s, 0)->transform;
  EXPECT_TRUE(std::isnan(m.a));
  EXPECT_TRUE(std::isnan(m.b));
  EXPECT_EQ(m.d, 1);
  Drawing r;
  Scale_element(&r.s, 0, 0, 1);
  // Rotation only multiplies the row's length by a cosine and a sine, so a zero length brings no
  // division and no NaN.
  Rotate_element(&r.s, 0, 0.5);
  EXPECT_EQ(Element_at(&r.s, 0)->transform.a, 0) << "rotation keeps a zero row at zero";
}

TEST(ZavvDrawing, ClearEmptiesOneElementAndKeepsTheCount) {
  Drawing d;
  const double p[2] = {3, 4};
  Add_command(&d.s, 0, PC_MOVE, p);
  Add_command(&d.s, 1, PC_MOVE, p);
  Set_fill_color(&d.s, 1, 1, 1, 1, 1);
  // Clearing drops the arrays and restores the defaults, but the record keeps its place, so the
  // other ids still name the same elements.
  Clear_element(&d.s, 1);
  const path_element_t* e = Element_at(&d.s, 1);
  EXPECT_EQ(e->cmd_count, 0u);
  EXPECT_EQ(e->cmds, nullptr);
  EXPECT_EQ(e->coords, nullptr);
  EXPECT_EQ(e->fill_color, 0u);
  EXPECT_EQ(e->transp, 1.0);
  EXPECT_EQ(d.s.count, 2u);
  EXPECT_EQ(Element_at(&d.s, 0)->cmd_count, 1u);

  Drawing fresh;
  // Unlike the setters, clearing makes no room for an id that has none.
  Clear_element(&fresh.s, 4);
  EXPECT_EQ(fresh.s.elements, nullptr) << "no element array: nothing happens";
  EXPECT_EQ(fresh.s.capacity, 0u);
}

TEST(ZavvDrawing, ClearAllReturnsToTheDefaults) {
  Drawing d;
  const double p[2] = {3, 4};
  Add_command(&d.s, 9, PC_MOVE, p);
  d.s.transform.tx = 10;
  d.s.transform.ty = 20;
  // The block comes from zavv_alloc because the state takes it over; the test does not free it
  // itself.
  d.s.block_a = static_cast<uint8_t*>(zavv_alloc(4));
  d.s.block_a_len = 4;
  d.s.word3 = 7;
  Clear_all(&d.s);
  ExpectIdentity(d.s.transform);
  EXPECT_EQ(d.s.count, 0u);
  EXPECT_EQ(d.s.capacity, 0u);
  EXPECT_EQ(d.s.elements, nullptr);
  EXPECT_EQ(d.s.block_a, nullptr);
  EXPECT_EQ(d.s.block_a_len, 0u);
  EXPECT_EQ(d.s.word3, 0u);
  // The tag alone is not zeroed: a cleared state is still a valid, empty drawing.
  EXPECT_EQ(d.s.tag, kZavvTag);
}

TEST(ZavvDrawing, CoordinatesReadUpToTheAllocatedSlots) {
  Drawing d;
  const double p[2] = {3, 4};
  path_element_t* e = Add_command(&d.s, 0, PC_MOVE, p);
  // The limit for reading is coord_cap, 16 here, and not coord_count, which is 2: index 15 is read
  // and index 16 gives zero.
  e->coords[15] = 9.5;  // a slot beyond coord_count but within coord_cap
  EXPECT_EQ(Element_coord(e, 1), 4);
  EXPECT_EQ(Element_coord(e, 15), 9.5);
  EXPECT_EQ(Element_coord(e, 16), 0.0);
  // As an unsigned index this is 2^64 - 1; a bound check that added one to it would wrap to 0 and
  // let it through.
  EXPECT_EQ(Element_coord(e, static_cast<uint64_t>(-1)), 0.0);
  path_element_t empty;
  Init_element(&empty);
  EXPECT_EQ(Element_coord(&empty, 0), 0.0);
}

TEST(ZavvDrawing, IdsNoCapacityCanHoldFailInsteadOfWritingAnywhere) {
  // The last 32-bit id would need a capacity of 2^32. The drawing lives
  // outside the failing call, which leaves it as it was.
  Drawing failing;
  drawing_state_t* s = &failing.s;
  EXPECT_EQ(FailureOf([s] { Set_fill_color(s, 0xFFFFFFFFu, 1, 2, 3, 4); }),
            FailureLine("Reserve_elements: too large"));
  EXPECT_EQ(s->elements, nullptr);
  // The index 0xFFFFFFFF needs one slot more than a 32-bit capacity can express.
  EXPECT_EQ(FailureOf([s] { Reserve_coords(s, 0, 0xFFFFFFFFull); }),
            FailureLine("Reserve_coords: too large"));
  // This index is not cut to 32 bits as an id is; if it were, it would become 0 and succeed.
  EXPECT_EQ(FailureOf([s] { Reserve_commands(s, 0, 0x100000000ull); }),
            FailureLine("Reserve_commands: too large"));
  // Ids are 32-bit: the bits above are dropped.
  Drawing d;
  // The low 32 bits of 0x100000002 are 2, so element 2 is set and the first allocation of 16 is
  // enough.
  Set_fill_color(&d.s, 0x100000002ull, 1, 2, 3, 4);
  EXPECT_EQ(Element_at(&d.s, 2)->fill_color, 0x04030201u);
  EXPECT_EQ(d.s.capacity, 16u);
}

}  // namespace
