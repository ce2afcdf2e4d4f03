/*
 * Bresenham rasterisation of one segment into a pixel list, with position and error kept in 64
 * bits.
 */
#include "imaging/GeometryMath.h"

#include <cstdlib>

namespace lfc::detail {

void RasterLine(std::int32_t x1, std::int32_t y1, std::int32_t x2, std::int32_t y2, bool skipFirst,
                std::vector<IntPt>& out) {
    // 64-bit error terms: the extents of 32-bit coordinates reach 2^32.
    std::int64_t x = x1;
    std::int64_t y = y1;
    const std::int64_t dx = std::llabs(static_cast<std::int64_t>(x2) - x1);
    const std::int64_t dy = -std::llabs(static_cast<std::int64_t>(y2) - y1);
    const int sx = x1 < x2 ? 1 : -1;
    const int sy = y1 < y2 ? 1 : -1;
    std::int64_t err = dx + dy;
    bool first = true;
    for (;;) {
        if (!(first && skipFirst)) {
            out.push_back({static_cast<std::int32_t>(x), static_cast<std::int32_t>(y)});
        }
        first = false;
        // The loop ends on the endpoint, so a zero-length segment appends one pixel, or none with
        // skipFirst.
        if (x == x2 && y == y2) {
            break;
        }
        // e2 picks an x step, a y step or both: (0,0) to (3,1) gives (0,0), (1,0), (2,1), (3,1).
        const std::int64_t e2 = 2 * err;
        if (e2 >= dy) {
            err += dy;
            x += sx;
        }
        if (e2 <= dx) {
            err += dx;
            y += sy;
        }
    }
}

} // namespace lfc::detail
