// Random bytes from the kernel's random source.
#pragma once

#include <cstddef>

namespace lfc::detail {

// Fills the buffer with random bytes (getrandom(2); interrupted calls and short reads are retried).
// Throws std::runtime_error("getrandom() failed with error <text>") when the kernel refuses.
void FillRandom(void* buffer, std::size_t size);

} // namespace lfc::detail
