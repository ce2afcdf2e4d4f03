// The text LTimer::GetSystemTime gives for a moment: its UTC year, month, hour and second, each in
// decimal without leading zeros, one after the other. Pure function; thread-safe.
#pragma once

#include "lfc/core/AnsiString.h"

namespace lfc::detail {

// secondsSinceEpoch counts from 1970-01-01 00:00:00 UTC. Empty for a moment outside the years
// 100..9999.
WideString CompactUtcTime(long long secondsSinceEpoch);

} // namespace lfc::detail
