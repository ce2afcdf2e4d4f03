/*
 * Geometry for integer points and rectangles: sorting corners, intersection and union, centring
 * and aspect-ratio fitting, grid splitting, scaling, and hit tests against the rectangle, its
 * outline and its inscribed ellipse. Most arithmetic is first widened to 64 bits and then brought
 * back to 32-bit fields through the wrap, clamp, truncate or round helpers. The Box and Ordered
 * helpers give corner-sorted copies, so most queries work on unsorted rectangles without changing
 * them. Every PtToRect overload ends in the four-coordinate form, which sorts the result.
 */
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>

#include "imaging/GeometryMath.h"
#include "lfc/imaging/LGeometry2D.h"

using lfc::detail::AddWrap;
using lfc::detail::ClampToInt;
using lfc::detail::RoundToInt;
using lfc::detail::SubWrap;
using lfc::detail::TruncToInt;
using lfc::detail::Wrap32;

namespace {

// The rectangle with its corners ordered, in 64 bits.
struct Box {
    // Kept in 64 bits so sums and differences of 32-bit coordinates cannot overflow before they
    // are reduced again.
    std::int64_t l, t, r, b;
};

// Returns a sorted copy and leaves the rectangle alone, e.g. (10,5,2,8) gives l=2, t=5, r=10, b=8.
Box Ordered(const LRect& rc) {
    return {std::min<std::int64_t>(rc.left, rc.right), std::min<std::int64_t>(rc.top, rc.bottom),
            std::max<std::int64_t>(rc.left, rc.right), std::max<std::int64_t>(rc.top, rc.bottom)};
}

// The platform's point-in-rectangle rule: left and top inclusive, right and bottom exclusive.
bool InHalfOpen(std::int64_t x, std::int64_t y, std::int64_t l, std::int64_t t, std::int64_t r,
                std::int64_t b) {
    return x >= l && x < r && y >= t && y < b;
}

// (dx/ax)^2 + (dy/ay)^2 compared with 1; a zero semi-axis admits only a zero offset along it.
// `strict` asks for < 1 instead of <= 1.
bool InsideEllipse(double dx, double dy, double ax, double ay, bool strict) {
    if (ax < 0.0 || ay < 0.0) {
        return false;
    }
    double sum = 0.0;
    // A zero semi-axis would divide by zero, so that axis contributes nothing to the sum and
    // instead requires the offset along it to be exactly zero.
    if (ax == 0.0) {
        if (dx != 0.0) {
            return false;
        }
    } else {
        sum += (dx / ax) * (dx / ax);
    }
    if (ay == 0.0) {
        if (dy != 0.0) {
            return false;
        }
    } else {
        sum += (dy / ay) * (dy / ay);
    }
    // With ax=2 and ay=1, the offset (2,0) gives a sum of 1, which counts only when strict is
    // false.
    return strict ? sum < 1.0 : sum <= 1.0;
}

} // namespace

void LPoint::Offset(std::int32_t dx, std::int32_t dy) {
    x = AddWrap(x, dx);
    y = AddWrap(y, dy);
}

std::int32_t LRect::Width() const {
    return SubWrap(right, left);
}

std::int32_t LRect::Height() const {
    return SubWrap(bottom, top);
}

// Afterwards left<=right and top<=bottom.
void LRect::Sort() {
    if (left > right) {
        std::swap(left, right);
    }
    if (top > bottom) {
        std::swap(top, bottom);
    }
}

// Example: r=(0,0,100,50), w=40, h=10 gives l=(100-40)/2=30 and t=(50-10)/2=20, so the result is
// (30,20,70,30). Odd leftovers truncate toward zero, and a w wider than r places left before
// r.left.
void LRect::Center(const LRect& r, int w, int h) {
    const std::int64_t l = r.left + (static_cast<std::int64_t>(r.right) - r.left - w) / 2;
    const std::int64_t t = r.top + (static_cast<std::int64_t>(r.bottom) - r.top - h) / 2;
    left = Wrap32(l);
    top = Wrap32(t);
    right = Wrap32(l + w);
    bottom = Wrap32(t + h);
}

// Mode 1 intersects and mode 2 unites; any other mode leaves the rectangle unchanged. The
// intersection is taken only when RtInRect reports an overlap, and a shared edge counts, which
// yields a zero-width result.
void LRect::Combine(const LRect& r, int mode) {
    if (mode == 1) {
        if (RtInRect(r)) {
            const Box a = Ordered(*this);
            const Box b = Ordered(r);
            *this = LRect(Wrap32(std::max(a.l, b.l)), Wrap32(std::max(a.t, b.t)), Wrap32(std::min(a.r, b.r)),
                          Wrap32(std::min(a.b, b.b)));
        }
    } else if (mode == 2) {
        // Empty rectangles add nothing to a union; an empty receiver simply takes r.
        if (r.IsEmpty()) {
            return;
        }
        if (IsEmpty()) {
            *this = r;
            return;
        }
        const Box a = Ordered(*this);
        const Box b = Ordered(r);
        *this = LRect(Wrap32(std::min(a.l, b.l)), Wrap32(std::min(a.t, b.t)), Wrap32(std::max(a.r, b.r)),
                      Wrap32(std::max(a.b, b.b)));
    }
}

void LRect::GetContainRect(LVector<LRect>& rects, LVector<LRect>& inside) {
    // Results are built apart because rects and inside may alias, and writing into inside while
    // iterating rects would break the loop.
    LVector<LRect> found; // the two vectors may be one
    for (const LRect& r : rects) {
        if (RtInContain(r)) {
            found.push_back(r);
        }
    }
    inside = std::move(found);
}

// For each point, clamps it into the sorted box to find the nearest point of the box area, then
// keeps the closest by squared distance. Example: box (0,0,10,10) and p=(13,14) give (10,10) with
// distance 9+16=25. Ties keep the earlier point because of the strict <.
L2DLine LRect::GetNearPoint(const LVector<LPoint>& points) {
    if (points.empty()) {
        return L2DLine();
    }
    const Box box = Ordered(*this);
    double best = std::numeric_limits<double>::infinity();
    L2DLine result;
    for (const LPoint& p : points) {
        const std::int64_t cx = std::clamp<std::int64_t>(p.x, box.l, box.r);
        const std::int64_t cy = std::clamp<std::int64_t>(p.y, box.t, box.b);
        const double dx = static_cast<double>(p.x - cx);
        const double dy = static_cast<double>(p.y - cy);
        const double dist = dx * dx + dy * dy;
        if (dist < best) {
            best = dist;
            result = L2DLine(static_cast<std::int32_t>(cx), static_cast<std::int32_t>(cy), p.x, p.y);
        }
    }
    return result;
}

// Example: width 101, cols 3, gap 2, border 1 gives cellW=(101-12-4)/3=28, inset 3 and pitch 33.
// The lefts are 3, 36 and 69, and the last cell stretches to 101-3=98, absorbing the remainder.
void LRect::GridRect(LVector<LRect>& cells, int cols, int rows, int gap, int border) {
    cells.clear();
    if (IsEmpty()) {
        return;
    }
    // Counts below 1 become 1, which also keeps the divisions below from dividing by zero.
    cols = std::max(cols, 1);
    rows = std::max(rows, 1);
    const std::int64_t inset = static_cast<std::int64_t>(border) + gap;
    const std::int64_t width = static_cast<std::int64_t>(right) - left;
    const std::int64_t height = static_cast<std::int64_t>(bottom) - top;
    const std::int64_t cellW = std::max<std::int64_t>(
        0, (width - 2LL * cols * gap - (static_cast<std::int64_t>(cols) + 1) * border) / cols);
    const std::int64_t cellH = std::max<std::int64_t>(
        0, (height - 2LL * rows * gap - (static_cast<std::int64_t>(rows) + 1) * border) / rows);
    // Distance from one cell's left edge to the next one's: the cell, a gap on both sides, one border.
    const std::int64_t pitchX = cellW + 2LL * gap + border;
    const std::int64_t pitchY = cellH + 2LL * gap + border;
    cells.reserve(static_cast<std::size_t>(cols) * static_cast<std::size_t>(rows));
    for (int row = 0; row < rows; ++row) {
        const std::int64_t t = top + inset + row * pitchY;
        const std::int64_t b = row == rows - 1 ? bottom - inset : t + cellH;
        for (int col = 0; col < cols; ++col) {
            const std::int64_t l = left + inset + col * pitchX;
            const std::int64_t r = col == cols - 1 ? right - inset : l + cellW;
            cells.emplace_back(Wrap32(l), Wrap32(t), Wrap32(r), Wrap32(b));
        }
    }
}

// Largest w:h rectangle inside r, centred, returning the scale. Example: r=(0,0,200,100), w=40,
// h=30 gives 6000>4000, so the height limits and the width is 100*40/30=133. The result is
// (33,0,166,100), returned with a scale of about 3.33. A non-positive w or h copies r and returns
// 0.
float LRect::InsideFit(const LRect& r, int w, int h) {
    if (w <= 0 || h <= 0) {
        *this = r;
        return 0.0f;
    }
    const std::int64_t rw = static_cast<std::int64_t>(r.right) - r.left;
    const std::int64_t rh = static_cast<std::int64_t>(r.bottom) - r.top;
    if (rw * h > rh * w) { // relatively wider: the height limits
        Center(r, ClampToInt(static_cast<double>(rh * w / h)), ClampToInt(static_cast<double>(rh)));
        return static_cast<float>(static_cast<double>(rh) / h);
    }
    Center(r, ClampToInt(static_cast<double>(rw)), ClampToInt(static_cast<double>(rw * h / w)));
    return static_cast<float>(static_cast<double>(rw) / w);
}

// Smallest w:h rectangle covering r's size, placed at the origin rather than centred. For the same
// example it gives (0,0,200,150) and returns 5.
float LRect::OutsideFit(const LRect& r, int w, int h) {
    if (w <= 0 || h <= 0) {
        *this = r;
        return 0.0f;
    }
    const std::int64_t rw = static_cast<std::int64_t>(r.right) - r.left;
    const std::int64_t rh = static_cast<std::int64_t>(r.bottom) - r.top;
    if (rw * h > rh * w) { // relatively wider: the width limits, the height grows
        *this = LRect(0, 0, ClampToInt(static_cast<double>(rw)), ClampToInt(static_cast<double>(rw * h / w)));
        return static_cast<float>(static_cast<double>(rw) / w);
    }
    *this = LRect(0, 0, ClampToInt(static_cast<double>(rh * w / h)), ClampToInt(static_cast<double>(rh)));
    return static_cast<float>(static_cast<double>(rh) / h);
}

// Scales each coordinate about the origin, not about the centre, so the rectangle also moves.
void LRect::Magnify(float f) {
    left = TruncToInt(static_cast<double>(left) * f);
    top = TruncToInt(static_cast<double>(top) * f);
    right = TruncToInt(static_cast<double>(right) * f);
    bottom = TruncToInt(static_cast<double>(bottom) * f);
}

// A zero factor leaves the rectangle unchanged instead of dividing by zero.
void LRect::Reduce(float f) {
    if (f == 0.0f) {
        return;
    }
    left = TruncToInt(left / static_cast<double>(f));
    top = TruncToInt(top / static_cast<double>(f));
    right = TruncToInt(right / static_cast<double>(f));
    bottom = TruncToInt(bottom / static_cast<double>(f));
}

// Moves every edge outward by n; a negative n shrinks the rectangle.
void LRect::ZoomIn(int n) {
    left = SubWrap(left, n);
    top = SubWrap(top, n);
    right = AddWrap(right, n);
    bottom = AddWrap(bottom, n);
}

// Both edges are inclusive here, unlike the half-open rule used by PtInRectLine.
bool LRect::PtInContain(const LPoint& p) const {
    if (IsEmpty()) {
        return false;
    }
    return left <= p.x && p.x <= right && top <= p.y && p.y <= bottom;
}

// The centre uses truncating integer division, and the semi-axes come from absolute spans, so
// unsorted rectangles work.
bool LRect::PtInEllipse(const LPoint& p) const {
    const std::int64_t cx = (static_cast<std::int64_t>(left) + right) / 2;
    const std::int64_t cy = (static_cast<std::int64_t>(top) + bottom) / 2;
    const double ax = std::fabs(static_cast<double>(right) - left) / 2.0;
    const double ay = std::fabs(static_cast<double>(bottom) - top) / 2.0;
    return InsideEllipse(static_cast<double>(p.x - cx), static_cast<double>(p.y - cy), ax, ay, false);
}

// True in the ring between the ellipse grown by tol and the one shrunk by tol. A point on the
// inner boundary belongs to the ring because the inner test is strict.
bool LRect::PtInEllipseLine(const LPoint& p, int tol) const {
    const std::int64_t cx = (static_cast<std::int64_t>(left) + right) / 2;
    const std::int64_t cy = (static_cast<std::int64_t>(top) + bottom) / 2;
    const double ax = std::fabs(static_cast<double>(right) - left) / 2.0;
    const double ay = std::fabs(static_cast<double>(bottom) - top) / 2.0;
    const double dx = static_cast<double>(p.x - cx);
    const double dy = static_cast<double>(p.y - cy);
    if (!InsideEllipse(dx, dy, ax + tol, ay + tol, false)) {
        return false;
    }
    const double ix = ax - tol;
    const double iy = ay - tol;
    // Once tol reaches a semi-axis the inner ellipse has no interior, so the whole grown ellipse
    // counts.
    if (ix <= 0.0 || iy <= 0.0) {
        return true; // nothing lies strictly inside the reduced ellipse
    }
    return !InsideEllipse(dx, dy, ix, iy, true);
}

// Four strips of thickness 2*tol centred on the edges. With a top edge at 10 and tol 2, the rows
// y=8..11 match because the upper bound is exclusive.
bool LRect::PtInRectLine(const LPoint& p, int tol) const {
    const std::int64_t l = left, t = top, r = right, b = bottom;
    const std::int64_t x = p.x, y = p.y;
    return InHalfOpen(x, y, l - tol, t - tol, r + tol, t + tol) || // top edge
           InHalfOpen(x, y, l - tol, b - tol, r + tol, b + tol) || // bottom edge
           InHalfOpen(x, y, l - tol, t - tol, l + tol, b + tol) || // left edge
           InHalfOpen(x, y, r - tol, t - tol, r + tol, b + tol);   // right edge
}

// Inclusive on all sides; an empty rectangle never contains and is never contained.
bool LRect::RtInContain(const LRect& r) const {
    if (IsEmpty() || r.IsEmpty()) {
        return false;
    }
    const Box a = Ordered(*this);
    const Box b = Ordered(r);
    return b.l >= a.l && b.r <= a.r && b.t >= a.t && b.b <= a.b;
}

// Edges that only touch count as overlapping.
bool LRect::RtInRect(const LRect& r) const {
    if (IsEmpty() || r.IsEmpty()) {
        return false;
    }
    const Box a = Ordered(*this);
    const Box b = Ordered(r);
    return std::max(a.l, b.l) <= std::min(a.r, b.r) && std::max(a.t, b.t) <= std::min(a.b, b.b);
}

void LRect::PtToRect(const LPoint& a, const LPoint& b) {
    PtToRect(a.x, a.y, b.x, b.y);
}

// The sign of radius is ignored, giving a square with sides of 2*|radius|.
void LRect::PtToRect(const LPoint& centre, int radius) {
    const std::int64_t r = std::llabs(static_cast<std::int64_t>(radius));
    left = Wrap32(centre.x - r);
    top = Wrap32(centre.y - r);
    right = Wrap32(centre.x + r);
    bottom = Wrap32(centre.y + r);
}

void LRect::PtToRect(const LPoint& topLeft, int width, int height) {
    PtToRect(topLeft.x, topLeft.y, AddWrap(topLeft.x, width), AddWrap(topLeft.y, height));
}

// Bounding box of the points, seeded from the first point; an empty list clears the rectangle.
void LRect::PtToRect(const LVector<LPoint>& points) {
    if (points.empty()) {
        Clear();
        return;
    }
    LRect box(points.front().x, points.front().y, points.front().x, points.front().y);
    for (const LPoint& p : points) {
        box.left = std::min(box.left, p.x);
        box.top = std::min(box.top, p.y);
        box.right = std::max(box.right, p.x);
        box.bottom = std::max(box.bottom, p.y);
    }
    *this = box;
}

// Each corner is rounded separately, so the square's side can differ from 2*radius by one.
void LRect::PtToRect(const LFloatPoint& centre, float radius) {
    const double r = std::fabs(static_cast<double>(radius));
    PtToRect(RoundToInt(centre.x - r), RoundToInt(centre.y - r), RoundToInt(centre.x + r),
             RoundToInt(centre.y + r));
}

// Sorting here lets callers pass corners in any order, including negative widths from the topLeft
// overload.
void LRect::PtToRect(int x1, int y1, int x2, int y2) {
    *this = LRect(x1, y1, x2, y2);
    Sort();
}
