// Image-space geometry for measurement overlays: integer points, sizes and rectangles in pixel
// coordinates (origin at the top left, y downwards), float points, lines, polylines/polygons and
// ellipses.
//
// Plain copyable values without locks: one thread uses an object at a time. Nothing here throws except
// std::bad_alloc from the operations that fill vectors. Conventions:
//   - angles are in degrees, 0 along +x and growing toward +y (clockwise on the screen), in [0, 360);
//   - float results become int by truncation toward zero unless an operation says "rounded" (nearest,
//     halves away from zero); values beyond the int range are clamped;
//   - integer coordinates are 32-bit because stored shapes and peers hold them so, and their sums
//     wrap around in 32 bits;
//   - an image of size cx x cy covers [0, cx] x [0, cy] (pixel corners);
//   - operations that fill an LVector clear it first.
#pragma once

#include "lfc/core/LExport.h"

#include <cstdint>

#include "lfc/core/AnsiString.h"
#include "lfc/imaging/LGeometry3D.h"

struct LFC_API LPoint {
    std::int32_t x = 0;
    std::int32_t y = 0;

    LPoint() = default;
    LPoint(std::int32_t px, std::int32_t py) : x(px), y(py) {}

    bool IsEmpty() const { return x == 0 && y == 0; }
    void Clear() { *this = LPoint(); }
    void Offset(std::int32_t dx, std::int32_t dy);

    bool operator==(const LPoint& p) const { return x == p.x && y == p.y; }
    bool operator!=(const LPoint& p) const { return !(*this == p); }
};

struct LFC_API LSize {
    std::int32_t cx = 0;
    std::int32_t cy = 0;

    LSize() = default;
    LSize(std::int32_t w, std::int32_t h) : cx(w), cy(h) {}

    bool IsEmpty() const { return cx == 0 && cy == 0; }
    void Clear() { *this = LSize(); }

    bool operator==(const LSize& s) const { return cx == s.cx && cy == s.cy; }
    bool operator!=(const LSize& s) const { return !(*this == s); }
};

struct LFC_API LFloatPoint {
    float x = 0.0f;
    float y = 0.0f;

    LFloatPoint() = default;
    LFloatPoint(float px, float py) : x(px), y(py) {}
    LFloatPoint(int px, int py) : x(static_cast<float>(px)), y(static_cast<float>(py)) {}

    bool IsEmpty() const { return x == 0.0f && y == 0.0f; }
    void Clear() { *this = LFloatPoint(); }

    bool operator==(const LFloatPoint& p) const { return x == p.x && y == p.y; }
    bool operator!=(const LFloatPoint& p) const { return !(*this == p); }
};

struct L2DLine;

// A rectangle; "empty" means all four values are 0. Most operations accept either corner order; those
// that need left <= right and top <= bottom say so.
struct LFC_API LRect {
    std::int32_t left = 0;
    std::int32_t top = 0;
    std::int32_t right = 0;
    std::int32_t bottom = 0;

    LRect() = default;
    LRect(std::int32_t l, std::int32_t t, std::int32_t r, std::int32_t b)
        : left(l), top(t), right(r), bottom(b) {}

    bool IsEmpty() const { return left == 0 && top == 0 && right == 0 && bottom == 0; }
    void Clear() { *this = LRect(); }
    std::int32_t Width() const;  // right - left
    std::int32_t Height() const; // bottom - top
    // Orders the values so that left <= right and top <= bottom.
    void Sort();

    // This becomes a w x h rectangle centred in r (offsets (r.Width() - w) / 2 and (r.Height() - h) / 2,
    // integer division).
    void Center(const LRect& r, int w, int h);
    // mode 1: when RtInRect(r), this becomes the intersection. mode 2: this becomes the bounding box of
    // both; an empty rectangle takes no part (the other one is the result). Other modes: no change.
    void Combine(const LRect& r, int mode);
    // Fills `inside` with the rectangles of `rects` that lie wholly inside this one (RtInContain).
    void GetContainRect(LVector<LRect>& rects, LVector<LRect>& inside);
    // A leader line for a label box: from the point of this rectangle (its area, edges included)
    // nearest to the list, to the list's point nearest to this rectangle (the first of equals). The line
    // is empty (both ends at that point) when the point lies in the rectangle, and all zero for an
    // empty list.
    L2DLine GetNearPoint(const LVector<LPoint>& points);
    // Film layout: fills `cells` with cols x rows cells of this rectangle, row by row. Nothing for an
    // empty rectangle; cols and rows below 1 count as 1. Cell width = (Width() - 2*cols*gap -
    // (cols + 1)*border) / cols, taken as 0 when negative, height likewise; every cell is inset by
    // border + gap, and the last column and row reach the rectangle's edge less border + gap.
    void GridRect(LVector<LRect>& cells, int cols, int rows, int gap, int border);
    // Fits the proportions w:h inside r: when r is relatively wider than w:h the height stays and the
    // width becomes r.Height()*w/h, and the scale is r.Height()/h; else the width stays, the height
    // becomes r.Width()*h/w and the scale is r.Width()/w. The result is centred in r; returns the scale.
    // When w or h is not positive, this becomes r and the result is 0.
    float InsideFit(const LRect& r, int w, int h);
    // As InsideFit but covering r: the other dimension grows instead, and the rectangle is placed at
    // the origin (0, 0). Returns r.Width()/w when r is relatively wider, else r.Height()/h; 0 (and this
    // becomes r) when w or h is not positive.
    float OutsideFit(const LRect& r, int w, int h);
    // Every value multiplied (Magnify) or divided (Reduce) by f, truncated; Reduce(0) does nothing.
    void Magnify(float f);
    void Reduce(float f);
    // Grows the rectangle by n on every side (shrinks for negative n).
    void ZoomIn(int n);

    // False for an empty rectangle; else left <= x <= right and top <= y <= bottom (left <= right and
    // top <= bottom expected).
    bool PtInContain(const LPoint& p) const;
    // The ellipse inscribed in this rectangle: centre ((left + right)/2, (top + bottom)/2) (integer
    // division), semi-axes |Width()|/2 and |Height()|/2; true when (dx/ax)^2 + (dy/ay)^2 <= 1. A zero
    // semi-axis makes the ellipse a segment (or a point) along the other axis.
    bool PtInEllipse(const LPoint& p) const;
    // Inside the ellipse with both semi-axes enlarged by tol and not strictly inside the one with both
    // reduced by tol (nothing is strictly inside when a reduced semi-axis is not positive).
    bool PtInEllipseLine(const LPoint& p, int tol) const;
    // True when p lies within tol of one of the four edges: each edge widened into a band of width
    // 2*tol, with the band's left and top inclusive and right and bottom exclusive.
    bool PtInRectLine(const LPoint& p, int tol) const;
    // Both non-empty and r lies inside this one, edges inclusive.
    bool RtInContain(const LRect& r) const;
    // Both non-empty and they share at least one point (edges inclusive).
    bool RtInRect(const LRect& r) const;

    // This becomes, ordered as Sort leaves it:
    void PtToRect(const LPoint& a, const LPoint& b);             // the box with corners a and b
    void PtToRect(const LPoint& centre, int radius);             // the square of half side |radius|
    void PtToRect(const LPoint& topLeft, int width, int height); // topLeft and topLeft + (width, height)
    void PtToRect(const LVector<LPoint>& points);                // the bounding box (empty list: empty)
    void PtToRect(const LFloatPoint& centre, float radius);      // the square around centre, rounded
    void PtToRect(int x1, int y1, int x2, int y2);               // the box with corners (x1,y1), (x2,y2)

    bool operator==(const LRect& r) const {
        return left == r.left && top == r.top && right == r.right && bottom == r.bottom;
    }
    bool operator!=(const LRect& r) const { return !(*this == r); }
};

// A line segment from (x1, y1) to (x2, y2); empty when both ends coincide.
struct LFC_API L2DLine {
    std::int32_t x1 = 0;
    std::int32_t y1 = 0;
    std::int32_t x2 = 0;
    std::int32_t y2 = 0;

    L2DLine() = default;
    L2DLine(std::int32_t px1, std::int32_t py1, std::int32_t px2, std::int32_t py2)
        : x1(px1), y1(py1), x2(px2), y2(py2) {}
    L2DLine(const LPoint& start, const LPoint& end) : x1(start.x), y1(start.y), x2(end.x), y2(end.y) {}

    LPoint StartPoint() const { return LPoint(x1, y1); }
    LPoint EndPoint() const { return LPoint(x2, y2); }
    bool IsEmpty() const { return x1 == x2 && y1 == y2; }
    void Clear() { *this = L2DLine(); }

    // Direction from start to end in whole degrees: theta = acos(dx / length), truncated, then
    // 360 - theta when dy < 0 (360 itself becomes 0). 0 for an empty line.
    int GetAngle() const;
    // The same direction without truncation, in [0, 360).
    double GetDoubleAngle() const;
    // dy / dx; 0 when the line is horizontal or vertical.
    float GetSlope() const;
    unsigned int GetLength() const; // GetFloatLength truncated
    float GetFloatLength() const;
    // Distance from p to the infinite line through the segment; for an empty line, the distance to
    // its point.
    float Distance(const LPoint& p) const;
    // Foot of the perpendicular from p when it falls on the segment (true), each coordinate plus 0.5
    // truncated; false when it falls beyond either end. A degenerate line (empty, or too short for p's
    // offset: |D.D| < |(p - start).D| * 1e-5) gives its start point and true.
    bool ProjectPoint(const LPoint& p, LPoint& out) const;
    // Whether p lies within tol of the segment: along the segment's longer extent p must lie within
    // the segment's range widened by tol, and across it within tol of the segment's position there.
    // Horizontal and vertical segments: p lies in the bounding box widened by tol.
    bool PtInLine(const LPoint& p, int tol) const;

    // Clipping to an image of `size` ([0, cx] x [0, cy]). These replace this line with the infinite
    // line through `line` cut at the image's borders: start where it meets y = 0 and end where it
    // meets y = cy (each clamped to x in [0, cx], with y recomputed on the clamped border); a
    // horizontal line runs from x = 0 to x = cx, a vertical one from y = 0 to y = cy. The ends are then
    // ordered as Sort leaves them and the direction of `line` is kept (KeepSameDirection). False, with
    // no change, when the size is 0 x 0 or a defining point lies outside the image; a line whose ends
    // coincide is taken as it is (true).
    bool Intersect(const LSize& size, const L2DLine& line);
    bool Intersect(const LSize& size, const LPoint& p1, const LPoint& p2);
    // The line through p in the direction `angle` (degrees).
    bool Intersect(const LSize& size, const LPoint& p, float angle);
    // The line of this line's slope through p, clipped as Intersect and turned to keep the direction
    // this line had. False, with no change, for an empty line, a 0 x 0 size, or when this line or p
    // lies outside the image.
    bool ParallelMove(const LSize& size, const LPoint& p);
    // The line through p whose direction is this line's direction turned by `angle` degrees (toward
    // +y), clipped as Intersect and pointing in that direction (e.g. 90 gives the perpendicular through
    // p). False, with no change, in the cases ParallelMove refuses.
    bool ParallelMoveWithAngle(const LSize& size, const LPoint& p, int angle);
    // Reference line of a parallel slice: moves the infinite line by steps * spacing pixels along its
    // normal (this line's direction turned by +90 degrees) and clips it to the image, ends rounded, the
    // direction kept. The line becomes empty (all zero) when the moved line misses the image. No change
    // for an empty line or a 0 x 0 size.
    void ParallelMoveIn3D(const LSize& size, int steps, float spacing);
    // The points where the segment meets the border of r (r taken with its corners ordered): where it
    // enters or leaves the rectangle, or touches the border, in order from the start, rounded, without
    // repeats. False (and no points) when it does not meet the border.
    bool GetCrossPoint(const LRect& r, LVector<LPoint>& points) const;
    // The 8-connected pixels from start to end, both included (one point for an empty line).
    void GetPoints(LVector<LPoint>& points) const;
    // Every step-th of those pixels, the end always included; steps below 2 give all of them.
    void GetPoints(LVector<LPoint>& points, int step) const;
    // Points step pixels apart along the segment from the start, rounded, the end always included.
    // A step below 1 pixel counts as 1; a step that is not positive (or NaN) gives GetPoints(points).
    void GetPoints(LVector<LPoint>& points, float step) const;
    // End marks of a distance measurement: the two perpendiculars of the given total length centred
    // on the start and on the end, rounded. Nothing for an empty line.
    void GetRtLines(LVector<L2DLine>& lines, int length) const;
    // Ruler ticks: perpendiculars of the given total length centred on the line every `spacing`
    // pixels from the start, plus one on the end. A spacing below 1 pixel counts as 1; a spacing that is
    // not positive (or NaN) gives only the two end marks. Nothing for an empty line.
    void GetRtLines(LVector<L2DLine>& lines, float spacing, int length) const;

    // Swaps the ends when this line's direction differs from ref's (both as GetAngle) by 60 degrees or
    // more, so that both point within 60 degrees of each other.
    void KeepSameDirection(const L2DLine& ref);
    // Orders the ends so that the start has the smaller y; on equal y the smaller x.
    void Sort();
    void Swap();
    void Offset(std::int32_t dx, std::int32_t dy);
    // Every coordinate multiplied (ZoomIn) or divided (ZoomOut) by f, truncated; ZoomOut(0) does
    // nothing.
    void ZoomIn(float f);
    void ZoomOut(float f);

    bool operator==(const L2DLine& l) const { return x1 == l.x1 && y1 == l.y1 && x2 == l.x2 && y2 == l.y2; }
    bool operator!=(const L2DLine& l) const { return !(*this == l); }

private:
    bool ClipThrough(const LSize& size, double ax, double ay, int kind, double slope);
    void KeepDirection(int refAngle);
};

// A polyline of points; closed where an operation says so. The curve generators return a thin
// 8-connected run of the pixels of their curve, without repeats; with fewer than three points they
// return GetPoints (the point, or the segment's pixels).
struct LFC_API L2DPolygon {
    LVector<LPoint> points;

    L2DPolygon() = default;
    explicit L2DPolygon(const LVector<LPoint>& pts) : points(pts) {}

    bool IsEmpty() const { return points.empty(); }
    void Clear() { points.clear(); }

    // Number of pixels inside the closed polygon or on its outline.
    float GetArea() const;
    // Length of the closed outline (the last point joined to the first).
    float GetPerimeter() const;
    // Length of the open polyline.
    float GetCurveLength() const;
    // Angle measurement in whole degrees: with three points, the angle at the middle point between the
    // rays to the other two, in [0, 180]; with four or more, the angle between the lines p0-p1 and
    // p2-p3, folded into [0, 90] (Cobb angle). 0 with fewer than three points or a zero-length ray.
    int GetAngle() const;
    // Whether p lies within tol of one of the polyline's segments (PtInLine on every consecutive pair).
    // False with fewer than two points.
    bool PtInPolyline(const LPoint& p, int tol) const;

    // The pixels of the open polyline.
    void GetPoints(LVector<LPoint>& out) const;
    // A smooth curve through every point: uniform Catmull-Rom segments (end tangents from the end
    // segments).
    void GetCurvePoints(LVector<LPoint>& out) const;
    // A natural cubic spline through every point, parametrised by chord length (zero second derivative
    // at both ends); two points give the straight segment.
    void GetCubicSplinePoints(LVector<LPoint>& out) const;
    // A smoothed freehand stroke: the quadratic B-spline whose control points are the points; it
    // starts at the first point, passes through the midpoints of consecutive points and ends at the
    // last point.
    void GetFreeCurvePoints(LVector<LPoint>& out) const;

    // Removes repeated points and orders the rest by their angle around their centroid, starting with
    // the smallest (ties: nearer first). Turns the corners of a convex shape, given in any order, into
    // its outline.
    void Arrange();
    // The pixels of the closed outline that lie in an image of `size` ([0, cx) x [0, cy)), in outline
    // order; left and top receive the top-left corner of their bounding box (0, 0 when there are none).
    void CreateBorder(const LSize& size, int& left, int& top, LVector<LPoint>& out) const;
    // The vertices of the closed polygon clipped to r (edges inclusive, corners in any order), rounded,
    // without consecutive repeats. Empty when they do not overlap or with fewer than three points.
    void CrossRect(const LRect& r, LVector<LPoint>& out) const;
    // The slab between two cutting planes, seen on an image that lies in the plane z = 0 of the planes'
    // coordinates and covers [0, cx] x [0, cy]: the points become the closed outline (rounded) of the
    // part of the image on the side each plane's normal points to (value >= 0). True when that part is a
    // region of at least three points; false (no points) when it is empty or degenerate.
    bool OutlinePoints(const LSize& size, L3DPlaneCoef first, L3DPlaneCoef second);
    // Where a slice plane cuts the bounding box [0, vx] x [0, vy] x [0, vz] of a volume (vx, vy, vz the
    // components of `volume`): the points become the corners of the cut polygon, ordered by Arrange and
    // rounded, projected onto the coordinate plane most nearly parallel to the slice: (x, y) when |c| is
    // the largest normal component, (x, z) when |b| is, (y, z) when |a| is. No points when the plane
    // misses the box or has no normal.
    void PlaneInterPoints(const L3DIntPoint& volume, const L3DPlaneCoef& plane);
    // The points become the four corners of a width x height rectangle centred on `centre` and turned
    // by `angle` degrees around it (toward +y), rounded: the corners that were top-left, top-right,
    // bottom-right and bottom-left before the turn.
    void SlantingRect(LPoint centre, int width, int height, float angle);
    void Offset(std::int32_t dx, std::int32_t dy);
    // Every coordinate multiplied (ZoomIn) or divided (ZoomOut) by f, truncated; ZoomOut(0) does
    // nothing.
    void ZoomIn(float f);
    void ZoomOut(float f);

    bool operator==(const L2DPolygon& p) const { return points == p.points; }
    bool operator!=(const L2DPolygon& p) const { return !(*this == p); }
};

// An ellipse inscribed in the box with corners (x1, y1) and (x2, y2). `size` is a caller's value kept
// with the geometry (for example the pen width it is drawn with); it does not enter the results but,
// like the corners, invalidates the cached ones when changed. Perimeter and area are cached: they are
// recomputed, both at once, when one of the five values differs from the copy taken at the last
// computation.
struct LFC_API L2DEllipse {
    std::int32_t x1 = 0;
    std::int32_t y1 = 0;
    std::int32_t x2 = 0;
    std::int32_t y2 = 0;
    std::int32_t size = 0;

    L2DEllipse() = default;
    L2DEllipse(std::int32_t px1, std::int32_t py1, std::int32_t px2, std::int32_t py2, std::int32_t psize = 0)
        : x1(px1), y1(py1), x2(px2), y2(py2), size(psize) {}

    bool IsEmpty() const { return x1 == 0 && y1 == 0 && x2 == 0 && y2 == 0 && size == 0; }
    void Clear() { *this = L2DEllipse(); }

    // pi * a * b with semi-axes |x2 - x1|/2 and |y2 - y1|/2.
    float GetArea();
    float GetPerimeter(); // Perimeter(|x2 - x1|, |y2 - y1|)
    // Perimeter of the ellipse with axes w and h (absolute values taken): a = max/2, b = min/2; 4a when
    // b = 0, else sqrt(3.739208802178716*(a*b - b^3/a) + 16a^2 + 23.478417604357432*b^2).
    static float Perimeter(float w, float h);
    // `count` points on the outline evenly spaced in the parametric angle, starting at the rightmost
    // point and turning toward +y, rounded; nothing when count < 1.
    void GetPoints(LVector<LPoint>& points, int count) const;
    void Offset(std::int32_t dx, std::int32_t dy);

    // Compares the five defining values (the caches are not part of the value).
    bool operator==(const L2DEllipse& e) const {
        return x1 == e.x1 && y1 == e.y1 && x2 == e.x2 && y2 == e.y2 && size == e.size;
    }
    bool operator!=(const L2DEllipse& e) const { return !(*this == e); }

private:
    void Refresh();

    // The five values at the last computation and its results; all zero (consistent) at first.
    std::int32_t m_cached[5] = {0, 0, 0, 0, 0};
    float m_perimeter = 0.0f;
    float m_area = 0.0f;
};
