/*
 * Orders image identifiers and creates new UIDs. A new UID is the caller's root, a dot, a time
 * stamp, a dot and a random 32-bit number, cut to at most 64 characters with no trailing dot.
 */
#include "lfc/imaging/LImageUID.h"

#include <cmath>
#include <cstdint>

#include "lfc/core/LDateTime.h"
#include "platform/Random.h"

namespace {

constexpr unsigned int kMaxUIDLength = 64;

} // namespace

void LImageUID::Clear() {
    studyUID.clear();
    seriesUID.clear();
    instanceUID.clear();
}

// Compares study, then series, then instance UID as strings, which gives the strict weak ordering
// that sorted containers need.
bool LImageUID::operator<(const LImageUID& u) const {
    if (studyUID != u.studyUID) {
        return studyUID < u.studyUID;
    }
    if (seriesUID != u.seriesUID) {
        return seriesUID < u.seriesUID;
    }
    return instanceUID < u.instanceUID;
}

AnsiString CreateUID(const AnsiString& root) {
    static const LDateTime kReference(2005u, 1, 1u, 0u, 0u, 0u);
    const LDateTime now = LDateTime::CurrentDateTime();
    const double elapsed = now.Value() - kReference.Value();
    // A non-finite difference is treated as 0 so that the integer cast is never undefined. When
    // decoding succeeds, hour * 60 + minute is below 1440 and fits under the factor of 2048: 3
    // whole units at 10:30 give 3 * 2048 + 630 = 6774.
    const long long days = std::isfinite(elapsed) ? static_cast<long long>(elapsed) : 0;
    int year = 0, month = 0, day = 0, hour = -1, minute = -1, second = 0;
    if (!now.DecodeDateTime(year, month, day, hour, minute, second)) {
        hour = -1;
        minute = -1;
    }
    // Unsigned 32-bit arithmetic, as the stamp always was.
    const std::uint32_t stamp = static_cast<std::uint32_t>(static_cast<std::uint64_t>(days) * 2048u +
                                                           static_cast<std::uint64_t>(hour * 60 + minute));
    std::uint32_t unique = 0;
    lfc::detail::FillRandom(&unique, sizeof unique);

    AnsiString uid = root;
    uid += ".";
    uid += std::to_string(stamp);
    uid += ".";
    uid += std::to_string(unique);
    // Cutting can leave a dot at the end, for example when the root fills 63 characters; the loop
    // below strips it.
    if (uid.size() > kMaxUIDLength) {
        uid.resize(kMaxUIDLength);
    }
    while (!uid.empty() && uid.back() == '.') {
        uid.pop_back();
    }
    return uid;
}
