// Indexed lists in a configuration: a count key plus one key per element, named by the element key
// with the decimal index appended.
#pragma once

#include "lfc/config/LConfig.h"

#include <functional>

namespace lfc::detail {

// Calls take(value) for every element, in index order, reading the elements with an empty default.
// The count is trusted only as far as the section has keys: a larger one (a damaged file) cannot
// name more elements than the section holds, so it is cut to the number of keys.
void ReadIndexed(const LConfig& config, const WideString& section, const WideString& countKey,
                 const WideString& elementKey, const std::function<void(const WideString&)>& take);
// Writes the count and the elements.
void WriteIndexed(LConfig& config, const WideString& section, const WideString& countKey,
                  const WideString& elementKey, const LVector<WideString>& values);

} // namespace lfc::detail
