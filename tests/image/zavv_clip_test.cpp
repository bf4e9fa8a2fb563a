// Bounding boxes, segment intersection and the clipping of two border
// polylines at their first crossing.
#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "image/zavv/zavv_internal.h"
#include "image/zavv.h"

namespace {

using namespace zav::zavv;

// A polyline made from points, released with the test.
struct Line {
  // The struct has no constructor or destructor doing this work, so Line pairs init with release;
  // its points sit in two parallel arrays, xs and ys.
  interpolated_t p;
  Line(std::initializer_list<point_t> points) {
    p.init();
    for (point_t v : points) p.push(v.x, v.y);
  }
  ~Line() { p.release(); }
  // Only the first count entries are copied, so spare slots never enter a comparison, and one
  // EXPECT_EQ checks number, order and exact values together.
  std::vector<std::pair<double, double>> Points() const {
    std::vector<std::pair<double, double>> v;
    for (int64_t i = 0; i < p.count; ++i) v.emplace_back(p.xs[i], p.ys[i]);
    return v;
  }
};

using Pts = std::vector<std::pair<double, double>>;

TEST(ZavvBox, BoxesGrowFromEmptyAndSkipNan) {
  bbox_t box;
  bbox_init(&box);
  // An empty box has its minimum at the largest double and its maximum at the negative of that, so
  // a first point of -3 replaces both. Starting the maximum at zero would keep it there for
  // all-negative points.
  EXPECT_EQ(box.min_x, double_max());
  EXPECT_EQ(box.max_y, -double_max());
  EXPECT_EQ(bbox_contains(&box, 0, 0), 0);
  bbox_add(&box, -3, -4);
  bbox_add(&box, -1, -9);
  EXPECT_EQ(box.min_x, -3);
  EXPECT_EQ(box.max_x, -1) << "negative maxima";
  EXPECT_EQ(box.min_y, -9);
  EXPECT_EQ(box.max_y, -4);
  EXPECT_EQ(bbox_contains(&box, -3, -4), 1) << "bounds included";
  EXPECT_EQ(bbox_contains(&box, -0.5, -5), 0);
  EXPECT_EQ(bbox_contains(&box, NAN, -5), 0);
  // Only x is NaN; the y of -5 already lies within -9 to -4.
  bbox_add(&box, NAN, -5);
  EXPECT_TRUE(std::isnan(box.min_x));
  EXPECT_TRUE(std::isnan(box.max_x));
  // The extent from before the NaN is lost: x now spans 2 to 2, not -3 to 2.
  bbox_add(&box, 2, -5);
  EXPECT_EQ(box.min_x, 2) << "the next ordinary value replaces the NaN";
  EXPECT_EQ(box.max_x, 2);
}

TEST(ZavvIntersect, CrossingTouchingAndCollinearSegments) {
  struct Case {
    const char* name;
    point_t p1, p2, q1, q2;
    int64_t expected;
  };
  const Case cases[] = {
      {"cross", {0, 0}, {4, 4}, {0, 4}, {4, 0}, 1},
      {"apart", {0, 0}, {1, 1}, {3, 0}, {4, -1}, 0},
      {"parallel", {0, 0}, {4, 0}, {0, 1}, {4, 1}, 0},
      {"collinear, overlapping", {0, 0}, {10, 0}, {5, 0}, {15, 0}, 1},
      {"collinear, apart", {0, 0}, {4, 0}, {5, 0}, {9, 0}, 0},
      {"touching at end points", {0, 0}, {2, 2}, {2, 2}, {5, 0}, 1},
      {"an end on the other's middle", {0, 0}, {4, 0}, {2, 0}, {2, 3}, 1},
      {"lines cross, segments do not", {0, 0}, {1, 0}, {2, -1}, {2, 1}, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(segments_intersect(c.p1, c.p2, c.q1, c.q2), c.expected) << c.name;
    // Swapping the segments matters for uneven cases, such as an end of one touching the middle of
    // the other.
    EXPECT_EQ(segments_intersect(c.q1, c.q2, c.p1, c.p2), c.expected) << c.name << ", swapped";
  }
}

TEST(ZavvIntersect, ThePointOfCrossingAndParallelSegments) {
  double x, y;
  segment_intersection({0, 0}, {4, 4}, {0, 4}, {4, 0}, &x, &y);
  EXPECT_EQ(x, 2);
  EXPECT_EQ(y, 2);
  // The second segment is vertical, so a solution by slopes would divide by zero here.
  segment_intersection({0, 1}, {10, 1}, {3, -2}, {3, 8}, &x, &y);
  EXPECT_EQ(x, 3);
  EXPECT_EQ(y, 1);

  // Parallel segments have no single crossing, so an end point is chosen in the order p1, p2, q1,
  // q2. The q points lose their fractions: 3.75 becomes 3 and 20.5 becomes 20.
  struct Parallel {
    const char* name;
    point_t p1, p2, q1, q2;
    point_t expected;
  };
  // In the last case no end lies inside the other segment, yet a point still comes back; whether
  // the segments meet at all is for segments_intersect to tell.
  const Parallel cases[] = {
      {"p1 inside q", {5.5, 0}, {20, 0}, {0, 0}, {10, 0}, {5.5, 0}},
      {"p2 inside q", {-5, 0}, {7.25, 0}, {0, 0}, {10, 0}, {7.25, 0}},
      {"q1 inside p, in integers", {0, 0}, {10, 0}, {3.75, 0}, {6.5, 0}, {3, 0}},
      {"otherwise q2, in integers", {0, 0}, {10, 0}, {30, 0}, {20.5, 0}, {20, 0}},
  };
  for (const Parallel& c : cases) {
    segment_intersection(c.p1, c.p2, c.q1, c.q2, &x, &y);
    EXPECT_EQ(x, c.expected.x) << c.name;
    EXPECT_EQ(y, c.expected.y) << c.name;
  }
}

TEST(ZavvIntersect, IntegerCoordinatesWrapAt32Bits) {
  struct Case {
    double x;
    int64_t expected;
  };
  // The value is truncated towards zero and its low 32 bits are kept: 4294967301 is 2^32 + 5 and
  // gives 5, while -2147483649 wraps round to 2147483647.
  const Case cases[] = {
      {1.9, 1},
      {-1.9, -1},
      {2147483647.5, 2147483647},
      {2147483648.0, -2147483648ll},
      {4294967301.0, 5},
      {-2147483649.0, 2147483647},
      {NAN, 0},
      {1e30, -1},  // the 64-bit limit's low 32 bits are all ones
      {-1e30, 0},
      {INFINITY, -1},
  };
  for (const Case& c : cases) EXPECT_EQ(to_int32_wrap(c.x), c.expected) << c.x;
  EXPECT_EQ(int_point_in_box(0, 0, 10, 10, 10, 0), 1);
  // The box's corners may be given in either order.
  EXPECT_EQ(int_point_in_box(10, 10, 0, 0, 5, 5), 1);
  EXPECT_EQ(int_point_in_box(0, 0, 10, 10, 11, 5), 0);
}

TEST(ZavvClip, PolylinesAreCutAtTheirFirstCrossing) {
  Line a({{0, 0}, {10, 0}, {20, 0}});
  Line b({{15, -5}, {15, 5}, {25, 5}});
  // The flags choose the part kept of A and of B, 0 for the head and 1 for the tail. The crossing
  // (15, 0) lies on A's segment 1 and B's segment 0.
  clip_border_pair(&a.p, &b.p, 0, 1);
  EXPECT_EQ(a.Points(), (Pts{{0, 0}, {10, 0}, {15, 0}})) << "A keeps its head";
  EXPECT_EQ(b.Points(), (Pts{{15, 0}, {15, 5}, {25, 5}})) << "B keeps its tail";
  // The arrays end up exactly as long as the result, without the spare slots that pushing leaves.
  EXPECT_EQ(a.p.capacity, 3);
  EXPECT_EQ(b.p.capacity, 3);

  // The other way round: A keeps its tail from the crossing, B its head.
  Line c({{0, 0}, {10, 0}, {20, 0}});
  Line d({{15, -5}, {15, 5}, {25, 5}});
  clip_border_pair(&c.p, &d.p, 1, 0);
  EXPECT_EQ(c.Points(), (Pts{{15, 0}, {20, 0}}));
  EXPECT_EQ(d.Points(), (Pts{{15, -5}, {15, 0}}));
}

TEST(ZavvClip, TheLowestSegmentOfAWins) {
  // B crosses A's segments 1 and 3; the crossing on segment 1 is taken,
  // though B reaches segment 3 first.
  Line a({{0, 0}, {10, 0}, {20, 0}, {30, 0}, {40, 0}, {50, 0}});
  Line b({{35, -5}, {35, 5}, {15, 5}, {15, -5}});
  // A is cut on its segment 1 and B on its segment 2, so B's tail is the crossing and its last
  // point alone.
  clip_border_pair(&a.p, &b.p, 0, 1);
  EXPECT_EQ(a.Points(), (Pts{{0, 0}, {10, 0}, {15, 0}}));
  EXPECT_EQ(b.Points(), (Pts{{15, 0}, {15, -5}}));
}

TEST(ZavvClip, PolylinesMeetingEndToEndStayAsTheyAre) {
  Line a({{0, 0}, {5, 5}, {10, 0}});
  Line b({{10, 0}, {15, 5}, {20, 0}});
  // The shared point (10, 0) must be neither dropped nor doubled.
  clip_border_pair(&a.p, &b.p, 0, 1);
  EXPECT_EQ(a.Points(), (Pts{{0, 0}, {5, 5}, {10, 0}}));
  EXPECT_EQ(b.Points(), (Pts{{10, 0}, {15, 5}, {20, 0}}));
}

TEST(ZavvClip, CollinearOverlapsAreCutAtAnEndPoint) {
  Line a({{0, 0}, {10, 0}});
  Line b({{5, 0}, {15, 0}});
  // These segments are parallel, so the end point rule decides: A's (0, 0) is outside B, A's (10,
  // 0) is inside, and the cut falls there. B loses the shared stretch from 5 to 10.
  clip_border_pair(&a.p, &b.p, 0, 1);
  EXPECT_EQ(a.Points(), (Pts{{0, 0}, {10, 0}}));
  EXPECT_EQ(b.Points(), (Pts{{10, 0}, {15, 0}}));
}

TEST(ZavvClip, ApartOrTooShortPolylinesAreLeftAlone) {
  Line a({{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}});
  Line b({{10, 10}, {11, 12}, {12, 10}, {13, 12}, {14, 10}});
  clip_border_pair(&a.p, &b.p, 0, 1);
  EXPECT_EQ(a.p.count, 5);
  EXPECT_EQ(b.p.count, 5);

  // Five points or more, none inside the other's box: no segment is tried,
  // even where the segments cross.
  Line c({{0, 0}, {2, 0}, {4, 0}, {6, 0}, {8, 0}});
  Line d({{5, -1}, {5, 1}});
  // The segments cross at (5, 0), but C has no point at x = 5 and D has none at y = 0.
  clip_border_pair(&c.p, &d.p, 0, 1);
  EXPECT_EQ(c.p.count, 5);
  EXPECT_EQ(d.Points(), (Pts{{5, -1}, {5, 1}}));
  // Below five points every point is a candidate, and the crossing is cut.
  Line e({{0, 0}, {4, 0}, {8, 0}});
  Line f({{5, -1}, {5, 1}});
  clip_border_pair(&e.p, &f.p, 0, 1);
  EXPECT_EQ(e.Points(), (Pts{{0, 0}, {4, 0}, {5, 0}}));
  EXPECT_EQ(f.Points(), (Pts{{5, 0}, {5, 1}}));

  Line single({{1, 1}});
  Line g({{0, 0}, {2, 2}});
  // The single point lies on the other line, but one point makes no segment to cut.
  clip_border_pair(&single.p, &g.p, 0, 1);
  EXPECT_EQ(single.p.count, 1);
  EXPECT_EQ(g.p.count, 2);
}

TEST(ZavvClip, CutKeepsAHeadOrATail) {
  Line head({{0, 0}, {1, 1}, {2, 2}, {3, 3}});
  // The arguments are the segment's index, the part to keep and the new end point. The head keeps
  // points 0 to 1; the point (1.5, 1.25) is stored as given, though it lies off the segment.
  cut_polyline(&head.p, 1, 0, 1.5, 1.25);
  EXPECT_EQ(head.Points(), (Pts{{0, 0}, {1, 1}, {1.5, 1.25}}));
  EXPECT_EQ(head.p.capacity, 3);
  Line tail({{0, 0}, {1, 1}, {2, 2}, {3, 3}});
  // The tail drops points 0 and 1, and the new point takes their place at the front.
  cut_polyline(&tail.p, 1, 1, 1.5, 1.25);
  EXPECT_EQ(tail.Points(), (Pts{{1.5, 1.25}, {2, 2}, {3, 3}}));
  EXPECT_EQ(tail.p.capacity, 3);
}

}  // namespace
