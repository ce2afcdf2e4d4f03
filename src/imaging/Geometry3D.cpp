/*
 * Vector arithmetic for float and 32-bit integer 3D points and for plane coefficients. Float
 * lengths are computed in double, and a vector no longer than 1e-6 is left as is or cleared rather
 * than divided. Integer point arithmetic wraps in 32 bits and treats division by zero as 0. Create
 * builds the plane ax + by + cz + d = 0 with a unit normal through three integer points.
 */
#include "lfc/imaging/LGeometry3D.h"

#include <cmath>
#include <limits>

#include "imaging/GeometryMath.h"

using lfc::detail::AddWrap;
using lfc::detail::MulWrap;
using lfc::detail::SubWrap;

namespace {

constexpr double kMinLength = 1e-6;

// Division by 0 gives 0 instead of trapping: (7,8,9) / (2,0,-1) gives (3,0,-9).
std::int32_t DivOrZero(std::int32_t a, std::int32_t b) {
    if (b == 0) {
        return 0;
    }
    if (b == -1) {
        return SubWrap(0, a); // INT_MIN / -1 wraps instead of trapping
    }
    return a / b;
}

} // namespace

void L3DPoint::Normalize() {
    const double len =
        std::sqrt(static_cast<double>(x) * x + static_cast<double>(y) * y + static_cast<double>(z) * z);
    // A vector no longer than kMinLength is left unchanged, so a zero vector stays zero instead of
    // becoming NaN.
    if (len > kMinLength) {
        x = static_cast<float>(x / len);
        y = static_cast<float>(y / len);
        z = static_cast<float>(z / len);
    }
}

void L3DPoint::Normal(L3DPoint& a, L3DPoint& b) {
    const double ax = a.x, ay = a.y, az = a.z;
    const double bx = b.x, by = b.y, bz = b.z;
    const double nx = ay * bz - az * by;
    const double ny = az * bx - ax * bz;
    const double nz = ax * by - ay * bx;
    const double len = std::sqrt(nx * nx + ny * ny + nz * nz);
    // Written as a negation so that a NaN length also clears the point.
    if (!(len > kMinLength)) {
        Clear();
        return;
    }
    x = static_cast<float>(nx / len);
    y = static_cast<float>(ny / len);
    z = static_cast<float>(nz / len);
}

// Lexicographic on x, then y, then z, usable as a strict order for sorting as long as no
// coordinate is NaN.
bool L3DPoint::operator<(const L3DPoint& p) const {
    if (x != p.x) {
        return x < p.x;
    }
    if (y != p.y) {
        return y < p.y;
    }
    return z < p.z;
}

L3DIntPoint L3DIntPoint::operator+(const L3DIntPoint& p) const {
    return L3DIntPoint(AddWrap(x, p.x), AddWrap(y, p.y), AddWrap(z, p.z));
}

L3DIntPoint L3DIntPoint::operator-(const L3DIntPoint& p) const {
    return L3DIntPoint(SubWrap(x, p.x), SubWrap(y, p.y), SubWrap(z, p.z));
}

L3DIntPoint L3DIntPoint::operator*(const L3DIntPoint& p) const {
    return L3DIntPoint(MulWrap(x, p.x), MulWrap(y, p.y), MulWrap(z, p.z));
}

L3DIntPoint L3DIntPoint::operator/(const L3DIntPoint& p) const {
    return L3DIntPoint(DivOrZero(x, p.x), DivOrZero(y, p.y), DivOrZero(z, p.z));
}

L3DIntPoint& L3DIntPoint::operator+=(const L3DIntPoint& p) {
    *this = *this + p;
    return *this;
}

L3DIntPoint& L3DIntPoint::operator-=(const L3DIntPoint& p) {
    *this = *this - p;
    return *this;
}

L3DIntPoint L3DIntPoint::operator*(std::int32_t n) const {
    // The scalar forms apply n to each coordinate; dividing by 0 gives (0,0,0).
    return *this * L3DIntPoint(n, n, n);
}

L3DIntPoint L3DIntPoint::operator/(std::int32_t n) const {
    return *this / L3DIntPoint(n, n, n);
}

void L3DPlaneCoef::Create(const L3DIntPoint& p1, const L3DIntPoint& p2, const L3DIntPoint& p3) {
    Clear();
    // Three equal points leave the plane cleared.
    if (p1 == p2 && p2 == p3) {
        return;
    }
    // (p3 - p1) x (p2 - p1), in double: integer coordinates of any size stay exact enough.
    const double ux = static_cast<double>(p3.x) - p1.x;
    const double uy = static_cast<double>(p3.y) - p1.y;
    const double uz = static_cast<double>(p3.z) - p1.z;
    const double vx = static_cast<double>(p2.x) - p1.x;
    const double vy = static_cast<double>(p2.y) - p1.y;
    const double vz = static_cast<double>(p2.z) - p1.z;
    double n[3] = {uy * vz - uz * vy, uz * vx - ux * vz, ux * vy - uy * vx};
    const double len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    if (!(len > kMinLength)) {
        return; // the points lie on one line: no plane
    }
    int zeros = 0;
    for (double& v : n) {
        v /= len;
        // Components within kSnapTolerance of zero are snapped to exactly 0, so near-axis planes
        // compare equal.
        if (std::fabs(v) < kSnapTolerance) {
            v = 0.0;
            ++zeros;
        }
    }
    // With two components snapped, the last is set to exactly plus or minus 1; e.g. (0,0,0),
    // (1,0,0), (0,1,0) give u = (0,1,0), v = (1,0,0), n = (0,0,-1), d = 0.
    if (zeros == 2) {
        for (double& v : n) {
            if (v != 0.0) {
                v = v > 0.0 ? 1.0 : -1.0;
            }
        }
    }
    a = static_cast<float>(n[0]);
    b = static_cast<float>(n[1]);
    c = static_cast<float>(n[2]);
    // d is computed in double from p1, so the plane passes through p1 before narrowing to float.
    d = static_cast<float>(-(n[0] * p1.x + n[1] * p1.y + n[2] * p1.z));
}

void L3DPlaneCoef::Normalize() {
    const double len =
        std::sqrt(static_cast<double>(a) * a + static_cast<double>(b) * b + static_cast<double>(c) * c);
    // d is divided too, so the same plane results; a near-zero normal leaves all four values
    // unchanged.
    if (len > kMinLength) {
        a = static_cast<float>(a / len);
        b = static_cast<float>(b / len);
        c = static_cast<float>(c / len);
        d = static_cast<float>(d / len);
    }
}
