// Polylines, polygons, ellipses and the 3-D types on shapes whose answers are known by hand.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "lfc/imaging/LGeometry2D.h"
#include "lfc/imaging/LGeometry3D.h"

namespace {

// Wraps a brace list of points in an LVector, so expected outputs can be written inline and
// compared with operator== against what the polygon methods fill in.
LVector<LPoint> Pts(std::initializer_list<LPoint> list) {
    return LVector<LPoint>(list);
}

// Builds a polygon whose vertex list is exactly the given points, in the given order.
L2DPolygon Poly(std::initializer_list<LPoint> list) {
    return L2DPolygon(Pts(list));
}

// Orders points by x, then by y. Comparing two sorted copies checks the same set of vertices when
// the method under test may start the outline at any vertex or run it either way.
LVector<LPoint> Sorted(LVector<LPoint> pts) {
    std::sort(pts.begin(), pts.end(),
              [](const LPoint& a, const LPoint& b) { return a.x != b.x ? a.x < b.x : a.y < b.y; });
    return pts;
}

// Reports whether p occurs anywhere in pts, in any position.
bool Contains(const LVector<LPoint>& pts, const LPoint& p) {
    return std::find(pts.begin(), pts.end(), p) != pts.end();
}

// Checks that each pixel touches the one before it (an 8-neighbour step) and never repeats it.
// ASSERT inside a void helper only returns from the helper, so the calling test keeps running and
// reports this failure among the others.
void ExpectConnected(const LVector<LPoint>& pts) {
    for (std::size_t i = 1; i < pts.size(); ++i) {
        SCOPED_TRACE(i);
        ASSERT_LE(std::abs(pts[i].x - pts[i - 1].x), 1);
        ASSERT_LE(std::abs(pts[i].y - pts[i - 1].y), 1);
        ASSERT_NE(pts[i], pts[i - 1]);
    }
}

// Area counts pixels, not the geometric area. For example, the 10 x 5 rectangle covers columns
// 0..10 and rows 0..5, so 11 * 6 = 66. The triangle gives 5 + 4 + 3 + 2 + 1 = 15, and the diamond
// gives 1 + 3 + 5 + 3 + 1 = 13.
TEST(PolygonTest, AreaCountsPixelsInsideAndOnTheOutline) {
    struct Case {
        const char* name;
        L2DPolygon poly;
        float area;
    };
    const Case cases[] = {
        {"rectangle 11 x 6 pixels", Poly({{0, 0}, {10, 0}, {10, 5}, {0, 5}}), 66.0f},
        {"the same anticlockwise", Poly({{0, 0}, {0, 5}, {10, 5}, {10, 0}}), 66.0f},
        {"right triangle x + y <= 4", Poly({{0, 0}, {4, 0}, {0, 4}}), 15.0f},
        {"L shape", Poly({{0, 0}, {4, 0}, {4, 2}, {2, 2}, {2, 4}, {0, 4}}), 21.0f},
        // A U: rows 0..2 full (7 wide, row 2 holds the inner edge), rows 3..4 two prongs of 3 pixels.
        {"U shape", Poly({{0, 0}, {6, 0}, {6, 4}, {4, 4}, {4, 2}, {2, 2}, {2, 4}, {0, 4}}), 3 * 7 + 2 * 6},
        {"diamond |x| + |y| <= 2", Poly({{0, -2}, {2, 0}, {0, 2}, {-2, 0}}), 13.0f},
        {"segment", Poly({{0, 0}, {3, 0}}), 4.0f},
        {"point", Poly({{5, 5}}), 1.0f},
        {"nothing", Poly({}), 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Exact float equality is intended: pixel counts are whole numbers, so any rounding error
        // shows up as a failure.
        EXPECT_EQ(c.poly.GetArea(), c.area);
    }
}

TEST(PolygonTest, LengthsAndAngles) {
    const L2DPolygon square = Poly({{0, 0}, {10, 0}, {10, 10}, {0, 10}});
    EXPECT_FLOAT_EQ(square.GetPerimeter(), 40.0f);
    // Curve length leaves out the closing edge back to the first point: 10 + 10 + 10 = 30, against
    // 40 for the perimeter.
    EXPECT_FLOAT_EQ(square.GetCurveLength(), 30.0f);
    EXPECT_FLOAT_EQ(Poly({{0, 0}, {3, 4}}).GetPerimeter(), 10.0f); // there and back
    EXPECT_EQ(Poly({{1, 1}}).GetPerimeter(), 0.0f);
    EXPECT_EQ(Poly({}).GetCurveLength(), 0.0f);

    struct Case {
        L2DPolygon poly;
        int angle;
    };
    // Three points give the angle at the middle point, from 0 to 180. Four points give the angle
    // between line p0p1 and line p2p3, folded into 0..90. A degenerate ray, or only two points,
    // gives 0.
    const Case cases[] = {
        {Poly({{10, 0}, {0, 0}, {0, 10}}), 90},
        {Poly({{10, 0}, {0, 0}, {10, 10}}), 45},
        {Poly({{10, 0}, {0, 0}, {-10, 0}}), 180},
        {Poly({{10, 0}, {0, 0}, {20, 0}}), 0},
        {Poly({{10, 0}, {0, 0}, {-10, -10}}), 135},
        {Poly({{0, 0}, {10, 0}, {0, 5}, {10, 15}}), 45},  // Cobb: between two lines
        {Poly({{0, 0}, {10, 0}, {0, 0}, {-10, 10}}), 45}, // 135 folded
        {Poly({{0, 0}, {10, 0}, {3, 3}, {3, 9}}), 90},
        {Poly({{0, 0}, {0, 0}, {5, 5}}), 0}, // zero-length ray
        {Poly({{0, 0}, {5, 5}}), 0},
    };
    for (std::size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(cases[i].poly.GetAngle(), cases[i].angle);
    }
}

// The tolerance is a distance to the open chain of segments. A single point or an empty polygon
// never matches, even at tolerance 5 with the point sitting on it.
TEST(PolygonTest, PtInPolylineTestsEverySegment) {
    const L2DPolygon path = Poly({{0, 0}, {10, 0}, {10, 10}});
    EXPECT_TRUE(path.PtInPolyline(LPoint(5, 1), 1));
    EXPECT_TRUE(path.PtInPolyline(LPoint(11, 5), 1)); // on the last segment
    EXPECT_FALSE(path.PtInPolyline(LPoint(5, 5), 1));
    // (0, 10) lies 10 away from the last segment. It would only be near a closing edge from (10,
    // 10) back to (0, 0), which is not tested.
    EXPECT_FALSE(path.PtInPolyline(LPoint(0, 10), 2));                   // the polyline is not closed
    EXPECT_TRUE(Poly({{0, 0}, {10, 10}}).PtInPolyline(LPoint(5, 5), 0)); // two points: one segment
    EXPECT_FALSE(Poly({{0, 0}}).PtInPolyline(LPoint(0, 0), 5));
    EXPECT_FALSE(Poly({}).PtInPolyline(LPoint(0, 0), 5));
}

// GetPoints walks the open polyline pixel by pixel and replaces whatever the output held before.
// That is why reusing out across calls is fine.
TEST(PolygonTest, OutlinePixels) {
    LVector<LPoint> out;
    Poly({{0, 0}, {3, 0}, {3, 3}}).GetPoints(out);
    EXPECT_EQ(out, Pts({{0, 0}, {1, 0}, {2, 0}, {3, 0}, {3, 1}, {3, 2}, {3, 3}}));
    Poly({{4, 4}}).GetPoints(out);
    EXPECT_EQ(out, Pts({{4, 4}}));
    Poly({}).GetPoints(out);
    EXPECT_TRUE(out.empty());

    int left = -1, top = -1;
    // Closing the square 2..5 gives four sides of 3 steps each, so 12 pixels, starting at the
    // first vertex. left and top come back as the smallest x and y of the result.
    Poly({{2, 2}, {5, 2}, {5, 5}, {2, 5}}).CreateBorder(LSize(10, 10), left, top, out);
    EXPECT_EQ(out.size(), 12u);
    EXPECT_EQ(out.front(), LPoint(2, 2));
    EXPECT_EQ(left, 2);
    EXPECT_EQ(top, 2);
    ExpectConnected(out);
    // Partly outside the image: only the pixels of [0, 10) x [0, 10) stay.
    Poly({{-2, -2}, {3, -2}, {3, 3}, {-2, 3}}).CreateBorder(LSize(10, 10), left, top, out);
    // Only the right side x = 3 and the bottom y = 3 fall inside the image. They share the corner
    // (3, 3), so 4 + 4 - 1 = 7 pixels remain.
    EXPECT_EQ(Sorted(out), Sorted(Pts({{3, 0}, {3, 1}, {3, 2}, {3, 3}, {2, 3}, {1, 3}, {0, 3}})));
    EXPECT_EQ(left, 0);
    EXPECT_EQ(top, 0);
    // With nothing left inside the image, left and top are reset to 0 rather than keeping the
    // previous call's values.
    Poly({{20, 20}, {30, 20}, {30, 30}}).CreateBorder(LSize(10, 10), left, top, out);
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(left, 0);
    EXPECT_EQ(top, 0);
}

TEST(PolygonTest, CurvesPassThroughTheirPoints) {
    using Generator = void (L2DPolygon::*)(LVector<LPoint>&) const;
    // Each generator is called through a pointer to a const member function, so one body checks
    // all three. Only the free curve may pass by its control points instead of through them.
    const struct {
        const char* name;
        Generator gen;
        bool throughEveryPoint;
    } generators[] = {
        {"curve", &L2DPolygon::GetCurvePoints, true},
        {"cubic spline", &L2DPolygon::GetCubicSplinePoints, true},
        {"free curve", &L2DPolygon::GetFreeCurvePoints, false},
    };
    for (const auto& g : generators) {
        SCOPED_TRACE(g.name);
        LVector<LPoint> out;
        // Collinear points: the straight run of pixels.
        (Poly({{0, 0}, {5, 0}, {10, 0}}).*g.gen)(out);
        LVector<LPoint> straight;
        L2DLine(0, 0, 10, 0).GetPoints(straight);
        EXPECT_EQ(out, straight);
        // Two points: the segment.
        (Poly({{1, 1}, {7, 4}}).*g.gen)(out);
        L2DLine(1, 1, 7, 4).GetPoints(straight);
        EXPECT_EQ(out, straight);
        // An arch: connected, from the first point to the last, within the points' box.
        const L2DPolygon arch = Poly({{0, 0}, {10, 10}, {20, 0}, {30, 10}, {40, 0}});
        (arch.*g.gen)(out);
        ASSERT_FALSE(out.empty());
        ExpectConnected(out);
        EXPECT_EQ(out.front(), LPoint(0, 0));
        EXPECT_EQ(out.back(), LPoint(40, 0));
        if (g.throughEveryPoint) {
            for (const LPoint& p : arch.points) {
                EXPECT_TRUE(Contains(out, p)) << p.x << "," << p.y;
            }
        }
        // The y range allows 2 pixels of overshoot beyond the arch's own 0..10, since a smooth
        // curve can bulge past its points.
        int minY = INT_MAX, maxY = INT_MIN;
        for (const LPoint& p : out) {
            minY = std::min(minY, p.y);
            maxY = std::max(maxY, p.y);
        }
        EXPECT_GE(minY, -2);
        EXPECT_LE(maxY, 12);
        // Fewer than two points come back as they are.
        (Poly({{3, 4}}).*g.gen)(out);
        EXPECT_EQ(out, Pts({{3, 4}}));
        (Poly({}).*g.gen)(out);
        EXPECT_TRUE(out.empty());
    }

    // The freehand curve through three points is one quadratic Bezier: its middle is (10, 5).
    LVector<LPoint> out;
    // With (10, 10) as the Bezier control point at t = 0.5: x = 0.25*0 + 0.5*10 + 0.25*20 = 10 and
    // y = 0.5*10 = 5. The control point itself is not on the curve.
    Poly({{0, 0}, {10, 10}, {20, 0}}).GetFreeCurvePoints(out);
    EXPECT_TRUE(Contains(out, LPoint(10, 5)));
    EXPECT_FALSE(Contains(out, LPoint(10, 10)));
    // The natural spline through a symmetric arch peaks at the middle point.
    Poly({{0, 0}, {10, 10}, {20, 0}}).GetCubicSplinePoints(out);
    int maxY = INT_MIN;
    for (const LPoint& p : out) {
        maxY = std::max(maxY, p.y);
    }
    // The arch is symmetric about x = 10, so the spline's highest point must be the middle vertex,
    // with no overshoot above y = 10.
    EXPECT_EQ(maxY, 10);
    // Repeated points do not break the chord-length parametrisation.
    Poly({{0, 0}, {0, 0}, {6, 0}, {6, 0}}).GetCubicSplinePoints(out);
    // The repeated endpoints give zero-length chords, which must not turn into a division by zero
    // or a stray loop in the output.
    LVector<LPoint> straight;
    L2DLine(0, 0, 6, 0).GetPoints(straight);
    EXPECT_EQ(out, straight);
}

TEST(PolygonTest, ArrangeOrdersCornersIntoAnOutline) {
    // The six inputs hold only four distinct corners. Arrange drops the duplicates before
    // ordering.
    L2DPolygon p = Poly({{10, 10}, {0, 0}, {10, 0}, {0, 10}, {0, 0}, {10, 10}});
    p.Arrange();
    // By angle around the centre (5, 5), from +x toward +y.
    EXPECT_EQ(p.points, Pts({{10, 10}, {0, 10}, {0, 0}, {10, 0}}));
    // Two equal points collapse to one vertex.
    L2DPolygon one = Poly({{3, 3}, {3, 3}});
    one.Arrange();
    EXPECT_EQ(one.points, Pts({{3, 3}}));
    L2DPolygon none;
    none.Arrange();
    EXPECT_TRUE(none.IsEmpty());
}

TEST(PolygonTest, CrossRectClipsThePolygon) {
    const L2DPolygon square = Poly({{0, 0}, {10, 0}, {10, 10}, {0, 10}});
    LVector<LPoint> out;
    square.CrossRect(LRect(5, 5, 15, 15), out);
    EXPECT_EQ(Sorted(out), Sorted(Pts({{5, 5}, {10, 5}, {10, 10}, {5, 10}})));
    // A rectangle given as (right, bottom, left, top) clips the same as its normalised form.
    square.CrossRect(LRect(15, 15, 5, 5), out); // corners in either order
    EXPECT_EQ(Sorted(out), Sorted(Pts({{5, 5}, {10, 5}, {10, 10}, {5, 10}})));
    // When the rect covers the whole polygon, the output keeps the original vertices in their
    // original order, not just the same set.
    square.CrossRect(LRect(-5, -5, 20, 20), out);
    EXPECT_EQ(out, square.points);
    square.CrossRect(LRect(20, 20, 30, 30), out);
    EXPECT_TRUE(out.empty());
    // A triangle cut by a band keeps the band's part: a trapezoid.
    Poly({{0, 0}, {10, 10}, {0, 10}}).CrossRect(LRect(-1, 5, 20, 20), out);
    EXPECT_EQ(Sorted(out), Sorted(Pts({{5, 5}, {10, 10}, {0, 10}, {0, 5}})));
    // A two-point polygon clipped by a rect that fully contains it still yields nothing.
    Poly({{0, 0}, {10, 10}}).CrossRect(LRect(0, 0, 20, 20), out);
    EXPECT_TRUE(out.empty());
}

TEST(PolygonTest, OutlinePointsOfASlab) {
    const LSize image(10, 10);
    L2DPolygon p;
    // x >= 2 and x <= 5 (normals pointing into the slab).
    ASSERT_TRUE(p.OutlinePoints(image, L3DPlaneCoef(1, 0, 0, -2), L3DPlaneCoef(-1, 0, 0, 5)));
    EXPECT_EQ(Sorted(p.points), Sorted(Pts({{2, 0}, {5, 0}, {5, 10}, {2, 10}})));
    // Columns 2..5 are 4 pixels wide and rows 0..10 are 11 pixels high, so the area is 44.
    EXPECT_EQ(p.GetArea(), 4.0f * 11.0f);
    // x + y >= 10 with a plane parallel to the image that keeps all of it.
    ASSERT_TRUE(p.OutlinePoints(image, L3DPlaneCoef(1, 1, 0, -10), L3DPlaneCoef(0, 0, 1, 1)));
    EXPECT_EQ(Sorted(p.points), Sorted(Pts({{10, 0}, {10, 10}, {0, 10}})));
    // The plane's z term does not matter on the image (z = 0).
    ASSERT_TRUE(p.OutlinePoints(image, L3DPlaneCoef(1, 0, 7, -2), L3DPlaneCoef(-1, 0, 3, 5)));
    EXPECT_EQ(p.points.size(), 4u);

    // The second pair fails because z - 1 is -1 everywhere on the image. In the third, the
    // all-zero plane gives 0, which passes, but the first plane leaves only the line x = 10, which
    // has no area.
    const L3DPlaneCoef failing[][2] = {
        {L3DPlaneCoef(1, 0, 0, -7), L3DPlaneCoef(-1, 0, 0, 3)}, // x >= 7 and x <= 3
        {L3DPlaneCoef(0, 0, 1, -1), L3DPlaneCoef(0, 0, 1, 1)},  // the image lies behind the first
        {L3DPlaneCoef(1, 0, 0, -10), L3DPlaneCoef(0, 0, 0, 0)}, // only the edge x = 10: no region
    };
    for (const auto& planes : failing) {
        // Seeding a stale vertex checks that a failure clears the points instead of leaving old
        // ones behind.
        p = Poly({{1, 1}});
        EXPECT_FALSE(p.OutlinePoints(image, planes[0], planes[1]));
        EXPECT_TRUE(p.points.empty());
    }
    // An empty image fails even when both planes accept every point.
    EXPECT_FALSE(p.OutlinePoints(LSize(0, 0), L3DPlaneCoef(0, 0, 0, 1), L3DPlaneCoef(0, 0, 0, 1)));
}

TEST(PolygonTest, PlaneInterPointsCutsTheVolumeBox) {
    // The box spans x 0..10, y 0..20 and z 0..30. Each expected outline is given in the two
    // coordinates that lie in the cut plane.
    const L3DIntPoint volume(10, 20, 30);
    struct Case {
        const char* name;
        L3DPlaneCoef plane;
        LVector<LPoint> expected;
    };
    const Case cases[] = {
        {"axial z = 5", L3DPlaneCoef(0, 0, 1, -5), Pts({{10, 20}, {0, 20}, {0, 0}, {10, 0}})},
        {"coronal y = 4: (x, z)", L3DPlaneCoef(0, -1, 0, 4), Pts({{10, 30}, {0, 30}, {0, 0}, {10, 0}})},
        {"sagittal x = 3: (y, z)", L3DPlaneCoef(1, 0, 0, -3), Pts({{20, 30}, {0, 30}, {0, 0}, {20, 0}})},
        {"the bottom face z = 0", L3DPlaneCoef(0, 0, 1, 0), Pts({{10, 20}, {0, 20}, {0, 0}, {10, 0}})},
        {"corner triangle x + y + z = 10", L3DPlaneCoef(1, 1, 1, -10), Pts({{0, 10}, {0, 0}, {10, 0}})},
        {"a corner only", L3DPlaneCoef(1, 1, 1, 0), Pts({{0, 0}})},
        {"beyond the box z = 40", L3DPlaneCoef(0, 0, 1, -40), Pts({})},
        {"no normal", L3DPlaneCoef(0, 0, 0, 5), Pts({})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The stale (99, 99) must be replaced, including in the cases that expect an empty result.
        L2DPolygon p = Poly({{99, 99}});
        p.PlaneInterPoints(volume, c.plane);
        EXPECT_EQ(p.points, c.expected);
    }
    // A plane built from three points of a slice.
    L3DPlaneCoef slice;
    // The three points all have z = 12, so the plane is axial and cuts the same rectangle as
    // "axial z = 5".
    slice.Create(L3DIntPoint(0, 0, 12), L3DIntPoint(1, 0, 12), L3DIntPoint(0, 1, 12));
    L2DPolygon p;
    p.PlaneInterPoints(volume, slice);
    EXPECT_EQ(p.points, Pts({{10, 20}, {0, 20}, {0, 0}, {10, 0}}));
    // An oblique cut through the middle is a hexagon when it crosses six faces.
    p.PlaneInterPoints(L3DIntPoint(10, 10, 10), L3DPlaneCoef(1, 1, 1, -15));
    // x + y + z = 15 in a 10-cube meets six faces, because 15 lies strictly between 10 and 20. A
    // value below 10 would meet only three faces and give a corner triangle.
    EXPECT_EQ(p.points.size(), 6u);
}

TEST(PolygonTest, SlantingRectAndEditing) {
    L2DPolygon p;
    // The centre is (10, 10), the width 8 lies along the angle and the height 4 across it, so x
    // runs 6..14 and y runs 8..12. At 90 degrees the two extents swap axes.
    p.SlantingRect(LPoint(10, 10), 8, 4, 0.0f);
    EXPECT_EQ(p.points, Pts({{6, 8}, {14, 8}, {14, 12}, {6, 12}}));
    p.SlantingRect(LPoint(10, 10), 8, 4, 90.0f);
    EXPECT_EQ(p.points, Pts({{12, 6}, {12, 14}, {8, 14}, {8, 6}}));
    p.SlantingRect(LPoint(0, 0), 2, 2, 45.0f);
    EXPECT_EQ(p.points, Pts({{0, -1}, {1, 0}, {0, 1}, {-1, 0}}));
    // The 45-degree 2 x 2 rectangle is the diamond |x| + |y| <= 1, which covers 1 + 3 + 1 = 5
    // pixels.
    EXPECT_EQ(p.GetArea(), 5.0f);

    p = Poly({{1, 2}, {3, 4}});
    p.Offset(1, -2);
    EXPECT_EQ(p.points, Pts({{2, 0}, {4, 2}}));
    // 1.5 * (2, 0) = (3, 0) and 1.5 * (4, 2) = (6, 3).
    p.ZoomIn(1.5f);
    EXPECT_EQ(p.points, Pts({{3, 0}, {6, 3}}));
    // Halving (3, 0) and (6, 3) gives 1.5, 0, 3, 1.5. Each 1.5 ends as 1, so the fractions are cut
    // off rather than rounded up.
    p.ZoomOut(2.0f);
    EXPECT_EQ(p.points, Pts({{1, 0}, {3, 1}}));
    // A zero factor leaves the points as they are instead of dividing by zero.
    p.ZoomOut(0.0f);
    EXPECT_EQ(p.points, Pts({{1, 0}, {3, 1}}));
    EXPECT_EQ(p, Poly({{1, 0}, {3, 1}}));
    p.Clear();
    EXPECT_TRUE(p.IsEmpty());
}

TEST(PolygonTest, OutputMayBeThePolygonsOwnPoints) {
    L2DPolygon p = Poly({{0, 0}, {10, 0}, {10, 10}, {0, 10}});
    // The output vector is also the input vertex list. Each method must finish reading the
    // vertices before it overwrites them.
    p.CrossRect(LRect(5, 5, 15, 15), p.points);
    EXPECT_EQ(Sorted(p.points), Sorted(Pts({{5, 5}, {10, 5}, {10, 10}, {5, 10}})));
    int left = 0, top = 0;
    p.CreateBorder(LSize(20, 20), left, top, p.points);
    // The clipped square runs 5..10, so four sides of 5 steps each give 20 border pixels.
    EXPECT_EQ(p.points.size(), 20u);
    p = Poly({{0, 0}, {10, 10}, {20, 0}});
    LVector<LPoint> expected;
    p.GetCubicSplinePoints(expected);
    p.GetCubicSplinePoints(p.points);
    EXPECT_EQ(p.points, expected);
    p = Poly({{0, 0}, {10, 10}, {20, 0}});
    p.GetCurvePoints(expected);
    p.GetCurvePoints(p.points);
    EXPECT_EQ(p.points, expected);

    LRect outer(0, 0, 10, 10);
    LVector<LRect> rects = {LRect(1, 1, 2, 2), LRect(5, 5, 15, 15)};
    // Rects not wholly inside outer are dropped, here (5, 5, 15, 15), with the list being filtered
    // in place.
    outer.GetContainRect(rects, rects);
    EXPECT_EQ(rects, (LVector<LRect>{LRect(1, 1, 2, 2)}));
    L2DLine l(4, 4, 2, 2);
    // The segment from (4, 4) toward (2, 2) is extended to the image edges. Its direction is kept,
    // so it starts at (10, 10) and ends at (0, 0).
    ASSERT_TRUE(l.Intersect(LSize(10, 10), l));
    EXPECT_EQ(l, L2DLine(10, 10, 0, 0));
}

TEST(EllipseTest, PerimeterAndArea) {
    // The arguments are full axis lengths: a flat ellipse of length 10 is walked there and back,
    // giving 20, and 10 x 10 is a circle of diameter 10, giving 10π.
    EXPECT_FLOAT_EQ(L2DEllipse::Perimeter(10, 0), 20.0f);
    EXPECT_FLOAT_EQ(L2DEllipse::Perimeter(0, 10), 20.0f);
    EXPECT_EQ(L2DEllipse::Perimeter(0, 0), 0.0f);
    EXPECT_NEAR(L2DEllipse::Perimeter(10, 10), 10 * M_PI, 1e-4);  // a circle
    EXPECT_NEAR(L2DEllipse::Perimeter(-10, 10), 10 * M_PI, 1e-4); // axes as lengths
    EXPECT_NEAR(L2DEllipse::Perimeter(10, 6), 25.527, 0.1);       // close to the exact 25.527
    EXPECT_NEAR(L2DEllipse::Perimeter(100, 2), 200.0, 1.0);

    // The ellipse spans the box (0, 0)-(10, 10), so its radii are 5 and 5 and its area is 25π.
    L2DEllipse e(0, 0, 10, 10);
    EXPECT_NEAR(e.GetArea(), 25 * M_PI, 1e-3);
    EXPECT_NEAR(e.GetPerimeter(), 10 * M_PI, 1e-3);
    // Changing a defining value refreshes both cached results, whichever is read first.
    e.x2 = 20;
    EXPECT_FLOAT_EQ(e.GetPerimeter(), L2DEllipse::Perimeter(20, 10));
    EXPECT_NEAR(e.GetArea(), 50 * M_PI, 1e-3);
    // A zero-height box gives zero area, and its perimeter is twice the width of 20.
    e.y1 = 10; // flat
    EXPECT_EQ(e.GetArea(), 0.0f);
    EXPECT_FLOAT_EQ(e.GetPerimeter(), 40.0f);
    // A fresh ellipse is all zero and consistent with its zero cache.
    L2DEllipse zero;
    EXPECT_TRUE(zero.IsEmpty());
    EXPECT_EQ(zero.GetArea(), 0.0f);
    EXPECT_EQ(zero.GetPerimeter(), 0.0f);
    // Equality compares the geometry, not what has been computed.
    L2DEllipse a(1, 2, 3, 4, 5), b(1, 2, 3, 4, 5);
    // Reading the area fills a's cache but not b's. Equality must still hold, while a different
    // size field breaks it.
    a.GetArea();
    EXPECT_EQ(a, b);
    b.size = 6;
    EXPECT_NE(a, b);
}

TEST(EllipseTest, PointsAndOffset) {
    L2DEllipse e(0, 0, 10, 6);
    LVector<LPoint> pts;
    // The four points are taken at equal angles starting on the +x side, around centre (5, 3) with
    // radii 5 and 3.
    e.GetPoints(pts, 4);
    EXPECT_EQ(pts, Pts({{10, 3}, {5, 6}, {0, 3}, {5, 0}}));
    e.GetPoints(pts, 0);
    EXPECT_TRUE(pts.empty());
    e.GetPoints(pts, 64);
    for (const LPoint& p : pts) {
        // The 64 sampled points may round one pixel outside the ellipse's box, hence the margin of
        // 1.
        EXPECT_TRUE(LRect(-1, -1, 11, 7).PtInEllipse(p)) << p.x << "," << p.y;
    }
    // Offset moves both defining corners by the same amount.
    e.Offset(5, -5);
    EXPECT_EQ(e, L2DEllipse(5, -5, 15, 1));
}

TEST(Geometry3DTest, PlaneFromThreePoints) {
    struct Case {
        const char* name;
        L3DIntPoint p1, p2, p3;
        L3DPlaneCoef expected;
    };
    const float s = static_cast<float>(1.0 / std::sqrt(3.0));
    // The expected planes are unit normals with d = -(n · p1). Coincident or collinear points
    // leave all four coefficients zero, overwriting the seeded 9s.
    const Case cases[] = {
        {"coincident", {1, 2, 3}, {1, 2, 3}, {1, 2, 3}, L3DPlaneCoef()},
        {"collinear", {0, 0, 0}, {1, 1, 1}, {2, 2, 2}, L3DPlaneCoef()},
        {"xy plane", {0, 0, 0}, {1, 0, 0}, {0, 1, 0}, L3DPlaneCoef(0, 0, -1, 0)},
        {"z = 5", {0, 0, 5}, {1, 0, 5}, {0, 1, 5}, L3DPlaneCoef(0, 0, -1, 5)},
        {"x = 3", {3, 0, 0}, {3, 0, 1}, {3, 1, 0}, L3DPlaneCoef(1, 0, 0, -3)},
        {"oblique", {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, L3DPlaneCoef(-s, -s, -s, s)},
        // A normal within the tolerance of the z axis snaps onto it exactly.
        {"nearly axial", {0, 0, 0}, {10000000, 0, 0}, {0, 10000000, 1}, L3DPlaneCoef(0, 0, -1, 0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        L3DPlaneCoef plane(9, 9, 9, 9);
        plane.Create(c.p1, c.p2, c.p3);
        EXPECT_NEAR(plane.a, c.expected.a, 1e-6);
        EXPECT_NEAR(plane.b, c.expected.b, 1e-6);
        EXPECT_NEAR(plane.c, c.expected.c, 1e-6);
        EXPECT_NEAR(plane.d, c.expected.d, 1e-5);
        // For axial planes the zeros must be exact and |c| must be exactly 1, so later code can
        // compare coefficients directly.
        if (c.expected.a == 0.0f && c.expected.b == 0.0f) {
            EXPECT_EQ(plane.a, 0.0f); // exact, not merely near
            EXPECT_EQ(plane.b, 0.0f);
            EXPECT_EQ(std::fabs(plane.c), c.expected.IsEmpty() ? 0.0f : 1.0f);
        }
        // The three points lie on the plane (unless the normal was snapped).
        if (!c.expected.IsEmpty() && std::string(c.name) != "nearly axial") {
            // The snapped "nearly axial" plane is z = 0, while one of its points has z = 1, so
            // that case is left out of this check.
            for (const L3DIntPoint& p : {c.p1, c.p2, c.p3}) {
                EXPECT_NEAR(plane.Value(p.x, p.y, p.z), 0.0, 1e-3);
            }
        }
    }
    // All four coefficients are divided by the normal's length 2, so the plane still describes the
    // same set of points.
    L3DPlaneCoef plane(0, 0, 2, 4);
    plane.Normalize();
    EXPECT_EQ(plane, L3DPlaneCoef(0, 0, 1, 2));
    // A normal this short is left unchanged rather than scaled up.
    plane = L3DPlaneCoef(0, 0, 1e-7f, 1);
    plane.Normalize();
    EXPECT_EQ(plane, L3DPlaneCoef(0, 0, 1e-7f, 1));
}

TEST(Geometry3DTest, PointsAndVectors) {
    L3DPoint p(3, 4, 0);
    p.Normalize();
    EXPECT_FLOAT_EQ(p.x, 0.6f);
    EXPECT_FLOAT_EQ(p.y, 0.8f);
    L3DPoint tiny(1e-7f, 0, 0);
    tiny.Normalize();
    EXPECT_EQ(tiny, L3DPoint(1e-7f, 0, 0));
    L3DPoint a(2, 0, 0), b(0, 3, 0), n;
    // Normal stores the unit cross product: (2, 0, 0) × (0, 3, 0) = (0, 0, 6), which becomes (0,
    // 0, 1). Swapping the operands flips the sign, and parallel inputs give the zero vector.
    n.Normal(a, b);
    EXPECT_EQ(n, L3DPoint(0, 0, 1));
    n.Normal(b, a);
    EXPECT_EQ(n, L3DPoint(0, 0, -1));
    L3DPoint parallel(4, 0, 0);
    n.Normal(a, parallel);
    EXPECT_TRUE(n.IsEmpty());

    // The order is lexicographic: x first, then y, then z.
    EXPECT_TRUE(L3DPoint(1, 2, 3) < L3DPoint(2, 0, 0));
    EXPECT_TRUE(L3DPoint(1, 2, 3) < L3DPoint(1, 3, 0));
    EXPECT_TRUE(L3DPoint(1, 2, 3) < L3DPoint(1, 2, 4));
    EXPECT_FALSE(L3DPoint(1, 2, 3) < L3DPoint(1, 2, 3));

    const L3DIntPoint u(6, -8, 10), v(2, 4, -5);
    EXPECT_EQ(u + v, L3DIntPoint(8, -4, 5));
    EXPECT_EQ(u - v, L3DIntPoint(4, -12, 15));
    // * and / work component by component, and division truncates toward zero: 6/2 = 3, -8/4 = -2,
    // 10/-5 = -2.
    EXPECT_EQ(u * v, L3DIntPoint(12, -32, -50));
    EXPECT_EQ(u / v, L3DIntPoint(3, -2, -2));
    EXPECT_EQ(u * 2, L3DIntPoint(12, -16, 20));
    // 6/4 = 1 and 10/4 = 2, with the remainders dropped.
    EXPECT_EQ(u / 4, L3DIntPoint(1, -2, 2));
    EXPECT_EQ(u / L3DIntPoint(0, 1, 0), L3DIntPoint(0, -8, 0)); // a zero divisor gives 0
    EXPECT_EQ(u / 0, L3DIntPoint());
    EXPECT_EQ(L3DIntPoint(INT_MIN, 0, 0) / -1, L3DIntPoint(INT_MIN, 0, 0)); // wraps, no trap
    EXPECT_EQ(L3DIntPoint(INT_MAX, 0, 0) + L3DIntPoint(1, 0, 0), L3DIntPoint(INT_MIN, 0, 0));
    L3DIntPoint w = u;
    w += v;
    w -= u;
    EXPECT_EQ(w, v);

    // A default box counts as empty. Setting only end makes it non-empty, and Clear returns it to
    // the default.
    L3DIntRect box;
    EXPECT_TRUE(box.IsEmpty());
    box.end = L3DIntPoint(1, 1, 1);
    EXPECT_FALSE(box.IsEmpty());
    EXPECT_NE(box, L3DIntRect());
    box.Clear();
    EXPECT_EQ(box, L3DIntRect());
}

} // namespace
