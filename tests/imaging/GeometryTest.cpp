// Points, rectangles and lines on shapes whose answers are known by hand.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "lfc/imaging/LGeometry2D.h"

namespace {

// Builds a std::vector from a brace list so expected point sequences can be written inline. The
// tests compare these vectors with LVector results and also assign them to LVector outputs.
std::vector<LPoint> Pts(std::initializer_list<LPoint> list) {
    return std::vector<LPoint>(list);
}

// Consecutive points are distinct 8-neighbours.
void ExpectConnected(const LVector<LPoint>& pts) {
    // Starts at 1 so each point is compared with the one before it. An empty or one-point list
    // passes without any check.
    for (std::size_t i = 1; i < pts.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_LE(std::abs(pts[i].x - pts[i - 1].x), 1);
        EXPECT_LE(std::abs(pts[i].y - pts[i - 1].y), 1);
        // A repeated pixel would pass both distance checks, so equal neighbours are rejected
        // separately.
        EXPECT_NE(pts[i], pts[i - 1]);
    }
}

// Angles are measured from +x toward +y and fall in 0..359. (0,0)-(0,10) is 90, (0,0)-(0,-10) is
// 270, and a zero-length line gives 0.
TEST(LineTest, AnglesSlopesAndLengths) {
    struct Case {
        L2DLine line;
        int angle;
        // Expected GetDoubleAngle result, checked to 1e-5. angle holds the expected whole-degree
        // GetAngle.
        double exactAngle;
    };
    const Case cases[] = {
        {L2DLine(0, 0, 10, 0), 0, 0.0},
        {L2DLine(0, 0, 0, 10), 90, 90.0},
        {L2DLine(0, 0, 0, -10), 270, 270.0},
        {L2DLine(0, 0, -10, 0), 180, 180.0},
        {L2DLine(0, 0, 10, 10), 45, 45.0},
        {L2DLine(0, 0, 10, -10), 315, 315.0},
        {L2DLine(5, 5, 5, 5), 0, 0.0},
        // Truncated before it is taken from 360: 360 - 5 (acos gives 5.71 degrees), not 354.
        {L2DLine(0, 0, 10, -1), 355, 360.0 - 5.710593},
    };
    for (const Case& c : cases) {
        // Every case starts at the origin, so the end point alone identifies a failing case.
        SCOPED_TRACE(testing::Message() << c.line.x2 << "," << c.line.y2);
        EXPECT_EQ(c.line.GetAngle(), c.angle);
        EXPECT_NEAR(c.line.GetDoubleAngle(), c.exactAngle, 1e-5);
    }
    // A vertical line reports slope 0, the same as a horizontal one, and not an infinite value.
    // For (0,0)-(4,-2) dy/dx is -2/4 = -0.5.
    EXPECT_EQ(L2DLine(0, 0, 0, 7).GetSlope(), 0.0f);
    EXPECT_EQ(L2DLine(0, 3, 7, 3).GetSlope(), 0.0f);
    EXPECT_FLOAT_EQ(L2DLine(0, 0, 4, -2).GetSlope(), -0.5f);
    // GetLength truncates the Euclidean length. Here dx 3 and dy 4 give exactly 5.
    EXPECT_EQ(L2DLine(1, 1, 4, 5).GetLength(), 5u);
    EXPECT_EQ(L2DLine(0, 0, 1, 1).GetLength(), 1u); // 1.414 truncated
    EXPECT_FLOAT_EQ(L2DLine(0, 0, 1, 1).GetFloatLength(), std::sqrt(2.0f));
    // Extreme coordinates neither overflow nor lose the length.
    EXPECT_NEAR(L2DLine(INT_MIN, 0, INT_MAX, 0).GetFloatLength(), 4294967295.0, 1e3);
}

TEST(LineTest, DistanceAndProjection) {
    EXPECT_FLOAT_EQ(L2DLine(3, 0, 3, 10).Distance(LPoint(7, 100)), 4.0f); // vertical: |dx| only
    // The point lies far left of the segment, yet the result is 2. This is the distance to the
    // infinite line through the ends, not to the segment.
    EXPECT_FLOAT_EQ(L2DLine(0, 3, 10, 3).Distance(LPoint(-50, 1)), 2.0f);
    // (4,0) lies |4 - 0| / sqrt(2) = 2*sqrt(2) from the line y = x. The tolerance absorbs float
    // rounding.
    EXPECT_NEAR(L2DLine(0, 0, 4, 4).Distance(LPoint(4, 0)), 2.0 * std::sqrt(2.0), 1e-5);
    // A line that is a point measures the distance to that point.
    EXPECT_FLOAT_EQ(L2DLine(1, 1, 1, 1).Distance(LPoint(4, 5)), 5.0f);

    struct Case {
        L2DLine line;
        LPoint p;
        bool ok;
        LPoint foot;
    };
    // ProjectPoint succeeds when the foot of the perpendicular lies between the ends, ends
    // included. (10,-4) projects exactly onto the end (10,0), while (11,3) and (-1,0) fall
    // outside. A zero-length line gives its start point for any p.
    const Case cases[] = {
        {L2DLine(0, 0, 10, 0), LPoint(4, 7), true, LPoint(4, 0)},
        {L2DLine(0, 0, 10, 0), LPoint(11, 3), false, LPoint()}, // beyond the end
        {L2DLine(0, 0, 10, 0), LPoint(-1, 0), false, LPoint()}, // before the start
        {L2DLine(0, 0, 10, 10), LPoint(0, 10), true, LPoint(5, 5)},
        {L2DLine(0, 0, 10, 0), LPoint(10, -4), true, LPoint(10, 0)},
        {L2DLine(3, 3, 3, 3), LPoint(9, 9), true, LPoint(3, 3)}, // degenerate: the start
        {L2DLine(3, 3, 3, 3), LPoint(3, 3), true, LPoint(3, 3)},
        {L2DLine(0, 0, 1, 0), LPoint(1000000, 0), true, LPoint(0, 0)}, // too short for the offset
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.p.x << "," << c.p.y);
        // out starts at a sentinel and is checked only when ProjectPoint reports success. Contents
        // after a refusal are not tested.
        LPoint out(-99, -99);
        EXPECT_EQ(c.line.ProjectPoint(c.p, out), c.ok);
        if (c.ok) {
            EXPECT_EQ(out, c.foot);
        }
    }
}

// For (0,0)-(10,20) the line is at x = 5 when y = 10, so (7,10) is 2 to the side. It fails at tol
// 1 and passes at tol 2. The ends' extent is also widened by tol: y = 22 passes and y = 23 does
// not. For horizontal and vertical lines the test is the bounding box grown by tol on every side.
TEST(LineTest, PtInLine) {
    struct Case {
        L2DLine line;
        LPoint p;
        int tol;
        bool in;
    };
    const Case cases[] = {
        // Steep, rising: x = y / 2.
        {L2DLine(0, 0, 10, 20), LPoint(5, 10), 0, true},
        {L2DLine(0, 0, 10, 20), LPoint(7, 10), 1, false},
        {L2DLine(0, 0, 10, 20), LPoint(7, 10), 2, true},
        {L2DLine(0, 0, 10, 20), LPoint(10, 23), 2, false}, // beyond the end along y
        {L2DLine(0, 0, 10, 20), LPoint(10, 22), 2, true},
        // Steep, falling: x = 10 - y / 2, either end first.
        {L2DLine(10, 0, 0, 20), LPoint(5, 10), 0, true},
        {L2DLine(0, 20, 10, 0), LPoint(2, 16), 0, true},
        {L2DLine(10, 0, 0, 20), LPoint(8, 16), 1, false},
        // Shallow: y = x / 2 and y = 10 - x / 2.
        {L2DLine(0, 0, 20, 10), LPoint(10, 5), 0, true},
        {L2DLine(0, 10, 20, 0), LPoint(4, 8), 0, true},
        {L2DLine(0, 10, 20, 0), LPoint(4, 5), 2, false},
        // Horizontal and vertical: the widened bounding box.
        {L2DLine(0, 5, 10, 5), LPoint(11, 6), 1, true},
        {L2DLine(0, 5, 10, 5), LPoint(12, 5), 1, false},
        {L2DLine(4, 0, 4, 10), LPoint(2, -2), 2, true},
        {L2DLine(4, 4, 4, 4), LPoint(5, 5), 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.line.x1 << "," << c.line.y1 << "-" << c.line.x2 << ","
                                        << c.line.y2 << " p " << c.p.x << "," << c.p.y << " tol " << c.tol);
        EXPECT_EQ(c.line.PtInLine(c.p, c.tol), c.in);
    }
}

// Intersect extends the line through its two points to the full chord of the image. Coordinates
// run 0..10 inclusive, the start-to-end direction is kept, and computed coordinates are truncated.
// Through (5,5) and (6,7) the slope is 2, so y = 0 gives x = 2.5 and y = 10 gives x = 7.5, stored
// as 2 and 7. For (8,2)-(9,0), slope -2 through (9,0) meets y = 10 at x = 4.
TEST(LineTest, IntersectClipsTheLineToTheImage) {
    const LSize image(10, 10);
    struct Case {
        L2DLine line;
        L2DLine expected;
    };
    const Case cases[] = {
        {L2DLine(3, 2, 3, 5), L2DLine(3, 0, 3, 10)},     // vertical: full height
        {L2DLine(3, 5, 3, 2), L2DLine(3, 10, 3, 0)},     // pointing up stays pointing up
        {L2DLine(2, 4, 6, 4), L2DLine(0, 4, 10, 4)},     // horizontal: full width
        {L2DLine(6, 4, 2, 4), L2DLine(10, 4, 0, 4)},     // right to left
        {L2DLine(2, 2, 4, 4), L2DLine(0, 0, 10, 10)},    // diagonal corner to corner
        {L2DLine(4, 4, 2, 2), L2DLine(10, 10, 0, 0)},    //   and back
        {L2DLine(0, 0, 10, 5), L2DLine(0, 0, 10, 5)},    // the end clamps to x = 10
        {L2DLine(5, 5, 6, 7), L2DLine(2, 0, 7, 10)},     // x = 2.5 and 7.5 truncated
        {L2DLine(8, 2, 9, 0), L2DLine(4, 10, 9, 0)},     // k = -2 through (9, 0), pointing up
        {L2DLine(4, 4, 4, 4), L2DLine(4, 4, 4, 4)},      // coincident ends: taken as is
        {L2DLine(0, 10, 10, 10), L2DLine(0, 10, 10, 10)} // on the border
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.line.x1 << "," << c.line.y1 << "-" << c.line.x2 << "," << c.line.y2);
        L2DLine out;
        ASSERT_TRUE(out.Intersect(image, c.line));
        EXPECT_EQ(out, c.expected);
        // The two-point overload must give the same chord as the L2DLine overload for every case.
        L2DLine viaPoints;
        ASSERT_TRUE(viaPoints.Intersect(image, c.line.StartPoint(), c.line.EndPoint()));
        EXPECT_EQ(viaPoints, c.expected);
    }

    // Every refusal must leave the target as it was, which the copy checks after all five calls.
    // The refusals are an empty image, a start at x = -1, an end at y = 11, which is beyond the
    // inclusive 0..10 range, a point outside with an angle, and a NaN angle.
    const L2DLine before(1, 2, 3, 4);
    L2DLine out = before;
    EXPECT_FALSE(out.Intersect(LSize(0, 0), L2DLine(0, 0, 0, 0)));
    EXPECT_FALSE(out.Intersect(image, L2DLine(-1, 5, 5, 5)));
    EXPECT_FALSE(out.Intersect(image, L2DLine(5, 5, 5, 11)));
    EXPECT_FALSE(out.Intersect(image, LPoint(11, 0), 45.0f));
    EXPECT_FALSE(out.Intersect(image, LPoint(5, 5), NAN));
    EXPECT_EQ(out, before);
}

// The chord through (5,5) follows the angle with the same convention as GetAngle, so 90 runs
// toward +y. Angles are reduced modulo 360: -135 draws as 225 and 405 as 45.
TEST(LineTest, IntersectFromPointAndAngle) {
    const LSize image(10, 10);
    struct Case {
        float angle;
        L2DLine expected;
    };
    const Case cases[] = {
        {0.0f, L2DLine(0, 5, 10, 5)},     {180.0f, L2DLine(10, 5, 0, 5)},  {90.0f, L2DLine(5, 0, 5, 10)},
        {270.0f, L2DLine(5, 10, 5, 0)},   {45.0f, L2DLine(0, 0, 10, 10)},  {225.0f, L2DLine(10, 10, 0, 0)},
        {-135.0f, L2DLine(10, 10, 0, 0)}, {405.0f, L2DLine(0, 0, 10, 10)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.angle);
        L2DLine out;
        ASSERT_TRUE(out.Intersect(image, LPoint(5, 5), c.angle));
        EXPECT_EQ(out, c.expected);
    }
}

// The line is reversed when its angle differs from the reference's by 60 degrees or more, measured
// the short way round 0/360. 301 against 0 is 59 apart and stays, 300 is 60 apart and swaps, and
// 180 swaps.
TEST(LineTest, KeepSameDirectionSwapsFromSixtyDegrees) {
    const L2DLine ref(0, 0, 100, 0);
    struct Case {
        L2DLine line;
        int angle;
        bool swapped;
    };
    const Case cases[] = {
        {L2DLine(0, 0, 50, 84), 59, false},   {L2DLine(0, 0, 50, 87), 60, true},
        {L2DLine(0, 0, 50, -84), 301, false}, // -59 across 0
        {L2DLine(0, 0, 50, -87), 300, true},  {L2DLine(0, 0, -100, 0), 180, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.angle);
        // The angles are asserted first so the boundary cases really sit at 59/60 and 301/300. The
        // expected swaps depend on those values.
        ASSERT_EQ(c.line.GetAngle(), c.angle);
        L2DLine l = c.line;
        l.KeepSameDirection(ref);
        EXPECT_EQ(l, c.swapped ? L2DLine(c.line.x2, c.line.y2, c.line.x1, c.line.y1) : c.line);
    }
    // Near 0/360 on the reference's side too: 350 against 19 is 29 degrees apart.
    L2DLine l(0, 0, 100, 36);
    l.KeepSameDirection(L2DLine(0, 0, 100, -18));
    EXPECT_EQ(l, L2DLine(0, 0, 100, 36));
}

// ParallelMove keeps the direction and redraws the line as the full image chord through p. For
// (1,1)-(3,3) through (5,3), y = x - 2 meets y = 0 at x = 2 and x = 10 at y = 8. The reversed
// input gives the reversed chord.
TEST(LineTest, ParallelMoves) {
    const LSize image(10, 10);
    struct Case {
        L2DLine line;
        LPoint p;
        L2DLine expected;
    };
    const Case cases[] = {
        {L2DLine(2, 3, 8, 3), LPoint(5, 7), L2DLine(0, 7, 10, 7)},
        {L2DLine(8, 3, 2, 3), LPoint(5, 7), L2DLine(10, 7, 0, 7)},
        {L2DLine(1, 1, 1, 4), LPoint(6, 6), L2DLine(6, 0, 6, 10)},
        {L2DLine(1, 1, 3, 3), LPoint(5, 3), L2DLine(2, 0, 10, 8)},
        {L2DLine(3, 3, 1, 1), LPoint(5, 3), L2DLine(10, 8, 2, 0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.line.x1 << "," << c.line.y1 << "-" << c.line.x2 << "," << c.line.y2);
        L2DLine l = c.line;
        ASSERT_TRUE(l.ParallelMove(image, c.p));
        EXPECT_EQ(l, c.expected);
    }
    // Refused: empty line, zero image, point or line outside.
    const L2DLine refused[] = {L2DLine(4, 4, 4, 4), L2DLine(2, 3, 8, 3), L2DLine(2, 3, 8, 3),
                               L2DLine(2, 3, 8, 12)};
    // The three arrays are read by the same index, so case i is refused[i] with sizes[i] and
    // points[i]. All three must stay the same length and order as the loop bound of 4.
    const LSize sizes[] = {image, LSize(0, 0), image, image};
    const LPoint points[] = {LPoint(5, 5), LPoint(0, 0), LPoint(5, 11), LPoint(5, 5)};
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        L2DLine l = refused[i];
        EXPECT_FALSE(l.ParallelMove(sizes[i], points[i]));
        EXPECT_FALSE(l.ParallelMoveWithAngle(sizes[i], points[i], 90));
        // A refused move leaves the line unchanged for both ParallelMove and
        // ParallelMoveWithAngle.
        EXPECT_EQ(l, refused[i]);
    }

    // Turned lines through p: the perpendicular and the reverse.
    L2DLine l(0, 5, 10, 5);
    // The angle is added to the line's own direction. The horizontal line turned by 90 runs from y
    // = 0 to y = 10 through x = 4, and turned by -90 it runs back. A 0-degree line turned 225 runs
    // from (10,10) to (0,0).
    ASSERT_TRUE(l.ParallelMoveWithAngle(image, LPoint(4, 4), 90));
    EXPECT_EQ(l, L2DLine(4, 0, 4, 10));
    l = L2DLine(0, 5, 10, 5);
    ASSERT_TRUE(l.ParallelMoveWithAngle(image, LPoint(4, 4), -90));
    EXPECT_EQ(l, L2DLine(4, 10, 4, 0));
    l = L2DLine(0, 0, 10, 0);
    ASSERT_TRUE(l.ParallelMoveWithAngle(image, LPoint(5, 5), 225));
    EXPECT_EQ(l, L2DLine(10, 10, 0, 0));
}

// The shift along the normal is the second argument times the third, in whole pixels. 2 × 1.5 = 3
// moves y = 5 to y = 8, and 1 × 2.0 moves x = 5 to x = 3.
TEST(LineTest, ParallelMoveIn3DShiftsAlongTheNormal) {
    const LSize image(10, 10);
    L2DLine l(0, 5, 10, 5); // normal points toward +y
    l.ParallelMoveIn3D(image, 2, 1.5f);
    EXPECT_EQ(l, L2DLine(0, 8, 10, 8));

    l = L2DLine(5, 0, 5, 10); // normal points toward -x
    l.ParallelMoveIn3D(image, 1, 2.0f);
    EXPECT_EQ(l, L2DLine(3, 0, 3, 10));

    l = L2DLine(2, 2, 4, 4); // a short segment becomes the full chord of the image
    l.ParallelMoveIn3D(image, 0, 1.0f);
    EXPECT_EQ(l, L2DLine(0, 0, 10, 10));

    l = L2DLine(0, 5, 10, 5);
    l.ParallelMoveIn3D(image, 10, 1.0f); // y = 15: off the image
    EXPECT_TRUE(l.IsEmpty());
    EXPECT_EQ(l, L2DLine());

    l = L2DLine(0, 5, 10, 5);
    // An infinite factor clears the line, just as a shift that leaves the image does.
    l.ParallelMoveIn3D(image, 1, INFINITY);
    EXPECT_EQ(l, L2DLine());

    l = L2DLine(3, 3, 3, 3); // no direction: unchanged
    l.ParallelMoveIn3D(image, 1, 1.0f);
    EXPECT_EQ(l, L2DLine(3, 3, 3, 3));
}

// GetCrossPoint lists where the segment meets the rectangle's border, ordered from the line's
// start, and returns whether there are any. The preset {99,99} entry shows the output is replaced,
// not appended to. A segment lying on an edge gives both its ends, and one ending on the border
// gives that end.
TEST(LineTest, CrossPointsWithARectangle) {
    const LRect r(0, 0, 10, 10);
    struct Case {
        L2DLine line;
        std::vector<LPoint> expected;
    };
    const Case cases[] = {
        {L2DLine(-5, 5, 15, 5), Pts({{0, 5}, {10, 5}})},
        {L2DLine(15, 5, -5, 5), Pts({{10, 5}, {0, 5}})},
        {L2DLine(5, 5, 15, 5), Pts({{10, 5}})},
        {L2DLine(2, 2, 8, 8), Pts({})},
        {L2DLine(-5, 5, 5, -5), Pts({{0, 0}})}, // touches a corner
        {L2DLine(2, 0, 8, 0), Pts({{2, 0}, {8, 0}})},
        {L2DLine(-5, 20, 20, 20), Pts({})},
        {L2DLine(0, 5, 5, 5), Pts({{0, 5}})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.line.x1 << "," << c.line.y1 << "-" << c.line.x2 << "," << c.line.y2);
        LVector<LPoint> out = Pts({{99, 99}});
        EXPECT_EQ(c.line.GetCrossPoint(r, out), !c.expected.empty());
        EXPECT_EQ(out, c.expected);
        // Corner order of the rectangle does not matter.
        EXPECT_EQ(c.line.GetCrossPoint(LRect(10, 10, 0, 0), out), !c.expected.empty());
        EXPECT_EQ(out, c.expected);
    }
}

TEST(LineTest, PointsAndTicks) {
    LVector<LPoint> pts;
    // Every pixel from start to end inclusive is listed. (0,0)-(3,1) gives four points, one per
    // step in x.
    L2DLine(0, 0, 3, 1).GetPoints(pts);
    ASSERT_EQ(pts.size(), 4u);
    EXPECT_EQ(pts.front(), LPoint(0, 0));
    EXPECT_EQ(pts.back(), LPoint(3, 1));
    ExpectConnected(pts);

    L2DLine(7, 7, 7, 7).GetPoints(pts);
    EXPECT_EQ(pts, Pts({{7, 7}}));
    // With a step, points are taken every step and the end is added once. Length 5 gives 0, 2, 4,
    // 5, while length 4 stops at 4 without a repeat.
    L2DLine(0, 0, 5, 0).GetPoints(pts, 2);
    EXPECT_EQ(pts, Pts({{0, 0}, {2, 0}, {4, 0}, {5, 0}}));
    L2DLine(0, 0, 4, 0).GetPoints(pts, 2);
    EXPECT_EQ(pts, Pts({{0, 0}, {2, 0}, {4, 0}}));
    // The offsets 0, 2.5, 5, 7.5, 10 come out as 0, 3, 5, 8, 10, so the halves go up here.
    L2DLine(0, 0, 10, 0).GetPoints(pts, 2.5f);
    EXPECT_EQ(pts, Pts({{0, 0}, {3, 0}, {5, 0}, {8, 0}, {10, 0}}));
    L2DLine(0, 0, 0, -3).GetPoints(pts, 0.01f); // below one pixel: one pixel
    EXPECT_EQ(pts, Pts({{0, 0}, {0, -1}, {0, -2}, {0, -3}}));
    // A NaN step falls back to one-pixel spacing, like the 0.01 step above.
    L2DLine(0, 0, 2, 2).GetPoints(pts, NAN);
    EXPECT_EQ(pts, Pts({{0, 0}, {1, 1}, {2, 2}}));

    LVector<L2DLine> ticks;
    // Ticks are perpendicular segments of the given length centred on the line, so length 4 spans
    // ±2. With one argument there are ticks only at the two ends. With a step there are ticks
    // every step plus the end, so the vertical line gets y = 0, 3, 6, 9 and 10. Ticks on the
    // vertical line run from +x to -x.
    L2DLine(0, 0, 10, 0).GetRtLines(ticks, 4);
    EXPECT_EQ(ticks, (LVector<L2DLine>{L2DLine(0, -2, 0, 2), L2DLine(10, -2, 10, 2)}));
    L2DLine(0, 0, 10, 0).GetRtLines(ticks, 5.0f, 4);
    EXPECT_EQ(ticks, (LVector<L2DLine>{L2DLine(0, -2, 0, 2), L2DLine(5, -2, 5, 2), L2DLine(10, -2, 10, 2)}));
    L2DLine(0, 0, 0, 10).GetRtLines(ticks, 3.0f, 2);
    EXPECT_EQ(ticks, (LVector<L2DLine>{L2DLine(1, 0, -1, 0), L2DLine(1, 3, -1, 3), L2DLine(1, 6, -1, 6),
                                       L2DLine(1, 9, -1, 9), L2DLine(1, 10, -1, 10)}));
    // A zero-length line has no direction and yields no ticks, and the earlier contents are
    // cleared.
    L2DLine(3, 3, 3, 3).GetRtLines(ticks, 4);
    EXPECT_TRUE(ticks.empty());
}

TEST(LineTest, EditingOperations) {
    L2DLine l(5, 9, 1, 2);
    // Sort puts the end with the smaller x first. With equal y, (5,2)-(1,2) also becomes
    // (1,2)-(5,2).
    l.Sort();
    EXPECT_EQ(l, L2DLine(1, 2, 5, 9));
    l = L2DLine(5, 2, 1, 2);
    l.Sort();
    EXPECT_EQ(l, L2DLine(1, 2, 5, 2));
    l.Swap();
    EXPECT_EQ(l, L2DLine(5, 2, 1, 2));
    l.Offset(-1, 3);
    EXPECT_EQ(l, L2DLine(4, 5, 0, 5));
    // ZoomIn scales all four coordinates and truncates, so 5 × 2.5 = 12.5 is stored as 12.
    l.ZoomIn(2.5f);
    EXPECT_EQ(l, L2DLine(10, 12, 0, 12)); // 12.5 truncated
    // ZoomOut divides and truncates: 10/4 = 2.5 becomes 2 and 12/4 = 3. A zero divisor leaves the
    // line unchanged.
    l.ZoomOut(4.0f);
    EXPECT_EQ(l, L2DLine(2, 3, 0, 3));
    l.ZoomOut(0.0f);
    EXPECT_EQ(l, L2DLine(2, 3, 0, 3));
    l = L2DLine(INT_MAX, 0, -7, 0);
    l.ZoomIn(1e30f); // clamped, not undefined
    EXPECT_EQ(l, L2DLine(INT_MAX, 0, INT_MIN, 0));
    l.Offset(1, 0); // 32-bit wrap
    EXPECT_EQ(l.x1, INT_MIN);
    // Clear returns the line to the default value, which IsEmpty reports.
    l.Clear();
    EXPECT_TRUE(l.IsEmpty());
}

TEST(RectTest, ContainmentAndOverlap) {
    const LRect r(0, 0, 10, 10);
    // Both edges count as inside, so (10,10) is in a 0..10 rectangle. The default rectangle
    // contains nothing, not even (0,0).
    EXPECT_TRUE(r.PtInContain(LPoint(0, 0)));
    EXPECT_TRUE(r.PtInContain(LPoint(10, 10)));
    EXPECT_FALSE(r.PtInContain(LPoint(11, 5)));
    EXPECT_FALSE(LRect().PtInContain(LPoint(0, 0)));

    // RtInContain needs the whole rectangle inside, edges allowed, and rejects an empty one.
    // RtInRect needs only overlap, and touching at a single corner counts.
    EXPECT_TRUE(r.RtInContain(LRect(0, 0, 10, 10)));
    EXPECT_TRUE(r.RtInContain(LRect(2, 2, 5, 5)));
    EXPECT_FALSE(r.RtInContain(LRect(2, 2, 11, 5)));
    EXPECT_FALSE(r.RtInContain(LRect()));
    EXPECT_TRUE(r.RtInRect(LRect(10, 10, 20, 20))); // touching corner
    EXPECT_TRUE(r.RtInRect(LRect(-5, 3, 2, 4)));
    EXPECT_FALSE(r.RtInRect(LRect(11, 0, 20, 10)));
    EXPECT_FALSE(LRect().RtInRect(r));

    LVector<LRect> inside;
    LRect outer = r;
    LVector<LRect> all = {LRect(1, 1, 2, 2), LRect(5, 5, 15, 15), LRect(), LRect(0, 0, 10, 10)};
    // The result keeps input order and holds only rectangles wholly inside. The one reaching 15
    // and the empty one are left out.
    outer.GetContainRect(all, inside);
    EXPECT_EQ(inside, (LVector<LRect>{LRect(1, 1, 2, 2), LRect(0, 0, 10, 10)}));
}

TEST(RectTest, CombineCenterAndFit) {
    LRect a(0, 0, 10, 10);
    // The second argument selects the operation. 1 keeps the overlap and leaves the rectangle
    // unchanged when there is none, while 2 takes the union.
    a.Combine(LRect(5, 5, 20, 20), 1);
    EXPECT_EQ(a, LRect(5, 5, 10, 10));
    a.Combine(LRect(30, 30, 40, 40), 1); // no overlap: unchanged
    EXPECT_EQ(a, LRect(5, 5, 10, 10));
    a.Combine(LRect(30, 30, 40, 40), 2);
    EXPECT_EQ(a, LRect(5, 5, 40, 40));
    a.Combine(LRect(), 2); // an empty rectangle takes no part
    EXPECT_EQ(a, LRect(5, 5, 40, 40));
    LRect e;
    // An empty target takes the other rectangle as is. Operation 7 then changes nothing.
    e.Combine(LRect(3, 4, 5, 6), 2);
    EXPECT_EQ(e, LRect(3, 4, 5, 6));
    e.Combine(LRect(0, 0, 100, 100), 7);
    EXPECT_EQ(e, LRect(3, 4, 5, 6));

    LRect c;
    c.Center(LRect(10, 20, 110, 70), 40, 21);
    EXPECT_EQ(c, LRect(40, 34, 80, 55)); // offsets 30 and 14 (29 / 2)

    LRect fit;
    // InsideFit returns the largest rectangle of the given proportions inside the bounds, centred,
    // and returns the size of one proportion unit. For 200×100, which is wider than 4:3, the
    // height 100 stays and the unit is 100/3. The width is 4 × 33.3 = 133 and the left offset is
    // (200 - 133) / 2 = 33. For 100×200 the unit is 25, the height 75, and the top offset 62.
    EXPECT_FLOAT_EQ(fit.InsideFit(LRect(0, 0, 200, 100), 4, 3), 100.0f / 3.0f); // wider: height stays
    EXPECT_EQ(fit, LRect(33, 0, 166, 100));                                     // width 133, centred
    EXPECT_FLOAT_EQ(fit.InsideFit(LRect(0, 0, 100, 200), 4, 3), 25.0f);         // taller: width stays
    EXPECT_EQ(fit, LRect(0, 62, 100, 137));
    // OutsideFit grows the short side instead and places the result at the origin, not at the
    // bounds' corner. A width of 200 gives unit 50 and height 150.
    EXPECT_FLOAT_EQ(fit.OutsideFit(LRect(10, 10, 210, 110), 4, 3), 50.0f); // wider: height grows
    EXPECT_EQ(fit, LRect(0, 0, 200, 150));
    EXPECT_FLOAT_EQ(fit.OutsideFit(LRect(0, 0, 100, 200), 4, 3), 200.0f / 3.0f);
    EXPECT_EQ(fit, LRect(0, 0, 266, 200));
    // A zero or negative proportion returns 0 without dividing. InsideFit then copies the bounds
    // unchanged.
    EXPECT_EQ(fit.InsideFit(LRect(1, 2, 3, 4), 0, 3), 0.0f); // no proportions: no division
    EXPECT_EQ(fit, LRect(1, 2, 3, 4));
    EXPECT_EQ(fit.OutsideFit(LRect(1, 2, 3, 4), 5, -1), 0.0f);
}

TEST(RectTest, GridRect) {
    LVector<LRect> cells;
    LRect(0, 0, 100, 50).GridRect(cells, 2, 2, 2, 1);
    // Cell 44 x 19; inset 3; the last column and row reach the edge less 3.
    EXPECT_EQ(cells, (LVector<LRect>{LRect(3, 3, 47, 22), LRect(52, 3, 97, 22), LRect(3, 27, 47, 47),
                                     LRect(52, 27, 97, 47)}));
    LVector<LRect> one;
    // Zero or negative column and row counts still give one cell. With the other two arguments at
    // 0, that cell is the whole rectangle.
    LRect(0, 0, 100, 50).GridRect(one, 0, -3, 0, 0);
    EXPECT_EQ(one, (LVector<LRect>{LRect(0, 0, 100, 50)}));
    LVector<LRect> same;
    LRect(0, 0, 100, 50).GridRect(same, 1, 1, 2, 1);
    LRect(0, 0, 100, 50).GridRect(cells, 0, 0, 2, 1); // cols and rows 0 behave as 1
    EXPECT_EQ(cells, same);
    // An empty rectangle yields no cells. cells still held the previous grid, so this also shows
    // the output is cleared.
    LRect().GridRect(cells, 3, 3, 0, 0);
    EXPECT_TRUE(cells.empty());
    LRect(0, 0, 4, 4).GridRect(cells, 3, 1, 5, 5); // too small: cells of width 0, never negative
    ASSERT_EQ(cells.size(), 3u);
    EXPECT_EQ(cells[0].Width(), 0);
}

// The ellipse inscribed in the rectangle counts its boundary as inside. (9,1) gives (4/5)² +
// (2/3)² = 0.64 + 0.44 > 1, so it is outside. A flat rectangle acts as its segment and a one-point
// rectangle as that point.
TEST(RectTest, EllipseAndEdgeHits) {
    const LRect r(0, 0, 10, 6); // centre (5, 3), semi-axes 5 and 3
    struct Case {
        LRect rect;
        LPoint p;
        bool in;
    };
    const Case ellipse[] = {
        {r, LPoint(10, 3), true},
        {r, LPoint(5, 0), true},
        {r, LPoint(9, 1), false},
        {r, LPoint(5, 3), true},
        {r, LPoint(11, 3), false},
        {LRect(0, 5, 10, 5), LPoint(5, 5), true},
        {LRect(0, 5, 10, 5), LPoint(10, 5), true},
        {LRect(0, 5, 10, 5), LPoint(5, 6), false},
        {LRect(3, 3, 3, 3), LPoint(3, 3), true},
        {LRect(3, 3, 3, 3), LPoint(3, 4), false},
    };
    for (const Case& c : ellipse) {
        SCOPED_TRACE(testing::Message() << c.p.x << "," << c.p.y);
        EXPECT_EQ(c.rect.PtInEllipse(c.p), c.in);
    }
    const LRect circle(0, 0, 20, 20);
    // Only the ring between the ellipse and the ellipse shrunk by the width hits. On the radius-10
    // circle, (10,1) at distance 9 lies on the shrunk outline and hits. (10,2) at distance 8 is
    // strictly inside it and misses, and (10,-2) at 12 is outside.
    EXPECT_TRUE(circle.PtInEllipseLine(LPoint(10, 0), 1));
    EXPECT_TRUE(circle.PtInEllipseLine(LPoint(10, 1), 1)); // on the reduced outline: not strictly inside
    EXPECT_FALSE(circle.PtInEllipseLine(LPoint(10, 2), 1));
    EXPECT_FALSE(circle.PtInEllipseLine(LPoint(10, 10), 1));
    EXPECT_FALSE(circle.PtInEllipseLine(LPoint(10, -2), 1));
    EXPECT_TRUE(LRect(0, 0, 2, 2).PtInEllipseLine(LPoint(1, 1), 1)); // nothing strictly inside

    // On the left and top the band reaches one pixel outside, so (-1,5) and (5,-1) hit. On the
    // right and bottom the edge itself hits but one pixel beyond does not.
    const Case edges[] = {
        {LRect(0, 0, 10, 10), LPoint(0, 5), true},    {LRect(0, 0, 10, 10), LPoint(-1, 5), true},
        {LRect(0, 0, 10, 10), LPoint(5, 5), false},   {LRect(0, 0, 10, 10), LPoint(10, 5), true},
        {LRect(0, 0, 10, 10), LPoint(11, 5), false}, // right edge of the band is exclusive
        {LRect(0, 0, 10, 10), LPoint(5, -1), true},   {LRect(0, 0, 10, 10), LPoint(5, 11), false},
        {LRect(0, 0, 10, 10), LPoint(11, 11), false},
    };
    for (const Case& c : edges) {
        SCOPED_TRACE(testing::Message() << c.p.x << "," << c.p.y);
        EXPECT_EQ(c.rect.PtInRectLine(c.p, 1), c.in);
    }
}

TEST(RectTest, BuildingAndScaling) {
    LRect r;
    // The two corners are sorted into the rectangle whatever their order.
    r.PtToRect(LPoint(5, 9), LPoint(1, 2));
    EXPECT_EQ(r, LRect(1, 2, 5, 9));
    // A single number makes a square of half-size |n| around the point, so -3 around (5,5) gives
    // 2..8.
    r.PtToRect(LPoint(5, 5), -3);
    EXPECT_EQ(r, LRect(2, 2, 8, 8));
    // A negative height extends upward from the point, and the result is sorted, giving 5..15 by
    // 1..5.
    r.PtToRect(LPoint(5, 5), 10, -4);
    EXPECT_EQ(r, LRect(5, 1, 15, 5));
    // A point list gives its bounding box, and an empty list gives the empty rectangle.
    r.PtToRect(Pts({{3, 9}, {-1, 4}, {7, 0}}));
    EXPECT_EQ(r, LRect(-1, 0, 7, 9));
    r.PtToRect(LVector<LPoint>());
    EXPECT_TRUE(r.IsEmpty());
    // The float centre and half-size give 1.0..4.0 by 0.5..3.5, and the halves come out as 1 and
    // 4.
    r.PtToRect(LFloatPoint(2.5f, 2.0f), 1.5f);
    EXPECT_EQ(r, LRect(1, 1, 4, 4));
    r.PtToRect(9, 8, 1, 2);
    EXPECT_EQ(r, LRect(1, 2, 9, 8));
    EXPECT_EQ(r.Width(), 8);
    EXPECT_EQ(r.Height(), 6);

    r = LRect(1, 2, 3, 4);
    // Magnify scales and truncates, so 2.5, 5, 7.5, 10 become 2, 5, 7, 10. Reduce divides
    // likewise, and a zero divisor is ignored.
    r.Magnify(2.5f);
    EXPECT_EQ(r, LRect(2, 5, 7, 10));
    r.Reduce(2.0f);
    EXPECT_EQ(r, LRect(1, 2, 3, 5));
    r.Reduce(0.0f);
    EXPECT_EQ(r, LRect(1, 2, 3, 5));
    // ZoomIn moves every side outward by the amount, and a negative amount shrinks the rectangle.
    r.ZoomIn(2);
    EXPECT_EQ(r, LRect(-1, 0, 5, 7));
    r.ZoomIn(-1);
    EXPECT_EQ(r, LRect(0, 1, 4, 6));
    r = LRect(7, 8, 1, 2);
    r.Sort();
    EXPECT_EQ(r, LRect(1, 2, 7, 8));
}

TEST(RectTest, NearPointGivesALeaderLine) {
    LRect r(0, 0, 10, 10);
    // GetNearPoint picks the point closest to the rectangle and returns a line from the nearest
    // border point to it. (12,3) is 2 from (10,3), closer than (20,5) or (15,15). (-4,-3) is 5
    // from the corner.
    EXPECT_EQ(r.GetNearPoint(Pts({{20, 5}, {15, 15}, {12, 3}})), L2DLine(10, 3, 12, 3));
    EXPECT_EQ(r.GetNearPoint(Pts({{-4, -3}, {30, 30}})), L2DLine(0, 0, -4, -3));
    // A point inside gives a zero-length line at that point. An empty list gives the default line.
    EXPECT_EQ(r.GetNearPoint(Pts({{20, 5}, {4, 4}})), L2DLine(4, 4, 4, 4)); // inside: empty line
    EXPECT_EQ(r.GetNearPoint(LVector<LPoint>()), L2DLine());
    LRect reversed(10, 10, 0, 0);
    EXPECT_EQ(reversed.GetNearPoint(Pts({{12, 3}})), L2DLine(10, 3, 12, 3));
}

TEST(PointTest, ValuesAndEmptiness) {
    EXPECT_TRUE(LPoint().IsEmpty());
    EXPECT_FALSE(LPoint(0, 1).IsEmpty());
    LPoint p(1, 2);
    p.Offset(3, -4);
    EXPECT_EQ(p, LPoint(4, -2));
    p.Clear();
    EXPECT_TRUE(p.IsEmpty());
    EXPECT_TRUE(LSize().IsEmpty());
    EXPECT_FALSE(LSize(0, 3).IsEmpty());
    EXPECT_EQ(LFloatPoint(2, 3), LFloatPoint(2.0f, 3.0f));
    EXPECT_TRUE(LFloatPoint(0, 0).IsEmpty());
    EXPECT_TRUE(LRect().IsEmpty());
    // Emptiness is not zero area: a rectangle of zero width but height 1 is not empty.
    EXPECT_FALSE(LRect(0, 0, 0, 1).IsEmpty());
    // 32-bit fields: the byte layout the variant and the configuration files share.
    static_assert(sizeof(LPoint) == 8 && sizeof(LSize) == 8 && sizeof(LRect) == 16 && sizeof(L2DLine) == 16,
                  "32-bit coordinates");
}

} // namespace
