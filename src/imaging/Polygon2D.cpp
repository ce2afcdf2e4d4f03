/*
 * Measures and rasterises L2DPolygon point lists and L2DEllipse boxes. Area is a pixel count: the
 * closed outline from RasterPolyline plus the interior spans of each row, merged so that no pixel
 * counts twice. The three curve methods sample a smooth curve through the points (Catmull-Rom, a
 * chord-length natural cubic spline, or midpoint quadratics) and pass the samples to
 * SamplesToPixels, which joins them into a thin pixel run. Clipping against rectangles and planes
 * goes through ClipHalfPlane and RoundRing. L2DEllipse caches its area and perimeter, and Refresh
 * recomputes them only after its box changes.
 */
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <utility>
#include <vector>

#include "imaging/GeometryMath.h"
#include "lfc/imaging/LGeometry2D.h"

using lfc::detail::AddWrap;
using lfc::detail::IntPt;
using lfc::detail::kAngleEpsilon;
using lfc::detail::kPi;
using lfc::detail::RasterLine;
using lfc::detail::RoundToInt;
using lfc::detail::TruncToInt;

namespace {

struct DPt {
    double x;
    double y;
};

double SegmentLength(const LPoint& a, const LPoint& b) {
    const double dx = static_cast<double>(b.x) - a.x;
    const double dy = static_cast<double>(b.y) - a.y;
    return std::sqrt(dx * dx + dy * dy);
}

// The pixels of the polyline through `pts` (closed when asked), joints not repeated.
std::vector<IntPt> RasterPolyline(const LVector<LPoint>& pts, bool closed) {
    std::vector<IntPt> raster;
    if (pts.empty()) {
        return raster;
    }
    if (pts.size() == 1) {
        raster.push_back({pts[0].x, pts[0].y});
        return raster;
    }
    for (std::size_t i = 0; i + 1 < pts.size(); ++i) {
        // Each segment after the first skips its first pixel, which the previous segment already
        // ended on.
        RasterLine(pts[i].x, pts[i].y, pts[i + 1].x, pts[i + 1].y, i != 0, raster);
    }
    if (closed) {
        // The closing segment also skips its first pixel, and the pop removes its last pixel,
        // which is the polyline's first.
        RasterLine(pts.back().x, pts.back().y, pts.front().x, pts.front().y, true, raster);
        raster.pop_back(); // the first pixel again
    }
    return raster;
}

// Rounds sampled curve points to pixels and joins them into a thin 8-connected run without repeats.
// The pixels of `keep` (the curve's own points) are never thinned away.
void SamplesToPixels(const std::vector<DPt>& samples, const LVector<LPoint>& keep, LVector<LPoint>& out) {
    std::set<std::pair<std::int32_t, std::int32_t>> kept;
    for (const LPoint& p : keep) {
        kept.emplace(p.x, p.y);
    }
    out.clear();
    std::vector<IntPt> raster;
    bool first = true;
    IntPt last{0, 0};
    for (const DPt& s : samples) {
        const IntPt p{RoundToInt(s.x), RoundToInt(s.y)};
        if (first) {
            raster.push_back(p);
        } else if (p.x != last.x || p.y != last.y) {
            RasterLine(last.x, last.y, p.x, p.y, true, raster);
        }
        first = false;
        last = p;
    }
    // Thin the run: a pixel whose neighbours touch each other is a corner the path can cut.
    out.reserve(raster.size());
    for (const IntPt& p : raster) {
        const LPoint q(p.x, p.y);
        if (out.size() >= 2) {
            const LPoint& before = out[out.size() - 2];
            const LPoint& corner = out.back();
            // In (0,0), (1,0), (1,1), the pixel (1,0) is replaced by (1,1) because (0,0) already
            // touches (1,1) diagonally, unless (1,0) is one of the curve's own points.
            if (std::abs(before.x - q.x) <= 1 && std::abs(before.y - q.y) <= 1 &&
                kept.count({corner.x, corner.y}) == 0) {
                out.back() = q;
                continue;
            }
        }
        out.push_back(q);
    }
}

// Enough samples on a curve piece that neighbouring samples lie about half a pixel apart; the
// piece's control polygon length bounds its arc length.
int SampleCount(double controlLength) {
    // NaN or a zero length gives one sample, and the count is capped at ten million; a control
    // length of 3.2 gives ceil(6.4) = 7 samples.
    const double n = std::ceil(controlLength * 2.0);
    if (!(n >= 1.0)) {
        return 1;
    }
    return n > 1e7 ? 10000000 : static_cast<int>(n);
}

// Second derivatives of the natural cubic spline through (t[i], v[i]) (tridiagonal solve).
std::vector<double> NaturalSplineMoments(const std::vector<double>& t, const std::vector<double>& v) {
    const std::size_t n = t.size();
    std::vector<double> m(n, 0.0);
    // With fewer than three knots every moment stays zero, which makes each piece straight.
    if (n < 3) {
        return m;
    }
    std::vector<double> diag(n, 0.0), rhs(n, 0.0), upper(n, 0.0);
    for (std::size_t i = 1; i + 1 < n; ++i) {
        const double h0 = t[i] - t[i - 1];
        const double h1 = t[i + 1] - t[i];
        // Row i of h0 m[i-1] + 2(h0 + h1) m[i] + h1 m[i+1] = rhs, with both end moments fixed at
        // zero as a natural spline requires. Knots must have distinct t, or h0 or h1 is zero.
        diag[i] = 2.0 * (h0 + h1);
        upper[i] = h1;
        rhs[i] = 6.0 * ((v[i + 1] - v[i]) / h1 - (v[i] - v[i - 1]) / h0);
    }
    // Forward elimination over the inner rows (m[0] = m[n-1] = 0).
    for (std::size_t i = 2; i + 1 < n; ++i) {
        // The lower coefficient of row i equals upper[i-1], because both are the gap t[i] -
        // t[i-1].
        const double lower = t[i] - t[i - 1];
        const double f = lower / diag[i - 1];
        diag[i] -= f * upper[i - 1];
        rhs[i] -= f * rhs[i - 1];
    }
    // Back substitution runs from the last inner row down. The break at i == 1 is what ends the
    // loop, because i >= 1 never becomes false for an unsigned i.
    for (std::size_t i = n - 2; i >= 1; --i) {
        m[i] = (rhs[i] - (i + 2 < n ? upper[i] * m[i + 1] : 0.0)) / diag[i];
        if (i == 1) {
            break;
        }
    }
    return m;
}

// Evaluates the cubic piece between knots t0 and t1 from its end values and second derivatives; it
// gives v0 at t0 and v1 at t1.
double SplineValue(double t0, double t1, double v0, double v1, double m0, double m1, double t) {
    const double h = t1 - t0;
    const double a = (t1 - t) / h;
    const double b = (t - t0) / h;
    return a * v0 + b * v1 + ((a * a * a - a) * m0 + (b * b * b - b) * m1) * h * h / 6.0;
}

// Sutherland-Hodgman: keeps the part of `poly` where value(p) >= 0; `cut` gives the crossing point of
// an edge whose ends have values va and vb of opposite signs.
template <typename Value>
std::vector<DPt> ClipHalfPlane(const std::vector<DPt>& poly, Value value) {
    std::vector<DPt> out;
    const std::size_t n = poly.size();
    for (std::size_t i = 0; i < n; ++i) {
        const DPt& a = poly[i];
        const DPt& b = poly[(i + 1) % n];
        const double va = value(a);
        const double vb = value(b);
        // Keeps each vertex on the inner side and adds a crossing point for each edge that changes
        // side; a vertex exactly on the boundary counts as inside.
        if (va >= 0.0) {
            out.push_back(a);
        }
        if ((va >= 0.0) != (vb >= 0.0)) {
            // f is where the value reaches zero on the way from a to b: values 2 and -2 give f =
            // 0.5, the midpoint.
            const double f = va / (va - vb);
            out.push_back({a.x + f * (b.x - a.x), a.y + f * (b.y - a.y)});
        }
    }
    return out;
}

// Rounded points without consecutive repeats (the last one compared with the first as well).
LVector<LPoint> RoundRing(const std::vector<DPt>& poly) {
    LVector<LPoint> out;
    for (const DPt& p : poly) {
        const LPoint q(RoundToInt(p.x), RoundToInt(p.y));
        if (out.empty() || out.back() != q) {
            out.push_back(q);
        }
    }
    // Drops last points that round to the first so the closing vertex is not repeated; a ring of
    // one point is kept.
    while (out.size() > 1 && out.back() == out.front()) {
        out.pop_back();
    }
    return out;
}

double AngleBetween(double ux, double uy, double vx, double vy) {
    const double lu = std::sqrt(ux * ux + uy * uy);
    const double lv = std::sqrt(vx * vx + vy * vy);
    // The clamp absorbs rounding that pushes the cosine just past ±1; zero-length vectors must be
    // excluded before the call, as GetAngle does.
    const double c = std::clamp((ux * vx + uy * vy) / (lu * lv), -1.0, 1.0);
    return std::acos(c) * 180.0 / kPi;
}

} // namespace

float L2DPolygon::GetArea() const {
    if (points.empty()) {
        return 0.0f;
    }
    // Outline pixels per row, then the interior spans of every row from the crossings of the edges
    // with the row (each edge counted on [ymin, ymax) so that a vertex is crossed once).
    std::vector<IntPt> outline = RasterPolyline(points, true);
    std::sort(outline.begin(), outline.end(),
              [](const IntPt& a, const IntPt& b) { return a.y != b.y ? a.y < b.y : a.x < b.x; });
    const std::int64_t ymin = outline.front().y;
    const std::int64_t ymax = outline.back().y;
    const std::size_t n = points.size();
    std::size_t next = 0;
    double total = 0.0;
    std::vector<double> crossings;
    std::vector<std::pair<std::int64_t, std::int64_t>> spans;
    for (std::int64_t y = ymin; y <= ymax; ++y) {
        spans.clear();
        // This row's outline pixels enter as single-pixel spans.
        for (; next < outline.size() && outline[next].y == y; ++next) {
            spans.emplace_back(outline[next].x, outline[next].x);
        }
        crossings.clear();
        // Crossings need at least three vertices, so with fewer the area is just the outline pixel
        // count. Horizontal edges add no crossing; their pixels come from the outline.
        for (std::size_t i = 0; n >= 3 && i < n; ++i) {
            const LPoint& a = points[i];
            const LPoint& b = points[(i + 1) % n];
            if (a.y == b.y) {
                continue;
            }
            const std::int64_t lo = std::min(a.y, b.y);
            const std::int64_t hi = std::max(a.y, b.y);
            if (y < lo || y >= hi) {
                continue;
            }
            crossings.push_back(a.x + (static_cast<double>(y) - a.y) * (static_cast<double>(b.x) - a.x) /
                                          (static_cast<double>(b.y) - a.y));
        }
        std::sort(crossings.begin(), crossings.end());
        // Crossings pair up from left to right, with the inside between each pair. A span covers
        // the whole pixels from the ceiling of its left crossing to the floor of its right one.
        for (std::size_t i = 0; i + 1 < crossings.size(); i += 2) {
            const double l = std::ceil(crossings[i]);
            const double r = std::floor(crossings[i + 1]);
            if (l <= r) {
                spans.emplace_back(static_cast<std::int64_t>(l), static_cast<std::int64_t>(r));
            }
        }
        // Sorted spans are merged where they overlap or touch, so each pixel counts once. The
        // square (0,0), (2,0), (2,2), (0,2) counts 3 pixels on each of rows 0 to 2, an area of 9.
        std::sort(spans.begin(), spans.end());
        std::int64_t curL = 0, curR = -1;
        bool open = false;
        for (const auto& s : spans) {
            if (open && s.first <= curR + 1) {
                curR = std::max(curR, s.second);
                continue;
            }
            if (open) {
                total += static_cast<double>(curR - curL + 1);
            }
            curL = s.first;
            curR = s.second;
            open = true;
        }
        if (open) {
            total += static_cast<double>(curR - curL + 1);
        }
    }
    return static_cast<float>(total);
}

float L2DPolygon::GetPerimeter() const {
    if (points.size() < 2) {
        return 0.0f;
    }
    // Adds the closing segment from the last point back to the first; fewer than two points give
    // 0.
    return static_cast<float>(GetCurveLength() + SegmentLength(points.back(), points.front()));
}

float L2DPolygon::GetCurveLength() const {
    double total = 0.0;
    for (std::size_t i = 0; i + 1 < points.size(); ++i) {
        total += SegmentLength(points[i], points[i + 1]);
    }
    return static_cast<float>(total);
}

int L2DPolygon::GetAngle() const {
    if (points.size() < 3) {
        return 0;
    }
    auto vec = [this](std::size_t from, std::size_t to) {
        return DPt{static_cast<double>(points[to].x) - points[from].x,
                   static_cast<double>(points[to].y) - points[from].y};
    };
    DPt u, v;
    if (points.size() == 3) {
        u = vec(1, 0);
        v = vec(1, 2);
    } else {
        u = vec(0, 1);
        v = vec(2, 3);
    }
    if ((u.x == 0.0 && u.y == 0.0) || (v.x == 0.0 && v.y == 0.0)) {
        return 0;
    }
    double angle = AngleBetween(u.x, u.y, v.x, v.y);
    if (points.size() > 3 && angle > 90.0) {
        angle = 180.0 - angle;
    }
    return static_cast<int>(angle + kAngleEpsilon);
}

// Tests only the open polyline; the segment from the last point back to the first is not checked.
bool L2DPolygon::PtInPolyline(const LPoint& p, int tol) const {
    for (std::size_t i = 0; i + 1 < points.size(); ++i) {
        if (L2DLine(points[i], points[i + 1]).PtInLine(p, tol)) {
            return true;
        }
    }
    return false;
}

void L2DPolygon::GetPoints(LVector<LPoint>& out) const {
    const std::vector<IntPt> raster = RasterPolyline(points, false);
    out.clear();
    out.reserve(raster.size());
    for (const IntPt& p : raster) {
        out.emplace_back(p.x, p.y);
    }
}

// Catmull-Rom: piece i runs from point i to point i+1, and neighbours i-1 and i+2 shape its
// tangents.
void L2DPolygon::GetCurvePoints(LVector<LPoint>& out) const {
    const std::size_t n = points.size();
    if (n < 3) {
        GetPoints(out);
        return;
    }
    auto at = [this, n](std::ptrdiff_t i) -> DPt {
        // Reflected end points: the end tangents follow the end segments.
        if (i < 0) {
            return {2.0 * points[0].x - points[1].x, 2.0 * points[0].y - points[1].y};
        }
        if (i >= static_cast<std::ptrdiff_t>(n)) {
            return {2.0 * points[n - 1].x - points[n - 2].x, 2.0 * points[n - 1].y - points[n - 2].y};
        }
        return {static_cast<double>(points[i].x), static_cast<double>(points[i].y)};
    };
    std::vector<DPt> samples;
    samples.push_back(at(0));
    for (std::ptrdiff_t i = 0; i + 1 < static_cast<std::ptrdiff_t>(n); ++i) {
        const DPt p0 = at(i - 1), p1 = at(i), p2 = at(i + 1), p3 = at(i + 2);
        const double control = std::hypot(p2.x - p0.x, p2.y - p0.y) + std::hypot(p3.x - p1.x, p3.y - p1.y) +
                               std::hypot(p2.x - p1.x, p2.y - p1.y);
        // The sample count grows with three chords around the piece, so longer pieces get
        // proportionally more samples.
        const int steps = SampleCount(control);
        for (int s = 1; s <= steps; ++s) {
            // s starts at 1 because the piece's first point was already pushed; at t = 1 cr
            // returns its third argument, so each piece ends exactly at point i+1, where the next
            // piece starts.
            const double t = static_cast<double>(s) / steps;
            const double t2 = t * t, t3 = t2 * t;
            auto cr = [&](double a, double b, double c, double d) {
                return 0.5 * (2.0 * b + (-a + c) * t + (2.0 * a - 5.0 * b + 4.0 * c - d) * t2 +
                              (-a + 3.0 * b - 3.0 * c + d) * t3);
            };
            samples.push_back({cr(p0.x, p1.x, p2.x, p3.x), cr(p0.y, p1.y, p2.y, p3.y)});
        }
    }
    SamplesToPixels(samples, points, out);
}

void L2DPolygon::GetCubicSplinePoints(LVector<LPoint>& out) const {
    // Knots: the points without consecutive repeats, parametrised by the chord length.
    std::vector<double> t, xs, ys;
    for (const LPoint& p : points) {
        // Consecutive repeats are dropped so neighbouring knots get distinct parameters: points
        // (0,0), (3,4), (3,4), (6,0) give knots at t = 0, 5 and 10.
        if (!xs.empty() && xs.back() == p.x && ys.back() == p.y) {
            continue;
        }
        const double prev = t.empty() ? 0.0 : t.back() + std::hypot(p.x - xs.back(), p.y - ys.back());
        t.push_back(prev);
        xs.push_back(p.x);
        ys.push_back(p.y);
    }
    if (t.size() < 3) {
        GetPoints(out); // a point or a segment, with or without repeats
        return;
    }
    const std::vector<double> mx = NaturalSplineMoments(t, xs);
    const std::vector<double> my = NaturalSplineMoments(t, ys);
    std::vector<DPt> samples;
    samples.push_back({xs[0], ys[0]});
    for (std::size_t i = 0; i + 1 < t.size(); ++i) {
        // The spline's arc on a piece stays within a small multiple of its chord; sample generously.
        const int steps = SampleCount(2.0 * (t[i + 1] - t[i]));
        for (int s = 1; s <= steps; ++s) {
            // The last sample of each piece uses t[i+1] itself, so rounding in the fraction cannot
            // leave the piece short of its knot.
            const double u = s == steps ? t[i + 1] : t[i] + (t[i + 1] - t[i]) * s / steps;
            samples.push_back({SplineValue(t[i], t[i + 1], xs[i], xs[i + 1], mx[i], mx[i + 1], u),
                               SplineValue(t[i], t[i + 1], ys[i], ys[i + 1], my[i], my[i + 1], u)});
        }
    }
    // All the original points, repeats included, are passed as pixels that thinning must keep.
    SamplesToPixels(samples, points, out);
}

// Each inner point is the control point of a quadratic Bezier piece. With four points, the pieces
// run from point 0 over point 1 to the midpoint of 1 and 2, then from there over point 2 to point
// 3. The curve passes through the first and last points and the shared midpoints, but in general
// not through the inner points.
void L2DPolygon::GetFreeCurvePoints(LVector<LPoint>& out) const {
    const std::size_t n = points.size();
    if (n < 3) {
        GetPoints(out);
        return;
    }
    auto pt = [this](std::size_t i) {
        return DPt{static_cast<double>(points[i].x), static_cast<double>(points[i].y)};
    };
    auto mid = [&](std::size_t i) {
        const DPt a = pt(i), b = pt(i + 1);
        return DPt{(a.x + b.x) / 2.0, (a.y + b.y) / 2.0};
    };
    std::vector<DPt> samples;
    samples.push_back(pt(0));
    for (std::size_t i = 1; i + 1 < n; ++i) {
        // Quadratic piece from the previous midpoint (the first point at the start) over point i to the
        // next midpoint (the last point at the end).
        const DPt a = i == 1 ? pt(0) : mid(i - 1);
        const DPt c = pt(i);
        const DPt b = i + 2 == n ? pt(n - 1) : mid(i);
        const int steps = SampleCount(std::hypot(c.x - a.x, c.y - a.y) + std::hypot(b.x - c.x, b.y - c.y));
        for (int s = 1; s <= steps; ++s) {
            const double u = static_cast<double>(s) / steps;
            const double w0 = (1 - u) * (1 - u), w1 = 2 * u * (1 - u), w2 = u * u;
            samples.push_back({w0 * a.x + w1 * c.x + w2 * b.x, w0 * a.y + w1 * c.y + w2 * b.y});
        }
    }
    SamplesToPixels(samples, points, out);
}

void L2DPolygon::Arrange() {
    std::sort(points.begin(), points.end(),
              [](const LPoint& a, const LPoint& b) { return a.x != b.x ? a.x < b.x : a.y < b.y; });
    // Sorting by x and then y brings equal points together, so unique removes every duplicate.
    points.erase(std::unique(points.begin(), points.end()), points.end());
    if (points.size() < 2) {
        return;
    }
    double cx = 0.0, cy = 0.0;
    for (const LPoint& p : points) {
        cx += p.x;
        cy += p.y;
    }
    cx /= static_cast<double>(points.size());
    cy /= static_cast<double>(points.size());
    struct Keyed {
        double angle;
        double dist;
        LPoint p;
    };
    std::vector<Keyed> keyed;
    keyed.reserve(points.size());
    for (const LPoint& p : points) {
        const double dx = p.x - cx, dy = p.y - cy;
        // Points are then ordered by their atan2 angle around the centroid, mapped to [0, 2π),
        // with nearer points first at equal angles.
        double a = std::atan2(dy, dx);
        if (a < 0.0) {
            a += 2.0 * kPi;
        }
        keyed.push_back({a, dx * dx + dy * dy, p});
    }
    std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
        return a.angle != b.angle ? a.angle < b.angle : a.dist < b.dist;
    });
    for (std::size_t i = 0; i < keyed.size(); ++i) {
        points[i] = keyed[i].p;
    }
}

void L2DPolygon::CreateBorder(const LSize& size, int& left, int& top, LVector<LPoint>& out) const {
    const std::vector<IntPt> outline = RasterPolyline(points, true); // before `out` (maybe `points`) changes
    out.clear();
    left = 0;
    top = 0;
    bool any = false;
    for (const IntPt& p : outline) {
        // Only pixels in [0, size.cx) by [0, size.cy) are kept, so the right and bottom edges
        // count as outside; consecutive repeats are dropped.
        if (p.x < 0 || p.y < 0 || p.x >= size.cx || p.y >= size.cy) {
            continue;
        }
        const LPoint q(p.x, p.y);
        if (!out.empty() && out.back() == q) {
            continue;
        }
        out.push_back(q);
        // left and top become the smallest kept x and y, and stay 0 when no pixel is kept.
        left = any ? std::min(left, p.x) : p.x;
        top = any ? std::min(top, p.y) : p.y;
        any = true;
    }
}

// Clips the closed polygon to the rectangle, borders included, one side at a time, then rounds the
// result. Fewer than three points, or a polygon wholly outside, give an empty result.
void L2DPolygon::CrossRect(const LRect& r, LVector<LPoint>& out) const {
    if (points.size() < 3) {
        out.clear();
        return;
    }
    const double l = std::min(r.left, r.right), rr = std::max(r.left, r.right);
    const double t = std::min(r.top, r.bottom), b = std::max(r.top, r.bottom);
    std::vector<DPt> poly;
    for (const LPoint& p : points) {
        poly.push_back({static_cast<double>(p.x), static_cast<double>(p.y)});
    }
    poly = ClipHalfPlane(poly, [l](const DPt& p) { return p.x - l; });
    poly = ClipHalfPlane(poly, [rr](const DPt& p) { return rr - p.x; });
    poly = ClipHalfPlane(poly, [t](const DPt& p) { return p.y - t; });
    poly = ClipHalfPlane(poly, [b](const DPt& p) { return b - p.y; });
    out = RoundRing(poly);
}

// Starts from the image rectangle and keeps the part where both planes' Value at z = 0 is zero or
// more. A result that rounds to fewer than three points returns false and leaves `points` empty.
bool L2DPolygon::OutlinePoints(const LSize& size, L3DPlaneCoef first, L3DPlaneCoef second) {
    points.clear();
    if (size.cx == 0 && size.cy == 0) {
        return false;
    }
    const double cx = size.cx, cy = size.cy;
    std::vector<DPt> poly = {{0.0, 0.0}, {cx, 0.0}, {cx, cy}, {0.0, cy}};
    for (const L3DPlaneCoef* plane : {&first, &second}) {
        const L3DPlaneCoef pl = *plane;
        poly = ClipHalfPlane(poly, [pl](const DPt& p) { return pl.Value(p.x, p.y, 0.0); });
    }
    LVector<LPoint> ring = RoundRing(poly);
    if (ring.size() < 3) {
        return false;
    }
    points = std::move(ring);
    return true;
}

// Intersects the plane with the twelve edges of the box from the origin to `volume` and flattens
// the points onto two axes. A plane whose normal is all zero leaves `points` empty.
void L2DPolygon::PlaneInterPoints(const L3DIntPoint& volume, const L3DPlaneCoef& plane) {
    points.clear();
    const double na = std::fabs(plane.a), nb = std::fabs(plane.b), nc = std::fabs(plane.c);
    if (na == 0.0 && nb == 0.0 && nc == 0.0) {
        return;
    }
    const double lo[3] = {std::min(0.0, static_cast<double>(volume.x)),
                          std::min(0.0, static_cast<double>(volume.y)),
                          std::min(0.0, static_cast<double>(volume.z))};
    const double hi[3] = {std::max(0.0, static_cast<double>(volume.x)),
                          std::max(0.0, static_cast<double>(volume.y)),
                          std::max(0.0, static_cast<double>(volume.z))};
    // Drop the axis along the largest normal component.
    int u = 0, v = 1; // kept axes
    // The dropped axis is the one the normal leans along most, so flattening shrinks the polygon
    // least: a normal mostly along z keeps x and y. Ties prefer dropping z, then y.
    if (nc >= na && nc >= nb) {
        u = 0;
        v = 1;
    } else if (nb >= na) {
        u = 0;
        v = 2;
    } else {
        u = 1;
        v = 2;
    }
    auto value = [&plane](const double* p) {
        const double s = plane.Value(p[0], p[1], p[2]);
        // Values within 1e-9 of zero snap to zero, so a corner lying on the plane is added as a
        // corner and not also as a crossing.
        return std::fabs(s) < 1e-9 ? 0.0 : s;
    };
    auto add = [&](const double* p) { points.emplace_back(RoundToInt(p[u]), RoundToInt(p[v])); };
    // The twelve edges: for each axis, the four edges along it.
    for (int axis = 0; axis < 3; ++axis) {
        const int o1 = (axis + 1) % 3, o2 = (axis + 2) % 3;
        for (int corner = 0; corner < 4; ++corner) {
            double a[3], b[3];
            a[o1] = b[o1] = (corner & 1) ? hi[o1] : lo[o1];
            a[o2] = b[o2] = (corner & 2) ? hi[o2] : lo[o2];
            a[axis] = lo[axis];
            b[axis] = hi[axis];
            const double va = value(a), vb = value(b);
            // A corner on the plane is added once for each edge that reaches it; Arrange removes
            // the repeats.
            if (va == 0.0) {
                add(a);
            }
            if (vb == 0.0) {
                add(b);
            }
            if ((va < 0.0 && vb > 0.0) || (va > 0.0 && vb < 0.0)) {
                const double f = va / (va - vb);
                double p[3];
                for (int k = 0; k < 3; ++k) {
                    p[k] = a[k] + f * (b[k] - a[k]);
                }
                add(p);
            }
        }
    }
    // Arrange removes duplicate points and orders the rest by angle around their centroid, which
    // turns the scattered edge hits into a polygon.
    Arrange();
}

// Puts the corners of a width by height rectangle centred on `centre` in order around it, rotated
// by `angle` degrees. With angle 0, width 4 and height 2 at (10,10), they are (8,9), (12,9),
// (12,11) and (8,11).
void L2DPolygon::SlantingRect(LPoint centre, int width, int height, float angle) {
    const double rad = static_cast<double>(angle) * kPi / 180.0;
    const double c = std::cos(rad), s = std::sin(rad);
    const double hw = width / 2.0, hh = height / 2.0;
    const DPt corners[4] = {{-hw, -hh}, {hw, -hh}, {hw, hh}, {-hw, hh}};
    points.clear();
    for (const DPt& k : corners) {
        points.emplace_back(RoundToInt(centre.x + k.x * c - k.y * s),
                            RoundToInt(centre.y + k.x * s + k.y * c));
    }
}

void L2DPolygon::Offset(std::int32_t dx, std::int32_t dy) {
    for (LPoint& p : points) {
        p.Offset(dx, dy);
    }
}

void L2DPolygon::ZoomIn(float f) {
    for (LPoint& p : points) {
        // Each coordinate is scaled by f and converted back with TruncToInt.
        p.x = TruncToInt(static_cast<double>(p.x) * f);
        p.y = TruncToInt(static_cast<double>(p.y) * f);
    }
}

void L2DPolygon::ZoomOut(float f) {
    // A zero factor leaves the points unchanged instead of dividing by zero.
    if (f == 0.0f) {
        return;
    }
    for (LPoint& p : points) {
        p.x = TruncToInt(p.x / static_cast<double>(f));
        p.y = TruncToInt(p.y / static_cast<double>(f));
    }
}

float L2DEllipse::GetArea() {
    // Not const, because Refresh may first recompute the cached values.
    Refresh();
    return m_area;
}

float L2DEllipse::GetPerimeter() {
    Refresh();
    return m_perimeter;
}

// a and b are the semi-axes, the larger and the smaller half of |w| and |h|. A zero minor axis
// gives 4a, the length of the flat ellipse traced out and back.
float L2DEllipse::Perimeter(float w, float h) {
    const double aw = std::fabs(static_cast<double>(w));
    const double ah = std::fabs(static_cast<double>(h));
    const double a = std::max(aw, ah) / 2.0;
    const double b = std::min(aw, ah) / 2.0;
    if (b == 0.0) {
        return static_cast<float>(4.0 * a);
    }
    return static_cast<float>(
        std::sqrt(3.739208802178716 * (a * b - b * b * b / a) + 16.0 * a * a + 23.478417604357432 * b * b));
}

// Places `count` points at equal parameter steps around the ellipse inscribed in the box, starting
// at the rightmost point. For count 4 and the box (0,0)-(10,6), they are (10,3), (5,6), (0,3) and
// (5,0).
void L2DEllipse::GetPoints(LVector<LPoint>& points, int count) const {
    points.clear();
    if (count < 1) {
        return;
    }
    const double cx = (static_cast<double>(x1) + x2) / 2.0;
    const double cy = (static_cast<double>(y1) + y2) / 2.0;
    const double a = std::fabs(static_cast<double>(x2) - x1) / 2.0;
    const double b = std::fabs(static_cast<double>(y2) - y1) / 2.0;
    points.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        const double t = 2.0 * kPi * i / count;
        points.emplace_back(RoundToInt(cx + a * std::cos(t)), RoundToInt(cy + b * std::sin(t)));
    }
}

void L2DEllipse::Offset(std::int32_t dx, std::int32_t dy) {
    x1 = AddWrap(x1, dx);
    y1 = AddWrap(y1, dy);
    x2 = AddWrap(x2, dx);
    y2 = AddWrap(y2, dy);
}

void L2DEllipse::Refresh() {
    const std::int32_t now[5] = {x1, y1, x2, y2, size};
    // Recomputes only when x1, y1, x2, y2 or size differs from the copy stored at the last
    // refresh; the area is π times the product of the two semi-axes.
    if (std::equal(now, now + 5, m_cached)) {
        return;
    }
    const double w = std::fabs(static_cast<double>(x2) - x1);
    const double h = std::fabs(static_cast<double>(y2) - y1);
    m_perimeter = Perimeter(static_cast<float>(w), static_cast<float>(h));
    m_area = static_cast<float>(kPi * (w / 2.0) * (h / 2.0));
    std::copy(now, now + 5, m_cached);
}
