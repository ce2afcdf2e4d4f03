// Numeric helpers shared by the geometry units: conversions from floating point to the 32-bit pixel
// coordinates that never hit undefined behaviour, wrapping integer arithmetic, and a line rasteriser.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace lfc::detail {

constexpr double kPi = 3.14159265358979323846;
// Absorbs rounding noise before a value in degrees is truncated to whole degrees.
constexpr double kAngleEpsilon = 1e-9;

// Two's-complement wrap of a wide value into 32 bits (coordinates are 32-bit in every stored and exchanged
// form).
inline std::int32_t Wrap32(std::int64_t v) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(v)));
}
inline std::int32_t AddWrap(std::int32_t a, std::int32_t b) {
    return Wrap32(static_cast<std::int64_t>(a) + b);
}
inline std::int32_t SubWrap(std::int32_t a, std::int32_t b) {
    return Wrap32(static_cast<std::int64_t>(a) - b);
}
inline std::int32_t MulWrap(std::int32_t a, std::int32_t b) {
    return Wrap32(static_cast<std::int64_t>(a) * b);
}

// Clamps into the int32 range; NaN gives 0.
inline std::int32_t ClampToInt(double v) {
    if (std::isnan(v)) {
        return 0;
    }
    if (v <= static_cast<double>(std::numeric_limits<std::int32_t>::min())) {
        return std::numeric_limits<std::int32_t>::min();
    }
    if (v >= static_cast<double>(std::numeric_limits<std::int32_t>::max())) {
        return std::numeric_limits<std::int32_t>::max();
    }
    return static_cast<std::int32_t>(v);
}
// Truncation toward zero, clamped.
inline std::int32_t TruncToInt(double v) {
    return ClampToInt(std::trunc(v));
}
// Nearest integer, halves away from zero, clamped.
inline std::int32_t RoundToInt(double v) {
    return ClampToInt(std::round(v));
}

struct IntPt {
    std::int32_t x;
    std::int32_t y;
};

// Appends the 8-connected pixels from (x1, y1) to (x2, y2), both ends included (Bresenham). When
// skipFirst is set the first pixel is not appended (to join consecutive segments without repeats).
void RasterLine(std::int32_t x1, std::int32_t y1, std::int32_t x2, std::int32_t y2, bool skipFirst,
                std::vector<IntPt>& out);

} // namespace lfc::detail
