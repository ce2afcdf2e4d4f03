// Three-dimensional value types used to intersect slices of a volume: float and integer points, an
// integer box given by two corners and the coefficients of a plane. Plain copyable values without locks;
// nothing here throws. Coordinates are volume coordinates (pixels along x and y, slices along z).
#pragma once

#include "lfc/core/LExport.h"

#include <cstdint>

struct L3DIntPoint;

struct LFC_API L3DPoint {
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;

    L3DPoint() = default;
    L3DPoint(float px, float py, float pz) : x(px), y(py), z(pz) {}
    explicit L3DPoint(const L3DIntPoint& p);

    bool IsEmpty() const { return x == 0.0f && y == 0.0f && z == 0.0f; }
    void Clear() { *this = L3DPoint(); }

    // Divides by the vector's length when that length exceeds 1e-6; shorter vectors stay unchanged.
    void Normalize();
    // This point becomes the unit normal a x b of the plane spanned by the two vectors (the cross
    // product, normalised as above); (0, 0, 0) when they are parallel or one of them is zero.
    void Normal(L3DPoint& a, L3DPoint& b);

    bool operator==(const L3DPoint& p) const { return x == p.x && y == p.y && z == p.z; }
    bool operator!=(const L3DPoint& p) const { return !(*this == p); }
    // Lexicographic: x, then y, then z.
    bool operator<(const L3DPoint& p) const;
};

// Integer point or vector. Components are 32-bit because peers exchange them so, and the arithmetic
// wraps around in 32 bits; a component divided by zero gives 0.
struct LFC_API L3DIntPoint {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t z = 0;

    L3DIntPoint() = default;
    L3DIntPoint(std::int32_t px, std::int32_t py, std::int32_t pz) : x(px), y(py), z(pz) {}

    bool IsEmpty() const { return x == 0 && y == 0 && z == 0; }
    void Clear() { *this = L3DIntPoint(); }

    bool operator==(const L3DIntPoint& p) const { return x == p.x && y == p.y && z == p.z; }
    bool operator!=(const L3DIntPoint& p) const { return !(*this == p); }

    // Member-wise.
    L3DIntPoint operator+(const L3DIntPoint& p) const;
    L3DIntPoint operator-(const L3DIntPoint& p) const;
    L3DIntPoint operator*(const L3DIntPoint& p) const;
    L3DIntPoint operator/(const L3DIntPoint& p) const;
    L3DIntPoint& operator+=(const L3DIntPoint& p);
    L3DIntPoint& operator-=(const L3DIntPoint& p);
    // Every component with the same number.
    L3DIntPoint operator*(std::int32_t n) const;
    L3DIntPoint operator/(std::int32_t n) const;
};

// A box given by two opposite corners (in any order). All zero when constructed.
struct LFC_API L3DIntRect {
    L3DIntPoint start;
    L3DIntPoint end;

    L3DIntRect() = default;
    L3DIntRect(const L3DIntPoint& a, const L3DIntPoint& b) : start(a), end(b) {}

    bool IsEmpty() const { return start.IsEmpty() && end.IsEmpty(); }
    void Clear() { *this = L3DIntRect(); }

    bool operator==(const L3DIntRect& r) const { return start == r.start && end == r.end; }
    bool operator!=(const L3DIntRect& r) const { return !(*this == r); }
};

// The plane a*x + b*y + c*z + d = 0. Create gives a unit normal (a, b, c).
struct LFC_API L3DPlaneCoef {
    float a = 0.0f;
    float b = 0.0f;
    float c = 0.0f;
    float d = 0.0f;

    L3DPlaneCoef() = default;
    L3DPlaneCoef(float pa, float pb, float pc, float pd) : a(pa), b(pb), c(pc), d(pd) {}

    bool IsEmpty() const { return a == 0.0f && b == 0.0f && c == 0.0f && d == 0.0f; }
    void Clear() { *this = L3DPlaneCoef(); }

    // The plane through three points, with (a, b, c) the unit normal of (p3 - p1) x (p2 - p1) and
    // d = -(a*x1 + b*y1 + c*z1). All zero when the points coincide or lie on one line. Components
    // within kSnapTolerance of zero become 0; a normal whose other two components are (thus) zero is
    // exactly +1 or -1 along its axis.
    void Create(const L3DIntPoint& p1, const L3DIntPoint& p2, const L3DIntPoint& p3);
    // Divides all four values by the length of (a, b, c) when it exceeds 1e-6; else no change.
    void Normalize();
    // a*x + b*y + c*z + d: zero on the plane, positive on the side the normal points to (a signed
    // distance when the normal has unit length).
    double Value(double x, double y, double z) const { return a * x + b * y + c * z + d; }

    bool operator==(const L3DPlaneCoef& p) const { return a == p.a && b == p.b && c == p.c && d == p.d; }
    bool operator!=(const L3DPlaneCoef& p) const { return !(*this == p); }

    static constexpr float kSnapTolerance = 1e-6f;
};

inline L3DPoint::L3DPoint(const L3DIntPoint& p)
    : x(static_cast<float>(p.x)), y(static_cast<float>(p.y)), z(static_cast<float>(p.z)) {}
