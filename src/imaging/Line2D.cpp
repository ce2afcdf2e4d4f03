/*
 * Implements L2DLine, a segment between two integer points: its angle, length, distance and point
 * tests, and the rebuilding of a line so it spans the whole image. Intersect and the ParallelMove
 * methods each choose a direction kind and slope and let ClipThrough span the image through an
 * anchor point. They then Sort the ends top first and call KeepDirection, which swaps the ends
 * back when the result points 60 degrees or more away from the wanted direction. Sampling methods
 * turn the segment into pixels through RasterLine; Offset and the zoom methods shift or scale both
 * ends alike.
 */
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>

#include "imaging/GeometryMath.h"
#include "lfc/imaging/LGeometry2D.h"

using lfc::detail::AddWrap;
using lfc::detail::ClampToInt;
using lfc::detail::IntPt;
using lfc::detail::kAngleEpsilon;
using lfc::detail::kPi;
using lfc::detail::RasterLine;
using lfc::detail::RoundToInt;
using lfc::detail::TruncToInt;

namespace {

// Chooses how ClipThrough spans the image: between two borders by slope, along a full row, or
// along a full column.
enum LineKind { kSloped = 0, kHorizontal = 1, kVertical = 2 };

// Slopes below this magnitude count as horizontal or vertical lines when a line is moved.
constexpr double kFlatSlope = 1e-6;

// Truncation of a computed coordinate, with rounding noise absorbed: a value within 1e-6 of a whole
// number is that number (10 - 4e-16 is 10, not 9).
std::int32_t TruncCoord(double v) {
    const double nearest = std::round(v);
    if (std::fabs(v - nearest) < 1e-6) {
        return ClampToInt(nearest);
    }
    return TruncToInt(v);
}

// Image edges count as inside: an end at x = 100 in an image 100 wide passes.
bool InImage(const LSize& size, double x, double y) {
    return x >= 0.0 && y >= 0.0 && x <= size.cx && y <= size.cy;
}

// Only a size with both sides zero counts; a 0 by 50 size is not zero here.
bool IsZeroSize(const LSize& size) {
    return size.cx == 0 && size.cy == 0;
}

// Whole degrees of a direction in [0, 360), for comparisons with GetAngle.
int WholeDegrees(double angle) {
    double a = std::fmod(angle, 360.0);
    if (a < 0.0) {
        a += 360.0;
    }
    // Adding kAngleEpsilon before truncating, as GetAngle does, lets a value just under a whole
    // degree count as that degree, so both sides of the comparison in KeepDirection round the same
    // way.
    int whole = static_cast<int>(a + kAngleEpsilon);
    return whole >= 360 ? 0 : whole;
}

// The kind and slope of the direction `angle` (degrees).
void DirectionKind(double angle, int& kind, double& slope) {
    const double rad = angle * kPi / 180.0;
    const double c = std::cos(rad);
    const double s = std::sin(rad);
    slope = 0.0;
    // A sine near zero means 0 or 180 degrees (horizontal) and a cosine near zero means 90 or 270
    // (vertical); otherwise the slope is the tangent, so 45 degrees gives 1.
    if (std::fabs(s) < 1e-9) {
        kind = kHorizontal;
    } else if (std::fabs(c) < 1e-9) {
        kind = kVertical;
    } else {
        kind = kSloped;
        slope = s / c;
    }
}

// Clips the infinite line a + t*d to the box [bx0, bx1] x [by0, by1] (Liang-Barsky) between tMin and
// tMax. False when the line misses the box.
bool ClipParam(double ax, double ay, double dx, double dy, double bx0, double by0, double bx1, double by1,
               double& tMin, double& tMax) {
    // p and q are the Liang-Barsky terms for the left, right, top and bottom borders. A zero p
    // means the line runs parallel to that border and is kept only when it lies on the inner side:
    // a line along y = -1 gets q = -1 at the top border 0 and is rejected.
    const double p[4] = {-dx, dx, -dy, dy};
    const double q[4] = {ax - bx0, bx1 - ax, ay - by0, by1 - ay};
    for (int i = 0; i < 4; ++i) {
        if (p[i] == 0.0) {
            if (q[i] < 0.0) {
                return false;
            }
            continue;
        }
        const double t = q[i] / p[i];
        // A negative p means the line enters through that border, which raises tMin; a positive p
        // means it exits, which lowers tMax. The line misses the box as soon as tMin passes tMax.
        if (p[i] < 0.0) {
            tMin = std::max(tMin, t);
        } else {
            tMax = std::min(tMax, t);
        }
        if (tMin > tMax) {
            return false;
        }
    }
    return true;
}

LPoint RoundPoint(double x, double y) {
    return LPoint(RoundToInt(x), RoundToInt(y));
}

void ToPoints(const std::vector<IntPt>& raster, LVector<LPoint>& points) {
    points.clear();
    points.reserve(raster.size());
    for (const IntPt& p : raster) {
        points.emplace_back(p.x, p.y);
    }
}

} // namespace

int L2DLine::GetAngle() const {
    if (IsEmpty()) {
        return 0;
    }
    const double dx = static_cast<double>(x2) - x1;
    const double dy = static_cast<double>(y2) - y1;
    const double len = std::sqrt(dx * dx + dy * dy);
    // acos of the x component gives 0 to 180 degrees, and a negative dy folds it into 180 to 360.
    // So (0,0)-(0,5) gives 90 and (0,0)-(0,-5) gives 270.
    const double theta = std::acos(std::clamp(dx / len, -1.0, 1.0)) * 180.0 / kPi;
    int angle = static_cast<int>(theta + kAngleEpsilon);
    if (dy < 0.0) {
        angle = 360 - angle;
    }
    // A line pointing just below the +x axis truncates to 0, folds to 360 and wraps back to 0
    // here.
    return angle >= 360 ? 0 : angle;
}

double L2DLine::GetDoubleAngle() const {
    if (IsEmpty()) {
        return 0.0;
    }
    const double dx = static_cast<double>(x2) - x1;
    const double dy = static_cast<double>(y2) - y1;
    const double len = std::sqrt(dx * dx + dy * dy);
    double angle = std::acos(std::clamp(dx / len, -1.0, 1.0)) * 180.0 / kPi;
    if (dy < 0.0) {
        angle = 360.0 - angle;
    }
    return angle >= 360.0 ? 0.0 : angle;
}

// Both axis-parallel cases return 0, so the slope cannot tell a vertical line from a horizontal
// one.
float L2DLine::GetSlope() const {
    if (x1 == x2 || y1 == y2) {
        return 0.0f;
    }
    return static_cast<float>((static_cast<double>(y2) - y1) / (static_cast<double>(x2) - x1));
}

// The float length is truncated toward zero: 2.9 gives 2.
unsigned int L2DLine::GetLength() const {
    return static_cast<unsigned int>(GetFloatLength());
}

float L2DLine::GetFloatLength() const {
    const double dx = static_cast<double>(x2) - x1;
    const double dy = static_cast<double>(y2) - y1;
    return static_cast<float>(std::sqrt(dx * dx + dy * dy));
}

// Measures to the infinite line through both ends, not to the segment, so a point beyond an end
// still gets its perpendicular distance; a zero-length line measures to its single point.
float L2DLine::Distance(const LPoint& p) const {
    const double dx = static_cast<double>(x2) - x1;
    const double dy = static_cast<double>(y2) - y1;
    const double px = static_cast<double>(p.x) - x1;
    const double py = static_cast<double>(p.y) - y1;
    if (dx == 0.0 && dy == 0.0) {
        return static_cast<float>(std::sqrt(px * px + py * py));
    }
    if (dx == 0.0) {
        return static_cast<float>(std::fabs(px));
    }
    if (dy == 0.0) {
        return static_cast<float>(std::fabs(py));
    }
    // The cross product divided by the length: for ends (0,0) and (3,4) and p = (4,0), the cross
    // product is 16 and the result is 16 / 5 = 3.2.
    return static_cast<float>(std::fabs(dx * -py - dy * -px) / std::sqrt(dx * dx + dy * dy));
}

bool L2DLine::ProjectPoint(const LPoint& p, LPoint& out) const {
    const double dx = static_cast<double>(x2) - x1;
    const double dy = static_cast<double>(y2) - y1;
    const double dd = dx * dx + dy * dy;
    const double pd = (static_cast<double>(p.x) - x1) * dx + (static_cast<double>(p.y) - y1) * dy;
    // A zero-length line, or one whose squared length is tiny next to the dot product, returns the
    // start point instead of dividing.
    if (dd == 0.0 || std::fabs(dd) < std::fabs(pd) * 1e-5) {
        out = StartPoint();
        return true;
    }
    // t is the fraction of the way along the segment; outside [0, 1] the foot lies beyond an end
    // and the call fails. For ends (0,0) and (10,0) and p = (3,5), t = 0.3 and the result is
    // (3,0).
    const double t = pd / dd;
    if (t < 0.0 || t > 1.0) {
        return false;
    }
    // Adding 0.5 before truncating rounds halves up for non-negative coordinates.
    out = LPoint(TruncToInt(x1 + t * dx + 0.5), TruncToInt(y1 + t * dy + 0.5));
    return true;
}

// Works in 64-bit integers so that adding or subtracting the tolerance at extreme coordinates
// cannot overflow. An axis-parallel line is tested against its bounding box widened by tol on
// every side.
bool L2DLine::PtInLine(const LPoint& p, int tol) const {
    const std::int64_t xmin = std::min(x1, x2), xmax = std::max(x1, x2);
    const std::int64_t ymin = std::min(y1, y2), ymax = std::max(y1, y2);
    const std::int64_t ex = xmax - xmin, ey = ymax - ymin;
    const std::int64_t px = p.x, py = p.y, t = tol;
    if (ex == 0 || ey == 0) {
        return px >= xmin - t && px <= xmax + t && py >= ymin - t && py <= ymax + t;
    }
    // For a steep line y leads: the expected x at py is xmin plus the rounded-up share of ex,
    // counted from the end where x is smallest.
    if (ey >= ex) {
        if (py < ymin - t || py > ymax + t) {
            return false;
        }
        // x grows with y when the end with the smaller y is also the one with the smaller x.
        const std::int64_t xAtYmin = y1 < y2 ? x1 : x2;
        const double along =
            xAtYmin == xmin ? static_cast<double>(py - ymin) : static_cast<double>(ymax - py);
        const double expected = static_cast<double>(xmin) + std::ceil(along * ex / ey);
        return std::fabs(static_cast<double>(px) - expected) <= static_cast<double>(t);
    }
    if (px < xmin - t || px > xmax + t) {
        return false;
    }
    // For a flat line x leads. With ends (0,0) and (4,2) and p = (3,2), yAtXmin is ymin, the
    // expected y is ceil(3 * 2 / 4) = 2, and p lies on the line at tolerance 0.
    const std::int64_t yAtXmin = x1 < x2 ? y1 : y2;
    const double along = yAtXmin == ymin ? static_cast<double>(px - xmin) : static_cast<double>(xmax - px);
    const double expected = static_cast<double>(ymin) + std::ceil(along * ey / ex);
    return std::fabs(static_cast<double>(py) - expected) <= static_cast<double>(t);
}

// Always returns true. The horizontal and vertical kinds span the full width or height at the
// anchor's row or column. The sloped kind divides by slope, so it needs a nonzero one.
bool L2DLine::ClipThrough(const LSize& size, double ax, double ay, int kind, double slope) {
    const double cx = size.cx;
    const double cy = size.cy;
    if (kind == kHorizontal) {
        *this = L2DLine(0, TruncCoord(ay), size.cx, TruncCoord(ay));
        return true;
    }
    if (kind == kVertical) {
        *this = L2DLine(TruncCoord(ax), 0, TruncCoord(ax), size.cy);
        return true;
    }
    // Where the line meets the horizontal border y = border, moved onto the vertical border when that
    // point lies beyond the image's width.
    auto meet = [&](double border, double& x, double& y) {
        // In a 100 by 100 image through (50,50), slope 2 meets the borders at (25,0) and (75,100).
        // Slope 0.1 meets both borders outside the width, so the points slide to (0,45) and
        // (100,55).
        x = ax + (border - ay) / slope;
        y = border;
        if (x < 0.0) {
            x = 0.0;
            y = ay + slope * (x - ax);
        } else if (x > cx) {
            x = cx;
            y = ay + slope * (x - ax);
        }
    };
    double sx, sy, ex, ey;
    meet(0.0, sx, sy);
    meet(cy, ex, ey);
    *this = L2DLine(TruncCoord(sx), TruncCoord(sy), TruncCoord(ex), TruncCoord(ey));
    return true;
}

// Swaps the ends when this line's whole-degree angle differs from refAngle by 60 or more, checked
// across the 0/360 wrap as well. 350 against 10 differs by 20 and keeps the ends; 200 against 10
// differs by 170 and swaps them.
void L2DLine::KeepDirection(int refAngle) {
    const int d = GetAngle() - refAngle;
    if (std::abs(d) >= 60 && std::abs(d + 360) >= 60 && std::abs(d - 360) >= 60) {
        Swap();
    }
}

bool L2DLine::Intersect(const LSize& size, const L2DLine& lineRef) {
    const L2DLine line = lineRef; // may be this line itself
    // Both ends must lie inside the image, edges included, before the line is rebuilt.
    if (IsZeroSize(size) || !InImage(size, line.x1, line.y1) || !InImage(size, line.x2, line.y2)) {
        return false;
    }
    if (line.IsEmpty()) {
        *this = line;
        return true;
    }
    int kind = kSloped;
    double slope = 0.0;
    if (line.y1 == line.y2) {
        kind = kHorizontal;
    } else if (line.x1 == line.x2) {
        kind = kVertical;
    } else {
        slope = (static_cast<double>(line.y2) - line.y1) / (static_cast<double>(line.x2) - line.x1);
    }
    // The line is spanned through its end point. In the sloped case the ends differ in both x and
    // y, so the slope is finite and nonzero.
    ClipThrough(size, line.x2, line.y2, kind, slope);
    Sort();
    KeepSameDirection(line);
    return true;
}

bool L2DLine::Intersect(const LSize& size, const LPoint& p1, const LPoint& p2) {
    return Intersect(size, L2DLine(p1, p2));
}

bool L2DLine::Intersect(const LSize& size, const LPoint& p, float angle) {
    // A NaN or infinite angle is refused rather than turned into a NaN slope.
    if (IsZeroSize(size) || !InImage(size, p.x, p.y) || !std::isfinite(angle)) {
        return false;
    }
    int kind = kSloped;
    double slope = 0.0;
    DirectionKind(angle, kind, slope);
    ClipThrough(size, p.x, p.y, kind, slope);
    Sort();
    // The direction is checked against the requested angle, not against the line's previous
    // direction.
    KeepDirection(WholeDegrees(angle));
    return true;
}

bool L2DLine::ParallelMove(const LSize& size, const LPoint& p) {
    if (IsEmpty() || IsZeroSize(size) || !InImage(size, x1, y1) || !InImage(size, x2, y2) ||
        !InImage(size, p.x, p.y)) {
        return false;
    }
    const L2DLine before = *this;
    int kind = kSloped;
    double slope = 0.0;
    if (y1 == y2) {
        kind = kHorizontal;
    } else if (x1 == x2) {
        kind = kVertical;
    } else {
        slope = (static_cast<double>(y2) - y1) / (static_cast<double>(x2) - x1);
        // Slopes under kFlatSlope are treated as horizontal, so the moved line runs exactly along
        // p's row.
        if (std::fabs(slope) < kFlatSlope) {
            kind = kHorizontal;
        }
    }
    ClipThrough(size, p.x, p.y, kind, slope);
    Sort();
    KeepSameDirection(before);
    return true;
}

bool L2DLine::ParallelMoveWithAngle(const LSize& size, const LPoint& p, int angle) {
    if (IsEmpty() || IsZeroSize(size) || !InImage(size, x1, y1) || !InImage(size, x2, y2) ||
        !InImage(size, p.x, p.y)) {
        return false;
    }
    // The new direction is the current exact angle plus `angle` degrees: a line at 30 degrees
    // moved with angle 60 becomes a vertical line through p.
    const double direction = GetDoubleAngle() + angle;
    int kind = kSloped;
    double slope = 0.0;
    DirectionKind(direction, kind, slope);
    ClipThrough(size, p.x, p.y, kind, slope);
    Sort();
    KeepDirection(WholeDegrees(direction));
    return true;
}

// Moves the line sideways by steps * spacing along its normal (-dy, dx) / len and takes the whole
// chord of the shifted line across the image; when that chord misses the image, the line is
// cleared. For (0,0)-(10,0) with steps 2 and spacing 1.5, the anchor is (0,3) and the result runs
// from (0,3) to (size.cx,3).
void L2DLine::ParallelMoveIn3D(const LSize& size, int steps, float spacing) {
    if (IsEmpty() || IsZeroSize(size)) {
        return;
    }
    const double dx = static_cast<double>(x2) - x1;
    const double dy = static_cast<double>(y2) - y1;
    const double len = std::sqrt(dx * dx + dy * dy);
    const double offset = static_cast<double>(steps) * spacing;
    if (!std::isfinite(offset)) {
        Clear();
        return;
    }
    const double ax = x1 + (-dy / len) * offset;
    const double ay = y1 + (dx / len) * offset;
    double tMin = -std::numeric_limits<double>::infinity();
    double tMax = std::numeric_limits<double>::infinity();
    // Taking min and max keeps the box well formed when a size component is negative.
    const double bx0 = std::min(0, size.cx), bx1 = std::max(0, size.cx);
    const double by0 = std::min(0, size.cy), by1 = std::max(0, size.cy);
    if (!ClipParam(ax, ay, dx, dy, bx0, by0, bx1, by1, tMin, tMax)) {
        Clear();
        return;
    }
    const LPoint s = RoundPoint(ax + tMin * dx, ay + tMin * dy);
    const LPoint e = RoundPoint(ax + tMax * dx, ay + tMax * dy);
    *this = L2DLine(s, e);
}

// Clips the segment to the rectangle, borders included, and reports where it enters and where it
// leaves.
bool L2DLine::GetCrossPoint(const LRect& r, LVector<LPoint>& points) const {
    points.clear();
    const double dx = static_cast<double>(x2) - x1;
    const double dy = static_cast<double>(y2) - y1;
    const double l = std::min(r.left, r.right), rr = std::max(r.left, r.right);
    const double t = std::min(r.top, r.bottom), b = std::max(r.top, r.bottom);
    double tMin = 0.0;
    double tMax = 1.0;
    if (!ClipParam(x1, y1, dx, dy, l, t, rr, b, tMin, tMax)) {
        return false;
    }
    auto onBorder = [&](double x, double y) { return x == l || x == rr || y == t || y == b; };
    auto add = [&](double param) {
        const LPoint p = RoundPoint(x1 + param * dx, y1 + param * dy);
        if (points.empty() || points.back() != p) {
            points.push_back(p);
        }
    };
    // An entry point is reported only when the segment starts outside it (tMin > 0) or starts on
    // the border, and the exit point likewise. Against 0..10, the segment (-5,5)-(5,5) gives just
    // (0,5), and a segment strictly inside gives no points and false.
    if (tMin > 0.0 || onBorder(x1, y1)) {
        add(tMin);
    }
    if (tMax < 1.0 || onBorder(x2, y2)) {
        add(tMax);
    }
    return !points.empty();
}

void L2DLine::GetPoints(LVector<LPoint>& points) const {
    std::vector<IntPt> raster;
    // false makes RasterLine keep the first pixel; RasterPolyline passes true for later segments
    // so that shared joints are not repeated.
    RasterLine(x1, y1, x2, y2, false, raster);
    ToPoints(raster, points);
}

void L2DLine::GetPoints(LVector<LPoint>& points, int step) const {
    std::vector<IntPt> raster;
    RasterLine(x1, y1, x2, y2, false, raster);
    if (step < 2) {
        ToPoints(raster, points);
        return;
    }
    points.clear();
    // Keeps every step-th pixel, then adds the last pixel if the stride missed it. 11 pixels with
    // step 3 give indices 0, 3, 6, 9 and 10; 10 pixels give 0, 3, 6 and 9.
    for (std::size_t i = 0; i < raster.size(); i += static_cast<std::size_t>(step)) {
        points.emplace_back(raster[i].x, raster[i].y);
    }
    if ((raster.size() - 1) % static_cast<std::size_t>(step) != 0) {
        points.emplace_back(raster.back().x, raster.back().y);
    }
}

// A zero, negative or NaN step falls back to every pixel; a step below 1 is raised to 1.
void L2DLine::GetPoints(LVector<LPoint>& points, float step) const {
    if (!(step > 0.0f)) {
        GetPoints(points);
        return;
    }
    points.clear();
    const double spacing = std::max(1.0, static_cast<double>(step));
    const double dx = static_cast<double>(x2) - x1;
    const double dy = static_cast<double>(y2) - y1;
    const double len = std::sqrt(dx * dx + dy * dy);
    const LPoint end = EndPoint();
    // Samples at multiples of the spacing strictly before the end, rounds them, and drops
    // consecutive repeats. The exact end point is then appended unless the last sample already
    // rounded to it.
    for (double i = 0.0; i * spacing < len; i += 1.0) {
        const double f = i * spacing / len;
        const LPoint p = RoundPoint(x1 + f * dx, y1 + f * dy);
        if (points.empty() || points.back() != p) {
            points.push_back(p);
        }
    }
    if (points.empty() || points.back() != end) {
        points.push_back(end);
    }
}

void L2DLine::GetRtLines(LVector<L2DLine>& lines, int length) const {
    GetRtLines(lines, 0.0f, length);
}

// Draws ticks across the line, each `length` long and centred on a point of it; (nx, ny) is half a
// tick along the unit normal. For (0,0)-(10,0) with length 4 and spacing 5, ticks cross at x = 0,
// 5 and 10, each from y = -2 to 2. Zero or negative spacing ticks only the two ends.
void L2DLine::GetRtLines(LVector<L2DLine>& lines, float spacing, int length) const {
    lines.clear();
    if (IsEmpty()) {
        return;
    }
    const double dx = static_cast<double>(x2) - x1;
    const double dy = static_cast<double>(y2) - y1;
    const double len = std::sqrt(dx * dx + dy * dy);
    const double half = length / 2.0;
    const double nx = -dy / len * half;
    const double ny = dx / len * half;
    auto tick = [&](double cx, double cy) {
        lines.emplace_back(RoundPoint(cx - nx, cy - ny), RoundPoint(cx + nx, cy + ny));
    };
    if (spacing > 0.0f) {
        const double step = std::max(1.0, static_cast<double>(spacing));
        // Ticks strictly before the end; the end gets its own below.
        for (double i = 0.0; i * step < len - 1e-9; i += 1.0) {
            const double f = i * step / len;
            tick(x1 + f * dx, y1 + f * dy);
        }
    } else {
        tick(x1, y1);
    }
    tick(x2, y2);
}

void L2DLine::KeepSameDirection(const L2DLine& ref) {
    KeepDirection(ref.GetAngle());
}

// Puts the end with the smaller y first, breaking ties by the smaller x, so ClipThrough's results
// have a fixed order before KeepDirection runs.
void L2DLine::Sort() {
    if (y1 > y2 || (y1 == y2 && x1 > x2)) {
        Swap();
    }
}

void L2DLine::Swap() {
    std::swap(x1, x2);
    std::swap(y1, y2);
}

void L2DLine::Offset(std::int32_t dx, std::int32_t dy) {
    x1 = AddWrap(x1, dx);
    y1 = AddWrap(y1, dy);
    x2 = AddWrap(x2, dx);
    y2 = AddWrap(y2, dy);
}

void L2DLine::ZoomIn(float f) {
    // Each coordinate is scaled by f and converted back with TruncToInt.
    x1 = TruncToInt(static_cast<double>(x1) * f);
    y1 = TruncToInt(static_cast<double>(y1) * f);
    x2 = TruncToInt(static_cast<double>(x2) * f);
    y2 = TruncToInt(static_cast<double>(y2) * f);
}

void L2DLine::ZoomOut(float f) {
    // A zero factor leaves the line unchanged instead of dividing by zero.
    if (f == 0.0f) {
        return;
    }
    x1 = TruncToInt(x1 / static_cast<double>(f));
    y1 = TruncToInt(y1 / static_cast<double>(f));
    x2 = TruncToInt(x2 / static_cast<double>(f));
    y2 = TruncToInt(y2 / static_cast<double>(f));
}
